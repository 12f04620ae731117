// The epistemic update: its counts against the plain walk over every
// neighbour (written here as the rule reads, pair by pair), and the masses,
// volatility and report it writes.
#include "maintenance/epistemic_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// NaN fails this comparison, so a record whose strength is NaN counts as not live, just as one
// below 0.05 does.
bool live(const Record& r) { return r.strength >= 0.05f; }

// Every neighbour of every live record, one by one.
std::vector<EpistemicCounts> plain_walk(const RecordMap& records) {
  // Holds the ids of live records only. A tag repeated on one record pushes its id twice, which
  // the neighbour set below evens out.
  StringKeyMap<std::vector<std::string>> by_tag;
  for (const auto& [id, r] : records)
    if (live(r))
      for (const std::string& t : r.tags) by_tag[t].push_back(id);
  std::vector<EpistemicCounts> out;
  for (const auto& [id, r] : records) {
    if (!live(r)) continue;
    // A set, so that a neighbour reached by a link and by several tags is still judged once. Only
    // outgoing links are followed: a record that merely links to this one, without a common tag,
    // is not a neighbour here, though this one is a neighbour of it.
    StringSet neighbours;
    for (const auto& [target, w] : r.connections) neighbours.insert(target);
    for (const std::string& t : r.tags)
      for (const std::string& n : by_tag[t])
        if (n != id) neighbours.insert(n);
    uint32_t s = 0, c = 0;
    for (const std::string& nid : neighbours) {
      const Record* n = records.find_value(nid);
      if (!n || !live(*n) || n->namespace_ != r.namespace_) continue;
      // Sets again, so a repeated tag counts once: {x, x} against {x} shares 1 tag, not 2, and
      // stays below the two-tag rules.
      StringSet mine(r.tags.begin(), r.tags.end());
      StringSet theirs(n->tags.begin(), n->tags.end());
      uint32_t shared = 0;
      for (const std::string& t : mine) shared += theirs.contains(t);
      // The record's own type for the link wins, and the neighbour's is read only when there is
      // none. An own type of "related" therefore hides a "contradicts" held on the other side.
      std::optional<std::string> relation = r.connection_type(nid);
      if (!relation) relation = n->connection_type(id);
      bool strong = false;
      // The weight follows the same precedence: an own link of 0.05 is weak even if the link back
      // weighs 0.6.
      if (auto it = r.connections.find(nid); it != r.connections.end()) {
        strong = it->second >= 0.1f;
      } else if (auto back = n->connections.find(id); back != n->connections.end()) {
        strong = back->second >= 0.1f;
      }
      if (shared == 0 && !relation && !strong) continue;
      const bool contra = r.semantic_type == "contradiction" || n->semantic_type == "contradiction";
      const bool wi = (r.level == Level::Working && n->level == Level::Identity) ||
                      (r.level == Level::Identity && n->level == Level::Working);
      // Conflict is tested before support, so a pair that meets both rules is a conflict: two
      // contradictions sharing two tags also have equal types, yet add to c. The search is for a
      // lower-case substring, so "conflicts_with" matches and "Conflict" does not.
      if ((relation && (relation->find("conflict") != std::string::npos ||
                        relation->find("contradict") != std::string::npos)) ||
          (contra && shared >= 2) || (shared >= 1 && wi)) {
        ++c;
      } else if ((shared >= 1 && r.semantic_type == n->semantic_type) ||
                 (relation && (*relation == "coactivation" || *relation == "associative" || *relation == "causal")) ||
                 shared >= 2) {
        ++s;
      }
    }
    // A live record without neighbours still gets an entry with 0 and 0. The entries follow the
    // order of the map, which the comparison with the fast counts depends on.
    out.push_back({id, s, c});
  }
  return out;
}

