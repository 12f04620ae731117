#include "index/sdr_kernels.h"

#include <immintrin.h>

// The n-grams are 2 to 4 bytes: the inline form of XXH3 (the same
// function) avoids a library call per n-gram.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <bit>
#include <cstring>
#include <memory>

#include "storage/sdr_grams.h"

namespace vesk {
namespace {

// __builtin_cpu_init: these may run before the runtime's own initialisation.
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool has_avx512_hash() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
}
bool has_bmi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}
bool has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
}

// ---- 4-gram expansion ------------------------------------------------------------

void expand_portable(const FourGramRange& range, const uint32_t* residues, size_t n, uint16_t* out) {
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < kFourGramPositions; ++k) {
      uint32_t v = residues[i] + range.offsets[k];
      v -= v >= range.width ? range.width : 0u;
      out[kFourGramPositions * i + k] = static_cast<uint16_t>(range.start + v);
    }
  }
}

static_assert(kFourGramPositions == kGramFourPositions);

// Two residues a turn in 32-bit lanes, by the kernel the settling of stored
// SDRs uses too.
__attribute__((target("avx2"))) void expand_avx2(const FourGramRange& range, const uint32_t* residues, size_t n,
                                                 uint16_t* out) {
  expand_gram_fours_avx2(residues, n, range.start, range.width, range.offsets, out);
}

// ---- Setting bits ----------------------------------------------------------------

// With BMI2 the shift takes its count from any register, not only CL.
__attribute__((target_clones("bmi2", "default"))) void set_bits(uint64_t* words, const uint16_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = p[i];
    words[v >> 6] |= uint64_t{1} << (v & 63);
  }
}

// ---- Read-out --------------------------------------------------------------------

size_t read_portable(const uint64_t* words, uint16_t* out) {
  uint16_t* o = out;
  for (uint32_t i = 0; i < kBitSetWords; ++i) {
    for (uint64_t w = words[i]; w; w &= w - 1) {
      *o++ = static_cast<uint16_t>((i << 6) | static_cast<uint32_t>(std::countr_zero(w)));
    }
  }
  return static_cast<size_t>(o - out);
}

// Without AVX-512: K positions are written for each word whether it has
// them or not (those past its last bit are overwritten by the next word's,
// or lie past the count), and the output moves on by the word's count. Only
// a word of more than K bits goes on bit by bit. A loop that stops at each
// word's last bit mispredicts once per word. The K stores a word are most of
// the cost, so K follows the density (read_bmi_for): at the density of a
// 200-character text (about three bits a word) K = 8 has a word of more
// than K bits about once in twenty-five; a 60-character text (about one and
// a half) reads in half the time with K = 3.
template <size_t K>
__attribute__((target("bmi,popcnt"))) size_t read_bmi(const uint64_t* words, uint16_t* out) {
  uint16_t* o = out;
  for (uint32_t i = 0; i < kBitSetWords; ++i) {
    uint64_t w = words[i];
    const uint32_t base = i << 6;
    const size_t count = static_cast<size_t>(_mm_popcnt_u64(w));
    for (size_t k = 0; k < K; ++k) {
      o[k] = static_cast<uint16_t>(base + static_cast<uint32_t>(_tzcnt_u64(w)));
      w = _blsr_u64(w);
    }
    if (count > K) [[unlikely]] {
      for (size_t k = K; w; ++k) {
        o[k] = static_cast<uint16_t>(base + static_cast<uint32_t>(_tzcnt_u64(w)));
        w = _blsr_u64(w);
      }
    }
    o += count;
  }
  return static_cast<size_t>(o - out);
}
static_assert(8 <= kBitPositionsSlack);

