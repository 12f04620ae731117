#include "base/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vesk {
namespace {

// zlib is the reference: every value must be the one it gives.
uint32_t zlib_crc(std::string_view s, uint32_t crc = 0) {
  return static_cast<uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Every length around the fold's thresholds (below 64, one lane, the four
// lanes, a tail that is not a multiple of 16), at every alignment, from a
// zero and a non-zero starting checksum; and inputs of repeated bytes.
TEST(Crc32, FoldedSumsAreZlibs) {
  EXPECT_EQ(crc32_ieee("123456789"), 0xCBF43926u);
  const std::string bytes = random_bytes(20000, 1);
  for (size_t n = 0; n <= 300; ++n)
    for (size_t offset = 0; offset < 16; ++offset) {
      const std::string_view s(bytes.data() + offset, n);
      ASSERT_EQ(crc32_ieee(s), zlib_crc(s)) << n << " at " << offset;
      ASSERT_EQ(crc32_ieee_update(0x9e3779b9u, s), zlib_crc(s, 0x9e3779b9u)) << n << " at " << offset;
    }
  for (const size_t n : {size_t{1023}, size_t{4096}, size_t{8517}, size_t{19999}}) {
    const std::string_view s(bytes.data() + 1, n);
    EXPECT_EQ(crc32_ieee(s), zlib_crc(s)) << n;
  }
  for (const char c : {'\0', '\xff', 'a'}) {
    const std::string same(5000, c);
    EXPECT_EQ(crc32_ieee(same), zlib_crc(same)) << int(c);
  }
}

// A checksum continued piece by piece over random cuts is the whole one's.
TEST(Crc32, UpdatesChainAcrossCuts) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::string bytes = random_bytes(rng() % 9000, round);
    uint32_t crc = 0;
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, rng() % 700);
      crc = crc32_ieee_update(crc, std::string_view(bytes).substr(at, n));
      at += n;
    }
    ASSERT_EQ(crc, zlib_crc(bytes)) << bytes.size();
  }
}

// Large inputs are summed in pieces: the value is zlib's, at the threshold,
// on a piece boundary and with a short last piece.
TEST(Crc32, PiecesGiveZlibsValue) {
  std::string bytes(5 * kCrc32PieceBytes + 12345, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (const size_t n : {2 * kCrc32PieceBytes - 1, 2 * kCrc32PieceBytes, 3 * kCrc32PieceBytes, bytes.size()}) {
    const std::string_view s(bytes.data(), n);
    EXPECT_EQ(crc32_ieee(s), zlib_crc(s)) << n;
  }
}

}  // namespace
}  // namespace vesk
