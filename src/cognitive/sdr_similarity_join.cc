#include "cognitive/sdr_similarity_join.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

#include "base/mix64.h"

namespace vesk {
namespace {

constexpr size_t kPositions = size_t{1} << 16;
constexpr size_t kMaxCommon = 4096;
static_assert(kMaxCommon <= INT16_MAX, "a common position's bit is kept in 16 bits");

// The first pass's sketch: one-permutation min-hashing. Each position hashes
// to a 32-bit value whose high bits pick one of kBins bins; a member keeps
// the least value of each bin, and two members agree in a bin with about the
// probability of their Tanimoto (the share of their joint positions they
// both hold). kRows bins make a band; members agreeing in every bin of a
// band are candidates, so a pair at Tanimoto s is one with about
// 1 - (1 - s^2)^32: 0.52 at 0.15, 0.95 at 0.3, while pairs meeting by chance
// (a few hundredths) seldom are.
constexpr size_t kBins = 64;
constexpr size_t kRows = 2;
constexpr size_t kBands = kBins / kRows;
constexpr uint32_t kEmptyBin = UINT32_MAX;
// Candidates looked at per band (the latest members of the band's bucket),
// and failed tests after which a member's candidates are left.
constexpr size_t kBucketLook = 16;
constexpr size_t kMaxFailedGuesses = 4;
// Members are numbered in the low 24 bits of a bucket entry; larger joins
// make no guesses.
constexpr uint64_t kMemberLimit = uint64_t{1} << 24;

// Each position's hash value, from a fixed mix.
const std::vector<uint32_t>& position_hashes() {
  static const std::vector<uint32_t> hashes = [] {
    std::vector<uint32_t> out(kPositions);
    for (uint32_t p = 0; p < kPositions; ++p) out[p] = static_cast<uint32_t>(mix64(p + 0x51ED27u) >> 32);
    return out;
  }();
  return hashes;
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

// The positions of `b` set in `held`, counted only until the count is sure
// to reach `least` or sure to stay below it: the count returned is at least
// `least` exactly when the full count is, and equals the full count when it
// stays below. Chance pairs are ruled out once too few positions are left to
// reach `least`, alike pairs pass once they reach it; both well before the end.
size_t shared_reaching(const std::vector<uint64_t>& held, const Sdr& b, size_t least) {
  constexpr size_t kStride = 64;
  const uint16_t* q = b.data();
  const size_t nb = b.size();
  size_t shared = 0;
  for (size_t k = 0; k < nb;) {
    const size_t stop = std::min(nb, k + kStride);
    for (; k < stop; ++k) shared += (held[q[k] >> 6] >> (q[k] & 63)) & 1;
    if (shared >= least || shared + (nb - k) < least) break;
  }
  return shared;
}

// The first pass: guesses the sets the members join. Each member, in order,
// looks up its bands among the earlier members, scores each member met by
// the bands it shares, and is tested against them best first (skipping those
// already in its set) until four tests fail. Near copies meet in most bands,
// so a set of alike members forms at the cost of a few tests each, whatever
// its size. It only guesses: whatever it misses the second pass finds, and
// what it joins lets the second pass leave whole sets alone.
void join_likely_pairs(Join& j, const std::vector<uint32_t>& need, uint64_t& measured) {
  const size_t n = j.who.size();
  if (n >= kMemberLimit) return;  // a guess is never needed
  const std::vector<uint32_t>& hash = position_hashes();
  // The band key (its high 40 bits) above the member's number, for every
  // member's bands whose bins all hold a value, sorted: a bucket's members
  // lie together, in member order. Keys of different bands that agree in
  // their high bits only add candidates.
  std::vector<uint64_t> keys;
  keys.reserve(n * kBands);
  std::vector<uint32_t> sketch(kBins);
  for (size_t a = 0; a < n; ++a) {
    std::fill(sketch.begin(), sketch.end(), kEmptyBin);
    for (uint16_t p : *j.sdr[a]) {
      const uint32_t h = hash[p];
      uint32_t& bin = sketch[(uint64_t{h} * kBins) >> 32];
      bin = std::min(bin, h);
    }
    for (size_t band = 0; band < kBands; ++band) {
      uint64_t key = band;
      bool full = true;
      for (size_t r = 0; r < kRows; ++r) {
        const uint32_t v = sketch[band * kRows + r];
        full = full && v != kEmptyBin;
        key = mix64(key * 0x9E3779B97F4A7C15ull + v);
      }
      if (full) keys.push_back((key & ~(kMemberLimit - 1)) | a);
    }
  }
  std::sort(keys.begin(), keys.end());
  // Each member's places in `keys`, member by member.
  std::vector<uint32_t> place_begin(n + 1, 0), places(keys.size());
  auto bucket = [&](size_t i) { return keys[i] & ~(kMemberLimit - 1); };
  auto member = [&](size_t i) { return static_cast<uint32_t>(keys[i] & (kMemberLimit - 1)); };
  for (size_t i = 0; i < keys.size(); ++i) ++place_begin[member(i) + 1];
  std::partial_sum(place_begin.begin(), place_begin.end(), place_begin.begin());
  {
    std::vector<uint32_t> next(place_begin.begin(), place_begin.end() - 1);
    for (size_t i = 0; i < keys.size(); ++i) places[next[member(i)]++] = static_cast<uint32_t>(i);
  }

  std::vector<uint32_t> score(n, 0);
  std::vector<uint32_t> met;
  std::vector<uint64_t> held(kPositions / 64, 0);  // a's positions, one bit each
  for (size_t a = 0; a < n; ++a) {
    met.clear();
    for (size_t q = place_begin[a]; q < place_begin[a + 1]; ++q) {
      const size_t i = places[q];
      for (size_t k = i, looked = 0; k-- > 0 && looked < kBucketLook && bucket(k) == bucket(i); ++looked) {
        const uint32_t b = member(k);
        if (score[b]++ == 0) met.push_back(b);
      }
    }
    // Most bands shared first, then the latest member.
    std::sort(met.begin(), met.end(), [&](uint32_t x, uint32_t y) {
      return score[x] != score[y] ? score[x] > score[y] : x > y;
    });
    size_t failed = 0;
    bool marked = false;
    for (uint32_t b : met) {
      score[b] = 0;
      if (failed >= kMaxFailedGuesses || j.sets.same(j.who[a], j.who[b])) continue;
      if (!marked) {
        for (uint16_t p : *j.sdr[a]) held[p >> 6] |= uint64_t{1} << (p & 63);
        marked = true;
      }
      ++measured;
      if (!j.test(a, b, shared_reaching(held, *j.sdr[b], need[j.sdr[a]->size() + j.sdr[b]->size()]))) ++failed;
    }
    if (marked)
      for (uint16_t p : *j.sdr[a]) held[p >> 6] = 0;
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
__attribute__((always_inline)) inline void count_holders_in(const Lanes* holders, const uint16_t* positions,
                                                            size_t n, Planes& count) {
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

// The same count compiled for AVX2 where the processor has it: a row of the
// tile is one 256-bit register instead of two, which halves the adders'
// instructions (the exact pass spends most of its time here).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void count_holders_avx2(const Lanes* holders, const uint16_t* positions, size_t n,
                                                        Planes& count) {
  count_holders_in(holders, positions, n, count);
}

bool has_avx2() {
  __builtin_cpu_init();  // may run before the runtime's own initialisation
  return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = has_avx2();
#endif

void count_holders(const Lanes* holders, const uint16_t* positions, size_t n, Planes& count) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kHasAvx2) return count_holders_avx2(holders, positions, n, count);
#endif
  count_holders_in(holders, positions, n, count);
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
  std::vector<int16_t> slot(kPositions, -1);  // a common position's bit (fewer than 2^15)
  for (size_t k = 0; k < common.size(); ++k) slot[common[k]] = static_cast<int16_t>(k);

  uint64_t measured = 0;
  const std::vector<uint32_t> need = minimum_overlaps(2 * max_size, threshold);
  join_likely_pairs(j, need, measured);

  // The second pass sees the members set by set, the largest sets first
  // (ties in the order of their first member, members in their order), and
  // counts a member's pairs only with the members of earlier sets: a pair
  // inside one set needs no test. With the large sets first, the tiles of
  // one set stay whole, and once a member's set has joined the sets of a
  // tile, the tile is not counted again for it (below).
  std::vector<size_t> set_of(n);
  std::vector<size_t> set_number(sets.size(), SIZE_MAX);
  std::vector<size_t> set_size;
  for (size_t a = 0; a < n; ++a) {
    size_t& number = set_number[sets.find(j.who[a])];
    if (number == SIZE_MAX) {
      number = set_size.size();
      set_size.push_back(0);
    }
    ++set_size[number];
    set_of[a] = number;
  }
  const size_t set_count = set_size.size();
  {
    std::vector<size_t> by_size(set_count);
    std::iota(by_size.begin(), by_size.end(), size_t{0});
    std::stable_sort(by_size.begin(), by_size.end(), [&](size_t x, size_t y) { return set_size[x] > set_size[y]; });
    std::vector<size_t> rank(set_count);
    for (size_t r = 0; r < set_count; ++r) rank[by_size[r]] = r;
    for (size_t& c : set_of) c = rank[c];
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
  // later[k]: the members up to the end of k's set.
  std::vector<uint32_t> earlier(n), later(n);
  for (size_t c = 0; c < set_count; ++c) {
    for (size_t k = set_begin[c]; k < set_begin[c + 1]; ++k) {
      earlier[k] = static_cast<uint32_t>(set_begin[c]);
      later[k] = static_cast<uint32_t>(set_begin[c + 1]);
    }
  }
  // Whether some member of [from, end) is in another set than a by now: the
  // members of one set of this pass's start are in one set still, so one
  // look per such set.
  auto meets_other_set = [&](size_t a, size_t from, size_t end) {
    const size_t own = sets.find(j.who[a]);
    for (size_t k = from; k < end; k = later[k])
      if (sets.find(j.who[k]) != own) return true;
    return false;
  };

  // Each member's size, its bitmap of the common positions it holds, and
  // its counted positions (those not in the bitmap), in one pass over its
  // SDR; the counted positions' total is known from the frequencies.
  const size_t words = (common.size() + 63) / 64;
  std::vector<uint64_t> bits(n * words, 0);
  std::vector<uint32_t> size(n), common_count(n, 0);
  const size_t quarters = 4 * words;
  std::vector<uint8_t> quarter_count(n * quarters, 0);  // bits set in each 16 of the bitmap
  std::vector<size_t> listed_begin(n + 1, 0);
  std::vector<uint16_t> listed;
  {
    size_t total = 0;
    for (const Sdr* s : j.sdr) total += s->size();
    for (uint32_t p : common) total -= frequency[p];
    listed.resize(total);
  }
  size_t listed_end = 0;
  for (size_t a = 0; a < n; ++a) {
    size[a] = static_cast<uint32_t>(j.sdr[a]->size());
    for (uint16_t p : *j.sdr[a]) {
      if (const int16_t k = slot[p]; k >= 0) {
        bits[a * words + static_cast<size_t>(k) / 64] |= uint64_t{1} << (k % 64);
        ++quarter_count[a * quarters + static_cast<size_t>(k) / 16];
        ++common_count[a];
      } else {
        listed[listed_end++] = p;
      }
    }
    listed_begin[a + 1] = listed_end;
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
      if (end <= first || !meets_other_set(a, first, end)) continue;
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
