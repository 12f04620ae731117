#include "index/posting_block.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

// The vectors never cross a call boundary (everything that takes or returns
// one is inlined), so their argument-passing ABI does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk {

namespace {

static_assert(std::endian::native == std::endian::little, "blocks are read as little-endian words");

constexpr uint8_t kCountFollows = 0x10;
constexpr uint8_t kPacked = 0x20;
// Sparse blocks (a best Rice parameter from kPackedFrom up) are packed.
constexpr int kPackedFrom = 4;
constexpr uint32_t kMaxGaps = PostingBlock::kMaxValues - 1;

uint64_t load64(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

size_t low_bytes(uint32_t gaps, int k) { return (size_t{gaps} * static_cast<size_t>(k) + 7) / 8; }

// The parts of a block: its header's width (k, or the packed width) and
// count, and the offsets from its start where its low parts and its unary
// parts (none when packed) begin.
struct Layout {
  int k;
  bool packed;
  uint32_t n;
  size_t lows;
  size_t unary;
};

[[gnu::always_inline]] inline Layout layout(const uint8_t* in) {
  Layout l;
  l.k = in[0] & 0x0f;
  l.packed = in[0] & kPacked;
  l.n = PostingBlock::count(in);
  l.lows = in[0] & kCountFollows ? 2 : 1;
  l.unary = l.lows + low_bytes(l.n - 1, l.k);
  return l;
}

// ---- Portable decoding ---------------------------------------------------------

// What a block whose parts would pass `end` gives: its first number and
// those after it, one apart (no byte of it is read past its header).
size_t decode_cut(const uint8_t* in, const uint8_t* end, uint32_t n, uint16_t first, uint16_t* out) {
  for (uint32_t e = 0; e < n; ++e) out[e] = static_cast<uint16_t>(first + e);
  return static_cast<size_t>(end - in);
}

// Decodes the block at `in` (reading up to 16 bytes past it), whose run ends
// at `end` (in <= end); returns the bytes it takes, at most end - in.
size_t decode_portable(const uint8_t* in, const uint8_t* end, uint16_t first, uint16_t* out) {
  const Layout l = layout(in);
  if (l.unary > static_cast<size_t>(end - in)) [[unlikely]] return decode_cut(in, end, l.n, first, out);
  const uint8_t* const lows = in + l.lows;
  const uint32_t m = l.n - 1;
  const uint32_t mask = (1u << l.k) - 1;
  auto low = [&](uint32_t e) {
    const size_t at = size_t{e} * static_cast<size_t>(l.k);
    return l.k ? static_cast<uint32_t>(load64(lows + at / 8) >> (at % 8)) & mask : 0;
  };
  out[0] = first;
  uint32_t v = first;
  if (l.packed) {
    for (uint32_t e = 0; e < m; ++e) {
      v += low(e) + 1;
      out[e + 1] = static_cast<uint16_t>(v);
    }
    return l.unary;
  }
  uint32_t e = 0;
  const uint8_t* u = in + l.unary;
  uint32_t high = 0;  // zero bits of the gap being read, seen so far
  while (e < m && u < end) {
    uint32_t byte = *u++;
    uint32_t bit = 0;
    while (byte && e < m) {
      const uint32_t z = static_cast<uint32_t>(std::countr_zero(byte));
      high += z - bit;
      bit = z + 1;
      byte &= byte - 1;
      v += (high << l.k | low(e)) + 1;
      out[++e] = static_cast<uint16_t>(v);
      high = 0;
    }
    high += 8 - bit;
  }
  // The run ended before the unary parts did.
  while (e < m) [[unlikely]] out[++e] = static_cast<uint16_t>(++v);
  return static_cast<size_t>(u - in);
}

// ---- AVX2 decoding ---------------------------------------------------------------

// For eight k-bit fields in 16 bytes, lane i (of eight 32-bit lanes, four in
// each half of a register holding the 16 bytes twice) gathers the three
// bytes that hold field i, and shifts them right to its first bit.
struct UnpackTables {
  alignas(32) uint8_t shuffle[16][32];
  alignas(32) uint32_t shift[16][8];
  constexpr UnpackTables() : shuffle(), shift() {
    for (int k = 1; k < 16; ++k) {
      for (int i = 0; i < 8; ++i) {
        const int bit = i * k, byte = bit / 8;
        for (int b = 0; b < 4; ++b) shuffle[k][4 * i + b] = b < 3 ? static_cast<uint8_t>(byte + b) : 0x80;
        shift[k][i] = static_cast<uint32_t>(bit % 8);
      }
    }
  }
};
constexpr UnpackTables kUnpack;

// The positions of the one bits of each byte value, as eight bytes.
struct BitPositions {
  uint64_t of[256];
  constexpr BitPositions() : of() {
    for (int b = 0; b < 256; ++b) {
      int c = 0;
      for (int i = 0; i < 8; ++i)
        if (b >> i & 1) of[b] |= uint64_t(i) << (8 * c++);
    }
  }
};
constexpr BitPositions kBitPositions;

__attribute__((target("avx2,popcnt"), always_inline)) inline size_t decode_avx2(const uint8_t* in,
                                                                                 const uint8_t* end, uint16_t first,
                                                                                 uint16_t* out) {
  const Layout l = layout(in);
  if (l.unary > static_cast<size_t>(end - in)) [[unlikely]] return decode_cut(in, end, l.n, first, out);
  const uint8_t* const lows = in + l.lows;
  const uint32_t m = l.n - 1;
  out[0] = first;
  if (m == 0) return l.unary;
  alignas(32) uint16_t low[kMaxGaps + 1 + 16];
  alignas(32) uint16_t pos[kMaxGaps + 1 + 16];
  const int k = l.k;
  // The low parts, sixteen at a time.
  if (k == 0) {
    // Only the lanes the sums below read (a memset of the whole array
    // takes a string store's start-up for each dense block).
    for (uint32_t e = 0; e < m; e += 16) _mm256_store_si256(reinterpret_cast<__m256i*>(low + e), _mm256_setzero_si256());
  } else {
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(kUnpack.shuffle[k]));
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(kUnpack.shift[k]));
    const __m256i mask = _mm256_set1_epi32((1 << k) - 1);
    for (uint32_t e = 0; e < m; e += 16) {
      const uint8_t* at = lows + size_t{e / 8} * static_cast<size_t>(k);
      // Reads stay within 16 bytes of the low parts' end: the second eight
      // are read only when there are some.
      __m256i a = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
      __m256i b = e + 8 < m ? _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k)))
                            : _mm256_setzero_si256();
      a = _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(a, shuffle), shift), mask);
      b = _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(b, shuffle), shift), mask);
      // packus interleaves the halves: a0-3 b0-3 | a4-7 b4-7.
      const __m256i ab = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8);
      _mm256_store_si256(reinterpret_cast<__m256i*>(low + e), ab);
    }
  }
  // The positions of the one bits of the unary parts, a byte at a time.
  const uint8_t* u = in + l.unary;
  if (!l.packed) {
    uint32_t found = 0;
    __m128i base = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi16(8);
    while (u < end && found < m) {
      const uint8_t byte = *u++;
      const __m128i at = _mm_cvtepu8_epi16(_mm_cvtsi64_si128(static_cast<long long>(kBitPositions.of[byte])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pos + found), _mm_add_epi16(at, base));
      found += static_cast<uint32_t>(_mm_popcnt_u32(byte));
      base = _mm_add_epi16(base, eight);
    }
    // The run ended before the unary parts did: the gaps left get no high part.
    for (uint32_t e = found; e < m; ++e) [[unlikely]] pos[e] = static_cast<uint16_t>(e);
  }
  // Number e + 1 is first + e + 1, plus the high parts of gaps 0..e shifted
  // by k (their sum is the position of gap e's one bit less e), plus their
  // low parts (a prefix sum); a packed block's gaps are all low parts. Every
  // partial sum is below the number itself, so 16-bit lanes hold them.
  __m256i carry = _mm256_set1_epi16(static_cast<short>(first + 1));
  __m256i iota = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i sixteen = _mm256_set1_epi16(16);
  const __m256i last_word = _mm256_set1_epi16(0x0f0e);
  const __m128i kk = _mm_cvtsi32_si128(k);
  for (uint32_t e = 0; e < m; e += 16) {
    __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(low + e));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
    // The low half's total joins every lane of the high half.
    const __m256i low_total = _mm256_shuffle_epi8(x, last_word);
    x = _mm256_add_epi16(x, _mm256_permute2x128_si256(low_total, low_total, 0x08));
    x = _mm256_add_epi16(x, carry);
    carry = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, last_word), 0xff);
    __m256i v = _mm256_add_epi16(x, iota);
    if (!l.packed) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pos + e));
      v = _mm256_add_epi16(v, _mm256_sll_epi16(_mm256_sub_epi16(p, iota), kk));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 1 + e), v);
    iota = _mm256_add_epi16(iota, sixteen);
  }
  return static_cast<size_t>(u - in);
}

