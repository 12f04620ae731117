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
//      of each record the pairs name; with no lock held, the token digests
//      of the copied texts (side by side) and the selection (the namespace
//      filter and the token sets) on that copy;
//   3. under the record map's write lock (inside the seam), the merges of
//      the pairs selected, in pair order: worked out first, then journaled
//      in one write forced once (one batch per merge, as merges made one by
//      one write them), then applied, each taking the index locks it
//      changes in the store's order. A journal that refuses the write gets
//      the merges one by one instead, each forced on its own.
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

#include "base/string_hash.h"
#include "base/trace.h"
#include "maintenance/consolidation.h"
#include "store/vesk.h"

namespace vesk {

namespace {

// A record a similar pair names, as step 2 read it, by its place in the
// signature copy.
struct PairRecord {
  bool held = false;
  // The record map held a text other than the one the pairs were found on.
  bool text_changed = false;
  std::string namespace_;
  std::string content;
  uint64_t token_digest = 0;
};

}  // namespace

ConsolidationOutcome Vesk::consolidate_records() {
  // 1.
  std::vector<NgramIndex::SimilarPair> pairs;
  size_t places = 0;
  {
    const NgramSignatureCopy signatures = indexes_.ngram.read()->copy_signatures();
    pairs = signatures.similar_pairs(kConsolidationMinEqualPositions);
    places = signatures.size();
  }

  // 2. Each record a pair names once, by its place; the copies of the texts
  //    and their token digests are made side by side.
  std::vector<PairRecord> named(places);
  std::vector<const NgramIndex::SimilarPair*> naming(places, nullptr);
  for (const NgramIndex::SimilarPair& p : pairs) {
    naming[p.first_place] = &p;
    naming[p.second_place] = &p;
  }
  {
    const auto records = records_.records.read();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, places, 1024), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const NgramIndex::SimilarPair* p = naming[i];
        if (!p) continue;
        const bool first = p->first_place == i;
        const std::string& id = first ? p->first : p->second;
        PairRecord& n = named[i];
        const Record* held = records->find_value(id);
        if (!held) continue;
        if (XXH3_64bits(held->content.data(), held->content.size()) != (first ? p->first_hash : p->second_hash)) {
          n.text_changed = true;
          continue;
        }
        n.held = true;
        n.namespace_ = held->namespace_;
        n.content = held->content;
      }
    });
  }
  // The digests need no lock: each is made from the copied text.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, places, 256), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i)
      if (named[i].held) named[i].token_digest = consolidation_token_digest(named[i].content);
  });
  // A pair found on a text the record no longer holds is not this pass's.
  std::erase_if(pairs, [&](const NgramIndex::SimilarPair& p) {
    return named[p.first_place].text_changed || named[p.second_place].text_changed;
  });
  const ConsolidationCandidates candidates = select_consolidation_candidates(
      pairs, [&](std::string_view, uint32_t place) -> std::optional<ConsolidationView> {
        const PairRecord& n = named[place];
        if (!n.held) return std::nullopt;
        return ConsolidationView{n.namespace_, n.content, n.token_digest};
      });

  // 3. The records the selected pairs name, by id, for the check of each
  //    record the merges meet.
  StringKeyMap<const PairRecord*> selected;
  for (const NgramIndex::SimilarPair* p : candidates.pairs) {
    selected.try_emplace(p->first, &named[p->first_place]);
    selected.try_emplace(p->second, &named[p->second_place]);
  }
  return changes_->apply([&](RecordChanges::Batch& batch) {
    return merge_consolidation_candidates_together(
        batch.map(), candidates, [&](std::string_view id) { return batch.linkers(id); },
        [&](std::vector<std::vector<Record>> upserts, std::span<const std::string> merged_away) {
          return batch.replace_and_erase_each(std::move(upserts), merged_away);
        },
        [&](std::vector<Record> upserts, const std::string& merged_away) {
          return batch.replace_and_erase(std::move(upserts), merged_away);
        },
        [&](const Record& r) {
          const auto at = selected.find(r.id);
          return at != selected.end() && at->second->held && r.content == at->second->content &&
                 r.namespace_ == at->second->namespace_;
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
