#include "storage/sdr_grams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk {
namespace {

// Sorts `v` ascending. A record's lists hold a few hundred values of at
// most 18 bits: three counting passes over 6-bit digits, or two over 8-bit
// digits for 16-bit values (all their counts taken in one read of the
// list), sort them in a fraction of a comparison sort's time; a pass whose
// digit is the same in every value is skipped. Wider values, and short
// lists, take std::sort.
template <class T>
void sort_ascending(std::vector<T>& v, std::vector<T>& spare) {
  constexpr int kDigit = sizeof(T) == 2 ? 8 : 6, kPasses = sizeof(T) == 2 ? 2 : 3;
  constexpr uint32_t kMask = (1u << kDigit) - 1;
  const size_t n = v.size();
  T top = 0;
  for (T x : v) top = std::max(top, x);
  if (n < 48 || top >> (kDigit * kPasses)) {
    std::sort(v.begin(), v.end());
    return;
  }
  uint32_t count[kPasses][kMask + 1] = {};
  for (T x : v)
    for (int pass = 0; pass < kPasses; ++pass) ++count[pass][(x >> pass * kDigit) & kMask];
  spare.resize(n);
  T* from = v.data();
  T* to = spare.data();
  for (int pass = 0; pass < kPasses; ++pass) {
    uint32_t* c = count[pass];
    const int shift = pass * kDigit;
    if (c[(from[0] >> shift) & kMask] == n) continue;
    uint32_t at = 0;
    for (uint32_t d = 0; d <= kMask; ++d) at += std::exchange(c[d], at);
    for (size_t i = 0; i < n; ++i) to[c[(from[i] >> shift) & kMask]++] = from[i];
    std::swap(from, to);
  }
  if (from != v.data()) v.swap(spare);
}

// A set of values below 2^18 (32 KB) with a word of summary bits over each
// 64 of its words, so that its members are read out ascending by visiting
// only the words that hold some. Empty between uses.
struct ValueSet {
  static constexpr uint32_t kBits = 18;
  uint64_t words[(size_t{1} << kBits) / 64] = {};
  uint64_t summary[(size_t{1} << kBits) / 4096] = {};
};

// Sorts `v` ascending and drops its repeats. Lists of a few dozen values or
// more, all below 2^18 (every list a record's text gives), go through the
// set: one write per value and one read per distinct value, where sorting
// takes four passes.
template <class T>
void sort_unique(std::vector<T>& v, std::vector<T>& spare, ValueSet& set) {
  const size_t n = v.size();
  T top = 0;
  for (T x : v) top = std::max(top, x);
  if (n < 48 || top >> ValueSet::kBits) {
    sort_ascending(v, spare);
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return;
  }
  for (T x : v) {
    set.words[x >> 6] |= uint64_t{1} << (x & 63);
    set.summary[x >> 12] |= uint64_t{1} << ((x >> 6) & 63);
  }
  // Every value is in the set: the list is written over from its start.
  size_t kept = 0;
  for (size_t s = 0; s <= static_cast<size_t>(top >> 12); ++s) {
    for (uint64_t b = std::exchange(set.summary[s], 0); b; b &= b - 1) {
      const size_t w = 64 * s + static_cast<size_t>(std::countr_zero(b));
      for (uint64_t bits = std::exchange(set.words[w], 0); bits; bits &= bits - 1)
        v[kept++] = static_cast<T>(64 * w + static_cast<size_t>(std::countr_zero(bits)));
    }
  }
  v.resize(kept);
}

uint16_t load_le16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Calls f(p) for every position the lists give, repeats included.
template <class F>
void for_each_given(const SdrGrams& g, F&& f) {
  const SdrGramRange& r = g.range();
  for (uint32_t x : g.four)
    for (uint32_t off : r.offsets) f(r.position(x + off));
  for (uint32_t x : g.three) {
    f(r.position(x));
    f(r.position(x + r.second));
  }
  for (uint16_t p : g.two) f(p);
}

// The calling thread's scratch: a 65,536-bit set of the positions given so
// far (all zero between records; 8 KB, so it stays in the first-level
// cache), the set the lists are sorted through, the positions given, and
// a spare list for the sorts. Looked up once per record: in a shared
// library every use of a thread-local variable can be a call.
struct SettleScratch {
  uint64_t given[1024] = {};
  ValueSet values;
  std::vector<uint16_t> positions;
  std::vector<uint32_t> spare32;
  std::vector<uint16_t> spare16;
};
[[gnu::noinline]] SettleScratch& settle_scratch() {
  static thread_local SettleScratch scratch;
  return scratch;
}

// The kernels below are compiled twice (see place_given): plain, and with
// AVX2 and BMI2, where the expansion runs in vector registers and the bit
// tests and sets take single-instruction shifts.

// The 20 positions of each 4-gram residue. In signed arithmetic the wrap
// past the range's end is a mask, not a branch, so the loop can run in
// vector registers.
[[gnu::always_inline]] inline void expand_fours(const uint32_t* x, size_t m, const SdrGramRange& r, uint16_t* out) {
  int32_t offsets[kGramFourPositions];
  const int32_t width = static_cast<int32_t>(r.width), start = static_cast<int32_t>(r.start);
  for (size_t k = 0; k < kGramFourPositions; ++k) offsets[k] = static_cast<int32_t>(r.offsets[k]) - width;
  for (size_t i = 0; i < m; ++i, out += kGramFourPositions) {
    const int32_t base = static_cast<int32_t>(x[i]);
    for (size_t k = 0; k < kGramFourPositions; ++k) {
      int32_t y = base + offsets[k];  // x + offset - width, below zero unless it wrapped
      y += (y >> 31) & width;
      out[k] = static_cast<uint16_t>(start + y);
    }
  }
}

}  // namespace

