#include "model/json_number.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/f32_digits.h"

namespace vesk {

namespace {

// The shortest round-trip digits of a finite nonzero value, without sign, and
// kk such that value = 0.digits x 10^kk.
struct Digits {
  char d[32];
  int n = 0;
  int kk = 0;
  bool negative = false;
};

template <typename F>
Digits shortest_digits(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)xx
  Digits out;
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  while (p < end && *p != 'e') {
    if (*p != '.') out.d[out.n++] = *p;
    ++p;
  }
  ++p;  // 'e'
  bool neg_exp = (*p == '-');
  ++p;
  int e = 0;
  while (p < end) e = e * 10 + (*p++ - '0');
  if (neg_exp) e = -e;
  // Strip trailing zeros of the significand (to_chars gives none, but be safe).
  while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
  out.kk = e + 1;
  return out;
}

// Writes 0.d1..dn x 10^kk in the layout of json_number.h.
void lay_out(std::string& out, const char* d, int n, int kk, bool negative, int plain_max) {
  char buf[64];
  char* w = buf;
  if (negative) *w++ = '-';
  const int k = kk - n;
  if (k >= 0 && kk <= plain_max) {
    // 1234e7 -> 12340000000.0
    std::memcpy(w, d, n);
    w += n;
    for (int i = 0; i < k; ++i) *w++ = '0';
    *w++ = '.';
    *w++ = '0';
  } else if (kk > 0 && kk <= plain_max) {
    // 1234e-2 -> 12.34
    std::memcpy(w, d, kk);
    w += kk;
    *w++ = '.';
    std::memcpy(w, d + kk, n - kk);
    w += n - kk;
  } else if (kk > -5 && kk <= 0) {
    // 1234e-6 -> 0.001234
    *w++ = '0';
    *w++ = '.';
    for (int i = 0; i < -kk; ++i) *w++ = '0';
    std::memcpy(w, d, n);
    w += n;
  } else {
    // 1e30, 1.234e33, 1e-7
    *w++ = d[0];
    if (n > 1) {
      *w++ = '.';
      std::memcpy(w, d + 1, n - 1);
      w += n - 1;
    }
    *w++ = 'e';
    auto r = std::to_chars(w, buf + sizeof buf, kk - 1);
    w = r.ptr;
  }
  out.append(buf, static_cast<size_t>(w - buf));
}

void append_f64(std::string& out, double v, int plain_max) {
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  const Digits g = shortest_digits(v);
  lay_out(out, g.d, g.n, g.kk, g.negative, plain_max);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The powers of ten that a 64-bit float holds exactly.
constexpr double kExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number of digits that open the eight bytes at p (8 when all are).
// A byte is flagged when it lies below '0' (the subtraction wraps it to the
// top half) or above '9' (the addition lifts it there); the bytes below the
// first flagged one are digits, which neither borrow nor carry, so the
// lowest flag is exact whatever the bytes above it hold.
int leading_digits8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  const uint64_t flags = ((x + 0x4646464646464646) | (x - 0x3030303030303030)) & 0x8080808080808080;
  return flags == 0 ? 8 : std::countr_zero(flags) / 8;
}

// The value of the n (0 to 8) digits at p. The digits are moved to the top
// of the word, the bytes behind them dropped and zeros (leading zeros of the
// number) shifted in below, in two shifts so that n = 0 needs no branch;
// then pairs, quads and the two halves are joined by multiplication.
uint64_t digits_value8(const char* p, int n) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  const int half_shift = 4 * (8 - n);
  x = ((x - 0x3030303030303030) << half_shift) << half_shift;
  x = x * 10 + (x >> 8);
  return (((x & 0x000000FF000000FF) * (100 + (uint64_t{1000000} << 32))) +
          (((x >> 16) & 0x000000FF000000FF) * (1 + (uint64_t{10000} << 32)))) >>
         32;
}

