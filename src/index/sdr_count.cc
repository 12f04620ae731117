#include "index/sdr_count.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

// GCC 12's AVX-512 intrinsics start some results from an undefined register
// and warn that it is used uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace vesk {
namespace {

// The query's positions as a 65,536-bit set: counting the common positions
// of a stored SDR is then one branch-free test per stored position instead
// of a merge; with AVX2 the tests run eight at a time on gathered words.
size_t plain_scalar(const uint64_t* words, const uint16_t* p, size_t n) {
  size_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, i = 0;
  for (; i + 4 <= n; i += 4) {
    c0 += (words[p[i] >> 6] >> (p[i] & 63)) & 1;
    c1 += (words[p[i + 1] >> 6] >> (p[i + 1] & 63)) & 1;
    c2 += (words[p[i + 2] >> 6] >> (p[i + 2] & 63)) & 1;
    c3 += (words[p[i + 3] >> 6] >> (p[i + 3] & 63)) & 1;
  }
  for (; i < n; ++i) c0 += (words[p[i] >> 6] >> (p[i] & 63)) & 1;
  return c0 + c1 + c2 + c3;
}

__attribute__((target("avx2"))) size_t plain_avx2(const uint64_t* words, const uint16_t* p, size_t n) {
  // The set as 32-bit words (little-endian: bit b of 64-bit word w is bit
  // b % 32 of 32-bit word 2w + b / 32), so position x is bit x % 32 of
  // word x / 32.
  const int* w32 = reinterpret_cast<const int*>(words);
  const __m256i low5 = _mm256_set1_epi32(31), one = _mm256_set1_epi32(1);
  __m256i acc = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // The stored SDR comes from memory once: stay a kilobyte ahead of it.
    if ((i & 31) == 0) _mm_prefetch(reinterpret_cast<const char*>(p + i) + 1024, _MM_HINT_T0);
    const __m256i x = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    const __m256i w = _mm256_i32gather_epi32(w32, _mm256_srli_epi32(x, 5), 4);
    acc = _mm256_add_epi32(acc, _mm256_and_si256(_mm256_srlv_epi32(w, _mm256_and_si256(x, low5)), one));
  }
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  size_t c = 0;
  for (uint32_t v : lanes) c += v;
  return c + plain_scalar(words, p + i, n - i);
}

constexpr size_t kBlocks = PackedSdr::kBlockCount;
constexpr unsigned kBitmapHead = PackedSdr::kBitmapHead;

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Blocks `b` to the last of a packed SDR, whose body from block `b` on runs
// from `d` to `end`. Block b's query bits are words 4b to 4b + 3. Lists are
// widened to positions a few blocks at a time and counted as a plain list:
// each block is written as 32 values and the next block writes over the
// excess, so no branch depends on a block's length.
size_t blocks_scalar(const uint64_t* words, const uint8_t* heads, const uint8_t* d, const uint8_t* end, size_t b) {
  constexpr size_t kChunk = 32;
  uint16_t widened[kChunk * 32 + 32];
  size_t c = 0;
  while (b < kBlocks) {
    size_t k = 0;
    for (const size_t stop = std::min(b + kChunk, kBlocks); b < stop; ++b) {
      const unsigned n = heads[b];
      if (n == kBitmapHead) {
        const uint64_t* w = words + 4 * b;
        for (size_t j = 0; j < 4; ++j) c += static_cast<size_t>(std::popcount(w[j] & load64(d + 8 * j)));
      } else {
        const uint16_t base = static_cast<uint16_t>(b << 8);
        if (end - d >= 32) {
          for (size_t j = 0; j < 32; ++j) widened[k + j] = static_cast<uint16_t>(base | d[j]);
        } else {
          for (size_t j = 0; j < n; ++j) widened[k + j] = static_cast<uint16_t>(base | d[j]);
        }
        k += n;
      }
      d += n;
    }
    c += plain_scalar(words, widened, k);
  }
  return c;
}