// Decode `count` consecutive blocks, which end by `end`, each into `out`
// after the last. A block never takes more than the bytes left, so `in`
// stays at or before `end`, and a header is read at most 2 bytes past it.
size_t decode_run_portable(const uint8_t* in, const uint8_t* end, const uint16_t* firsts, size_t count,
                           uint16_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t values = PostingBlock::count(in);
    in += decode_portable(in, end, firsts[i], out + n);
    n += values;
  }
  return n;
}

__attribute__((target("avx2,popcnt"))) size_t decode_run_avx2(const uint8_t* in, const uint8_t* end,
                                                               const uint16_t* firsts, size_t count, uint16_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t values = PostingBlock::count(in);
    in += decode_avx2(in, end, firsts[i], out + n);
    n += values;
  }
  return n;
}

using DecodeRunFn = size_t (*)(const uint8_t*, const uint8_t*, const uint16_t*, size_t, uint16_t*);

DecodeRunFn decode_run_impl(bool vector_instructions) {
  static const DecodeRunFn vector =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? decode_run_avx2 : decode_run_portable;
  return vector_instructions ? vector : decode_run_portable;
}

// ---- Encoding --------------------------------------------------------------------

// The sum of gap[e] >> r over the m gaps (zero up to a multiple of eight
// past them), eight at a time: above r = 0 the shifted gaps fit 15 bits, so
// a signed multiply-add by one widens and pairs them.
inline uint32_t high_sum(const uint16_t* gap, uint32_t m, int r, uint32_t sum) {
  if (r == 0) return sum;
  const __m128i count = _mm_cvtsi32_si128(r);
  const __m128i ones = _mm_set1_epi16(1);
  __m128i acc = _mm_setzero_si128();
  for (uint32_t e = 0; e < m; e += 8) {
    const __m128i x = _mm_srl_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(gap + e)), count);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(x, ones));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4e));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