// 10^-n rounded to the nearest 64-bit float, for the fraction digits the
// plain form can have.
constexpr double kInversePowersOf10[] = {1e0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                         1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};

constexpr uint64_t kPowersOf10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The bytes the fast path may read past the start of a number.
constexpr ptrdiff_t kFastScanReach = 48;

// The form the writer gives a float of moderate size: an optional "-", at
// most seven integer digits, a point and at most fifteen fraction digits, no
// exponent, nineteen digits at most. Such a number is read as the general
// path below reads it, with eight digits taken at a time; the text must have
// kFastScanReach bytes from p. Returns nullptr for any other form, leaving it
// to the general path. Inlined into both callers: for an array's numbers a
// call per number (saving and restoring five registers) costs more than the
// second copy of the code.
__attribute__((always_inline)) inline const char* scan_plain_f32(const char* p, float& out) {
  const char* const start = p;
  const bool negative = *p == '-';
  p += negative;
  uint64_t sig = 0;
  int digits = 1;
  if (*p == '0') {
    ++p;
  } else {
    digits = leading_digits8(p);
    if (digits == 0 || digits == 8) return nullptr;
    sig = digits_value8(p, digits);
    p += digits;
  }
  if (*p != '.') return nullptr;
  ++p;
  int fraction = leading_digits8(p);
  if (fraction == 0) return nullptr;
  sig = sig * kPowersOf10[fraction] + digits_value8(p, fraction);
  p += fraction;
  // Digits on behind a full first eight (none otherwise), taken without a
  // branch on how many there were: the lengths vary from number to number.
  const int more = leading_digits8(p);
  if (more == 8) return nullptr;
  sig = sig * kPowersOf10[more] + digits_value8(p, more);
  p += more;
  fraction += more;
  if (*p == 'e' || *p == 'E' || digits + fraction > 19 || sig > (uint64_t{1} << 53)) return nullptr;
  // The value times a rounded power of ten first: it lies within 3 units in
  // the last place of the 64-bit product (two roundings of at most half a
  // unit each, the unit measured at the product). The 32-bit float nearest
  // the value changes only at a point halfway between two 32-bit floats,
  // which for a normal float is a double ending in a one followed by 28
  // zeros below the float's 23 bits. A product more than 8 units from every
  // such point therefore narrows to the float nearest the value itself: the
  // float the reader gives. The sign is set as a bit, since it varies at
  // random from number to number.
  double d = static_cast<double>(sig) * kInversePowersOf10[fraction];
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  if (((bits & 0x1FFFFFFF) - (0x10000000 - 8) <= 16) | (d < 0x1p-126)) {
    // Near a halfway point, or not a normal float: exact factors, one
    // rounding, the nearest 64-bit float, as below.
    d = static_cast<double>(sig) / kExactPowersOf10[fraction];
    std::memcpy(&bits, &d, 8);
    bits |= static_cast<uint64_t>(negative) << 63;
    std::memcpy(&d, &bits, 8);
    float f = static_cast<float>(d);
    // Narrowing rounds twice, which can go wrong only where d lies exactly
    // halfway between two 32-bit floats; any other d narrows exactly as
    // narrow_decimal narrows it.
    if ((bits & 0x1FFFFFFF) == 0x10000000 || std::fabs(d) < 0x1p-126) f = narrow_decimal(d, start, p);
    out = f;
    return p;
  }
  bits |= static_cast<uint64_t>(negative) << 63;
  std::memcpy(&d, &bits, 8);
  out = static_cast<float>(d);
  return p;
}

}  // namespace