// A list block's low bytes x, up to 31 of them, are tested in one 32-byte
// vector against the block's 32 query bytes: byte x / 8 is picked by two
// in-lane shuffles (one per half of the 32 bytes), bit x % 8 by a third.
__attribute__((target("avx2,popcnt"))) size_t blocks_avx2(const uint64_t* words, const PackedSdr& s) {
  const uint8_t* heads = s.heads();
  const uint8_t* d = s.body();
  const uint8_t* const end = d + s.body_size();
  const uint8_t* q = reinterpret_cast<const uint8_t*>(words);
  const __m256i bit_of = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i low5 = _mm256_set1_epi8(0x1f), low3 = _mm256_set1_epi8(7);
  // Shuffle indexes with bit 7 set pick zero: byte i < 16 of the query
  // block is picked from the low half with index i + 0x70, byte i >= 16
  // from the high half with (i + 0x70) ^ 0x80.
  const __m256i bias = _mm256_set1_epi8(0x70), flip = _mm256_set1_epi8(static_cast<char>(0x80));
  size_t c = 0, b = 0;
  // The stored SDR comes from memory once: ask for all of its lines at the
  // start, so that their misses overlap.
  for (const uint8_t* line = heads; line < end; line += 64) _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
  for (; b < kBlocks; ++b) {
    // Near the end a 32-byte load would read past the body.
    if (end - d < 32) break;
    const unsigned n = heads[b];
    const uint8_t* qb = q + 32 * b;
    if (n == kBitmapHead) {
      for (size_t k = 0; k < 4; ++k) c += static_cast<size_t>(_mm_popcnt_u64(load64(qb + 8 * k) & load64(d + 8 * k)));
      d += n;
      continue;
    }
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    // x / 8: the 16-bit shift carries bits of the next byte into bits 5-7, which the mask drops.
    const __m256i at = _mm256_add_epi8(_mm256_and_si256(_mm256_srli_epi16(x, 3), low5), bias);
    const __m256i lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qb)));
    const __m256i hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qb + 16)));
    const __m256i byte = _mm256_or_si256(_mm256_shuffle_epi8(lo, at), _mm256_shuffle_epi8(hi, _mm256_xor_si256(at, flip)));
    const __m256i bit = _mm256_shuffle_epi8(bit_of, _mm256_and_si256(x, low3));
    const uint32_t hits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(byte, bit), bit)));
    c += static_cast<size_t>(_mm_popcnt_u32(hits & ((1u << n) - 1)));
    d += n;
  }
  return c + blocks_scalar(words, heads, d, end, b);
}

// A coded SDR (packed_sdr.h): the i-th 1 bit of the bucket code, at code
// bit 64k + j, is position i, in bucket 64k + j - i.
size_t coded_scalar(const uint64_t* words, const PackedSdr& s) {
  const uint64_t* code = s.code();
  const uint8_t* nib = s.nibbles();
  size_t c = 0, i = 0;
  for (size_t k = 0, nw = s.code_words(); k < nw; ++k) {
    for (uint64_t w = code[k]; w; w &= w - 1, ++i) {
      const size_t bucket = 64 * k + static_cast<size_t>(std::countr_zero(w)) - i;
      const size_t p = bucket << 4 | ((nib[i >> 1] >> (4 * (i & 1))) & 15);
      c += (words[p >> 6] >> (p & 63)) & 1;
    }
  }
  return c;
}

#define VESK_CODED_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi,avx512bitalg,popcnt")))

struct CodedTables {
  uint8_t byte_of_lane[64];  // j / 8
  uint8_t below[64];  // the bits of a byte below bit j % 8
  uint8_t odd[2][64];  // 0, and 1
  uint8_t twice_lane[2][64];  // 2j, and 2j + 2
  uint8_t bit[64];  // 1 << j % 8
};
alignas(64) constexpr CodedTables kCodedTables = [] {
  CodedTables t{};
  for (int j = 0; j < 64; ++j) {
    t.byte_of_lane[j] = static_cast<uint8_t>(j / 8);
    t.below[j] = static_cast<uint8_t>((1u << (j % 8)) - 1);
    t.odd[1][j] = 1;
    t.twice_lane[0][j] = static_cast<uint8_t>(2 * j);
    t.twice_lane[1][j] = static_cast<uint8_t>(2 * j + 2);
    t.bit[j] = static_cast<uint8_t>(1u << (j % 8));
  }
  return t;
}();

