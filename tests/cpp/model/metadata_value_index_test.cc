#include "model/metadata_value_index.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace vesk {
namespace {

const std::vector<std::string> kValues = {"a", "b", "c", ""};

std::vector<std::string> ids_of(const std::vector<const Record*>& records) {
  std::vector<std::string> ids;
  for (const Record* r : records) ids.push_back(r->id);
  return ids;
}

// What a walk of the whole map finds.
std::vector<std::string> scan(const RecordMap& map, std::string_view key, const std::string* value) {
  std::vector<std::string> ids;
  for (const auto& [id, r] : map) {
    auto it = r.metadata.find(key);
    if (it != r.metadata.end() && (!value || it->second == *value)) ids.push_back(id);
  }
  return ids;
}

void expect_same_as_scan(const MetadataValueIndex& index, const RecordMap& map, std::string_view key) {
  EXPECT_EQ(ids_of(index.records_with_key(map, key)), scan(map, key, nullptr)) << key;
  for (const std::string& v : kValues) {
    const std::vector<std::string> want = scan(map, key, &v);
    EXPECT_EQ(ids_of(index.records_with_value(map, key, v)), want) << key << "=" << v;
    const Record* first = index.first_with_value(map, key, v);
    EXPECT_EQ(first ? first->id : "", want.empty() ? "" : want.front()) << key << "=" << v;
  }
}

// Insertions, replacements that add, change or drop the keys, and erasures,
// with the map compacting on the way: every answer stays what a scan gives,
// in map order, for an indexed key and for one that is not.
TEST(MetadataValueIndex, AnswersAsAWalkOfTheMapWould) {
  const std::string_view keys[] = {"k2", "k1"};  // not in byte order
  MetadataValueIndex index(keys);
  RecordMap map;
  std::mt19937 rng(5);
  auto random_metadata = [&] {
    StringMap m;
    for (const char* key : {"k1", "k2", "k3"}) {
      if (rng() % 3) m[key] = kValues[rng() % kValues.size()];
    }
    return m;
  };
  int next_id = 0;
  for (int step = 0; step < 3000; ++step) {
    const int op = map.empty() ? 0 : static_cast<int>(rng() % 3);
    if (op == 0) {
      Record r;
      r.id = "r" + std::to_string(next_id++);
      r.metadata = random_metadata();
      index.note_insert(r);
      std::string id = r.id;
      map.insert_or_assign(std::move(id), std::move(r));
    } else {
      // A random present record: walk to it.
      auto it = map.begin();
      for (size_t n = rng() % map.size(); n > 0; --n) ++it;
      if (op == 1) {
        Record next = it->second;
        next.metadata = random_metadata();
        index.note_replace(it->second, next);
        it->second = std::move(next);
      } else {
        index.note_remove(it->second);
        map.erase(it);
      }
    }
    if (step % 100 == 0) {
      for (std::string_view key : {"k1", "k2", "k3"}) expect_same_as_scan(index, map, key);
    }
  }
  MetadataValueIndex rebuilt(keys);
  rebuilt.rebuild(map);
  for (std::string_view key : {"k1", "k2"}) {
    expect_same_as_scan(index, map, key);
    expect_same_as_scan(rebuilt, map, key);
  }
  EXPECT_TRUE(index.indexes("k1"));
  EXPECT_FALSE(index.indexes("k3"));
}

// A rebuild passes over the entries whose first byte and length match no
// indexed key: keys that share one of them but not both, an empty key and
// keys of 64 bytes or more are each indexed or passed over as a walk finds
// them.
TEST(MetadataValueIndex, RebuildFindsEveryKeyShape) {
  const std::string long_key(70, 'q');
  std::string long_other = long_key;
  long_other.back() = 'r';
  const std::string_view shown[] = {"status", "", long_key, "st"};
  const std::vector<std::string> held = {"status", "statue", "stat",    "xtatus", "", long_key, long_other,
                                         "st",     "s",      "sta",     "statuss", "t"};
  for (size_t indexed = 1; indexed <= std::size(shown); ++indexed) {
    const std::span<const std::string_view> keys(shown, indexed);
    RecordMap map;
    for (size_t i = 0; i < 40; ++i) {
      Record r;
      r.id = "r" + std::to_string(i);
      StringMap m;
      for (size_t k = 0; k < held.size(); ++k) {
        if ((i + k) % 3 == 0) m[held[k]] = kValues[(i * 7 + k) % kValues.size()];
      }
      r.metadata = m;
      std::string id = r.id;
      map.insert_or_assign(std::move(id), std::move(r));
    }
    MetadataValueIndex rebuilt(keys);
    rebuilt.rebuild(map);
    for (std::string_view key : keys) expect_same_as_scan(rebuilt, map, key);
  }
}

using Held = std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>;

Held held_by(const MetadataValueIndex& index) {
  Held out;
  index.for_each_held([&](std::string_view key, std::string_view value, std::span<const std::string> ids) {
    out.emplace_back(std::string(key), std::string(value), std::vector<std::string>(ids.begin(), ids.end()));
  });
  return out;
}

// A rebuild, on one thread for a small map and on the worker threads in
// blocks for a large one, holds exactly what the records' insertions one by
// one in map order give: the same values, met in the same order, the same
// ids in the same order, also once records are removed. The maps have
// erased slots, values shared by many records or by one, empty and
// non-ASCII values, and records holding several of the keys or none.
TEST(MetadataValueIndex, RebuildHoldsWhatInsertionsInMapOrderDo) {
  const std::string_view keys[] = {"status", "k1", "\xc3\xa9tat", "entity_id"};
  const std::string_view other_keys[] = {"topic", "author", "stat", "k2"};
  for (size_t records : {300, 30000}) {
    RecordMap map;
    std::mt19937 rng(static_cast<unsigned>(records));
    for (size_t i = 0; i < records; ++i) {
      Record r;
      r.id = "record-" + std::to_string(i);
      StringMap m;
      if (rng() % 4 == 0) m["status"] = kValues[rng() % kValues.size()];
      if (rng() % 3 == 0) m["k1"] = "v" + std::to_string(rng() % 50);
      if (rng() % 5 == 0) m["\xc3\xa9tat"] = rng() % 2 ? "\xe2\x9c\x93 fait" : "\xe6\x9c\xaa";
      if (rng() % 7 == 0) m["entity_id"] = "e" + std::to_string(i);  // held by one record each
      for (std::string_view k : other_keys)
        if (rng() % 2) m[std::string(k)] = "x";
      r.metadata = m;
      std::string id = r.id;
      map.insert_or_assign(std::move(id), std::move(r));
    }
    for (size_t i = 0; i < records; i += 5) map.erase("record-" + std::to_string(i));

    MetadataValueIndex one_by_one(keys), rebuilt(keys);
    for (const auto& [id, r] : map) one_by_one.note_insert(r);
    rebuilt.rebuild(map);
    const Held want = held_by(one_by_one);
    ASSERT_GT(want.size(), 50u);
    EXPECT_EQ(held_by(rebuilt), want) << records;

    for (size_t i = 1; i < records; i += 3) {
      auto it = map.find("record-" + std::to_string(i));
      if (it == map.end()) continue;
      one_by_one.note_remove(it->second);
      rebuilt.note_remove(it->second);
    }
    EXPECT_EQ(held_by(rebuilt), held_by(one_by_one)) << records;
  }
}

}  // namespace
}  // namespace vesk