// The read-out for a set of about `bits` set bits: the K whose stores and
// mispredictions cost least at that density (measured on random sets).
using ReadFn = size_t (*)(const uint64_t*, uint16_t*);
ReadFn read_bmi_for(size_t bits) {
  if (bits <= 1100) return read_bmi<2>;
  if (bits <= 1800) return read_bmi<3>;
  if (bits <= 2600) return read_bmi<4>;
  if (bits <= 3300) return read_bmi<5>;
  if (bits <= 4300) return read_bmi<6>;
  return read_bmi<8>;
}

// Each word is the mask of one compress of the bytes 0..63: the bit numbers
// of its set bits land side by side at the front of the vector, are widened
// to 16 bits and offset by the word's first position, and the vector is
// stored whole; the output moves on by their count. A word with more than 32
// bits (rare) stores its second half too. No branch depends on the bits but
// that one. The words are read as little-endian bytes, at any alignment.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) size_t read_avx512(const char* words,
                                                                               uint16_t* out) {
  alignas(64) static constexpr uint8_t kBitNumbers[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const __m512i bit_numbers = _mm512_load_si512(kBitNumbers);
  const __m512i step = _mm512_set1_epi16(64);
  __m512i base = _mm512_setzero_si512();
  uint16_t* o = out;
  for (size_t i = 0; i < kBitSetWords; ++i) {
    uint64_t mask;
    std::memcpy(&mask, words + 8 * i, 8);
    const __m512i packed = _mm512_maskz_compress_epi8(mask, bit_numbers);
    _mm512_storeu_si512(o, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(packed)), base));
    const size_t count = static_cast<size_t>(_mm_popcnt_u64(mask));
    if (count > 32) [[unlikely]] {
      _mm512_storeu_si512(o + 32,
                          _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(packed, 1)), base));
    }
    o += count;
    base = _mm512_add_epi16(base, step);
  }
  return static_cast<size_t>(o - out);
}

// ---- ASCII n-gram hashes -----------------------------------------------------------

bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// Where a kernel puts the 3- and 2-grams: their positions (the encoder's
// set), or the 3-grams' residues and the 2-grams' positions (the grams form).
struct ShortGramsOut {
  uint16_t* first = nullptr;   // a 3-gram's first position
  uint16_t* second = nullptr;  // its second
  uint32_t* three = nullptr;   // its residue
  uint16_t* two = nullptr;     // a 2-gram's position

  static ShortGramsOut positions(uint16_t* p, size_t stride) { return {p, p + stride, nullptr, p + 2 * stride}; }
  static ShortGramsOut residues(uint32_t* three, uint16_t* two) { return {nullptr, nullptr, three, two}; }
};

