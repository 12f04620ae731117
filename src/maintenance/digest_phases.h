// The digest phases of a maintenance cycle, its second phase group, each
// timed into the cycle's timings:
//
//   4. consolidation of near-duplicates
//   5. cross-connections (synthesis_enabled): up to 3 lines describing
//      indirect connections (cross_connections.h); an installed background
//      worker state's lines become them; without the switch its lines stay
//   6. task reminders, every cycle (task_reminders.h)
//   7. archival by rule (archival_enabled; rule_archival.h)
//
// Phases 5 to 7 run under one hold of the record map's write lock, and close
// with one journal batch through the store's record-change seam: the
// records phase 7 changed and the ids it archived. Phase 7 plans its change
// first and the seam applies it only once the batch is written, so a batch
// that fails leaves phase 7 undone and nothing counted as archived; the
// reminders stay. Phases 5 and 6 change no record, so nothing else would be
// journalled. The cycle hands the changed ids (archived, then merged
// away) to the index refresh.
//
// The phases take the locks they need themselves (record map first, then the
// indexes, store/lock_order.h); the background worker state's lines after
// the record map.
//
// Phase 4, consolidation (consolidation.h), runs when the configuration's
// consolidation_enabled is on, through the caller's `consolidate`, which
// commits each merge on its own; it is timed either way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/backlogged.h"
#include "base/guarded.h"
#include "base/string_hash.h"
#include "index/ngram_index.h"
#include "index/tag_index.h"
#include "maintenance/background_worker_state.h"
#include "maintenance/consolidation.h"
#include "maintenance/maintenance_cycle.h"
#include "maintenance/phase_reports.h"
#include "maintenance/record_pass_scope.h"
#include "model/flat_map.h"
#include "model/record_map.h"
#include "storage/cognitive_store.h"

namespace vesk {

// The parts of the store the digest phases change.
struct DigestPhaseParts {
  Guarded<RecordMap>& records;
  Backlogged<NgramIndex>& ngram;
  Guarded<TagIndex>& tags;
  Guarded<FlatStringMap<std::string>>& id_map;  // vesk_id -> record id
  CognitiveStore& journal;
  // The installed background worker state, or null; its cross-connection
  // lines receive the lines of this cycle.
  BackgroundWorkerState* background = nullptr;
  // Runs the consolidation pass under the locks it needs and returns its
  // outcome (Vesk::consolidate_records); none: phase 4 merges nothing.
  std::function<ConsolidationOutcome()> consolidate;
  // Runs phases 5 to 7 with the record map's write lock held, inside the
  // record-change seam.
  RecordPassRunner with_record_map;
};

struct DigestPhasesOutcome {
  std::vector<std::string> task_reminders;
  // Archived ids, then the ids merged away.
  std::vector<std::string> changed_ids;
  ConsolidationReport consolidation;
  uint64_t cross_connections = 0;
  uint64_t records_archived = 0;
};

// Also sets cross_connections_found, task_reminders_found and
// records_after_cycle (the number of records at the end) of the cycle's
// hotspots.
DigestPhasesOutcome maintenance_digest_phases(const DigestPhaseParts& parts, CycleContext& cycle);

}  // namespace vesk