const char* scan_json_f32(const char* p, const char* end, float& out) {
  if (end - p >= kFastScanReach) {
    if (const char* q = scan_plain_f32(p, out)) return q;
  }
  const char* const start = p;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end || !is_digit(*p)) return nullptr;
  // value = sig x 10^scale while no digit is lost; `digits` counts the
  // digits of sig from its first nonzero one.
  uint64_t sig = 0;
  int digits = 0, scale = 0;
  bool lost = false;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return nullptr;  // a leading zero
  } else {
    for (; p < end && is_digit(*p); ++p) {
      if (digits == 19) {
        lost = true;
        continue;
      }
      sig = sig * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
    }
  }
  bool is_float = false;
  if (p < end && *p == '.') {
    const char* first = ++p;
    for (; p < end && is_digit(*p); ++p) {
      if (digits == 19) {
        lost = true;
        continue;
      }
      sig = sig * 10 + static_cast<uint64_t>(*p - '0');
      if (sig != 0) ++digits;
      --scale;
    }
    if (p == first) return nullptr;
    is_float = true;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative_exponent = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    if (p == end || !is_digit(*p)) return nullptr;
    int e = 0, n = 0;
    for (; p < end && is_digit(*p); ++p) {
      if (++n > 4) return nullptr;
      e = e * 10 + (*p - '0');
    }
    scale += negative_exponent ? -e : e;
    is_float = true;
  }
  if (!is_float) {
    // The reader's integers: unsigned, or signed when negative, -0 a float.
    if (lost) return nullptr;
    if (!negative) {
      out = static_cast<float>(sig);
    } else if (sig == 0) {
      out = -0.0f;
    } else if (sig <= (uint64_t{1} << 63)) {
      out = static_cast<float>(static_cast<int64_t>(0 - sig));
    } else {
      out = static_cast<float>(-static_cast<double>(sig));
    }
    return p;
  }
  double d;
  if (!lost && sig == 0) {
    d = negative ? -0.0 : 0.0;
  } else if (!lost && sig <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    // Both factors are exact, so the one rounding of the product or the
    // quotient gives the nearest 64-bit float, which is what from_chars gives.
    d = scale < 0 ? static_cast<double>(sig) / kExactPowersOf10[-scale]
                  : static_cast<double>(sig) * kExactPowersOf10[scale];
    if (negative) d = -d;
  } else {
    auto r = std::from_chars(start, p, d);
    if (r.ec != std::errc() || r.ptr != p || std::isinf(d)) return nullptr;
  }
  // Narrowing beyond the 32-bit range would give an infinity: the reader
  // refuses such a number.
  const float f = narrow_decimal(d, start, p);
  if (std::isinf(f)) return nullptr;
  out = f;
  return p;
}

const char* scan_json_f32_array(const char* p, const char* end, std::vector<float>& out) {
  for (;;) {
    float x;
    const char* q = end - p >= kFastScanReach ? scan_plain_f32(p, x) : nullptr;
    if (!q) q = scan_json_f32(p, end, x);
    if (!q || q == end) return nullptr;
    out.push_back(x);
    p = q + 1;
    if (*q == ']') return p;
    if (*q != ',') return nullptr;
  }
}

float narrow_decimal(double d, const char* start, const char* end) {
  const float f = static_cast<float>(d);
  if (!std::isfinite(f) || static_cast<double>(f) == d) return f;
  // The 32-bit neighbour on d's other side; d halfway between the two is the
  // one case where the narrowing may differ from rounding the text once.
  const float g = std::nextafter(f, static_cast<double>(f) < d ? INFINITY : -INFINITY);
  if ((static_cast<double>(f) + static_cast<double>(g)) / 2 != d) return f;
  float once;
  auto r = std::from_chars(start, end, once);
  return r.ec == std::errc() && r.ptr == end ? once : f;
}

void append_json_f64(std::string& out, double v) { append_f64(out, v, 16); }