// Where a coded count stands: `r` 1 bits of the code counted before word
// `k`, `c` of them set in the query.
struct CodedWalk {
  const uint64_t* code;
  const uint8_t* nib;
  const uint8_t* nib_end;
  const uint8_t* q;
  const uint8_t* q_end;
  size_t k = 0, r = 0, c = 0;
};

// Code word k of the walk. For its bit j, with `below` 1 bits below j in
// the word: if bit j is 1 it is position r + below, its bucket is
// z + j - below (z = 64k - r, the 0 bits before the word), and its query
// bits are the 16 at query byte 2 * bucket. One byte lane per code bit, so no
// lane depends on another: `below` for every 1 bit at once is an expand of
// the lane numbers by the word; every bucket the word can reach lies in the
// 128 query bytes from 2z, which one two-register byte permute looks up;
// its nibbles lie in the 64 bytes from r / 2, which one more permute picks.
// kMasked: near the ends of the nibbles and of the query, loads are masked
// to what is there.
template <bool kMasked>
VESK_CODED_TARGET inline __attribute__((always_inline)) void coded_step(CodedWalk& at_word) {
  CodedWalk& a = at_word;
  const uint64_t w = a.code[a.k];
  const size_t odd_start = a.r & 1;
  const uint8_t* nb_at = a.nib + (a.r >> 1);
  const uint8_t* q_at = a.q + 2 * (64 * a.k - a.r);
  // Per 1 bit: its nibble's index counted from nb_at's first, below + odd start.
  // Every 64-bit lane holds the whole word, so byte j / 8 is in reach of an
  // in-lane shuffle: the 1 bits below j in its byte, plus those in the bytes
  // before (their counts summed by a multiply).
  const __m512i word = _mm512_set1_epi64(static_cast<long long>(w));
  const __m512i byte_of_lane = _mm512_load_si512(kCodedTables.byte_of_lane);
  const __m512i before = _mm512_slli_epi64(_mm512_mullo_epi64(_mm512_popcnt_epi8(word), _mm512_set1_epi8(1)), 8);
  const __m512i in_byte =
      _mm512_popcnt_epi8(_mm512_and_si512(_mm512_shuffle_epi8(word, byte_of_lane), _mm512_load_si512(kCodedTables.below)));
  const __m512i at = _mm512_add_epi8(_mm512_add_epi8(_mm512_shuffle_epi8(before, byte_of_lane), in_byte),
                                     _mm512_load_si512(kCodedTables.odd[odd_start]));
  __m512i nb, qlo, qhi;
  if constexpr (kMasked) {
    // The bytes of the 64 from p that lie before `end`.
    auto first = [](const uint8_t* p, const uint8_t* end) -> __mmask64 {
      return p >= end ? 0 : end - p >= 64 ? ~0ull : (1ull << (end - p)) - 1;
    };
    nb = _mm512_maskz_loadu_epi8(first(nb_at, a.nib_end), nb_at);
    qlo = _mm512_maskz_loadu_epi8(first(q_at, a.q_end), q_at);
    qhi = _mm512_maskz_loadu_epi8(first(q_at + 64, a.q_end), q_at + 64);
  } else {
    nb = _mm512_loadu_si512(nb_at);
    qlo = _mm512_loadu_si512(q_at);
    qhi = _mm512_loadu_si512(q_at + 64);
  }
  const __m512i one = _mm512_set1_epi8(1);
  // The 16-bit shift carries a bit of the next byte into bit 7, which the permute ignores.
  const __m512i byte = _mm512_permutexvar_epi8(_mm512_srli_epi16(at, 1), nb);
  // The nibble, in bits 0-3 (bits above it are not read).
  const __m512i low = _mm512_mask_mov_epi8(byte, _mm512_test_epi8_mask(at, one), _mm512_srli_epi16(byte, 4));
  // Query byte 2 * (j - below) + bit 3 of the nibble, from 2z on.
  __m512i qi = _mm512_sub_epi8(_mm512_load_si512(kCodedTables.twice_lane[odd_start]), _mm512_add_epi8(at, at));
  qi = _mm512_mask_add_epi8(qi, _mm512_test_epi8_mask(low, _mm512_set1_epi8(8)), qi, one);
  const __m512i qbyte = _mm512_permutex2var_epi8(qlo, qi, qhi);
  const __m512i bit = _mm512_permutexvar_epi8(low, _mm512_load_si512(kCodedTables.bit));
  a.c += static_cast<size_t>(_mm_popcnt_u64(_mm512_mask_test_epi8_mask(w, qbyte, bit)));
  a.r += static_cast<size_t>(_mm_popcnt_u64(w));
}

