// RunList against a plain vector: appends in and out of order, runs longer
// than a run may be, removals (of a list that reads its words in place too),
// and the bytes a number takes; a list's words as a checkpoint holds them
// taken only when they are runs of numbers below the limit.
#include "index/run_list.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vesk {
namespace {

std::vector<uint32_t> read(const RunList& l) {
  std::vector<uint32_t> out;
  l.for_each([&](uint32_t d) { out.push_back(d); });
  EXPECT_EQ(out.size(), l.size());
  return out;
}

TEST(RunList, MatchesAPlainVector) {
  struct Case {
    const char* name;
    std::vector<uint32_t> docs;
  };
  std::vector<Case> cases;
  std::vector<uint32_t> ascending, one_high, mixed;
  for (uint32_t d = 0; d < 300000; d += 7) ascending.push_back(d);
  for (uint32_t i = 0; i < 70000; ++i) one_high.push_back(5u << 16 | (i & 0xffff));  // more than a run holds
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) mixed.push_back(rng() % 4 == 0 ? rng() % 0x7fffffff : rng() % 200000);
  cases.push_back({"empty", {}});
  cases.push_back({"one", {0x7ffffffe}});
  cases.push_back({"ascending", ascending});
  cases.push_back({"one high half", one_high});
  cases.push_back({"mixed", mixed});
  for (const Case& c : cases) {
    RunList l;
    for (uint32_t d : c.docs) l.push_back(d);
    EXPECT_EQ(read(l), c.docs) << c.name;
    // The same list reading those words in place, as from a checkpoint.
    const std::vector<uint16_t> words(l.words().begin(), l.words().end());
    RunList borrowed;
    ASSERT_TRUE(borrowed.assign_words(words, 0x80000000u, true)) << c.name;
    EXPECT_EQ(read(borrowed), c.docs) << c.name;
    // Every third number out (and every copy of it); the rest in order,
    // and the list takes appends after.
    std::vector<uint32_t> kept;
    for (uint32_t d : c.docs)
      if (d % 3 != 0) kept.push_back(d);
    kept.push_back(123456);
    for (RunList* x : {&l, &borrowed}) {
      x->erase_if([](uint32_t d) { return d % 3 == 0; });
      x->push_back(123456);
      EXPECT_EQ(read(*x), kept) << c.name;
    }
    // The borrowed list changed a copy of its own, never the words it read.
    EXPECT_EQ(std::vector<uint16_t>(borrowed.words().begin(), borrowed.words().end()),
              std::vector<uint16_t>(l.words().begin(), l.words().end())) << c.name;
    EXPECT_NE(borrowed.words().data(), words.data()) << c.name;
    RunList again;
    ASSERT_TRUE(again.assign_words(words, 0x80000000u)) << c.name;
    EXPECT_EQ(read(again), c.docs) << c.name;
  }
  // Ascending numbers take two bytes each, with a run header per 65,536.
  RunList l;
  for (uint32_t d : ascending) l.push_back(d);
  l.shrink_to_fit();
  EXPECT_LE(static_cast<size_t>(l.end() - l.view().words), ascending.size() + 2 * (300000 / 65536 + 1));
}

TEST(RunList, WordsTakenOnlyAsRunsBelowTheLimit) {
  struct Case {
    const char* name;
    std::vector<uint16_t> words;
    uint32_t limit;
    std::vector<uint32_t> docs;  // empty: turned down (no case takes an empty list)
  };
  const std::vector<Case> cases = {
      {"two runs", {0, 2, 3, 9, 1, 1, 4}, 65541, {3, 9, 65540}},
      {"a number at the limit", {0, 2, 3, 9, 1, 1, 5}, 65541, {}},
      {"the largest low word last of several", {1, 3, 7, 0xfffe, 2}, 0x1ffff, {0x10007, 0x1fffe, 0x10002}},
      {"a low word of 0xffff at the limit", {1, 3, 7, 0xffff, 2}, 0x1ffff, {}},
      {"a low word of 0xffff just below it", {1, 3, 7, 0xffff, 2}, 0x20000, {0x10007, 0x1ffff, 0x10002}},
      {"a high half past the limit", {0, 1, 4, 2, 1, 0}, 0x1ffff, {}},
      {"a run header cut short", {0, 1, 4, 2}, 0x30000, {}},
      {"a run of no numbers", {0, 0}, 0x30000, {}},
      {"a run longer than its words", {0, 3, 1, 2}, 0x30000, {}},
  };
  for (const Case& c : cases) {
    RunList l;
    EXPECT_EQ(l.assign_words(c.words, c.limit), !c.docs.empty()) << c.name;
    if (!c.docs.empty()) EXPECT_EQ(read(l), c.docs) << c.name;
  }
}

}  // namespace
}  // namespace vesk
