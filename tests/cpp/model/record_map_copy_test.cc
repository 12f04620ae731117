#include "model/record_map_copy.h"
#include "model/record_map_for_each.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

std::vector<std::string> keys_of(const RecordMap& m) {
  std::vector<std::string> out;
  for (const auto& [id, r] : m) out.push_back(id);
  return out;
}

// The copy equals the map and iterates in its order, also when erasures left
// gaps in it, and stays a working map (lookups, erasures, later insertions);
// a filtered copy holds the records the filter keeps, in the same order.
TEST(RecordMapCopy, EqualsTheMapInItsOrder) {
  for (const size_t n : {0u, 1u, 300u, 5000u}) {
    RecordMap m;
    for (size_t i = 0; i < n; ++i) {
      Record r;
      r.id = "id" + std::to_string((i * 7919) % 100003);
      r.content = "content " + std::to_string(i);
      r.connections["x" + std::to_string(i % 13)] = 0.5f;
      m.insert_or_assign(r.id, r);
    }
    for (size_t i = 0; i < n; i += 3) m.erase("id" + std::to_string((i * 7919) % 100003));
    RecordMap copy = copy_record_map(m);
    EXPECT_EQ(copy, m) << n;
    EXPECT_EQ(keys_of(copy), keys_of(m)) << n;
    // With a filter: the records it keeps, in the map's order.
    auto keep = [](const Record& r) { return r.content.back() % 2 == 0; };
    RecordMap filtered;
    for (const auto& [id, r] : m)
      if (keep(r)) filtered.insert_or_assign(id, r);
    const RecordMap kept = copy_record_map(m, keep);
    EXPECT_EQ(kept, filtered) << n;
    EXPECT_EQ(keys_of(kept), keys_of(filtered)) << n;
    for (const auto& [id, r] : m) ASSERT_NE(copy.find_value(id), &r);
    if (m.empty()) continue;
    const std::string first = keys_of(copy).front();
    copy.erase(first);
    m.erase(first);
    copy.insert_or_assign("late", Record{});
    m.insert_or_assign("late", Record{});
    EXPECT_EQ(keys_of(copy), keys_of(m)) << n;
    EXPECT_NE(copy.find_value("late"), nullptr);
  }
}

// Every record is visited once, across block boundaries and past gaps.
TEST(RecordMapForEach, VisitsEveryRecordOnce) {
  for (const size_t n : {0u, 1u, 255u, 256u, 257u, 3000u}) {
    RecordMap m;
    for (size_t i = 0; i < 2 * n; ++i) m["id" + std::to_string(i)].activation_count = 0;
    for (size_t i = 1; i < 2 * n; i += 2) m.erase("id" + std::to_string(i));
    for_each_record_side_by_side(m, [](Record& r) { ++r.activation_count; });
    size_t visited = 0;
    for (const auto& [id, r] : m) visited += r.activation_count == 1 ? 1 : 0;
    EXPECT_EQ(visited, n);
    EXPECT_EQ(m.size(), n);
  }
}

}  // namespace
}  // namespace vesk
