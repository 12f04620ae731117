#include "reports/contradiction_clusters.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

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
  // The beliefs go in blocks of about kRecordsPerTask records: a belief of
  // a real store holds tens of records, and a caller's part of a few
  // thousand records is then a few hundred beliefs at most.
  constexpr size_t kRecordsPerTask = 256;
  const size_t last = std::min(to, selected.size());
  std::vector<size_t> first{from};
  for (size_t i = from, held = 0; i < last; ++i) {
    held += selected[i].records.size() + 1;
    if (held >= kRecordsPerTask && i + 1 < last) {
      first.push_back(i + 1);
      held = 0;
    }
  }
  first.push_back(last);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, first.size() - 1, [&](size_t b) {
      for (size_t i = first[b]; i < first[b + 1]; ++i) {
        Unstable& u = selected[i];
        for (const std::string& r : u.records)
          if (const Record* record = records.find_value(r)) u.tags.insert(record->tags.begin(), record->tags.end());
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

  // Who carries what, within a namespace: each record id and each tag of a
  // belief is an entry; sorted side by side, the entries of one value in
  // one namespace lie together, their beliefs ascending, so neighbours are
  // pushed as a scan from the first would. Each belief then walks the lists
  // of its records and tags by their place among them.
  struct Entry {
    uint8_t kind;  // 0 a record, 1 a tag
    std::string_view ns;
    std::string_view value;
    uint32_t belief;
    uint32_t slot;  // its place in the belief's walk
  };
  std::vector<size_t> first_entry(selected.size() + 1, 0);
  for (size_t i = 0; i < selected.size(); ++i)
    first_entry[i + 1] = first_entry[i] + selected[i].records.size() + selected[i].tags.size();
  std::vector<Entry> entries(first_entry.back());
  // Isolated: the caller may hold the belief layer, and a waiting thread
  // must take on no outside task that could want it.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, selected.size(), 256),
                      [&](const tbb::blocked_range<size_t>& range) {
                        for (size_t i = range.begin(); i < range.end(); ++i) {
                          const Unstable& u = selected[i];
                          size_t at = first_entry[i];
                          uint32_t slot = 0;
                          const auto belief = static_cast<uint32_t>(i);
                          for (const std::string& r : u.records) entries[at++] = {0, u.namespace_, r, belief, slot++};
                          for (const std::string& t : u.tags) entries[at++] = {1, u.namespace_, t, belief, slot++};
                        }
                      });
    tbb::parallel_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.ns != b.ns) return a.ns < b.ns;
      if (a.value != b.value) return a.value < b.value;
      if (a.belief != b.belief) return a.belief < b.belief;
      return a.slot < b.slot;
    });
  });
  auto same_value = [](const Entry& a, const Entry& b) {
    return a.kind == b.kind && a.ns == b.ns && a.value == b.value;
  };
  // The beliefs that carry each value, and each belief's walk over them.
  std::vector<std::vector<size_t>> carriers;
  std::vector<uint32_t> walk(entries.size());
  for (size_t e = 0; e < entries.size(); ++e) {
    if (e == 0 || !same_value(entries[e - 1], entries[e])) carriers.emplace_back();
    std::vector<size_t>& v = carriers.back();
    if (v.empty() || v.back() != entries[e].belief) v.push_back(entries[e].belief);
    walk[first_entry[entries[e].belief] + entries[e].slot] = static_cast<uint32_t>(carriers.size() - 1);
  }
  std::vector<Entry>().swap(entries);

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
      for (size_t w = first_entry[top]; w < first_entry[top + 1]; ++w)
        for (size_t j : carriers[walk[w]])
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