#if defined(__x86_64__)
namespace {
// x + offset < 2 * width, so one subtraction reduces it: the smaller of v
// and v - width (which wraps above v when v < width).
__attribute__((target("avx2"), always_inline)) inline __m256i expand_lanes(__m256i residue, __m256i offset,
                                                                           __m256i width, __m256i start) {
  __m256i v = _mm256_add_epi32(residue, offset);
  v = _mm256_min_epu32(v, _mm256_sub_epi32(v, width));
  return _mm256_and_si256(_mm256_add_epi32(v, start), _mm256_set1_epi32(0xffff));
}
// packus interleaves the 128-bit halves; the permute puts them in order.
__attribute__((target("avx2"), always_inline)) inline __m256i pack_lanes(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8);
}

// Two residues' 40 positions: five vectors of eight 32-bit lanes, lane l
// of vector j the (8j + l)-th, whose residue and offset are fixed by j and
// l.
__attribute__((target("avx2"), always_inline)) inline void expand_pair(uint32_t first, uint32_t second,
                                                                       const __m256i* off, __m256i width,
                                                                       __m256i start, uint16_t* to) {
  const __m256i a = _mm256_set1_epi32(static_cast<int>(first)), b = _mm256_set1_epi32(static_cast<int>(second));
  const __m256i ab = _mm256_blend_epi32(a, b, 0xf0);  // positions 16-23: four of each
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      pack_lanes(expand_lanes(a, off[0], width, start), expand_lanes(a, off[1], width, start)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16),
                      pack_lanes(expand_lanes(ab, off[2], width, start), expand_lanes(b, off[3], width, start)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32),
                   _mm256_castsi256_si128(pack_lanes(expand_lanes(b, off[4], width, start), _mm256_setzero_si256())));
}
}  // namespace

// Two residues a turn.
__attribute__((target("avx2"))) void expand_gram_fours_avx2(const uint32_t* x, size_t m, uint32_t start_at,
                                                            uint32_t range_width, const uint32_t* offsets,
                                                            uint16_t* out) {
  alignas(32) uint32_t lane_offsets[5][8];
  for (size_t j = 0; j < 5; ++j)
    for (size_t l = 0; l < 8; ++l) lane_offsets[j][l] = offsets[(8 * j + l) % kGramFourPositions];
  const __m256i width = _mm256_set1_epi32(static_cast<int>(range_width));
  const __m256i start = _mm256_set1_epi32(static_cast<int>(start_at));
  __m256i off[5];
  for (size_t j = 0; j < 5; ++j) off[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_offsets[j]));
  size_t i = 0;
  for (; i + 2 <= m; i += 2, out += 2 * kGramFourPositions) expand_pair(x[i], x[i + 1], off, width, start, out);
  if (i < m) {
    // The last residue alone: its pair's second half is not wanted.
    alignas(32) uint16_t both[2 * kGramFourPositions];
    expand_pair(x[i], x[i], off, width, start, both);
    std::memcpy(out, both, sizeof(uint16_t) * kGramFourPositions);
  }
}
#endif

