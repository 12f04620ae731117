#include "base/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

uint32_t zlib_crc(std::string_view s) {
  return static_cast<uint32_t>(::crc32_z(0L, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// Large inputs are summed in pieces: the value is zlib's, at the threshold,
// on a piece boundary and with a short last piece.
TEST(Crc32, PiecesGiveZlibsValue) {
  EXPECT_EQ(crc32_ieee("123456789"), 0xCBF43926u);
  std::string bytes(5 * kCrc32PieceBytes + 12345, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (const size_t n : {2 * kCrc32PieceBytes - 1, 2 * kCrc32PieceBytes, 3 * kCrc32PieceBytes, bytes.size()}) {
    const std::string_view s(bytes.data(), n);
    EXPECT_EQ(crc32_ieee(s), zlib_crc(s)) << n;
  }
}

}  // namespace
}  // namespace vesk
