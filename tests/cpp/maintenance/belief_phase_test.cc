// The belief phase on hand-built snapshots and SDR maps: hypotheses along
// conflict connections, resolution, stability, revisions and pruning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/fixed_env.h"
#include "cognitive/belief_hypotheses.h"
#include "maintenance/layer_phases.h"

namespace vesk {
namespace {

using testing::FixedEnv;

// The state update_beliefs works on. A test fills records and perhaps sdrs, then calls run(); the
// engine stays between calls, so a second run meets the beliefs of the first and can keep, revise
// or prune them.
struct Phase {
  FixedEnv env;
  BeliefEngine engine;
  CycleSnapshot records;
  CycleSdrMap sdrs;

  // The defaults put records in one group, key "default:db:fact", with recency 1 since they are
  // created at the present time. Callers use the returned reference at once, so nothing rests on
  // it outliving a later add.
  Record& add(std::string id, float confidence = 0.9f, std::vector<std::string> tags = {"db"}) {
    Record r;
    r.id = id;
    r.content = "the staging database listens";
    r.tags = std::move(tags);
    r.confidence = confidence;
    r.created_at = env.now_seconds();
    records[id] = r;
    return records[id];
  }
  // Written on one record only: the phase has to treat the connection as a conflict of both.
  void conflict(const std::string& a, const std::string& b) { records[a].connection_types.insert_or_assign(b, "contradicts"); }
  BeliefPhaseReport run() { return update_beliefs(engine, records, sdrs, env); }
  const Belief* of(const std::string& record) const { return belief_for_record(engine, record); }
};

TEST(BeliefPhase, TwoAgreeingRecordsMakeOneSingletonThatGrowsStable) {
  Phase p;
  p.add("a");
  p.add("b");
  BeliefPhaseReport r = p.run();
  // Fields not named here keep their defaults, so the comparison also demands that nothing was
  // pruned or revised.
  EXPECT_EQ(r, (BeliefPhaseReport{.beliefs_created = 1, .resolved = 1, .total_beliefs = 1, .total_hypotheses = 1}));
  const Belief* b = p.of("a");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, p.of("b"));
  EXPECT_EQ(b->id.size(), 12u);
  EXPECT_EQ(b->key, "default:db:fact");
  EXPECT_EQ(b->state, BeliefState::Singleton);
  EXPECT_EQ(b->winner_id, b->hypothesis_ids.at(0));
  EXPECT_EQ(b->stability, 1.0f);
  EXPECT_EQ(b->world_verdict, WorldVerdict::EvidenceDebt);
  EXPECT_FLOAT_EQ(b->score, 0.9f);  // confidence x recency 1 x consistency 1
  // Copied because the next run rewrites the engine that b points into.
  const std::string id = b->id;

  // With the same records the belief is found again by its key: none is created, the id stays and
  // stability grows by one per run.
  r = p.run();
  EXPECT_EQ(r, (BeliefPhaseReport{.resolved = 1, .total_beliefs = 1, .total_hypotheses = 1}));
  EXPECT_EQ(p.of("a")->id, id);
  EXPECT_EQ(p.of("a")->stability, 2.0f);
}

TEST(BeliefPhase, ResolutionByScores) {
  // Two sides of one "contradicts" connection, their scores the records'
  // confidences.
  struct Case {
    float a, b;
    BeliefState state;
  } cases[] = {{0.50f, 0.45f, BeliefState::Unresolved},
               {0.50f, 0.30f, BeliefState::Resolved},
               {0.30f, 0.00f, BeliefState::Resolved},
               {0.50f, 0.50f, BeliefState::Unresolved}};
  // With no support or conflict mass and full recency, a one-record hypothesis scores its record's
  // confidence. A lead of 0.05 or a tie stays open, while a lead of 0.20 or 0.30 gives a winner;
  // an open belief has no winner and stability 0, yet still carries the higher score.
  for (const Case& c : cases) {
    Phase p;
    p.add("a", c.a);
    p.add("b", c.b);
    p.conflict("a", "b");
    const BeliefPhaseReport r = p.run();
    const Belief* b = p.of("a");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->state, c.state) << c.a << " vs " << c.b;
    EXPECT_EQ(b->hypothesis_ids.size(), 2u);
    EXPECT_EQ(r.total_hypotheses, 2u);
    if (c.state == BeliefState::Resolved) {
      EXPECT_EQ(*b->winner_id, p.engine.record_index.at("a"));
      EXPECT_EQ(b->stability, 1.0f);
    } else {
      EXPECT_FALSE(b->winner_id);
      EXPECT_EQ(b->stability, 0.0f);
    }
    EXPECT_FLOAT_EQ(b->score, c.a);
  }
}