namespace {

// Sets position p in the set and shifts whether it was set into `was`.
template <bool kBts>
[[gnu::always_inline]] inline void set_one(uint64_t p, uint64_t* set, uint64_t& was) {
  uint64_t* at = set + (p >> 6);
  uint64_t word = *at;
#if defined(__x86_64__)
  if constexpr (kBts) {
    // `bts` sets the position's bit in its word (the offset taken modulo
    // 64) and leaves the bit it had in the carry flag, which `adc` shifts
    // into `was`; the compiler makes four more instructions of the shifts
    // and masks.
    asm("btsq %[p], %[w]\n\tadcq %[was], %[was]" : [w] "+r"(word), [was] "+r"(was) : [p] "r"(p) : "cc");
    *at = word;
    return;
  }
#endif
  was = was << 1 | ((word >> (p & 63)) & 1);
  word |= uint64_t{1} << (p & 63);
  *at = word;
}

// Puts the n given positions in the set; a position already in it is a
// repeat, listed in `rep` once for each time it is given again (in no
// particular order). Returns the number of repeats. The positions go 64 at
// a time: whether each was in the set goes into a word, one bit after the
// other, and the repeats are listed from that word after the 64. A store
// per position listing it as a maybe-repeat would double the stores, and
// they bound this loop.
template <bool kBts>
[[gnu::always_inline]] inline size_t set_given(const uint16_t* given, size_t n, uint64_t* set, uint16_t* rep) {
  size_t repeats = 0;
  for (size_t i = 0; i < n; i += 64) {
    const size_t m = std::min<size_t>(64, n - i);
    uint64_t was = 0;  // bit m - 1 - j: position i + j was in the set
    size_t j = 0;
    // Four positions read ahead of their sets: the loop runs about a
    // tenth faster than one position a turn.
    for (; j + 4 <= m; j += 4) {
      const uint64_t p0 = given[i + j], p1 = given[i + j + 1], p2 = given[i + j + 2], p3 = given[i + j + 3];
      set_one<kBts>(p0, set, was);
      set_one<kBts>(p1, set, was);
      set_one<kBts>(p2, set, was);
      set_one<kBts>(p3, set, was);
    }
    for (; j < m; ++j) set_one<kBts>(given[i + j], set, was);
    for (; was; was &= was - 1) rep[repeats++] = given[i + m - 1 - static_cast<size_t>(std::countr_zero(was))];
  }
  return repeats;
}

// Whether the `count` stored positions are strictly ascending: the larger
// of each position and the next is the first only where they are out of
// order (or the same). AVX2 takes sixteen neighbouring pairs a turn (the
// positions are little-endian, as the vector lanes are).
#if defined(__x86_64__)
__attribute__((target("avx2"))) bool ascending_avx2(const char* stored, size_t count) {
  size_t i = 1;
  __m256i bad = _mm256_setzero_si256();
  for (; i + 16 <= count; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stored + 2 * (i - 1)));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stored + 2 * i));
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi16(_mm256_max_epu16(a, b), a));
  }
  unsigned disorder = !_mm256_testz_si256(bad, bad);
  for (; i < count; ++i) disorder |= load_le16(stored + 2 * (i - 1)) >= load_le16(stored + 2 * i);
  return !disorder;
}
#endif

template <bool kVector>
[[gnu::always_inline]] inline bool ascending(const char* stored, size_t count) {
#if defined(__x86_64__)
  if constexpr (kVector && std::endian::native == std::endian::little) return ascending_avx2(stored, count);
#endif
  unsigned disorder = 0;
  for (size_t i = 1; i < count; ++i) disorder |= load_le16(stored + 2 * (i - 1)) >= load_le16(stored + 2 * i);
  return !disorder;
}

