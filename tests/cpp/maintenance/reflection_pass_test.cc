// Promotion and archival of the reflection pass, in both forms.
#include "maintenance/reflection_pass.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>

namespace vesk {
namespace {

// A record with the three values promotion looks at first. Its id is "a", the key the promotion
// tests store it under; a case that needs conflicts, volatility, a pin or a validity window sets
// them on top.
Record candidate(Level level, uint32_t activations, float strength) {
  Record r;
  r.id = "a";
  r.level = level;
  r.activation_count = activations;
  r.strength = strength;
  return r;
}

TEST(ReflectionPass, PromotesOneLevelAndCountsTheFirstRefusal) {
  struct Case {
    const char* name;
    Record r;
    Level want;
    ReflectReport counts;
  };
  // Takes the record by value, so the change lands on a copy and a case can be written as one
  // expression.
  auto with = [](Record r, const std::function<void(Record&)>& f) {
    f(r);
    return r;
  };
  // Leaving Working takes 5 activations and strength 0.7, and neither conflicts nor volatility
  // matter there. From Decisions on, both do, and conflict is tested first: the record with
  // conflict_mass 1 and volatility 0.5 counts only as blocked_conflict. Domain to Identity asks
  // for 20 activations and strength 0.9. Missing the Working bar is counted nowhere, and a NaN
  // strength does not meet it.
  const Case cases[] = {
      {"working at the bar", candidate(Level::Working, 5, 0.7f), Level::Decisions, {.promoted = 1}},
      {"working with conflicts and volatility",
       with(candidate(Level::Working, 5, 0.7f), [](Record& r) { r.conflict_mass = 3, r.volatility = 0.9f; }),
       Level::Decisions, {.promoted = 1}},
      {"below the activation bar", candidate(Level::Working, 4, 0.9f), Level::Working, {}},
      {"NaN strength (pinned, so not archived)",
       with(candidate(Level::Working, 9, std::numeric_limits<float>::quiet_NaN()), [](Record& r) { r.pinned = true; }),
       Level::Working, {}},
      {"decisions, clean", candidate(Level::Decisions, 5, 0.7f), Level::Domain, {.promoted = 1}},
      {"decisions with a conflict",
       with(candidate(Level::Decisions, 5, 0.7f), [](Record& r) { r.conflict_mass = 1, r.volatility = 0.5f; }),
       Level::Decisions, {.blocked_conflict = 1}},
      {"a contradiction record",
       with(candidate(Level::Domain, 30, 1.0f), [](Record& r) { r.semantic_type = "contradiction"; }),
       Level::Domain, {.blocked_conflict = 1}},
      {"volatile decisions", with(candidate(Level::Decisions, 5, 0.7f), [](Record& r) { r.volatility = 0.2f; }),
       Level::Decisions, {.blocked_volatility = 1}},
      {"domain, 19 activations", with(candidate(Level::Domain, 19, 0.95f), [](Record& r) { r.volatility = 0.1f; }),
       Level::Domain, {.blocked_identity_threshold = 1}},
      {"domain, strength 0.89", candidate(Level::Domain, 25, 0.89f), Level::Domain,
       {.blocked_identity_threshold = 1}},
      {"domain with tenure", candidate(Level::Domain, 20, 0.9f), Level::Identity, {.promoted = 1}},
      {"identity stays", candidate(Level::Identity, 50, 1.0f), Level::Identity, {}},
  };
  for (const Case& c : cases) {
    RecordMap records;
    records["a"] = c.r;
    const PromotionAndArchival out = promote_and_archive(records, {}, {});
    // This must stop the test on failure, because the next line dereferences the lookup and an
    // archived record would not be found.
    ASSERT_TRUE(records.contains("a")) << c.name;
    EXPECT_EQ(records.find_value("a")->level, c.want) << c.name;
    // The whole report is compared, so a second counter moving along with the expected one also
    // fails the case.
    EXPECT_EQ(out.report, c.counts) << c.name;
  }
}

TEST(ReflectionPass, OnlyReflectTestsTheValidityWindow) {
  const double now = 1000.0;
  struct Case {
    const char* name;
    std::optional<double> from, until;
    bool promoted;
  };
  // The window includes its start and excludes its end: with now at 1000, valid_from 1000 promotes
  // and valid_until 1000 does not. A NaN end counts as not valid.
  const Case cases[] = {
      {"no window", {}, {}, true},
      {"from now", now, {}, true},
      {"from later", now + 1, {}, false},
      {"until later", {}, now + 1, true},
      {"until now", {}, now, false},
      {"until NaN", {}, std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases) {
    for (bool in_reflect : {true, false}) {
      RecordMap records;
      Record r = candidate(Level::Working, 5, 0.8f);
      r.valid_from = c.from;
      r.valid_until = c.until;
      records["a"] = r;
      ReflectionForm form;
      // Leaving now unset selects the cycle form, which ignores the window, so every case promotes
      // there.
      if (in_reflect) form.now = now;
      const PromotionAndArchival out = promote_and_archive(records, {}, form);
      EXPECT_EQ(out.report.promoted, in_reflect ? c.promoted : true) << c.name << (in_reflect ? "" : " (cycle)");
    }
  }
}

TEST(ReflectionPass, ArchivesWeakUnprotectedRecordsAndReflectDropsTheirLinks) {
  for (bool drop : {true, false}) {
    RecordMap records;
    auto add = [&](std::string id, float strength, bool pinned) {
      Record& r = records[id];
      r.id = id;
      r.strength = strength;
      r.pinned = pinned;
      return &r;
    };
    add("weak", 0.04f, false);
    add("nan", std::numeric_limits<float>::quiet_NaN(), false);
    add("pinned", 0.01f, true);
    // The keeper is added last, so nothing is inserted into the map while this pointer is in use.
    Record* keeper = add("keeper", 0.9f, false);
    keeper->connections = {{"weak", 0.5f}, {"pinned", 0.5f}};
    // The link to "nan" exists only as a type entry, with no weight, so dropping has to clean both
    // maps independently.
    keeper->connection_types = {{"nan", "causal"}};

    const PromotionAndArchival out = promote_and_archive(records, {}, {.drop_links_to_archived = drop});
    // A NaN strength is archived like a weak one, whereas the pin saves a record of 0.01. The ids
    // come in the order the records were added.
    EXPECT_EQ(out.archived, (std::vector<std::string>{"weak", "nan"}));
    EXPECT_EQ(out.report.archived, 2u);
    EXPECT_TRUE(records.contains("pinned"));
    const Record& k = *records.find_value("keeper");
    // With dropping, the weight to "weak" and the type to "nan" go and only the weight to "pinned"
    // remains. Without it, the links to archived records stay as they were.
    EXPECT_EQ(k.connections.size(), drop ? 1u : 2u);
    EXPECT_EQ(k.connection_types.size(), drop ? 0u : 1u);
  }
}

// With an undo the remaining records end as without one, and the archived
// ones are left in the map for the caller; on random maps of promotion
// candidates, weak records and links to them.
TEST(ReflectionPass, WithAnUndoTheRecordsEndAsWithout) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    // The standard fixes the output of mt19937, so a failing seed, printed with each check, gives
    // the same records on every platform.
    std::mt19937 rng(seed);
    RecordMap records;
    for (int i = 0; i < 40; ++i) {
      Record r;
      r.id = "r" + std::to_string(i);
      r.level = static_cast<Level>(1 + rng() % 4);
      r.activation_count = rng() % 25;
      // About a quarter of the records are weak enough to be archived. The others, at 0.95, clear
      // both strength bars, so their promotion turns on level and activation count.
      r.strength = (rng() % 4 == 0) ? 0.01f : 0.95f;
      for (int k = 0; k < 3; ++k) {
        // The target may be the record itself, a record added later or one about to be archived.
        // Weight and type are drawn separately, so a link can have either one alone.
        const std::string target = "r" + std::to_string(rng() % 40);
        if (rng() % 2) r.connections[target] = 0.5f;
        if (rng() % 3 == 0) r.connection_types[target] = InternedString("causal");
      }
      records.insert_or_assign(r.id, r);
    }
    // The copy has to be taken before the first call, since the pass changes the map it is given.
    RecordMap with_undo = records;
    const PromotionAndArchival plain =
        promote_and_archive(records, {}, {.now = 0.0, .drop_links_to_archived = true});
    RecordUndo undo(with_undo);
    const PromotionAndArchival kept =
        promote_and_archive(with_undo, {}, {.now = 0.0, .drop_links_to_archived = true, .undo = &undo});
    EXPECT_EQ(kept.report, plain.report) << seed;
    EXPECT_EQ(kept.archived, plain.archived) << seed;
    // Only these erasures should separate the two maps: with an undo the pass reports the archived
    // ids but leaves the records in place. Once they are gone the maps must be equal, levels and
    // dropped links included.
    for (const std::string& id : kept.archived) {
      ASSERT_TRUE(with_undo.contains(id)) << seed;
      with_undo.erase(id);
    }
    EXPECT_EQ(with_undo, records) << seed;
  }
}

}  // namespace
}  // namespace vesk
