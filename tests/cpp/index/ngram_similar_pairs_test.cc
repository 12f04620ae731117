// NgramIndex::similar_pairs against the plain comparison of every pair of
// signatures, over texts from unrelated to identical, at several thresholds.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "index/ngram_index.h"

namespace vesk {
namespace {

using Pair = std::tuple<std::string, std::string, uint32_t>;

std::vector<Pair> every_pair(const NgramIndex& index, int min_equal) {
  std::vector<std::pair<std::string, CompactSignature>> sigs;
  index.visit_signatures([&](std::string_view id, const CompactSignature& s) { sigs.emplace_back(id, s); });
  std::vector<Pair> out;
  for (size_t i = 0; i < sigs.size(); ++i) {
    for (size_t j = i + 1; j < sigs.size(); ++j) {
      uint32_t equal = 0;
      for (int k = 0; k < kMinHashPermutations; ++k) equal += sigs[i].second[k] == sigs[j].second[k];
      if (static_cast<int>(equal) >= min_equal) out.emplace_back(sigs[i].first, sigs[j].first, equal);
    }
  }
  return out;
}

std::vector<Pair> banded(const NgramIndex& index, int min_equal) {
  std::vector<Pair> out;
  for (const auto& p : index.similar_pairs(min_equal)) out.emplace_back(p.first, p.second, p.equal_positions);
  return out;
}

// Sentences of a small vocabulary, each followed by variants that change one
// to three words, and some exact copies: pairs at every similarity.
NgramIndex corpus(uint32_t seed, size_t bases, uint16_t narrow = NgramIndex::kWideCode) {
  const char* words[] = {"kiln", "glaze", "clay", "wheel", "fire", "cone", "shelf", "bisque", "slip", "trim",
                         "the", "on", "at", "noon", "friday", "order", "packs", "crack", "matte", "gloss"};
  std::mt19937 rng(seed);
  auto word = [&] { return std::string(words[rng() % std::size(words)]); };
  NgramIndex index(narrow);
  int n = 0;
  for (size_t b = 0; b < bases; ++b) {
    std::vector<std::string> text;
    for (int w = 0; w < 12; ++w) text.push_back(word());
    auto join = [](const std::vector<std::string>& t) {
      std::string s;
      for (const auto& w : t) s += (s.empty() ? "" : " ") + w;
      return s;
    };
    index.insert("r" + std::to_string(n++), join(text));
    for (int v = 0; v < 3; ++v) {
      std::vector<std::string> variant = text;
      for (int c = 0; c <= v; ++c) variant[rng() % variant.size()] = word();
      index.insert("r" + std::to_string(n++), join(variant));
    }
    if (b % 4 == 0) index.insert("r" + std::to_string(n++), join(text));
  }
  // A removal frees a document number that a later insert takes again.
  index.remove("r3");
  index.insert("late", "kiln glaze clay wheel fire cone shelf bisque slip trim the on");
  return index;
}

TEST(NgramSimilarPairs, EqualToComparingEveryPair) {
  // The last corpus keeps most codes aside.
  for (const auto& [seed, narrow] : {std::pair<uint32_t, uint16_t>{1u, NgramIndex::kWideCode},
                                     {2u, NgramIndex::kWideCode}, {3u, NgramIndex::kWideCode}, {4u, 6}}) {
    const NgramIndex index = corpus(seed, 40, narrow);
    for (int min_equal : {0, 1, 64, 100, 109, 120, 128, 129}) {
      const std::vector<Pair> expected = every_pair(index, min_equal);
      EXPECT_EQ(banded(index, min_equal), expected) << "seed " << seed << ", at least " << min_equal;
      if (min_equal == 109) EXPECT_GT(expected.size(), 10u) << "the corpus holds near-duplicates";
    }
  }
}

// An index large enough that each grouping is cut into parts by its keys'
// hashes: the pairs stay those of comparing every pair.
TEST(NgramSimilarPairs, LargeIndexEqualToComparingEveryPair) {
  const NgramIndex index = corpus(4, 1200);
  ASSERT_GT(index.size(), 4096u);
  for (int min_equal : {64, 109}) {
    const std::vector<Pair> expected = every_pair(index, min_equal);
    EXPECT_EQ(banded(index, min_equal), expected) << "at least " << min_equal;
    EXPECT_GT(expected.size(), 1000u) << "the corpus holds near-duplicates";
  }
}

// A pair's places index the copy it came from: each place always names the
// same document, and no two places name one document.
TEST(NgramSimilarPairs, PlacesNameOneDocumentEach) {
  const NgramIndex index = corpus(2, 60);
  const NgramSignatureCopy copy = index.copy_signatures();
  std::vector<std::string> by_place(copy.size());
  std::map<std::string, uint32_t> by_id;
  const auto check = [&](uint32_t place, const std::string& id) {
    ASSERT_LT(place, copy.size());
    if (by_place[place].empty()) by_place[place] = id;
    EXPECT_EQ(by_place[place], id) << "place " << place;
    EXPECT_EQ(by_id.try_emplace(id, place).first->second, place) << id;
  };
  const std::vector<NgramSimilarPair> pairs = copy.similar_pairs(64);
  ASSERT_GT(pairs.size(), 100u);
  for (const NgramSimilarPair& p : pairs) {
    check(p.first_place, p.first);
    check(p.second_place, p.second);
  }
}

TEST(NgramSimilarPairs, FewerThanTwoDocumentsHaveNoPairs) {
  NgramIndex index;
  EXPECT_TRUE(index.similar_pairs(109).empty());
  index.insert("a", "fire the glaze kiln");
  EXPECT_TRUE(index.similar_pairs(0).empty());
  index.insert("b", "fire the glaze kiln");
  ASSERT_EQ(index.similar_pairs(109).size(), 1u);
  EXPECT_EQ(index.similar_pairs(109)[0].equal_positions, 128u);
}

}  // namespace
}  // namespace vesk
