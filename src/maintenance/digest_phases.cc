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

  std::vector<std::string> archived;
  const Status written = scope.rewrite_all(
      [&](RecordMap& records) {
        if (cycle.config.archival_enabled) {
          archived = archive_by_rules(records, cycle.config.archival_rules, cycle.config.completed_archival_rules,
                                      cycle.taxonomy.archive_protected_tags, cycle.env.now());
        }
        return archived;
      },
      /*journal_removals=*/true);
  // A batch that could not be written put every record back: nothing left.
  if (!written.ok()) archived.clear();
  out.records_archived = archived.size();
  out.changed_ids.insert(out.changed_ids.end(), archived.begin(), archived.end());
  cycle.timings.tasks_archival_ms = elapsed_ms(start, phase_clock_now());
  cycle.hotspots.records_after_cycle = scope.map().size();
}

}  // namespace

DigestPhasesOutcome maintenance_digest_phases(const DigestPhaseParts& parts, CycleContext& cycle) {
  DigestPhasesOutcome out;

  parts.with_record_map([&](RecordPassScope& scope) {
    cross_connection_phase(scope.map(), parts.background, cycle, out);
    tasks_and_archival_phases(scope, cycle, out);
  });
  return out;
}

}  // namespace vesk
