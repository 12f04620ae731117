#include "model/f32_digits.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk {

namespace {

using u128 = unsigned __int128;

// floor(q x log10(2)), floor(log10(3/4 x 2^q)) and floor(e x log2(10)), exact
// over the exponents of 32-bit floats.
constexpr int floor_log10_pow2(int q) { return static_cast<int>((int64_t{q} * 661971961083) >> 41); }
constexpr int floor_log10_three_quarters_pow2(int q) {
  return static_cast<int>((int64_t{q} * 661971961083 - 274743187321) >> 41);
}
constexpr int floor_log2_pow10(int e) { return static_cast<int>((int64_t{e} * 913124641741) >> 38); }

// 10^e for e in [-31, 45] as g x 2^(floor(e x log2(10)) - 63), g in
// [2^63, 2^64): g = floor(10^e x 2^(63 - floor(e x log2(10)))) + 1, one above
// the truncation, so that a product with g never falls short of the exact one.
constexpr int kMinPow10 = -31;
constexpr uint64_t kPow10Significands[] = {
    0x81ceb32c4b43fcf5u, 0xa2425ff75e14fc32u, 0xcad2f7f5359a3b3fu, 0xfd87b5f28300ca0eu,
    0x9e74d1b791e07e49u, 0xc612062576589ddbu, 0xf79687aed3eec552u, 0x9abe14cd44753b53u,
    0xc16d9a0095928a28u, 0xf1c90080baf72cb2u, 0x971da05074da7befu, 0xbce5086492111aebu,
    0xec1e4a7db69561a6u, 0x9392ee8e921d5d08u, 0xb877aa3236a4b44au, 0xe69594bec44de15cu,
    0x901d7cf73ab0acdau, 0xb424dc35095cd810u, 0xe12e13424bb40e14u, 0x8cbccc096f5088ccu,
    0xafebff0bcb24aaffu, 0xdbe6fecebdedd5bfu, 0x89705f4136b4a598u, 0xabcc77118461cefdu,
    0xd6bf94d5e57a42bdu, 0x8637bd05af6c69b6u, 0xa7c5ac471b478424u, 0xd1b71758e219652cu,
    0x83126e978d4fdf3cu, 0xa3d70a3d70a3d70bu, 0xcccccccccccccccdu, 0x8000000000000001u,
    0xa000000000000001u, 0xc800000000000001u, 0xfa00000000000001u, 0x9c40000000000001u,
    0xc350000000000001u, 0xf424000000000001u, 0x9896800000000001u, 0xbebc200000000001u,
    0xee6b280000000001u, 0x9502f90000000001u, 0xba43b74000000001u, 0xe8d4a51000000001u,
    0x9184e72a00000001u, 0xb5e620f480000001u, 0xe35fa931a0000001u, 0x8e1bc9bf04000001u,
    0xb1a2bc2ec5000001u, 0xde0b6b3a76400001u, 0x8ac7230489e80001u, 0xad78ebc5ac620001u,
    0xd8d726b7177a8001u, 0x878678326eac9001u, 0xa968163f0a57b401u, 0xd3c21bcecceda101u,
    0x84595161401484a1u, 0xa56fa5b99019a5c9u, 0xcecb8f27f4200f3bu, 0x813f3978f8940985u,
    0xa18f07d736b90be6u, 0xc9f2c9cd04674edfu, 0xfc6f7c4045812297u, 0x9dc5ada82b70b59eu,
    0xc5371912364ce306u, 0xf684df56c3e01bc7u, 0x9a130b963a6c115du, 0xc097ce7bc90715b4u,
    0xf0bdc21abb48db21u, 0x96769950b50d88f5u, 0xbc143fa4e250eb32u, 0xeb194f8e1ae525feu,
    0x92efd1b8d0cf37bfu, 0xb7abc627050305aeu, 0xe596b7b0c643c71au, 0x8f7e32ce7bea5c70u,
    0xb35dbf821ae4f38cu};

// Fraction bits kept above the integer part of a scaled value.
constexpr int kFractionBits = 32;

// What a float's biased exponent gives its scaling: v x 10^-k is formed as
// the high word of (4 x significand << h) x g.
struct Scale {
  uint64_t g;
  int k;
  int h;
};
// Indexed by the biased exponent; 255 (infinities and NaNs, which have no
// digits) has an entry only so that no argument reads past the tables.
struct Scales {
  Scale plain[256];
  Scale power_of_two[256];  // below a power of two the gap to the next float down is half as wide
};
constexpr Scale make_scale(int q, int k) {
  return {kPow10Significands[-k - kMinPow10], k, q + floor_log2_pow10(-k) + 1 + kFractionBits};
}
constexpr Scales make_scales() {
  Scales t{};
  for (int biased = 0; biased < 256; ++biased) {
    const int q = (biased == 0 ? 1 : biased) - 150;
    t.plain[biased] = make_scale(q, floor_log10_pow2(q));
    t.power_of_two[biased] = make_scale(q, biased <= 1 ? floor_log10_pow2(q) : floor_log10_three_quarters_pow2(q));
  }
  return t;
}
constexpr Scales kScales = make_scales();

#if defined(__x86_64__)
// The same scales as two tables indexed by the biased exponent, plus 256
// below a power of two, for the vector path's gathers: g, and k + 64 (never
// below zero) and h in the low and high halves of a 32-bit value.
struct ScaleColumns {
  int64_t g[512];
  int32_t kh[512];
};
constexpr ScaleColumns make_scale_columns() {
  ScaleColumns t{};
  for (int i = 0; i < 512; ++i) {
    const Scale& sc = i < 256 ? kScales.plain[i] : kScales.power_of_two[i - 256];
    t.g[i] = static_cast<int64_t>(sc.g);
    // The vector path's products hold for these ranges only (a constant
    // expression that reaches the throw does not compile).
    if (sc.k + 64 < 0 || sc.k + 64 > 0xFFFF || sc.h < 33 || sc.h > 36) throw "scale out of the vector path's range";
    t.kh[i] = (sc.k + 64) | sc.h << 16;
  }
  return t;
}
constexpr ScaleColumns kScaleColumns = make_scale_columns();
#endif

// The integer part of cp x g / 2^(64 + kFractionBits), its lowest bit set
// when anything was cut off (rounding to odd keeps every comparison below
// with the interval's ends exact).
inline uint64_t scale_to_odd(uint64_t g, uint64_t cp) {
  const uint64_t hi = static_cast<uint64_t>((static_cast<u128>(g) * cp) >> 64);
  return (hi >> kFractionBits) | static_cast<uint64_t>((hi & ((uint64_t{1} << kFractionBits) - 1)) != 0);
}

// The eight decimal digits of x < 10^8, one to a byte (0..9), the first in
// the lowest: x cut into two halves of four digits, each half into two of
// two, each of those into tens and units, all within one word, no field
// ever reaching into the next.
inline uint64_t eight_digits(uint64_t x) {
  const uint64_t hi = (x * 109951163) >> 40;  // x / 10^4
  const uint64_t halves = hi | (x - hi * 10000) << 32;
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Fu;  // each half / 100
  const uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Fu;  // each pair / 10
  return tens | (pairs - tens * 10) << 8;
}

// The digits of d = top x 10^8 + the eight in `word` (d > 0), the exponent e
// of its last digit: its leading and trailing zeros cut, written to out.
inline void finish_digits(uint64_t top, uint64_t word, int e, bool negative, F32Digits& out) {
  constexpr uint64_t kZeros = 0x3030303030303030u;
  int n;
  int tz;
  uint64_t first;
  uint64_t second;
  if (top) {
    tz = word ? __builtin_clzll(word) >> 3 : 8;
    n = 9 - tz;
    first = (word + kZeros) << 8 | ('0' + top);
    second = (word + kZeros) >> 56;
  } else {
    const int lz = __builtin_ctzll(word) >> 3;
    tz = __builtin_clzll(word) >> 3;
    n = 8 - lz - tz;
    first = (word >> (8 * lz)) + kZeros;
    second = 0;
  }
  std::memcpy(out.buf, &first, 8);
  std::memcpy(out.buf + 8, &second, 8);
  out.n = n;
  out.kk = e + tz + n;
  out.negative = negative;
}

}  // namespace