// Whether the `count` stored positions are strictly ascending and all in
// the set. Only reads the set: a write per position would chain each read
// to the last write of its word.
template <bool kVector>
[[gnu::always_inline]] inline bool stored_in_set(const char* stored, size_t count, const uint64_t* set) {
  if (!ascending<kVector>(stored, count)) return false;
  // Bit 0 of each stays set while every position so far is in the set, four
  // positions a turn into four words, so that no turn waits on the one
  // before. Kept out of vector registers: a vector form gathers the words
  // one lane at a time, and takes twice as long.
  uint64_t m0 = ~uint64_t{0}, m1 = m0, m2 = m0, m3 = m0;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint32_t p0 = load_le16(stored + 2 * i), p1 = load_le16(stored + 2 * i + 2);
    const uint32_t p2 = load_le16(stored + 2 * i + 4), p3 = load_le16(stored + 2 * i + 6);
    m0 &= set[p0 >> 6] >> (p0 & 63);
    m1 &= set[p1 >> 6] >> (p1 & 63);
    m2 &= set[p2 >> 6] >> (p2 & 63);
    m3 &= set[p3 >> 6] >> (p3 & 63);
    asm("" : "+r"(m0), "+r"(m1), "+r"(m2), "+r"(m3));
  }
  for (; i < count; ++i) {
    const uint32_t p = load_le16(stored + 2 * i);
    m0 &= set[p >> 6] >> (p & 63);
  }
  return (m0 & m1 & m2 & m3) & 1;
}

// What placing a record's given positions found.
struct Placed {
  size_t repeats;  // positions given again, listed in `rep`
  bool same;       // the distinct given positions are exactly the stored ones
};

// Expands the settled lists into `given` (room for every position), puts
// them in the set, which is left holding them, and checks the `count`
// stored positions against it: they are the given ones when they are
// strictly ascending, each is in the set, and there are as many as
// distinct positions were given. With no stored positions (null) there is
// nothing to check. kVector: the AVX2 and BMI2 form (on
// x86-64 the positions are set by `bts`).
template <bool kVector>
[[gnu::always_inline]] inline Placed place_given_body(const SdrGrams& g, const char* stored, size_t count,
                                                      uint16_t* given, uint64_t* set, uint16_t* rep) {
  const SdrGramRange& r = g.range();
#if defined(__x86_64__)
  if constexpr (kVector) {
    expand_gram_fours_avx2(g.four.data(), g.four.size(), r.start, r.width, r.offsets, given);
  } else {
    expand_fours(g.four.data(), g.four.size(), r, given);
  }
#else
  expand_fours(g.four.data(), g.four.size(), r, given);
#endif
  uint16_t* out = given + kGramFourPositions * g.four.size();
  for (uint32_t x : g.three) {
    *out++ = r.position(x);
    *out++ = r.position(x + r.second);
  }
  for (uint16_t p : g.two) *out++ = p;
  const size_t total = static_cast<size_t>(out - given);
  const size_t repeats = set_given<kVector>(given, total, set, rep);
  if (!stored) return {repeats, true};
  return {repeats, count == total - repeats && stored_in_set<kVector>(stored, count, set)};
}

Placed place_given_portable(const SdrGrams& g, const char* stored, size_t count, uint16_t* given, uint64_t* set,
                            uint16_t* rep) {
  return place_given_body<false>(g, stored, count, given, set, rep);
}

__attribute__((target("avx2,bmi,bmi2"))) Placed place_given_avx2(const SdrGrams& g, const char* stored, size_t count,
                                                                  uint16_t* given, uint64_t* set, uint16_t* rep) {
  return place_given_body<true>(g, stored, count, given, set, rep);
}

// Chosen by the processor's features, once. (A clone per "arch=" level
// would be picked by the processor's model name, and so only on that very
// model.)
using PlaceGivenFn = Placed (*)(const SdrGrams&, const char*, size_t, uint16_t*, uint64_t*, uint16_t*);
PlaceGivenFn pick_place_given() {
  __builtin_cpu_init();  // may run before the runtime's own initialisation
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")
             ? place_given_avx2
             : place_given_portable;
}
const PlaceGivenFn kPlaceGiven = pick_place_given();