// The form of a block of m gaps whose sum is `sum` and whose widest takes
// `width` bits, given high(r), the sum of each gap >> r. Packed gaps decode
// about twice as fast as Rice codes. The lists the search counts are sparse
// ones, whose gaps vary little in width: packing takes about a fifth more
// bytes there, and is chosen; elsewhere only when it takes no more bytes.
struct Form {
  int k;  // the Rice parameter, or the packed width
  bool packed;
};
template <class High>
[[gnu::always_inline]] inline Form choose_form(uint32_t m, uint32_t sum, int width, High&& high) {
  bool packed = width < 16;
  int k = width;
  if (m > 0) {
    // A geometric gap of mean g is coded best with 2^k near g * ln 2. The
    // bytes of the Rice codes shrink, then grow, as k rises: from that
    // guess, walk downhill (unless the guess is clearly sparse).
    const uint32_t guess = sum / m * 11 / 16;
    const int start = std::min(15, guess ? static_cast<int>(std::bit_width(guess)) - 1 : 0);
    if (!packed || start <= kPackedFrom) {
      auto bytes = [&](int r) { return low_bytes(m, r) + (m + high(r) + 7) / 8; };
      int best_k = start;
      size_t best = bytes(start);
      for (int step : {-1, 1}) {
        for (int t = best_k + step; t >= 0 && t <= 15; t += step) {
          const size_t b = bytes(t);
          if (b >= best) break;
          best = b;
          best_k = t;
        }
      }
      packed = packed && (best_k >= kPackedFrom || low_bytes(m, width) <= best);
      if (!packed) k = best_k;
    }
  }
  return {k, packed};
}

// Eight k-bit fields (k < 16) from eight gaps, the first in the lowest bits:
// with BMI2, each four gaps (16 bits apiece) give their k low bits in one
// bit extract.
__attribute__((target("bmi2"))) inline unsigned __int128 fields8_bmi2(const uint16_t* gap, int k) {
  const uint64_t lanes = ((uint64_t{1} << k) - 1) * 0x0001000100010001ull;
  uint64_t lo, hi;
  std::memcpy(&lo, gap, 8);
  std::memcpy(&hi, gap + 4, 8);
  return _pext_u64(lo, lanes) | static_cast<unsigned __int128>(_pext_u64(hi, lanes)) << (4 * k);
}

