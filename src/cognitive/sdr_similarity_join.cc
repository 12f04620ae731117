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

// The members of a tile of the exact pass (at most 256), one bit each.
constexpr size_t kTile = 256;
constexpr size_t kLaneWords = kTile / 64;
struct Lanes {
  uint64_t w[kLaneWords] = {};

  void set(size_t k) { w[k / 64] |= uint64_t{1} << (k % 64); }
  // Clears the bits from k on.
  void keep_below(size_t k) {
    for (size_t i = 0; i < kLaneWords; ++i) {
      if (k >= 64 * (i + 1)) continue;
      w[i] &= k <= 64 * i ? 0 : (uint64_t{1} << (k - 64 * i)) - 1;
    }
  }
};

inline Lanes operator&(const Lanes& x, const Lanes& y) {
  Lanes r;
  for (size_t i = 0; i < kLaneWords; ++i) r.w[i] = x.w[i] & y.w[i];
  return r;
}
inline Lanes operator|(const Lanes& x, const Lanes& y) {
  Lanes r;
  for (size_t i = 0; i < kLaneWords; ++i) r.w[i] = x.w[i] | y.w[i];
  return r;
}
inline Lanes operator^(const Lanes& x, const Lanes& y) {
  Lanes r;
  for (size_t i = 0; i < kLaneWords; ++i) r.w[i] = x.w[i] ^ y.w[i];
  return r;
}
inline Lanes operator~(const Lanes& x) {
  Lanes r;
  for (size_t i = 0; i < kLaneWords; ++i) r.w[i] = ~x.w[i];
  return r;
}
inline bool any(const Lanes& x) {
  uint64_t v = 0;
  for (size_t i = 0; i < kLaneWords; ++i) v |= x.w[i];
  return v != 0;
}

// A counter per member of a tile, bit-sliced: plane k holds bit k of every
// member's count. 17 planes hold any count of positions (at most 65536).
constexpr size_t kPlanes = 17;
struct Planes {
  Lanes plane[kPlanes];

  // The count of member k.
  uint32_t of(size_t k) const {
    uint32_t v = 0;
    for (size_t p = 0; p < kPlanes; ++p) v |= static_cast<uint32_t>((plane[p].w[k / 64] >> (k % 64)) & 1) << p;
    return v;
  }
  // The members whose count is at least `least` (< 2^17).
  Lanes at_least(uint32_t least) const {
    Lanes greater, equal = ~Lanes{};
    for (size_t p = kPlanes; p-- > 0;) {
      if ((least >> p) & 1) {
        equal = equal & plane[p];
      } else {
        greater = greater | (equal & plane[p]);
        equal = equal & ~plane[p];
      }
    }
    return greater | equal;
  }
  // Adds `carry` at plane `from` (one to the count of each member set).
  void add(Lanes carry, size_t from) {
    for (size_t p = from; p < kPlanes && any(carry); ++p) {
      const Lanes next = plane[p] & carry;
      plane[p] = plane[p] ^ carry;
      carry = next;
    }
  }
};

// A carry-save adder: the sum of three bits per member as a high and a low bit.
inline void add3(Lanes& high, Lanes& low, const Lanes& a, const Lanes& b, const Lanes& c) {
  const Lanes u = a ^ b;
  high = (a & b) | (u & c);
  low = u ^ c;
}

