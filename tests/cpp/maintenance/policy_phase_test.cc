// The policy phase on hand-built layers: the seed gate, the hint a seed
// gives (action, texts, key and id, triggers, scores), the skip of mixed
// signals, classification by strength, and conflict suppression, whose
// grouped form is checked against the plain all-pairs rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cognitive/hashed_id.h"
#include "cognitive/policy_action_word.h"
#include "maintenance/layer_phases.h"
#include "maintenance/policy_conflicts.h"
#include "maintenance/policy_seeds.h"

namespace vesk {
namespace {

// The half second has an exact double value, so last_updated can be compared with plain equality.
constexpr double kNow = 1'750'000'000.5;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The input layers and the policy layer that run() fills. The helpers add one entry each and most
// return a reference, so a test can change a single field of an otherwise valid entry. The tests
// finish with such a reference before they add another entry of the same kind, so none relies on
// it outliving a later insertion.
struct Layers {
  CycleSnapshot records;
  BeliefEngine beliefs;
  StringKeyMap<ConceptCandidate> concepts;
  CausalEngine causal;
  PolicyEngine policies;

  // In this mode a pattern with explicit support is a seed even when no cause belief is known, as
  // the gate test shows. Most phase tests can therefore leave the beliefs empty.
  Layers() { causal.evidence_mode = CausalEvidenceMode::ExplicitTrusted; }

