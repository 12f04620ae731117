#include "model/record_undo.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "maintenance/record_change_detection.h"
#include "model/record_json.h"

namespace vesk {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every record of the map, in its order, as its JSON text (a NaN reads as
// null, so two NaN copies compare equal here).
std::vector<std::string> texts_of(const RecordMap& m) {
  std::vector<std::string> out;
  for (const auto& [id, r] : m) {
    std::string text;
    serialize_record(r, text);
    out.push_back(std::move(text));
  }
  return out;
}

// Random passes of the kind the undo serves: numbers changed (or set to what
// they were, or to NaN), records kept and then changed in their level or
// links (or not at all), before or after their numbers changed, on records
// that may hold a NaN elsewhere. The undo names the records a compare with a
// copy names, in the same order, and rolls the map back to the copy.
TEST(RecordUndo, NamesWhatACompareWithACopyFindsAndRollsBack) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    RecordMap map;
    for (int i = 0; i < 60; ++i) {
      Record r;
      r.id = "r" + std::to_string(i);
      r.support_mass = rng() % 3;
      r.volatility = chance(10) ? kNaN : 0.25f;
      if (chance(10)) r.salience = kNaN;
      for (int k = 0; k < 4; ++k) r.connections["r" + std::to_string(rng() % 60)] = chance(5) ? kNaN : 0.5f;
      map.insert_or_assign(r.id, r);
    }
    map.erase("r7");  // a gap in the map's order
    const RecordMap copy = map;
    const std::vector<std::string> texts = texts_of(map);

    RecordUndo undo(map);
    StringSet removed;
    for (auto& [id, r] : map) {
      const bool numbers_first = chance(50);
      auto change_numbers = [&] {
        if (chance(50)) r.support_mass = rng() % 3;
        if (chance(30)) r.volatility = chance(20) ? kNaN : 0.25f;
      };
      if (numbers_first) change_numbers();
      if (chance(25)) {
        undo.keep(r);
        if (chance(40)) r.level = Level::Decisions;
        if (chance(40) && !r.connections.empty()) r.connections.erase(r.connections.begin()->first);
      }
      if (!numbers_first) change_numbers();
      if (chance(10)) removed.insert(id);
    }

    std::vector<std::string> want;
    for (const Record* r : changed_records(map, copy))
      if (!removed.contains(r->id)) want.push_back(r->id);
    std::vector<std::string> got;
    for (const RecordUndo::Change& c : undo.changed(removed)) {
      got.push_back(c.next->id);
      std::string before, was;
      serialize_record(*c.before, before);
      serialize_record(*copy.find_value(c.next->id), was);
      // A record not kept whole stands for itself: it differs only in numbers.
      if (c.before != c.next) EXPECT_EQ(before, was) << seed << " " << c.next->id;
    }
    EXPECT_EQ(got, want) << seed;

    undo.roll_back();
    EXPECT_EQ(texts_of(map), texts) << seed;
  }
}

}  // namespace
}  // namespace vesk
