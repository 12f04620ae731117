// The similarity join against the pair loop it replaces: the same sets for
// SDR members alone, and the same final claim groups (claim key and member
// ids) for whole snapshots in every coarse key mode, built so that groups are
// large, many pairs sit at or next to the thresholds, a few positions are
// common to many records, and embeddings join what the SDRs do not.
#include "cognitive/sdr_similarity_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cognitive/claim_clusters.h"
#include "index/embedding_store.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

// ---------------------------------------------------------------- reference
// The split as a plain loop over every pair of a group, pair (i, j) joined by
// the rule of the mode; nothing skipped, nothing bounded.

std::vector<ClaimGroup> reference_clusters(const ClaimGroup& group, const std::function<bool(size_t, size_t)>& rule) {
  const size_t n = group.size();
  ClaimUnionFind sets(n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (rule(i, j)) sets.join(i, j);
  std::map<size_t, ClaimGroup> by_root;
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) {
    const size_t r = sets.find(i);
    if (!by_root.contains(r)) order.push_back(r);
    by_root[r].push_back(group[i]);
  }
  std::vector<ClaimGroup> out;
  for (size_t r : order) out.push_back(by_root[r]);
  return out;
}

// The reference reads plain entries only.
const Sdr* find_sdr(const ClaimSdrMap& sdrs, const std::string& id) {
  auto it = sdrs.find(id);
  return it == sdrs.end() || !it->second ? nullptr : it->second.plain.get();
}

float tanimoto_or_zero(const Sdr* a, const Sdr* b) { return a && b ? claim_tanimoto(*a, *b) : 0.0f; }

std::vector<ClaimGroup> reference_cluster_claims(const ClaimGroup& g, const ClaimSdrMap& sdrs,
                                                 const EmbeddingStore* embeddings, float t, float et) {
  const bool use_embeddings = embeddings && !embeddings->empty();
  std::vector<std::optional<std::vector<float>>> vec;
  for (const Record* r : g) vec.push_back(use_embeddings ? embeddings->vector(r->id) : std::nullopt);
  return reference_clusters(g, [&](size_t i, size_t j) {
    const Sdr* a = find_sdr(sdrs, g[i]->id);
    const Sdr* b = find_sdr(sdrs, g[j]->id);
    if (!sdrs.empty() && a && b && claim_tanimoto(*a, *b) >= t) return true;
    return use_embeddings && vec[i] && vec[j] && embedding_cosine(*vec[i], *vec[j]) >= et;
  });
}

std::set<std::string> tag_set(const Record& r, bool canonical) {
  if (canonical) {
    std::vector<std::string> c = canonical_claim_tags(r.tags);
    return {c.begin(), c.end()};
  }
  return {r.tags.begin(), r.tags.end()};
}

bool meet(const std::set<std::string>& x, const std::set<std::string>& y) {
  return std::any_of(x.begin(), x.end(), [&](const std::string& t) { return y.contains(t); });
}

Sdr tag_sdr(const Record& r) {
  std::string text;
  for (const std::string& t : normalized_claim_tags(r.tags)) text += (text.empty() ? "" : " ") + t;
  return text.empty() ? Sdr{} : encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Preserve);
}

std::set<std::pair<std::string, std::vector<std::string>>> as_set(const ClaimGroups& groups) {
  std::set<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [key, records] : groups.groups()) {
    std::vector<std::string> ids;
    for (const Record* r : records) ids.push_back(r->id);
    std::sort(ids.begin(), ids.end());
    out.emplace(key, ids);
  }
  return out;
}