// Over a 65,536-bit set: the sum over its 256 blocks of 256 bits of
// min(members, 32).
__attribute__((target_clones("popcnt", "default"))) uint32_t block_body_bytes(const uint64_t* set) {
  uint32_t bytes = 0;
  for (size_t b = 0; b < 256; ++b) {
    const auto n = static_cast<uint32_t>(std::popcount(set[4 * b]) + std::popcount(set[4 * b + 1]) +
                                         std::popcount(set[4 * b + 2]) + std::popcount(set[4 * b + 3]));
    bytes += std::min<uint32_t>(n, 32);
  }
  return bytes;
}

}  // namespace

namespace {

// The lists sorted and deduplicated; false when the packed form cannot
// hold them.
bool settle_lists(SdrGrams& g, SettleScratch& scratch) {
  if (!g.representable) return false;
  sort_unique(g.four, scratch.spare32, scratch.values);
  sort_unique(g.three, scratch.spare32, scratch.values);
  sort_unique(g.two, scratch.spare16, scratch.values);
  const SdrGramRange& r = g.range();
  // The packed form counts each list in 16 bits.
  if (g.four.size() > UINT16_MAX || g.three.size() > UINT16_MAX || g.two.size() > UINT16_MAX) return false;
  if ((!g.four.empty() && g.four.back() >= r.width) || (!g.three.empty() && g.three.back() >= r.width)) return false;
  if (r.position_bits < 16 && !g.two.empty() && g.two.back() >> r.position_bits) return false;
  return true;
}

// Every position the settled lists give, in one list and in `set` (all zero
// before), checked against the stored positions unless `stored` is null;
// fills `repeats` and, when they are the same, `block_body_bytes`. The set
// is left holding the distinct positions.
Placed place_settled(SdrGrams& g, const char* stored, size_t count, uint64_t* set, SettleScratch& scratch,
                     bool vector_instructions) {
  const size_t total = kGramFourPositions * g.four.size() + 2 * g.three.size() + g.two.size();
  scratch.positions.resize(total);
  g.repeats.resize(total);
  const Placed placed = (vector_instructions ? kPlaceGiven : place_given_portable)(
      g, stored, count, scratch.positions.data(), set, g.repeats.data());
  // The set holds the distinct positions: each block of 256 is four words.
  if (placed.same) g.block_body_bytes = block_body_bytes(set);
  g.repeats.resize(placed.repeats);
  return placed;
}

}  // namespace

bool settle_sdr_grams(SdrGrams& g, const char* stored, size_t count, bool vector_instructions) {
  SettleScratch& scratch = settle_scratch();
  if (!settle_lists(g, scratch)) return false;
  // The set is emptied for the next record.
  const Placed placed = place_settled(g, stored, count, scratch.given, scratch, vector_instructions);
  std::memset(scratch.given, 0, sizeof(SettleScratch::given));
  if (!placed.same) return false;
  if (placed.repeats > UINT16_MAX) return false;
  sort_ascending(g.repeats, scratch.spare16);
  return true;
}

bool settle_sdr_grams_giving(SdrGrams& g, uint64_t* set, bool vector_instructions) {
  SettleScratch& scratch = settle_scratch();
  if (!settle_lists(g, scratch)) return false;
  const Placed placed = place_settled(g, nullptr, 0, set, scratch, vector_instructions);
  if (placed.repeats > UINT16_MAX) {
    std::memset(set, 0, sizeof(SettleScratch::given));
    return false;
  }
  sort_ascending(g.repeats, scratch.spare16);
  return true;
}

std::vector<uint16_t> sdr_gram_positions(const SdrGrams& g) {
  std::vector<uint64_t> words(1024);
  for_each_given(g, [&words](uint16_t p) { words[p >> 6] |= uint64_t{1} << (p & 63); });
  std::vector<uint16_t> out;
  for (size_t w = 0; w < 1024; ++w)
    for (uint64_t b = words[w]; b; b &= b - 1) out.push_back(static_cast<uint16_t>(64 * w + std::countr_zero(b)));
  return out;
}

}  // namespace vesk