// Conflicts are edges between records, and the group splits in two when two colours suffice. In
// the path a-b-c, a and c share a side against b. A triangle can't be coloured that way, and a
// record with no conflict beside a conflicting pair belongs to neither side; both cases fall back
// to one hypothesis per record and force the belief to stay unresolved.
TEST(BeliefHypotheses, SplitAlongConflicts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> conflicts;
    std::vector<std::string> contradiction_records;
    std::vector<std::vector<std::string>> hypotheses;
    bool forced;
  } cases[] = {
      {"no conflicts", {}, {}, {{"a", "b", "c"}}, false},
      {"one pair and a lone record", {{"b", "a"}}, {}, {{"a"}, {"b"}, {"c"}}, true},
      {"a path is two-sided", {{"a", "b"}, {"c", "b"}}, {}, {{"a", "c"}, {"b"}}, false},
      {"a triangle is not", {{"a", "b"}, {"b", "c"}, {"c", "a"}}, {}, {{"a"}, {"b"}, {"c"}}, true},
      {"contradiction records stand apart", {}, {"b"}, {{"a", "c"}, {"b"}}, false},
      {"a contradiction record starts colour 1", {{"a", "b"}, {"c", "b"}}, {"a"}, {{"b"}, {"a", "c"}}, false},
  };
  for (const Case& c : cases) {
    std::vector<Record> rs(3);
    for (int i = 0; i < 3; ++i) rs[i].id = std::string(1, static_cast<char>('a' + i));
    // The pointers lead into rs, which must not grow from here on. The order c, a, b shows that
    // the result doesn't follow the group's order: the members are sorted below, but the
    // hypotheses themselves are compared in the order returned.
    ClaimGroup group{&rs[2], &rs[0], &rs[1]};  // group order differs from id order
    for (const auto& [from, to] : c.conflicts) rs[from[0] - 'a'].connection_types.insert_or_assign(to, "conflicts_with");
    for (const std::string& id : c.contradiction_records) rs[id[0] - 'a'].semantic_type = "contradiction";
    const HypothesisSplit split = split_hypotheses(group);
    std::vector<std::vector<std::string>> got;
    for (const ClaimGroup& h : split.hypotheses) {
      got.emplace_back();
      for (const Record* r : h) got.back().push_back(r->id);
    }
    for (auto& h : got) std::sort(h.begin(), h.end());
    EXPECT_EQ(got, c.hypotheses) << c.name;
    EXPECT_EQ(split.forced_irresolution, c.forced) << c.name;
  }
}

// A score of 0.9 against 0.1 would win by far, so only the forced irresolution, from c standing
// outside the conflict of a and b, keeps the first belief open.
TEST(BeliefPhase, ForcedIrresolutionAndConflictMass) {
  Phase three;
  three.add("a", 0.9f);
  three.add("b", 0.1f);
  three.add("c", 0.1f);
  three.conflict("a", "b");
  EXPECT_EQ(three.run().unresolved, 1u);
  EXPECT_EQ(three.of("a")->state, BeliefState::Unresolved);

  Phase mass;
  // No connection joins these two records. Conflict mass 3 over support mass 1 on a is what sets
  // the records apart into two hypotheses and keeps the belief unresolved despite the confidences.
  mass.add("a", 0.9f).conflict_mass = 3;
  mass.records["a"].support_mass = 1;
  mass.add("b", 0.1f);
  mass.run();
  EXPECT_EQ(mass.of("a")->state, BeliefState::Unresolved);
  EXPECT_EQ(mass.of("a")->hypothesis_ids.size(), 2u);
}

// The first run has a joint winner. The new conflict splits it into two hypotheses tied at 0.9, so
// the winner is lost: one revision over one belief is a churn rate of 1.0.
TEST(BeliefPhase, LosingTheWinnerCountsARevision) {
  Phase p;
  p.add("a");
  p.add("b");
  p.run();
  p.conflict("a", "b");
  BeliefPhaseReport r = p.run();
  EXPECT_EQ(r.revisions, 1u);
  EXPECT_FLOAT_EQ(r.churn_rate, 1.0f);
  EXPECT_EQ(r.unresolved, 1u);
  EXPECT_EQ(p.engine.hypotheses.size(), 2u);  // the old joint hypothesis is gone
  // Unresolved -> Resolved is no revision.
  p.records["b"].confidence = 0.2f;
  r = p.run();
  EXPECT_EQ(r.revisions, 0u);
  EXPECT_EQ(p.of("a")->state, BeliefState::Resolved);
}

