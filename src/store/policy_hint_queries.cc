// The policy hint review lists and the policy surface on the store object.
// Each selects and copies under one cognitive read view; the caller builds
// its results after the view is gone.
#include "cognitive/policy_queries.h"
#include "store/vesk.h"

namespace vesk {

std::vector<PolicyHint> Vesk::get_rejected_policy_hints(std::optional<std::string_view> namespace_,
                                                        std::optional<size_t> limit) const {
  const CognitiveReadView view = cognitive_read_view();
  return list_policy_hints_by_state(view.policies().hints, PolicyState::Rejected, namespace_, limit);
}

std::vector<PolicyHint> Vesk::get_suppressed_policy_hints(std::optional<std::string_view> namespace_,
                                                          std::optional<size_t> limit) const {
  const CognitiveReadView view = cognitive_read_view();
  return list_policy_hints_by_state(view.policies().hints, PolicyState::Suppressed, namespace_, limit);
}

std::vector<SurfacedPolicyHint> Vesk::get_surfaced_policy_hints(std::optional<size_t> limit) const {
  const CognitiveReadView view = cognitive_read_view();
  return surface_policy_hints(view.policies().hints, limit, std::nullopt);
}

std::vector<SurfacedPolicyHint> Vesk::get_surfaced_policy_hints_for_namespace(std::string_view namespace_,
                                                                              std::optional<size_t> limit) const {
  const CognitiveReadView view = cognitive_read_view();
  return surface_policy_hints(view.policies().hints, limit, namespace_);
}

}  // namespace vesk