VESK_CODED_TARGET size_t coded_avx512(const uint64_t* words, const PackedSdr& s) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(words);
  CodedWalk a{s.code(), s.nibbles(), s.nibbles() + s.nibble_bytes(), q, q + 65536 / 8};
  // The stored SDR comes from memory once: ask for all of its lines at the
  // start, so that their misses overlap.
  for (const uint8_t* line = reinterpret_cast<const uint8_t*>(a.code); line < a.nib_end; line += 64)
    _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
  const size_t nw = s.code_words();
  for (; a.k < nw; ++a.k) {
    if (a.nib + (a.r >> 1) + 64 > a.nib_end || a.q + 2 * (64 * a.k - a.r) + 128 > a.q_end) break;
    coded_step<false>(a);
  }
  for (; a.k < nw; ++a.k) coded_step<true>(a);
  return a.c;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}

bool have_avx512bw() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return yes;
}

// The grams tables (sdr_count.h). Wide value v of a range is query bit
// low16(start + v mod width); a residue's table byte is the sum of those
// bytes at r + offset_k, k = 0..19 (at most 20, so eight bytes add as one
// 64-bit word without carries).
constexpr size_t kGeneralWidth = kSdrGramGeneral.width;
constexpr size_t kCoreWidth = kSdrGramCore.width;
constexpr size_t kMaxOffset = [] {
  uint32_t m = 0;
  for (uint32_t o : kSdrGramGeneral.offsets) m = std::max(m, o);
  for (uint32_t o : kSdrGramCore.offsets) m = std::max(m, o);
  return m;
}();
// The general range's offsets are k * step (none wraps): its table sums
// partial sums of four, p[v] = spread[v] + ... + spread[v + 3 step], at
// v + 4j step, j = 0..4, which reads about half the bytes the twenty
// offsets would.
constexpr size_t kStep = kSdrGramGeneral.offsets[1];
static_assert([] {
  for (size_t k = 0; k < kGramFourPositions; ++k)
    if (kSdrGramGeneral.offsets[k] != k * kStep) return false;
  return true;
}());
constexpr size_t round_up64(size_t n) { return (n + 63) / 64 * 64; }
constexpr size_t kPartialBytes = round_up64(kGeneralWidth + 16 * kStep);
// The spread bytes: a range and what the offsets reach past it.
constexpr size_t kSpreadBytes = round_up64(std::max(kPartialBytes + 3 * kStep, kGeneralWidth + kMaxOffset) + 64);
static_assert(kSpreadBytes <= 2 * kGeneralWidth);
constexpr size_t kCoreSpreadBytes = 2 * kCoreWidth;
// Tables have 3 bytes of room after the range (reads of 4 bytes).
constexpr size_t kTablePad = 64;

uint64_t spread_bits(uint8_t b) {
  uint64_t x = (b * 0x0101010101010101ull) & 0x8040201008040201ull;
  return (((x + 0x7f7f7f7f7f7f7f7full) | x) >> 7) & 0x0101010101010101ull;
}

// spread[v] = query bit low16(start + v mod width) for v < n; start, width
// and n multiples of 64, so each 64 bytes spread one query word, and n at
// most twice the width.
uint64_t spread_word(const uint64_t* bits, uint32_t start, size_t width, size_t v) {
  return bits[((start + (v < width ? v : v - width)) >> 6) & 1023];
}

void spread_scalar(const uint64_t* bits, uint32_t start, size_t width, uint8_t* spread, size_t n) {
  for (size_t v = 0; v < n; v += 64) {
    const uint64_t w = spread_word(bits, start, width, v);
    for (size_t b = 0; b < 8; ++b) {
      const uint64_t x = spread_bits(static_cast<uint8_t>(w >> (8 * b)));
      std::memcpy(spread + v + 8 * b, &x, 8);
    }
  }
}

