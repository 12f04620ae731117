#include "cognitive/sdr_similarity_join.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

namespace vesk {
namespace {

constexpr size_t kPositions = size_t{1} << 16;
constexpr size_t kMaxCommon = 4096;
// The first pass: pairs meeting on at least this many sampled positions (and
// on half the sampled share of what the threshold needs) are merged and
// tested, at most this many failed tests per member.
constexpr uint32_t kSampledHits = 4;
constexpr size_t kMaxFailedGuesses = 2;

// The sampled positions, one in 64 spread by a multiplicative hash: each
// position's number among them, or -1.
const std::vector<int32_t>& sample_numbers() {
  static const std::vector<int32_t> numbers = [] {
    std::vector<int32_t> out(kPositions, -1);
    int32_t next = 0;
    for (uint32_t p = 0; p < kPositions; ++p)
      if (((p * 0x9E3779B1u) >> 26) == 0) out[p] = next++;
    return out;
  }();
  return numbers;
}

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

// An upper bound of the common positions two members share: the sum over
// the bitmap's quarter words of the smaller of their two counts in it.
uint32_t shared_bits_bound(const uint8_t* a, const uint8_t* b, size_t quarters) {
  uint32_t n = 0;
  for (size_t q = 0; q < quarters; ++q) n += std::min(a[q], b[q]);
  return n;
}

uint32_t shared_bits(const uint64_t* a, const uint64_t* b, size_t words) {
  uint32_t n = 0;
  for (size_t w = 0; w < words; ++w) n += static_cast<uint32_t>(std::popcount(a[w] & b[w]));
  return n;
}

struct Join {
  std::vector<size_t> who;
  std::vector<const Sdr*> sdr;
  float threshold;
  ClaimUnionFind& sets;
  const SdrPairFilter& allowed;

