// The policy phase: the layer emptied, the causal patterns that pass the
// seed gate (policy_seeds.h) each turned into one hint, the weaker of every
// conflicting pair suppressed (policy_conflicts.h), the rest classified by
// strength.
//
// A seed's hint, in short: its effect records' consequence signals give a
// polarity (negative when refutes outnumber supports and are at least two,
// positive the other way round, unclear otherwise); polarity and causal
// strength give the derived action (Prefer/Recommend, Avoid/VerifyFirst,
// Warn), which becomes VerifyFirst unless every supporting record is
// "recorded" as trust sees it. The domain is the one or two most frequent
// tags of the cause records; the action text is the first cause record's
// content. The key is "{namespace}:{action word}:{pattern key}" and the id
// "p-" and its hash, so the same pattern with the same final action keeps
// its id from cycle to cycle; a later hint with an equal id replaces an
// earlier one.
//
// Cost: linear in the seeds and their lists, plus conflict suppression
// (linear in the hints and the conflicting pairs).
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cognitive/hashed_id.h"
#include "cognitive/policy_action_word.h"
#include "maintenance/layer_phases.h"
#include "maintenance/policy_conflicts.h"
#include "maintenance/policy_seeds.h"
#include "model/unicode_text.h"
#include "write/provenance.h"
#include "write/record_update.h"