// A store where every class of pair occurs: few tags from a small pool (one
// tag on nearly every record), some records with many tags, links both ways
// and one way, relation types of every kind, two namespaces, weak records.
RecordMap random_store(uint32_t seed, int n) {
  // The engine's sequence is fixed by the C++ standard and pick uses a plain remainder, so a
  // failing seed gives the same draws again. One more pick anywhere shifts every draw after it and
  // so changes all the stores.
  std::mt19937 rng(seed);
  auto pick = [&](int k) { return static_cast<int>(rng() % k); };
  const char* semantics[] = {"fact", "contradiction", "preference", "fact"};
  const char* relations[] = {"coactivation", "associative", "causal", "conflicts_with", "contradicts",
                             "related", "Conflict"};
  const Level levels[] = {Level::Working, Level::Decisions, Level::Domain, Level::Identity};
  RecordMap records;
  std::vector<std::string> ids;
  // Ids of every form a lookup tells apart: canonical ones (12 lower-case
  // hex digits, as the store makes them, held as numbers in links), short
  // texts and long ones.
  for (int i = 0; i < n; ++i) {
    // Twelve digits and the terminating zero. The number has 8 hex digits, so the padding puts
    // four zeros in front: the first id is 0000a0b1c2d3.
    char hex[13];
    std::snprintf(hex, sizeof hex, "%012x", 0xa0b1c2d3u + static_cast<unsigned>(i) * 7919u);
    ids.push_back(i % 3 == 0 ? std::string(hex) : i % 3 == 1 ? "r" + std::to_string(i)
                                                               : "a-record-with-a-long-id-" + std::to_string(i));
  }
  for (int i = 0; i < n; ++i) {
    Record& r = records[ids[i]];
    r.id = ids[i];
    r.level = levels[pick(4)];
    r.semantic_type = semantics[pick(4)];
    r.namespace_ = pick(6) == 0 ? "other" : "default";
    // One record in eight falls below the 0.05 limit of live.
    r.strength = pick(8) == 0 ? 0.01f : 0.8f;
    r.support_mass = pick(3);
    r.conflict_mass = pick(2);
    r.volatility = pick(2) ? 0.0f : 0.3f;
    if (pick(10) != 0) r.tags.push_back("common");
    if (pick(7) == 0) {
      // Many tags: for every third seed the same eight, so many-tagged
      // records alike in every other way are common too.
      for (int t = 0; t < 8; ++t) r.tags.push_back("t" + std::to_string(t + (seed % 3 == 0 ? 0 : pick(2) * 8)));
    } else {
      // Drawn from only six tags, so the same tag can land on a record twice and the counting of
      // distinct tags is exercised.
      for (int t = pick(4); t > 0; --t) r.tags.push_back("t" + std::to_string(pick(6)));
    }
    for (int l = pick(4); l > 0; --l) {
      // Two forms of dangling target, each for about one link in twelve: one that is not
      // hexadecimal, and one that looks canonical but equals no id, since the canonical ids made
      // above start with zeros.
      const int missing = pick(12);
      const std::string target = missing == 0   ? std::string("missing00000")
                                 : missing == 1 ? std::string("ffffffffffff")
                                                : ids[pick(n)];
      // The two weights lie on either side of the 0.1 at which the plain walk calls a link strong.
      r.connections[target] = pick(3) == 0 ? 0.05f : 0.6f;
      if (pick(2)) r.connection_types.insert_or_assign(target, relations[pick(7)]);
    }
    if (pick(8) == 0) r.connection_types.insert_or_assign(ids[pick(n)], relations[pick(7)]);  // a type without a link
  }
  // Links both ways, each side with a weight and type of its own.
  for (int i = 0; i < n; ++i) {
    if (pick(3) != 0) continue;
    for (const auto& [target, w] : records.find_value(ids[i])->connections) {
      Record* back = records.find_value(target);
      // Leaves out missing targets and links that already run both ways. A record linked to itself
      // is skipped here as well, because its links contain its own id; without that the loop would
      // write to the map it is walking.
      if (!back || back->connections.contains(ids[i])) continue;
      back->connections[ids[i]] = pick(3) == 0 ? 0.05f : 0.6f;
      if (pick(2)) back->connection_types.insert_or_assign(ids[i], relations[pick(7)]);
    }
  }
  return records;
}

TEST(EpistemicUpdate, CountsEqualThePlainWalkOnRandomStores) {
  // The last store spans two blocks of the work done side by side, and
  // several ranges of the links turned round to be seen from their targets.
  for (uint32_t seed = 1; seed <= 41; ++seed) {
    // Seeds 1 to 40 give stores of 23 to 140 records, and seed 41 the one of 1300.
    const RecordMap records = random_store(seed, seed <= 40 ? 20 + static_cast<int>(seed) * 3 : 1300);
    const std::vector<EpistemicCounts> want = plain_walk(records);
    EXPECT_EQ(count_epistemic_neighbours(records), want) << "seed " << seed;
    // Keeps the comparison from passing on trivial stores: in each one some record must have at
    // least three supporting and three conflicting neighbours.
    ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](const auto& c) { return c.support > 2 && c.conflict > 2; }));

    RecordMap fast = records;
    RecordMap plain = records;
    const EpistemicPhaseReport a = update_epistemic_state(fast);
    // Both sides start from equal copies, and this one is fed the counts of the plain walk.
    // Agreement shows that the full update matches counting and applying apart; the values
    // themselves are checked in the tests below.
    const EpistemicPhaseReport b = apply_epistemic_counts(plain, plain_walk(records));
    EXPECT_EQ(a, b) << "seed " << seed;
    for (const auto& [id, r] : fast) EXPECT_EQ(r, *plain.find_value(id)) << "seed " << seed << " " << id;
  }
}

// Strength is left at its default, which has to be live for the pairs below to count at all.
Record tagged(std::string id, std::vector<std::string> tags, Level level = Level::Decisions,
              std::string semantic = "fact") {
  Record r;
  r.id = std::move(id);
  r.tags = std::move(tags);
  r.level = level;
  r.semantic_type = std::move(semantic);
  return r;
}

