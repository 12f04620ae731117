// The consolidation pass over hand-made candidate pairs, with a commit that
// does to a plain record map what the store's seam does.
#include "maintenance/consolidation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/reverse_link_index.h"

namespace vesk {
namespace {

// f runs last, so it can override the id and content as well. The check is needed because calling
// an empty std::function throws.
Record rec(std::string id, std::string content, std::function<void(Record&)> f = {}) {
  Record r;
  r.id = std::move(id);
  r.content = std::move(content);
  if (f) f(r);
  return r;
}

// A store in miniature: the map, the batches the pass journaled, and a switch
// that makes the next journal writes fail.
struct Fixture {
  RecordMap records;
  // Gains one entry per successful commit; a failed one leaves no trace here.
  std::vector<std::pair<std::vector<std::string>, std::string>> batches;  // upserted ids, deleted id
  // Counts down by one per refused commit, so a value of 1 fails the first merge of a run and lets
  // later ones through.
  int failing_writes = 0;

  // The id is copied out first because the record it lives in is moved in the same call. A second
  // record with the same id replaces the first.
  void add(Record r) {
    std::string id = r.id;
    records.insert_or_assign(std::move(id), std::move(r));
  }
  ConsolidationOutcome run(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<NgramIndex::SimilarPair> similar;
    for (const auto& [a, b] : pairs) similar.push_back({a, b, 128});
    // Scans the live map on each call, so a later merge in the same pass sees the links as earlier
    // merges left them. The returned pointers point into that map and hold only until the commit
    // alters it.
    const auto linkers = [&](std::string_view id) {
      std::vector<const Record*> out;
      for (const auto& [other_id, r] : records)
        if (other_id != id && links_to(r, id)) out.push_back(&r);
      return out;
    };
    return guard_consolidation_conflicts(records, similar, linkers, [&](std::vector<Record> upserts,
                                                                        const std::string& gone) {
      // Fails before batches or records are touched, which lets a test demand that a refused merge
      // leaves the records exactly as they were.
      if (failing_writes > 0) {
        --failing_writes;
        return Status::Runtime("injected journal failure");
      }
      std::vector<std::string> ids;
      // The ids have to be collected before the loop below moves the records away.
      for (const Record& r : upserts) ids.push_back(r.id);
      batches.emplace_back(ids, gone);
      records.erase(gone);
      // Overwrites in place and never inserts: each upsert must name a record that is still in the
      // map, so the deleted id may not be among them.
      for (Record& r : upserts) *records.find_value(r.id) = std::move(r);
      return Status::Ok();
    });
  }
  // Looks at connections and connection types separately, since a record can hold a type for an id
  // without a connection to it. The causal parent is the third way to name a record.
  bool anyone_names(const std::string& id) const {
    for (const auto& [_, r] : records)
      if (r.connections.contains(id) || r.connection_types.contains(id) || r.caused_by_id == id) return true;
    return false;
  }
};

// The two texts differ only in capitals and the final period, so both reduce to the same eight
// tokens: at, fire, friday, glaze, kiln, noon, on, the.
constexpr const char* kKiln = "Fire the glaze kiln on Friday at noon.";
constexpr const char* kKilnLower = "fire the glaze kiln on friday at noon";

TEST(Consolidation, WhichPairsMergeAndWhichRecordSurvives) {
  struct Case {
    const char* name;
    // Applied to records a and b after their id and content are set; an empty one leaves the
    // defaults.
    std::function<void(Record&)> a, b;
    std::string b_content;
    const char* survivor;  // null: the pair stays apart
  };
  auto tag = [](const char* t) { return [t](Record& r) { r.tags.push_back(t); }; };
  auto type_for = [](const char* target, const char* type) {
    return [=](Record& r) {
      r.connections[target] = 0.5f;
      r.connection_types.insert_or_assign(target, InternedString(type));
    };
  };
  // Together the rows fix an order of precedence: a conflicting relation on either side, in any
  // letter case, or a refute tag on both blocks the merge. Otherwise a lone refute tag decides,
  // then recorded over generated, then the score, and on a tie the earlier record stays.
  const Case cases[] = {
      {"case and punctuation only; equal scores keep the earlier", {}, {}, kKilnLower, "a"},
      {"other words", {}, {}, "fire the bisque kiln on friday at noon", nullptr},
      {"word order and repeats", {}, {}, "noon at friday on kiln glaze the fire fire", "a"},
      {"conflicts_with from a", type_for("b", "conflicts_with"), {}, kKilnLower, nullptr},
      {"Contradicts from b", {}, type_for("a", "Contradicts"), kKilnLower, nullptr},
      {"REFUTED_BY from b", {}, type_for("a", "REFUTED_BY"), kKilnLower, nullptr},
      {"a harmless relation", type_for("b", "supports"), {}, kKilnLower, "a"},
      {"higher score survives", {}, [](Record& r) { r.activation_count = 20; }, kKilnLower, "b"},
      {"recorded over generated despite its score", [](Record& r) { r.source_type = "generated"; },
       [](Record& r) { r.strength = 0.2f; }, kKilnLower, "b"},
      {"a refuted record survives a higher score", tag("consequence-refute"),
       [](Record& r) { r.activation_count = 20; }, kKilnLower, "a"},
      {"refuted b survives a recorded a", [](Record& r) { r.strength = 1.0f; },
       [](Record& r) {
         // b is generated and weak, so it would lose on source and on score; only the refute tag
         // can make it survive.
         r.tags.push_back("consequence-refute");
         r.source_type = "generated";
         r.strength = 0.1f;
       },
       kKilnLower, "b"},
      {"both refuted", tag("consequence-refute"), tag("consequence-refute"), kKilnLower, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each row keeps one row's merge from changing the records of the next.
    Fixture f;
    f.add(rec("a", kKiln, c.a));
    f.add(rec("b", c.b_content, c.b));
    const ConsolidationOutcome out = f.run({{"a", "b"}});
    // A pair that is compared and then kept apart still counts as checked.
    EXPECT_EQ(out.checked, 1u) << c.name;
    EXPECT_EQ(out.merged, c.survivor ? 1u : 0u) << c.name;
    EXPECT_EQ(f.records.size(), c.survivor ? 1u : 2u) << c.name;
    if (c.survivor) EXPECT_TRUE(f.records.find_value(c.survivor)) << c.name;
  }
}

TEST(Consolidation, TheSurvivorAbsorbsLevelTagsLinksStrengthAndActivations) {
  Fixture f;
  f.add(rec("s", kKiln, [](Record& r) {
    r.strength = 0.9f;
    r.tags = {"kiln", "friday"};
    r.connections["x"] = 0.2f;
    r.connection_types.insert_or_assign("x", InternedString("recalls"));
    // One below the maximum: adding the 5 activations of m would wrap around to 3 in 32 bits.
    r.activation_count = std::numeric_limits<uint32_t>::max() - 1;
    r.salience = 1.0f;
  }));
  f.add(rec("m", kKilnLower, [](Record& r) {
    r.strength = 0.5f;
    r.level = Level::Domain;
    r.tags = {"glaze", "kiln", "studio"};
    r.connections["x"] = 0.7f;
    r.connection_types.insert_or_assign("x", InternedString("supports"));
    r.connections["y"] = 0.4f;
    r.connection_types.insert_or_assign("y", InternedString("follows"));
    // m points at its own survivor. Copied over like the other links, this would leave s connected
    // to itself.
    r.connections["s"] = 1.0f;
    r.activation_count = 5;
  }));
  f.add(rec("x", "unrelated x"));
  // y, z and w each name m by a different route: a connection, a causal parent, and a type with no
  // connection. x names nobody, so it must not turn up among the upserts.
  f.add(rec("y", "unrelated y", [](Record& r) { r.connections["m"] = 0.3f; }));
  f.add(rec("z", "unrelated z", [](Record& r) { r.caused_by_id = "m"; }));
  f.add(rec("w", "unrelated w", [](Record& r) { r.connection_types.insert_or_assign("m", InternedString("mentions")); }));

  const ConsolidationOutcome out = f.run({{"s", "m"}});
  ASSERT_EQ(out.merged, 1u);
  // Only the absorbed id is reported, although s, w, y and z are rewritten too.
  EXPECT_EQ(out.changed_ids, std::vector<std::string>{"m"});
  const Record& s = *f.records.find_value("s");
  EXPECT_EQ(s.level, Level::Domain);
  // The survivor's tags keep their place and the new ones follow in m's order; "kiln", held by
  // both, is not repeated.
  EXPECT_EQ(s.tags, (std::vector<std::string>{"kiln", "friday", "glaze", "studio"}));
  // Weight and type are settled apart: m's 0.7 replaces the survivor's 0.2, while the survivor's
  // type stays.
  EXPECT_FLOAT_EQ(s.connections.at("x"), 0.7f);
  EXPECT_EQ(s.connection_type("x"), "recalls") << "a type the survivor has is kept";
  EXPECT_FLOAT_EQ(s.connections.at("y"), 0.4f);
  EXPECT_EQ(s.connection_type("y"), "follows");
  EXPECT_FALSE(s.connections.contains("s")) << "no link to itself";
  EXPECT_EQ(s.strength, 1.0f);
  EXPECT_EQ(s.activation_count, std::numeric_limits<uint32_t>::max()) << "saturates, never wraps";
  EXPECT_FALSE(f.anyone_names("m"));
  // The causal parent is cleared, not redirected to s.
  EXPECT_EQ(f.records.find_value("z")->caused_by_id, std::nullopt);
  // The survivor, the records that named m and the deletion share one batch, so a failed write
  // cannot leave the merge half done.
  ASSERT_EQ(f.batches.size(), 1u);
  std::vector<std::string> upserted = f.batches[0].first;
  // Sorted so that the check does not depend on the order of upserts within the batch.
  std::sort(upserted.begin(), upserted.end());
  EXPECT_EQ(upserted, (std::vector<std::string>{"s", "w", "y", "z"}));
  EXPECT_EQ(f.batches[0].second, "m");
}

TEST(Consolidation, ASurvivorHoldingFiftyConnectionsTakesNoMore) {
  Fixture f;
  f.add(rec("s", kKiln, [](Record& r) {
    // Fills t0 to t49, exactly fifty. Since m offers both a known target, t0, and a new one, the
    // test covers raising a weight as well as adding a link.
    for (int i = 0; i < 50; ++i) r.connections["t" + std::to_string(i)] = 0.1f;
    r.strength = 0.9f;
  }));
  f.add(rec("m", kKilnLower, [](Record& r) {
    r.connections["t0"] = 0.9f;
    r.connections["other"] = 0.9f;
    r.tags = {"glaze"};
    r.level = Level::Identity;
    r.strength = 0.5f;
    r.activation_count = 3;
  }));
  ASSERT_EQ(f.run({{"s", "m"}}).merged, 1u);
  const Record& s = *f.records.find_value("s");
  EXPECT_EQ(s.connections.size(), 50u);
  // Even a target the survivor already has keeps its 0.1 against m's 0.9: at fifty, connections
  // are skipped altogether, while level, tags, strength and activations are still absorbed.
  EXPECT_FLOAT_EQ(s.connections.at("t0"), 0.1f);
  EXPECT_FALSE(s.connections.contains("other"));
  EXPECT_EQ(s.level, Level::Identity);
  EXPECT_EQ(s.tags, std::vector<std::string>{"glaze"});
  EXPECT_EQ(s.strength, 1.0f);
  EXPECT_EQ(s.activation_count, 3u);
}

TEST(Consolidation, NamespacesConsumedIdsAndSeveralMergesInOnePass) {
  Fixture f;
  // Falling strengths of 1.0, 0.5 and 0.4 let a win both of its merges.
  f.add(rec("a", kKiln, [](Record& r) { r.strength = 1.0f; }));
  f.add(rec("b", kKilnLower, [](Record& r) { r.strength = 0.5f; }));
  f.add(rec("c", "FIRE the glaze kiln, on friday at noon!", [](Record& r) {
    r.strength = 0.4f;
    // When c is absorbed in turn, this link must not carry the deleted b over into a.
    r.connections["b"] = 0.5f;  // names b, which goes first
  }));
  f.add(rec("d", kKilnLower, [](Record& r) { r.namespace_ = "studio"; }));
  const ConsolidationOutcome out =
      f.run({{"a", "b"}, {"b", "c"}, {"a", "c"}, {"a", "d"}, {"gone1", "gone2"}, {"a", "gone1"}});
  // The four are a-b, b-c, a-c and gone1-gone2. b-c counts even though the first merge has already
  // consumed b, but it adds no merge.
  EXPECT_EQ(out.checked, 4u) << "both missing passes the filter; one missing or another namespace does not";
  EXPECT_EQ(out.merged, 2u);
  EXPECT_EQ(out.changed_ids, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(f.records.size(), 2u);
  EXPECT_TRUE(f.records.find_value("a") && f.records.find_value("d"));
  EXPECT_FALSE(f.anyone_names("b"));
  EXPECT_FALSE(f.records.find_value("a")->connections.contains("b"));
}

TEST(Consolidation, AMergeThatCannotBeJournaledChangesNothingAndThePassGoesOn) {
  Fixture f;
  f.add(rec("a", kKiln, [](Record& r) { r.strength = 0.9f; }));
  f.add(rec("b", kKilnLower, [](Record& r) { r.strength = 0.5f; }));
  f.add(rec("c", "a glaze test tile", [](Record& r) { r.strength = 0.9f; }));
  f.add(rec("d", "A glaze test-tile", [](Record& r) { r.strength = 0.5f; }));
  // A full copy taken before the run, so the checks below compare every field that Record equality
  // covers.
  const RecordMap before = f.records;
  // Pairs are handled in order, so the single failure hits a-b and c-d then commits normally.
  f.failing_writes = 1;
  const ConsolidationOutcome out = f.run({{"a", "b"}, {"c", "d"}});
  EXPECT_EQ(out.merged, 1u);
  EXPECT_EQ(out.changed_ids, std::vector<std::string>{"d"});
  EXPECT_EQ(*f.records.find_value("a"), *before.find_value("a"));
  EXPECT_EQ(*f.records.find_value("b"), *before.find_value("b"));
}

TEST(Consolidation, TokenSets) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // Tokens come out lower-cased, unique and sorted by bytes, which puts digits before letters and
  // "straße" before "étude". An underscore holds a word together while a dash splits it. A capital
  // sigma turns into the final form at the end of a word.
  const Case cases[] = {
      {"", {}},
      {"... !!", {}},
      {"Fire the kiln, fire THE kiln.", {"fire", "kiln", "the"}},
      {"snake_case and-dash 42x", {"42x", "and", "dash", "snake_case"}},
      {"ÉTUDE Straße ΣΟΦΟΣ", {"straße", "étude", "σοφος"}},
  };
  for (const Case& c : cases) EXPECT_EQ(consolidation_token_set(c.text), c.tokens) << c.text;
}

}  // namespace
}  // namespace vesk