// The weak record and the one with nine characters of content are no claims, which leaves "a"
// alone under its tag, just as "alone" is under its own. A group of one makes no belief.
TEST(BeliefPhase, OnlyClaimRecordsInGroupsOfTwoMakeBeliefs) {
  Phase p;
  p.add("a");
  p.add("weak").strength = 0.04f;
  p.add("short").content = "012345678";
  p.add("alone", 0.9f, {"other"});
  BeliefPhaseReport r = p.run();
  EXPECT_EQ(r.total_beliefs, 0u);
  EXPECT_TRUE(p.engine.record_index.empty());
}

// Erasing d leaves c alone, so the net group no longer makes a belief and the old one goes, along
// with its key and the index entry of c, though c itself is still in the snapshot. The values set
// by hand on the other belief show that a rerun updates it in place and doesn't rebuild it from
// defaults.
TEST(BeliefPhase, AVanishedKeyIsPrunedWithItsHypothesesAndRecords) {
  Phase p;
  p.add("a");
  p.add("b");
  p.add("c", 0.9f, {"net"});
  p.add("d", 0.9f, {"net"});
  p.run();
  ASSERT_EQ(p.engine.beliefs.size(), 2u);
  const std::string kept = p.of("a")->id;
  p.engine.beliefs.at(kept).volatility = 0.4f;
  p.engine.beliefs.at(kept).world_verdict = WorldVerdict::Refuted;
  p.records.erase("d");
  const BeliefPhaseReport r = p.run();
  EXPECT_EQ(r.beliefs_pruned, 1u);
  EXPECT_EQ(r.total_beliefs, 1u);
  EXPECT_EQ(r.total_hypotheses, 1u);
  EXPECT_FALSE(p.engine.record_index.contains("c"));
  EXPECT_FALSE(p.engine.key_index.contains("default:net:fact"));
  EXPECT_EQ(p.engine.beliefs.at(kept).volatility, 0.4f);
  EXPECT_EQ(p.engine.beliefs.at(kept).world_verdict, WorldVerdict::Refuted);
}

TEST(BeliefPhase, DisjointRecordsSplitIntoSingleRecordGroupsWithoutBeliefs) {
  Phase p;
  p.add("a");
  p.add("b");
  p.add("c").content = "our invoices are printed every monday";
  p.sdrs["a"] = std::make_shared<const Sdr>(Sdr{1, 2, 3});
  p.sdrs["b"] = std::make_shared<const Sdr>(Sdr{1, 2, 3});
  p.sdrs["c"] = std::make_shared<const Sdr>(Sdr{7, 8, 9});
  p.run();
  ASSERT_NE(p.of("a"), nullptr);
  // A group divided by its SDRs gets a numbered key for each part; either number is accepted, as
  // the order of the parts isn't the point here.
  EXPECT_TRUE(p.of("a")->key == "default:db:fact#0" || p.of("a")->key == "default:db:fact#1") << p.of("a")->key;
  EXPECT_EQ(p.of("c"), nullptr);
}

// The planted belief holds the very id the phase would draw first, so storing the new belief under
// it would overwrite the old one. Two beliefs at the end show that both survive.
TEST(BeliefPhase, ATakenBeliefIdIsDrawnAgain) {
  Phase p;
  FixedEnv probe;  // the same random stream: its first id is the one the phase draws first
  const std::string first = new_record_id(probe).value();
  p.engine.beliefs[first] = Belief{.id = first, .key = "elsewhere"};
  p.add("a");
  p.add("b");
  p.run();
  ASSERT_NE(p.of("a"), nullptr);
  EXPECT_NE(p.of("a")->id, first);
  EXPECT_EQ(p.engine.beliefs.size(), 2u);
}

