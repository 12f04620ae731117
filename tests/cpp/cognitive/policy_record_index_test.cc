// The policy layer's record index: which hints lean a record, and the rule
// that hints are folded in by id, so the last lowering hint decides and only
// raising hints after it count.
#include "cognitive/policy_record_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cognitive/layer_removal.h"

namespace vesk {
namespace {

// Enters the hint in both of the engine's maps but leaves the record index alone, so tests decide
// when it is built.
void add(PolicyEngine& e, std::string id, PolicyState state, PolicyActionKind kind, float strength,
         std::vector<std::string> records) {
  PolicyHint h;
  h.id = id;
  h.key = "k:" + id;
  h.state = state;
  h.action_kind = kind;
  h.policy_strength = strength;
  h.supporting_record_ids = std::move(records);
  e.key_index[h.key] = id;
  // The move comes last because `h.key` is still needed for the key index.
  e.hints[id] = std::move(h);
}

// Returns nothing for a record without a lean. A null index is reported with EXPECT because ASSERT
// can't be used in a function that returns a value; the early return then avoids the null
// dereference.
std::optional<PolicyRecordLean> lean_of(const PolicyEngine& e, const std::string& record) {
  const PolicyRecordIndex* index = policy_record_index(e);
  EXPECT_NE(index, nullptr);
  if (!index) return std::nullopt;
  auto it = index->lean.find(record);
  if (it == index->lean.end()) return std::nullopt;
  return it->second;
}

using K = PolicyActionKind;
using S = PolicyState;
using L = PolicyRecordLean;

// For `avoid_before`, a0 sorts ahead of a2 although it is added later, so a2 wipes out its effect
// and a3 then raises the record to Up. For `avoid_after`, a1 comes before a2 and the result stays
// Down. A candidate counts at strength 0.7 but not at 0.69.
TEST(PolicyRecordIndex, LeansByKindStateStrengthAndIdOrder) {
  PolicyEngine e;
  add(e, "a1", S::Stable, K::Prefer, 0.9f, {"prefer", "avoid_after"});
  add(e, "a2", S::Stable, K::Avoid, 0.9f, {"avoid_after", "avoid_before", "avoid_only"});
  add(e, "a0", S::Stable, K::Recommend, 0.9f, {"avoid_before"});
  add(e, "a3", S::Candidate, K::Prefer, 0.7f, {"candidate", "avoid_before", "weak_then_strong"});
  add(e, "a4", S::Candidate, K::Prefer, 0.69f, {"too_weak"});
  add(e, "a5", S::Stable, K::VerifyFirst, 0.9f, {"no_lean"});
  add(e, "a6", S::Stable, K::Warn, 0.9f, {"no_lean"});
  add(e, "a7", S::Suppressed, K::Prefer, 0.9f, {"no_lean"});
  add(e, "a8", S::Candidate, K::Avoid, 0.9f, {"no_lean"});
  add(e, "a9", S::Stable, K::Prefer, 0.9f, {"weak_then_strong"});
  index_policy_records(e);
  const struct {
    const char* record;
    std::optional<L> lean;
  } cases[] = {
      {"prefer", L::StrongUp},       {"avoid_only", L::Down},      {"avoid_after", L::Down},
      {"avoid_before", L::Up},       {"candidate", L::Up},         {"too_weak", std::nullopt},
      {"no_lean", std::nullopt},     {"weak_then_strong", L::StrongUp},
  };
  for (const auto& c : cases) EXPECT_EQ(lean_of(e, c.record), c.lean) << c.record;
}

TEST(PolicyRecordIndex, StaleAfterAChangeUntilRebuiltAndRebuiltByRemoval) {
  PolicyEngine e;
  add(e, "a", S::Stable, K::Prefer, 0.9f, {"r1"});
  add(e, "b", S::Stable, K::Avoid, 0.9f, {"r2"});
  EXPECT_EQ(policy_record_index(e), nullptr);  // never built
  index_policy_records(e);
  add(e, "c", S::Stable, K::Avoid, 0.9f, {"r1"});
  EXPECT_EQ(policy_record_index(e), nullptr);  // built from fewer hints
  // Removes b alone. The rebuild that follows takes in c, which lowers r1 after a had raised it.
  EXPECT_EQ(remove_policy_hints(e, "r2", RemovedLayerIds{}), 1u);
  EXPECT_EQ(lean_of(e, "r1"), L::Down);
  EXPECT_EQ(lean_of(e, "r2"), std::nullopt);
}

}  // namespace
}  // namespace vesk