ClaimGroups reference_final_groups(const BeliefEngine& engine, const RecordMap& records, const ClaimSdrMap& sdrs) {
  const CoarseKeyMode mode = engine.coarse_key_mode;
  ClaimGroups keyed;
  for (const auto& [id, record] : records)
    if (is_claim_record(record))
      if (std::optional<std::string> key = claim_key(record, mode)) keyed.add(*key, &record);
  if (mode == CoarseKeyMode::TagFamilyDenseBackoff) keyed = dense_rekey(keyed);
  const EmbeddingStore* embeddings = engine.embedding_similarity_override ? engine.claim_embeddings : nullptr;
  const float et = engine.embedding_similarity_override.value_or(0.0f);
  const bool has_data = !sdrs.empty() || (embeddings && !embeddings->empty());
  const float by_mode = mode == CoarseKeyMode::DualKey || mode == CoarseKeyMode::SdrTagPool ? 0.1f
                        : mode == CoarseKeyMode::NeighborhoodPool                          ? 0.08f
                                                                                           : 0.15f;
  const float t = engine.claim_similarity_override.value_or(by_mode);
  ClaimGroups out;
  for (auto& [key, g] : keyed.groups()) {
    if (g.size() < 2 || !has_data) {
      out.add_group(key, g);
      continue;
    }
    auto sdr = [&](size_t i) { return find_sdr(sdrs, g[i]->id); };
    std::vector<ClaimGroup> clusters;
    switch (mode) {
      case CoarseKeyMode::DualKey:
      case CoarseKeyMode::NeighborhoodPool:
      case CoarseKeyMode::BridgeKey: {
        const bool canonical = mode == CoarseKeyMode::BridgeKey;
        clusters = reference_clusters(g, [&](size_t i, size_t j) {
          if (!sdr(i) || (!canonical && g[i]->tags.empty())) return false;
          return meet(tag_set(*g[i], canonical), tag_set(*g[j], canonical)) &&
                 tanimoto_or_zero(sdr(i), sdr(j)) >= t;
        });
        break;
      }
      case CoarseKeyMode::SdrTagPool: {
        std::vector<Sdr> tags;
        for (const Record* r : g) tags.push_back(tag_sdr(*r));
        clusters = reference_clusters(g, [&](size_t i, size_t j) {
          return sdr(i) && claim_tanimoto(tags[i], tags[j]) >= 0.08f && tanimoto_or_zero(sdr(i), sdr(j)) >= t;
        });
        break;
      }
      default:
        clusters = reference_cluster_claims(g, sdrs, embeddings, t, et);
    }
    auto any_pair = [&] {
      return std::any_of(clusters.begin(), clusters.end(), [](const ClaimGroup& c) { return c.size() >= 2; });
    };
    const bool alerts = claim_key_family(key) == "alerts";
    if (mode == CoarseKeyMode::TagFamilyAdaptive && !any_pair() && !alerts)
      clusters = reference_cluster_claims(g, sdrs, embeddings, engine.claim_similarity_override.value_or(0.1f), et);
    const bool backoff = mode == CoarseKeyMode::TagFamilyBackoff || mode == CoarseKeyMode::TagFamilyPairBackoff ||
                         mode == CoarseKeyMode::TagFamilyDenseBackoff;
    if (backoff && !any_pair() && !alerts) {
      out.add_group(key, g);
    } else if (clusters.size() == 1) {
      out.add_group(key, clusters[0]);
    } else {
      for (size_t c = 0; c < clusters.size(); ++c) out.add_group(key + "#" + std::to_string(c), clusters[c]);
    }
  }
  return out;
}

// ---------------------------------------------------------------- fixtures

// SDRs drawn around a few themes: each record keeps a share of its theme's
// positions (so pairs of a theme spread over the thresholds), adds positions
// of its own, and most carry some of 40 positions common to the whole set.
// Some are exact copies of an earlier one, some empty.
std::vector<Sdr> themed_sdrs(size_t n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<Sdr> themes(6);
  for (Sdr& t : themes)
    for (int k = 0; k < 80; ++k) t.push_back(static_cast<uint16_t>(g()));
  Sdr common;
  for (int k = 0; k < 40; ++k) common.push_back(static_cast<uint16_t>(g()));
  std::vector<Sdr> out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && g() % 25 == 0) {
      out.push_back(out[g() % i]);
      continue;
    }
    Sdr s;
    if (g() % 40 != 0) {
      const Sdr& theme = themes[g() % themes.size()];
      const uint64_t keep = 5 + g() % 40;
      for (uint16_t p : theme)
        if (g() % 80 < keep) s.push_back(p);
      for (uint16_t p : common)
        if (g() % 10 < 6) s.push_back(p);
      for (uint64_t k = 10 + g() % 50; k > 0; --k) s.push_back(static_cast<uint16_t>(g()));
    }
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    out.push_back(std::move(s));
  }
  return out;
}

