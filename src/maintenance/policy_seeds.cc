/*
 * Decides whether a causal pattern may become a policy hint, and sums the consequence counts of a
 * list of records. The gate joins its five tests with a short-circuiting "and", so the first
 * failure ends it and the belief lookups come last. Trusted mode with explicit support eases
 * several tests, but not the limits on counterevidence.
 */
#include "maintenance/policy_seeds.h"

namespace vesk {
namespace {

float ratio(uint64_t a, uint64_t b) { return static_cast<float>(a) / static_cast<float>(b); }

bool state_passes(const CausalPattern& p, bool trusted) {
  if (p.state == CausalState::Stable) return true;
  if (p.state != CausalState::Candidate) return false;
  return p.causal_strength >= 0.65f || (trusted && p.explicit_support_count >= 1);
}

bool support_passes(const CausalPattern& p, CausalEvidenceMode mode) {
  const bool trusted = mode == CausalEvidenceMode::ExplicitTrusted;
  const uint64_t e = p.explicit_support_count;
  // With fewer than two supports, temporal windows cannot help: only trusted explicit support
  // passes.
  if (p.support_count < 2) return trusted && e >= 1;
  if (e >= 2 || p.unique_temporal_windows >= 2 || (trusted && e == 1)) return true;
  return mode == CausalEvidenceMode::TemporalClusterRecovery && e == 0 && p.temporal_support_count >= 2 &&
         p.counterevidence == 0 && p.effect_record_signature_variants <= 1 && p.negative_effect_signals == 0 &&
         p.positive_effect_signals >= 1 && p.explicit_support_total_for_cause == 0;
}

bool counterevidence_passes(const CausalPattern& p) {
  // The zero test comes first to avoid dividing by it. With 4 supports, 4 counterexamples give 1.0
  // and pass, 5 give 1.25 and fail.
  return p.support_count == 0 || ratio(p.counterevidence, p.support_count) <= 1.0f;
}

bool effects_consistent(const CausalPattern& p, bool trusted) {
  const uint64_t n = p.support_count, c = p.counterevidence, e = p.explicit_support_count;
  const uint64_t v = p.effect_record_signature_variants;
  const uint64_t pos = p.positive_effect_signals, neg = p.negative_effect_signals;
  // This also catches what counterevidence_passes lets through at zero support: n = 0 with c = 1
  // gives 1.0 and fails here. The sum is tested first because 0 / 0 would be NaN.
  if (c + n > 0 && ratio(c, c + n) > 0.5f) return false;
  if (trusted && e >= 1) return !(pos >= 1 && neg >= 1);
  if (p.explicit_effect_variants_for_cause >= 2) {
    const uint64_t etot = p.explicit_support_total_for_cause;
    // The pattern must hold most of its cause's explicit support: 3 of 4 gives 0.75 and passes, 2
    // of 3 gives about 0.67 and fails.
    return (etot == 0 || ratio(e, etot) > 0.7f) && (e < 2 || v < 2 || pos < 2 || neg < 2);
  }
  return e < 2 || v < 2;
}

bool belief_passes(const CausalPattern& p, bool trusted, const BeliefEngine& beliefs) {
  if (trusted && p.explicit_support_count >= 1) return true;
  for (const std::string& id : p.cause_belief_ids) {
    auto it = beliefs.beliefs.find(id);
    // An id the engine does not hold is passed over, not treated as a failure; one settled belief
    // among the causes is enough.
    if (it == beliefs.beliefs.end()) continue;
    if (it->second.state == BeliefState::Resolved || it->second.state == BeliefState::Singleton) return true;
  }
  return false;
}

}  // namespace

bool is_policy_seed(const CausalPattern& pattern, CausalEvidenceMode mode, const BeliefEngine& beliefs) {
  const bool trusted = mode == CausalEvidenceMode::ExplicitTrusted;
  return state_passes(pattern, trusted) && support_passes(pattern, mode) && counterevidence_passes(pattern) &&
         effects_consistent(pattern, trusted) && belief_passes(pattern, trusted, beliefs);
}

ConsequenceTagCounts sum_consequence_signals(const std::vector<std::string>& ids, const CycleSnapshot& snapshot) {
  ConsequenceTagCounts sum;
  if (snapshot.empty()) return sum;
  for (const std::string& id : ids) {
    const Record* record = snapshot.find_value(id);
    if (record == nullptr) continue;
    const ConsequenceTagCounts one = count_consequence_tags(*record);
    sum.support += one.support;
    sum.refute += one.refute;
  }
  return sum;
}

}  // namespace vesk
