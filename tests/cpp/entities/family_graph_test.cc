// The family graph over a hand-built record map (connections no writer
// would leave: dangling targets, one-sided links, missing weights), the
// person slug and the metadata of a person record.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entities/family_graph.h"
#include "model/record_map.h"

namespace vesk {
namespace {

// Records and connections go straight into the map, so a test can leave states that disagree with
// each other. A record must be added before link() is called with it as the source, because the
// result of find() is dereferenced without a test for the end. The target needs no record, which
// is how a dangling connection is made.
struct Fixture {
  RecordMap map;

  // Returns the record stored in the map, not the local copy, so a caller can go on changing it. A
  // repeated id keeps its first record, since try_emplace does not overwrite.
  Record& add(std::string id, std::string ns = "default") {
    Record r;
    r.id = std::move(id);
    r.namespace_ = std::move(ns);
    // Reads r.id because the parameter id has already been moved from.
    r.content = "content of " + r.id;
    r.tags = {"family"};
    return map.try_emplace(r.id, r).first->second;
  }
  // The type and the weight live in two separate maps of the source record. With nullopt only the
  // type is written, which gives a typed connection that has no weight entry. Nothing is written
  // on the target's side.
  void link(const std::string& from, const std::string& to, std::string type, std::optional<float> w) {
    Record& r = map.find(from)->second;
    r.connection_types.insert_or_assign(to, std::move(type));
    if (w) r.connections[to] = *w;
  }
};

TEST(FamilyGraph, MembersAreTheAnchorsFamilyTargetsThatExistSortedByTypeThenId) {
  Fixture f;
  f.add("p");
  for (const char* id : {"b2", "b1", "fa", "si", "one_sided", "work", "far"}) f.add(id);
  f.map.find("far")->second.namespace_ = "elsewhere";
  f.link("p", "si", "family.sister", 0.95f);
  f.link("p", "b2", "family.brother", 0.95f);
  f.link("p", "fa", "family.father", std::nullopt);  // no weight stored: 0.0
  f.link("p", "b1", "family.brother", 0.5f);
  f.link("p", "far", "family.", 0.95f);               // another namespace still counts
  f.link("p", "work", "colleague", 0.9f);             // not a family type
  f.link("p", "gone", "family.son", 0.95f);           // no such record
  f.link("one_sided", "p", "family.mother", 0.95f);   // only person -> profile

  const FamilyGraphSnapshot g = family_graph(f.map, f.map.find("p")->second);
  // The rows keep type and id only, so one comparison pins both the membership and the order. b2
  // is linked before b1 and must still come after it, and the bare "family." sorts first because
  // it is a prefix of the other types.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& m : g.members) rows.emplace_back(m.relation_type, m.record_id);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"family.", "far"},
                                                                    {"family.brother", "b1"},
                                                                    {"family.brother", "b2"},
                                                                    {"family.father", "fa"},
                                                                    {"family.sister", "si"}}));
  // Of the eight links above, three do not count: "colleague" has the wrong type, "gone" has no
  // record, and the link of one_sided is stored on that record and not on p.
  EXPECT_EQ(g.relation_count, 5u);
  EXPECT_EQ(g.relation_types.at("family.brother"), 2u);
  EXPECT_FALSE(g.relation_types.contains("family.son"));
  EXPECT_EQ(g.members[3].weight, 0.0);
  // The weight is stored as a float and widened, so the expected value must take the same path:
  // 0.95f as a double is not equal to the double 0.95.
  EXPECT_EQ(g.members[4].weight, static_cast<double>(0.95f));
  EXPECT_EQ(g.members[4].content, "content of si");
  EXPECT_EQ(g.profile_record_id, "p");

  ASSERT_TRUE(person_digest(g, "b1"));
  EXPECT_EQ(person_digest(g, "b1")->weight, static_cast<double>(0.5f));
  // The lookup covers the members only. The anchor is not a member of its own graph, and one_sided
  // has a record but no link from p.
  EXPECT_FALSE(person_digest(g, "p"));
  EXPECT_FALSE(person_digest(g, "one_sided"));
}

TEST(FamilyGraph, RelationTypes) {
  // The test is a case-sensitive match on the prefix "family." with its dot. Nothing has to follow
  // the dot, but "family" without it fails.
  for (auto [type, family] : std::vector<std::pair<std::string_view, bool>>{
           {"family.", true}, {"family.sister", true}, {"family", false}, {"Family.brother", false},
           {"brother", false}, {"", false}})
    EXPECT_EQ(is_family_relation_type(type), family) << type;
}

TEST(FamilyGraph, PersonSlug) {
  // A run of separators becomes one hyphen, and none is left at either end. The Kelvin sign
  // literal is split in two because "a" is a hex digit and would otherwise be read as part of the
  // \xAA escape.
  for (auto [text, slug] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"My sister Anna lives in Oslo", "my-sister-anna-lives-in-oslo"},
           {"Mary-Jane O'Neil", "mary-jane-o-neil"},
           {"  --Anna!!  ", "anna"},
           {"Zoë 2nd", "zo-2nd"},                // a non-ASCII letter is a separator
           {"\xCE\x91\xCE\xBD\xCE\xBD\xCE\xB1", ""},  // Greek only
           {"\xE2\x84\xAA" "ate", "kate"},       // the Kelvin sign lower-cases to "k"
           {"", ""}})
    EXPECT_EQ(person_slug(text), slug) << text;
}

TEST(FamilyGraph, PersonMetadata) {
  auto entity = [](StringMap m, std::string_view content = "My sister Anna") {
    StringMap out = family_person_metadata("family.sister", content, std::move(m), std::nullopt);
    auto it = out.find("entity_id");
    return it == out.end() ? std::string("<none>") : it->second;
  };
  // The order of choice is a non-blank entity_id, then the slug of a non-blank name, then the slug
  // of the content. A value of spaces counts as not given at each step.
  EXPECT_EQ(entity({}), "person:family.sister:my-sister-anna");
  EXPECT_EQ(entity({{"name", "Anna"}}), "person:family.sister:anna");
  EXPECT_EQ(entity({{"name", "   "}}), "person:family.sister:my-sister-anna");
  EXPECT_EQ(entity({{"entity_id", "mine"}}), "mine");
  EXPECT_EQ(entity({{"entity_id", " "}}), "person:family.sister:my-sister-anna");
  EXPECT_EQ(entity({{"entity_id", " "}}, "\xCE\x91"), " ");  // empty slug: the blank value stays
  EXPECT_EQ(entity({}, "\xCE\x91"), "<none>");

  // The relation and the anchor passed as arguments replace the values already in the map, while
  // unrelated keys pass through.
  StringMap m = family_person_metadata("family.son", "x", {{"family_relation", "family.daughter"},
                                                           {"profile_record_id", "old"}, {"keep", "1"}},
                                       "anchor");
  EXPECT_EQ(m.at("family_relation"), "family.son");
  EXPECT_EQ(m.at("profile_record_id"), "anchor");
  EXPECT_EQ(m.at("keep"), "1");
  // Without an anchor argument the stored profile_record_id is left alone, neither erased nor
  // blanked.
  EXPECT_EQ(family_person_metadata("family.son", "x", {{"profile_record_id", "old"}}, std::nullopt)
                .at("profile_record_id"),
            "old");
}

}  // namespace
}  // namespace vesk
