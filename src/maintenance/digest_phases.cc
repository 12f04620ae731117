#include "maintenance/digest_phases.h"

#include "maintenance/cross_connections.h"
#include "maintenance/phase_clock.h"
#include "maintenance/rule_archival.h"
#include "maintenance/task_reminders.h"

namespace vesk {
namespace {

// Phase 5. The lines replace those of the installed state; a cycle with the
// switch off leaves them alone.
void cross_connection_phase(const RecordMap& records, BackgroundWorkerState* background, CycleContext& cycle,
                            DigestPhasesOutcome& out) {
  const PhaseInstant start = phase_clock_now();
  if (cycle.config.synthesis_enabled) {
    std::vector<std::string> lines = find_cross_connections(records);
    out.cross_connections = lines.size();
    if (background) *background->cross_connection_lines.write() = std::move(lines);
  }
  cycle.hotspots.cross_connections_found = out.cross_connections;
  cycle.timings.cross_connections_ms = elapsed_ms(start, phase_clock_now());
}

// Phases 6 and 7 and the journal batch that closes the group, timed as one.
void tasks_and_archival_phases(RecordPassScope& scope, CycleContext& cycle, DigestPhasesOutcome& out) {
  const PhaseInstant start = phase_clock_now();
  out.task_reminders = task_reminders(scope.map(), cycle.config.task_tag, cycle.env.now());
  cycle.hotspots.task_reminders_found = out.task_reminders.size();

  // The plan reads the map; what it names is journalled first and changes
  // the map only once written, so a failed batch leaves every record as it
  // was, with no copy of the map kept for the undo.
  ArchivalPlan plan;
  if (cycle.config.archival_enabled) {
    plan = plan_rule_archival(scope.map(), cycle.config.archival_rules, cycle.config.completed_archival_rules,
                              cycle.taxonomy.archive_protected_tags, cycle.env.now(),
                              [&scope](std::string_view id) { return scope.linkers(id); });
  }
  std::vector<std::string> archived = std::move(plan.archived);
  if (!archived.empty() || !plan.stripped.empty()) {
    if (!scope.change_and_remove(std::move(plan.stripped), archived).ok()) archived.clear();
  }
  out.records_archived = archived.size();
  out.changed_ids.insert(out.changed_ids.end(), archived.begin(), archived.end());
  cycle.timings.tasks_archival_ms = elapsed_ms(start, phase_clock_now());
  cycle.hotspots.records_after_cycle = scope.map().size();
}

}  // namespace

DigestPhasesOutcome maintenance_digest_phases(const DigestPhaseParts& parts, CycleContext& cycle) {
  DigestPhasesOutcome out;

  // Phase 4: consolidation; clusters_found and meta_created stay 0.
  const PhaseInstant consolidation_start = phase_clock_now();
  ConsolidationOutcome consolidated;
  if (cycle.config.consolidation_enabled && parts.consolidate) consolidated = parts.consolidate();
  cycle.timings.consolidation_ms = elapsed_ms(consolidation_start, phase_clock_now());
  out.consolidation.native_merged = consolidated.merged;

  parts.with_record_map([&](RecordPassScope& scope) {
    cross_connection_phase(scope.map(), parts.background, cycle, out);
    tasks_and_archival_phases(scope, cycle, out);
  });
  // The merged-away ids follow the archived ones.
  out.changed_ids.insert(out.changed_ids.end(), consolidated.changed_ids.begin(), consolidated.changed_ids.end());
  return out;
}

}  // namespace vesk
