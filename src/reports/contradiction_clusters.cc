#include "reports/contradiction_clusters.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/merge_sort.h"
#include "cognitive/hashed_id.h"

namespace vesk {
namespace {

std::string_view key_namespace(std::string_view key) { return key.substr(0, key.find(':')); }

bool is_unstable(const Belief& b) {
  return b.state == BeliefState::Unresolved || !(b.volatility < 0.2f) || !(b.stability > 1.0f) ||
         !(b.conflict_mass <= 0.0f);
}

using Unstable = UnstableBeliefs::Unstable;

// A value (record id or tag) within a namespace, both viewed in the
// selection of unstable beliefs.
struct ScopedValue {
  std::string_view ns;
  std::string_view value;
  bool operator==(const ScopedValue&) const = default;
};
struct ScopedValueHash {
  size_t operator()(const ScopedValue& k) const {
    const size_t h = std::hash<std::string_view>()(k.value);
    return h ^ (std::hash<std::string_view>()(k.ns) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};
using ScopedIndex = std::unordered_map<ScopedValue, std::vector<size_t>, ScopedValueHash>;

ContradictionCluster summarise(const std::vector<Unstable>& selected, const std::vector<size_t>& members) {
  ContradictionCluster c;
  c.namespace_ = std::string(selected[members[0]].namespace_);
  StringKeyMap<size_t> tag_counts;
  float volatility = 0.0f, stability = 0.0f, conflict = 0.0f, max_conflict = 0.0f;
  for (size_t m : members) {
    const Unstable& u = selected[m];
    const Belief& b = *u.belief;
    c.belief_ids.push_back(b.id);
    c.belief_keys.push_back(b.key);
    for (const std::string& r : u.records)
      if (c.record_ids.empty() || c.record_ids.back() != r) c.record_ids.push_back(r);
    for (const std::string& t : u.tags) ++tag_counts[t];
    if (b.state == BeliefState::Unresolved) ++c.unresolved_belief_count;
    if (b.volatility >= 0.2f) ++c.high_volatility_belief_count;
    volatility += b.volatility;
    stability += b.stability;
    conflict += b.conflict_mass;
    if (b.conflict_mass > max_conflict) max_conflict = b.conflict_mass;
  }
  std::sort(c.belief_ids.begin(), c.belief_ids.end());
  std::vector<std::string> all;
  for (const auto& [tag, n] : tag_counts) {
    if (n >= 2) c.shared_tags.push_back(tag);
    all.push_back(tag);
  }
  std::sort(c.shared_tags.begin(), c.shared_tags.end());
  if (c.shared_tags.empty()) {
    std::sort(all.begin(), all.end());
    all.resize(std::min<size_t>(all.size(), 3));
    c.shared_tags = std::move(all);
  }
  const float n = static_cast<float>(members.size());
  c.avg_volatility = volatility / n;
  c.avg_stability = stability / n;
  c.total_conflict_mass = conflict;
  c.max_conflict_mass = max_conflict;
  std::string bytes = c.namespace_;
  for (const std::string& id : c.belief_ids) {
    bytes += '\0';
    bytes += id;
  }
  c.id = hashed_id_hex(bytes);
  return c;
}

}  // namespace

UnstableBeliefs unstable_beliefs(const RecordMap& records, const BeliefEngine& beliefs,
                                 std::optional<std::string_view> namespace_) {
  UnstableBeliefs out = select_unstable_beliefs(beliefs, namespace_);
  add_record_tags(records, out, 0, out.selected.size());
  return out;
}

UnstableBeliefs select_unstable_beliefs(const BeliefEngine& beliefs, std::optional<std::string_view> namespace_) {
  UnstableBeliefs out;
  std::vector<Unstable>& selected = out.selected;
  for (const auto& [id, belief] : beliefs.beliefs) {
    const std::string_view ns = key_namespace(belief.key);
    if (namespace_ && ns != *namespace_) continue;
    if (!is_unstable(belief)) continue;
    Unstable u{&belief, ns, {}, {}};
    for (const std::string& h : belief.hypothesis_ids) {
      auto it = beliefs.hypotheses.find(h);
      if (it == beliefs.hypotheses.end()) continue;
      for (const std::string& r : it->second.prototype_record_ids)
        if (u.records.empty() || u.records.back() != r) u.records.push_back(r);
    }
    selected.push_back(std::move(u));
  }
  return out;
}

void add_record_tags(const RecordMap& records, UnstableBeliefs& unstable, size_t from, size_t to) {
  std::vector<Unstable>& selected = unstable.selected;
  // The tags of the records, looked up on the worker threads: a cycle's
  // reflection asks this of every unstable belief while writers of records
  // wait. Isolated: the caller holds the record map, and must not take up,
  // while it waits, outside work that could want it.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(from, std::min(to, selected.size()), 256),
                      [&](const tbb::blocked_range<size_t>& range) {
                        for (size_t i = range.begin(); i < range.end(); ++i) {
                          Unstable& u = selected[i];
                          for (const std::string& r : u.records)
                            if (const Record* record = records.find_value(r))
                              u.tags.insert(record->tags.begin(), record->tags.end());
                        }
                      });
  });
}

