#include "recall/score_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/link_target.h"

namespace vesk {
namespace {

// Random keys of every form a link target decodes to (an id held as a
// number, a short text held inline, a long text held elsewhere), as texts,
// decoded targets and held targets (equal texts in two targets), summed and
// maxed as the fusion and the expansion do, against a std::map, through
// many growths of the table, and in tables emptied and used again.
TEST(ScoreTable, MatchesAMapOfEveryKey) {
  std::mt19937_64 rng(5);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    char hex[13];
    std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffull));
    switch (i % 4) {
      case 0: texts.emplace_back(hex); break;
      case 1: texts.push_back("k" + std::to_string(rng() % 500)); break;
      case 2: texts.push_back("a longer target id " + std::to_string(rng() % 700)); break;
      default: texts.push_back(i % 8 == 3 ? std::string() : std::string(1 + rng() % 20, 'x')); break;
    }
  }
  std::vector<LinkTarget> targets(texts.begin(), texts.end());
  // Copies: equal texts in other targets (a long text in another heap block).
  const std::vector<LinkTarget> copies = targets;
  // Tables kept from round to round, emptied by clear(), as a thread keeps them.
  ScoreTable<LinkTargetText> kept_best;
  ScoreTable<std::string_view> kept_sum;
  for (size_t expected : {0, 1, 100, 5000, 3}) {
    kept_best.clear();
    kept_sum.clear();
    kept_best.reserve(expected);
    ScoreTable<LinkTargetText> fresh_best(expected);
    ScoreTable<std::string_view> fresh_sum(expected);
    const bool kept = expected % 2 == 1;
    ScoreTable<LinkTargetText>& best = kept ? kept_best : fresh_best;
    ScoreTable<std::string_view>& sum = kept ? kept_sum : fresh_sum;
    ScoreTable<const LinkTarget*> held_best(expected);
    std::map<std::string, float> model_best, model_sum;
    for (int step = 0; step < 20000; ++step) {
      const size_t i = rng() % targets.size();
      const float c = static_cast<float>(rng() % 1000) / 7.0f;
      auto [at, inserted] = best.try_emplace(targets[i].text(), c);
      auto [m, fresh] = model_best.try_emplace(texts[i], c);
      ASSERT_EQ(inserted, fresh);
      if (!inserted && c > *at) *at = c;
      auto [held, held_inserted] = held_best.try_emplace(rng() % 2 ? &targets[i] : &copies[i], c);
      ASSERT_EQ(held_inserted, fresh);
      if (!held_inserted && c > *held) *held = c;
      if (!fresh && c > m->second) m->second = c;
      sum[texts[i]] += c;
      model_sum[texts[i]] += c;
    }
    std::map<std::string, float> got_best, got_sum, got_held;
    held_best.for_each([&](const LinkTarget* k, float v) { EXPECT_TRUE(got_held.emplace(k->text().str(), v).second); });
    EXPECT_EQ(got_held, model_best);
    best.for_each([&](const LinkTargetText& k, float v) { EXPECT_TRUE(got_best.emplace(k.str(), v).second); });
    sum.for_each([&](std::string_view k, float v) { EXPECT_TRUE(got_sum.emplace(std::string(k), v).second); });
    EXPECT_EQ(got_best, model_best);
    EXPECT_EQ(got_sum, model_sum);
    EXPECT_EQ(best.size(), model_best.size());
    EXPECT_EQ(sum.size(), model_sum.size());
  }
}

}  // namespace
}  // namespace vesk