// The same for k <= 8 (eight fields in one word) in vector registers:
// multiply-adds by 1 and 2^k join neighbouring gaps into 2k-bit fields, a
// shift joins those into 4k-bit ones, and the two halves make the word.
[[gnu::always_inline]] inline uint64_t fields8_narrow(const uint16_t* gap, int k) {
  const __m128i x = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(gap)),
                                  _mm_set1_epi16(static_cast<short>((1 << k) - 1)));
  const __m128i pairs = _mm_madd_epi16(x, _mm_set1_epi32(static_cast<int>((1u << (16 + k)) | 1u)));
  const __m128i quads = _mm_or_si128(_mm_and_si128(pairs, _mm_set1_epi64x(0xffffffff)),
                                     _mm_sll_epi64(_mm_srli_epi64(pairs, 32), _mm_cvtsi32_si128(2 * k)));
  const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(quads));
  const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(quads, quads)));
  return lo | hi << (4 * k);
}

[[gnu::always_inline]] inline unsigned __int128 fields8_portable(const uint16_t* gap, int k) {
  const uint32_t mask = (1u << k) - 1;
  unsigned __int128 group = 0;
  for (uint32_t i = 0; i < 8; ++i)
    group |= static_cast<unsigned __int128>(gap[i] & mask) << (i * static_cast<uint32_t>(k));
  return group;
}

// The unary parts of the eight gaps at `gap` as one word, when they take at
// most 64 bits: gap i's one bit sits at the sum of (gap_j >> k) + 1 over the gaps
// before it, plus gap_i >> k. The sums are taken in 16-bit lanes (those of
// a block never exceed its span, below 65,536) and the bits set by 64-bit
// variable shifts. Returns the bits they take; above 64 the word is not
// made.
__attribute__((target("avx2"))) inline uint32_t unary8_avx2(const uint16_t* gap, int k, uint64_t& word) {
  const __m128i high = _mm_srl_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(gap)), _mm_cvtsi32_si128(k));
  __m128i ends = _mm_add_epi16(high, _mm_set1_epi16(1));
  ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 2));
  ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 4));
  ends = _mm_add_epi16(ends, _mm_slli_si128(ends, 8));
  const auto bits = static_cast<uint32_t>(_mm_extract_epi16(ends, 7));
  if (bits > 64) return bits;
  const __m128i at = _mm_sub_epi16(ends, _mm_set1_epi16(1));
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i set = _mm256_or_si256(_mm256_sllv_epi64(one, _mm256_cvtepu16_epi64(at)),
                                      _mm256_sllv_epi64(one, _mm256_cvtepu16_epi64(_mm_srli_si128(at, 8))));
  const __m128i half = _mm_or_si128(_mm256_castsi256_si128(set), _mm256_extracti128_si256(set, 1));
  word = static_cast<uint64_t>(_mm_cvtsi128_si64(half)) | static_cast<uint64_t>(_mm_extract_epi64(half, 1));
  return bits;
}

size_t encode_block_portable(const uint16_t* v, uint32_t n, uint8_t* out);

