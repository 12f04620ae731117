// The shortest decimal digits that read back to a 32-bit float.
//
// For a finite nonzero float v: the digits d1..dn (no trailing zero) and the
// exponent kk of the decimal 0.d1..dn x 10^kk that reads back to v as a
// 32-bit float (round to nearest, ties to even), with no such decimal of
// fewer digits, and among those of n digits the one closest to v, a tie
// going to the even last digit. These are the digits std::to_chars gives in
// its shortest form; they are worked out here with integer arithmetic: the
// interval of reals that round to v is scaled by a power of ten (one 64-bit
// multiplication per end, exact enough to place every integer in or out of
// it), and the decimals of one digit fewer or of the scale's length are
// tried.
#pragma once

#include <cstddef>

namespace vesk {

struct F32Digits {
  // The n digits ('0'..'9', the first not '0', n at most 9) start at buf,
  // written as two 8-byte words, so that 16 bytes can be read from there.
  char buf[16];
  int n = 0;
  int kk = 0;
  bool negative = false;
  const char* digits() const { return buf; }
};

F32Digits shortest_f32_digits(float v);

// out[i] = shortest_f32_digits(v[i]) for each of the n floats that is
// finite and nonzero; the entries of the others are unspecified. Where the
// processor has AVX2, four floats are worked out side by side.
void shortest_f32_digits_many(const float* v, size_t n, F32Digits* out);

}  // namespace vesk
