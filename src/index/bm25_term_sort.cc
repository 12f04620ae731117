#include "index/bm25_term_sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <immintrin.h>

namespace vesk {
namespace {

struct KeyedTerm {
  uint64_t prefix;  // the first eight bytes, big-endian, zero-padded
  std::string_view term;
  uint32_t at;  // the term's place before the sort
};

// The first min(size, 8) bytes as a little-endian number, by fixed-size
// loads (a copy of a variable length is a library call): two overlapping
// 4-byte loads for 4-7 bytes, the first, middle and last byte for 1-3.
uint64_t low_bytes_le(const char* p, size_t n) {
  if (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return uint64_t{lo} | uint64_t{hi} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

uint64_t prefix_of(std::string_view t) {
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_bswap64(low_bytes_le(t.data(), t.size()));
  } else {
    uint64_t v = 0;
    for (size_t i = 0; i < std::min<size_t>(t.size(), 8); ++i) v = v << 8 | static_cast<uint8_t>(t[i]);
    return v << (8 * (8 - std::min<size_t>(t.size(), 8)));
  }
}

// Equal prefixes: when either term is at most eight bytes long, the shorter
// is the other's beginning (what padding gave it are zeros the longer holds
// there), so the shorter comes first; otherwise the bytes after the eighth
// decide.
struct KeyedLess {
  bool operator()(const KeyedTerm& a, const KeyedTerm& b) const {
    if (a.prefix != b.prefix) [[likely]] return a.prefix < b.prefix;
    if (a.term.size() <= 8 || b.term.size() <= 8) return a.term.size() < b.term.size();
    return a.term.substr(8) < b.term.substr(8);
  }
};

// Lists up to this long are sorted by counting, past it by std::sort.
constexpr size_t kCountedSort = 64;

// Room for kCountedSort keys, padded to whole vectors of eight.
constexpr size_t kRankRoom = kCountedSort + 7;

// Each of the n keys' place in their order: the keys below it, and those
// before it equal to it. Eight are compared at a time (as signed numbers:
// the callers flip unsigned keys' top bits), with no branch: std::sort of a
// text's few dozen terms mispredicted about every other comparison. The
// keys (32-byte aligned, kRankRoom of them) past n are padded here.
__attribute__((target("avx2"))) void counted_ranks_avx2(int32_t* keys, size_t n, uint32_t* rank) {
  for (size_t i = n; i < (n + 7) / 8 * 8; ++i) keys[i] = INT32_MAX;  // never below a key; after it in place
  const __m256i step = _mm256_set1_epi32(8);
  for (size_t i = 0; i < n; ++i) {
    const __m256i key = _mm256_set1_epi32(keys[i]);
    const __m256i at = _mm256_set1_epi32(static_cast<int32_t>(i));
    __m256i place = _mm256_setzero_si256();
    __m256i j = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (size_t c = 0; c < n; c += 8) {
      const __m256i other = _mm256_load_si256(reinterpret_cast<const __m256i*>(keys + c));
      const __m256i below = _mm256_cmpgt_epi32(key, other);
      const __m256i equal_before = _mm256_and_si256(_mm256_cmpeq_epi32(key, other), _mm256_cmpgt_epi32(at, j));
      place = _mm256_sub_epi32(place, _mm256_or_si256(below, equal_before));
      j = _mm256_add_epi32(j, step);
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(place), _mm256_extracti128_si256(place, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
    rank[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
  }
}

// Whether the counted sorts can run here.
bool counted_sort_ok(size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return n >= 2 && n <= kCountedSort && avx2;
}

// The calling thread's list of keys. Out of line, so that the caller looks
// the thread-local address up once: a thread_local of a shared library is
// reached through a call, which inlined code made again at every push.
[[gnu::noinline]] std::vector<KeyedTerm>& keyed_scratch() {
  static thread_local std::vector<KeyedTerm> keyed;
  return keyed;
}

// The terms' keys in sorted order.
template <class Term>
std::vector<KeyedTerm>& sorted_keys(std::span<Term> terms) {
  std::vector<KeyedTerm>& keyed = keyed_scratch();
  keyed.clear();
  for (size_t i = 0; i < terms.size(); ++i) {
    const std::string_view t = terms[i];
    keyed.push_back(KeyedTerm{prefix_of(t), t, static_cast<uint32_t>(i)});
  }
  const size_t n = keyed.size();
  if (!counted_sort_ok(n)) {
    std::sort(keyed.begin(), keyed.end(), KeyedLess{});
    return keyed;
  }
  // Placed by their first four bytes, then each run of equal ones put in
  // order: a run of one prefix and one length up to eight bytes is of
  // equal terms, already in order.
  alignas(32) int32_t head[kRankRoom];  // the first four bytes of each prefix
  for (size_t i = 0; i < n; ++i) head[i] = static_cast<int32_t>((keyed[i].prefix >> 32) ^ 0x80000000u);
  uint32_t rank[kCountedSort];
  counted_ranks_avx2(head, n, rank);
  KeyedTerm placed[kCountedSort];
  for (size_t i = 0; i < n; ++i) placed[rank[i]] = keyed[i];
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    bool equal = true;
    while (j < n && placed[j].prefix >> 32 == placed[i].prefix >> 32) {
      equal = equal && placed[j].prefix == placed[i].prefix && placed[j].term.size() == placed[i].term.size();
      ++j;
    }
    if (j - i > 1 && !(equal && placed[i].term.size() <= 8)) std::sort(placed + i, placed + j, KeyedLess{});
    i = j;
  }
  std::copy_n(placed, n, keyed.begin());
  return keyed;
}

}  // namespace

void sort_by_term(std::span<DocTermPlaces::TermAt> places) {
  const size_t n = places.size();
  if (!counted_sort_ok(n)) {
    std::sort(places.begin(), places.end(),
              [](const DocTermPlaces::TermAt& a, const DocTermPlaces::TermAt& b) { return a.term < b.term; });
    return;
  }
  alignas(32) int32_t number[kRankRoom];  // distinct: each one's rank is its place
  for (size_t i = 0; i < n; ++i) number[i] = static_cast<int32_t>(places[i].term ^ 0x80000000u);
  uint32_t rank[kCountedSort];
  counted_ranks_avx2(number, n, rank);
  DocTermPlaces::TermAt placed[kCountedSort];
  for (size_t i = 0; i < n; ++i) placed[rank[i]] = places[i];
  std::copy_n(placed, n, places.begin());
}

void sort_terms(std::span<std::string_view> terms) {
  const std::vector<KeyedTerm>& keyed = sorted_keys(terms);
  for (size_t i = 0; i < keyed.size(); ++i) terms[i] = keyed[i].term;
}

void sort_terms(std::span<std::string> terms) {
  const std::vector<KeyedTerm>& keyed = sorted_keys(terms);
  thread_local std::vector<std::string> moved;
  moved.clear();
  for (const KeyedTerm& k : keyed) moved.push_back(std::move(terms[k.at]));
  std::move(moved.begin(), moved.end(), terms.begin());
}

}  // namespace vesk
