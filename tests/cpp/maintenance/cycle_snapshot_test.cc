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

// A snapshot record holds every field of the map's record, but of its links
// only those a layer phase reads: typed "causal", or with a type naming a
// conflict or contradiction (weight and type as held); a link of any other
// type, or with a weight and no type, is left out. Every field is set away
// from its default, so a field the snapshot forgets to copy fails.
TEST(CycleSnapshot, RecordsKeepEveryFieldAndTheLinksTheLayerPhasesRead) {
  Record r;
  r.id = "a";
  r.content = "the whole text of the record";
  r.level = Level::Identity;
  r.pinned = true;
  r.strength = 0.25f;
  r.activation_count = 7;
  r.created_at = 10.0;
  r.last_activated = 20.0;
  r.valid_from = 5.0;
  r.valid_until = 500.0;
  r.superseded_at = 400.0;
  r.tags = {"infra", "ops"};
  r.content_type = "code";
  r.metadata = MetadataMap{{"k", "v"}};
  r.vesk_id = "v1";
  r.caused_by_id = "b";
  r.namespace_ = "work";
  r.source_type = "inferred";
  r.semantic_type = "contradiction";
  r.activation_velocity = 0.5f;
  r.salience = 0.75f;
  r.confidence = 0.125f;
  r.support_mass = 3;
  r.conflict_mass = 4;
  r.volatility = 0.0625f;
  Record want = r;
  const struct {
    const char* target;
    std::optional<float> weight;
    const char* type;  // none when null
    bool kept;
  } links[] = {
      {"c1", 0.5f, "causal", true},          {"c2", std::nullopt, "causal", true},
      {"c3", 0.25f, "conflicts_with", true}, {"c4", 0.75f, "contradicts", true},
      {"c5", 0.5f, "related", false},        {"c6", 0.5f, "causally_near", false},
      {"c7", 0.5f, nullptr, false},          {"c8", std::nullopt, "similar", false},
  };
  for (const auto& l : links) {
    for (Record* into : {&r, l.kept ? &want : nullptr}) {
      if (!into) continue;
      if (l.weight) into->connections.insert_or_assign(l.target, *l.weight);
      if (l.type) into->connection_types.insert_or_assign(l.target, l.type);
    }
  }
  RecordMap map;
  map.insert_or_assign(r.id, r);
  Record plain;
  plain.id = "b";
  map.insert_or_assign(plain.id, plain);
  const Guarded<RecordMap> held(std::in_place, map);
  for (const CycleSnapshot& got :
       {take_cycle_snapshot(map, 100.0), take_cycle_snapshot_in_parts(held, 100.0),
        cycle_snapshot_of(RecordMap(map), 100.0)}) {
    ASSERT_EQ(ids(got), ids(map));
    EXPECT_TRUE(got.find("a")->second == want);
    EXPECT_EQ(got.find("a")->second.links().size(), 4u);
    EXPECT_TRUE(got.find("b")->second == map.find("b")->second);
  }
}

}  // namespace
}  // namespace vesk
