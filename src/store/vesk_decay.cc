// Vesk::decay and Vesk::decay_by_route_state: the two decays on request,
// outside the maintenance cycle (maintenance/decay_passes.h).
//
// Locks: the taxonomy is copied and let go; each pass runs on a copy of the
// records (RecordChanges::rewrite_from_copy: the record map's read lock to
// copy, its write lock only for the journal batch and the tables), so a
// record stored meanwhile is not decayed by this call and one changed or
// removed meanwhile is left as that change made it; the counts are the
// pass's on the copy. Then, one at a time, the index locks of the refresh,
// the recall caches and, for decay(), the journal writer for the
// compaction.
#include <string>
#include <utility>
#include <vector>

#include "base/trace.h"
#include "maintenance/decay_passes.h"
#include "store/vesk.h"

namespace vesk {
namespace {

// Above this many archivals in one decay() the journal is rewritten, one
// frame per durable record, so that it does not grow without bound.
constexpr size_t kCompactionThreshold = 100;

}  // namespace

Result<std::pair<uint64_t, uint64_t>> Vesk::decay() {
  VESK_RETURN_IF_ERROR(check_open());
  VESK_SPAN(span, "decay", "vesk::maintenance", trace::Level::Info);
  const TagTaxonomy taxonomy = config_.taxonomy();
  DecayPass pass;
  Status written = changes_->rewrite_from_copy(
      [&](RecordMap& records) {
        pass = decay_by_level(records, taxonomy.archive_protected_tags);
        return pass.removed;
      },
      /*journal_removals=*/true, {}, pass.removed);
  if (!written.ok()) return Status::Runtime(written.message());
  refresh_indexes_after_maintenance(pass.removed);
  clear_recall_caches();
  if (pass.removed.size() > kCompactionThreshold) {
    // The rewrite reads the durable state, not the map: records the journal
    // holds but memory does not (demoted, cold) are kept.
    if (auto compacted = journal_->compact_cognitive_store(); !compacted.ok()) {
      return Status::Runtime(compacted.status().message());
    }
  }
  compact_journal_if_grown();
  return std::pair<uint64_t, uint64_t>{pass.decayed, pass.removed.size()};
}

Result<std::pair<uint64_t, uint64_t>> Vesk::decay_by_route_state() {
  VESK_RETURN_IF_ERROR(check_open());
  const TagTaxonomy taxonomy = config_.taxonomy();
  DecayPass pass;
  Status written = changes_->rewrite_from_copy(
      [&](RecordMap& records) {
        pass = decay_by_route(records, taxonomy.archive_protected_tags);
        return pass.removed;
      },
      /*journal_removals=*/false, {}, pass.removed);
  if (!written.ok()) return Status::Runtime(written.message());
  // A demoted record's journalled strength predates this call, so the next
  // open usually loads it again: its stored embedding must still be there.
  refresh_indexes_after_maintenance(pass.removed, /*keep_embeddings=*/true);
  clear_recall_caches();
  compact_journal_if_grown();
  return std::pair<uint64_t, uint64_t>{pass.decayed, pass.removed.size()};
}

}  // namespace vesk
