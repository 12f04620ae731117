/*
 * Checks what an update may change in a stored record: its metadata, tags, source type and
 * confidence, and the counters and strength that feedback moves. The metadata and tag helpers
 * build a new value from the stored one and the caller's, carrying over certain stored entries and
 * dropping the rest. Feedback instead edits the record in place and keeps its counters as text in
 * the metadata, so reading odd text is covered as well.
 */
#include "write/record_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(UpdatedMetadata, KeepsWhatTheStampsAndTheCaptureWrote) {
  // The channel, volatility, claimed_source and feedback_positive entries are here to show that
  // they are dropped when the caller does not give them again; the expected map below lacks them.
  const MetadataMap stored = {
      {"source", "user-desktop"}, {"verified", "true"},       {"trust_score", "0.90"},
      {"timestamp", "t0"},        {"channel", "desktop"},      {"volatility", "0.2"},
      {"claimed_source", "old"},  {"feedback_positive", "3"},  {"cu_id", "u1"},
      {"kind", "consequence_unit"}, {"vesk.audit.v1.kind", "claim"}, {"superseded_by", "b1"},
      {"acl_visibility", "restricted"}, {"acl_read_roles", "ops"},
  };
  const struct {
    const char* name;
    StringMap given;
    StringMap expected_extra;  // besides the kept keys of `stored`
    // Applied last over the expected map, since these caller values win over the stored ones, even
    // an empty superseded_by.
    StringMap overrides;       // kept keys the caller's map replaced
  } cases[] = {
      {"a differing source is claimed", {{"source", "x"}, {"k", "v"}}, {{"claimed_source", "x"}, {"k", "v"}}, {}},
      {"an equal source is dropped", {{"source", "user-desktop"}}, {}, {}},
      {"system keys override the caller", {{"timestamp", "t9"}, {"cu_id", "u9"}, {"kind", "note"}}, {}, {}},
      {"the caller may name the mark and the access keys",
       {{"superseded_by", ""}, {"acl_visibility", "public"}},
       {},
       {{"superseded_by", ""}, {"acl_visibility", "public"}}},
  };
  for (const auto& c : cases) {
    MetadataMap expected = {
        {"source", "user-desktop"}, {"verified", "true"},           {"trust_score", "0.90"},
        {"timestamp", "t0"},        {"cu_id", "u1"},                {"kind", "consequence_unit"},
        {"vesk.audit.v1.kind", "claim"}, {"superseded_by", "b1"}, {"acl_visibility", "restricted"},
        {"acl_read_roles", "ops"},
    };
    for (const auto& [k, v] : c.expected_extra) expected.insert_or_assign(k, v);
    for (const auto& [k, v] : c.overrides) expected.insert_or_assign(k, v);
    EXPECT_EQ(updated_metadata(stored, c.given), expected) << c.name;
  }
  // "kind" with another stored value is the caller's to change or drop.
  EXPECT_EQ(updated_metadata({{"kind", "note"}}, {}), MetadataMap{});
}

TEST(UpdatedTags, CarryTheConsequenceTagsTheCallerLeftOut) {
  // The caller's tags come first in their own order, then the stored consequence tag they lack.
  // The plain "old" is dropped, and "consequence-refute" is not added twice.
  EXPECT_EQ(updated_tags({"consequence-unit", "old", "consequence-refute"}, {"new", "consequence-refute"}),
            (std::vector<std::string>{"new", "consequence-refute", "consequence-unit"}));
  EXPECT_EQ(updated_tags({"old"}, {"b", "a", "b"}), (std::vector<std::string>{"b", "a", "b"}));
}

// The cases put recorded above retrieved, and retrieved above inferred. The unlisted "legacy" may
// become retrieved but not recorded, so an unknown type cannot be used to reach the top.
TEST(SourceType, MayBeLoweredNeverRaised) {
  const struct {
    const char *stored, *given;
    bool ok;
  } cases[] = {
      {"recorded", "generated", true}, {"recorded", "recorded", true}, {"retrieved", "inferred", true},
      {"generated", "recorded", false}, {"inferred", "retrieved", false}, {"legacy", "retrieved", true},
      {"legacy", "recorded", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_source_type_not_raised(c.stored, c.given).ok(), c.ok) << c.stored;
  EXPECT_EQ(check_source_type_not_raised("generated", "recorded").message(),
            "cannot raise source_type from generated to recorded via update");
}

TEST(UpdatedConfidence, BaseOfTheSourceTypeTimesTheCertaintyFactor) {
  Record r;
  r.source_type = "retrieved";
  EXPECT_FLOAT_EQ(updated_confidence(r), 0.75f);
  r.metadata["claim_certainty"] = "hedged";
  EXPECT_FLOAT_EQ(updated_confidence(r), 0.75f * 0.85f);
  // A certainty word that is not known leaves the base unscaled, where "hedged" gave 0.75 * 0.85 =
  // 0.6375.
  r.metadata["claim_certainty"] = "unsure";
  EXPECT_FLOAT_EQ(updated_confidence(r), 0.75f);
}

TEST(Feedback, CountersAndStrength) {
  // One leading plus is accepted. Text that is not a whole 32-bit number reads as 0, and so does
  // 4294967296, one past the largest value, rather than being clamped.
  const struct {
    const char* stored;  // null: absent
    uint32_t reads;
  } counters[] = {{nullptr, 0}, {"", 0}, {"7", 7}, {"+7", 7}, {"word", 0}, {"-1", 0}, {"++1", 0},
                  {"4294967295", 4294967295u}, {"4294967296", 0}, {"1 ", 0}};
  for (const auto& c : counters) {
    MetadataMap m;
    if (c.stored) m["feedback_positive"] = c.stored;
    EXPECT_EQ(read_feedback_counter(m, kFeedbackPositiveKey), c.reads) << (c.stored ? c.stored : "absent");
  }

  Record r;
  r.strength = 0.95f;
  r.metadata["feedback_positive"] = "+7";
  // The strength stops at 1.0, and "+7" is read as 7 and written back as "8" without the sign. The
  // time is kept to three decimals.
  apply_feedback(r, true, 1700000000.12345);
  EXPECT_EQ(r.strength, 1.0f);
  EXPECT_EQ(r.metadata.at("feedback_positive"), "8");
  // Just the counter for the given polarity is written; the other is not created at zero.
  EXPECT_FALSE(r.metadata.contains("feedback_negative"));
  EXPECT_EQ(r.metadata.at("feedback_last"), "1700000000.123");
  r.strength = 0.1f;
  r.metadata["feedback_negative"] = "word";
  // The strength stops at 0.0, and the unreadable "word" counts as 0, so the counter restarts at
  // 1.
  apply_feedback(r, false, 0.0);
  EXPECT_EQ(r.strength, 0.0f);
  EXPECT_EQ(r.metadata.at("feedback_negative"), "1");
  EXPECT_EQ(r.metadata.at("feedback_last"), "0.000");
}

}  // namespace
}  // namespace vesk