// h mod width. A division by a width known only at run time takes tens of
// cycles, three per byte of text; the encoder's two widths are taken as
// constants, which the compiler reduces by a multiply and a shift.
//
// two(p) is the residue of the 2-gram at p, to 16 bits: the low 16 bits of
// a position (start + residue) need no more. For a constant width it is
// read from a table by the gram's two bytes, one load where the hash and
// the reduction take a dozen operations with four multiplies.
template <uint32_t kWidth>
const uint16_t* two_gram_residues() {
  static const std::unique_ptr<uint16_t[]> table = [] {
    auto t = std::make_unique<uint16_t[]>(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
      const char gram[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
      t[v] = static_cast<uint16_t>(XXH3_64bits(gram, 2) % kWidth);
    }
    return t;
  }();
  return table.get();
}
template <uint32_t kWidth>
struct ModWidth {
  const uint16_t* two_table = two_gram_residues<kWidth>();
  uint64_t operator()(uint64_t h) const { return h % kWidth; }
  uint16_t two(const char* p) const {
    return two_table[static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8];
  }
};
template <>
struct ModWidth<0> {
  uint64_t width;
  uint64_t operator()(uint64_t h) const { return h % width; }
  uint16_t two(const char* p) const { return static_cast<uint16_t>(XXH3_64bits(p, 2) % width); }
};

template <bool kResidues, class Mod>
[[gnu::always_inline]] inline bool hash_ascii_portable_by(const FourGramRange& range, Mod mod, const char* s,
                                                          size_t n, uint32_t* four, ShortGramsOut out) {
  const uint64_t width = range.width, second = mod(kSecondOffset);
  constexpr uint64_t kLastOffset = (kFourGramPositions - 1) * kFourGramStep;
  for (size_t i = 0; i + 2 <= n; ++i) {
    const bool d0 = is_digit_byte(s[i]), d1 = is_digit_byte(s[i + 1]);
    const bool d2 = i + 2 < n && is_digit_byte(s[i + 2]), d3 = i + 3 < n && is_digit_byte(s[i + 3]);
    out.two[i] = static_cast<uint16_t>(range.start + mod.two(s + i));
    if (i + 3 <= n) {
      uint64_t h = XXH3_64bits(s + i, 3);
      if (d0 || d1 || d2) h = std::rotl(h ^ kThreeGramDigitMix, kThreeGramDigitRotate);
      if (h > UINT64_MAX - kSecondOffset) return false;
      const uint64_t r = mod(h), r2 = r + second;
      if constexpr (kResidues) {
        out.three[i] = static_cast<uint32_t>(r);
      } else {
        out.first[i] = static_cast<uint16_t>(range.start + r);
        out.second[i] = static_cast<uint16_t>(range.start + (r2 >= width ? r2 - width : r2));
      }
    }
    if (i + 4 <= n) {
      uint64_t h = XXH3_64bits(s + i, 4);
      if (d0 || d1 || d2 || d3) h = std::rotl(h ^ kFourGramDigitMix, kFourGramDigitRotate);
      if (h > UINT64_MAX - kLastOffset) return false;
      four[i] = static_cast<uint32_t>(mod(h));
    }
  }
  return true;
}

template <bool kResidues>
bool hash_ascii_portable(const FourGramRange& range, const char* s, size_t n, uint32_t* four, ShortGramsOut out) {
  switch (range.width) {
    case kSdrGramCore.width:
      return hash_ascii_portable_by<kResidues>(range, ModWidth<kSdrGramCore.width>{}, s, n, four, out);
    case kSdrGramGeneral.width:
      return hash_ascii_portable_by<kResidues>(range, ModWidth<kSdrGramGeneral.width>{}, s, n, four, out);
    default: return hash_ascii_portable_by<kResidues>(range, ModWidth<0>{range.width}, s, n, four, out);
  }
}

// XXH3-64 of 8 windows at once, one per 64-bit lane, by the formulas of its
// short inputs (seed 0): a 4-byte input takes the rrmxmx mix of its word
// (twice, high and low) against the secret's bytes 8-23; an input of 1-3
// bytes c1..c3 the avalanche of {c3, len, c1, c2} against its bytes 0-7.
// h mod width, width = c * 4096: the low 12 bits stay, and (h >> 12) mod c
// comes from a double quotient (exact below 2^52) corrected by one step.
struct AsciiHashConstants {
  uint64_t four_flip, short_flip;
};
AsciiHashConstants ascii_hash_constants() {
  const uint8_t* secret = XXH3_kSecret;
  return {XXH_readLE64(secret + 8) ^ XXH_readLE64(secret + 16),
          uint64_t{XXH_readLE32(secret)} ^ uint64_t{XXH_readLE32(secret + 4)}};
}

#define VESK_HASH_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,bmi2")))

VESK_HASH_TARGET inline __m512i mod_width(__m512i h, __m512d inv_c, __m512i c) {
  const __m512i q = _mm512_srli_epi64(h, 12);
  const __m512d f = _mm512_roundscale_pd(_mm512_mul_pd(_mm512_cvtepu64_pd(q), inv_c), _MM_FROUND_TO_NEG_INF);
  __m512i r = _mm512_sub_epi64(q, _mm512_mullo_epi64(_mm512_cvttpd_epi64(f), c));
  r = _mm512_mask_add_epi64(r, _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512()), r, c);
  r = _mm512_mask_sub_epi64(r, _mm512_cmpge_epi64_mask(r, c), r, c);
  return _mm512_or_si512(_mm512_slli_epi64(r, 12), _mm512_and_si512(h, _mm512_set1_epi64(4095)));
}

