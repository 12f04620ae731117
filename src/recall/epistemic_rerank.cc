#include "recall/epistemic_rerank.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cognitive/causal_record_index.h"
#include "cognitive/policy_record_index.h"

namespace vesk {
namespace {

using FactorMap = StringKeyMap<float>;

float belief_factor(const BeliefEngine& beliefs, std::string_view record_id) {
  std::optional<BeliefStateOfRecord> s = belief_state_for_record(beliefs, record_id);
  if (!s || !s->belief) return 1.0f;
  switch (s->belief->state) {
    case BeliefState::Resolved:
      return s->belief->winner_id && *s->belief->winner_id == s->hypothesis->id ? 1.05f : 0.95f;
    case BeliefState::Unresolved:
      return 0.97f;
    case BeliefState::Singleton:
      return 1.02f;
    case BeliefState::Empty:
      return 1.0f;
  }
  return 1.0f;
}

// Keeps the highest factor of a record (at least 1.0).
void raise_to(FactorMap& factors, const std::string& id, float factor) {
  auto [it, inserted] = factors.try_emplace(id, 1.0f);
  if (factor > it->second) it->second = factor;
}

FactorMap concept_factors(const ConceptEngine& concepts) {
  FactorMap factors;
  for (const auto& [id, c] : concepts.concepts) {
    float f = 0.0f;
    if (c.state == ConceptState::Stable)
      f = 1.04f;
    else if (c.state == ConceptState::Candidate && c.abstraction_score >= 0.7f)
      f = 1.02f;
    else
      continue;
    for (const std::string& r : c.record_ids) raise_to(factors, r, f);
  }
  return factors;
}

bool any_stable(const CausalEngine& causal, const std::vector<std::string>& pattern_ids) {
  for (const std::string& id : pattern_ids) {
    auto it = causal.patterns.find(id);
    if (it != causal.patterns.end() && it->second.state == CausalState::Stable) return true;
  }
  return false;
}

// The causal pass reads each result's patterns through the layer's record
// index: the highest role among Stable patterns, effect 1.03 over cause 1.01.
void causal_pass(std::vector<ScoredRecord>& results, const CausalEngine& causal) {
  std::vector<float> factors(results.size(), 1.0f);
  bool covered = false;
  for (size_t i = 0; i < results.size(); ++i) {
    const CausalRecordLinks* links = causal_links_for_record(causal, results[i].record.id);
    if (!links) continue;
    if (any_stable(causal, links->as_effect)) {
      factors[i] = 1.03f;
    } else if (any_stable(causal, links->as_cause)) {
      factors[i] = 1.01f;
    } else {
      continue;
    }
    covered = true;
  }
  if (covered) rerank_pass(results, factors, 0.03f);
}

// Runs a pass from a factor map: nothing when no result is listed.
void map_pass(std::vector<ScoredRecord>& results, const FactorMap& map, float window) {
  std::vector<float> factors(results.size(), 1.0f);
  bool covered = false;
  for (size_t i = 0; i < results.size(); ++i) {
    auto it = map.find(results[i].record.id);
    if (it == map.end()) continue;
    factors[i] = it->second;
    covered = true;
  }
  if (covered) rerank_pass(results, factors, window);
}

float lean_factor(PolicyRecordLean lean) {
  switch (lean) {
    case PolicyRecordLean::Down:
      return 0.99f;
    case PolicyRecordLean::Up:
      return 1.01f;
    case PolicyRecordLean::StrongUp:
      return 1.02f;
  }
  return 1.0f;
}

// The policy pass from the layer's record index, or from leans computed for
// this recall when the index is missing or stale.
void policy_pass(std::vector<ScoredRecord>& results, const PolicyEngine& policies) {
  StringKeyMap<PolicyRecordLean> computed;
  const StringKeyMap<PolicyRecordLean>* leans = nullptr;
  if (const PolicyRecordIndex* index = policy_record_index(policies)) {
    leans = &index->lean;
  } else {
    computed = policy_record_leans(policies);
    leans = &computed;
  }
  if (leans->empty()) return;
  std::vector<float> factors(results.size(), 1.0f);
  bool covered = false;
  for (size_t i = 0; i < results.size(); ++i) {
    auto it = leans->find(results[i].record.id);
    if (it == leans->end()) continue;
    factors[i] = lean_factor(it->second);
    covered = true;
  }
  if (covered) rerank_pass(results, factors, 0.02f);
}

// The concept pass from the layer's record index: the same factors as
// concept_factors, looked up per result instead of built per recall.
void concept_index_pass(std::vector<ScoredRecord>& results, const ConceptRecordIndex& index) {
  std::vector<float> factors(results.size(), 1.0f);
  bool covered = false;
  for (size_t i = 0; i < results.size(); ++i) {
    auto it = index.strongest_state.find(results[i].record.id);
    if (it == index.strongest_state.end()) continue;
    factors[i] = it->second == ConceptState::Stable ? 1.04f : 1.02f;
    covered = true;
  }
  if (covered) rerank_pass(results, factors, 0.04f);
}

}  // namespace

void rerank_pass(std::vector<ScoredRecord>& results, const std::vector<float>& factors, float window) {
  const size_t n = results.size();
  for (size_t i = 0; i < n; ++i) {
    const float s = results[i].score;
    if (!std::isfinite(s) || s < 0.0f) continue;  // the window would be empty or undefined
    const float sw = s * window;
    float v = factors[i] * s;
    if (v < s - sw) v = s - sw;
    if (v > s + sw) v = s + sw;
    results[i].score = v;
  }

  // order[p]: the starting position of the result now at position p.
  std::vector<uint64_t> hashes(n);
  for (size_t i = 0; i < n; ++i) hashes[i] = content_hash(results[i].record.content);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return recall_order_before(results[a].score, hashes[a], results[a].record.id, results[b].score, hashes[b],
                               results[b].record.id);
  });

  // Displacement limit: swap the first result found more than two places
  // from its start one step back, then look again from the top.
  for (size_t swaps = 0; swaps < n; ++swaps) {
    bool swapped = false;
    for (size_t p = 0; p < n && !swapped; ++p) {
      if (p > order[p] + kRerankMaxDisplacement) {
        std::swap(order[p], order[p - 1]);
        swapped = true;
      } else if (order[p] > p + kRerankMaxDisplacement) {
        std::swap(order[p], order[p + 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }

  std::vector<ScoredRecord> sorted;
  sorted.reserve(n);
  for (size_t start : order) sorted.push_back(std::move(results[start]));
  results = std::move(sorted);
}

void epistemic_rerank(std::vector<ScoredRecord>& results, size_t top_k, const RerankContext& context) {
  // The passes never change the length, so these guards hold for all four.
  if (results.size() < kRerankMinResults || top_k > kRerankMaxTopK) return;

  if (context.belief_mode == BeliefRerankMode::Limited) {
    std::vector<float> factors(results.size(), 1.0f);
    bool covered = false;
    for (size_t i = 0; i < results.size(); ++i) {
      if (!belief_for_record(context.beliefs, results[i].record.id)) continue;
      covered = true;
      factors[i] = belief_factor(context.beliefs, results[i].record.id);
    }
    if (covered) rerank_pass(results, factors, 0.05f);
  }
  if (context.concept_mode == ConceptSurfaceMode::Limited) {
    if (const ConceptRecordIndex* index = concept_record_index(context.concepts))
      concept_index_pass(results, *index);
    else
      map_pass(results, concept_factors(context.concepts), 0.04f);
  }
  if (context.causal_on) causal_pass(results, context.causal);
  if (context.policy_on) policy_pass(results, context.policies);
}

void drop_losing_hypotheses(std::vector<ScoredRecord>& results, const BeliefEngine& beliefs) {
  std::erase_if(results, [&](const ScoredRecord& r) {
    std::optional<BeliefStateOfRecord> s = belief_state_for_record(beliefs, r.record.id);
    if (!s || !s->belief || s->belief->state != BeliefState::Resolved) return false;
    return !s->belief->winner_id || *s->belief->winner_id != s->hypothesis->id;
  });
}

}  // namespace vesk
