#include "maintenance/cross_domain_insights.h"

#include <tbb/combinable.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/string_hash.h"
#include "maintenance/id_numbers.h"
#include "model/record_importance.h"
#include "model/unicode_text.h"

namespace vesk {
namespace {

constexpr float kLive = 0.05f;
constexpr InsightPhase kCross = InsightPhase::CrossDomain;

// Up to this many tag clusters the knowledge-gap step keeps a table of
// every cluster pair (8 bytes each) instead of hash maps.
constexpr uint64_t kDenseClusters = 1024;

bool live(const Record& r) { return r.strength >= kLive; }

std::string count_text(size_t n) { return std::to_string(n); }

// Sorted distinct tags, for set comparisons.
std::vector<std::string_view> tag_set(const std::vector<std::string>& tags) {
  std::vector<std::string_view> out(tags.begin(), tags.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void serendipity(const RecordMap& records, InsightSink& sink) {
  // Each pair is judged once, from the side met first in map order: a set
  // of every pair met would hold millions. The pair was met already when the
  // target comes earlier and holds a link of at least 0.6 back (had it been
  // passed over as weak or unimportant, it fails the tests below here too).
  // A count visits the records' links side by side: each record's pairs
  // are judged from its own side alone.
  visit_records_into(records, sink, [&records](RecordMap::const_iterator it, InsightSink& into) {
    const auto& [id, a] = *it;
    if (!live(a)) return;
    const float importance_a = record_importance(a);
    if (!(importance_a >= 0.3f)) return;
    const size_t place = records.order(it);
    for (const auto& [target, weight] : a.connections) {
      if (!(weight >= 0.6f)) continue;
      const auto found = records.find(target);
      const Record* b = found == records.end() ? nullptr : &found->second;
      if (b && records.order(found) < place) {
        auto back = b->connections.find(id);
        if (back != b->connections.end() && back->second >= 0.6f) continue;
      }
      if (!b || !live(*b)) continue;
      const float importance_b = record_importance(*b);
      if (!(importance_b >= 0.3f)) continue;
      auto type = a.connection_types.find(target);
      if (type != a.connection_types.end() && type->second == "causal") continue;
      if (a.namespace_ != b->namespace_) continue;
      const float j = tag_set_jaccard(a.tags, b->tags);
      if (!(j < 0.2f)) continue;
      into.emit([&] {
        Insight in = new_insight("serendipity", InsightSeverity::Medium, kCross);
        in.record_ids = {id, target};
        const std::string w = fixed_decimals(weight, 2), jt = fixed_decimals(j, 2);
        const std::string tag_a = a.tags.empty() ? "untagged" : a.tags.front();
        const std::string tag_b = b->tags.empty() ? "untagged" : b->tags.front();
        in.description = "Cross-domain connection: '" + content_preview(a.content) + "' (" + tag_a + ") <-> '" +
                         content_preview(b->content) + "' (" + tag_b + ") weight=" + w + ", jaccard=" + jt;
        in.evidence = {{"connection_weight", w},
                       {"tag_jaccard", jt},
                       {"connection_type", type != a.connection_types.end() ? type->second : "untyped"},
                       {"importance_a", fixed_decimals(importance_a, 2)},
                       {"importance_b", fixed_decimals(importance_b, 2)}};
        return in;
      });
    }
  });
}

void trending(const RecordMap& records, Env& env, InsightSink& sink) {
  std::vector<std::pair<const Record*, float>> hits;
  for (const auto& [id, r] : records) {
    if (live(r) && r.activation_velocity >= 2.0f && days_since(env, r.last_activated) < 3.0) {
      hits.emplace_back(&r, r.activation_velocity);
    }
  }
  if (hits.empty()) return;
  // NaN velocities never get here (the bar above is false for them).
  std::stable_sort(hits.begin(), hits.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  sink.emit([&] {
    Insight in = new_insight("trending", InsightSeverity::Medium, kCross);
    for (const auto& [r, v] : hits) in.record_ids.push_back(r->id);
    const std::string top = fixed_decimals(hits.front().second, 1);
    in.description = count_text(hits.size()) + " records trending (velocity >= " + fixed_decimals(2.0f, 0) +
                     "): top velocity " + top;
    in.evidence = {{"count", count_text(hits.size())}, {"top_velocity", top}, {"threshold", fixed_decimals(2.0f, 1)}};
    return in;
  });
}

void knowledge_gaps(const RecordMap& records, InsightSink& sink) {
  // Tag -> the distinct live records that carry it, tags in the order met.
  // Blocks of records gather their own lists side by side, which are joined
  // in block order: the order one pass over the map gives.
  using Carriers = std::vector<std::pair<std::string_view, const Record*>>;
  struct TagLists {
    StringKeyMap<size_t> index;
    std::vector<std::pair<std::string_view, Carriers>> tags;
    Carriers& of(std::string_view tag) {
      if (auto it = index.find(tag); it != index.end()) return tags[it->second].second;
      index.emplace(std::string(tag), tags.size());
      return tags.emplace_back(tag, Carriers()).second;
    }
  };
  std::vector<std::pair<std::string_view, const Record*>> all;
  all.reserve(records.size());
  for (const auto& [id, r] : records) all.emplace_back(id, &r);
  constexpr size_t kTagBlock = 512;
  std::vector<TagLists> block((all.size() + kTagBlock - 1) / kTagBlock);
  // Isolated: insights() reads under the record map's lock, and a waiting
  // thread must take on no outside task that could want it.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, block.size(), [&](size_t b) {
      const size_t last = std::min(all.size(), (b + 1) * kTagBlock);
      for (size_t i = b * kTagBlock; i < last; ++i) {
        const auto& [id, r] = all[i];
        if (!live(*r)) continue;
        for (const std::string& tag : r->tags) {
          Carriers& ids = block[b].of(tag);
          // A record lists its tags before the next record: a repeat is the last.
          if (ids.empty() || ids.back().first != id) ids.emplace_back(id, r);
        }
      }
    });
  });
  TagLists joined;
  for (TagLists& part : block) {
    for (auto& [tag, ids] : part.tags) {
      Carriers& to = joined.of(tag);
      to.insert(to.end(), ids.begin(), ids.end());
    }
    part = TagLists();
  }
  std::vector<std::pair<std::string_view, Carriers>>& tags = joined.tags;
  // Clusters: the groups of 3 or more, in that order. The records in any
  // cluster are numbered as met (the millions of link targets are looked up
  // by number), and each one's clusters are kept in one flat list.
  std::vector<size_t> clusters;
  IdNumbers member_numbers(records.size());
  std::vector<const Record*> member_records;
  std::vector<std::vector<uint32_t>> clusters_of;
  for (size_t t = 0; t < tags.size(); ++t) {
    if (tags[t].second.size() < 3) continue;
    const auto c = static_cast<uint32_t>(clusters.size());
    clusters.push_back(t);
    for (const auto& [id, r] : tags[t].second) {
      uint32_t m = member_numbers.find(id);
      if (m == kNoIdNumber) {
        m = static_cast<uint32_t>(member_records.size());
        member_numbers.insert(id, m);
        member_records.push_back(r);
        clusters_of.emplace_back();
      }
      clusters_of[m].push_back(c);
    }
  }
  const uint64_t n = clusters.size();
  if (n < 2) return;
  std::vector<uint32_t> cluster_start(member_records.size() + 1, 0);
  std::vector<uint32_t> cluster_list;
  for (size_t m = 0; m < clusters_of.size(); ++m) {
    cluster_list.insert(cluster_list.end(), clusters_of[m].begin(), clusters_of[m].end());
    cluster_start[m + 1] = static_cast<uint32_t>(cluster_list.size());
  }
  clusters_of = {};
  auto clusters_of_member = [&](uint32_t m) {
    return std::span<const uint32_t>(cluster_list.data() + cluster_start[m], cluster_start[m + 1] - cluster_start[m]);
  };
  // Per cluster pair: whether a record is in both, and the links from the
  // earlier cluster's records to the later one's. Only a count below 2 is
  // reported, so the count stops at 2, and the weight kept is the one link's.
  struct Pair {
    float weight = 0.0f;
    uint8_t bridges = 0;
    bool shared = false;
    void add_bridge(float w) {
      if (bridges == 0) weight = 0.0f + w;  // the sum of one weight
      bridges = static_cast<uint8_t>(std::min(2, bridges + 1));
    }
    void merge(const Pair& o) {
      shared = shared || o.shared;
      if (o.bridges == 0) return;
      if (bridges == 0) weight = o.weight;
      bridges = static_cast<uint8_t>(std::min(2, bridges + o.bridges));
    }
  };
  // Visits one clustered record: the pairs it is shared by, its bridges.
  auto visit = [&](uint32_t m, auto&& pair_at) {
    const std::span<const uint32_t> cs = clusters_of_member(m);
    for (size_t x = 0; x < cs.size(); ++x)
      for (size_t y = x + 1; y < cs.size(); ++y) pair_at(cs[x], cs[y]).shared = true;
    for (const auto& [target, weight] : member_records[m]->connections) {
      const uint32_t to = member_numbers.find(target);
      if (to == kNoIdNumber) continue;
      for (uint32_t i : cs)
        for (uint32_t j : clusters_of_member(to))
          if (i < j) pair_at(i, j).add_bridge(weight);
    }
  };
  std::function<Pair(uint64_t, uint64_t)> pair_of;
  std::vector<Pair> dense;
  std::unordered_map<uint64_t, Pair> sparse;
  if (n <= kDenseClusters) {
    // Few clusters (the usual case): a table of every pair per worker, the
    // clustered records (and their millions of links) visited side by side.
    // Isolated, as the tag lists above: a waiting thread must take on no
    // outside task that could want the record map's lock held meanwhile.
    tbb::combinable<std::vector<Pair>> tables([n] { return std::vector<Pair>(n * n); });
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, member_records.size(), size_t{256}, [&](size_t first) {
        std::vector<Pair>& table = tables.local();
        const size_t last = std::min(member_records.size(), first + 256);
        for (size_t m = first; m < last; ++m)
          visit(static_cast<uint32_t>(m), [&](uint64_t i, uint64_t j) -> Pair& { return table[i * n + j]; });
      });
    });
    dense.assign(n * n, Pair{});
    tables.combine_each([&](const std::vector<Pair>& table) {
      for (size_t k = 0; k < dense.size(); ++k) dense[k].merge(table[k]);
    });
    pair_of = [&](uint64_t i, uint64_t j) { return dense[i * n + j]; };
  } else {
    for (uint32_t m = 0; m < member_records.size(); ++m)
      visit(m, [&](uint64_t i, uint64_t j) -> Pair& { return sparse[i * n + j]; });
    pair_of = [&](uint64_t i, uint64_t j) {
      auto found = sparse.find(i * n + j);
      return found == sparse.end() ? Pair{} : found->second;
    };
  }
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = i + 1; j < n; ++j) {
      const Pair b = pair_of(i, j);
      if (b.shared || b.bridges >= 2) continue;
      sink.emit([&] {
        const auto& [tag_p, ids_p] = tags[clusters[i]];
        const auto& [tag_q, ids_q] = tags[clusters[j]];
        Insight in = new_insight("knowledge_gap", InsightSeverity::Low, kCross);
        const std::string p(tag_p), q(tag_q), np = count_text(ids_p.size()), nq = count_text(ids_q.size());
        in.description = "Knowledge gap between '" + p + "' (" + np + " records) and '" + q + "' (" + nq +
                         " records): " + count_text(b.bridges) + " bridge connections";
        in.evidence = {{"cluster_a_tag", p},
                       {"cluster_b_tag", q},
                       {"cluster_a_size", np},
                       {"cluster_b_size", nq},
                       {"bridge_count", count_text(b.bridges)},
                       {"avg_bridge_weight", b.bridges == 0 ? "0.00" : fixed_decimals(b.weight, 2)}};
        return in;
      });
    }
  }
}