// Sets as a canonical form: for each member, the smallest member of its set.
std::vector<size_t> canonical_sets(ClaimUnionFind& sets) {
  std::map<size_t, size_t> smallest;
  std::vector<size_t> out(sets.size());
  for (size_t i = 0; i < sets.size(); ++i) out[i] = smallest.try_emplace(sets.find(i), i).first->second;
  return out;
}

TEST(SdrSimilarityJoin, SameSetsAsEveryPairAtAndAroundTheThreshold) {
  const std::vector<Sdr> sdrs = themed_sdrs(700, 5);
  std::vector<SdrJoinMember> members;
  for (size_t i = 0; i < sdrs.size(); ++i)
    if (i % 50 != 7) members.push_back({i, &sdrs[i]});  // some numbers have no SDR
  // Pairs exactly at 0.15 (3 shared of 11 and 12 positions: 3 / 20) and just
  // under it (3 shared of 11 and 13: 3 / 21), apart from everything else.
  const std::vector<Sdr> edge{{60001, 60002, 60003, 1, 2, 3, 4, 5, 6, 7, 8},
                              {60001, 60002, 60003, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                              {60011, 60012, 60013, 21, 22, 23, 24, 25, 26, 27, 28},
                              {60011, 60012, 60013, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}};
  std::vector<Sdr> sorted_edge = edge;
  for (Sdr& s : sorted_edge) std::sort(s.begin(), s.end());
  for (size_t k = 0; k < sorted_edge.size(); ++k) members.push_back({sdrs.size() + k, &sorted_edge[k]});
  const size_t n = sdrs.size() + sorted_edge.size();
  auto sdr_of = [&](size_t i) { return i < sdrs.size() ? &sdrs[i] : &sorted_edge[i - sdrs.size()]; };
  auto listed = [&](size_t i) { return i >= sdrs.size() || i % 50 != 7; };

  for (float t : {0.08f, 0.1f, 0.15f, 0.3f, 0.6f, 1.0f}) {
    ClaimUnionFind expected(n);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (listed(i) && listed(j) && claim_tanimoto(*sdr_of(i), *sdr_of(j)) >= t) expected.join(i, j);
    for (size_t block : {size_t{8192}, size_t{64}, size_t{1}}) {
      ClaimUnionFind got(n);
      join_similar_sdrs(members, t, got, {}, nullptr, block);
      EXPECT_EQ(canonical_sets(got), canonical_sets(expected)) << t << " block " << block;
    }
  }
  ClaimUnionFind at(n);
  join_similar_sdrs(members, 0.15f, at, {}, nullptr);
  EXPECT_TRUE(at.same(sdrs.size(), sdrs.size() + 1));
  EXPECT_FALSE(at.same(sdrs.size() + 2, sdrs.size() + 3));

  // The filter sees each passing pair with the smaller number first, and a
  // filter that refuses every pair keeps every record apart.
  ClaimUnionFind none(n);
  size_t asked = 0;
  join_similar_sdrs(members, 0.15f, none, [&](size_t i, size_t j) {
    EXPECT_LT(i, j);
    ++asked;
    return false;
  }, nullptr);
  EXPECT_GT(asked, 0u);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(none.find(i), i);
}

// Pairs of SDRs built to sit on either side of the threshold, each on
// positions of its own, too small for the first pass to guess: the counts
// the exact pass compares cross the steps of its adder (15 to 17, 31 to 33),
// one member may hold the other (the size bound), and some members are
// empty. More members than a tile holds, so pairs straddle tiles.
TEST(SdrSimilarityJoin, SameSetsAsEveryPairForPairsBuiltAtTheThreshold) {
  for (float t : {0.15f, 0.5f, 0.9f}) {
    std::mt19937_64 g(static_cast<uint64_t>(t * 100));
    std::vector<Sdr> sdrs;
    uint32_t next = 0;
    for (int k = 0; k < 150; ++k) {
      const uint32_t shared = k % 3 == 0 ? 14 + static_cast<uint32_t>(g() % 21) : 1 + static_cast<uint32_t>(g() % 70);
      // The union the threshold allows, give or take one position.
      const int64_t extra = std::max<int64_t>(
          0, static_cast<int64_t>(shared / t) - shared + static_cast<int64_t>(g() % 3) - 1);
      const int64_t to_a = g() % 4 == 0 ? 0 : static_cast<int64_t>(g() % static_cast<uint64_t>(extra + 1));
      Sdr a, b;
      for (uint32_t i = 0; i < shared; ++i) {
        a.push_back(static_cast<uint16_t>(next));
        b.push_back(static_cast<uint16_t>(next++));
      }
      for (int64_t i = 0; i < extra; ++i) (i < to_a ? a : b).push_back(static_cast<uint16_t>(next++));
      for (Sdr* s : {&a, &b}) {
        std::sort(s->begin(), s->end());
        s->erase(std::unique(s->begin(), s->end()), s->end());
      }
      sdrs.push_back(std::move(a));
      sdrs.push_back(std::move(b));
      if (k % 10 == 0) sdrs.emplace_back();
    }
    std::shuffle(sdrs.begin(), sdrs.end(), g);
    std::vector<SdrJoinMember> members;
    for (size_t i = 0; i < sdrs.size(); ++i) members.push_back({i, &sdrs[i]});
    ClaimUnionFind expected(sdrs.size());
    for (size_t i = 0; i < sdrs.size(); ++i)
      for (size_t j = i + 1; j < sdrs.size(); ++j)
        if (claim_tanimoto(sdrs[i], sdrs[j]) >= t) expected.join(i, j);
    const std::vector<size_t> canonical = canonical_sets(expected);
    const size_t apart = std::set<size_t>(canonical.begin(), canonical.end()).size();
    EXPECT_GT(apart, sdrs.size() - 150) << t;  // some pairs miss the threshold
    EXPECT_LT(apart, sdrs.size()) << t;        // and some reach it
    for (size_t block : {size_t{8192}, size_t{100}, size_t{7}}) {
      ClaimUnionFind got(sdrs.size());
      join_similar_sdrs(members, t, got, {}, nullptr, block);
      EXPECT_EQ(canonical_sets(got), canonical_sets(expected)) << t << " block " << block;
    }
  }
}

// SDRs of short notes in a few phrasings, encoded as the cycle encodes
// records: each phrasing's notes join up among themselves, which the join
// first guesses from its sketches, then completes across sets.
TEST(SdrSimilarityJoin, SameSetsAsEveryPairOnShortNotes) {
  const char* phrasings[] = {"Restart the %s worker after the %s deploy lands on %s.",
                             "%s asked for weekly %s reports, first one due %s.",
                             "Cache for %s is cold after deploys; warm it with %s before %s.",
                             "%s %s %s"};
  const char* words[] = {"billing", "exporter", "Maria", "Tuesday", "parser", "Jenkins", "Oslo", "renderer",
                         "Kenji",   "Friday",   "queue", "metrics", "auth",   "Lisbon",  "noon", "ledger"};
  std::mt19937_64 g(41);
  std::vector<Sdr> sdrs;
  for (int i = 0; i < 400; ++i) {
    char text[160];
    std::snprintf(text, sizeof text, phrasings[g() % 4], words[g() % 16], words[g() % 16], words[g() % 16]);
    sdrs.push_back(encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold));
  }
  std::vector<SdrJoinMember> members;
  for (size_t i = 0; i < sdrs.size(); ++i) members.push_back({i, &sdrs[i]});
  for (float t : {0.15f, 0.3f, 0.5f}) {
    ClaimUnionFind expected(sdrs.size());
    for (size_t i = 0; i < sdrs.size(); ++i)
      for (size_t j = i + 1; j < sdrs.size(); ++j)
        if (claim_tanimoto(sdrs[i], sdrs[j]) >= t) expected.join(i, j);
    ClaimUnionFind got(sdrs.size());
    ClaimPairCounts counts;
    join_similar_sdrs(members, t, got, {}, &counts, 150);
    EXPECT_EQ(canonical_sets(got), canonical_sets(expected)) << t;
    EXPECT_LT(counts.measured, sdrs.size() * (sdrs.size() - 1) / 6) << t;  // most pairs never measured
  }
}

