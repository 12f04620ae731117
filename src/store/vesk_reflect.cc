// Vesk::reflect: the reflection pass on request, whatever the maintenance
// configuration says (maintenance/reflection_pass.h).
//
// Locks: the taxonomy is copied and let go; the pass runs on a copy of the
// records (RecordChanges::rewrite_from_copy): the record map's read lock is
// held to copy it and its write lock only for the journal batch and the
// tables, so a reader never sees half a pass and a writer waits for the
// batch, not the pass. A record stored meanwhile is not part of the pass;
// one changed or removed meanwhile keeps that change and is left out (the
// counts are the pass's on the copy). The index refresh and the caches come
// after. The journal is compacted once grown, as after every maintenance
// call; when the pass's batch is what takes it past that line, the
// compaction is made in the batch's place, before the index refresh (the
// same files, one write of the records fewer).
#include <string>
#include <vector>

#include "base/trace.h"
#include "maintenance/reflection_pass.h"
#include "store/vesk.h"

namespace vesk {

Result<StringKeyMap<uint64_t>> Vesk::reflect() {
  VESK_RETURN_IF_ERROR(check_open());
  VESK_SPAN(span, "reflect", "vesk::maintenance", trace::Level::Info);
  const TagTaxonomy taxonomy = config_.taxonomy();
  const double now = env_.now_seconds();
  ReflectionPass pass;
  std::vector<std::string> archived;
  Status written = changes_->rewrite_from_copy(
      [&](RecordMap& records) {
        // The pass leaves the archived records in place for the undo's
        // sake; the copy is the pass's own, so they leave it here.
        RecordUndo undo(records);
        pass = run_reflection_pass(records, taxonomy.archive_protected_tags, now, undo);
        for (const std::string& id : pass.reflection.archived) records.erase(id);
        return pass.reflection.archived;
      },
      /*journal_removals=*/true, {}, archived, /*compacts_after=*/true);
  if (!written.ok()) return Status::Runtime(written.message());
  refresh_indexes_after_maintenance(archived);
  clear_recall_caches();

  compact_journal_if_grown();
  const ReflectReport& r = pass.reflection.report;
  return StringKeyMap<uint64_t>{
      {"promoted", r.promoted},
      {"archived", r.archived},
      {"promotion_blocked_conflict", r.blocked_conflict},
      {"promotion_blocked_volatility", r.blocked_volatility},
      {"promotion_blocked_identity_threshold", r.blocked_identity_threshold},
      {"epistemic_records_updated", pass.epistemic.updated_records},
  };
}

}  // namespace vesk
