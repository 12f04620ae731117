// Archival by rule: keep_recent per namespace, the cutoff, the protections,
// the completed-item rules, the dates records are read by, and the links
// stripped from the records that stay.
#include "maintenance/rule_archival.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/metadata_date.h"
#include "model/reverse_link_index.h"

namespace vesk {
namespace {

constexpr int64_t kDay = 86400;
// 2031-04-02 12:00:00 UTC.
constexpr UtcInstant kNow{1'932'897'600, 0};

// Builds a record created days_old days before kNow; fractions work, so 1.5 means 129,600 seconds.
// It carries no metadata dates, so the rules judge its age by created_at unless a test adds some.
Record rec(std::string id, std::vector<std::string> tags, double days_old, std::string ns = "default") {
  Record r;
  r.id = std::move(id);
  r.tags = std::move(tags);
  r.namespace_ = std::move(ns);
  r.created_at = static_cast<double>(kNow.seconds) - days_old * kDay;
  return r;
}

// Each test starts with an empty map and one protected tag. plan() only computes what would
// happen, while run() also carries it out on the map, so a test can look at the plan first and
// then apply it.
struct RuleArchival : ::testing::Test {
  RecordMap map;
  StringSet protected_tags{"keep-me"};

  void add(Record r) {
    std::string id = r.id;
    map[id] = std::move(r);
  }
  // The plan, with the linkers a reverse link index of the map names.
  ArchivalPlan plan(const std::vector<ArchivalRule>& rules, const std::vector<CompletedArchivalRule>& completed = {},
                    UtcInstant now = kNow) {
    // The index is rebuilt for each plan because tests change the map in between, and the linkers
    // it names must match the map being planned on.
    ReverseLinkIndex index;
    index.rebuild(map);
    return plan_rule_archival(map, rules, completed, protected_tags, now,
                              [&](std::string_view id) { return index.linkers(map, id); });
  }
  // Plans and applies the plan; the archived ids.
  std::vector<std::string> run(std::vector<ArchivalRule> rules, std::vector<CompletedArchivalRule> completed = {},
                               UtcInstant now = kNow) {
    // The local variable hides the method of the same name, hence the explicit this.
    ArchivalPlan plan = this->plan(rules, completed, now);
    // Stripped entries are complete replacements for records that stay, so each one overwrites its
    // record whole. at() requires that the record is still in the map.
    for (Record& r : plan.stripped) map.at(r.id) = std::move(r);
    for (const std::string& id : plan.archived) map.erase(id);
    return plan.archived;
  }
};

TEST_F(RuleArchival, KeepRecentPerNamespaceThenStrictlyBeforeTheCutoff) {
  // 25 records 20..44 days old in "a", 20 in "b": only "a" is over 20.
  for (int i = 0; i < 25; ++i) add(rec("a" + std::to_string(100 + i), {"session-summary"}, 20 + i, "a"));
  for (int i = 0; i < 20; ++i) add(rec("b" + std::to_string(100 + i), {"session-summary"}, 60 + i, "b"));
  // All records of both namespaces are past the 14 days, so keep_recent alone decides. In "a" the
  // newest 20, a100 to a119, stay and the five oldest go; "b" has exactly 20 and loses none. That
  // leaves 20 + 20 records.
  EXPECT_EQ(run({{"session-summary", 14, 20}}),
            (std::vector<std::string>{"a120", "a121", "a122", "a123", "a124"}));
  EXPECT_EQ(map.size(), 40u);

  // keep_recent 0: everything older than the cutoff; exactly at it stays.
  map = RecordMap();
  add(rec("old", {"web-search-cache"}, 1.5));
  add(rec("edge", {"web-search-cache"}, 1.0));
  add(rec("new", {"web-search-cache"}, 0.5));
  // The cutoff lies 86,400 seconds before kNow, exactly where "edge" was created, and only a
  // strictly older record is archived.
  EXPECT_EQ(run({{"web-search-cache", 1, 0}}), std::vector<std::string>{"old"});
}

TEST_F(RuleArchival, EqualDatesKeepTheSmallerId) {
  add(rec("b", {"t"}, 10));
  add(rec("a", {"t"}, 10));
  // One record is kept. "a" wins although it was added second, so the id breaks the tie and not
  // the position in the map.
  EXPECT_EQ(run({{"t", 1, 1}}), std::vector<std::string>{"b"});
}

// A map larger than one block of the tag walk: every tagged record is found
// once, a tag listed twice on it included, and the archived ids come in map
// order.
TEST_F(RuleArchival, EveryTaggedRecordOfALargeMapIsFoundOnce) {
  std::vector<std::string> want;
  for (int i = 0; i < 10000; ++i) {
    // Ids count down from r10000, so the order of insertion differs from sorted order and the
    // final comparison can tell map order from order by id.
    const std::string id = "r" + std::to_string(10000 - i);
    if (i % 7 != 0) {
      add(rec(id, {"other"}, 1));
      continue;
    }
    // The newest three (the highest i) are kept.
    add(rec(id, {"t", "other", "t"}, 20000 - i));
    // Tagged records sit at i = 0, 7, ..., 9996, and a higher i is younger. The last three, 9982,
    // 9989 and 9996, are kept, so the archived ones end at i = 9975, where 9975 + 21 = 9996. Were
    // the doubled tag counted twice, one record would use up two of the three places.
    if (i + 3 * 7 <= 9996) want.push_back(id);
  }
  EXPECT_EQ(run({{"t", 1, 3}, {"absent", 1, 0}}), want);
}

TEST_F(RuleArchival, WhatATagRuleNeverArchives) {
  struct Case {
    const char* name;
    std::function<void(Record&)> set;
    bool archived;
  };
  // Each case changes one thing on a record that the rule would archive, as "plain" shows. The two
  // NaN cases go opposite ways: a NaN salience gives no protection, while a NaN strength keeps the
  // record from being archived, as a strength below 0.05 does.
  const Case cases[] = {
      {"plain", [](Record&) {}, true},
      {"salience 0.7", [](Record& r) { r.salience = 0.7f; }, false},
      {"salience NaN", [](Record& r) { r.salience = std::nanf(""); }, true},
      {"pinned", [](Record& r) { r.pinned = true; }, false},
      {"protected tag", [](Record& r) { r.tags.push_back("keep-me"); }, false},
      {"closed", [](Record& r) { r.valid_until = 1.0; }, false},
      {"strength below 0.05", [](Record& r) { r.strength = 0.04f; }, false},
      {"strength NaN", [](Record& r) { r.strength = std::nanf(""); }, false},
      {"tag of another case", [](Record& r) { r.tags = {"T"}; }, false},
  };
  for (const Case& c : cases) {
    map = RecordMap();
    Record r = rec("x", {"t"}, 30);
    c.set(r);
    add(std::move(r));
    EXPECT_EQ(run({{"t", 1, 0}}).size(), c.archived ? 1u : 0u) << c.name;
  }
}

TEST_F(RuleArchival, CompletedItemsByStatusAndCompletionDate) {
  struct Case {
    const char* name;
    StringMap metadata;
    float strength;
    bool archived;
  };
  // Status is compared case-sensitively, and unlike a tag rule this one also archives a record of
  // strength 0.01. The completion date takes precedence over creation: 2031-03-30 is three and a
  // half days before kNow, inside the 30 days, although the record is 100 days old. An unreadable
  // completion date falls back to those 100 days.
  const Case cases[] = {
      {"done, old", {{"status", "done"}}, 1.0f, true},
      {"cancelled, weak", {{"status", "cancelled"}}, 0.01f, true},
      {"archived", {{"status", "archived"}}, 1.0f, true},
      {"completed", {{"status", "completed"}}, 1.0f, true},
      {"active", {{"status", "active"}}, 1.0f, false},
      {"Done", {{"status", "Done"}}, 1.0f, false},
      {"no status", {}, 1.0f, false},
      {"completed recently", {{"status", "done"}, {"completed_at", "2031-03-30T00:00:00Z"}}, 1.0f, false},
      {"unreadable completion date: created long ago",
       {{"status", "done"}, {"completed_at", "yesterday"}}, 1.0f, true},
  };
  for (const Case& c : cases) {
    map = RecordMap();
    Record r = rec("x", {"todo-item"}, 100);
    r.metadata = c.metadata;
    r.strength = c.strength;
    add(std::move(r));
    EXPECT_EQ(run({}, {{"todo-item", 30}}).size(), c.archived ? 1u : 0u) << c.name;
  }
}

TEST_F(RuleArchival, LinksToArchivedRecordsAreStrippedCausesStay) {
  add(rec("old", {"t"}, 30));
  Record stay = rec("stay", {}, 0);
  // "other" is not in the map at all. Its link must survive, because only links to ids archived by
  // this plan are removed.
  stay.connections = {{"old", 0.5f}, {"other", 0.4f}};
  stay.connection_types = {{"old", InternedString("supports")}, {"other", InternedString("relates")}};
  stay.caused_by_id = "old";
  add(std::move(stay));
  // A type entry without a weight is enough to make a record a linker.
  Record typed_only = rec("typed", {}, 0);
  typed_only.connection_types = {{"old", InternedString("supports")}};
  add(std::move(typed_only));
  // Planning leaves the map alone, so the run() below works out the same plan again and applies
  // it.
  const ArchivalPlan planned = plan({{"t", 1, 0}});
  ASSERT_EQ(planned.stripped.size(), 2u);  // "stay" and "typed", in map order; no other record
  EXPECT_EQ(planned.stripped[1].id, "typed");
  EXPECT_EQ(run({{"t", 1, 0}}), std::vector<std::string>{"old"});
  const Record& s = map.at("stay");
  EXPECT_EQ(s.connections, (WeightMap{{"other", 0.4f}}));
  EXPECT_EQ(s.connection_types, (ConnectionTypeMap{{"other", InternedString("relates")}}));
  EXPECT_EQ(s.caused_by_id, "old");
  EXPECT_TRUE(map.at("typed").connection_types.empty());
}

TEST_F(RuleArchival, SeveralArchivedRecordsStripEachLinkerOnceInMapOrder) {
  Record early = rec("early", {}, 0);
  // This record links only to "old2", the second of the archived ones. Collecting linkers per
  // archived id would put "both" ahead of it; the plan must give map order instead.
  early.connections = {{"old2", 0.5f}};
  add(std::move(early));
  add(rec("old1", {"t"}, 30));
  Record both = rec("both", {}, 0);
  both.connections = {{"old1", 0.5f}, {"old2", 0.5f}, {"kept", 0.3f}};
  add(std::move(both));
  Record cause = rec("cause", {}, 0);
  cause.caused_by_id = "old1";
  add(std::move(cause));
  Record gone_too = rec("old2", {"t"}, 40);
  gone_too.connections = {{"old1", 0.5f}};
  add(std::move(gone_too));
  add(rec("kept", {}, 0));

  const ArchivalPlan planned = plan({{"t", 0, 0}});
  // "old2" is the older of the two yet comes second, so the archived ids follow the map and not
  // the age.
  EXPECT_EQ(planned.archived, (std::vector<std::string>{"old1", "old2"}));
  std::vector<std::string> stripped;
  for (const Record& r : planned.stripped) stripped.push_back(r.id);
  // Not "cause" (a causal parent stays), not "old2" (archived itself).
  EXPECT_EQ(stripped, (std::vector<std::string>{"early", "both"}));
  EXPECT_TRUE(planned.stripped[0].connections.empty());
  EXPECT_EQ(planned.stripped[1].connections, (WeightMap{{"kept", 0.3f}}));
}

TEST_F(RuleArchival, ACutoffOutOfRangeOrAClockBefore1970ArchivesNothing) {
  add(rec("ancient", {"t"}, 1e6));
  Record before_epoch = rec("negative", {"t"}, 0);
  before_epoch.created_at = -1e9;
  add(std::move(before_epoch));
  // The largest day count puts the cutoff more than eleven million years back. It must neither
  // wrap round nor be clamped to a date that would catch "ancient", which is about 2,700 years
  // old.
  EXPECT_TRUE(run({{"t", std::numeric_limits<uint32_t>::max(), 0}}).empty());
  // Both records were created long before second -10 and would fall under a zero-day rule, but a
  // clock before 1970 turns archival off.
  EXPECT_TRUE(run({{"t", 0, 0}}, {}, UtcInstant{-10, 0}).empty());
  EXPECT_EQ(map.size(), 2u);
}

TEST(MetadataDate, FirstReadableKeyThenCreationTime) {
  // The odd 5 nanoseconds make a result that fell back to now easy to tell from one worked out
  // from the record.
  constexpr UtcInstant now{1'900'000'000, 5};
  struct Case {
    const char* name;
    StringMap metadata;
    double created_at;
    UtcInstant want;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // A date needs an offset to be readable: without one the next key is tried, and after the last
  // key the record's own created_at field. Fractions round down so that nanos is never negative:
  // -1.5 becomes second -2 plus 500,000,000 nanoseconds. NaN reads as 0, while values outside the
  // calendar give now.
  const Case cases[] = {
      {"timestamp", {{"timestamp", "2020-01-01T00:00:00+00:00"}}, 0, {1'577'836'800, 0}},
      {"space separator and an offset", {{"timestamp", "2020-01-01 02:00:00+02:00"}}, 0, {1'577'836'800, 0}},
      {"no offset: next key", {{"timestamp", "2020-01-01T00:00:00"}, {"created_at", "2020-01-02T00:00:00Z"}},
       0, {1'577'923'200, 0}},
      {"nothing readable: created_at", {{"timestamp", "soon"}}, 1'600'000'000.25, {1'600'000'000, 250'000'000}},
      {"negative fraction", {}, -1.5, {-2, 500'000'000}},
      {"NaN reads as 0", {}, nan, {0, 0}},
      {"beyond the calendar: now", {}, 1e300, now},
      {"infinity: now", {}, inf, now},
      {"minus infinity: now", {}, -inf, now},
  };
  for (const Case& c : cases) {
    Record r;
    r.metadata = c.metadata;
    r.created_at = c.created_at;
    const UtcInstant got = first_metadata_date(r, {"timestamp", "created_at"}, now);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.seconds << "." << got.nanos;
  }
}

}  // namespace
}  // namespace vesk
