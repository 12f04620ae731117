#include "model/metadata_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/string_hash.h"
#include "model/json_codec.h"

namespace vesk {
namespace {

void expect_same(const MetadataMap& m, const std::map<std::string, std::string>& want) {
  ASSERT_EQ(m.size(), want.size());
  auto it = want.begin();
  for (const auto& [k, v] : m) {
    EXPECT_EQ(k.view(), it->first);
    EXPECT_EQ(v.view(), it->second);
    ++it;
  }
}

// The map against a std::map fed the same random operations: same entries,
// in the same (ascending) order, and the same answers on the way.
TEST(MetadataMap, AgreesWithAnOrderedMapOnRandomEdits) {
  std::mt19937 rng(11);
  MetadataMap m;
  std::map<std::string, std::string> want;
  auto text = [&](const char* stem) {
    // Texts on both sides of the inline limit, and the empty text.
    switch (rng() % 3) {
      case 0: return std::string();
      case 1: return std::string(stem) + std::to_string(rng() % 40);
      default: return std::string(stem) + "-a-text-longer-than-fifteen-bytes-" + std::to_string(rng() % 40);
    }
  };
  for (int step = 0; step < 6000; ++step) {
    const std::string key = text("k"), value = text("v");
    switch (rng() % 7) {
      case 0:
        EXPECT_EQ(m.insert_or_assign(key, value).second, want.insert_or_assign(key, value).second);
        break;
      case 1:
        EXPECT_EQ(m.try_emplace(key, value).second, want.try_emplace(key, value).second);
        break;
      case 2:
        EXPECT_EQ(m.emplace(key, value).second, want.emplace(key, value).second);
        break;
      case 3:
        EXPECT_EQ(m.erase(key), want.erase(key));
        break;
      case 4:
        m[key] = value;
        want[key] = value;
        break;
      case 5: {
        auto it = m.find(key);
        auto wit = want.find(key);
        ASSERT_EQ(it == m.end(), wit == want.end());
        if (it != m.end()) EXPECT_EQ(it->second.view(), wit->second);
        break;
      }
      default:
        EXPECT_EQ(m.contains(key), want.contains(key));
    }
  }
  expect_same(m, want);
  const size_t gone = erase_if(m, [](const auto& e) { return e.second.empty(); });
  EXPECT_EQ(gone, std::erase_if(want, [](const auto& e) { return e.second.empty(); }));
  expect_same(m, want);
}

// Built at once from entries in any order (a caller's dict, a node map, a
// JSON object): the same map as inserting them one by one.
TEST(MetadataMap, BulkBuildsEqualOneByOneInsertion) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::pair<std::string, std::string>> entries;
    const size_t n = rng() % 30;
    for (size_t i = 0; i < n; ++i)
      entries.emplace_back("key-" + std::to_string(rng() % 20), "value-number-" + std::to_string(rng()));
    MetadataMap one_by_one;
    StringMap node_map;
    std::vector<MetadataMap::value_type> raw;
    for (const auto& [k, v] : entries) {
      one_by_one.insert_or_assign(k, v);
      node_map.insert_or_assign(k, v);
      raw.emplace_back(k, v);
    }
    MetadataMap bulk;
    bulk.assign_entries(raw);  // repeated keys: the last one given stays
    EXPECT_EQ(bulk, one_by_one) << round;
    EXPECT_EQ(MetadataMap(node_map), one_by_one) << round;

    // The JSON form lists the keys in byte order and reads back the same map.
    std::string json = "{";
    for (size_t i = 0; i < entries.size(); ++i)
      json += (i ? ",\"" : "\"") + entries[i].first + "\":\"" + entries[i].second + "\"";
    json += "}";
    auto read = json_parse<MetadataMap>(json);
    ASSERT_TRUE(read.ok()) << read.status().message();
    EXPECT_EQ(*read, one_by_one) << json;
    std::map<std::string, std::string> sorted(node_map.begin(), node_map.end());
    EXPECT_EQ(json_to_string(*read), json_to_string(sorted));
  }
  EXPECT_FALSE(json_parse<MetadataMap>(R"({"a":1})").ok());
  EXPECT_FALSE(json_parse<MetadataMap>(R"({"a":"x",)").ok());
}

}  // namespace
}  // namespace vesk