// Small random inputs of several shapes against every pair, each with and
// without a filter, at thresholds that some pairs meet exactly:
//   sparse      random positions, sizes 1 to 60: few pairs pass
//   copies      a few SDRs repeated, some empty, some members without an SDR
//   shared      every member holds the same positions (one set, or none at t
//               above 1), beside members of one position
//   subsets     prefixes of one list (Tanimoto = the size ratio)
//   ties        pairs at exactly 3 / 20, 1 / 3 and 1 / 4, and one position
//               short of it
//   chains      windows sliding along one list, shuffled: alike only to their
//               neighbours, so the sets form piece by piece across tiles
//   long        prefixes of one list of up to 1,400 positions at 1/4, 1/3,
//               1/2, 3/4 and all of it, or one position off: alike enough
//               for the first pass to guess them and stop counting early,
//               with pairs exactly at the threshold and sizes far apart
TEST(SdrSimilarityJoin, SameSetsAsEveryPairOnRandomSmallInputs) {
  using Maker = std::function<std::vector<Sdr>(std::mt19937_64&)>;
  auto sorted = [](Sdr s) {
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
  };
  auto random_sdr = [&](std::mt19937_64& g, size_t size, uint32_t range) {
    Sdr s;
    for (size_t k = 0; k < size; ++k) s.push_back(static_cast<uint16_t>(g() % range));
    return sorted(s);
  };
  const std::vector<std::pair<std::string, Maker>> shapes = {
      {"sparse", [&](std::mt19937_64& g) {
         std::vector<Sdr> out(2 + g() % 90);
         for (Sdr& s : out) s = random_sdr(g, 1 + g() % 60, 200);
         return out;
       }},
      {"copies", [&](std::mt19937_64& g) {
         std::vector<Sdr> pool(1 + g() % 4);
         for (Sdr& s : pool) s = g() % 5 == 0 ? Sdr{} : random_sdr(g, 1 + g() % 40, 65536);
         std::vector<Sdr> out(2 + g() % 60);
         for (Sdr& s : out) s = pool[g() % pool.size()];
         return out;
       }},
      {"shared", [&](std::mt19937_64& g) {
         const Sdr all = random_sdr(g, 1 + g() % 300, 65536);
         std::vector<Sdr> out(2 + g() % 60, all);
         for (Sdr& s : out)
           if (g() % 8 == 0) s = Sdr{all[0]};
         return out;
       }},
      {"subsets", [&](std::mt19937_64& g) {
         const Sdr all = random_sdr(g, 20 + g() % 200, 65536);
         std::vector<Sdr> out(2 + g() % 60);
         for (Sdr& s : out) s.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(1 + g() % all.size()));
         return out;
       }},
      {"ties", [&](std::mt19937_64& g) {
         // (shared, union): 3 / 20, 2 / 6 and 4 / 16 meet 0.15, 1 / 3 and 0.25 exactly.
         const std::pair<uint32_t, uint32_t> exact[] = {{3, 20}, {2, 6}, {4, 16}, {6, 40}};
         std::vector<Sdr> out;
         uint32_t next = static_cast<uint32_t>(g() % 1000);
         for (size_t k = 2 + g() % 30; k > 0; --k) {
           const auto [shared, joint] = exact[g() % 4];
           const uint32_t extra = joint - shared + (g() % 3 == 0 ? 1 : 0);  // or one short of the tie
           const uint32_t to_a = static_cast<uint32_t>(g() % (extra + 1));
           Sdr a, b;
           for (uint32_t i = 0; i < shared; ++i, ++next) {
             a.push_back(static_cast<uint16_t>(next));
             b.push_back(static_cast<uint16_t>(next));
           }
           for (uint32_t i = 0; i < extra; ++i, ++next) (i < to_a ? a : b).push_back(static_cast<uint16_t>(next));
           out.push_back(sorted(a));
           out.push_back(sorted(b));
         }
         std::shuffle(out.begin(), out.end(), g);
         return out;
       }},
      {"chains", [&](std::mt19937_64& g) {
         const Sdr all = random_sdr(g, 4000, 65536);
         const size_t width = 20 + g() % 60, step = 1 + g() % 12;
         std::vector<Sdr> out;
         for (size_t from = 0; from + width <= all.size() && out.size() < 700; from += step)
           out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(from),
                            all.begin() + static_cast<std::ptrdiff_t>(from + width));
         for (size_t k = out.size() / 10; k > 0; --k) out.push_back(random_sdr(g, width, 65536));
         std::shuffle(out.begin(), out.end(), g);
         return out;
       }},
      {"long", [&](std::mt19937_64& g) {
         const size_t unit = 10 + g() % 108;
         std::vector<uint16_t> pool(65536);
         std::iota(pool.begin(), pool.end(), uint16_t{0});
         std::shuffle(pool.begin(), pool.end(), g);
         const std::vector<uint16_t> all(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(12 * unit));
         const size_t units[] = {3, 4, 6, 9, 12};
         std::vector<Sdr> out;
         for (size_t k = 4 + g() % 24; k > 0; --k) {
           size_t size = units[g() % std::size(units)] * unit;
           if (g() % 3 == 0) size = g() % 2 == 0 || size == all.size() ? size - 1 : size + 1;
           out.push_back(sorted(Sdr(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size))));
         }
         return out;
       }},
  };
  const float thresholds[] = {0.05f, 0.15f, 0.25f, 1.0f / 3.0f, 0.5f, 0.9f, 1.0f};
  const SdrPairFilter some = [](size_t i, size_t j) { return (i * 7 + j) % 5 != 0; };
  for (size_t k = 0; k < shapes.size(); ++k) {
    const auto& [shape, make] = shapes[k];
    std::mt19937_64 g(101 + k);
    size_t joined = 0;
    for (int round = 0; round < 12; ++round) {
      const std::vector<Sdr> sdrs = make(g);
      const size_t n = sdrs.size() + 1;  // the last number has no SDR
      std::vector<SdrJoinMember> members;
      for (size_t i = 0; i < sdrs.size(); ++i) members.push_back({i, &sdrs[i]});
      members.push_back({sdrs.size(), nullptr});
      const float t = thresholds[g() % std::size(thresholds)];
      for (bool filtered : {false, true}) {
        ClaimUnionFind expected(n);
        for (size_t i = 0; i < sdrs.size(); ++i)
          for (size_t j = i + 1; j < sdrs.size(); ++j)
            if (claim_tanimoto(sdrs[i], sdrs[j]) >= t && (!filtered || some(i, j))) expected.join(i, j);
        const std::vector<size_t> want = canonical_sets(expected);
        joined += std::set<size_t>(want.begin(), want.end()).size() < n;
        for (size_t block : {size_t{256}, size_t{7}}) {
          ClaimUnionFind got(n);
          join_similar_sdrs(members, t, got, filtered ? some : SdrPairFilter{}, nullptr, block);
          EXPECT_EQ(canonical_sets(got), want) << shape << " round " << round << " t " << t << " block " << block
                                               << (filtered ? " filtered" : "");
        }
      }
    }
    EXPECT_GT(joined, 0u) << shape;  // every shape joins something somewhere
  }
}

