#include "model/f32_digits.h"

#include <cstdint>
#include <cstring>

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

// The integer part of cp x g / 2^(64 + kFractionBits), its lowest bit set
// when anything was cut off (rounding to odd keeps every comparison below
// with the interval's ends exact).
inline uint64_t scale_to_odd(uint64_t g, uint64_t cp) {
  const uint64_t hi = static_cast<uint64_t>((static_cast<u128>(g) * cp) >> 64);
  return (hi >> kFractionBits) | static_cast<uint64_t>((hi & ((uint64_t{1} << kFractionBits) - 1)) != 0);
}

// Two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPowers10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000u};

}  // namespace

F32Digits shortest_f32_digits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  F32Digits out;
  out.negative = (bits >> 31) != 0;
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
  const uint64_t tens_low_in = vbl + odd <= s10 * 40, tens_high_in = s10 * 40 + 40 + odd <= vbr;
  const uint64_t shorter = static_cast<uint64_t>(s >= 10) & (tens_low_in ^ tens_high_in);
  // Otherwise s or s + 1: the one in the interval, or when both are, the one
  // closer to v, a tie going to the even one. The choices are made with
  // arithmetic, not branches: which way they go is as good as random.
  const uint64_t low_in = vbl + odd <= s << 2, high_in = (s << 2) + 4 + odd <= vbr;
  const uint64_t closer_low = static_cast<uint64_t>(vb < (s << 2) + 2) | (static_cast<uint64_t>(vb == (s << 2) + 2) & ~s & 1);
  const uint64_t one_in = low_in ^ high_in;
  const uint64_t pick_low = (one_in & low_in) | (~one_in & 1 & closer_low);
  const uint64_t full = s + 1 - pick_low, short_form = s10 + 1 - tens_low_in;
  uint64_t d = full ^ ((full ^ short_form) & (0 - shorter));
  int e = sc.k + static_cast<int>(shorter);
  while (d % 10 == 0 && d != 0) {  // d is 0 only for a zero, which has no digits
    d /= 10;
    ++e;
  }

  // d has at most 9 digits: all ten places are written (two at a time,
  // without branches), the leading zeros left in front of digits().
  const uint64_t top = d / 100000000, low = d % 100000000;
  const uint64_t mid_hi = low / 10000, mid_lo = low % 10000;
  char* const ten = out.buf + 6;
  std::memcpy(ten, kDigitPairs + 2 * top, 2);
  std::memcpy(ten + 2, kDigitPairs + 2 * (mid_hi / 100), 2);
  std::memcpy(ten + 4, kDigitPairs + 2 * (mid_hi % 100), 2);
  std::memcpy(ten + 6, kDigitPairs + 2 * (mid_lo / 100), 2);
  std::memcpy(ten + 8, kDigitPairs + 2 * (mid_lo % 100), 2);
  // The digit count from the bit length: floor(bits x log10(2)), or one more.
  const int guess = ((64 - __builtin_clzll(d | 1)) * 1233) >> 12;
  const int n = guess + (d >= kPowers10[guess] ? 1 : 0);
  out.n = n;
  out.kk = e + n;
  return out;
}

}  // namespace vesk
