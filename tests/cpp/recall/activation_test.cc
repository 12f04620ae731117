/*
 * Covers what a recall writes back: stronger records, links between records recalled together,
 * session notes, graph edges and an audit entry. The first tests drive the activation step alone
 * through a small helper, with the record map, session map and clock passed in. The later ones run
 * the whole bookkeeping call against a fixture that owns the shared state, then inspect that
 * state. Graph edges are keyed by the hash of a record id, so the hash values are fixed by a test
 * as well.
 */
#include "recall/activation.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/string_hash.h"

namespace vesk {
namespace {

constexpr double kNow = 1'700'000'000.0;
constexpr double kDay = 86400.0;

using RecordMap = StringKeyMap<Record>;

// The default last activation lies ten days back, so a test that ignores time still has a plain,
// positive age.
Record record(std::string id, float strength = 0.5f, double last_activated = kNow - 10 * kDay) {
  Record r;
  r.id = std::move(id);
  r.strength = strength;
  r.last_activated = last_activated;
  return r;
}

// These are fresh records with default values that share just the id with the ones in the map. An
// expected value that depends on a stored strength therefore shows that the map was read, not the
// result.
std::vector<ScoredRecord> results_of(const std::vector<std::string>& ids) {
  std::vector<ScoredRecord> out;
  for (const auto& id : ids) out.push_back(ScoredRecord{1.0f, record(id)});
  return out;
}

// Without a session map the call gets a scratch one that is thrown away. The clock is passed as a
// callable, so a test can fix the time.
void activate(RecordMap& records, const std::vector<std::string>& ids, SessionMap* sessions = nullptr,
              std::optional<std::string_view> session = std::nullopt, double now = kNow) {
  SessionMap scratch;
  apply_recall_activation(results_of(ids), mutable_record_lookup(records), sessions ? *sessions : scratch, session,
                          [now] { return now; });
}

// Strength grows by 0.2 and stops at 1: 0.9 gives 1.0 and 0.5 gives 0.7. Velocity becomes 0.7 of
// its old value plus 0.3 times 1/days: two days give 0.3 * 0.5 = 0.15. An age of 0.001 days would
// give 1000, but the cap of 100 leaves 0.3 * 100 = 30.
TEST(ApplyRecallActivation, StrengthCountTimeAndVelocity) {
  struct Case {
    const char* name;
    float strength, velocity;
    double last_activated;
    float want_strength, want_velocity;
  } cases[] = {
      {"capped strength", 0.9f, 0.0f, kNow - 2 * kDay, 1.0f, 0.15f},
      {"two days ago", 0.5f, 0.0f, kNow - 2 * kDay, 0.7f, 0.15f},
      {"same second: 1/days capped at 100", 0.5f, 1.0f, kNow, 0.7f, 0.7f + 30.0f},
      {"in the future counts as 0.001 days", 0.5f, 0.0f, kNow + kDay, 0.7f, 30.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordMap records;
    Record r = record("a", c.strength, c.last_activated);
    r.activation_velocity = c.velocity;
    r.activation_count = 4;
    records["a"] = r;
    activate(records, {"a"});
    const Record& got = records["a"];
    EXPECT_EQ(got.strength, c.want_strength);
    EXPECT_FLOAT_EQ(got.activation_velocity, c.want_velocity);
    EXPECT_EQ(got.activation_count, 5u);
    EXPECT_EQ(got.last_activated, kNow);
    EXPECT_TRUE(got.connections.empty());
  }
}

TEST(ApplyRecallActivation, CountSaturatesAtTheLargestValue) {
  // From one below the maximum, the first activation reaches it and the second must not wrap to 0.
  // From the maximum itself, both must leave it alone.
  for (uint32_t start : {std::numeric_limits<uint32_t>::max() - 1, std::numeric_limits<uint32_t>::max()}) {
    RecordMap records;
    records["a"] = record("a");
    records["a"].activation_count = start;
    activate(records, {"a"});
    activate(records, {"a"});
    EXPECT_EQ(records["a"].activation_count, std::numeric_limits<uint32_t>::max()) << start;
  }
}

TEST(ApplyRecallActivation, CoRecalledRecordsAreLinkedBothWaysFromTheFirstOnesWeight) {
  RecordMap records;
  for (const char* id : {"a", "b"}) records[id] = record(id);
  activate(records, {"a", "b"});
  EXPECT_EQ(records["a"].connections.at("b"), 0.05f);
  EXPECT_EQ(records["b"].connections.at("a"), 0.05f);
  EXPECT_TRUE(records["a"].connection_types.empty());
  activate(records, {"a", "b"});
  EXPECT_EQ(records["a"].connections.at("b"), 0.0975f);
  EXPECT_EQ(records["b"].connections.at("a"), 0.0975f);

  // With unequal sides, the weight held by the first result counts: 0.5 + 0.05 * 0.5 = 0.525 is
  // written to both, and the 0.1 on the other side is replaced.
  records["a"].connections["b"] = 0.5f;
  records["b"].connections["a"] = 0.1f;
  activate(records, {"a", "b"});
  EXPECT_FLOAT_EQ(records["a"].connections.at("b"), 0.525f);
  EXPECT_EQ(records["b"].connections.at("a"), records["a"].connections.at("b"));

  // At 1 there is no distance left to close, so the weight stays and is copied across.
  records["a"].connections["b"] = 1.0f;
  activate(records, {"a", "b"});
  EXPECT_EQ(records["b"].connections.at("a"), 1.0f);

  // A result whose record is gone (deleted since the recall) is not created;
  // the records recalled with it still link to it.
  activate(records, {"ghost", "a"});
  EXPECT_EQ(records["a"].connections.at("ghost"), 0.05f);
  EXPECT_FALSE(records.contains("ghost"));
}

TEST(ApplyRecallActivation, SessionsGetTheActivatedIdsAndTheTime) {
  RecordMap records;
  records["a"] = record("a");
  SessionMap sessions;
  // A recall without results still opens the session and sets its start time.
  activate(records, {}, &sessions, "s", kNow);
  ASSERT_TRUE(sessions.contains("s"));
  EXPECT_TRUE(sessions["s"].record_ids.empty());
  EXPECT_EQ(sessions["s"].started_at, kNow);

  // A later recall moves the last recall time but not the start. The id "ghost" is noted although
  // no record exists for it.
  activate(records, {"a", "ghost"}, &sessions, "s", kNow + 5);
  EXPECT_EQ(sessions["s"].record_ids, (StringSet{"a", "ghost"}));
  EXPECT_EQ(sessions["s"].started_at, kNow);
  EXPECT_EQ(sessions["s"].last_recall_at, kNow + 5);
  activate(records, {"a"});  // no session: nothing noted
  EXPECT_EQ(sessions.size(), 1u);
}

TEST(BumpCorecallWeight, StartsAtTwoHundredthsAndStopsAtOne) {
  Topology g;
  bump_corecall_weight(g, 1, 2);
  EXPECT_EQ(g.edges[1], (std::vector<Edge>{{2, 0.02f}}));
  // An edge to another target comes in between, so the next bump has to find the existing edge to
  // 2 and not append a second one.
  bump_corecall_weight(g, 1, 3);
  bump_corecall_weight(g, 1, 2);
  EXPECT_EQ(g.edges[1], (std::vector<Edge>{{2, 0.02f + 0.02f}, {3, 0.02f}}));
  // Sixty steps of 0.02 on top of 0.04 would pass 1.24, so the weight must be clamped.
  for (int i = 0; i < 60; ++i) bump_corecall_weight(g, 1, 2);
  EXPECT_EQ(g.edges[1][0].weight, 1.0f);
  // The bump is one-way: linking 1 to 2 creates no entry for 2.
  EXPECT_FALSE(g.edges.contains(2));
}

// Fixed results for known inputs; a change to the hash would give each record a different graph
// key.
TEST(RecordKey, IsFnv1a64) {
  EXPECT_EQ(record_key(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(record_key("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(record_key("foobar"), 0x85944171f73967e8ull);
}

// Owns the locks, maps and counters that one bookkeeping call works on, so a test can look at them
// after the call. It has to outlive what targets() returns, because the audit callback captures
// this object.
struct Bookkeeping {
  std::shared_mutex records_mu, sessions_mu;
  RecordMap records;
  SessionMap sessions;
  PendingActivations pending;
  PlasticityState plasticity;
  std::vector<std::pair<std::string, uint64_t>> audited;
  bool locks_held_during_audit = true;

  RecallActivityTargets targets() {
    return RecallActivityTargets{
        .records_and_sessions = lock_records_and_sessions(records_mu, records, sessions_mu, sessions),
        .audit_retrieve =
            [this](std::string_view preview, uint64_t count) {
              locks_held_during_audit &= !records_mu.try_lock_shared() && !sessions_mu.try_lock_shared();
              audited.emplace_back(preview, count);
              // The failing status shows that a refused audit entry does not stop the rest of the
              // bookkeeping.
              return Status::Runtime("audit journal full");  // dropped
            },
        .pending = pending,
        .plasticity = plasticity,
        .now = [] { return kNow; },
    };
  }
};

// The limits differ by purpose. Of twelve results the first ten are activated, each linked to the
// nine others; the first six get graph edges, five each; and the audit entry counts all twelve.
TEST(RecordRecallActivity, TenAreActivatedSixFeedTheGraphAndTheRetrievalIsAudited) {
  Bookkeeping b;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    std::string id(1, static_cast<char>('a' + i));
    ids.push_back(id);
    b.records[id] = record(id);
  }
  // The preview holds 50 characters: 48 plain letters and two accented ones. A cut at 50 bytes
  // would lose the second accented letter.
  const std::string query = std::string(48, 'q') + "éèx";  // 51 characters
  record_recall_activity(b.targets(), results_of(ids), query, "s1");

  for (int i = 0; i < 12; ++i) {
    const Record& r = b.records[ids[i]];
    EXPECT_EQ(r.activation_count, i < 10 ? 1u : 0u) << ids[i];
    EXPECT_EQ(r.connections.size(), i < 10 ? 9u : 0u) << ids[i];
    EXPECT_EQ(b.pending.contains(ids[i]), i < 10) << ids[i];
    EXPECT_EQ(b.sessions["s1"].record_ids.contains(ids[i]), i < 10) << ids[i];
    // Looked up with find, so that checking a record without edges does not add an empty entry to
    // the graph.
    auto edges = b.plasticity.topology.edges.find(record_key(ids[i]));
    EXPECT_EQ(edges == b.plasticity.topology.edges.end() ? 0u : edges->second.size(), i < 6 ? 5u : 0u) << ids[i];
  }
  // One recall bumps each directed pair once, hence the first step of 0.02.
  EXPECT_EQ(b.plasticity.topology.edges[record_key("a")][0], (Edge{record_key("b"), 0.02f}));
  ASSERT_EQ(b.audited.size(), 1u);
  EXPECT_EQ(b.audited[0].first, std::string(48, 'q') + "éè");
  EXPECT_EQ(b.audited[0].second, 12u);
  EXPECT_TRUE(b.locks_held_during_audit);
}

TEST(RecordRecallActivity, FewerThanTwoDistinctKeysTouchNoEdge) {
  Bookkeeping b;
  b.records["a"] = record("a");
  record_recall_activity(b.targets(), results_of({"a"}), "q", std::nullopt);
  EXPECT_EQ(b.records["a"].activation_count, 1u);
  EXPECT_TRUE(b.plasticity.topology.edges.empty());
  // The same id twice has one key: the pair is skipped.
  record_recall_activity(b.targets(), results_of({"a", "a"}), "q", std::nullopt);
  EXPECT_TRUE(b.plasticity.topology.edges.empty());
  // An empty recall is still audited, with a count of 0.
  record_recall_activity(b.targets(), {}, "nothing", std::nullopt);
  ASSERT_EQ(b.audited.size(), 3u);
  EXPECT_EQ(b.audited[2], (std::pair<std::string, uint64_t>{"nothing", 0}));
  // The id was activated by more than one call but is pending once, and take() leaves the set
  // empty.
  EXPECT_EQ(b.pending.take(), StringSet{"a"});
  EXPECT_EQ(b.pending.size(), 0u);
}

}  // namespace
}  // namespace vesk