namespace {

// Two 8-byte words at w: the 16 bytes of a float's digits, or of some
// shifted out of them.
inline void put_words(char* w, unsigned __int128 x) {
  const uint64_t a = static_cast<uint64_t>(x), b = static_cast<uint64_t>(x >> 64);
  std::memcpy(w, &a, 8);
  std::memcpy(w + 8, &b, 8);
}

// The layout above for 32-bit floats (at most 9 digits, plain up to
// kk = 13) of a finite nonzero float's digits. The digits are read as the
// two words they were written as and moved in registers; 16 bytes are
// written wherever they go.
inline char* put_f32_text(char* w, const F32Digits& g) {
  uint64_t a, b;
  std::memcpy(&a, g.buf, 8);
  std::memcpy(&b, g.buf + 8, 8);
  const unsigned __int128 digits = static_cast<unsigned __int128>(b) << 64 | a;
  const int n = g.n, kk = g.kk;
  *w = '-';
  w += g.negative;
  if (kk > -5 && kk <= 0) {
    // 1234e-6 -> 0.001234
    std::memcpy(w, "0.0000", 6);
    w += 2 - kk;
    put_words(w, digits);
    return w + n;
  }
  if (kk - n >= 0 && kk <= 13) {
    // 1234e7 -> 12340000000.0
    put_words(w, digits);
    std::memset(w + n, '0', 16);
    w += kk;
    std::memcpy(w, ".0", 2);
    return w + 2;
  }
  if (kk > 0 && kk <= 13) {
    // 1234e-2 -> 12.34 (kk < n <= 9)
    put_words(w, digits);
    w += kk;
    *w = '.';
    put_words(w + 1, digits >> (8 * kk));
    return w + 1 + (n - kk);
  }
  // 1e30, 1.234e33, 1e-7
  *w++ = static_cast<char>(a);
  if (n > 1) {
    *w = '.';
    put_words(w + 1, digits >> 8);
    w += n;
  }
  *w++ = 'e';
  int e = kk - 1;
  if (e < 0) {
    *w++ = '-';
    e = -e;
  }
  if (e >= 10) *w++ = static_cast<char>('0' + e / 10);
  *w++ = static_cast<char>('0' + e % 10);
  return w;
}

inline char* put_f32_zero(char* w, float v) {
  if (!std::signbit(v)) return static_cast<char*>(std::memcpy(w, "0.0", 3)) + 3;
  return static_cast<char*>(std::memcpy(w, "-0.0", 4)) + 4;
}

}  // namespace

char* write_json_f32(char* w, float v) {
  if (v == 0) return put_f32_zero(w, v);
  // The exact integer method gives to_chars's digits, faster.
  return put_f32_text(w, shortest_f32_digits(v));
}

char* write_json_f32_list(char* w, const float* v, size_t n) {
  // The digits of a stretch of floats are worked out before any is laid
  // out: each float's digits then take no part in the next one's, and the
  // processor works on several at once (or the vector path four together).
  constexpr size_t kStretch = 32;
  F32Digits digits[kStretch];
  for (size_t at = 0; at < n; at += kStretch) {
    const size_t m = std::min(kStretch, n - at);
    shortest_f32_digits_many(v + at, m, digits);
    for (size_t i = 0; i < m; ++i) {
      if (at + i) *w++ = ',';
      const float x = v[at + i];
      if (x == 0) {
        w = put_f32_zero(w, x);
      } else if (std::isfinite(x)) {
        w = put_f32_text(w, digits[i]);
      } else {
        std::memcpy(w, "null", 4);
        w += 4;
      }
    }
  }
  return w;
}

void append_json_f32(std::string& out, float v) {
  char buf[kJsonF32Room];
  out.append(buf, static_cast<size_t>(write_json_f32(buf, v) - buf));
}

std::string display_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  Digits g = shortest_digits(v);
  std::string s;
  if (g.negative) s.push_back('-');
  const int n = g.n, kk = g.kk;
  if (kk <= 0) {
    s.append("0.");
    s.append(static_cast<size_t>(-kk), '0');
    s.append(g.d, n);
  } else if (kk >= n) {
    s.append(g.d, n);
    s.append(static_cast<size_t>(kk - n), '0');
    s.append(".0");
  } else {
    s.append(g.d, kk);
    s.push_back('.');
    s.append(g.d + kk, n - kk);
  }
  return s;
}

}  // namespace vesk
