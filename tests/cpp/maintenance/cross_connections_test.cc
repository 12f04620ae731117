// Cross-connections: which paths A - B - C make a line, the seed and line
// limits, and the byte cut of the contents.
#include "maintenance/cross_connections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

struct Spec {
  std::string id;
  std::vector<std::string> links;
  std::string ns = "default";
  float strength = 1.0f;
};

RecordMap map_of(const std::vector<Spec>& specs) {
  RecordMap map;
  for (const Spec& s : specs) {
    Record r;
    r.id = s.id;
    r.content = s.id;
    r.namespace_ = s.ns;
    r.strength = s.strength;
    for (const std::string& t : s.links) r.connections[t] = 0.5f;
    map[s.id] = std::move(r);
  }
  return map;
}

std::string line(const std::string& a, const std::string& b, const std::string& c) {
  return a + " \u2190 " + b + " \u2192 " + c + " (indirect connection)";
}

TEST(CrossConnections, WhichPathsMakeALine) {
  struct Case {
    const char* name;
    std::vector<Spec> records;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty store", {}, {}},
      {"no connections", {{"a", {}}, {"b", {}}}, {}},
      {"a-b-c", {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, {line("a", "b", "c")}},
      {"a already connects to c", {{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {}}}, {}},
      {"b links back to a and to itself", {{"a", {"b"}}, {"b", {"a", "b"}}}, {}},
      {"b in another namespace", {{"a", {"b"}}, {"b", {"c"}, "other"}, {"c", {}}}, {}},
      {"c in another namespace", {{"a", {"b"}}, {"b", {"c"}}, {"c", {}, "other"}}, {}},
      {"c missing", {{"a", {"b"}}, {"b", {"zz"}}}, {}},
      // b is no seed (too weak) but still a bridge; a NaN seed never seeds.
      {"weak bridge, NaN seed", {{"a", {"b"}}, {"b", {"c"}, "default", 0.01f}, {"c", {}},
                                  {"n", {"b"}, "default", std::nanf("")}}, {line("a", "b", "c")}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_cross_connections(map_of(c.records)), c.want) << c.name;
}

TEST(CrossConnections, ThreeLinesAtMostFromTheFirstTenSeeds) {
  // Each seed sN links to hub h, which links to t1..t4: four lines per seed.
  std::vector<Spec> specs;
  for (int i = 0; i < 3; ++i) specs.push_back({"s" + std::to_string(i), {"h"}});
  specs.push_back({"h", {"t1", "t2", "t3", "t4"}});
  for (int i = 1; i <= 4; ++i) specs.push_back({"t" + std::to_string(i), {}});
  EXPECT_EQ(find_cross_connections(map_of(specs)),
            (std::vector<std::string>{line("s0", "h", "t1"), line("s0", "h", "t2"), line("s0", "h", "t3")}));

  // Ten seeds that yield nothing (their only target has no links), then an
  // eleventh that would: no line.
  specs.clear();
  for (int i = 0; i < 10; ++i) specs.push_back({"d" + std::to_string(i), {"x"}});
  specs.push_back({"x", {}});
  specs.push_back({"late", {"b"}});
  specs.push_back({"b", {"c"}});
  specs.push_back({"c", {}});
  EXPECT_TRUE(find_cross_connections(map_of(specs)).empty());
}

TEST(CrossConnections, ContentsAreCutAtCharacterBoundaries) {
  const std::string sixty(60, 'a');
  const std::string forty_nine_and_e = std::string(49, 'b') + "\xC3\xA9";  // 51 bytes
  const std::string bridge = std::string(29, 'c') + "\xE2\x82\xAC";        // 32 bytes
  RecordMap map = map_of({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}});
  map.at("a").content = sixty;
  map.at("b").content = bridge;
  map.at("c").content = forty_nine_and_e;
  EXPECT_EQ(find_cross_connections(map),
            std::vector<std::string>{line(std::string(50, 'a'), std::string(29, 'c'), std::string(49, 'b'))});
  map.at("a").content = forty_nine_and_e;
  map.at("c").content = "short";
  EXPECT_EQ(find_cross_connections(map)[0].substr(0, 49), std::string(49, 'b'));
  EXPECT_EQ(find_cross_connections(map)[0].substr(49, 4), " \u2190");
}

}  // namespace
}  // namespace vesk
