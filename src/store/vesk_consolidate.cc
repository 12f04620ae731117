// Vesk::consolidate: near-duplicate records folded into one
// (maintenance/consolidation.h), on request or as phase 4 of a cycle.
//
// Locks. The pass is split so that its long parts, the search for similar
// pairs and the comparison of their token sets, hold no lock a store needs:
//
//   1. under the n-gram index's read lock alone, a copy of its signatures
//      (NgramIndex::copy_signatures, one pass over the rows); with no lock
//      held, the pair search on the copy;
//   2. under the record map's read lock, a copy of the namespace and text
//      of each record the pairs name; with no lock held, the selection
//      (the namespace filter and the token sets) on that copy;
//   3. under the record map's write lock (inside the seam), the merges of
//      the pairs selected, in pair order, each taking the index locks it
//      changes in the store's order.
//
// What a writer meanwhile does to the pass: a record stored after step 1
// began is in no pair, exactly as if it were stored after the pass; a
// record removed, or whose text or namespace changed, since the step that
// read it drops the pairs it is in. Any other change (a touch by an
// identical store, a recall's bookkeeping, new tags or links) is seen by
// step 3, which weighs every pair selected on the records as the map holds
// them then, as it would had the change come before the pass. With no
// writer, the pairs, their order, `checked` and the merges are those of the
// pass made whole under the record map's lock. The index refresh and the
// caches come after the record map is released.
#include <xxhash.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/trace.h"
#include "store/vesk.h"

namespace vesk {

namespace {

// A record a similar pair names, as step 2 read it.
struct PairRecord {
  std::string_view id;
  // The hash of the text the n-gram index held when the pairs were found.
  uint64_t indexed_hash = 0;
  bool held = false;
  // The record map held a text other than the one the pairs were found on.
  bool text_changed = false;
  std::string namespace_;
  std::string content;
};

}  // namespace

ConsolidationOutcome Vesk::consolidate_records() {
  // 1.
  std::vector<NgramIndex::SimilarPair> pairs;
  {
    const NgramSignatureCopy signatures = indexes_.ngram.read()->copy_signatures();
    pairs = signatures.similar_pairs(kConsolidationMinEqualPositions);
  }

  // 2. Each record once, by id.
  std::vector<PairRecord> named;
  named.reserve(pairs.size());
  for (const NgramIndex::SimilarPair& p : pairs) {
    named.push_back({.id = p.first, .indexed_hash = p.first_hash});
    named.push_back({.id = p.second, .indexed_hash = p.second_hash});
  }
  std::sort(named.begin(), named.end(), [](const PairRecord& a, const PairRecord& b) { return a.id < b.id; });
  named.erase(std::unique(named.begin(), named.end(),
                          [](const PairRecord& a, const PairRecord& b) { return a.id == b.id; }),
              named.end());
  {
    const auto records = records_.records.read();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, named.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        PairRecord& n = named[i];
        const Record* held = records->find_value(n.id);
        if (!held) continue;
        if (XXH3_64bits(held->content.data(), held->content.size()) != n.indexed_hash) {
          n.text_changed = true;
          continue;
        }
        n.held = true;
        n.namespace_ = held->namespace_;
        n.content = held->content;
      }
    });
  }
  const auto find = [&](std::string_view id) -> const PairRecord* {
    const auto at = std::lower_bound(named.begin(), named.end(), id,
                                     [](const PairRecord& n, std::string_view key) { return n.id < key; });
    return at != named.end() && at->id == id ? &*at : nullptr;
  };
  // A pair found on a text the record no longer holds is not this pass's.
  std::erase_if(pairs, [&](const NgramIndex::SimilarPair& p) {
    return find(p.first)->text_changed || find(p.second)->text_changed;
  });
  const ConsolidationCandidates candidates =
      select_consolidation_candidates(pairs, [&](std::string_view id) -> std::optional<ConsolidationView> {
        const PairRecord* n = find(id);
        if (!n->held) return std::nullopt;
        return ConsolidationView{n->namespace_, n->content};
      });

  // 3.
  return changes_->apply([&](RecordChanges::Batch& batch) {
    return merge_consolidation_candidates(
        batch.map(), candidates, [&](std::string_view id) { return batch.linkers(id); },
        [&](std::vector<Record> upserts, const std::string& merged_away) {
          return batch.replace_and_erase(std::move(upserts), merged_away);
        },
        [&](const Record& r) {
          const PairRecord* n = find(r.id);
          return n && n->held && r.content == n->content && r.namespace_ == n->namespace_;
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
