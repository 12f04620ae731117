#include "write/store_links.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <unordered_set>
#include <string>
#include <vector>

namespace vesk {
namespace {

// A map and a tag index that hold the same records.
struct Fixture {
  RecordMap map;
  TagIndex tags;

  Record& add(std::string id, std::vector<std::string> record_tags, std::string ns = "default") {
    Record r;
    r.id = id;
    r.tags = std::move(record_tags);
    r.namespace_ = std::move(ns);
    tags.add(id, r.tags, r.namespace_);
    return map.insert_or_assign(id, std::move(r)).first->second;
  }
  // A new record, not in the map, linked as the store road links it; the
  // back links applied.
  Record link(std::vector<std::string> record_tags, std::optional<std::string> parent = std::nullopt) {
    Record r;
    r.id = "new000000000";
    r.tags = std::move(record_tags);
    r.caused_by_id = std::move(parent);
    BackLinks back(r.id);
    link_causal_parent(r, map, back);
    link_associative_records(r, tags, map, back);
    apply_back_links(map, back.patches());
    return r;
  }
};

// The weight of one shared tag, 0.2 + 0.15 in 32-bit floats.
constexpr float kOneTag = 0.3500000238418579f;

std::string id_of(int i) {
  char id[13];
  std::snprintf(id, sizeof id, "%012d", i);
  return id;
}

TEST(StoreLinks, WeightGrowsWithEachSharedTagOccurrence) {
  const struct {
    std::vector<std::string> held, added;
    double weight;  // the 32-bit weight, exactly; 0: no link
  } cases[] = {
      {{"x"}, {"x"}, 0.3500000238418579},
      {{"x", "y"}, {"x", "y"}, 0.5},
      {{"x", "y", "z"}, {"x", "y", "z"}, 0.6500000357627869},
      {{"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}, 0.800000011920929},
      {{"a"}, {"a", "a"}, 0.5},  // a tag listed twice counts twice
      {{"Work"}, {"work"}, 0.0},
      {{"x"}, {}, 0.0},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.add("old000000000", c.held);
    const Record r = f.link(c.added);
    const Record& old = f.map.at("old000000000");
    if (c.weight == 0.0) {
      EXPECT_TRUE(r.connections.empty());
      EXPECT_TRUE(old.connections.empty());
      continue;
    }
    EXPECT_EQ(static_cast<double>(r.connections.at(old.id)), c.weight);
    EXPECT_EQ(static_cast<double>(old.connections.at(r.id)), c.weight);
    EXPECT_EQ(r.connection_types.at(old.id), "associative");
    EXPECT_EQ(old.connection_types.at(r.id), "associative");
  }
}

TEST(StoreLinks, FiftyConnectionsAtMostAndNoneAcrossNamespaces) {
  Fixture f;
  for (int i = 0; i < 60; ++i) f.add(id_of(i), {"x"});
  for (int i = 60; i < 70; ++i) f.add(id_of(i), {"x"}, "work");
  const Record r = f.link({"x"});
  EXPECT_EQ(r.connections.size(), 50u);
  size_t back = 0;
  for (const auto& [id, held] : f.map) {
    back += held.connections.count(r.id);
    if (held.namespace_ == "work") EXPECT_FALSE(r.connections.contains(id));
  }
  EXPECT_EQ(back, 50u);
}

TEST(StoreLinks, AFullRecordGetsNoBackLinkAndAMissingOneIsLinkedOneWay) {
  Fixture f;
  Record& full = f.add("full00000000", {"x"});
  for (int i = 0; i < 50; ++i) full.connections[id_of(i)] = 0.1f;
  f.tags.add("gone00000000", {"x"}, "default");  // in the tag index, not in the map
  const Record r = f.link({"x"});
  EXPECT_EQ(r.connections.at("full00000000"), kOneTag);
  EXPECT_FALSE(f.map.at("full00000000").connections.contains(r.id));
  EXPECT_EQ(r.connections.at("gone00000000"), kOneTag);
}

TEST(StoreLinks, TheCausalParentBecomesAssociativeWhenItSharesATag) {
  Fixture f;
  f.add("parent000000", {"x", "y"});
  f.add("other0000000", {"z"});
  Record r = f.link({"x", "y"}, "parent000000");
  EXPECT_EQ(r.connections.at("parent000000"), 0.5f);
  EXPECT_EQ(r.connection_types.at("parent000000"), "associative");
  EXPECT_EQ(f.map.at("parent000000").connection_types.at(r.id), "associative");

  r = f.link({}, "other0000000");
  EXPECT_EQ(r.connections.at("other0000000"), 0.7f);
  EXPECT_EQ(f.map.at("other0000000").connection_types.at(r.id), "causal");

  // A parent that is gone is still named by the new record.
  r = f.link({}, "missing00000");
  EXPECT_EQ(r.connections.at("missing00000"), 0.7f);
}

// A parent with 49 connections is full once the causal link is on it: the
// associative visit leaves its side causal.
TEST(StoreLinks, TheCausalBackLinkCountsTowardsTheParentsLimit) {
  Fixture f;
  Record& parent = f.add("parent000000", {"x"});
  for (int i = 0; i < 49; ++i) parent.connections[id_of(i)] = 0.1f;
  const Record r = f.link({"x"}, "parent000000");
  EXPECT_EQ(r.connection_types.at("parent000000"), "associative");
  EXPECT_EQ(f.map.at("parent000000").connection_types.at(r.id), "causal");
  EXPECT_EQ(f.map.at("parent000000").connections.size(), 50u);
}

// The links as the rule reads, visited one by one: each candidate once, in
// the tag index's order, counted by asking the index for every tag
// occurrence, the record and its back links set as each link is made.
void link_plainly(Record& record, const TagIndex& tags, const RecordMap& map, BackLinks& back) {
  size_t holds = record.connections.size();
  std::unordered_set<std::string> visited;
  for (const std::string& tag : record.tags) {
    for (const std::string& id : tags.ids_with(tag)) {
      if (id == record.id || !visited.insert(id).second) continue;
      if (holds >= kMaxConnections) return;
      const Record* held = map.find_value(id);
      if (held && held->namespace_ != record.namespace_) continue;
      int count = 0;
      for (const std::string& t : record.tags) count += tags.holds(id, t) ? 1 : 0;
      const float weight = std::min(0.2f + 0.15f * static_cast<float>(count), 0.8f);
      if (!record.connections.contains(id)) ++holds;
      record.set_connection(id, weight, kAssociativeRelation);
      if (held && back.connection_count(*held) < kMaxConnections) back.set(id, weight, kAssociativeRelation);
    }
  }
}

// Random stores, tags drawn with repeats from a few, records of two
// namespaces, some near or at the connection limit, some filed in the index
// but gone from the map, ids canonical and not: the visit and the plain
// form give the same links on both sides.
TEST(StoreLinks, MatchesThePlainVisitOnRandomStores) {
  const std::vector<std::string> pool = {"a", "b", "c", "d", "e", "f"};
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    auto build = [&](Fixture& f, std::mt19937& rng) {
      const int n = 20 + static_cast<int>(rng() % 120);
      std::unordered_set<std::string> used;
      for (int i = 0; i < n; ++i) {
        std::vector<std::string> t;
        for (uint32_t k = rng() % 4; k > 0; --k) t.push_back(pool[rng() % pool.size()]);
        char hex[13];
        std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(rng() % 4096));
        const std::string id = rng() % 4 ? std::string(hex) : "r" + std::to_string(rng() % 5000);
        const std::string ns = rng() % 5 ? "default" : "work";
        if (!used.insert(id).second) continue;
        if (rng() % 10 == 0) {
          if (ns == "default") f.tags.add(id, t, ns);  // filed, not in the map
          continue;
        }
        Record& r = f.add(id, t, ns);
        for (uint32_t k = rng() % 3 == 0 ? 45 + rng() % 6 : rng() % 5; k > 0; --k)
          r.connections["z" + std::to_string(k)] = 0.1f;
      }
    };
    std::mt19937 rng_a(seed), rng_b(seed);
    Fixture fast, plain;
    build(fast, rng_a);
    build(plain, rng_b);
    std::mt19937 rng(seed * 7919);
    Record r;
    r.id = "new000000000";
    for (uint32_t k = 1 + rng() % 4; k > 0; --k) r.tags.push_back(pool[rng() % pool.size()]);
    if (rng() % 2) r.caused_by_id = fast.map.begin()->first;
    Record r2 = r;

    BackLinks back(r.id), back2(r2.id);
    link_causal_parent(r, fast.map, back);
    link_associative_records(r, fast.tags, fast.map, back);
    apply_back_links(fast.map, back.patches());
    link_causal_parent(r2, plain.map, back2);
    link_plainly(r2, plain.tags, plain.map, back2);
    apply_back_links(plain.map, back2.patches());

    ASSERT_EQ(r.connections, r2.connections) << "seed " << seed;
    ASSERT_EQ(r.connection_types, r2.connection_types) << "seed " << seed;
    for (const auto& [id, held] : fast.map) {
      const Record& other = plain.map.at(id);
      ASSERT_EQ(held.connections, other.connections) << "seed " << seed << " id " << id;
      ASSERT_EQ(held.connection_types, other.connection_types) << "seed " << seed << " id " << id;
    }
  }
}

// A long run of new records, each linked, given its back links and then
// filed as the store road files it, so that the cache outlasts each one:
// first tags of few lists in two namespaces (so lists fill up and the
// cache is used), further tags drawn with repeats, some records with a
// causal parent, ids canonical and not, some ids filed in the index but
// not in the map, and now and then the weight of a link of the record last
// added changed (records of one entry and further tags share their links,
// which the change must leave alone on the others). Every record's links,
// and every back link, are those of a visit without the cache on a twin,
// and so is every record's at the end.
TEST(StoreLinks, TheCacheGivesThePlainVisitsLinksWhileRecordsAreAdded) {
  const std::vector<std::string> pool = {"a", "b", "c", "d", "e", "f", "g"};
  uint64_t hits = 0;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    Fixture fast, plain;
    TagLinkCache cache;
    for (int i = 0; i < 700; ++i) {
      Record r;
      char hex[13];
      std::snprintf(hex, sizeof hex, "%012x", i * 7919 + static_cast<int>(seed));
      r.id = rng() % 8 ? std::string(hex) : "r" + std::to_string(i);
      r.namespace_ = rng() % 4 ? "default" : "work";
      r.tags.push_back(pool[rng() % 3]);
      for (uint32_t k = rng() % 4; k > 0; --k) r.tags.push_back(pool[rng() % pool.size()]);
      if (rng() % 40 == 0) {
        // Filed in both indexes only; such an id never comes back as a new
        // record's.
        fast.tags.add(r.id, r.tags, r.namespace_);
        plain.tags.add(r.id, r.tags, r.namespace_);
        continue;
      }
      if (rng() % 10 == 0) r.caused_by_id = fast.map.empty() ? "nobody000000" : fast.map.begin()->first;
      Record twin = r;

      BackLinks back(r.id), back2(twin.id);
      link_causal_parent(r, fast.map, back);
      link_associative_records(r, fast.tags, fast.map, back, &cache);
      apply_back_links(fast.map, back.patches());
      link_causal_parent(twin, plain.map, back2);
      link_associative_records(twin, plain.tags, plain.map, back2);
      apply_back_links(plain.map, back2.patches());
      ASSERT_EQ(r.connections, twin.connections) << "seed " << seed << " record " << i;
      ASSERT_EQ(r.connection_types, twin.connection_types) << "seed " << seed << " record " << i;
      for (const RecordPatch& p : back.patches()) {
        ASSERT_EQ(fast.map.at(p.record_id).connections, plain.map.at(p.record_id).connections) << "seed " << seed;
      }
      ASSERT_EQ(back.patches().size(), back2.patches().size()) << "seed " << seed << " record " << i;
      const std::string id = r.id;
      fast.tags.add(r.id, r.tags, r.namespace_);
      fast.map.insert_or_assign(r.id, std::move(r));
      plain.tags.add(twin.id, twin.tags, twin.namespace_);
      plain.map.insert_or_assign(twin.id, std::move(twin));
      // A weight changed leaves the connection counts, which is all the
      // visits read of a held record's links, as they were.
      if (rng() % 8 == 0 && !plain.map.at(id).connections.empty()) {
        const std::string target(plain.map.at(id).connections.begin()->first);
        for (Fixture* f : {&fast, &plain}) f->map.at(id).set_connection(target, 0.05f, "associative");
      }
    }
    for (const auto& [id, r] : plain.map) ASSERT_EQ(fast.map.at(id).connections, r.connections) << "seed " << seed;
    hits += cache.hits();
  }
  EXPECT_GT(hits, 200u);
}

// The cache keeps at most kEntries entries: a new key replaces the one
// least recently found or kept, and a kept key replaces its own entry.
TEST(TagLinkCache, KeepsTheEntriesLastUsed) {
  TagLinkCache cache;
  auto entry = [](std::string ns, std::string tag, uint64_t bits) {
    TagLinkCache::Entry e;
    e.namespace_ = std::move(ns);
    e.first_tag = std::move(tag);
    e.linked.push_back({LinkTarget("000000000001"), bits});
    return e;
  };
  for (size_t i = 0; i < TagLinkCache::kEntries; ++i) cache.keep(entry("n", "t" + std::to_string(i), i));
  ASSERT_NE(cache.find("n", "t0"), nullptr);  // t1 is now the least recently used
  cache.keep(entry("n", "t2", 99));           // replaces its own entry
  cache.keep(entry("m", "t0", 7));            // replaces t1
  EXPECT_EQ(cache.size(), TagLinkCache::kEntries);
  EXPECT_EQ(cache.find("n", "t1"), nullptr);
  EXPECT_EQ(cache.find("n", "t0")->linked.front().tags, 0u);
  EXPECT_EQ(cache.find("n", "t2")->linked.front().tags, 99u);
  EXPECT_EQ(cache.find("m", "t0")->linked.front().tags, 7u);
  EXPECT_EQ(cache.find("m", "t2"), nullptr);
  cache.clear();
  EXPECT_EQ(cache.find("n", "t0"), nullptr);
}

}  // namespace
}  // namespace vesk
