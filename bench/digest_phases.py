"""The digest phases of a maintenance cycle (cross-connections, task
reminders, archival by rule) on stores of 10,000 and 100,000 records.

For each size N a store is built from the seeded corpus (corpus.py), with
every tenth record also tagged "session-summary" and dated by a "timestamp"
in 2020 (so the default rule keeps the 20 newest of each namespace and
archives the rest), every fiftieth an active "scheduled-task" due around
today, and each record connected to the record stored two before it in its
namespace. Then
two cycles run with the core phases and consolidation switched off:

  first    archives the dated summaries and strips the links to them;
  second   the steady state: nothing left to archive.

Printed per cycle: tasks_archival_ms, cross_connections_ms, records
archived, reminders, total_ms. Goal: tasks_archival_ms grows at most 13x from
10k to 100k records.

    .venv/bin/python bench/digest_phases.py
    .venv/bin/python bench/digest_phases.py --sizes 2000
"""

from __future__ import annotations

import argparse
import datetime
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpus as corpus_mod  # noqa: E402


def build(path: str, n: int) -> float:
    from vesk._core import Vesk

    today = datetime.datetime.now(datetime.timezone.utc).date()
    corpus = corpus_mod.make_corpus(n)
    t0 = time.perf_counter()
    with Vesk(path) as v:
        ids, last_in = [], {}
        for i, rec in enumerate(corpus):
            tags, metadata = list(rec.tags), dict(rec.metadata)
            if i % 10 == 0:
                tags.append("session-summary")
                metadata["timestamp"] = f"2020-{1 + i % 12:02d}-{1 + i % 28:02d}T{i % 24:02d}:00:00+00:00"
            elif i % 50 == 1:
                tags.append("scheduled-task")
                metadata.update(status="active", due_date=(today + datetime.timedelta(days=i % 5 - 3)).isoformat())
            ids.append(v.store(rec.content, tags=tags, namespace=rec.namespace, metadata=metadata))
            previous = last_in.get(rec.namespace, [])
            if len(previous) == 2:
                v.connect(ids[i], previous[0], 0.5)
            last_in[rec.namespace] = (previous + [ids[i]])[-2:]
    return time.perf_counter() - t0


def run(path: str) -> list[dict]:
    from vesk._core import MaintenanceConfig, Vesk

    config = MaintenanceConfig()
    config.decay_enabled = config.reflect_enabled = config.insights_enabled = config.consolidation_enabled = False
    out = []
    with Vesk(path) as v:
        v.configure_maintenance(config)
        for _ in range(2):
            r = v.run_maintenance()
            out.append({"records": r.total_records, "archived": r.records_archived,
                        "reminders": len(r.task_reminders), "lines": r.cross_connections,
                        "tasks_archival_ms": r.timings.tasks_archival_ms,
                        "cross_connections_ms": r.timings.cross_connections_ms, "total_ms": r.timings.total_ms})
    return out


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000])
    args = ap.parse_args()
    print(f"load average at start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores", flush=True)
    first = {}
    for n in args.sizes:
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "store")
            built = build(path, n)
            cycles = run(path)
        print(f"N={n}: built in {built:.1f} s")
        for name, c in zip(("first", "second"), cycles):
            print(f"  {name:6s} records {c['records']:7d} archived {c['archived']:6d} reminders {c['reminders']:4d} "
                  f"lines {c['lines']} tasks_archival_ms {c['tasks_archival_ms']:8.2f} "
                  f"cross_connections_ms {c['cross_connections_ms']:6.3f} total_ms {c['total_ms']:9.1f}")
        if not first:
            first = {"n": n, "ms": [c["tasks_archival_ms"] for c in cycles]}
        else:
            ratios = [b / a if a else float("inf") for a, b in zip(first["ms"], (c["tasks_archival_ms"] for c in cycles))]
            print(f"  tasks_archival_ms ratio to N={first['n']}: first {ratios[0]:.1f}x, second {ratios[1]:.1f}x "
                  f"(goal at most 13x)")
    print(f"load average at end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
