// The two read-only views of the policy layer: the review lists (hints of one
// state, strongest first) and the surface (a short, filtered, deduplicated
// selection of hints fit to show an agent, as SurfacedPolicyHint values).
//
// Review list: the hints of the state (in the namespace when one is given),
// sorted by policy_strength descending, then key ascending byte-wise; at most
// `limit` (20 when none, cap 100).
//
// Surface eligibility: in the namespace when one is given; trigger causal ids,
// supporting record ids, domain and recommendation all non-empty; Stable, or
// Candidate with policy_strength >= 0.7 and confidence >= 0.55 (NaN fails).
// Order: policy_strength, confidence and risk_score descending, Stable before
// Candidate, key ascending; two floats that are not ordered count as equal
// and the next key decides (a merge sort, so no strict weak order is
// needed). The walk takes at most `limit` (default and cap 10) hints, skips
// a key or a full recommendation already seen (marking both even when the
// hint is then skipped later) and takes at most 3 per domain. A surfaced
// hint's recommendation is cut to 200 characters and "...".
//
// The caller holds the policy layer for reading; nothing here fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/string_hash.h"
#include "cognitive/policy_layer.h"
#include "cognitive/surfaced_policy_hint.h"

namespace vesk {

inline constexpr size_t kPolicyReviewDefaultLimit = 20;
inline constexpr size_t kPolicyReviewMaxLimit = 100;
inline constexpr size_t kSurfacedPolicyHintLimit = 10;
inline constexpr size_t kSurfacedPolicyHintsPerDomain = 3;
inline constexpr size_t kSurfacedRecommendationChars = 200;

std::vector<PolicyHint> list_policy_hints_by_state(const StringKeyMap<PolicyHint>& hints, PolicyState state,
                                                   std::optional<std::string_view> namespace_,
                                                   std::optional<size_t> limit);

bool is_surfaceable_policy_hint(const PolicyHint& hint, std::optional<std::string_view> namespace_);

std::vector<SurfacedPolicyHint> surface_policy_hints(const StringKeyMap<PolicyHint>& hints,
                                                     std::optional<size_t> limit,
                                                     std::optional<std::string_view> namespace_);

}  // namespace vesk
