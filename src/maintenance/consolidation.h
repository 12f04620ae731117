// Consolidation: near-duplicate records folded into one, pair by pair.
//
// The pairs come from the n-gram index (NgramIndex::similar_pairs): two
// records whose MinHash signatures are equal at 109 or more of the 128
// positions (equal positions / 128, a 32-bit float, at least 0.85), in the
// index's document order. A pair is kept when both ids are records of one
// namespace, or when neither is a record at all; `checked` counts the kept
// pairs. Then, pair by pair:
//
//   - a record merged away earlier in the pass ends the pair;
//   - a relation type either record keeps for the other that holds
//     "contradict", "conflict" or "refut" (ASCII case ignored) ends it;
//   - the record tagged "consequence-refute" comes first (both tagged: the
//     pair ends), else the one of higher merge score, the earlier on a tie;
//   - both must be records, and their texts must have equal token sets
//     (runs of letters, digits and '_', fully lower-cased);
//   - with no refutation tag, a second record of strictly higher source rank
//     (source_type_rank, write/record_update.h) comes first instead;
//   - the first survives and absorbs the second: the higher level, the tags
//     it lacks appended, connections by the larger weight while it holds
//     fewer than 50 (a relation type taken only where it keeps none),
//     strength min(0.3 x absorbed + own, 1), activation counts added
//     (saturating at the 32-bit maximum).
//
// Each merge is committed on its own: the survivor and every record that
// links to the merged-away one (connection, relation type or causal
// parent), without that link, are journaled with the merged-away id's
// deletion as one batch, and only once it is written does memory change
// (MergeCommit). A batch that cannot be written changes nothing and the pass
// goes on with the next pair. merge_consolidation_candidates_together writes
// the same batches in one write, forced once, falling back to this when the
// journal refuses it. The records that link to an id come from the
// caller (Linkers; the store's reverse link index), so a merge does not walk
// the whole map.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "index/ngram_index.h"
#include "model/record.h"
#include "model/record_map.h"

namespace vesk {

// The fewest equal signature positions of a candidate pair: the smallest n
// with n / 128 >= 0.85 in 32-bit floats.
inline constexpr int kConsolidationMinEqualPositions = 109;
// A survivor holding this many connections absorbs no more.
inline constexpr size_t kConsolidationConnectionCap = 50;
inline constexpr std::string_view kRefutationTag = "consequence-refute";

struct ConsolidationOutcome {
  // The merged-away ids, in merge order.
  std::vector<std::string> changed_ids;
  uint64_t merged = 0;
  // Candidate pairs that passed the namespace filter.
  uint64_t checked = 0;
};

// Journals one merge as a single batch (`upserts` as changed records, the
// merged-away id as the one deletion) and, once it is written, makes the
// record map and every index follow: the merged-away record leaves them all
// and each record of `upserts` replaces the one of its id. A failed write
// changes nothing and is returned.
using MergeCommit = std::function<Status(std::vector<Record> upserts, const std::string& merged_away)>;
// The records of the map, other than the id's own, that link to the id by a
// connection, a relation type or as their causal parent.
using Linkers = std::function<std::vector<const Record*>(std::string_view id)>;

// The pass over `pairs` (NgramIndex::similar_pairs with
// kConsolidationMinEqualPositions). `records` is the live map, which only
// `commit` changes. Never fails: a pair that cannot be merged is skipped.
// The same as select_consolidation_candidates on `records`, then
// merge_consolidation_candidates.
ConsolidationOutcome guard_consolidation_conflicts(const RecordMap& records,
                                                   std::span<const NgramIndex::SimilarPair> pairs,
                                                   const Linkers& linkers, const MergeCommit& commit);

// The pass in two steps, so that the first, which reads the text of every
// record a pair names, can run without the record map's lock:
//
//   select  the namespace filter (counted in `checked`), then the pairs
//           whose records' token sets are equal, in the order given; it
//           reads each record's namespace and text only, through `lookup`;
//   merge   the pairs selected, in order, on the live map: every other test
//           of the pass and the merges.
//
// No merge changes a record's namespace or text, and a pair whose token sets
// differ never merges, so the two steps made on the same records merge
// exactly what the pass over every pair does.
struct ConsolidationView {
  std::string_view namespace_;
  std::string_view content;
  // consolidation_token_digest(content): the selection compares token sets
  // only where the digests are equal. A caller that reads many records
  // makes the digests side by side beforehand.
  uint64_t token_digest = 0;
};
// The namespace and text of the record with this id, or none when there is
// no such record. `place` is the record's place in the signature copy the
// pair was found in (NgramSimilarPair::first_place, second_place).
using ConsolidationLookup = std::function<std::optional<ConsolidationView>(std::string_view id, uint32_t place)>;
struct ConsolidationCandidates {
  // Into the pairs given to the selection, which outlive the merge step.
  std::vector<const NgramIndex::SimilarPair*> pairs;
  uint64_t checked = 0;
};
ConsolidationCandidates select_consolidation_candidates(std::span<const NgramIndex::SimilarPair> pairs,
                                                        const ConsolidationLookup& lookup);
// `as_selected(r)` tells whether a record the live map holds has the
// namespace and text the selection read; a pair with a record that has not
// is skipped (always true when both steps run under one hold of the lock).
ConsolidationOutcome merge_consolidation_candidates(const RecordMap& records,
                                                    const ConsolidationCandidates& candidates,
                                                    const Linkers& linkers, const MergeCommit& commit,
                                                    const std::function<bool(const Record&)>& as_selected);

// The same merge step with every merge journaled in one write
// (`commit_together`: the upserts and merged-away id of each merge, in
// order, written as one batch each and forced once, then applied to the map
// and every index, merge by merge; nothing changes when it fails). The
// merges are first worked out on a view of the map as the merges before
// each leave it, so they are exactly those the step merge by merge makes,
// with the same batches. When the write fails, the step is made merge by
// merge through `commit` instead, as merge_consolidation_candidates does.
using MergeCommitTogether =
    std::function<Status(std::vector<std::vector<Record>> upserts, std::span<const std::string> merged_away)>;
ConsolidationOutcome merge_consolidation_candidates_together(const RecordMap& records,
                                                             const ConsolidationCandidates& candidates,
                                                             const Linkers& linkers,
                                                             const MergeCommitTogether& commit_together,
                                                             const MergeCommit& commit,
                                                             const std::function<bool(const Record&)>& as_selected);

// The merge score ordering a pair: 0.25 x (0.25 x level) + 0.4 x strength
// + 0.2 x min(connections / 50, 1) + 0.15 x min(activations / 20, 1)
// + 0.1 x salience within [0, 1] (NaN as 0), in 32-bit floats.
float consolidation_merge_score(const Record& r);
// The set of a text's maximal runs of Unicode alphanumeric characters and
// '_', each fully lower-cased; ascending, without repeats.
std::vector<std::string> consolidation_token_set(std::string_view text);
// A hash of consolidation_token_set(text): texts of equal token sets have
// equal digests.
uint64_t consolidation_token_digest(std::string_view text);

}  // namespace vesk
