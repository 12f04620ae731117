#include "index/packed_text_sdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The same packed bytes: the plain form refers to its positions, so those
// are compared instead of its header.
bool same_packed(const PackedSdr& a, const PackedSdr& b) {
  if (a.form() != b.form() || a.size() != b.size()) return false;
  if (a.form() == PackedSdr::Form::kPlain) return std::ranges::equal(a.plain(), b.plain());
  return a.byte_size() == b.byte_size() && std::memcmp(&a, &b, a.byte_size()) == 0;
}

std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, size_t length) {
  std::string text;
  while (text.size() < length) text += pieces[rng() % pieces.size()];
  return text;
}

// The store road's one-pass encoding gives what encoding the text and then
// packing it give, in both ranges: blank and very short texts, ASCII texts
// of every length up to a few thousand bytes (digits, capitals, repeated
// words, so that the n-grams give repeats), texts with multi-byte characters
// and white space to trim, and one whose n-gram lists outgrow the grams form
// (over 65,535 distinct 4-grams), which is packed as its positions. The
// packing alone, which reads the positions out only where it packs them
// (dense core texts), gives the same bytes; the calls alternate on one
// thread, so a position set left unemptied would show in the next text.
TEST(PackedTextSdr, OnePassMatchesEncodingThenPacking) {
  std::mt19937 rng(17);
  const std::vector<std::string> ascii = {"a", "b", "k", "Q", "z", "7", "0", " ", "-", ".", "the ", "kiln ", "42"};
  const std::vector<std::string> mixed = {"a", "é", "ß", "Ω", "中", "😀", " ", "9", "Straße ", "ΟΔΟΣ"};
  std::vector<std::string> texts = {"", "   ", "\u00a0\u3000", "a", "Ab", "a1c", "abcd", " x ", "é", "中文",
                                    "We decided to fire the glaze batch at 1240 degrees",
                                    "\u00a0Note: the ferry leaves at dawn\u3000"};
  for (size_t len : {5, 9, 31, 64, 150, 400, 1000, 4000}) {
    texts.push_back(random_text(rng, ascii, len));
    texts.push_back(random_text(rng, mixed, len));
  }
  for (int t = 0; t < 100; ++t) texts.push_back(random_text(rng, t % 2 ? ascii : mixed, 1 + rng() % 300));
  std::string huge;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 .,-";
  for (int i = 0; i < 80000; ++i) huge += alphabet[rng() % alphabet.size()];
  texts.push_back(huge);

  size_t forms[2] = {};  // packings as positions, as grams
  for (const std::string& text : texts) {
    for (SdrRange range : {SdrRange::General, SdrRange::Core}) {
      const Sdr expected = encode_sdr(SdrEncoder{}, text, range, SdrCase::Fold);
      const auto packed = pack_text_sdr(SdrEncoder{}, text, range, expected);
      const PackedTextSdr got = encode_and_pack_text_sdr(SdrEncoder{}, text, range);
      const std::string what = text.substr(0, 40) + (range == SdrRange::Core ? " (core)" : " (general)");
      ASSERT_TRUE(got.sdr && got.packed) << what;
      EXPECT_EQ(*got.sdr, expected) << what;
      EXPECT_TRUE(same_packed(got.packed->get(), packed->get())) << what;
      const auto alone = pack_text_sdr(SdrEncoder{}, text, range);
      EXPECT_TRUE(same_packed(alone->get(), packed->get())) << what;
      ++forms[alone->get().form() == PackedSdr::Form::kGrams];
    }
  }
  // Both of the packing's ends were taken.
  EXPECT_GT(forms[0], 0u);
  EXPECT_GT(forms[1], 0u);
}

}  // namespace
}  // namespace vesk