F32Digits shortest_f32_digits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  F32Digits out;
  const uint32_t fraction = bits & 0x7FFFFF, biased = (bits >> 23) & 0xFF;
  // v = c x 2^q. The reals that round to v lie between cbl and cbr in units
  // of 2^q / 4, both ends included when c is even (a tie reads back to the
  // even significand).
  const uint64_t c = biased == 0 ? fraction : fraction | 0x800000;
  const uint64_t odd = c & 1;
  const uint64_t cb = c << 2, cbr = cb + 2;
  const bool half_gap_below = fraction == 0 && biased > 1;
  const uint64_t cbl = cb - (half_gap_below ? 1 : 2);
  const Scale& sc = half_gap_below ? kScales.power_of_two[biased] : kScales.plain[biased];

  // Scaled by 10^-k, one unit of 2^q is 1 to 10 units wide: the interval
  // holds at most one multiple of ten, and s or s + 1 (s at least 1). Each
  // value keeps two bits below the unit (times 4) and a sticky lowest bit.
  const uint64_t vb = scale_to_odd(sc.g, cb << sc.h);
  const uint64_t vbl = scale_to_odd(sc.g, cbl << sc.h), vbr = scale_to_odd(sc.g, cbr << sc.h);
  const uint64_t s = vb >> 2;

  // One digit fewer: the multiple of ten in the interval, when there is one
  // (it is then the only decimal of that length or shorter in it).
  const uint64_t s10 = s / 10;
  const uint64_t tens_low_out = vbl + odd <= s10 * 40, tens_high_in = s10 * 40 + 40 + odd <= vbr;
  const uint64_t shorter = static_cast<uint64_t>(s >= 10) & (tens_low_out ^ tens_high_in);
  // Otherwise s or s + 1: the one in the interval, or when both are, the one
  // closer to v, a tie going to the even one. The choices are made with
  // arithmetic, not branches: which way they go is as good as random.
  const uint64_t low_in = vbl + odd <= s << 2, high_in = (s << 2) + 4 + odd <= vbr;
  const uint64_t closer_low = static_cast<uint64_t>(vb < (s << 2) + 2) | (static_cast<uint64_t>(vb == (s << 2) + 2) & ~s & 1);
  const uint64_t one_in = low_in ^ high_in;
  const uint64_t pick_low = (one_in & low_in) | (~one_in & 1 & closer_low);
  const uint64_t full = s + 1 - pick_low, short_form = s10 + 1 - tens_low_out;
  const uint64_t d = full ^ ((full ^ short_form) & (0 - shorter));
  const int e = sc.k + static_cast<int>(shorter);
  if (d == 0) return out;  // a zero, which has no digits
  // d <= s + 1 < 2^24 x 10 < 2 x 10^8: a ninth digit, 0 or 1, in front of
  // eight.
  const uint64_t top = d >= 100000000;
  finish_digits(top, eight_digits(d - top * 100000000), e, (bits >> 31) != 0, out);
  return out;
}