__attribute__((target("avx512f,avx512bw"))) void spread_avx512(const uint64_t* bits, uint32_t start, size_t width,
                                                              uint8_t* spread, size_t n) {
  const __m512i one = _mm512_set1_epi8(1);
  for (size_t v = 0; v < n; v += 64)
    _mm512_storeu_si512(spread + v, _mm512_maskz_mov_epi8(spread_word(bits, start, width, v), one));
}

// The general table, from its spread (which becomes the partial sums).
void sum_general_scalar(uint8_t* spread, uint8_t* out) {
  for (size_t v = 0; v < kPartialBytes; v += 8) {
    const uint64_t p = load64(spread + v) + load64(spread + v + kStep) + load64(spread + v + 2 * kStep) +
                       load64(spread + v + 3 * kStep);
    std::memcpy(spread + v, &p, 8);
  }
  for (size_t x = 0; x < kGeneralWidth; x += 8) {
    uint64_t sum = 0;
    for (size_t j = 0; j < 5; ++j) sum += load64(spread + x + 4 * j * kStep);
    std::memcpy(out + x, &sum, 8);
  }
}

#define VESK_AT(i) _mm512_loadu_si512(spread + (i))
__attribute__((target("avx512f,avx512bw"))) void sum_general_avx512(uint8_t* spread, uint8_t* out) {
  for (size_t v = 0; v < kPartialBytes; v += 64)
    _mm512_storeu_si512(spread + v, _mm512_add_epi8(_mm512_add_epi8(VESK_AT(v), VESK_AT(v + kStep)),
                                                    _mm512_add_epi8(VESK_AT(v + 2 * kStep), VESK_AT(v + 3 * kStep))));
  for (size_t x = 0; x < kGeneralWidth; x += 64) {
    const __m512i a = _mm512_add_epi8(VESK_AT(x), VESK_AT(x + 4 * kStep));
    const __m512i b = _mm512_add_epi8(VESK_AT(x + 8 * kStep), VESK_AT(x + 12 * kStep));
    _mm512_storeu_si512(out + x, _mm512_add_epi8(_mm512_add_epi8(a, b), VESK_AT(x + 16 * kStep)));
  }
}
#undef VESK_AT

void sum_offsets_scalar(const uint8_t* spread, const SdrGramRange& r, uint8_t* out) {
  for (size_t x = 0; x < r.width; x += 8) {
    uint64_t sum = 0;
    for (uint32_t off : r.offsets) sum += load64(spread + x + off);
    std::memcpy(out + x, &sum, 8);
  }
}

__attribute__((target("avx512f,avx512bw"))) void sum_offsets_avx512(const uint8_t* spread, const SdrGramRange& r,
                                                                   uint8_t* out) {
  for (size_t x = 0; x < r.width; x += 64) {
    __m512i sum = _mm512_setzero_si512();
    for (uint32_t off : r.offsets) sum = _mm512_add_epi8(sum, _mm512_loadu_si512(spread + x + off));
    _mm512_storeu_si512(out + x, sum);
  }
}

bool query_bit(const uint64_t* q, uint16_t p) { return (q[p >> 6] >> (p & 63)) & 1; }

