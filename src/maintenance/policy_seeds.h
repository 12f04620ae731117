// Which causal patterns the policy phase turns into hints (the seed gate),
// and the consequence evidence of a pattern's effect records.
//
// The seed gate asks five things of a pattern, all of which must hold
// (n support, e explicit support, ts temporal support, w temporal windows,
// v effect signature variants, pos/neg effect signals, c counterevidence,
// etot/evar explicit support and effect variants of the cause; "trusted"
// is the ExplicitTrusted evidence mode):
//
//   1 state      Stable; or Candidate with causal_strength >= 0.65; or
//                Candidate, trusted and e >= 1. A NaN strength fails 0.65.
//   2 support    n >= 2 and one of: e >= 2; w >= 2; trusted and e = 1;
//                TemporalClusterRecovery with e = 0, ts >= 2, c = 0,
//                v <= 1, neg = 0, pos >= 1, etot = 0.
//                Or n < 2, trusted and e >= 1.
//   3 counter    n = 0, or c / n <= 1.0
//   4 effects    fails when c / (c + n) > 0.5; else trusted with e >= 1
//                passes unless pos >= 1 and neg >= 1; else with evar >= 2
//                passes when (etot = 0 or e / etot > 0.7) and not all of
//                e, v, pos, neg >= 2; else passes when e < 2 or v < 2.
//   5 belief     a cause belief that exists and is Resolved or Singleton,
//                or trusted with e >= 1.
//
// Ratios are taken in 32-bit floats. Pure.
#pragma once

#include <string>
#include <vector>

#include "cognitive/belief_layer.h"
#include "cognitive/causal_layer.h"
#include "maintenance/consequence_tags.h"
#include "maintenance/cycle_snapshot.h"

namespace vesk {

bool is_policy_seed(const CausalPattern& pattern, CausalEvidenceMode mode, const BeliefEngine& beliefs);

// The summed count_consequence_tags of the records `ids` names in the
// snapshot; ids naming no record are skipped (a repeated id counts again).
ConsequenceTagCounts sum_consequence_signals(const std::vector<std::string>& ids, const CycleSnapshot& snapshot);

}  // namespace vesk