  // Joins members a and b when their exact Tanimoto passes and the filter
  // admits them (the filter takes the smaller number first).
  bool test(size_t a, size_t b, size_t shared) {
    if (!(tanimoto_of_counts(sdr[a]->size() + sdr[b]->size(), shared) >= threshold)) return false;
    const size_t i = std::min(who[a], who[b]), j = std::max(who[a], who[b]);
    if (allowed && !allowed(i, j)) return false;
    sets.join(i, j);
    return true;
  }
};

// The first pass: guesses the sets a member joins and tests it against one
// member of each, most promising first. The sampled positions are listed
// with at most one member in a row from one set, and a member's meetings are
// counted by set, so a set of many alike members costs about what one does.
// It only guesses: whatever it misses the second pass finds, and what it
// joins lets the second pass leave whole sets alone.
void join_likely_pairs(Join& j, const std::vector<int32_t>& common_slot, const std::vector<uint32_t>& need,
                       uint64_t& measured) {
  const size_t n = j.who.size();
  const std::vector<int32_t>& sample = sample_numbers();
  std::vector<std::vector<uint32_t>> lists(static_cast<size_t>(*std::max_element(sample.begin(), sample.end())) + 1);
  std::vector<uint32_t> hits(j.sets.size(), 0), witness(j.sets.size());
  std::vector<size_t> touched;
  std::vector<std::pair<uint32_t, size_t>> guesses;  // (hits, set)
  for (size_t a = 0; a < n; ++a) {
    touched.clear();
    for (uint16_t p : *j.sdr[a]) {
      if (common_slot[p] >= 0 || sample[p] < 0) continue;
      for (uint32_t b : lists[static_cast<size_t>(sample[p])]) {
        const size_t set = j.sets.find(j.who[b]);
        if (hits[set]++ == 0) touched.push_back(set);
        witness[set] = b;
      }
    }
    guesses.clear();
    const uint32_t least = std::max<uint32_t>(kSampledHits, need[2 * j.sdr[a]->size()] / 128);
    for (size_t set : touched) {
      if (hits[set] >= least) guesses.emplace_back(hits[set], set);
      hits[set] = 0;
    }
    std::sort(guesses.begin(), guesses.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    size_t failed = 0;
    for (const auto& [count, set] : guesses) {
      if (failed >= kMaxFailedGuesses) break;
      const size_t b = witness[set];
      if (j.sets.same(j.who[a], j.who[b])) continue;
      ++measured;
      if (!j.test(a, b, shared_sdr_positions(*j.sdr[a], *j.sdr[b]))) ++failed;
    }
    for (uint16_t p : *j.sdr[a]) {
      if (common_slot[p] >= 0 || sample[p] < 0) continue;
      std::vector<uint32_t>& list = lists[static_cast<size_t>(sample[p])];
      if (!list.empty() && j.sets.same(j.who[list.back()], j.who[a])) continue;
      list.push_back(static_cast<uint32_t>(a));
    }
  }
}

}  // namespace

size_t shared_sdr_positions(const Sdr& a, const Sdr& b) {
  const uint16_t* x = a.data();
  const uint16_t* y = b.data();
  size_t i = 0, j = 0, n = 0;
  const size_t na = a.size(), nb = b.size();
  while (i < na && j < nb) {
    const uint16_t u = x[i], v = y[j];
    n += u == v;
    i += u <= v;
    j += v <= u;
  }
  return n;
}

void join_similar_sdrs(std::span<const SdrJoinMember> members, float threshold, ClaimUnionFind& sets,
                       const SdrPairFilter& allowed, ClaimPairCounts* counts, size_t block) {
  block = std::max<size_t>(block, 1);
  Join j{.who = {}, .sdr = {}, .threshold = threshold, .sets = sets, .allowed = allowed};
  for (const SdrJoinMember& m : members) {
    if (!m.sdr || m.sdr->empty()) continue;
    j.who.push_back(m.index);
    j.sdr.push_back(m.sdr);
  }
  const size_t n = j.who.size();
  if (n < 2) return;

  std::vector<uint32_t> frequency(kPositions, 0);
  size_t max_size = 0;
  for (const Sdr* s : j.sdr) {
    for (uint16_t p : *s) ++frequency[p];
    max_size = std::max(max_size, s->size());
  }
  // The common positions: the 4096 most frequent when more pass the floor.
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

  uint64_t measured = 0;
  const std::vector<uint32_t> need = minimum_overlaps(2 * max_size, threshold);
  join_likely_pairs(j, slot, need, measured);

  // The second pass sees the members set by set (sets in the order of their
  // first member, members in their order) and counts a member's pairs only
  // with the members of earlier sets: a pair inside one set needs no test.
  std::vector<size_t> set_of(n);
  std::vector<size_t> set_number(sets.size(), SIZE_MAX);
  size_t set_count = 0;
  for (size_t a = 0; a < n; ++a) {
    size_t& number = set_number[sets.find(j.who[a])];
    if (number == SIZE_MAX) number = set_count++;
    set_of[a] = number;
  }
  std::vector<size_t> set_begin(set_count + 1, 0);
  for (size_t a = 0; a < n; ++a) ++set_begin[set_of[a] + 1];
  std::partial_sum(set_begin.begin(), set_begin.end(), set_begin.begin());
  {
    std::vector<size_t> next(set_begin.begin(), set_begin.end() - 1);
    std::vector<size_t> who(n);
    std::vector<const Sdr*> sdr(n);
    for (size_t a = 0; a < n; ++a) {
      const size_t k = next[set_of[a]]++;
      who[k] = j.who[a];
      sdr[k] = j.sdr[a];
    }
    j.who = std::move(who);
    j.sdr = std::move(sdr);
  }
  // earlier[k]: the members before k's set.
  std::vector<uint32_t> earlier(n);
  for (size_t c = 0; c < set_count; ++c)
    for (size_t k = set_begin[c]; k < set_begin[c + 1]; ++k) earlier[k] = static_cast<uint32_t>(set_begin[c]);

  // Each member's size, and its bitmap of the common positions it holds.
  const size_t words = (common.size() + 63) / 64;
  std::vector<uint64_t> bits(n * words, 0);
  std::vector<uint32_t> size(n), common_count(n, 0);
  const size_t quarters = 4 * words;
  std::vector<uint8_t> quarter_count(n * quarters, 0);  // bits set in each 16 of the bitmap
  for (size_t a = 0; a < n; ++a) {
    size[a] = static_cast<uint32_t>(j.sdr[a]->size());
    for (uint16_t p : *j.sdr[a]) {
      if (const int32_t k = slot[p]; k >= 0) {
        bits[a * words + static_cast<size_t>(k) / 64] |= uint64_t{1} << (k % 64);
        ++quarter_count[a * quarters + static_cast<size_t>(k) / 16];
        ++common_count[a];
      }
    }
  }

  std::vector<uint32_t> start(kPositions + 1), fill(kPositions);
  std::vector<uint32_t> list;
  std::vector<uint32_t> shared(std::min(n, block));
  for (size_t first = 0; first < n; first += block) {
    const size_t last = std::min(n, first + block);
    // The inverted list of the block's listed positions, filled as its
    // members are probed.
    std::fill(start.begin(), start.end(), 0);
    for (size_t b = first; b < last; ++b)
      for (uint16_t p : *j.sdr[b])
        if (slot[p] < 0) ++start[p + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    list.resize(start[kPositions]);
    std::copy(start.begin(), start.end() - 1, fill.begin());

    for (size_t a = first; a < n; ++a) {
      const uint32_t end = static_cast<uint32_t>(std::min<size_t>(earlier[a], last));
      if (end > first) {
        const size_t probed = end - first;
        std::fill(shared.begin(), shared.begin() + static_cast<std::ptrdiff_t>(probed), 0);
        for (uint16_t p : *j.sdr[a]) {
          if (slot[p] >= 0) continue;
          for (uint32_t q = start[p]; q < fill[p] && list[q] < end; ++q) ++shared[list[q] - first];
        }
        const uint32_t na = size[a], ca = common_count[a];
        const uint64_t* abits = bits.data() + a * words;
        const uint8_t* acounts = quarter_count.data() + a * quarters;
        for (size_t k = 0; k < probed; ++k) {
          const size_t b = first + k;
          const uint32_t least = need[na + size[b]];
          if (shared[k] + std::min(ca, common_count[b]) < least) continue;
          if (shared[k] + shared_bits_bound(acounts, quarter_count.data() + b * quarters, quarters) < least) continue;
          if (sets.same(j.who[b], j.who[a])) continue;
          ++measured;
          j.test(a, b, shared[k] + shared_bits(abits, bits.data() + b * words, words));
        }
      }
      if (a < last) {
        for (uint16_t p : *j.sdr[a])
          if (slot[p] < 0) list[fill[p]++] = static_cast<uint32_t>(a);
      }
    }
  }
  if (counts) {
    counts->measured += measured;
    counts->skipped += static_cast<uint64_t>(n) * (n - 1) / 2 - std::min<uint64_t>(measured, uint64_t{n} * (n - 1) / 2);
  }
}

}  // namespace vesk
