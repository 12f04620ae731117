#include "maintenance/digest_phases.h"

#include "maintenance/phase_clock.h"

namespace vesk {

DigestPhasesOutcome maintenance_digest_phases(const DigestPhaseParts& parts, CycleContext& cycle) {
  DigestPhasesOutcome out;

  // Phase 4: consolidation; clusters_found and meta_created stay 0.
  const PhaseInstant consolidation_start = phase_clock_now();
  ConsolidationOutcome consolidated;
  if (cycle.config.consolidation_enabled && parts.consolidate) consolidated = parts.consolidate();
  cycle.timings.consolidation_ms = elapsed_ms(consolidation_start, phase_clock_now());
  out.consolidation.native_merged = consolidated.merged;

  cycle.hotspots.records_after_cycle = parts.records.read()->size();
  // The merged-away ids follow the archived ones.
  out.changed_ids.insert(out.changed_ids.end(), consolidated.changed_ids.begin(), consolidated.changed_ids.end());
  return out;
}

}  // namespace vesk
