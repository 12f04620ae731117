// The pairs of a claim group whose SDRs are similar, found without merging
// every pair's SDRs: an exact similarity join for Tanimoto >= t, t > 0, that
// leaves the same sets in the union-find as a pair loop would.
//
// Only the sets matter, so a pair inside a set needs no test. A first pass
// guesses sets cheaply: each member gets a min-hash sketch of its positions
// cut into bands, and each member, in order, is tested against the earlier
// members it shares the most bands with, until a few tests fail. Alike
// members share bands with a probability that grows with their Tanimoto and
// chance pairs seldom do, so the first pass costs a few tests per member
// (each counted only until its outcome is sure) and, on real text, where
// most notes chain into a few large sets, leaves little to the second pass.
// The second pass is exact: it takes the members set by set, largest sets
// first, and tests each only against the members of earlier sets that are
// not in its set by then. Its work grows with the pairs of members in
// different sets (each member that joins nothing, against every other
// member), not with the square of the group.
//
// Most pairs of short texts meet on a few tens of positions by chance, far
// below what the threshold needs, so the second pass counts shared positions
// for many pairs at once rather than pair by pair: the members are cut into
// tiles of at most 256 (`block`, if smaller), each position maps to the
// tile's members holding it (one bit each), and a member's count against the
// whole tile is a sum of those bit rows over its positions, kept bit-sliced
// (plane k holds bit k of every count) and added sixteen rows at a time
// through a tree of carry-save adders (in AVX2 where the processor has it:
// one register per row of the tile). A tile whose members before the
// member are all in its set by now is not counted. The most common positions
// (the n-grams of frequent words, held by a tenth of the members or more; at
// most 4096 of them) are left out of that count; they go into a bitmap per
// member instead, with the member's count of bits in each 16 of it.
//
// A pair is ruled out when its counted positions plus a bound of its shared
// common positions stays below the overlap the threshold needs for the two
// sizes (Tanimoto >= t needs |A n B| >= t (|A| + |B|) / (1 + t), so |B| lies
// within [t |A|, |A| / t]). The whole tile is compared at once against the
// least of these (the tile's smallest size, all of the member's common
// positions shared); the few members left get the finer bounds (first the
// smaller of the two members' common counts, then the sum over each 16 bits
// of the smaller count there). Those minimums come from a table computed with
// the same float expression as the test itself, so no bound rules out a pair
// the test passes. A pair whose members are in one set by now is skipped;
// every other pair gets its exact count (counted + bitmap), the Tanimoto test
// and the caller's filter.
//
// Members without an SDR or with an empty one join nothing, which holds only
// for t > 0: at 0, below or NaN use the pair loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "cognitive/claim_union_find.h"
#include "index/sdr_encoder.h"

namespace vesk {

// Work done by the pair rules of one phase.
struct ClaimPairCounts {
  uint64_t measured = 0;  // pairs whose similarity was computed
  uint64_t skipped = 0;   // pairs already joined, or ruled out by a bound

  bool operator==(const ClaimPairCounts&) const = default;
};

// The Tanimoto of two SDRs from their sizes' sum and their shared positions:
// shared / (sum - shared), 0 when that denominator is 0 (as 32-bit floats).
inline float tanimoto_of_counts(size_t size_sum, size_t shared) {
  const size_t denominator = size_sum - shared;
  return denominator == 0 ? 0.0f : static_cast<float>(shared) / static_cast<float>(denominator);
}

// The number of positions two ascending lists share (a branch-free merge).
size_t shared_sdr_positions(const Sdr& a, const Sdr& b);

// A member of a join: its number in the union-find and its SDR (may be null).
struct SdrJoinMember {
  size_t index;
  const Sdr* sdr;
};

// Further condition of a pair (i, j), i < j by number, checked only for
// pairs whose SDRs pass; empty admits every pair.
using SdrPairFilter = std::function<bool(size_t, size_t)>;

// Joins in `sets` every pair of `members` (ascending by number) whose
// Tanimoto is at least `threshold` (> 0) and that `allowed` admits.
void join_similar_sdrs(std::span<const SdrJoinMember> members, float threshold, ClaimUnionFind& sets,
                       const SdrPairFilter& allowed, ClaimPairCounts* counts, size_t block = 256);

}  // namespace vesk