  // Without a content the record gets "action " plus its id. Adding an id a second time replaces
  // the earlier record.
  Record& add(const std::string& id, const std::vector<std::string>& tags = {}, const std::string& content = "") {
    Record r;
    r.id = id;
    r.content = content.empty() ? "action " + id : content;
    r.tags = tags;
    records[id] = r;
    return records[id];
  }
  // An effect record carrying `supports` and `refutes` consequence tags.
  Record& effect(const std::string& id, int supports, int refutes) {
    // The constructor takes a count and a value: effect("x", 2, 1) gives two support tags followed
    // by one refute tag.
    std::vector<std::string> tags(supports, "consequence-support");
    tags.insert(tags.end(), refutes, "consequence-refute");
    return add(id, tags);
  }
  // A Stable pattern with two explicit supports: a seed in trusted mode.
  CausalPattern& pattern(const std::string& id, std::vector<std::string> causes, std::vector<std::string> effects,
                         float strength = 0.8f) {
    CausalPattern p;
    p.id = id;
    p.key = "default:k-" + id;
    p.namespace_ = "default";
    p.cause_record_ids = std::move(causes);
    p.effect_record_ids = std::move(effects);
    p.support_count = 2;
    p.explicit_support_count = 2;
    p.effect_record_signature_variants = 1;
    p.causal_strength = strength;
    p.temporal_consistency = 0.9f;
    p.outcome_stability = 0.5f;
    p.state = CausalState::Stable;
    // A test that later changes p.key leaves this index entry under the old key. The hints are
    // still expected to carry the new key, so they must take it from the pattern itself.
    causal.key_index[p.key] = id;
    return causal.patterns[id] = p;
  }
  void belief(const std::string& id, BeliefState state, float confidence) {
    Belief b;
    b.id = id;
    b.state = state;
    b.confidence = confidence;
    beliefs.beliefs[id] = b;
  }
  void add_concept(const std::string& id, std::vector<std::string> belief_ids, ConceptState state) {
    ConceptCandidate& c = concepts[id];
    c.id = id;
    c.belief_ids = std::move(belief_ids);
    c.state = state;
  }
  PolicyPhaseReport run() { return derive_policy_hints(policies, causal, concepts, beliefs, records, kNow); }
  const PolicyHint& only() const {
    EXPECT_EQ(policies.hints.size(), 1u);
    return policies.hints.begin()->second;
  }
};

// Each row builds one pattern and asks is_policy_seed about it directly, without running the
// phase. Many rows differ from a passing neighbour in a single value, so a failure points at one
// test of the gate: state and strength, amount of evidence, counterevidence, mixed or varied
// effects, or the cause belief.
TEST(PolicySeedGate, FiveTestsPerEvidenceMode) {
  using M = CausalEvidenceMode;
  using S = CausalState;
  struct Case {
    const char* what;
    M mode;
    S state;
    float strength;
    // Copied below, in this order, to the support count, explicit supports, temporal supports,
    // unique windows, effect signature variants, positive signals, negative signals,
    // counterevidence, and the explicit supports and explicit effect variants totalled for the
    // cause.
    uint64_t n, e, ts, w, v, pos, neg, c, etot, evar;
    BeliefState cause_belief;  // Empty: the cause belief does not count
    bool seed;
  };
  const BeliefState R = BeliefState::Resolved, U = BeliefState::Unresolved, E = BeliefState::Empty;
  // Some rows to read by. A candidate needs 0.65 in strict mode, but at 0.64 it still passes in
  // trusted mode with one explicit support. Two temporal supports pass in strict mode when they
  // span 2 windows, not 1; cluster recovery accepts the single window if there is a positive
  // signal and the cause has no explicit support elsewhere. Counterevidence may equal the support
  // (2 and 2) but not exceed it (3 and 2). An explicit share of 2 out of 4 is too low when the
  // cause has 2 effect variants.
  const Case cases[] = {
      {"stable, two explicit", M::StrictRepeatedWindows, S::Stable, 0.5f, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, R, true},
      {"candidate 0.65", M::StrictRepeatedWindows, S::Candidate, 0.65f, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, R, true},
      {"candidate 0.64", M::StrictRepeatedWindows, S::Candidate, 0.64f, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, R, false},
      {"candidate 0.64 trusted", M::ExplicitTrusted, S::Candidate, 0.64f, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, E, true},
      {"candidate 0.64 trusted, no explicit", M::ExplicitTrusted, S::Candidate, 0.64f, 2, 0, 0, 2, 1, 0, 0, 0, 0,
       0, R, false},
      {"candidate NaN", M::StrictRepeatedWindows, S::Candidate, kNaN, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, R, false},
      {"rejected", M::ExplicitTrusted, S::Rejected, 0.9f, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, R, false},
      {"invalidated", M::ExplicitTrusted, S::Invalidated, 0.9f, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, R, false},
      {"two windows", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 0, 2, 2, 1, 0, 0, 0, 0, 0, R, true},
      {"one window", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 0, 2, 1, 1, 0, 0, 0, 0, 0, R, false},
      {"one explicit, strict", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, R, false},
      {"one explicit, trusted", M::ExplicitTrusted, S::Stable, 0.8f, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, E, true},
      {"single support, trusted", M::ExplicitTrusted, S::Stable, 0.8f, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, E, true},
      {"single temporal, trusted", M::ExplicitTrusted, S::Stable, 0.8f, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, R, false},
      {"cluster recovery", M::TemporalClusterRecovery, S::Stable, 0.8f, 2, 0, 2, 1, 1, 1, 0, 0, 0, 0, R, true},
      {"cluster recovery, no positive", M::TemporalClusterRecovery, S::Stable, 0.8f, 2, 0, 2, 1, 1, 0, 0, 0, 0, 0,
       R, false},
      {"cluster recovery, cause has explicit", M::TemporalClusterRecovery, S::Stable, 0.8f, 2, 0, 2, 1, 1, 1, 0, 0,
       1, 0, R, false},
      {"counterevidence equal to support", M::ExplicitTrusted, S::Stable, 0.8f, 2, 2, 0, 0, 1, 0, 0, 2, 0, 0, E,
       true},
      {"counterevidence above support", M::ExplicitTrusted, S::Stable, 0.8f, 2, 2, 0, 0, 1, 0, 0, 3, 0, 0, E, false},
      {"trusted, both signals", M::ExplicitTrusted, S::Stable, 0.8f, 2, 2, 0, 0, 1, 1, 1, 0, 0, 0, E, false},
      {"varied effects, explicit share 0.5", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 2, 0, 0, 1, 0, 0, 0, 4,
       2, R, false},
      {"varied effects, all mixed", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 2, 0, 0, 2, 2, 2, 0, 2, 2, R,
       false},
      {"varied effects, one negative", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 2, 0, 0, 2, 2, 1, 0, 2, 2, R,
       true},
      {"two explicit, two variants", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 2, 0, 0, 2, 0, 0, 0, 0, 0, R,
       false},
      {"cause belief unresolved", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, U, false},
      {"cause belief unknown", M::StrictRepeatedWindows, S::Stable, 0.8f, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, E, false},
  };
  for (const Case& c : cases) {
    BeliefEngine beliefs;
    // For an Empty row the engine stays without b1, so neither of the two cause ids below can be
    // found.
    if (c.cause_belief != BeliefState::Empty) beliefs.beliefs["b1"].state = c.cause_belief;
    CausalPattern p;
    p.state = c.state;
    p.causal_strength = c.strength;
    // The unknown id comes first, so the passing strict rows also show that it is skipped and that
    // one resolved belief after it is enough.
    p.cause_belief_ids = {"missing", "b1"};
    p.support_count = c.n;
    p.explicit_support_count = c.e;
    p.temporal_support_count = c.ts;
    p.unique_temporal_windows = c.w;
    p.effect_record_signature_variants = c.v;
    p.positive_effect_signals = c.pos;
    p.negative_effect_signals = c.neg;
    p.counterevidence = c.c;
    p.explicit_support_total_for_cause = c.etot;
    p.explicit_effect_variants_for_cause = c.evar;
    EXPECT_EQ(is_policy_seed(p, c.mode, beliefs), c.seed) << c.what;
  }
}

// x1 is listed twice and counts twice, which turns its 2 support tags into 4; "gone" has no record
// and adds nothing. Tags account for just one of the 5 refuting signals, so the rest must come
// from the outcome metadata or the semantic type.
TEST(PolicySignals, SumOnlyTheRecordsFound) {
  Layers k;
  k.effect("x1", 2, 0).metadata["outcome"] = "negative";
  k.effect("x2", 0, 1).semantic_type = "contradiction";
  EXPECT_EQ(sum_consequence_signals({"x1", "gone", "x2", "x1"}, k.records), (ConsequenceTagCounts{4, 5}));
  EXPECT_EQ(sum_consequence_signals({"x1"}, CycleSnapshot()), (ConsequenceTagCounts{}));
}

// The layer starts with a hint and an index entry from before, and the only pattern is rejected.
// The phase has to clear both maps even when it has nothing to put in them.
TEST(PolicyPhase, NoSeedEmptiesTheLayerAndReportsZero) {
  Layers k;
  k.policies.hints["p-old"].id = "p-old";
  k.policies.key_index["old"] = "p-old";
  k.pattern("ca-1", {"c"}, {"x"}).state = CausalState::Rejected;
  EXPECT_EQ(k.run(), PolicyPhaseReport{});
  EXPECT_TRUE(k.policies.hints.empty());
  EXPECT_TRUE(k.policies.key_index.empty());
}

// Two supports and no refutes are positive, as are 3 against 1; a single support or a 3 to 3 tie
// is unclear and gives Warn. Strength then picks the firmer action, Prefer at 0.8 or Avoid at
// 0.75, and a floor other than "recorded" turns either into VerifyFirst. The risk in these rows is
// 0 for positive polarity, 0.8 times the strength for negative (0.75 gives 0.6) and 0.3 times for
// unclear (0.8 gives 0.24).
TEST(PolicyPhase, PolarityStrengthAndEvidenceFloorChooseTheAction) {
  struct Case {
    int supports, refutes;
    float strength;
    const char* weakest_source;  // of one supporting record
    PolicyActionKind kind;
    float risk;
    const char* floor;
    // Null where the text is not compared.
    const char* recommendation;
  };
  const Case cases[] = {
      {2, 0, 0.8f, "recorded", PolicyActionKind::Prefer, 0.0f, "recorded",
       "Prefer: 'act' in domain [d] has consistently led to positive outcomes."},
      {2, 0, 0.8f, "inferred", PolicyActionKind::VerifyFirst, 0.0f, "inferred",
       "Verify first: 'act' in domain [d] has shown risk signals \u2014 check before proceeding."},
      {3, 1, 0.7f, "recorded", PolicyActionKind::Recommend, 0.0f, "recorded",
       "Recommend: 'act' in domain [d] has shown positive signals."},
      {0, 2, 0.75f, "recorded", PolicyActionKind::Avoid, 0.6f, "recorded",
       "Avoid: 'act' in domain [d] has been associated with negative outcomes."},
      {0, 2, 0.7f, "recorded", PolicyActionKind::VerifyFirst, 0.56f, "recorded",
       "Verify first: 'act' in domain [d] has shown risk signals \u2014 check before proceeding."},
      {0, 3, 0.9f, "generated", PolicyActionKind::VerifyFirst, 0.72f, "generated", nullptr},
      {1, 0, 0.8f, "recorded", PolicyActionKind::Warn, 0.24f, "recorded",
       "Warning: 'act' in domain [d] has a strong causal pattern but unclear polarity."},
      {3, 3, 0.8f, "recorded", PolicyActionKind::Warn, 0.24f, "recorded", nullptr},
      {2, 0, 0.8f, "retrieved", PolicyActionKind::VerifyFirst, 0.0f, "retrieved", nullptr},
      {2, 0, 0.8f, "a source of its own", PolicyActionKind::VerifyFirst, 0.0f, "a source of its own", nullptr},
      {2, 0, kNaN, "recorded", PolicyActionKind::Recommend, 0.0f, "recorded", nullptr},
  };
  for (const Case& c : cases) {
    Layers k;
    k.add("c1", {"d"}, "act");
    k.effect("x1", c.supports, 0);
    // Supports and refutes sit on separate records, so the polarity has to come from their sum.
    // The weak source is on this record alone, which shows that one such record among the three
    // lowers the floor of the whole hint.
    k.effect("x2", 0, c.refutes).source_type = c.weakest_source;
    k.pattern("ca-1", {"c1"}, {"x1", "x2"}, c.strength);
    const PolicyPhaseReport report = k.run();
    EXPECT_EQ(report.hints_found, 1u);
    const PolicyHint& h = k.only();
    // Namespace, action word, then the pattern's key, which here has a namespace prefix of its
    // own: "default:prefer:default:k-ca-1". The id is a hash of this key, so equal keys always
    // give equal ids.
    const std::string key = "default:" + std::string(policy_action_word(c.kind)) + ":default:k-ca-1";
    EXPECT_EQ(h.action_kind, c.kind) << c.supports << "/" << c.refutes << " " << c.weakest_source;
    EXPECT_EQ(h.key, key);
    EXPECT_EQ(h.id, "p-" + hashed_id_hex(key));
    EXPECT_EQ(k.policies.key_index.at(key), h.id);
    EXPECT_FLOAT_EQ(h.risk_score, c.risk) << c.supports << "/" << c.refutes;
    EXPECT_EQ(h.evidence_source_floor, c.floor);
    if (c.recommendation != nullptr) {
      EXPECT_EQ(h.recommendation, c.recommendation);
    }
  }
}

TEST(PolicyPhase, OneHintCarriesItsSeedsListsAndTexts) {
  Layers k;
  k.add("c1", {"deploy", "db"}, "run the migration script");
  k.add("c2", {"deploy"});
  k.effect("x1", 1, 0);
  k.effect("x2", 1, 0);
  // The lists contain repeats and a missing record on purpose, to pin down how they are merged.
  CausalPattern& p = k.pattern("ca-1", {"c1", "c2", "c1"}, {"x1", "c2", "x2", "gone"});
  p.namespace_ = "ops";
  p.key = "ops:k";
  // Stable concepts name their beliefs; a candidate concept is passed over.
  p.cause_belief_ids = {"b1", "b1"};
  p.effect_belief_ids = {"b2", "b1", "b3"};
  k.add_concept("k-1", {"b1"}, ConceptState::Stable);
  k.add_concept("k-2", {"b2", "b1"}, ConceptState::Stable);
  k.add_concept("k-3", {"b3"}, ConceptState::Candidate);
  // b1 counts twice in the confidence; b3 is unresolved.
  k.belief("b1", BeliefState::Resolved, 0.9f);
  k.belief("b2", BeliefState::Singleton, 0.3f);
  k.belief("b3", BeliefState::Unresolved, 0.1f);

  k.run();
  const PolicyHint& h = k.only();
  EXPECT_EQ(h.key, "ops:prefer:ops:k");
  EXPECT_EQ(h.namespace_, "ops");
  EXPECT_EQ(h.domain, "deploy/db");
  EXPECT_EQ(h.recommendation,
            "Prefer: 'run the migration script' in domain [deploy/db] has consistently led to positive outcomes.");
  EXPECT_EQ(h.trigger_causal_ids, (std::vector<std::string>{"ca-1"}));
  EXPECT_EQ(h.cause_record_ids, (std::vector<std::string>{"c1", "c2", "c1"}));
  // The causes are kept as given, with c1 twice. The effects follow, except c2, which is already
  // there; "gone" stays although it has no record. The belief list below follows the same rule: b1
  // twice from the causes, then b2 and b3, without the b1 of the effects.
  EXPECT_EQ(h.supporting_record_ids, (std::vector<std::string>{"c1", "c2", "c1", "x1", "x2", "gone"}));
  EXPECT_EQ(h.trigger_belief_ids, (std::vector<std::string>{"b1", "b1", "b2", "b3"}));
  // k-2 is reached through both b1 and b2, and b1 itself is listed twice, yet each concept appears
  // once.
  std::vector<std::string> concepts = h.trigger_concept_ids;
  std::sort(concepts.begin(), concepts.end());  // both name b1: their order is the map's
  EXPECT_EQ(concepts, (std::vector<std::string>{"k-1", "k-2"}));
  EXPECT_FLOAT_EQ(h.confidence, (0.9f + 0.9f + 0.3f) / 3);
  EXPECT_EQ(h.last_updated, kNow);
}

// The quoted action comes from the first cause only, so a missing first cause gives 'this action'
// even though c1 exists; the domain still comes from c1. The confidence falls back in steps: the
// belief's 0.4 if it is resolved, else the mean of the records found, (0.6 + 0.8) / 2 = 0.7, and
// 0.5 when there are none.
TEST(PolicyPhase, ActionTextDomainAndConfidenceFallbacks) {
  const std::string eighty(80, 'a');
  struct Case {
    const char* what;
    std::vector<std::string> causes, effects;
    std::string content;  // of c1
    std::vector<std::string> tags;
    BeliefState belief;  // of the one cause belief
    const char* quoted;
    const char* domain;
    float confidence;
  };
  const Case cases[] = {
      {"81 characters", {"c1"}, {"x1"}, eighty + "b", {"t"}, BeliefState::Resolved, "'aaaa", "t", 0.4f},
      {"missing first cause", {"gone", "c1"}, {"x1"}, "x", {"t"}, BeliefState::Resolved, "'this action'", "t", 0.4f},
      {"no tags", {"c1"}, {"x1"}, "x", {}, BeliefState::Resolved, "'x' in domain []", "", 0.4f},
      {"unresolved belief: record mean", {"c1"}, {"x1"}, "x", {"t"}, BeliefState::Unresolved, "'x'", "t", 0.7f},
      {"no record found: 0.5", {"gone"}, {"gone2"}, "x", {"t"}, BeliefState::Unresolved, "'this action'", "", 0.5f},
  };
  for (const Case& c : cases) {
    Layers k;
    k.add("c1", c.tags, c.content).confidence = 0.6f;
    k.add("x1").confidence = 0.8f;
    // Not named by any pattern, so its confidence must stay out of the mean.
    k.add("other");
    k.belief("b1", c.belief, 0.4f);
    k.pattern("ca-1", c.causes, c.effects).cause_belief_ids = {"b1"};
    k.run();
    const PolicyHint& h = k.only();
    EXPECT_NE(h.recommendation.find(c.quoted), std::string::npos) << c.what << ": " << h.recommendation;
    EXPECT_EQ(h.domain, c.domain) << c.what;
    EXPECT_FLOAT_EQ(h.confidence, c.confidence) << c.what;
  }
  // The table looks only for the start of the long text. This checks the exact cut: 81 characters
  // become the first 80 plus three dots.
  Layers k;
  k.add("c1", {}, eighty + "b");
  k.pattern("ca-1", {"c1"}, {"c1"});
  k.run();
  EXPECT_EQ(k.only().recommendation,
            "Warning: '" + eighty + "...' in domain [] has a strong causal pattern but unclear polarity.");
}

// The record holds 2 supports and 2 refutes. With 2 effect variants the pattern is skipped, with 1
// it gives a hint. The skip comes after the gate, so seeds_found stays 1 in both cases.
TEST(PolicyPhase, MixedExplicitSignalsOverVariedEffectsAreSkipped) {
  struct Case {
    uint64_t variants;
    uint64_t hints;
  };
  for (const Case& c : {Case{2, 0}, Case{1, 1}}) {
    Layers k;
    k.effect("x1", 2, 2);
    k.pattern("ca-1", {"c1"}, {"x1"}).effect_record_signature_variants = c.variants;
    const PolicyPhaseReport report = k.run();
    EXPECT_EQ(report.seeds_found, 1u);
    EXPECT_EQ(report.hints_found, c.hints) << c.variants;
    EXPECT_EQ(k.policies.hints.size(), c.hints);
    if (c.hints == 0) {
      // With no hints there is nothing to divide by, and the average is 0 instead of NaN.
      EXPECT_EQ(report.avg_policy_strength, 0.0);
    }
  }
}

// Both patterns choose the same action and share a key, so their hints get the same id and one
// entry remains in the map. The report counts hints as they are derived, so it says 2.
TEST(PolicyPhase, AnEqualKeyReplacesTheEarlierHintAndCountsAgain) {
  Layers k;
  k.effect("x1", 2, 0);
  k.pattern("ca-1", {"c1"}, {"x1"}, 0.9f);
  k.pattern("ca-2", {"c1"}, {"x1"}, 0.9f).key = "default:k-ca-1";
  const PolicyPhaseReport report = k.run();
  EXPECT_EQ(report.seeds_found, 2u);
  EXPECT_EQ(report.hints_found, 2u);
  EXPECT_EQ(k.policies.key_index.size(), 1u);
  EXPECT_EQ(k.only().key, "default:prefer:default:k-ca-1");
}

// Stable starts at 0.75 and Candidate at 0.5, both inclusive; anything lower is Rejected. Utility
// is stability times consistency, such as 0.5 * 0.9 = 0.45. A NaN stability turns the utility into
// 1 and still ends Stable, so it reaches the strength only through the utility, while a NaN
// consistency also makes the strength itself NaN.
TEST(PolicyPhase, StrengthClassifiesAtItsBoundaries) {
  struct Case {
    float x, confidence, stability, consistency;
    PolicyState state;
    float utility;
  };
  const Case cases[] = {
      {0.5f, 0.7f, 1.0f, 1.0f, PolicyState::Stable, 1.0f},        // exactly 0.75
      {0.0f, 1.0f, 0.25f, 1.0f, PolicyState::Candidate, 0.25f},   // exactly 0.5
      {0.8f, 0.6f, 0.5f, 0.9f, PolicyState::Candidate, 0.45f},    // about 0.70
      {0.0f, 0.2f, 0.5f, 0.5f, PolicyState::Rejected, 0.25f},
      {0.8f, 0.6f, kNaN, 0.9f, PolicyState::Stable, 1.0f},         // a NaN product gives utility 1
      {0.9f, 0.6f, 1.0f, kNaN, PolicyState::Rejected, 1.0f},       // a NaN strength is rejected
  };
  for (const Case& c : cases) {
    Layers k;
    // Two supporting records of one confidence: their mean is exact.
    k.add("c1").confidence = c.confidence;
    k.effect("x1", 2, 0).confidence = c.confidence;
    CausalPattern& p = k.pattern("ca-1", {"c1"}, {"x1"}, c.x);
    p.outcome_stability = c.stability;
    p.temporal_consistency = c.consistency;
    const PolicyPhaseReport report = k.run();
    const PolicyHint& h = k.only();
    EXPECT_EQ(h.state, c.state) << c.x << " " << c.confidence << " -> " << h.policy_strength;
    EXPECT_FLOAT_EQ(h.utility_score, c.utility);
    EXPECT_EQ(report.stable_hints, c.state == PolicyState::Stable ? 1u : 0u);
    EXPECT_EQ(report.rejected_hints, c.state == PolicyState::Rejected ? 1u : 0u);
    // NaN equals nothing, itself included, so that row cannot compare the average. In the others
    // the single hint's strength is the average.
    if (!std::isnan(h.policy_strength)) {
      EXPECT_FLOAT_EQ(static_cast<float>(report.avg_policy_strength), h.policy_strength);
    }
  }
}

TEST(PolicyPhase, TheStrongerOfTwoConflictingHintsSuppressesTheOther) {
  for (const bool shared : {true, false}) {
    Layers k;
    k.add("c1", {"deploy"});
    k.add("c2", {"deploy"});
    k.effect("good", 2, 0);
    k.effect("bad", 0, 2);
    k.pattern("ca-prefer", {"c1"}, {"good"}, 0.9f);
    // 0.75 is enough for Avoid; at 0.7 the action would be VerifyFirst.
    k.pattern("ca-avoid", {shared ? "c1" : "c2"}, {"bad"}, 0.75f);
    const PolicyPhaseReport report = k.run();
    ASSERT_EQ(k.policies.hints.size(), 2u);
    for (const auto& [id, h] : k.policies.hints) {
      const bool avoid = h.action_kind == PolicyActionKind::Avoid;
      EXPECT_EQ(h.state, avoid && shared ? PolicyState::Suppressed : PolicyState::Stable) << h.key;
    }
    EXPECT_EQ(report.suppressed_hints, shared ? 1u : 0u);
    EXPECT_EQ(report.stable_hints, shared ? 1u : 2u);
  }
}

// The rule as written: every pair in the given order.
std::vector<std::string> all_pairs(const std::vector<const PolicyHint*>& hints) {
  std::vector<std::string> out;
  for (size_t i = 0; i < hints.size(); ++i) {
    for (size_t j = i + 1; j < hints.size(); ++j) {
      const PolicyHint& a = *hints[i];
      const PolicyHint& b = *hints[j];
      // Two empty domains are equal, so hints without a domain can conflict with each other.
      if (a.namespace_ != b.namespace_ || a.domain != b.domain) continue;
      if (is_positive_policy_action(a.action_kind) == is_positive_policy_action(b.action_kind)) continue;
      const auto in_b = [&](const std::string& id) {
        return std::find(b.cause_record_ids.begin(), b.cause_record_ids.end(), id) != b.cause_record_ids.end();
      };
      const bool share = std::any_of(a.cause_record_ids.begin(), a.cause_record_ids.end(), in_b);
      // The later hint loses a tie, and also loses when either strength is NaN, because the
      // comparison is then false. A hint that loses several pairs is listed once for each of them.
      if (share) out.push_back(b.policy_strength > a.policy_strength ? a.id : b.id);
    }
  }
  return out;
}

TEST(PolicyConflicts, GroupedSuppressionMatchesEveryPair) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  const std::vector<std::string> namespaces = {"a", "b"};
  const std::vector<std::string> domains = {"", "x", "x/y"};
  // 0.6 is listed twice to make ties more frequent, and NaN is included because both call for the
  // later hint to lose.
  const std::vector<float> strengths = {0.3f, 0.6f, 0.6f, 0.9f, kNaN};
  size_t conflicts = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<PolicyHint> hints(1 + rng() % 30);
    for (size_t i = 0; i < hints.size(); ++i) {
      PolicyHint& h = hints[i];
      h.id = "p-" + std::to_string(i);
      h.namespace_ = namespaces[rng() % namespaces.size()];
      h.domain = domains[rng() % domains.size()];
      h.action_kind = static_cast<PolicyActionKind>(rng() % 5);
      h.policy_strength = strengths[rng() % strengths.size()];
      // Zero to three causes out of six letters, with repeats possible: few enough that hints
      // often share one, while some have none at all.
      for (size_t n = rng() % 4; n > 0; --n) {
        h.cause_record_ids.push_back(std::string(1, static_cast<char>('a' + rng() % 6)));
      }
    }
    // The pointers are taken only once the vector is filled, and in its order. An index returned
    // for this list is therefore also an index into hints.
    std::vector<const PolicyHint*> order;
    for (const PolicyHint& h : hints) order.push_back(&h);
    std::vector<std::string> grouped, plain = all_pairs(order);
    for (size_t i : find_policy_conflicts(order)) grouped.push_back(hints[i].id);
    // Only the order of the results is left open. Repeats remain after sorting, so the grouped
    // form must also report a hint once per lost pair.
    std::sort(grouped.begin(), grouped.end());
    std::sort(plain.begin(), plain.end());
    ASSERT_EQ(grouped, plain) << "round " << round;
    conflicts += plain.size();
  }
  // Without this, the comparison could pass on empty lists alone.
  EXPECT_GT(conflicts, 200u);  // the inputs do conflict, often
}

}  // namespace
}  // namespace vesk
