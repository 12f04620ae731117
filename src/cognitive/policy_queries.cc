/*
 * Picks hints out of the policy layer's map for two readers, without changing it. Both paths
 * filter the map into a list of pointers, sort that list and copy out only what fits the limit.
 * The review path filters by state and returns whole hints. The surface path filters by
 * is_surfaceable_policy_hint, then walks the sorted list to drop repeats and crowded domains, and
 * converts what remains with surfaced. Sorting comes before the walk, so of two hints that clash
 * the stronger one is kept.
 */
#include "cognitive/policy_queries.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/merge_sort.h"
#include "model/unicode_text.h"

namespace vesk {
namespace {

// Action kinds as a surfaced hint writes them: the verify-first kind is
// "verify", as in hint keys.
constexpr std::array<std::string_view, 5> kSurfacedActionKinds = {"prefer", "recommend", "verify", "avoid", "warn"};

// Both sizes are byte counts, so equal sizes mean that nothing was cut. A text of exactly 200
// characters comes back unchanged, while one of 201 becomes its first 200 plus three dots.
std::string surfaced_recommendation(const std::string& text) {
  const std::string_view head = first_chars(text, kSurfacedRecommendationChars);
  if (head.size() == text.size()) return text;
  return std::string(head) + "...";
}

SurfacedPolicyHint surfaced(const PolicyHint& h) {
  SurfacedPolicyHint s;
  s.id = h.id;
  // Two words are enough because surface_policy_hints passes only Stable and Candidate hints; a
  // hint in another state would read "candidate" here.
  s.state = h.state == PolicyState::Stable ? "stable" : "candidate";
  const auto kind = static_cast<size_t>(h.action_kind);
  // The enumerator's value is the index, so kSurfacedActionKinds must keep the order of
  // PolicyActionKind. A value past the end takes "warn" instead of reading outside the array.
  s.action_kind = kind < kSurfacedActionKinds.size() ? kSurfacedActionKinds[kind] : "warn";
  s.namespace_ = h.namespace_;
  s.domain = h.domain;
  s.recommendation = surfaced_recommendation(h.recommendation);
  s.policy_strength = h.policy_strength;
  s.confidence = h.confidence;
  s.risk_score = h.risk_score;
  s.trigger_causal_ids = h.trigger_causal_ids;
  s.trigger_concept_ids = h.trigger_concept_ids;
  s.trigger_belief_ids = h.trigger_belief_ids;
  s.supporting_record_ids = h.supporting_record_ids;
  s.evidence_source_floor = h.evidence_source_floor;
  // The comparison is exact: every floor other than "recorded", an empty one included, sets the
  // flag.
  s.untrusted_evidence = h.evidence_source_floor != "recorded";
  return s;
}

// True when a comes strictly before b in a review list; NaN strengths fall
// through to the key.
bool reviews_before(const PolicyHint* a, const PolicyHint* b) {
  if (a->policy_strength > b->policy_strength) return true;
  if (b->policy_strength > a->policy_strength) return false;
  return a->key < b->key;
}

// True when a comes strictly before b on the surface; unordered floats fall
// through to the next key.
bool surfaces_before(const PolicyHint* a, const PolicyHint* b) {
  if (a->policy_strength > b->policy_strength) return true;
  if (b->policy_strength > a->policy_strength) return false;
  if (a->confidence > b->confidence) return true;
  if (b->confidence > a->confidence) return false;
  if (a->risk_score > b->risk_score) return true;
  if (b->risk_score > a->risk_score) return false;
  const bool a_stable = a->state == PolicyState::Stable, b_stable = b->state == PolicyState::Stable;
  // Reached when no float decided. If just one of the two is Stable it goes first, otherwise the
  // key settles it.
  if (a_stable != b_stable) return a_stable;
  return a->key < b->key;
}

}  // namespace

std::vector<PolicyHint> list_policy_hints_by_state(const StringKeyMap<PolicyHint>& hints, PolicyState state,
                                                   std::optional<std::string_view> namespace_,
                                                   std::optional<size_t> limit) {
  // No limit gives 20, a limit of 500 gives 100, and 0 returns an empty list before the map is
  // read.
  const size_t most = std::min(limit.value_or(kPolicyReviewDefaultLimit), kPolicyReviewMaxLimit);
  if (most == 0) return {};
  std::vector<const PolicyHint*> matching;
  // The list points into the map, so sorting moves pointers rather than whole hints; the map must
  // not change until the copies are made.
  for (const auto& [id, h] : hints)
    if (h.state == state && (!namespace_ || h.namespace_ == *namespace_)) matching.push_back(&h);
  // A NaN strength ties with both 0.9 and 0.5, although those two are not equal, and std::sort
  // does not allow such an order.
  merge_sort(matching, reviews_before);
  if (matching.size() > most) matching.resize(most);
  std::vector<PolicyHint> out;
  out.reserve(matching.size());
  for (const PolicyHint* h : matching) out.push_back(*h);
  return out;
}

bool is_surfaceable_policy_hint(const PolicyHint& h, std::optional<std::string_view> namespace_) {
  if (namespace_ && h.namespace_ != *namespace_) return false;
  if (h.trigger_causal_ids.empty() || h.supporting_record_ids.empty()) return false;
  if (h.domain.empty() || h.recommendation.empty()) return false;
  if (h.state == PolicyState::Stable) return true;
  // The thresholds are float literals to match the fields: a strength stored as 0.7f passes,
  // whereas against the double 0.7 it would fall just short.
  return h.state == PolicyState::Candidate && h.policy_strength >= 0.7f && h.confidence >= 0.55f;
}

std::vector<SurfacedPolicyHint> surface_policy_hints(const StringKeyMap<PolicyHint>& hints,
                                                     std::optional<size_t> limit,
                                                     std::optional<std::string_view> namespace_) {
  const size_t most = std::min(limit.value_or(kSurfacedPolicyHintLimit), kSurfacedPolicyHintLimit);
  std::vector<SurfacedPolicyHint> out;
  if (most == 0) return out;
  std::vector<const PolicyHint*> eligible;
  for (const auto& [id, h] : hints)
    if (is_surfaceable_policy_hint(h, namespace_)) eligible.push_back(&h);
  merge_sort(eligible, surfaces_before);

  StringSet seen_keys;
  StringSet seen_recommendations;
  StringKeyMap<size_t> per_domain;
  for (const PolicyHint* h : eligible) {
    if (out.size() >= most) break;
    // The key is recorded here even if one of the later tests drops the hint, so a weaker hint
    // with the same key cannot take its place.
    if (!seen_keys.insert(h->key).second) continue;
    if (!seen_recommendations.insert(h->recommendation).second) continue;
    // A domain seen for the first time starts at 0. Its fourth hint finds 3 and is skipped without
    // being counted, and the walk goes on to other domains.
    size_t& taken = per_domain[h->domain];
    if (taken >= kSurfacedPolicyHintsPerDomain) continue;
    ++taken;
    out.push_back(surfaced(*h));
  }
  return out;
}

}  // namespace vesk
