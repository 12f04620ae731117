#include "maintenance/cycle_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

std::vector<std::string> ids(const RecordMap& m) {
  std::vector<std::string> out;
  for (const auto& [id, r] : m) out.push_back(id);
  return out;
}

// The snapshot made from a copy of the whole map, and the one taken from
// the map in parts, hold what the snapshot taken from the map holds, in the
// same order, whether every record is valid (the copy is kept) or some are
// not (they are left out).
TEST(CycleSnapshot, FromACopyOrInPartsIsTheSnapshotOfTheMap) {
  const double now = 1000.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::optional<double> from, until;  // of the third of five records
    double now;
  } cases[] = {
      {std::nullopt, std::nullopt, now}, {500.0, 2000.0, now}, {2000.0, std::nullopt, now},
      {std::nullopt, 1000.0, now},       {nan, std::nullopt, now}, {std::nullopt, std::nullopt, nan},
  };
  for (const auto& c : cases) {
    RecordMap map;
    for (const char* id : {"e", "b", "d", "a", "c"}) {
      Record r;
      r.id = id;
      r.content = std::string("text ") + id;
      if (r.id == "d") {
        r.valid_from = c.from;
        r.valid_until = c.until;
      }
      map.insert_or_assign(r.id, r);
    }
    const CycleSnapshot want = take_cycle_snapshot(map, c.now);
    RecordMap copy = map;
    const CycleSnapshot got = cycle_snapshot_of(std::move(copy), c.now);
    EXPECT_EQ(ids(got), ids(want));
    for (const auto& [id, r] : want) EXPECT_EQ(got.find(id)->second.content, r.content);
    const Guarded<RecordMap> held(std::in_place, map);
    const CycleSnapshot parts = take_cycle_snapshot_in_parts(held, c.now);
    EXPECT_EQ(ids(parts), ids(want));
    EXPECT_TRUE(parts == want);
  }
}

// Several parts' worth of records, one in seven no longer valid: the parts
// keep the map's order across their seams.
TEST(CycleSnapshot, InPartsOverManyParts) {
  RecordMap map;
  size_t ended = 0;
  for (int i = 0; i < 9001; ++i) {
    Record r;
    r.id = "r" + std::to_string((i * 7919) % 9001);
    r.content = "text " + std::to_string(i);
    if (i % 7 == 3) {
      r.valid_until = 10.0;
      ++ended;
    }
    map.insert_or_assign(r.id, r);
  }
  const CycleSnapshot want = take_cycle_snapshot(map, 100.0);
  const Guarded<RecordMap> held(std::in_place, std::move(map));
  const CycleSnapshot got = take_cycle_snapshot_in_parts(held, 100.0);
  ASSERT_EQ(want.size(), 9001u - ended);
  EXPECT_EQ(ids(got), ids(want));
  EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace vesk