void preference_patterns(const RecordMap& records, InsightSink& sink) {
  StringKeyMap<size_t> index;
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> domains;
  for (const auto& [id, r] : records) {
    if (r.semantic_type != "preference" || !live(r)) continue;
    const std::string_view domain = r.tags.empty() ? std::string_view("general") : std::string_view(r.tags.front());
    auto [it, fresh] = index.try_emplace(std::string(domain), domains.size());
    if (fresh) domains.emplace_back(domain, std::vector<std::string_view>());
    domains[it->second].second.push_back(id);
  }
  for (const auto& [domain, ids] : domains) {
    if (ids.size() < 2) continue;
    sink.emit([&] {
      Insight in = new_insight("preference_pattern", InsightSeverity::Medium, kCross);
      in.record_ids.assign(ids.begin(), ids.end());
      const std::string d(domain), n = count_text(ids.size());
      in.description = "Preference pattern in '" + d + "': " + n + " preference records form a style cluster";
      in.evidence = {{"domain", d}, {"preference_count", n}};
      return in;
    });
  }
}

void decision_conflicts(const RecordMap& records, InsightSink& sink) {
  std::vector<const Record*> decisions;
  for (const auto& [id, r] : records)
    if (r.semantic_type == "decision" && live(r)) decisions.push_back(&r);
  // A pair reaches Jaccard 0.3 only through a shared tag, or with no tags
  // on either side: the candidates of each decision are the later decisions
  // that share a tag with it (or, untagged, the later untagged ones).
  StringKeyMap<std::vector<uint32_t>> by_tag;
  std::vector<uint32_t> untagged;
  for (uint32_t i = 0; i < decisions.size(); ++i) {
    if (decisions[i]->tags.empty()) untagged.push_back(i);
    for (std::string_view tag : tag_set(decisions[i]->tags)) by_tag[std::string(tag)].push_back(i);
  }
  std::vector<uint32_t> later;
  for (uint32_t i = 0; i < decisions.size(); ++i) {
    const Record& d = *decisions[i];
    later.clear();
    auto add_after = [&](const std::vector<uint32_t>& list) {
      for (auto it = std::upper_bound(list.begin(), list.end(), i); it != list.end(); ++it) later.push_back(*it);
    };
    if (d.tags.empty()) {
      add_after(untagged);
    } else {
      for (std::string_view tag : tag_set(d.tags)) add_after(by_tag.find(tag)->second);
      std::sort(later.begin(), later.end());
      later.erase(std::unique(later.begin(), later.end()), later.end());
    }
    for (uint32_t k : later) {
      const Record& e = *decisions[k];
      if (d.namespace_ != e.namespace_) continue;
      const float j = tag_set_jaccard(d.tags, e.tags);
      if (!(j >= 0.3f)) continue;
      sink.emit([&] {
        Insight in = new_insight("decision_conflict", InsightSeverity::High, kCross);
        in.record_ids = {d.id, e.id};
        std::string shared;
        for (const std::string& tag : d.tags) {
          if (std::find(e.tags.begin(), e.tags.end(), tag) == e.tags.end()) continue;
          if (!shared.empty()) shared += ", ";
          shared += tag;
        }
        in.description = "Potentially conflicting decisions on [" + shared + "]: '" + content_preview(d.content, 50) +
                         "' vs '" + content_preview(e.content, 50) + "'";
        in.evidence = {{"tag_overlap", fixed_decimals(j, 2)},
                       {"strength_a", fixed_decimals(d.strength, 2)},
                       {"strength_b", fixed_decimals(e.strength, 2)},
                       {"shared_tags", shared}};
        return in;
      });
    }
  }
}

}  // namespace