// Variable shifts take one instruction with BMI2, three without. Where bit
// extracts are fast (kPext), the low parts are gathered by them; with AVX2
// (kAvx2), the unary parts are made eight at a time.
template <bool kPext, bool kAvx2>
[[gnu::always_inline]] inline size_t encode_block(const uint16_t* v, uint32_t n, uint8_t* out) {
  const uint32_t m = n - 1;
  // Zero past the last gap up to a multiple of eight, for the sums below.
  alignas(16) uint16_t gap[kMaxGaps + 1];
  uint32_t sum = 0, any = 0;
  for (uint32_t e = 0; e < m; ++e) {
    gap[e] = static_cast<uint16_t>(v[e + 1] - v[e] - 1);
    sum += gap[e];
    any |= gap[e];
  }
  for (uint32_t e = m; e % 8; ++e) gap[e] = 0;
  // Each gap of numbers that do not strictly ascend wraps past 65,535, and
  // adds 65,536 to the sum of the gaps: then they are made to ascend first.
  if (sum != static_cast<uint32_t>(int32_t{v[m]} - int32_t{v[0]} - static_cast<int32_t>(m))) [[unlikely]] {
    uint16_t ascending[PostingBlock::kMaxValues];
    PostingBlock::make_ascending(v, n, ascending);
    return encode_block_portable(ascending, n, out);
  }
  const int width = static_cast<int>(std::bit_width(any));
  const Form form = choose_form(m, sum, width, [&](int r) { return high_sum(gap, m, r, sum); });
  const int k = form.k;
  const bool packed = form.packed;
  // The block is written to a buffer with room behind it (the parts are
  // stored in whole words), then copied out at its exact size.
  alignas(16) uint8_t buffer[PostingBlock::max_bytes(PostingBlock::kMaxValues) + 32];
  uint8_t* p = buffer;
  *p++ = static_cast<uint8_t>(k | (packed ? kPacked : 0) | (n < PostingBlock::kMaxValues ? kCountFollows : 0));
  if (n < PostingBlock::kMaxValues) *p++ = static_cast<uint8_t>(n);
  // The low parts: eight k-bit fields make k whole bytes, so each group of
  // eight is gathered in a register (without a test per field) and stored
  // at once; the last fields, fewer than eight, take the bytes they fill.
  const uint32_t mask = (1u << k) - 1;
  uint32_t e = 0;
  if constexpr (kPext) {
    if (k > 0) {
      for (; e + 8 <= m; e += 8) {
        const unsigned __int128 group = fields8_bmi2(gap + e, k);
        std::memcpy(p, &group, 16);
        p += k;
      }
    }
  } else if (k > 0 && k <= 8) {
    for (; e + 8 <= m; e += 8) {
      const uint64_t group = fields8_narrow(gap + e, k);
      std::memcpy(p, &group, 8);
      p += k;
    }
  } else if (k > 8) {
    for (; e + 8 <= m; e += 8) {
      const unsigned __int128 group = fields8_portable(gap + e, k);
      std::memcpy(p, &group, 16);
      p += k;
    }
  }
  if (k > 0) {
    unsigned __int128 rest = 0;
    uint32_t held = 0;
    for (; e < m; ++e, held += static_cast<uint32_t>(k)) rest |= static_cast<unsigned __int128>(gap[e] & mask) << held;
    std::memcpy(p, &rest, 16);
    p += (held + 7) / 8;
  }
  if (packed) {
    const auto size = static_cast<size_t>(p - buffer);
    std::memcpy(out, buffer, size);
    return size;
  }
  // The unary parts, gathered in a register and stored a word at a time.
  // A full word is stored when the next bit does not fit it (or at the end).
  uint64_t bits = 0;
  uint32_t held = 0;
  auto unary = [&](uint32_t e) {
    held += gap[e] >> k;
    if (held >= 64) [[unlikely]] {
      do {
        std::memcpy(p, &bits, 8);
        p += 8;
        bits = 0;
        held -= 64;
      } while (held >= 64);
    }
    bits |= uint64_t{1} << held;
    ++held;
  };
  uint32_t u = 0;
  if constexpr (kAvx2) {
    for (; u + 8 <= m; u += 8) {
      if (held == 64) {
        std::memcpy(p, &bits, 8);
        p += 8;
        bits = 0;
        held = 0;
      }
      uint64_t word = 0;
      const uint32_t taken = unary8_avx2(gap + u, k, word);
      if (taken > 64) [[unlikely]] {
        for (uint32_t i = u; i < u + 8; ++i) unary(i);
        continue;
      }
      // Below the word's first bit sit the `held` bits already gathered;
      // what does not fit this word starts the next.
      bits |= word << held;
      const uint32_t before = held;
      held += taken;
      if (held >= 64) {
        std::memcpy(p, &bits, 8);
        p += 8;
        held -= 64;
        bits = held ? word >> (64 - before) : 0;
      }
    }
  }
  for (; u < m; ++u) unary(u);
  for (; held > 0; held = held > 8 ? held - 8 : 0, bits >>= 8) *p++ = static_cast<uint8_t>(bits);
  const auto size = static_cast<size_t>(p - buffer);
  std::memcpy(out, buffer, size);
  return size;
}