VESK_HASH_TARGET inline __m512i avalanche64(__m512i h) {
  h = _mm512_xor_si512(h, _mm512_srli_epi64(h, 33));
  h = _mm512_mullo_epi64(h, _mm512_set1_epi64(static_cast<long long>(XXH_PRIME64_2)));
  h = _mm512_xor_si512(h, _mm512_srli_epi64(h, 29));
  h = _mm512_mullo_epi64(h, _mm512_set1_epi64(static_cast<long long>(XXH_PRIME64_3)));
  return _mm512_xor_si512(h, _mm512_srli_epi64(h, 32));
}

template <bool kResidues>
VESK_HASH_TARGET bool hash_ascii_avx512(const FourGramRange& range, const char* s, size_t n, uint32_t* four,
                                        ShortGramsOut out) {
  const AsciiHashConstants k = ascii_hash_constants();
  const __m512i four_flip = _mm512_set1_epi64(static_cast<long long>(k.four_flip));
  const __m512i short_flip = _mm512_set1_epi64(static_cast<long long>(k.short_flip));
  const __m512i mx2 = _mm512_set1_epi64(static_cast<long long>(0x9FB21C651E98DF25ULL));
  const __m512i start = _mm512_set1_epi64(range.start);
  const __m512i width = _mm512_set1_epi64(range.width);
  const __m512i second = _mm512_set1_epi64(static_cast<long long>(kSecondOffset % range.width));
  const __m512i c = _mm512_set1_epi64(range.width >> 12);
  const __m512d inv_c = _mm512_set1_pd(1.0 / static_cast<double>(range.width >> 12));
  const __m512i four_mix = _mm512_set1_epi64(static_cast<long long>(kFourGramDigitMix));
  const __m512i three_mix = _mm512_set1_epi64(static_cast<long long>(kThreeGramDigitMix));
  const __m512i four_wrap = _mm512_set1_epi64(static_cast<long long>(UINT64_MAX - (kFourGramPositions - 1) * kFourGramStep));
  const __m512i three_wrap = _mm512_set1_epi64(static_cast<long long>(UINT64_MAX - kSecondOffset));
  // Byte shuffles of text[i..i+15] (both 128-bit halves) into 8 dwords, the
  // k-th from the window at i + k: a 4-gram's bytes in order; a 3-gram's
  // {c3, -, c1, c2} and a 2-gram's {c2, -, c1, c2}, the length put in after.
  const __m256i four_bytes = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,  //
                                              4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
  const __m256i three_bytes = _mm256_setr_epi8(2, -1, 0, 1, 3, -1, 1, 2, 4, -1, 2, 3, 5, -1, 3, 4,  //
                                               6, -1, 4, 5, 7, -1, 5, 6, 8, -1, 6, 7, 9, -1, 7, 8);
  const __m256i two_bytes = _mm256_setr_epi8(1, -1, 0, 1, 2, -1, 1, 2, 3, -1, 2, 3, 4, -1, 3, 4,  //
                                             5, -1, 4, 5, 6, -1, 5, 6, 7, -1, 6, 7, 8, -1, 7, 8);
  const __m256i three_len = _mm256_set1_epi32(3 << 8), two_len = _mm256_set1_epi32(2 << 8);
  const __m128i zero_digit = _mm_set1_epi8('0');
  __mmask8 wrapped = 0;
  for (size_t i = 0; i + 2 <= n; i += 8) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Bit j: byte i + j is an ASCII digit (bytes past the text are not).
    const uint32_t digit = _mm_cmplt_epu8_mask(_mm_sub_epi8(bytes, zero_digit), _mm_set1_epi8(10)) &
                           (n - i >= 16 ? 0xffffu : (1u << (n - i)) - 1);
    const __mmask8 digit3 = static_cast<__mmask8>(digit | digit >> 1 | digit >> 2);
    const __mmask8 digit4 = static_cast<__mmask8>(digit3 | digit >> 3);
    const __mmask8 valid3 = static_cast<__mmask8>(n - 2 <= i ? 0 : n - 2 - i >= 8 ? 0xff : (1u << (n - 2 - i)) - 1);
    const __mmask8 valid4 = static_cast<__mmask8>(n - 3 <= i ? 0 : n - 3 - i >= 8 ? 0xff : (1u << (n - 3 - i)) - 1);
    const __m256i both = _mm256_broadcastsi128_si256(bytes);

    // 4-grams.
    __m512i w = _mm512_cvtepu32_epi64(_mm256_shuffle_epi8(both, four_bytes));
    __m512i h = _mm512_xor_si512(_mm512_or_si512(w, _mm512_slli_epi64(w, 32)), four_flip);
    h = _mm512_xor_si512(h, _mm512_xor_si512(_mm512_rol_epi64(h, 49), _mm512_rol_epi64(h, 24)));
    h = _mm512_mullo_epi64(h, mx2);
    h = _mm512_xor_si512(h, _mm512_add_epi64(_mm512_srli_epi64(h, 35), _mm512_set1_epi64(4)));
    h = _mm512_mullo_epi64(h, mx2);
    h = _mm512_xor_si512(h, _mm512_srli_epi64(h, 28));
    h = _mm512_mask_rol_epi64(h, digit4, _mm512_xor_si512(h, four_mix), kFourGramDigitRotate);
    wrapped |= _mm512_mask_cmpgt_epu64_mask(valid4, h, four_wrap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(four + i), _mm512_cvtepi64_epi32(mod_width(h, inv_c, c)));

    // 3-grams: two positions each.
    w = _mm512_cvtepu32_epi64(_mm256_or_si256(_mm256_shuffle_epi8(both, three_bytes), three_len));
    h = avalanche64(_mm512_xor_si512(w, short_flip));
    h = _mm512_mask_rol_epi64(h, digit3, _mm512_xor_si512(h, three_mix), kThreeGramDigitRotate);
    wrapped |= _mm512_mask_cmpgt_epu64_mask(valid3, h, three_wrap);
    const __m512i r3 = mod_width(h, inv_c, c);
    if constexpr (kResidues) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.three + i), _mm512_cvtepi64_epi32(r3));
    } else {
      __m512i r3b = _mm512_add_epi64(r3, second);
      r3b = _mm512_min_epu64(r3b, _mm512_sub_epi64(r3b, width));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.first + i),
                       _mm512_cvtepi64_epi16(_mm512_add_epi64(r3, start)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.second + i),
                       _mm512_cvtepi64_epi16(_mm512_add_epi64(r3b, start)));
    }

    // 2-grams.
    w = _mm512_cvtepu32_epi64(_mm256_or_si256(_mm256_shuffle_epi8(both, two_bytes), two_len));
    h = avalanche64(_mm512_xor_si512(w, short_flip));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.two + i),
                     _mm512_cvtepi64_epi16(_mm512_add_epi64(mod_width(h, inv_c, c), start)));
  }
  return wrapped == 0;
}

