// RunList against a plain vector: appends in and out of order, runs longer
// than a run may be, removals, and the bytes a number takes.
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
    // Every third number out (and every copy of it); the rest in order,
    // and the list takes appends after.
    std::vector<uint32_t> kept;
    for (uint32_t d : c.docs)
      if (d % 3 != 0) kept.push_back(d);
    l.erase_if([](uint32_t d) { return d % 3 == 0; });
    kept.push_back(123456);
    l.push_back(123456);
    EXPECT_EQ(read(l), kept) << c.name;
  }
  // Ascending numbers take two bytes each, with a run header per 65,536.
  RunList l;
  for (uint32_t d : ascending) l.push_back(d);
  l.shrink_to_fit();
  EXPECT_LE(static_cast<size_t>(l.end() - l.view().words), ascending.size() + 2 * (300000 / 65536 + 1));
}

}  // namespace
}  // namespace vesk