// high_sum of the gaps of a full block held in eight vectors.
struct HighSumAvx2 {
  const __m256i* gap;
  uint32_t sum;
  __attribute__((target("avx2"))) uint32_t operator()(int r) const;
};
__attribute__((target("avx2"))) inline uint32_t HighSumAvx2::operator()(int r) const {
  if (r == 0) return sum;
  const __m128i count = _mm_cvtsi32_si128(r);
  __m256i s = _mm256_srl_epi16(gap[0], count);
  for (int j = 1; j < 8; ++j) s = _mm256_add_epi16(s, _mm256_srl_epi16(gap[j], count));
  __m128i x =
      _mm_madd_epi16(_mm_add_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)), _mm_set1_epi16(1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4e));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// A full block (128 numbers) in one pass over registers: its 127 gaps stay
// in eight vectors of sixteen (the lane after the last gap zero) from which
// the form is chosen, the low parts packed and the unary parts made, each
// without going back to memory. Returns 0, having written nothing, for
// numbers that do not strictly ascend and for the few blocks it leaves to
// encode_block: 15 bits wide (the multiply-add
// below takes 2^k as a signed 16-bit factor; only packed blocks get there,
// the Rice parameter stays far below), or with eight neighbouring unary
// parts that take more than 64 bits. Flattened, so that the sums the walk
// asks for are taken inline: a call would first store the gap vectors and
// clear their upper halves.
__attribute__((target("avx2,bmi2"), flatten)) size_t encode_full_avx2(const uint16_t* v, uint8_t* out) {
  constexpr uint32_t m = PostingBlock::kMaxValues - 1;
  const __m256i ones = _mm256_set1_epi16(1);
  // The lane of vector 7 past the last gap, cleared.
  const __m256i last_lane = _mm256_setr_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
  __m256i gap[8];
  __m256i any = _mm256_setzero_si256();
  __m256i descends = _mm256_setzero_si256();  // lanes where a number is not above the one before
  for (int j = 0; j < 8; ++j) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * j));
    __m256i next;
    if (j < 7) {
      next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * j + 1));
    } else {
      // v[113..127] without reading past v[127].
      next = _mm256_alignr_epi8(_mm256_permute2x128_si256(at, at, 0x81), at, 2);
    }
    gap[j] = _mm256_sub_epi16(_mm256_sub_epi16(next, at), ones);
    __m256i not_above = _mm256_cmpeq_epi16(_mm256_max_epu16(next, at), at);
    if (j == 7) {
      gap[j] = _mm256_and_si256(gap[j], last_lane);
      not_above = _mm256_and_si256(not_above, last_lane);
    }
    any = _mm256_or_si256(any, gap[j]);
    descends = _mm256_or_si256(descends, not_above);
  }
  if (!_mm256_testz_si256(descends, descends)) [[unlikely]] return 0;
  __m128i any128 = _mm_or_si128(_mm256_castsi256_si128(any), _mm256_extracti128_si256(any, 1));
  any128 = _mm_or_si128(any128, _mm_unpackhi_epi64(any128, any128));
  any128 = _mm_or_si128(any128, _mm_srli_epi64(any128, 32));
  any128 = _mm_or_si128(any128, _mm_srli_epi32(any128, 16));
  const int width = static_cast<int>(std::bit_width(static_cast<uint32_t>(_mm_cvtsi128_si32(any128)) & 0xffff));
  // The gaps sum to the block's span less m, below 65,536, so the sums of
  // shifted gaps are taken in 16-bit lanes.
  const uint32_t sum = uint32_t{v[m]} - v[0] - m;
  const Form form = choose_form(m, sum, width, HighSumAvx2{gap, sum});
  const int k = form.k;
  if (k == 15) return 0;
  alignas(32) uint8_t buffer[PostingBlock::max_bytes(PostingBlock::kMaxValues) + 32];
  uint8_t* p = buffer;
  *p++ = static_cast<uint8_t>(k | (form.packed ? kPacked : 0));
  // The low parts: as fields8_narrow, sixteen gaps at a time; above eight
  // bits, eight fields take two words.
  if (k > 0) {
    const __m256i mask = _mm256_set1_epi16(static_cast<short>((1 << k) - 1));
    const __m256i join = _mm256_set1_epi32(static_cast<int>((1u << (16 + k)) | 1u));
    const __m128i pair_shift = _mm_cvtsi32_si128(2 * k);
    const __m128i quad_shift = _mm_cvtsi32_si128(4 * k);
    const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
    // The last eight fields hold seven gaps.
    const size_t last_bytes = low_bytes(7, k);
    for (int j = 0; j < 8; ++j) {
      const __m256i pairs = _mm256_madd_epi16(_mm256_and_si256(gap[j], mask), join);
      const __m256i quads =
          _mm256_or_si256(_mm256_and_si256(pairs, low32), _mm256_sll_epi64(_mm256_srli_epi64(pairs, 32), pair_shift));
      if (k <= 8) {
        // Each 128-bit half: its upper four fields joined above its lower four.
        const __m256i words = _mm256_or_si256(quads, _mm256_sll_epi64(_mm256_srli_si256(quads, 8), quad_shift));
        const auto a = static_cast<uint64_t>(_mm256_extract_epi64(words, 0));
        const auto b = static_cast<uint64_t>(_mm256_extract_epi64(words, 2));
        std::memcpy(p, &a, 8);
        p += k;
        std::memcpy(p, &b, 8);
        p += j < 7 ? static_cast<size_t>(k) : last_bytes;
      } else {
        for (int h = 0; h < 2; ++h) {
          const auto lo = static_cast<uint64_t>(_mm256_extract_epi64(quads, 2 * h));
          const auto hi = static_cast<uint64_t>(_mm256_extract_epi64(quads, 2 * h + 1));
          const unsigned __int128 group = lo | static_cast<unsigned __int128>(hi) << (4 * k);
          std::memcpy(p, &group, 16);
          p += j < 7 || h == 0 ? static_cast<size_t>(k) : last_bytes;
        }
      }
    }
  }
  if (!form.packed) {
    // The unary parts, eight gaps to a word as in unary8_avx2 (the cleared
    // lane past the last gap adds no bit: its end is the last gap's), each
    // word joined to the bits before it without a branch.
    const __m128i count = _mm_cvtsi32_si128(k);
    const __m256i sixty_four = _mm256_set1_epi16(64);
    const __m256i one = _mm256_set1_epi64x(1);
    alignas(32) uint16_t ends[8][16];
    __m256i fits = _mm256_set1_epi16(-1);
    for (int j = 0; j < 8; ++j) {
      __m256i e = _mm256_add_epi16(_mm256_srl_epi16(gap[j], count), ones);
      if (j == 7) e = _mm256_and_si256(e, last_lane);
      e = _mm256_add_epi16(e, _mm256_slli_si256(e, 2));
      e = _mm256_add_epi16(e, _mm256_slli_si256(e, 4));
      e = _mm256_add_epi16(e, _mm256_slli_si256(e, 8));
      fits = _mm256_and_si256(fits, _mm256_cmpeq_epi16(_mm256_min_epu16(e, sixty_four), e));
      _mm256_store_si256(reinterpret_cast<__m256i*>(ends[j]), e);
    }
    if (_mm256_movemask_epi8(fits) != -1) return 0;
    uint64_t bits = 0;
    uint32_t held = 0;
    for (int j = 0; j < 8; ++j) {
      const __m256i at = _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(ends[j])), ones);
      const __m128i halves[2] = {_mm256_castsi256_si128(at), _mm256_extracti128_si256(at, 1)};
      for (int h = 0; h < 2; ++h) {
        const __m256i set = _mm256_or_si256(_mm256_sllv_epi64(one, _mm256_cvtepu16_epi64(halves[h])),
                                            _mm256_sllv_epi64(one, _mm256_cvtepu16_epi64(_mm_srli_si128(halves[h], 8))));
        const __m128i x = _mm_or_si128(_mm256_castsi256_si128(set), _mm256_extracti128_si256(set, 1));
        const uint64_t word =
            static_cast<uint64_t>(_mm_cvtsi128_si64(x)) | static_cast<uint64_t>(_mm_extract_epi64(x, 1));
        const uint32_t taken = ends[j][8 * h + 7];
        // What does not fit below bit 64 starts the next word.
        const uint64_t spill = (word >> 1) >> (63 - held);
        bits |= word << held;
        held += taken;
        std::memcpy(p, &bits, 8);
        const uint32_t full = held >> 6;
        p += 8 * full;
        const uint64_t keep = uint64_t{full} - 1;  // a select by mask: a branch would follow the data
        bits = (bits & keep) | (spill & ~keep);
        held &= 63;
      }
    }
    std::memcpy(p, &bits, 8);
    p += (held + 7) / 8;
  }
  const auto size = static_cast<size_t>(p - buffer);
  std::memcpy(out, buffer, size);
  return size;
}