struct Snapshot {
  RecordMap records;
  ClaimSdrMap sdrs;    // plain entries
  ClaimSdrMap packed;  // the same SDRs, every other one packed, as a cycle shares them
};

// 900 claim records in two namespaces: tags from a small pool with case,
// white space and alias variants (and "alerts"), so key groups are large in
// every mode; one in ten a "contradiction"; a few without tags, without an
// SDR, or too weak or short to be claims.
Snapshot stress_snapshot() {
  static const char* pool[] = {"db", "DB ", "ui", "frontend", "auth", "deploy", "release", "alerts", " Ops"};
  std::mt19937_64 g(17);
  const std::vector<Sdr> sdrs = themed_sdrs(900, 23);
  Snapshot s;
  for (size_t i = 0; i < sdrs.size(); ++i) {
    Record r;
    r.id = "r" + std::to_string(1000 + i);
    r.content = "claim number " + std::to_string(i);
    r.namespace_ = g() % 5 == 0 ? "work" : "default";
    r.semantic_type = g() % 10 == 0 ? "contradiction" : "fact";
    const uint64_t tags = g() % 30 == 0 ? 0 : 1 + g() % 3;
    for (uint64_t k = 0; k < tags; ++k) r.tags.push_back(pool[g() % (g() % 4 == 0 ? 9 : 4)]);
    if (g() % 60 == 0) r.strength = 0.01f;
    if (g() % 60 == 0) r.content = "short";
    if (g() % 40 != 0) s.sdrs[r.id] = std::make_shared<const Sdr>(sdrs[i]);
    s.records[r.id] = std::move(r);
  }
  // Edge SDRs in one tag group: empty, one position at either end, and the
  // widest (every position), each twice so that equal ones pair up.
  Sdr every(65536);
  for (size_t p = 0; p < every.size(); ++p) every[p] = static_cast<uint16_t>(p);
  const Sdr edges[] = {Sdr{}, Sdr{0}, Sdr{65535}, every};
  for (size_t i = 0; i < 2 * std::size(edges); ++i) {
    Record r;
    r.id = "e" + std::to_string(100 + i);
    r.content = "edge claim number " + std::to_string(i);
    r.tags = {"db"};
    s.sdrs[r.id] = std::make_shared<const Sdr>(edges[i % std::size(edges)]);
    s.records[r.id] = std::move(r);
  }
  size_t k = 0;
  for (const auto& [id, sdr] : s.sdrs) {
    s.packed[id] = k++ % 2 == 0 ? RecordSdr{nullptr, std::make_shared<const PackedSdrBuffer>(*sdr.plain)} : sdr;
  }
  return s;
}

