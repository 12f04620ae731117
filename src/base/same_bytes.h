// same_bytes: whether two runs of n bytes are equal, by fixed-size loads.
//
// Keys and terms are a few bytes long, and a call of memcmp for each
// comparison costs more than the comparison itself: eight bytes at a time
// (the last eight overlapping) from eight up, two overlapping four-byte
// loads from four, and the first, middle and last byte below that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk {

[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, size_t n) {
  auto word = [](const char* at) {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
  };
  auto half = [](const char* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word(a + i) != word(b + i)) return false;
    return word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) return ((half(a) ^ half(b)) | (half(a + n - 4) ^ half(b + n - 4))) == 0;
  if (n == 0) return true;
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

}  // namespace vesk