// The grams form against the query: the table byte of each 4-gram residue,
// the query bits of each 3-gram's two positions and of each 2-gram's, less
// those of the repeats (each repeated position counted once).
size_t grams_scalar(const uint64_t* q, const PackedSdr& s, const uint8_t* four) {
  const SdrGramRange& r = s.gram_range();
  const uint8_t* b = s.gram_bits();
  const uint16_t* n = s.gram_counts();
  // The stored form comes from memory once: ask for all of its lines at the
  // start, so that their misses overlap.
  for (const uint8_t* line = b; line < b + s.byte_size() - PackedSdr::kHeaderSize; line += 64)
    _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
  // A residue is below the range's width in any form a scan packed; one
  // taken from a checkpoint's bytes may not be (PackedSdr::adopt() bounds
  // where the fields lie, not every value they sum to), and reads the
  // table's zero byte at the width instead of past the table.
  const uint32_t width = r.width;
  size_t at = 0, c = 0;
  at = for_each_gram_value(b, at, n[0], r.residue_bits, [&](uint32_t x) { c += four[std::min(x, width)]; });
  at = for_each_gram_value(b, at, n[1], r.residue_bits, [&](uint32_t x) {
    c += query_bit(q, r.position(x)) + query_bit(q, r.position(x + r.second));
  });
  at = for_each_gram_value(b, at, n[2], r.position_bits,
                           [&](uint32_t p) { c += query_bit(q, static_cast<uint16_t>(p)); });
  for_each_gram_value(b, at, n[3], r.position_bits, [&](uint32_t p) { c -= query_bit(q, static_cast<uint16_t>(p)); });
  return c;
}


}  // namespace

size_t count_positions_in(const uint64_t* bits, const Sdr& sdr, bool vector_instructions) {
  return (vector_instructions && have_avx2() ? plain_avx2 : plain_scalar)(bits, sdr.data(), sdr.size());
}

SdrGramTables::SdrGramTables() = default;
SdrGramTables::~SdrGramTables() = default;

void SdrGramTables::make_room() {
  if (!spread_) spread_ = std::make_unique<uint8_t[]>(kSpreadBytes);
  if (!general_) general_ = std::make_unique<uint8_t[]>(kSdrGramGeneral.width + kTablePad);
  if (!core_) core_ = std::make_unique<uint8_t[]>(kSdrGramCore.width + kTablePad);
}

const uint8_t* SdrGramTables::four(const uint64_t* bits, bool core, bool vector_instructions) {
  const SdrGramRange& r = core ? kSdrGramCore : kSdrGramGeneral;
  bool& ready = core ? core_ready_ : general_ready_;
  std::unique_ptr<uint8_t[]>& table = core ? core_ : general_;
  if (ready) return table.get();
  if (!spread_) spread_ = std::make_unique<uint8_t[]>(kSpreadBytes);
  if (!table) table = std::make_unique<uint8_t[]>(r.width + kTablePad);
  const bool wide = vector_instructions && have_avx512bw();
  (wide ? spread_avx512 : spread_scalar)(bits, r.start, r.width, spread_.get(), core ? kCoreSpreadBytes : kSpreadBytes);
  if (core) {
    (wide ? sum_offsets_avx512 : sum_offsets_scalar)(spread_.get(), r, table.get());
  } else {
    (wide ? sum_general_avx512 : sum_general_scalar)(spread_.get(), table.get());
  }
  std::memset(table.get() + r.width, 0, kTablePad);
  ready = true;
  return table.get();
}

size_t count_positions_in(const uint64_t* bits, const PackedSdr& sdr, SdrGramTables* tables,
                          bool vector_instructions) {
  if (sdr.form() == PackedSdr::Form::kGrams && tables)
    return grams_scalar(bits, sdr, tables->four(bits, sdr.gram_core(), vector_instructions));
  return count_positions_in(bits, sdr, vector_instructions);
}

size_t count_positions_in(const uint64_t* bits, const PackedSdr& sdr, bool vector_instructions) {
  if (sdr.form() == PackedSdr::Form::kGrams) {
    const std::vector<uint16_t> p = sdr.positions();
    return plain_scalar(bits, p.data(), p.size());
  }
  if (sdr.form() == PackedSdr::Form::kPlain) {
    const std::span<const uint16_t> p = sdr.plain();
    return (vector_instructions && have_avx2() ? plain_avx2 : plain_scalar)(bits, p.data(), p.size());
  }
  if (sdr.form() == PackedSdr::Form::kBlocks) {
    return vector_instructions && have_avx2()
               ? blocks_avx2(bits, sdr)
               : blocks_scalar(bits, sdr.heads(), sdr.body(), sdr.body() + sdr.body_size(), 0);
  }
  // The processors that pack the coded form by default are those that run its vector count.
  return vector_instructions && PackedSdr::coded_by_default() ? coded_avx512(bits, sdr) : coded_scalar(bits, sdr);
}

}  // namespace vesk
