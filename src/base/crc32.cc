#include "base/crc32.h"

#include <immintrin.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <vector>

namespace vesk {

namespace {

uint32_t zlib_update(uint32_t crc, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(p), static_cast<z_size_t>(n)));
}

// Below this many bytes zlib's tables are as quick as setting up the fold.
constexpr size_t kFoldMinimum = 64;

// One lane folded into the next across 128 bits: lane * x^128 + next, with
// `k` holding x^(128+32) and x^(128-32) (reflected).
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i fold_lane(__m128i lane, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds n bytes (n >= 64, a multiple of 16) into the reflected CRC register
// `reg` (zlib's value inverted) by carry-less multiplication: four 128-bit
// lanes are folded across 512 bits at a time, then into one lane, then
// reduced to 64 and 32 bits, the last step a Barrett reduction. The constants
// are powers of x modulo the IEEE polynomial, bit-reflected:
//   x^(512+32) and x^(512-32) for the four-lane fold, x^(128+32) and
//   x^(128-32) for the one-lane fold, x^64 for 64 -> 32 bits, and the
//   polynomial with floor(x^64 / P) for the Barrett step.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_register(uint32_t reg, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += 64;
  n -= 64;
  while (n >= 64) {
    const __m128i l1 = _mm_clmulepi64_si128(x1, k1k2, 0x00), l2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
    const __m128i l3 = _mm_clmulepi64_si128(x3, k1k2, 0x00), l4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, l1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, l2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, l3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, l4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    n -= 64;
  }
  x1 = fold_lane(x1, x2, k3k4);
  x1 = fold_lane(x1, x3, k3k4);
  x1 = fold_lane(x1, x4, k3k4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold_lane(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k3k4);

  // 128 -> 64 bits.
  __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  // 64 -> 32 bits.
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), t);
  // Barrett reduction to the 32-bit remainder.
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

uint32_t folded_update(uint32_t crc, const uint8_t* p, size_t n) {
  const size_t whole = n & ~size_t{15};
  crc = ~fold_register(~crc, p, whole);
  return whole == n ? crc : zlib_update(crc, p + whole, n - whole);
}

using Update = uint32_t (*)(uint32_t, const uint8_t*, size_t);

Update pick_update() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") ? folded_update : zlib_update;
}

}  // namespace

uint32_t crc32_ieee_update(uint32_t crc, std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < kFoldMinimum) return zlib_update(crc, p, bytes.size());
  static const Update update = pick_update();
  return update(crc, p, bytes.size());
}

uint32_t crc32_ieee_combine(uint32_t first, uint32_t second, uint64_t second_size) {
  return static_cast<uint32_t>(::crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

uint32_t crc32_ieee_in_pieces(std::string_view bytes) {
  const size_t pieces = (bytes.size() + kCrc32PieceBytes - 1) / kCrc32PieceBytes;
  std::vector<uLong> sums(pieces);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t i) {
    sums[i] = crc32_ieee_update(0, bytes.substr(i * kCrc32PieceBytes, kCrc32PieceBytes));
  });
  uLong crc = sums[0];
  for (size_t i = 1; i < pieces; ++i) {
    const size_t size = std::min(kCrc32PieceBytes, bytes.size() - i * kCrc32PieceBytes);
    crc = ::crc32_combine(crc, sums[i], static_cast<z_off_t>(size));
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace vesk
