#include "maintenance/causal_edges.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <charconv>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vesk {
namespace {

// An ordered record pair; records are unique in the snapshot, so a pair of
// addresses names the pair of ids.
using EdgeKey = std::pair<const Record*, const Record*>;

struct EdgeKeyHash {
  size_t operator()(const EdgeKey& k) const {
    const auto a = reinterpret_cast<uintptr_t>(k.first);
    const auto b = reinterpret_cast<uintptr_t>(k.second);
    return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + 0x7F4A7C159E3779B9ull + (a << 6) + (a >> 2)));
  }
};

using EdgeKeySet = std::unordered_set<EdgeKey, EdgeKeyHash>;

struct StateFree {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

// Records per buffer of the fingerprint's text, and buffers per round.
constexpr size_t kFingerprintBlock = 256;
constexpr size_t kFingerprintRound = 64;

// Orders a namespace's records by created_at, stably: records of equal
// times (and every NaN, which sorts last and never makes an edge) keep
// their order in the map. Sorted side by side, with the place in the map
// as the last key, which gives the stable sort's order.
void order_by_time(std::vector<const Record*>& timeline) {
  auto earlier = [](const Record* a, const Record* b) {
    const bool an = std::isnan(a->created_at), bn = std::isnan(b->created_at);
    if (an || bn) return !an && bn;
    return a->created_at < b->created_at;
  };
  std::vector<std::pair<const Record*, uint32_t>> placed(timeline.size());
  for (size_t i = 0; i < timeline.size(); ++i) placed[i] = {timeline[i], static_cast<uint32_t>(i)};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_sort(placed.begin(), placed.end(), [&](const auto& a, const auto& b) {
      if (earlier(a.first, b.first)) return true;
      if (earlier(b.first, a.first)) return false;
      return a.second < b.second;
    });
  });
  for (size_t i = 0; i < timeline.size(); ++i) timeline[i] = placed[i].first;
}

// The fingerprint's lines of these records, in their order, into `line`.
void write_fingerprint_lines(std::span<const Record* const> records, std::string& line) {
  line.clear();
  std::vector<LinkTargetText> targets;
  char bits[24];
  for (const Record* r : records) {
    line.append(r->id).append("|").append(r->namespace_).append("|");
    const auto [end, ec] = std::to_chars(bits, bits + sizeof bits, std::bit_cast<uint64_t>(r->created_at));
    line.append(bits, end).append("|");
    if (r->caused_by_id) line.append(*r->caused_by_id);
    line.append("|");
    targets.clear();
    for (const auto& [target, type] : r->connection_types)
      if (type == kCausalType) targets.push_back(target);
    std::sort(targets.begin(), targets.end());
    for (const LinkTargetText& t : targets) line.append(t.view()).append(",");
    line.append("\n");
  }
}

}  // namespace

uint64_t causal_corpus_fingerprint(const CycleSnapshot& records) {
  std::vector<const Record*> sorted;
  sorted.reserve(records.size());
  for (const auto& [id, record] : records) sorted.push_back(&record);
  // Ids are unique in the snapshot, so the order is one however it is sorted.
  // The parallel work here and below is isolated: the phase holds the causal
  // layer, and a waiting thread must take on no outside task that could
  // want it.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_sort(sorted.begin(), sorted.end(), [](const Record* a, const Record* b) { return a->id < b->id; });
  });

  // The text is hashed through the streaming state (the same hash as of the
  // whole text at once, however it is cut). Its lines are written side by
  // side, a block of records to a buffer, a round of blocks at a time, and
  // the buffers hashed in order.
  std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
  XXH3_64bits_reset(state.get());
  const size_t blocks = (sorted.size() + kFingerprintBlock - 1) / kFingerprintBlock;
  std::vector<std::string> text(std::min(blocks, kFingerprintRound));
  for (size_t round = 0; round < blocks; round += kFingerprintRound) {
    const size_t in_round = std::min(kFingerprintRound, blocks - round);
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, in_round, [&](size_t k) {
        const size_t first = (round + k) * kFingerprintBlock;
        write_fingerprint_lines(std::span(sorted).subspan(first, std::min(kFingerprintBlock, sorted.size() - first)),
                                text[k]);
      });
    });
    for (size_t k = 0; k < in_round; ++k) XXH3_64bits_update(state.get(), text[k].data(), text[k].size());
  }
  return XXH3_64bits_digest(state.get());
}

CausalEdgeScan find_causal_edges(const CycleSnapshot& records, CausalTemporalBudgetMode budget) {
  CausalEdgeScan scan;
  EdgeKeySet keys;
  auto emit = [&](const Record* cause, const Record* effect, bool explicit_edge) {
    if (!keys.emplace(cause, effect).second) return false;
    scan.edges.push_back(RecordCausalEdge{cause, effect, effect->created_at, explicit_edge});
    return true;
  };

  for (const auto& [id, x] : records) {
    if (x.caused_by_id) {
      auto c = records.find(*x.caused_by_id);
      if (c != records.end() && c->second.namespace_ == x.namespace_ && emit(&c->second, &x, true))
        ++scan.explicit_edges_found;
    }
    for (const auto& [target, type] : x.connection_types) {
      if (type != kCausalType) continue;
      auto t = records.find(target);
      if (t == records.end() || t->second.namespace_ != x.namespace_) continue;
      const Record* other = &t->second;
      const bool other_first = other->created_at < x.created_at;
      if (emit(other_first ? other : &x, other_first ? &x : other, true)) ++scan.explicit_edges_found;
    }
  }

  StringKeyMap<std::vector<const Record*>> timelines;
  for (const auto& [id, record] : records) timelines[record.namespace_].push_back(&record);
  for (auto& [ns, timeline] : timelines) {
    scan.namespace_sizes.emplace(ns, timeline.size());
    order_by_time(timeline);
    ++scan.temporal_namespaces_scanned;
    const size_t n = timeline.size();
    uint64_t found = 0;
    bool capped = false;
    for (size_t i = 0; i + 1 < n && !capped; ++i) {
      const Record* cause = timeline[i];
      for (size_t j = i + 1; j < n; ++j) {
        if (budget == CausalTemporalBudgetMode::NearbySuccessors && j > i + kCausalNearbySuccessors) {
          scan.temporal_pairs_skipped_by_budget += n - j;
          break;
        }
        ++scan.temporal_pairs_considered;
        const double d = timeline[j]->created_at - cause->created_at;
        if (d > kCausalTemporalWindowSeconds) break;
        if (!(d > 0.0)) continue;
        if (!emit(cause, timeline[j], false)) continue;
        ++scan.temporal_edges_found;
        if (++found == kCausalTemporalEdgeCap) {
          capped = true;
          break;
        }
      }
    }
    if (capped) {
      ++scan.temporal_namespaces_hit_cap;
      if (n > kCausalTemporalEdgeCap + 1) scan.temporal_edges_capped += n - (kCausalTemporalEdgeCap + 1);
    }
  }
  return scan;
}

}  // namespace vesk