__attribute__((target("avx2,bmi2"))) size_t encode_block_pext(const uint16_t* v, uint32_t n, uint8_t* out) {
  return encode_block<true, true>(v, n, out);
}

__attribute__((target("avx2,bmi2"))) size_t encode_block_avx2(const uint16_t* v, uint32_t n, uint8_t* out) {
  if (n == PostingBlock::kMaxValues) {
    if (const size_t size = encode_full_avx2(v, out)) return size;
  }
  return encode_block<false, true>(v, n, out);
}

__attribute__((target("bmi2"))) size_t encode_block_bmi2(const uint16_t* v, uint32_t n, uint8_t* out) {
  return encode_block<false, false>(v, n, out);
}

size_t encode_block_portable(const uint16_t* v, uint32_t n, uint8_t* out) {
  return encode_block<false, false>(v, n, out);
}

using EncodeFn = size_t (*)(const uint16_t*, uint32_t, uint8_t*);

// The first two Zen generations have BMI2 but run its bit extract in
// microcode, many times slower than the shifts it replaces.
EncodeFn encode_impl() {
  if (!__builtin_cpu_supports("bmi2")) return encode_block_portable;
  if (!__builtin_cpu_supports("avx2")) return encode_block_bmi2;
  if (__builtin_cpu_is("znver1") || __builtin_cpu_is("znver2")) return encode_block_avx2;
  return encode_block_pext;
}

}  // namespace

