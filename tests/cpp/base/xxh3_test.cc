#include "base/xxh3.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>
#include <string>

namespace vesk {
namespace {

// The library is the reference: a checkpoint written by one build is checked
// by another, so every value must be the library's.
TEST(Xxh3, ValuesAreTheLibrarys) {
  std::mt19937 rng(3);
  std::string bytes((size_t{1} << 21) + 64, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  // Every length through the short forms, the long form's first stripes and
  // its first block boundary (1024 bytes), at every alignment of a stripe's
  // lanes.
  for (size_t n = 0; n <= 1100; ++n)
    for (size_t offset = 0; offset < 8; ++offset) {
      const std::string_view s(bytes.data() + offset, n);
      ASSERT_EQ(xxh3_64(s), XXH3_64bits(s.data(), s.size())) << n << " at " << offset;
    }
  // Many blocks, with whole and partial last stripes.
  for (const size_t n : {size_t{4096}, size_t{65537}, size_t{1} << 20, (size_t{1} << 21) + 63}) {
    const std::string_view s(bytes.data() + 1, n);
    EXPECT_EQ(xxh3_64(s), XXH3_64bits(s.data(), s.size())) << n;
  }
  for (const char c : {'\0', '\xff'}) {
    const std::string same(100000, c);
    EXPECT_EQ(xxh3_64(same), XXH3_64bits(same.data(), same.size())) << int(c);
  }
}

// Bytes hashed in pieces of every kind of size (none, short, a stripe's
// remainder, many blocks) give the value of the bytes whole.
TEST(Xxh3, PiecesGiveTheWholesValue) {
  std::mt19937 rng(5);
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  for (const size_t n : {size_t{0}, size_t{17}, size_t{240}, size_t{241}, size_t{1024}, size_t{1025}, bytes.size()}) {
    for (int round = 0; round < 20; ++round) {
      Xxh3Stream stream;
      for (size_t at = 0; at < n;) {
        const size_t step = std::min<size_t>(n - at, round % 2 ? rng() % 300 : rng() % 70000);
        stream.update(bytes.data() + at, step);
        at += step;
      }
      ASSERT_EQ(stream.digest(), XXH3_64bits(bytes.data(), n)) << n << " round " << round;
    }
  }
}

}  // namespace
}  // namespace vesk