TEST(BeliefPhase, ManyGroupsKeepTheirIndexAndDrawIdsInTurn) {
  // Hundreds of groups, some split along conflicts; then a third of them
  // vanish. Every indexed record is one a hypothesis holds, and every held
  // record is indexed under a hypothesis that holds it; the new beliefs take
  // the ids of the random stream in group order.
  Phase p;
  for (int g = 0; g < 300; ++g) {
    const std::string tag = "t" + std::to_string(g);
    // Groups have two to four members whose confidence rises by 0.1 each. In groups with more than
    // two, a conflict between the first two leaves the others outside it, so both kinds of split
    // occur.
    for (int m = 0; m < 2 + g % 3; ++m) p.add(tag + "-" + std::to_string(m), 0.5f + 0.1f * m, {tag});
    if (g % 4 == 0) p.conflict(tag + "-0", tag + "-1");
  }
  // Checks both directions: each index entry must lead to a hypothesis that lists the record, and
  // the set of indexed records must equal the set of held ones, so neither stale nor absent
  // entries pass.
  auto check_index = [&](const char* when) {
    std::set<std::string> held;
    for (const auto& [id, h] : p.engine.hypotheses)
      held.insert(h.prototype_record_ids.begin(), h.prototype_record_ids.end());
    std::set<std::string> indexed;
    for (const auto& [record, hypothesis] : p.engine.record_index) {
      indexed.insert(record);
      const auto& members = p.engine.hypotheses.at(hypothesis).prototype_record_ids;
      EXPECT_NE(std::find(members.begin(), members.end(), record), members.end()) << when << " " << record;
    }
    EXPECT_EQ(indexed, held) << when;
  };
  BeliefPhaseReport r = p.run();
  EXPECT_EQ(r.beliefs_created, 300u);
  // Ids are drawn in the order t0, t1, t2 in which the groups were added, not in text order, where
  // t10 would come before t2.
  FixedEnv probe;  // the same random stream as the phase's: group g takes the g-th id
  for (int g = 0; g < 300; ++g) {
    std::string key = "default:t";
    key += std::to_string(g);
    key += ":fact";
    EXPECT_EQ(p.engine.key_index.at(key), new_record_id(probe).value()) << key;
  }
  check_index("first");
  EXPECT_EQ(p.engine.record_index.size(), p.records.size());

  // Multiples of 3 have two members each, so 100 whole groups go and no remnant is left that could
  // keep a key alive.
  for (int g = 0; g < 300; g += 3) {
    const std::string tag = "t" + std::to_string(g);
    for (int m = 0; m < 2 + g % 3; ++m) p.records.erase(tag + "-" + std::to_string(m));
  }
  r = p.run();
  EXPECT_EQ(r.beliefs_pruned, 100u);
  EXPECT_EQ(r.total_beliefs, 200u);
  check_index("second");
  EXPECT_EQ(p.engine.record_index.size(), p.records.size());
}

// Sorting makes the id independent of the order of members, so an unchanged hypothesis keeps its
// id. The belief's id is hashed too, which keeps equal member sets of two beliefs apart.
TEST(BeliefHypotheses, IdsHashTheBeliefAndTheSortedMembers) {
  EXPECT_EQ(hypothesis_id("x", {"b", "a"}), hypothesis_id("x", {"a", "b"}));
  EXPECT_NE(hypothesis_id("x", {"a", "b"}), hypothesis_id("y", {"a", "b"}));
  EXPECT_GE(hypothesis_id("x", {"a"}).size(), 12u);
}

TEST(BeliefHypotheses, ValuesOfAHypothesis) {
  const double now = 1'750'000'000;
  Record a, b;
  a.id = "a", b.id = "b";
  a.confidence = 0.8f, b.confidence = 0.4f;
  a.support_mass = 3, b.support_mass = 1;
  a.conflict_mass = 1;
  a.created_at = now - 14 * 86400.0;
  b.created_at = now - 28 * 86400.0;
  b.valid_from = now + 10;  // a future member: recency 1
  // Confidence is the mean, 0.6, and the masses are summed. The squared deviations 0.04 + 0.04
  // give the 0.08 in the consistency. The score is (ln(1 + 4) + 1) x 0.6 / 1.08 less 0.35 x ln(1 +
  // 1), about 1.207. Recency is that of the freshest member, as a alone would give exp(-1) for its
  // 14 days.
  Hypothesis h = make_hypothesis("x", {&a, &b}, now);
  EXPECT_FLOAT_EQ(h.confidence, 0.6f);
  EXPECT_EQ(h.support_mass, 4.0f);
  EXPECT_EQ(h.conflict_mass, 1.0f);
  EXPECT_EQ(h.recency, 1.0f);
  EXPECT_NEAR(h.consistency, 1.0f / 1.08f, 1e-6);
  EXPECT_NEAR(h.score, (std::log(5.0f) + 1.0f) * 0.6f / 1.08f - 0.35f * std::log(2.0f), 1e-6);
  EXPECT_EQ(h.prototype_record_ids, (std::vector<std::string>{"a", "b"}));

  Hypothesis old = make_hypothesis("x", {&a}, now);
  EXPECT_FLOAT_EQ(old.recency, static_cast<float>(std::exp(-1.0)));
  // The conflict term is now 0.35 x ln(1001), about 2.4, more than the positive part can reach
  // with this support, so the score stops at 0 and doesn't go negative.
  a.conflict_mass = 1000;
  EXPECT_EQ(make_hypothesis("x", {&a}, now).score, 0.0f);
}

}  // namespace
}  // namespace vesk