#if defined(__x86_64__)
namespace {

// Four floats' d, e and digit words, the steps of shortest_f32_digits in
// the four 64-bit lanes of AVX2 registers. The 64-bit products of the scaling
// are built from 32-bit ones: cb < 2^26 and g = gh x 2^32 + gl, so cb x g =
// A x 2^32 + B with A = cb x gh and B = cb x gl, and the high word of
// (cb << h) x g is (A << (h - 32)) + (B >> (64 - h)), exactly, for every h
// the table holds (33 to 36).
__attribute__((target("avx2"), always_inline)) inline __m256i scale_to_odd_x4(__m256i x, __m256i g, __m256i g_high,
                                                                          __m256i up, __m256i down) {
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i a = _mm256_mul_epu32(x, g_high), b = _mm256_mul_epu32(x, g);
  const __m256i hi = _mm256_add_epi64(_mm256_sllv_epi64(a, up), _mm256_srlv_epi64(b, down));
  const __m256i cut = _mm256_cmpeq_epi64(_mm256_and_si256(hi, _mm256_set1_epi64x(0xFFFFFFFF)), _mm256_setzero_si256());
  return _mm256_or_si256(_mm256_srli_epi64(hi, 32), _mm256_andnot_si256(cut, one));
}

__attribute__((target("avx2,bmi,lzcnt"))) void shortest_f32_digits_avx2(const float* v, size_t n,
                                                                        F32Digits* out) {
  const __m256i one = _mm256_set1_epi64x(1);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i bits = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
    const __m256i fraction = _mm256_and_si256(bits, _mm256_set1_epi64x(0x7FFFFF));
    const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(bits, 23), _mm256_set1_epi64x(0xFF));
    const __m256i subnormal = _mm256_cmpeq_epi64(biased, _mm256_setzero_si256());
    const __m256i c = _mm256_or_si256(fraction, _mm256_andnot_si256(subnormal, _mm256_set1_epi64x(0x800000)));
    const __m256i odd = _mm256_and_si256(c, one);
    const __m256i half_gap_below = _mm256_and_si256(_mm256_cmpeq_epi64(fraction, _mm256_setzero_si256()),
                                                    _mm256_cmpgt_epi64(biased, one));
    const __m256i index = _mm256_or_si256(biased, _mm256_and_si256(half_gap_below, _mm256_set1_epi64x(256)));
    const __m256i g = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kScaleColumns.g), index, 8);
    const __m256i kh = _mm256_cvtepu32_epi64(_mm256_i64gather_epi32(kScaleColumns.kh, index, 4));
    const __m256i k = _mm256_sub_epi64(_mm256_and_si256(kh, _mm256_set1_epi64x(0xFFFF)), _mm256_set1_epi64x(64));
    const __m256i h = _mm256_srli_epi64(kh, 16);
    const __m256i up = _mm256_sub_epi64(h, _mm256_set1_epi64x(32));
    const __m256i down = _mm256_sub_epi64(_mm256_set1_epi64x(64), h);
    const __m256i g_high = _mm256_srli_epi64(g, 32);
    const __m256i cb = _mm256_slli_epi64(c, 2);
    const __m256i cbl = _mm256_sub_epi64(cb, _mm256_add_epi64(one, _mm256_andnot_si256(half_gap_below, one)));
    const __m256i vb = scale_to_odd_x4(cb, g, g_high, up, down);
    const __m256i vbl_odd = _mm256_add_epi64(scale_to_odd_x4(cbl, g, g_high, up, down), odd);
    const __m256i vbr = scale_to_odd_x4(_mm256_add_epi64(cb, _mm256_set1_epi64x(2)), g, g_high, up, down);
    const __m256i s = _mm256_srli_epi64(vb, 2);
    // s < 2^32: s / 10 by a 32-bit reciprocal.
    const __m256i s10 = _mm256_srli_epi64(_mm256_mul_epu32(s, _mm256_set1_epi64x(0xCCCCCCCD)), 35);
    const __m256i s40 = _mm256_add_epi64(_mm256_slli_epi64(s10, 5), _mm256_slli_epi64(s10, 3));
    // a <= b as not a > b: every value is far below 2^63.
    const __m256i tens_low_out = _mm256_cmpgt_epi64(vbl_odd, s40);  // inverted
    const __m256i tens_high_out =
        _mm256_cmpgt_epi64(_mm256_add_epi64(_mm256_add_epi64(s40, _mm256_set1_epi64x(40)), odd), vbr);
    const __m256i shorter = _mm256_and_si256(_mm256_cmpgt_epi64(s, _mm256_set1_epi64x(9)),
                                             _mm256_xor_si256(tens_low_out, tens_high_out));
    const __m256i s4 = _mm256_slli_epi64(s, 2);
    const __m256i low_out = _mm256_cmpgt_epi64(vbl_odd, s4);
    const __m256i high_out = _mm256_cmpgt_epi64(_mm256_add_epi64(_mm256_add_epi64(s4, _mm256_set1_epi64x(4)), odd), vbr);
    const __m256i mid = _mm256_add_epi64(s4, _mm256_set1_epi64x(2));
    const __m256i s_even = _mm256_cmpeq_epi64(_mm256_and_si256(s, one), _mm256_setzero_si256());
    const __m256i closer_low =
        _mm256_or_si256(_mm256_cmpgt_epi64(mid, vb), _mm256_and_si256(_mm256_cmpeq_epi64(vb, mid), s_even));
    const __m256i one_in = _mm256_xor_si256(low_out, high_out);
    // Masks: low_in = ~low_out.
    const __m256i pick_low =
        _mm256_or_si256(_mm256_andnot_si256(low_out, one_in), _mm256_andnot_si256(one_in, closer_low));
    const __m256i full = _mm256_add_epi64(_mm256_add_epi64(s, one), pick_low);
    const __m256i short_form = _mm256_sub_epi64(_mm256_add_epi64(s10, one), _mm256_andnot_si256(tens_low_out, one));
    const __m256i d = _mm256_blendv_epi8(full, short_form, shorter);
    const __m256i e = _mm256_sub_epi64(k, shorter);
    const __m256i top = _mm256_and_si256(_mm256_cmpgt_epi64(d, _mm256_set1_epi64x(99999999)), one);
    // eight_digits, lane by lane.
    const __m256i x = _mm256_sub_epi64(d, _mm256_mul_epu32(top, _mm256_set1_epi64x(100000000)));
    const __m256i hi = _mm256_srli_epi64(_mm256_mul_epu32(x, _mm256_set1_epi64x(109951163)), 40);
    const __m256i lo = _mm256_sub_epi64(x, _mm256_mul_epu32(hi, _mm256_set1_epi64x(10000)));
    const __m256i hundred = _mm256_set1_epi64x(100), by100 = _mm256_set1_epi64x(10486);
    const __m256i hh = _mm256_srli_epi64(_mm256_mul_epu32(hi, by100), 20);
    const __m256i lh = _mm256_srli_epi64(_mm256_mul_epu32(lo, by100), 20);
    const __m256i hl = _mm256_sub_epi64(hi, _mm256_mul_epu32(hh, hundred));
    const __m256i ll = _mm256_sub_epi64(lo, _mm256_mul_epu32(lh, hundred));
    const __m256i pairs = _mm256_or_si256(_mm256_or_si256(hh, _mm256_slli_epi64(hl, 16)),
                                          _mm256_or_si256(_mm256_slli_epi64(lh, 32), _mm256_slli_epi64(ll, 48)));
    const __m256i tens = _mm256_srli_epi16(_mm256_mullo_epi16(pairs, _mm256_set1_epi16(103)), 10);
    const __m256i units = _mm256_sub_epi16(pairs, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    const __m256i word = _mm256_or_si256(tens, _mm256_slli_epi16(units, 8));

    alignas(32) uint64_t words[4], tops[4], zero[4];
    alignas(32) int64_t exps[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), word);
    _mm256_store_si256(reinterpret_cast<__m256i*>(tops), top);
    _mm256_store_si256(reinterpret_cast<__m256i*>(exps), e);
    _mm256_store_si256(reinterpret_cast<__m256i*>(zero), _mm256_cmpeq_epi64(d, _mm256_setzero_si256()));
    for (size_t j = 0; j < 4; ++j) {
      if (zero[j]) continue;  // a zero: its entry is unspecified
      uint32_t b;
      std::memcpy(&b, v + i + j, sizeof b);
      finish_digits(tops[j], words[j], static_cast<int>(exps[j]), (b >> 31) != 0, out[i + j]);
    }
  }
  for (; i < n; ++i) out[i] = shortest_f32_digits(v[i]);
}

bool has_avx2() {
  __builtin_cpu_init();  // may run before the runtime's own initialisation
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("lzcnt");
}
const bool kHasAvx2 = has_avx2();

}  // namespace
#endif

void shortest_f32_digits_many(const float* v, size_t n, F32Digits* out) {
#if defined(__x86_64__)
  if (kHasAvx2) return shortest_f32_digits_avx2(v, n, out);
#endif
  for (size_t i = 0; i < n; ++i) out[i] = shortest_f32_digits(v[i]);
}

}  // namespace vesk