void PostingBlock::make_ascending(const uint16_t* v, uint32_t n, uint16_t* out) {
  uint32_t raised[kMaxValues];
  std::copy(v, v + n, raised);
  std::sort(raised, raised + n);
  for (uint32_t i = 1; i < n; ++i) raised[i] = std::max(raised[i], raised[i - 1] + 1);
  // The highest may now pass 65,535: the last ones go down to 65,535,
  // 65,534, ... wherever they are above those (a sequence that still ascends).
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(std::min(raised[i], 65535 - (n - 1 - i)));
}

bool PostingBlock::well_formed(const uint8_t* in, size_t size, uint32_t& values) {
  if (size == 0 || (in[0] & ~(0x0f | kCountFollows | kPacked)) != 0) return false;
  if ((in[0] & kCountFollows) && (size < 2 || in[1] == 0 || in[1] >= kMaxValues)) return false;
  const Layout l = layout(in);
  if (l.unary > size || size > max_bytes(l.n)) return false;
  values = l.n;
  const uint32_t m = l.n - 1;
  if (l.packed || m == 0) return size == l.unary;
  // The unary parts: at least a byte, the last gap's one bit in the last.
  return size > l.unary && in[size - 1] != 0;
}

size_t PostingBlock::encode(const uint16_t* v, uint32_t n, uint8_t* out) {
  static const EncodeFn encode = encode_impl();
  return encode(v, n, out);
}

size_t PostingBlock::encode_by(EncodeCode code, const uint16_t* v, uint32_t n, uint8_t* out) {
  const bool bmi2 = __builtin_cpu_supports("bmi2"), avx2 = bmi2 && __builtin_cpu_supports("avx2");
  switch (code) {
    case EncodeCode::Portable:
      return encode_block_portable(v, n, out);
    case EncodeCode::Bmi2:
      return bmi2 ? encode_block_bmi2(v, n, out) : 0;
    case EncodeCode::Avx2:
      return avx2 ? encode_block_avx2(v, n, out) : 0;
    case EncodeCode::Pext:
      return avx2 ? encode_block_pext(v, n, out) : 0;
  }
  return 0;
}

size_t PostingBlock::decode(const uint8_t* in, size_t size, size_t readable, const uint16_t* firsts, size_t count,
                            uint16_t* out, bool vector_instructions) {
  const DecodeRunFn decode = decode_run_impl(vector_instructions);
  // No run of blocks is longer (nor one of bytes that are not blocks).
  count = std::min(count, kRunBlocks);
  size = std::min({size, readable, kMaxRunBytes});
  if (size + kReadPast <= readable) return decode(in, in + size, firsts, count, out);
  // Too close to the end of what may be read: the blocks are read from a
  // copy with room behind it.
  alignas(32) uint8_t copy[kMaxRunBytes + kReadPast];
  std::memcpy(copy, in, size);
  std::memset(copy + size, 0, kReadPast);
  return decode(copy, copy + size, firsts, count, out);
}

}  // namespace vesk
