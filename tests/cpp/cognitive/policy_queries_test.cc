// The policy layer's review list and surface where floats are not numbers:
// the sorts must treat them as equal and let the next key decide, without
// undefined behaviour, and a NaN never passes a candidate bar.
#include "cognitive/policy_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vesk {
namespace {

PolicyHint make(std::string id, float strength, float confidence, PolicyState state = PolicyState::Stable) {
  PolicyHint h;
  h.id = id;
  h.key = "k:" + id;
  h.namespace_ = "default";
  h.domain = "d" + id;  // one domain each: no per-domain cap
  h.recommendation = "do " + id;
  h.trigger_causal_ids = {"ca-1"};
  h.supporting_record_ids = {"r1"};
  h.policy_strength = strength;
  h.confidence = confidence;
  h.state = state;
  return h;
}

std::vector<std::string> ids_of(const auto& items) {
  std::vector<std::string> ids;
  for (const auto& h : items) ids.push_back(h.id);
  return ids;
}

StringKeyMap<PolicyHint> layer(std::initializer_list<PolicyHint> hints) {
  StringKeyMap<PolicyHint> out;
  for (const PolicyHint& h : hints) out.emplace(h.id, h);
  return out;
}

TEST(PolicyQueries, NotANumberCountsAsEqualOnTheSurface) {
  const auto hints = layer({make("1", 0.9f, 0.5f), make("2", NAN, 0.9f), make("3", 0.8f, NAN),
                            make("4", 0.8f, 0.9f), make("5", NAN, 0.9f, PolicyState::Candidate),
                            make("6", 0.9f, NAN, PolicyState::Candidate)});
  const std::vector<std::string> ids = ids_of(surface_policy_hints(hints, std::nullopt, std::nullopt));
  // The NaN candidates fail their bars; the rest all appear once, and the
  // ordered pairs keep their order.
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "5") + std::count(ids.begin(), ids.end(), "6"), 0);
  EXPECT_LT(std::find(ids.begin(), ids.end(), "1"), std::find(ids.begin(), ids.end(), "4"));
  EXPECT_LT(std::find(ids.begin(), ids.end(), "1"), std::find(ids.begin(), ids.end(), "3"));
}

TEST(PolicyQueries, NotANumberStrengthFallsThroughToTheKeyInAReviewList) {
  const auto hints = layer({make("b", NAN, 0.5f, PolicyState::Rejected), make("a", NAN, 0.5f, PolicyState::Rejected),
                            make("c", 0.3f, 0.5f, PolicyState::Rejected), make("s", 0.9f, 0.5f)});
  const std::vector<std::string> ids =
      ids_of(list_policy_hints_by_state(hints, PolicyState::Rejected, std::nullopt, std::nullopt));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_LT(std::find(ids.begin(), ids.end(), "a"), std::find(ids.begin(), ids.end(), "b"));
}

}  // namespace
}  // namespace vesk
