/*
 * Exercises the exact match between a stored record and an incoming probe, the update applied to a
 * record that is met again, and the index that lists record ids by content. The tests build on one
 * base record, whose content is long enough to be indexed, and edit copies of it. The index is
 * tried first with a short fixed sequence, then with random operations against a plain map, and
 * last with a bulk rebuild against one-by-one insertion.
 */
#include "write/exact_duplicate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Sets just the id, content and two metadata pairs. The probes below rely on the other fields'
// defaults, such as namespace "default", source type "recorded" and semantic type "fact".
Record twin_record() {
  Record r;
  r.id = "aaaaaaaaaaaa";
  r.content = "remember to buy oat milk";
  r.metadata = {{"a", "1"}, {"b", "2"}};
  return r;
}

TEST(ExactDuplicate, EveryConditionDecides) {
  const std::optional<std::string> no_parent;
  const std::optional<std::string> parent = "bbbbbbbbbbbb";
  struct Case {
    std::string name;
    std::function<void(Record&)> edit_twin;
    // Each pair here must be in the record with the same value, but the record may hold more: a=1
    // matches a record with a=1 and b=2, while a=2 or c=1 does not.
    StringMap caller;
    bool twin;
  };
  const std::vector<Case> cases = {
      {"same", [](Record&) {}, {}, true},
      {"level, tags, pin and strength do not matter",
       [](Record& r) {
         r.level = Level::Identity;
         r.tags = {"x"};
         r.pinned = true;
         r.strength = 0.1f;
       },
       {},
       true},
      {"metadata subset", [](Record&) {}, {{"a", "1"}}, true},
      {"metadata value differs", [](Record&) {}, {{"a", "2"}}, false},
      {"metadata key missing", [](Record&) {}, {{"c", "1"}}, false},
      {"namespace", [](Record& r) { r.namespace_ = "work"; }, {}, false},
      {"content", [](Record& r) { r.content += " "; }, {}, false},
      {"content type", [](Record& r) { r.content_type = "text/plain"; }, {}, false},
      {"source type", [](Record& r) { r.source_type = "inferred"; }, {}, false},
      {"semantic type", [](Record& r) { r.semantic_type = "trend"; }, {}, false},
      {"valid_from present on one side", [](Record& r) { r.valid_from = 1.0; }, {}, false},
      {"caused_by_id", [](Record& r) { r.caused_by_id = "bbbbbbbbbbbb"; }, {}, false},
      {"restricted", [](Record& r) { r.metadata["acl_visibility"] = "restricted"; }, {}, false},
      {"public", [](Record& r) { r.metadata["acl_visibility"] = "public"; }, {}, true},
  };
  for (const Case& c : cases) {
    Record r = twin_record();
    c.edit_twin(r);
    DuplicateProbe probe{"default", "remember to buy oat milk", "recorded", "fact", std::nullopt, std::nullopt,
                         &no_parent, &c.caller};
    EXPECT_EQ(is_exact_duplicate(r, probe), c.twin) << c.name;
  }

  // Bounds compare by value; a NaN never equals.
  Record r = twin_record();
  r.valid_until = 5.0;
  r.caused_by_id = parent;
  // A null metadata pointer asks nothing of the record, so its own a and b pairs do not prevent
  // the match.
  DuplicateProbe probe{"default", r.content, "recorded", "fact", std::nullopt, 5.0, &parent, nullptr};
  EXPECT_TRUE(is_exact_duplicate(r, probe));
  r.valid_until = std::nan("");
  probe.valid_until = r.valid_until;
  EXPECT_FALSE(is_exact_duplicate(r, probe));
}

TEST(ExactDuplicate, TouchStrengthensAndMergesTags) {
  Record r = twin_record();
  r.strength = 0.9f;
  r.last_activated = 1000.0;
  r.activation_velocity = 1.0f;
  r.tags = {"a"};
  // Two days since the last activation give an instant rate of 1/2 = 0.5 per day, blended as 1.0 *
  // 0.7 + 0.5 * 0.3 = 0.85. Tag "a" is already there, so just "b" and "c" are appended, in the
  // caller's order.
  touch_duplicate(r, 1000.0 + 86400.0 * 2, true, std::vector<std::string>{"b", "a", "c"});
  EXPECT_EQ(r.strength, 1.0f);
  EXPECT_EQ(r.activation_count, 1u);
  EXPECT_EQ(r.last_activated, 1000.0 + 86400.0 * 2);
  EXPECT_TRUE(r.pinned);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r.activation_velocity, 1.0f * 0.7f + 0.5f * 0.3f);

  // Touched again at once: the instant rate is capped at 100 per day.
  touch_duplicate(r, r.last_activated, false, {});
  // No time has passed, so an uncapped rate would have no finite value; with the cap the velocity
  // becomes 0.85 * 0.7 + 100 * 0.3 = 30.595.
  EXPECT_EQ(r.activation_velocity, (1.0f * 0.7f + 0.5f * 0.3f) * 0.7f + 100.0f * 0.3f);
  // Passing false for the pin leaves an earlier pin in place.
  EXPECT_TRUE(r.pinned);

  // The count stops at the largest value instead of wrapping to 0.
  r.activation_count = std::numeric_limits<uint32_t>::max();
  touch_duplicate(r, r.last_activated, false, {});
  EXPECT_EQ(r.activation_count, std::numeric_limits<uint32_t>::max());
}