float tag_set_jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 1.0f;
  if (a.empty() || b.empty()) return 0.0f;
  const std::vector<std::string_view> x = tag_set(a), y = tag_set(b);
  size_t common = 0;
  for (size_t i = 0, j = 0; i < x.size() && j < y.size();) {
    if (x[i] < y[j]) {
      ++i;
    } else if (y[j] < x[i]) {
      ++j;
    } else {
      ++common, ++i, ++j;
    }
  }
  const size_t all = x.size() + y.size() - common;
  return static_cast<float>(common) / static_cast<float>(all);
}

std::string content_preview(std::string_view text, size_t chars) { return truncate_chars(text, chars); }

void cross_domain_insights_into(const RecordMap& records, Env& env, InsightSink& sink) {
  serendipity(records, sink);
  trending(records, env, sink);
  knowledge_gaps(records, sink);
  preference_patterns(records, sink);
  decision_conflicts(records, sink);
}

uint64_t count_cross_domain_insights(const RecordMap& records, Env& env) {
  std::array<InsightSink, 5> sinks{InsightSink(nullptr), InsightSink(nullptr), InsightSink(nullptr),
                                   InsightSink(nullptr), InsightSink(nullptr)};
  tbb::parallel_invoke([&] { serendipity(records, sinks[0]); }, [&] { trending(records, env, sinks[1]); },
                       [&] { knowledge_gaps(records, sinks[2]); }, [&] { preference_patterns(records, sinks[3]); },
                       [&] { decision_conflicts(records, sinks[4]); });
  uint64_t n = 0;
  for (const InsightSink& sink : sinks) n += sink.count();
  return n;
}

std::vector<Insight> detect_cross_domain_insights(const RecordMap& records, Env& env) {
  std::vector<Insight> out;
  InsightSink sink(&out);
  cross_domain_insights_into(records, env, sink);
  return out;
}

}  // namespace vesk