TEST(EpistemicUpdate, PairsCountAsTheRulesSay) {
  struct Case {
    const char* name;
    Record a, b;
    uint32_t support, conflict;  // as seen from a
  };
  // Takes the record by value and returns it, so that a row of the table can wrap a call to
  // tagged. An empty type leaves the link untyped.
  auto linked = [](Record r, std::string to, float w, std::string type = "") {
    r.connections[to] = w;
    if (!type.empty()) r.connection_types.insert_or_assign(to, type);
    return r;
  };
  Record other_ns = tagged("b", {"x", "y"});
  other_ns.namespace_ = "elsewhere";
  const Case cases[] = {
      {"one tag, same type: support", tagged("a", {"x"}), tagged("b", {"x"}), 1, 0},
      {"one tag, other types, no relation: nothing", tagged("a", {"x"}), tagged("b", {"x"}, Level::Decisions, "pref"),
       0, 0},
      {"two tags: support", tagged("a", {"x", "y"}), tagged("b", {"x", "y"}, Level::Decisions, "pref"), 1, 0},
      {"Working and Identity sharing a tag: conflict", tagged("a", {"x"}, Level::Working),
       tagged("b", {"x"}, Level::Identity), 0, 1},
      {"contradictions sharing one tag: support", tagged("a", {"x"}, Level::Decisions, "contradiction"),
       tagged("b", {"x"}, Level::Decisions, "contradiction"), 1, 0},
      {"contradictions sharing two tags: conflict", tagged("a", {"x", "y"}, Level::Decisions, "contradiction"),
       tagged("b", {"x", "y"}, Level::Decisions, "contradiction"), 0, 1},
      {"weak link, no tag, no type: ignored", linked(tagged("a", {}), "b", 0.05f), tagged("b", {}), 0, 0},
      {"other namespace, even linked", linked(tagged("a", {"x", "y"}), "b", 1.0f, "causal"), other_ns, 0, 0},
      {"their conflicting type counts for me", tagged("a", {"x"}),
       linked(tagged("b", {"x"}), "a", 1.0f, "conflicts_with"), 0, 1},
      {"supporting type, no tag", linked(tagged("a", {}), "b", 0.05f, "associative"),
       tagged("b", {}, Level::Decisions, "pref"), 1, 0},
  };
  for (const Case& c : cases) {
    RecordMap records;
    records[c.a.id] = c.a;
    records[c.b.id] = c.b;
    const std::vector<EpistemicCounts> counts = count_epistemic_neighbours(records);
    ASSERT_EQ(counts.size(), 2u) << c.name;
    // The first entry belongs to a, which was inserted first. The rules are not symmetric for
    // links, so the expected numbers hold for a's side only.
    EXPECT_EQ(counts[0].support, c.support) << c.name;
    EXPECT_EQ(counts[0].conflict, c.conflict) << c.name;
  }
}

TEST(EpistemicUpdate, VolatilityMovesTowardsTheChange) {
  struct Case {
    const char* name;
    Record b;
    float old_volatility;
    float want;
    uint64_t updated;
  };
  // The first row isolates the fading, 0.7 x 0.5 = 0.35. The rows that start from 0 isolate what a
  // neighbour adds, and a conflict adds four times as much as a confirmation, 0.24 against 0.06.
  const Case cases[] = {
      {"alone: 0.7 of the old value", tagged("b", {"y"}), 0.5f, 0.35f, 2},
      {"one confirming neighbour", tagged("b", {"x"}), 0.0f, 0.06f, 2},
      {"one conflicting neighbour", tagged("b", {"x"}, Level::Identity), 0.0f, 0.24f, 2},
      {"nothing changes", tagged("b", {"y"}), 0.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    RecordMap records;
    Record a = tagged("a", {"x"}, Level::Working);
    a.volatility = c.old_volatility;
    records["a"] = a;
    records["b"] = c.b;
    // Both records start from the same volatility and see each other alike, so they move together;
    // that is why the expected counts are 2 or 0 and never 1.
    records.find_value("b")->volatility = c.old_volatility;
    const EpistemicPhaseReport report = update_epistemic_state(records);
    EXPECT_FLOAT_EQ(records.find_value("a")->volatility, c.want) << c.name;
    EXPECT_EQ(report.updated_records, c.updated) << c.name;
    // A record counts as volatile from 0.05 on, so even the 0.06 left by one confirming neighbour
    // is enough.
    EXPECT_EQ(report.volatile_records, c.want >= 0.05f ? 2u : 0u) << c.name;
  }
}

TEST(EpistemicUpdate, WeakRecordsNeitherCountNorChange) {
  RecordMap records;
  records["a"] = tagged("a", {"x"});
  Record weak = tagged("b", {"x"});
  // NaN tells the two ways of writing the limit apart: it fails strength >= 0.05, but a check that
  // skips on strength < 0.05 would let it through.
  weak.strength = std::numeric_limits<float>::quiet_NaN();
  weak.volatility = 0.5f;
  weak.support_mass = 3;
  records["b"] = weak;
  const EpistemicPhaseReport report = update_epistemic_state(records);
  // If b were taken as live, the shared tag and equal types would give a a support of 1, and b's
  // own mass of 3 would be replaced by its count.
  EXPECT_EQ(records.find_value("a")->support_mass, 0u);
  EXPECT_EQ(records.find_value("b")->support_mass, 3u);
  EXPECT_EQ(records.find_value("b")->volatility, 0.5f);
  EXPECT_EQ(report.total_support_links, 0u);
}

}  // namespace
}  // namespace vesk