TEST(DuplicateIndex, KeepsOnlyPossibleTwinsInStep) {
  DuplicateIndex index;
  Record a = twin_record(), b = twin_record(), shortr = twin_record(), typed = twin_record();
  b.id = "bbbbbbbbbbbb";
  shortr.id = "cccccccccccc";
  shortr.content = "only nineteen bytes";
  typed.id = "dddddddddddd";
  typed.content_type = "image";
  // Of these five calls two leave an entry: the short content and the non-default content type are
  // left out, and the second insert of a adds nothing.
  for (const Record* r : {&a, &b, &shortr, &typed, &a}) index.note_insert(*r);
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(index.candidates(a.content).begin(), index.candidates(a.content).end()),
            (std::vector<std::string>{a.id, b.id}));
  EXPECT_TRUE(index.candidates("only nineteen bytes").empty());

  Record changed = b;
  changed.content = "a different text of some length";
  // The old version is needed too, since its content is the key under which b is held until now.
  index.note_replace(b, changed);
  EXPECT_EQ(index.candidates(a.content).size(), 1u);
  EXPECT_EQ(index.candidates(changed.content).size(), 1u);
  index.note_remove(a.id, a.content);
  // Removing an id that is no longer held changes nothing, so the size still counts the moved b.
  index.note_remove(a.id, a.content);
  EXPECT_TRUE(index.candidates(a.content).empty());
  EXPECT_EQ(index.size(), 1u);
}

// Random inserts and removals over a few contents shared by many ids (one
// id, then several, then one again under a content) leave the candidates a
// plain map of content to ids holds.
TEST(DuplicateIndex, CandidatesFollowAPlainMap) {
  std::mt19937 rng(13);
  DuplicateIndex index;
  std::map<std::string, std::set<std::string>> plain;
  size_t held = 0;
  for (int step = 0; step < 20000; ++step) {
    Record r = twin_record();
    // Forty ids over 25 contents make 1000 possible pairs, so 20000 steps often repeat an insert
    // or remove a pair that is absent.
    r.id = "id" + std::to_string(rng() % 40);
    r.content = "a content long enough to be indexed, number " + std::to_string(rng() % 25);
    if (rng() % 3) {
      index.note_insert(r);
      // The count grows by one for a new pair and by zero for a repeated one; erase below returns
      // 0 or 1 in the same way.
      held += plain[r.content].insert(r.id).second;
    } else {
      index.note_remove(r.id, r.content);
      held -= plain[r.content].erase(r.id);
    }
    ASSERT_EQ(index.size(), held) << "step " << step;
    auto got = index.candidates(r.content);
    // Compared as sets, so the order of candidates is not checked here.
    ASSERT_EQ(std::set<std::string>(got.begin(), got.end()), plain[r.content]) << "step " << step;
  }
}

// A rebuild from a map holds what noting its records one by one holds,
// twins in the same order, and leaves out what note_insert leaves out.
TEST(DuplicateIndex, RebuildIsNotingEachRecord) {
  RecordMap map;
  DuplicateIndex noted;
  for (int i = 0; i < 3000; ++i) {
    Record r = twin_record();
    r.id = "id" + std::to_string(i);
    // Up to four ids share a content: 1, 901, 1801 and 2701 all end in number 1.
    r.content = i % 7 == 0 ? "too short" : "a content long enough to be indexed, number " + std::to_string(i % 900);
    if (i % 11 == 0) r.content_type = "json";
    noted.note_insert(r);
    const std::string id = r.id;
    map.emplace(id, std::move(r));
  }
  DuplicateIndex rebuilt;
  rebuilt.note_insert(twin_record());  // emptied by the rebuild
  rebuilt.rebuild(map);
  EXPECT_EQ(rebuilt.size(), noted.size());
  for (const auto& [id, r] : map) {
    auto want = noted.candidates(r.content);
    auto got = rebuilt.candidates(r.content);
    // Copied into vectors so that the order of twins counts as well as their membership.
    ASSERT_EQ(std::vector<std::string>(got.begin(), got.end()), std::vector<std::string>(want.begin(), want.end()))
        << id;
  }
  EXPECT_TRUE(rebuilt.candidates(twin_record().content).empty());
}

}  // namespace
}  // namespace vesk