std::vector<ContradictionCluster> contradiction_clusters(const RecordMap& records, const BeliefEngine& beliefs,
                                                         std::optional<std::string_view> namespace_,
                                                         std::optional<size_t> limit) {
  const size_t keep = limit ? std::min<size_t>(*limit, 100) : 20;
  if (keep == 0) return {};
  return contradiction_clusters(unstable_beliefs(records, beliefs, namespace_), limit);
}

std::vector<ContradictionCluster> contradiction_clusters(const UnstableBeliefs& unstable,
                                                         std::optional<size_t> limit) {
  const size_t keep = limit ? std::min<size_t>(*limit, 100) : 20;
  if (keep == 0) return {};
  const std::vector<Unstable>& selected = unstable.selected;

  // Who carries what, within a namespace: record id and tag -> beliefs in
  // ascending order, so neighbours are pushed as a scan from the first would.
  // Keyed by views of the namespace and the value, which the selection holds.
  ScopedIndex by_record, by_tag;
  for (size_t i = 0; i < selected.size(); ++i) {
    for (const std::string& r : selected[i].records) {
      std::vector<size_t>& v = by_record[{selected[i].namespace_, r}];
      if (v.empty() || v.back() != i) v.push_back(i);
    }
    for (const std::string& t : selected[i].tags) by_tag[{selected[i].namespace_, t}].push_back(i);
  }
  // Each belief's lists to walk, records then tags, looked up side by side.
  std::vector<std::vector<const std::vector<size_t>*>> reach(selected.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, selected.size(), 256), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i < range.end(); ++i) {
      const Unstable& u = selected[i];
      reach[i].reserve(u.records.size() + u.tags.size());
      for (const std::string& r : u.records) reach[i].push_back(&by_record.find({u.namespace_, r})->second);
      for (const std::string& t : u.tags) reach[i].push_back(&by_tag.find({u.namespace_, t})->second);
    }
  });

  std::vector<std::vector<size_t>> clusters;
  std::vector<bool> placed(selected.size(), false);
  std::vector<size_t> stack, neighbours;
  for (size_t start = 0; start < selected.size(); ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    stack.assign(1, start);
    std::vector<size_t> members;
    while (!stack.empty()) {
      const size_t top = stack.back();
      stack.pop_back();
      members.push_back(top);
      neighbours.clear();
      for (const std::vector<size_t>* carriers : reach[top])
        for (size_t j : *carriers)
          if (!placed[j]) neighbours.push_back(j);
      std::sort(neighbours.begin(), neighbours.end());
      neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
      for (size_t j : neighbours) {
        placed[j] = true;
        stack.push_back(j);
      }
    }
    clusters.push_back(std::move(members));
  }

  // Ordered by what the summaries would hold (the same sums in the same
  // order), and only the clusters kept are summarised.
  struct Rank {
    double avg_volatility = 0.0;
    double total_conflict_mass = 0.0;
    size_t members = 0;
    size_t cluster = 0;
  };
  std::vector<Rank> ranks(clusters.size());
  for (size_t c = 0; c < clusters.size(); ++c) {
    float volatility = 0.0f, conflict = 0.0f;
    for (size_t m : clusters[c]) {
      volatility += selected[m].belief->volatility;
      conflict += selected[m].belief->conflict_mass;
    }
    ranks[c] = {volatility / static_cast<float>(clusters[c].size()), conflict, clusters[c].size(), c};
  }
  merge_sort(ranks, [](const Rank& a, const Rank& b) {
    if (a.avg_volatility > b.avg_volatility) return true;
    if (b.avg_volatility > a.avg_volatility) return false;
    if (a.total_conflict_mass > b.total_conflict_mass) return true;
    if (b.total_conflict_mass > a.total_conflict_mass) return false;
    return a.members > b.members;
  });
  if (ranks.size() > keep) ranks.resize(keep);
  std::vector<ContradictionCluster> out;
  out.reserve(ranks.size());
  for (const Rank& r : ranks) out.push_back(summarise(selected, clusters[r.cluster]));
  return out;
}

}  // namespace vesk
