"""A nightly maintenance cycle and what its report says.

A store collects a day of notes; at night one maintenance cycle fades
what was not used, promotes what was, folds near-duplicates, rebuilds the
cognitive layers and saves them. The report says what each phase did and
how long it took; the trend and health reports sum up the cycles so far.

    python examples/nightly_maintenance.py [STORE_DIR]

Without STORE_DIR the store lives in a temporary directory.
"""

import sys
import tempfile
from pathlib import Path

from vesk import Level, MaintenanceConfig, Vesk


def a_day_of_notes(brain: Vesk) -> None:
    for day in range(1, 6):
        brain.store(f"Kiln log day {day}: fired a bisque load to 1000 degrees", tags=["kiln", "log"])
    brain.store("The celadon glaze crazes when the kiln cools faster than 100 degrees an hour",
                tags=["kiln", "glaze"], level=Level.Domain)
    brain.store("We decided to cool the kiln slowly after every glaze firing", tags=["kiln", "glaze"],
                level=Level.Decisions, semantic_type="decision")
    # The same note twice with other words in another order: consolidation's kind of work.
    brain.store("Order more cone 6 clay from the supplier", tags=["supplies"])
    brain.store("from the supplier order more cone 6 clay", tags=["supplies"])
    brain.store("Clean the kiln shelves", tags=["todo-item"], metadata={"status": "done"})
    # What the day used: recalled records gain strength and use counts.
    for _ in range(3):
        brain.recall_structured("glaze cooling kiln")
    brain.flush()


def run(store_dir: Path) -> None:
    with Vesk(str(store_dir)) as brain:
        a_day_of_notes(brain)
        config = MaintenanceConfig()
        config.level_fix_interval = 1  # every cycle, for the example
        brain.configure_maintenance(config)

        print(f"before the cycle: {brain.count()} records, {brain.stats()}")
        report = brain.run_maintenance()

        print(f"\ncycle at {report.timestamp}: {report.total_records} records at its start, {brain.count()} now")
        print(f"  decay: {report.decay.decayed} faded, {report.decay.archived} archived")
        print(f"  promotion: {report.reflect.promoted} promoted, {report.reflect.archived} archived, "
              f"{report.reflect.blocked_conflict + report.reflect.blocked_volatility} held back")
        print(f"  epistemic: {report.epistemic.updated_records} records updated, "
              f"{report.epistemic.volatile_records} volatile")
        print(f"  consolidation: {report.consolidation.native_merged} merged")
        print(f"  beliefs: {report.belief.total_beliefs} ({report.belief.resolved} resolved), "
              f"concepts: {report.concept.stable_count} stable, causal patterns: {report.causal.stable_count}, "
              f"policy hints: {report.policy.hints_found}")
        print(f"  insights found: {report.insights_found}; reminders: {report.task_reminders or 'none'}")
        print(f"  archived by the rules: {report.records_archived}")
        print(f"  time: {report.timings.total_ms:.1f} ms, longest phase: {report.hotspots.dominant_phase} "
              f"({report.hotspots.dominant_phase_share:.0%})")
        print(f"  reflection: {report.reflection.digest}")
        for finding in report.reflection.findings:
            print(f"    [{finding.severity}] {finding.title}")

        trend = brain.get_maintenance_trend_summary()
        print(f"\ntrend over {trend.snapshot_count} cycle(s): mean cycle time {trend.avg_cycle_time_ms:.1f} ms")
        health = brain.get_memory_health_digest()
        print(f"health: trend {health.maintenance_trend_direction}, {len(health.top_issues)} issue(s) to review")
        for issue in health.top_issues:
            print(f"  [{issue.severity}] {issue.kind}: {issue.title}")

        print("\ninsights now:")
        for insight in brain.insights()[:5]:
            print(f"  [{insight['severity']}] {insight['description']}")


def main() -> None:
    if len(sys.argv) > 1:
        run(Path(sys.argv[1]) / "nightly")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            run(Path(tmp) / "nightly")


if __name__ == "__main__":
    main()