using ExpandFn = void (*)(const FourGramRange&, const uint32_t*, size_t, uint16_t*);

}  // namespace

void expand_four_grams(const FourGramRange& range, const uint32_t* residues, size_t n, uint16_t* out) {
  static const ExpandFn fn = has_avx2() ? expand_avx2 : expand_portable;
  fn(range, residues, n, out);
}

void set_bit_positions(uint64_t* words, const uint16_t* positions, size_t n) { set_bits(words, positions, n); }

size_t read_bit_positions(const uint64_t* words, uint16_t* out) {
  return read_bit_positions(words, out, kBitSetWords * 8);
}

size_t read_bit_positions(const uint64_t* words, uint16_t* out, size_t bits) {
  static const bool vector = has_avx512();
  static const bool bmi = has_bmi();
  if (vector) return read_avx512(reinterpret_cast<const char*>(words), out);
  if (bmi) return read_bmi_for(bits)(words, out);
  return read_portable(words, out);
}

bool read_bit_positions_le(const char* words, uint16_t* out, size_t* count) {
  static const bool vector = has_avx512();
  if (std::endian::native != std::endian::little || !vector) return false;
  *count = read_avx512(words, out);
  return true;
}

namespace {
using HashFn = bool (*)(const FourGramRange&, const char*, size_t, uint32_t*, ShortGramsOut);
template <bool kResidues>
HashFn hash_ascii_impl(SdrKernelCode code) {
  switch (code) {
    case SdrKernelCode::Portable: return hash_ascii_portable<kResidues>;
    case SdrKernelCode::Avx2: return nullptr;
    case SdrKernelCode::Avx512: return has_avx512_hash() ? hash_ascii_avx512<kResidues> : nullptr;
  }
  return nullptr;
}
template <bool kResidues>
HashFn hash_ascii_best() {
  return has_avx512_hash() ? hash_ascii_avx512<kResidues> : hash_ascii_portable<kResidues>;
}
}  // namespace

