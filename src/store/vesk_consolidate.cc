// Vesk::consolidate: near-duplicate records folded into one
// (maintenance/consolidation.h), on request or as phase 4 of a cycle.
//
// Locks: the record map's write lock is held for the whole pass (inside the
// seam), which keeps every other writer out of the record map and of the
// indexes; the n-gram index is read for the candidate pairs under its read
// lock, let go before the first merge, and each merge takes the index locks
// it changes in the store's order. The index refresh and the caches come
// after the record map is released.
#include <string>
#include <string_view>
#include <vector>

#include "base/trace.h"
#include "store/vesk.h"

namespace vesk {

ConsolidationOutcome Vesk::consolidate_records() {
  return changes_->apply([&](RecordChanges::Batch& batch) {
    const std::vector<NgramIndex::SimilarPair> pairs =
        indexes_.ngram.read()->similar_pairs(kConsolidationMinEqualPositions);
    return guard_consolidation_conflicts(
        batch.map(), pairs, [&](std::string_view id) { return batch.linkers(id); },
        [&](std::vector<Record> upserts, const std::string& merged_away) {
          return batch.replace_and_erase(std::move(upserts), merged_away);
        });
  });
}

StringKeyMap<uint64_t> Vesk::consolidate() {
  VESK_SPAN(span, "consolidate", "vesk::maintenance", trace::Level::Info);
  const ConsolidationOutcome outcome = consolidate_records();
  refresh_indexes_after_maintenance(outcome.changed_ids);
  clear_recall_caches();
  compact_journal_if_grown();
  return StringKeyMap<uint64_t>{{"merged", outcome.merged}, {"checked", outcome.checked}};
}

}  // namespace vesk
