#include "index/record_id_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk {
namespace {

// A large first batch into an empty table is taken in parallel. Whatever
// way it is taken, the table must behave as if each id had been acquired in
// turn: the same numbers, every id found, holders counted, numbers freed and
// handed out again. Batches naming an id twice (early, late, many times)
// must still give each repeat its first number.
TEST(RecordIdTable, LargeFirstBatchActsAsOneAtATime) {
  struct Case {
    const char* name;
    size_t size;
    std::vector<std::pair<size_t, size_t>> repeats;  // (at, copy of)
  };
  const std::vector<Case> cases = {
      {"unique", 40000, {}},
      {"just below the parallel size", 16383, {}},
      {"a repeat at the end", 30000, {{29999, 5}}},
      {"a repeat at the start", 30000, {{1, 0}}},
      {"many repeats", 30000, {{100, 50}, {20000, 100}, {25000, 19999}, {29000, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts(c.size);
    for (size_t i = 0; i < c.size; ++i) {
      // Short ids live inside the entry, long ones on the heap.
      texts[i] = i % 3 == 0 ? "a-record-id-longer-than-sixteen-" + std::to_string(i) : std::to_string(i);
    }
    for (const auto& [at, of] : c.repeats) texts[at] = texts[of];
    const std::vector<std::string_view> ids(texts.begin(), texts.end());

    RecordIdTable batch, turn;
    std::vector<uint32_t> got(ids.size()), want(ids.size());
    batch.acquire_all(ids, got.data());
    for (size_t i = 0; i < ids.size(); ++i) want[i] = turn.acquire(ids[i]);
    ASSERT_EQ(got, want);
    ASSERT_EQ(batch.size(), turn.size());
    ASSERT_EQ(batch.limit(), turn.limit());
    for (size_t i = 0; i < ids.size(); ++i) {
      ASSERT_EQ(batch.find(ids[i]), want[i]) << i;
      ASSERT_EQ(batch.id(got[i]), ids[i]) << i;
    }
    EXPECT_FALSE(batch.find("not an id"));

    // Every other holder lets go: a number held twice stays, the rest go
    // and are handed out again, as in the table filled in turn.
    std::vector<uint32_t> gone;
    for (size_t i = 0; i < ids.size(); i += 2) gone.push_back(got[i]);
    batch.release_all(gone);
    turn.release_all(gone);
    ASSERT_EQ(batch.size(), turn.size());
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(batch.find(ids[i]), turn.find(ids[i])) << i;
    for (const char* id : {"new-1", "new-2", "a-new-id-longer-than-sixteen"}) EXPECT_EQ(batch.acquire(id), turn.acquire(id));

    // A second large batch of the same ids counts holders on the table
    // that holds them.
    batch.acquire_all(ids, got.data());
    turn.acquire_all(ids, want.data());
    EXPECT_EQ(got, want);
    EXPECT_EQ(batch.size(), turn.size());
  }
}

}  // namespace
}  // namespace vesk
