#include "index/embedding_row_ids.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk {
namespace {

// The row ids against a vector of strings and a hash map under random
// appends, removals (the last row moving into the hole), retains and
// clears: ids of every length (a length of 128 or more takes a second
// length byte, the empty id included), enough removals for the arena to be
// written out again, enough rows for the index to grow.
TEST(EmbeddingRowIds, MatchesAVectorOfStringsAndAMap) {
  std::mt19937 rng(12);
  EmbeddingRowIds ids;
  std::vector<std::string> want;
  std::unordered_map<std::string, uint32_t> rows;
  size_t next = 0;
  auto fresh_id = [&] {
    std::string id = std::to_string(next++);
    switch (rng() % 8) {
      case 0:
        return std::string();
      case 1:
        return id + std::string(120 + rng() % 300, 'x');
      default:
        return id + std::string(rng() % 40, static_cast<char>('a' + rng() % 26));
    }
  };
  auto check = [&] {
    ASSERT_EQ(ids.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r) {
      ASSERT_EQ(ids[r], want[r]) << r;
      ASSERT_EQ(ids.find(want[r]), r) << want[r];
    }
    EXPECT_EQ(ids.find("absent"), std::nullopt);
  };
  for (int step = 0; step < 6000; ++step) {
    const uint32_t op = rng() % 100;
    if (op < 60 || want.empty()) {
      std::string id = fresh_id();
      if (rng() % 2) {
        // An id held already (now and then) keeps its row and adds none.
        if (!want.empty() && rng() % 4 == 0) id = want[rng() % want.size()];
        const auto [row, added] = ids.find_or_push_back(id);
        const auto held = rows.find(id);
        EXPECT_EQ(added, held == rows.end()) << id;
        if (held != rows.end()) {
          EXPECT_EQ(row, held->second) << id;
          continue;
        }
        EXPECT_EQ(row, want.size());
      } else {
        if (rows.contains(id)) continue;
        EXPECT_EQ(ids.push_back(id), want.size());
      }
      rows[id] = static_cast<uint32_t>(want.size());
      want.push_back(id);
    } else if (op < 95) {
      const uint32_t row = static_cast<uint32_t>(rng() % want.size());
      ids.erase(row);
      rows.erase(want[row]);
      if (row + 1 != want.size()) {
        want[row] = want.back();
        rows[want[row]] = row;
      }
      want.pop_back();
    } else if (op < 99) {
      std::vector<uint8_t> keep(want.size());
      const uint32_t share = rng() % 4;  // none, a third, two thirds, all
      for (auto& k : keep) k = share == 3 || rng() % 3 < share;
      ids.retain(keep);
      std::vector<std::string> kept;
      for (size_t r = 0; r < want.size(); ++r)
        if (keep[r]) kept.push_back(want[r]);
      want = std::move(kept);
      rows.clear();
      for (size_t r = 0; r < want.size(); ++r) rows[want[r]] = static_cast<uint32_t>(r);
    } else {
      if (rng() % 2) {
        ids.clear();
        want.clear();
        rows.clear();
      } else {
        ids.reserve(want.size() + 1000, 40000);
      }
    }
    if (step % 97 == 0) check();
  }
  check();
}

}  // namespace
}  // namespace vesk
