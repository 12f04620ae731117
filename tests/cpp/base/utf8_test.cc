#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Utf8, ValidationAndLossyDecoding) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in;
    std::optional<size_t> error_at;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain ascii text", std::nullopt, "plain ascii text"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", 1, "a" + r + "b"},
      {"\xC0\xAF", 0, r + r},                      // overlong
      {"\xED\xA0\x80", 0, r + r + r},              // surrogate
      {"\xF4\x90\x80\x80", 0, r + r + r + r},      // above U+10FFFF
      {"x\xE2\x82", 1, "x" + r},                   // cut short: one replacement
      {"\xF0\x9F\x98" "A", 0, r + "A"},
      {"12345678\x80", 8, "12345678" + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_error_offset(c.in), c.error_at) << c.in;
    EXPECT_EQ(decode_utf8_lossy(c.in), c.lossy) << c.in;
  }
}

// Texts of 0 to 24 bytes, ASCII, or with one byte of 0x80 or above at each
// place: the word test must see it wherever it falls (the overlapping last
// word, the byte loop under eight), and the UTF-8 check must then look.
TEST(Utf8, AsciiTestSeesAHighByteAnywhere) {
  for (size_t n = 0; n <= 24; ++n) {
    const std::string ascii(n, 'a');
    EXPECT_TRUE(all_ascii_bytes(ascii)) << n;
    EXPECT_EQ(utf8_error_offset(ascii), std::nullopt) << n;
    for (size_t at = 0; at < n; ++at) {
      std::string high = ascii;
      high[at] = '\x80';
      EXPECT_FALSE(all_ascii_bytes(high)) << n << " at " << at;
      EXPECT_EQ(utf8_error_offset(high), at) << n << " at " << at;
    }
  }
}

TEST(Utf8, PrefixWithinCutsAtACharacterBoundary) {
  const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  struct Case {
    std::string in;
    size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"short", 50, "short"},
      {"abcdef", 3, "abc"},
      {"ab" + e, 3, "ab"},
      {"ab" + e, 4, "ab" + e},
      {"a" + euro + "b", 3, "a"},
      {smile + smile, 7, smile},
      {smile, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix_within(c.in, c.limit), c.want) << c.in << " " << c.limit;
}

}  // namespace
}  // namespace vesk
