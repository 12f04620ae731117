// The belief layer's questions and settings on the store object, and the
// state filter of its listings.
#include "store/belief_queries.h"

#include "reports/contradiction_clusters.h"
#include "store/vesk.h"

namespace vesk {

bool filter_beliefs_by_state(const Belief& belief, std::optional<std::string_view> state) {
  if (!state) return true;
  if (*state == "resolved") return belief.state == BeliefState::Resolved;
  if (*state == "unresolved") return belief.state == BeliefState::Unresolved;
  if (*state == "singleton") return belief.state == BeliefState::Singleton;
  if (*state == "empty") return belief.state == BeliefState::Empty;
  return true;
}

std::optional<std::string> Vesk::belief_id_for_record(std::string_view record_id) const {
  const CognitiveReadView view = cognitive_read_view();
  const Belief* belief = belief_for_record(view.beliefs(), record_id);
  if (!belief) return std::nullopt;
  return belief->id;
}

std::vector<Belief> Vesk::list_beliefs_by_state(std::optional<std::string_view> state) const {
  const CognitiveReadView view = cognitive_read_view();
  std::vector<Belief> out;
  for (const auto& [id, belief] : view.beliefs().beliefs)
    if (filter_beliefs_by_state(belief, state)) out.push_back(belief);
  return out;
}

void Vesk::set_embedding_claim_threshold(std::optional<float> threshold) {
  layers_.beliefs.write()->embedding_similarity_override = threshold;
}

std::vector<ContradictionCluster> Vesk::get_contradiction_clusters(std::optional<std::string_view> namespace_,
                                                                   std::optional<size_t> limit) const {
  // A cycle's reflection asks this of the whole belief layer, and a store
  // waits for no more of it than a part: the unstable beliefs are chosen
  // under the belief layer's read lock alone, which is then let go (the
  // store's lock order takes the record map first), and the tags of their
  // records are read a few thousand records at a time, each part under a
  // read lock of the record map of its own. The belief layer is taken again
  // to link the clusters: unless a writer changed it meanwhile, the beliefs
  // chosen are still where they were. Otherwise all is read again under
  // both locks at once, in the cognitive read view's order.
  constexpr size_t kRecordsPerHold = 4096;
  UnstableBeliefs unstable;
  uint64_t writes = 0;
  {
    auto beliefs = layers_.beliefs.read();
    unstable = select_unstable_beliefs(*beliefs, namespace_);
    writes = layers_.beliefs.write_count();
  }
  for (size_t from = 0, to = 0; from < unstable.selected.size(); from = to) {
    for (size_t looked_up = 0; to < unstable.selected.size() && looked_up < kRecordsPerHold; ++to)
      looked_up += unstable.selected[to].records.size() + 1;
    auto records = records_.records.read();
    add_record_tags(*records, unstable, from, to);
  }
  auto beliefs = layers_.beliefs.read();
  if (layers_.beliefs.write_count() == writes) return contradiction_clusters(unstable, limit);
  beliefs.unlock();
  auto records = records_.records.read();
  auto again = layers_.beliefs.read();
  unstable = unstable_beliefs(*records, *again, namespace_);
  records.unlock();
  return contradiction_clusters(unstable, limit);
}

BeliefInstabilitySummary Vesk::get_belief_instability_summary() const {
  const CognitiveReadView view = cognitive_read_view();
  return belief_instability_summary(view.records(), view.beliefs());
}

std::vector<Belief> Vesk::get_high_volatility_beliefs(std::optional<float> min_volatility,
                                                      std::optional<size_t> limit) const {
  const CognitiveReadView view = cognitive_read_view();
  return high_volatility_beliefs(view.beliefs(), min_volatility, limit);
}

std::vector<Belief> Vesk::get_low_stability_beliefs(std::optional<float> max_stability,
                                                    std::optional<size_t> limit) const {
  const CognitiveReadView view = cognitive_read_view();
  return low_stability_beliefs(view.beliefs(), max_stability, limit);
}

}  // namespace vesk
