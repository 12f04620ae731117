#include "model/link_target.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

int sign(int c) { return (c > 0) - (c < 0); }

// Texts of every form and at every border between them, and random ones.
std::vector<std::string> sample_texts() {
  std::vector<std::string> texts = {
      "",
      "a",
      std::string("a\0b", 3),           // a NUL inside a short text
      "abcdefg",                        // the longest inline text
      "abcdefgh",                       // the shortest heap text
      "0123456789ab",                   // canonical
      "000000000000",                   // canonical, number 0
      "ffffffffffff",                   // canonical, the largest
      "0123456789a",                    // hex, one digit short
      "0123456789abc",                  // hex, one digit long
      "0123456789AB",                   // upper-case hex: another text
      "0123456789ag",                   // 12 characters, not hex
      "0123456789a ",                   // 12 characters, a space
      "\xff\xfe\x80",                   // bytes above ASCII
      "0123456789ab\xff",               // a canonical id then more
      "a-target-id-longer-than-inline",
  };
  std::mt19937_64 rng(7);
  const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 200; ++i) {
    std::string t;
    switch (rng() % 4) {
      case 0:
      case 1:  // a canonical id, often sharing a prefix with another
        for (int d = 0; d < 12; ++d) t.push_back(kHex[d < 9 && rng() % 2 ? 0 : rng() % 16]);
        break;
      case 2:  // any bytes, of any length around the borders
        for (size_t n = rng() % 14; n > 0; --n) t.push_back(static_cast<char>(rng() % 256));
        break;
      default:  // a canonical id with one character changed
        for (int d = 0; d < 12; ++d) t.push_back(kHex[rng() % 16]);
        t[rng() % 12] = "gA/:`G"[rng() % 6];
    }
    texts.push_back(t);
  }
  return texts;
}

// A packed target reads back its text through every copy and move, and
// compares with any other target or text exactly as the texts compare.
TEST(LinkTarget, PackedTargetsReadAndCompareAsTheirTexts) {
  const std::vector<std::string> texts = sample_texts();
  std::vector<LinkTarget> targets;
  for (const std::string& t : texts) targets.emplace_back(t);
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(targets[i].text().view(), texts[i]) << i;
    LinkTarget copy(targets[i]);
    LinkTarget assigned;
    assigned = copy;
    LinkTarget moved(std::move(copy));
    EXPECT_EQ(moved.text().view(), texts[i]) << i;
    EXPECT_EQ(assigned.text().view(), texts[i]) << i;
    EXPECT_TRUE(copy.text().empty()) << i;  // NOLINT: a moved-from target is the empty text
    for (size_t j = 0; j < texts.size(); ++j) {
      const int want = sign(texts[i].compare(texts[j]));
      ASSERT_EQ(sign(targets[i].compare(LinkTarget::Probe(texts[j]))), want) << i << " " << j;
      ASSERT_EQ(targets[i] == targets[j], want == 0) << i << " " << j;
      ASSERT_EQ(targets[i] < targets[j], want < 0) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace vesk