TEST(SdrSimilarityJoin, FinalClaimGroupsMatchThePairLoopInEveryMode) {
  const Snapshot s = stress_snapshot();
  testing::TempDir dir;
  auto loaded = load_embedding_store(dir.path(), nullptr, [](std::string_view) { return true; }, Env::Default());
  ASSERT_TRUE(loaded.ok());
  EmbeddingStore& vectors = *loaded->store;
  // Embeddings for two records in three, along four directions with noise:
  // cosines spread over 0.9.
  std::mt19937_64 g(29);
  std::normal_distribution<float> noise(0.0f, 0.25f);
  for (const auto& [id, r] : s.records) {
    if (g() % 3 == 0) continue;
    std::vector<float> v(8, 0.0f);
    v[g() % 4] = 1.0f;
    for (float& x : v) x += noise(g);
    ASSERT_TRUE(embedding_store_put(vectors, id, v).ok());
  }

  for (int m = 0; m <= static_cast<int>(CoarseKeyMode::SdrTagPool); ++m) {
    struct Setting {
      std::optional<float> claim, embedding;
    } settings[] = {{}, {0.1f, std::nullopt}, {0.25f, 0.9f}, {std::nullopt, 0.95f}, {0.0f, std::nullopt}};
    for (const Setting& setting : settings) {
      BeliefEngine engine;
      engine.coarse_key_mode = static_cast<CoarseKeyMode>(m);
      engine.claim_similarity_override = setting.claim;
      engine.embedding_similarity_override = setting.embedding;
      engine.claim_embeddings = &vectors;
      const auto expected = as_set(reference_final_groups(engine, s.records, s.sdrs));
      const auto got = as_set(final_claim_groups(engine, s.records, s.sdrs));
      EXPECT_EQ(got, expected) << "mode " << m << " claim " << setting.claim.value_or(-1) << " embedding "
                               << setting.embedding.value_or(-1);
      EXPECT_EQ(as_set(final_claim_groups(engine, s.records, s.packed)), expected)
          << "packed, mode " << m << " claim " << setting.claim.value_or(-1) << " embedding "
          << setting.embedding.value_or(-1);
      size_t joined = 0;
      for (const auto& [key, ids] : got) joined += ids.size() >= 2;
      EXPECT_GT(joined, 0u) << "mode " << m;  // the fixture clusters something in every mode
    }
  }
}

}  // namespace
}  // namespace vesk
