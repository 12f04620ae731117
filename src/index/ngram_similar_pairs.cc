// NgramIndex::similar_pairs: the near-duplicate pairs of a whole index.
//
// Comparing every pair of signatures costs n^2 / 2 comparisons of 128
// values. Instead the positions are cut into d + 1 disjoint bands (d being
// the most positions at which a kept pair may differ), and for each band the
// documents are grouped by the band's values: a kept pair differs in at most
// d positions, so at least one band holds none of them and puts the two
// documents in one group. Only the pairs that share a group are counted, at
// every position. Single positions would not do as the keys: a common
// trigram is the minimum at a given position for a large share of all
// texts, and its bucket holds all of them.
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "index/ngram_index.h"

namespace vesk {
namespace {

constexpr uint32_t kNone = 0xffffffffu;

uint32_t equal_positions(const CompactSignature& a, const CompactSignature& b) {
  uint32_t n = 0;
  for (int k = 0; k < kMinHashPermutations; ++k) n += a[k] == b[k] ? 1 : 0;
  return n;
}

}  // namespace

std::vector<NgramIndex::SimilarPair> NgramIndex::similar_pairs(int min_equal) const {
  std::vector<SimilarPair> out;
  if (min_equal > kMinHashPermutations) return out;
  // Document numbers in use, ascending: the order of the pairs.
  std::vector<uint32_t> docs;
  docs.reserve(ids_.size());
  for (uint32_t d = 0; d < ids_.limit(); ++d)
    if (ids_.in_use(d)) docs.push_back(d);
  const size_t n = docs.size();
  if (n < 2) return out;

  // Candidates as (earlier position << 32) | later position in `docs`.
  std::vector<uint64_t> candidates;
  const auto pair_key = [](uint64_t i, uint64_t j) { return i < j ? (i << 32) | j : (j << 32) | i; };
  const int max_differing = kMinHashPermutations - std::max(min_equal, 0);
  const int bands = max_differing + 1;
  if (min_equal <= 0 || bands > kMinHashPermutations) {
    for (uint64_t i = 0; i < n; ++i)
      for (uint64_t j = i + 1; j < n; ++j) candidates.push_back(pair_key(i, j));
  } else {
    const int width = kMinHashPermutations / bands;
    size_t slots = 1;
    while (slots < 2 * n) slots <<= 1;
    const size_t mask = slots - 1;
    // Per band, an open-addressing table from the band's hash to the last
    // document seen with it; `next` chains the earlier ones.
    struct Slot {
      uint64_t key;
      uint32_t last;
    };
    std::vector<Slot> table(slots);
    std::vector<uint32_t> next(n);
    for (int band = 0; band < bands; ++band) {
      std::fill(table.begin(), table.end(), Slot{0, kNone});
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t* values = sig(docs[i]).data() + band * width;
        const uint64_t key = XXH3_64bits(values, sizeof(uint32_t) * width);
        size_t s = static_cast<size_t>(key) & mask;
        while (table[s].last != kNone && table[s].key != key) s = (s + 1) & mask;
        next[i] = table[s].last;
        for (uint32_t j = table[s].last; j != kNone; j = next[j]) candidates.push_back(pair_key(j, i));
        table[s] = Slot{key, i};
      }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }

  for (uint64_t c : candidates) {
    const uint32_t a = docs[c >> 32], b = docs[c & 0xffffffffu];
    const uint32_t equal = equal_positions(sig(a), sig(b));
    if (static_cast<int>(equal) >= min_equal) out.push_back(SimilarPair{ids_.id(a), ids_.id(b), equal});
  }
  return out;
}

}  // namespace vesk