// count := per member of the tile, the number of `positions` it holds
// (holders[p]: the members holding p). Sixteen positions at a time go
// through a tree of carry-save adders into the four lowest planes, and only
// what carries out of them is rippled into the planes above.
void count_holders(const Lanes* holders, const uint16_t* positions, size_t n, Planes& count) {
  count = Planes{};
  Lanes& ones = count.plane[0];
  Lanes& twos = count.plane[1];
  Lanes& fours = count.plane[2];
  Lanes& eights = count.plane[3];
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint16_t* p = positions + i;
    Lanes twos_a, twos_b, fours_a, fours_b, eights_a, eights_b, sixteens;
    add3(twos_a, ones, ones, holders[p[0]], holders[p[1]]);
    add3(twos_b, ones, ones, holders[p[2]], holders[p[3]]);
    add3(fours_a, twos, twos, twos_a, twos_b);
    add3(twos_a, ones, ones, holders[p[4]], holders[p[5]]);
    add3(twos_b, ones, ones, holders[p[6]], holders[p[7]]);
    add3(fours_b, twos, twos, twos_a, twos_b);
    add3(eights_a, fours, fours, fours_a, fours_b);
    add3(twos_a, ones, ones, holders[p[8]], holders[p[9]]);
    add3(twos_b, ones, ones, holders[p[10]], holders[p[11]]);
    add3(fours_a, twos, twos, twos_a, twos_b);
    add3(twos_a, ones, ones, holders[p[12]], holders[p[13]]);
    add3(twos_b, ones, ones, holders[p[14]], holders[p[15]]);
    add3(fours_b, twos, twos, twos_a, twos_b);
    add3(eights_b, fours, fours, fours_a, fours_b);
    add3(sixteens, eights, eights, eights_a, eights_b);
    count.add(sixteens, 4);
  }
  for (; i < n; ++i) count.add(holders[positions[i]], 0);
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

  // Each member's counted positions: those not in the bitmap.
  std::vector<size_t> listed_begin(n + 1, 0);
  std::vector<uint16_t> listed;
  for (size_t a = 0; a < n; ++a) {
    for (uint16_t p : *j.sdr[a])
      if (slot[p] < 0) listed.push_back(p);
    listed_begin[a + 1] = listed.size();
  }

  const size_t tile = std::min(block, kTile);
  // The tiles in order; each is counted against every later member, and
  // `holders` (position -> the tile's members holding it) is cleared after.
  std::vector<Lanes> holders(kPositions);
  Planes count;
  for (size_t first = 0; first < n; first += tile) {
    const size_t last = std::min(n, first + tile);
    uint32_t smallest = UINT32_MAX;
    for (size_t b = first; b < last; ++b) {
      smallest = std::min(smallest, size[b]);
      for (size_t q = listed_begin[b]; q < listed_begin[b + 1]; ++q) holders[listed[q]].set(b - first);
    }
    for (size_t a = first + 1; a < n; ++a) {
      // The tile's members before a and before a's set.
      const size_t end = std::min<size_t>({earlier[a], last, a});
      if (end <= first) continue;
      const uint32_t na = size[a], ca = common_count[a];
      count_holders(holders.data(), listed.data() + listed_begin[a], listed_begin[a + 1] - listed_begin[a], count);
      // A pair reaching the threshold shares at least need[na + nb] of its
      // positions, at most ca of them common, and nb >= smallest.
      const uint32_t least_listed = need[na + smallest] > ca ? need[na + smallest] - ca : 0;
      Lanes candidates = count.at_least(least_listed);
      candidates.keep_below(end - first);
      const uint64_t* abits = bits.data() + a * words;
      const uint8_t* acounts = quarter_count.data() + a * quarters;
      for (size_t w = 0; w < kLaneWords; ++w) {
        for (uint64_t m = candidates.w[w]; m != 0; m &= m - 1) {
          const size_t k = w * 64 + static_cast<size_t>(std::countr_zero(m));
          const size_t b = first + k;
          const uint32_t shared = count.of(k);
          const uint32_t least = need[na + size[b]];
          if (shared + std::min(ca, common_count[b]) < least) continue;
          if (shared + shared_bits_bound(acounts, quarter_count.data() + b * quarters, quarters) < least) continue;
          if (sets.same(j.who[b], j.who[a])) continue;
          ++measured;
          j.test(a, b, shared + shared_bits(abits, bits.data() + b * words, words));
        }
      }
    }
    for (size_t b = first; b < last; ++b)
      for (size_t q = listed_begin[b]; q < listed_begin[b + 1]; ++q) holders[listed[q]] = Lanes{};
  }
  if (counts) {
    counts->measured += measured;
    counts->skipped += static_cast<uint64_t>(n) * (n - 1) / 2 - std::min<uint64_t>(measured, uint64_t{n} * (n - 1) / 2);
  }
}

}  // namespace vesk
