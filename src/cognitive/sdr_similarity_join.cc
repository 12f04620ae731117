#include "cognitive/sdr_similarity_join.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace vesk {
namespace {

constexpr size_t kPositions = size_t{1} << 16;
constexpr size_t kMaxCommon = 1024;

// need[s]: the smallest shared count x with tanimoto_of_counts(s, x) >= t
// (x / (s - x) grows with x, and a correctly rounded float division keeps
// that order, so a binary search finds it); s / 2 + 1 when no possible count
// (at most the smaller size, so at most s / 2) reaches t.
std::vector<uint32_t> minimum_overlaps(size_t max_sum, float t) {
  std::vector<uint32_t> need(max_sum + 1);
  for (size_t s = 0; s <= max_sum; ++s) {
    size_t lo = 0, hi = s / 2 + 1;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (tanimoto_of_counts(s, mid) >= t) hi = mid;
      else lo = mid + 1;
    }
    need[s] = static_cast<uint32_t>(lo);
  }
  return need;
}

uint32_t shared_bits(const uint64_t* a, const uint64_t* b, size_t words) {
  uint32_t n = 0;
  for (size_t w = 0; w < words; ++w) n += static_cast<uint32_t>(std::popcount(a[w] & b[w]));
  return n;
}

}  // namespace

void join_similar_sdrs(std::span<const SdrJoinMember> members, float threshold, ClaimUnionFind& sets,
                       const SdrPairFilter& allowed, ClaimPairCounts* counts, size_t block) {
  block = std::max<size_t>(block, 1);
  std::vector<size_t> who;
  std::vector<const Sdr*> sdr;
  for (const SdrJoinMember& m : members) {
    if (!m.sdr || m.sdr->empty()) continue;
    who.push_back(m.index);
    sdr.push_back(m.sdr);
  }
  const size_t n = who.size();
  if (n < 2) return;

  std::vector<uint32_t> frequency(kPositions, 0);
  std::vector<uint32_t> size(n);
  size_t max_size = 0;
  for (size_t a = 0; a < n; ++a) {
    for (uint16_t p : *sdr[a]) ++frequency[p];
    size[a] = static_cast<uint32_t>(sdr[a]->size());
    max_size = std::max(max_size, sdr[a]->size());
  }

  // The common positions, most frequent first, and each member's bitmap of
  // the ones it holds.
  const uint32_t common_floor = std::max<uint32_t>(16, static_cast<uint32_t>(n / 10));
  std::vector<uint32_t> common;
  for (size_t p = 0; p < kPositions; ++p)
    if (frequency[p] >= common_floor) common.push_back(static_cast<uint32_t>(p));
  if (common.size() > kMaxCommon) {
    std::nth_element(common.begin(), common.begin() + kMaxCommon, common.end(),
                     [&](uint32_t x, uint32_t y) { return frequency[x] > frequency[y]; });
    common.resize(kMaxCommon);
  }
  std::vector<int32_t> slot(kPositions, -1);
  for (size_t k = 0; k < common.size(); ++k) slot[common[k]] = static_cast<int32_t>(k);
  const size_t words = (common.size() + 63) / 64;
  std::vector<uint64_t> bits(n * words, 0);
  std::vector<uint32_t> common_count(n, 0);
  for (size_t a = 0; a < n; ++a) {
    for (uint16_t p : *sdr[a]) {
      if (const int32_t k = slot[p]; k >= 0) {
        bits[a * words + static_cast<size_t>(k) / 64] |= uint64_t{1} << (k % 64);
        ++common_count[a];
      }
    }
  }

  const std::vector<uint32_t> need = minimum_overlaps(2 * max_size, threshold);
  std::vector<uint32_t> start(kPositions + 1), fill(kPositions);
  std::vector<uint32_t> list;
  std::vector<uint32_t> shared(std::min(n, block));
  uint64_t measured = 0;

  for (size_t first = 0; first < n; first += block) {
    const size_t last = std::min(n, first + block);
    // The inverted list of the block's listed positions, filled as its
    // members are probed.
    std::fill(start.begin(), start.end(), 0);
    for (size_t b = first; b < last; ++b)
      for (uint16_t p : *sdr[b])
        if (slot[p] < 0) ++start[p + 1];
    for (size_t p = 0; p < kPositions; ++p) start[p + 1] += start[p];
    list.resize(start[kPositions]);
    std::copy(start.begin(), start.end() - 1, fill.begin());

    for (size_t a = first; a < n; ++a) {
      const size_t probed = std::min(a, last) - first;  // block members before a
      std::fill(shared.begin(), shared.begin() + static_cast<std::ptrdiff_t>(probed), 0);
      for (uint16_t p : *sdr[a]) {
        if (slot[p] >= 0) continue;
        for (uint32_t q = start[p]; q < fill[p]; ++q) ++shared[list[q] - first];
      }
      const uint32_t na = size[a], ca = common_count[a];
      const uint64_t* abits = bits.data() + a * words;
      for (size_t k = 0; k < probed; ++k) {
        const size_t b = first + k;
        if (shared[k] + std::min(ca, common_count[b]) < need[na + size[b]]) continue;
        if (sets.same(who[b], who[a])) continue;
        ++measured;
        const uint32_t exact = shared[k] + shared_bits(abits, bits.data() + b * words, words);
        if (tanimoto_of_counts(na + size[b], exact) >= threshold && (!allowed || allowed(who[b], who[a])))
          sets.join(who[b], who[a]);
      }
      if (a < last) {
        for (uint16_t p : *sdr[a])
          if (slot[p] < 0) list[fill[p]++] = static_cast<uint32_t>(a);
      }
    }
  }
  if (counts) {
    counts->measured += measured;
    counts->skipped += static_cast<uint64_t>(n) * (n - 1) / 2 - measured;
  }
}

}  // namespace vesk