namespace vesk {
namespace {

enum class Polarity { Positive, Negative, Unclear };

Polarity polarity_of(const ConsequenceTagCounts& s) {
  if (s.refute > s.support && s.refute >= 2) return Polarity::Negative;
  if (s.support > s.refute && s.support >= 2) return Polarity::Positive;
  return Polarity::Unclear;
}

PolicyActionKind derived_action(Polarity polarity, float strength) {
  switch (polarity) {
    case Polarity::Positive: return strength >= 0.75f ? PolicyActionKind::Prefer : PolicyActionKind::Recommend;
    case Polarity::Negative: return strength >= 0.75f ? PolicyActionKind::Avoid : PolicyActionKind::VerifyFirst;
    case Polarity::Unclear: break;
  }
  return PolicyActionKind::Warn;
}

float risk_of(Polarity polarity, float strength) {
  switch (polarity) {
    case Polarity::Positive: return 0.0f;
    case Polarity::Unclear: return strength * 0.3f;
    case Polarity::Negative: break;
  }
  return strength * 0.8f;
}

std::string recommendation(PolicyActionKind kind, std::string_view action, std::string_view domain) {
  std::string out;
  const auto fill = [&](std::string_view head, std::string_view tail) {
    out.reserve(head.size() + action.size() + domain.size() + tail.size() + 16);
    out.append(head).append("'").append(action).append("' in domain [").append(domain).append("] ").append(tail);
  };
  switch (kind) {
    case PolicyActionKind::Prefer: fill("Prefer: ", "has consistently led to positive outcomes."); break;
    case PolicyActionKind::Recommend: fill("Recommend: ", "has shown positive signals."); break;
    case PolicyActionKind::VerifyFirst:
      fill("Verify first: ", "has shown risk signals \u2014 check before proceeding.");
      break;
    case PolicyActionKind::Avoid: fill("Avoid: ", "has been associated with negative outcomes."); break;
    case PolicyActionKind::Warn: fill("Warning: ", "has a strong causal pattern but unclear polarity."); break;
  }
  return out;
}

// The one or two most frequent tags of the cause records found in the
// snapshot, joined with "/"; equal counts keep the count map's order.
std::string domain_of(const std::vector<std::string>& cause_ids, const CycleSnapshot& snapshot) {
  StringKeyMap<uint64_t> counts;
  for (const std::string& id : cause_ids) {
    const Record* record = snapshot.find_value(id);
    if (record == nullptr) continue;
    for (const std::string& tag : record->tags) ++counts[tag];
  }
  const std::string* first = nullptr;
  const std::string* second = nullptr;
  uint64_t first_count = 0, second_count = 0;
  for (const auto& [tag, count] : counts) {
    if (first == nullptr || count > first_count) {
      second = first;
      second_count = first_count;
      first = &tag;
      first_count = count;
    } else if (second == nullptr || count > second_count) {
      second = &tag;
      second_count = count;
    }
  }
  if (first == nullptr) return {};
  if (second == nullptr) return *first;
  return *first + "/" + *second;
}

// Appends the ids of `from` not yet in `list`; `in_list` mirrors the list.
void append_new(std::vector<std::string>& list, StringSet& in_list, const std::vector<std::string>& from) {
  for (const std::string& id : from) {
    if (in_list.insert(id).second) list.push_back(id);
  }
}

// The source type of the first least trusted supporting record, by
// effective source type; "generated" when none is in the snapshot.
std::string evidence_floor(const std::vector<std::string>& ids, const CycleSnapshot& snapshot) {
  std::string floor = "generated";
  int floor_rank = 4;
  for (const std::string& id : ids) {
    const Record* record = snapshot.find_value(id);
    if (record == nullptr) continue;
    std::string source = effective_source_type(*record);
    const int rank = source_type_rank(source);
    if (rank < floor_rank) {
      floor_rank = rank;
      floor = std::move(source);
    }
  }
  return floor;
}

float confidence_of(const PolicyHint& hint, const BeliefEngine& beliefs, const CycleSnapshot& snapshot) {
  float sum = 0.0f;
  size_t n = 0;
  for (const std::string& id : hint.trigger_belief_ids) {
    auto it = beliefs.beliefs.find(id);
    if (it == beliefs.beliefs.end()) continue;
    if (it->second.state != BeliefState::Resolved && it->second.state != BeliefState::Singleton) continue;
    sum += it->second.confidence;
    ++n;
  }
  if (n > 0) {
    const float mean = sum / static_cast<float>(n);
    if (mean > 0.0f) return mean;
  }
  if (hint.supporting_record_ids.empty() || snapshot.empty()) return 0.5f;
  sum = 0.0f;
  n = 0;
  for (const std::string& id : hint.supporting_record_ids) {
    const Record* record = snapshot.find_value(id);
    if (record == nullptr) continue;
    sum += record->confidence;
    ++n;
  }
  return n > 0 ? sum / static_cast<float>(n) : 0.5f;
}

using ConceptsOfBelief = StringKeyMap<std::vector<std::string>>;  // belief id -> Stable concepts naming it

PolicyHint build_hint(const CausalPattern& seed, Polarity polarity, const ConceptsOfBelief& concepts_of,
                      const BeliefEngine& beliefs, const CycleSnapshot& snapshot, double now) {
  PolicyHint hint;
  const float x = seed.causal_strength;
  hint.namespace_ = seed.namespace_;
  hint.domain = domain_of(seed.cause_record_ids, snapshot);

  StringSet seen;
  for (const auto* ids : {&seed.cause_belief_ids, &seed.effect_belief_ids}) {
    for (const std::string& belief : *ids) {
      auto it = concepts_of.find(belief);
      if (it != concepts_of.end()) append_new(hint.trigger_concept_ids, seen, it->second);
    }
  }
  // Cause lists are copied with their repeats; effects add only new ids.
  hint.trigger_belief_ids = seed.cause_belief_ids;
  seen = StringSet(seed.cause_belief_ids.begin(), seed.cause_belief_ids.end());
  append_new(hint.trigger_belief_ids, seen, seed.effect_belief_ids);
  hint.supporting_record_ids = seed.cause_record_ids;
  seen = StringSet(seed.cause_record_ids.begin(), seed.cause_record_ids.end());
  append_new(hint.supporting_record_ids, seen, seed.effect_record_ids);

  hint.evidence_source_floor = evidence_floor(hint.supporting_record_ids, snapshot);
  hint.action_kind =
      hint.evidence_source_floor == "recorded" ? derived_action(polarity, x) : PolicyActionKind::VerifyFirst;
  hint.key = seed.namespace_;
  hint.key.append(":").append(policy_action_word(hint.action_kind)).append(":").append(seed.key);
  hint.id = "p-" + hashed_id_hex(hint.key);

  hint.confidence = confidence_of(hint, beliefs, snapshot);
  hint.risk_score = risk_of(polarity, x);
  // fmin, not std::min: a NaN product gives 1.0.
  hint.utility_score = std::fmin(seed.outcome_stability * seed.temporal_consistency, 1.0f);
  hint.policy_strength =
      0.35f * x + 0.25f * hint.confidence + 0.2f * hint.utility_score + 0.2f * seed.temporal_consistency;

  std::string action = "this action";
  if (!seed.cause_record_ids.empty()) {
    if (const Record* first = snapshot.find_value(seed.cause_record_ids.front()))
      action = truncate_chars(first->content, 80);
  }
  hint.recommendation = recommendation(hint.action_kind, action, hint.domain);
  hint.trigger_causal_ids = {seed.id};
  hint.cause_record_ids = seed.cause_record_ids;
  hint.state = PolicyState::Candidate;
  hint.last_updated = now;
  return hint;
}

}  // namespace

PolicyPhaseReport derive_policy_hints(PolicyEngine& policies, const CausalEngine& causal,
                                      const StringKeyMap<ConceptCandidate>& concepts, const BeliefEngine& beliefs,
                                      const CycleSnapshot& snapshot, double now) {
  policies.hints.clear();
  policies.key_index.clear();
  PolicyPhaseReport report;

  std::vector<const CausalPattern*> seeds;
  for (const auto& [id, pattern] : causal.patterns) {
    if (is_policy_seed(pattern, causal.evidence_mode, beliefs)) seeds.push_back(&pattern);
  }
  if (seeds.empty()) return report;
  report.seeds_found = seeds.size();
  policies.hints.reserve(seeds.size());
  policies.key_index.reserve(seeds.size());

  ConceptsOfBelief concepts_of;
  for (const auto& [id, concept_] : concepts) {
    if (concept_.state != ConceptState::Stable) continue;
    for (const std::string& belief : concept_.belief_ids) concepts_of[belief].push_back(id);
  }

  float strength_sum = 0.0f;
  for (const CausalPattern* seed : seeds) {
    const ConsequenceTagCounts signals = sum_consequence_signals(seed->effect_record_ids, snapshot);
    // Explicit evidence over varied effects that both supports and refutes
    // says nothing either way.
    if (seed->explicit_support_count >= 2 && seed->effect_record_signature_variants >= 2 && signals.support >= 2 &&
        signals.refute >= 2)
      continue;
    PolicyHint hint = build_hint(*seed, polarity_of(signals), concepts_of, beliefs, snapshot, now);
    ++report.hints_found;
    strength_sum += hint.policy_strength;
    policies.key_index[hint.key] = hint.id;
    std::string id = hint.id;
    policies.hints.insert_or_assign(std::move(id), std::move(hint));
  }

  std::vector<PolicyHint*> in_order;
  in_order.reserve(policies.hints.size());
  for (auto& [id, hint] : policies.hints) in_order.push_back(&hint);
  for (size_t i : find_policy_conflicts({in_order.begin(), in_order.end()}))
    in_order[i]->state = PolicyState::Suppressed;

  for (auto& [id, hint] : policies.hints) {
    if (hint.state == PolicyState::Suppressed) {
      ++report.suppressed_hints;
    } else if (hint.policy_strength >= 0.75f) {
      hint.state = PolicyState::Stable;
      ++report.stable_hints;
    } else if (hint.policy_strength >= 0.5f) {
      hint.state = PolicyState::Candidate;
    } else {
      hint.state = PolicyState::Rejected;
      ++report.rejected_hints;
    }
  }
  if (report.hints_found > 0) report.avg_policy_strength = strength_sum / static_cast<float>(report.hints_found);
  return report;
}

}  // namespace vesk
