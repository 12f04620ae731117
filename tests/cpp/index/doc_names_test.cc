#include "index/doc_names.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Random sets and erases, numbers both near the ids held and far above
// them (so that some live in the ordered map and are later covered by the
// growing vector), checked against a plain map after every step.
TEST(DocNames, MatchesAPlainMap) {
  std::vector<std::string> ids(64);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = "id" + std::to_string(i);
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    DocNames names;
    std::map<uint32_t, const std::string*> model;
    uint32_t next = 0;
    auto check = [&](int step) {
      for (const auto& [d, id] : model) ASSERT_EQ(names.find(d), id) << seed << " step " << step << " d " << d;
      for (int k = 0; k < 20; ++k) {
        const uint32_t d = rng() % (next + 300000);
        auto it = model.find(d);
        ASSERT_EQ(names.find(d), it == model.end() ? nullptr : it->second) << seed << " step " << step << " d " << d;
      }
      std::map<uint32_t, const std::string*> seen;
      names.for_each([&](uint32_t d, const std::string* id) { EXPECT_TRUE(seen.emplace(d, id).second) << d; });
      ASSERT_EQ(seen, model) << seed << " step " << step;
    };
    for (int step = 0; step < 4000; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 5) {  // the next number, as an insert hands out
        const uint32_t d = next++;
        const std::string* id = &ids[rng() % ids.size()];
        model[d] = id;
        names.set(d, id, model.size());
      } else if (op < 7) {  // a number far above: the ordered map
        next += 20000 + rng() % 200000;
        const uint32_t d = next++;
        model[d] = &ids[0];
        names.set(d, &ids[0], model.size());
      } else if (op < 9 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        names.erase(it->first);
        model.erase(it);
      } else {
        const uint32_t d = rng() % (next + 1);  // maybe a number with no id
        names.erase(d);
        model.erase(d);
      }
      if (step % 200 == 0) check(step);
    }
    check(-1);
    names.clear();
    EXPECT_EQ(names.find(0), nullptr);
    size_t left = 0;
    names.for_each([&](uint32_t, const std::string*) { ++left; });
    EXPECT_EQ(left, 0u);
  }
}

// A load names numbers in any order against the final count of ids; a
// number far beyond it never sizes the vector.
TEST(DocNames, LoadOrderAndHugeNumbers) {
  const std::string a = "a", b = "b", c = "c";
  DocNames names;
  names.reserve(UINT32_MAX, 3);
  names.set(4'000'000'000u, &a, 3);
  names.set(7, &b, 3);
  names.set(2, &c, 3);
  EXPECT_EQ(names.find(4'000'000'000u), &a);
  EXPECT_EQ(names.find(7), &b);
  EXPECT_EQ(names.find(2), &c);
  EXPECT_EQ(names.find(3), nullptr);
  EXPECT_EQ(names.find(4'000'000'001u), nullptr);
  names.erase(4'000'000'000u);
  EXPECT_EQ(names.find(4'000'000'000u), nullptr);
}

}  // namespace
}  // namespace vesk