bool hash_ascii_grams(const FourGramRange& range, const char* text, size_t n, uint32_t* four, uint16_t* positions) {
  static const HashFn fn = hash_ascii_best<false>();
  return fn(range, text, n, four, ShortGramsOut::positions(positions, ascii_gram_stride(n)));
}

bool hash_ascii_gram_residues(const FourGramRange& range, const char* text, size_t n, uint32_t* four,
                              uint32_t* three, uint16_t* two) {
  static const HashFn fn = hash_ascii_best<true>();
  return fn(range, text, n, four, ShortGramsOut::residues(three, two));
}

bool hash_ascii_grams_by(SdrKernelCode code, const FourGramRange& range, const char* text, size_t n, uint32_t* four,
                         uint16_t* positions, bool* ok) {
  const HashFn fn = hash_ascii_impl<false>(code);
  if (!fn) return false;
  *ok = fn(range, text, n, four, ShortGramsOut::positions(positions, ascii_gram_stride(n)));
  return true;
}

bool hash_ascii_gram_residues_by(SdrKernelCode code, const FourGramRange& range, const char* text, size_t n,
                                 uint32_t* four, uint32_t* three, uint16_t* two, bool* ok) {
  const HashFn fn = hash_ascii_impl<true>(code);
  if (!fn) return false;
  *ok = fn(range, text, n, four, ShortGramsOut::residues(three, two));
  return true;
}

bool expand_four_grams_by(SdrKernelCode code, const FourGramRange& range, const uint32_t* residues, size_t n,
                          uint16_t* out) {
  switch (code) {
    case SdrKernelCode::Portable: expand_portable(range, residues, n, out); return true;
    case SdrKernelCode::Avx2:
      if (!has_avx2()) return false;
      expand_avx2(range, residues, n, out);
      return true;
    case SdrKernelCode::Avx512: return false;
  }
  return false;
}

bool read_bit_positions_by(SdrKernelCode code, const uint64_t* words, uint16_t* out, size_t* count) {
  switch (code) {
    case SdrKernelCode::Portable: *count = read_portable(words, out); return true;
    case SdrKernelCode::Avx2:
      if (!has_bmi()) return false;
      *count = read_bmi<8>(words, out);
      return true;
    case SdrKernelCode::Avx512:
      if (!has_avx512()) return false;
      *count = read_avx512(reinterpret_cast<const char*>(words), out);
      return true;
  }
  return false;
}

}  // namespace vesk
