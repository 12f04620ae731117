#include "maintenance/cycle_snapshot.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cognitive/belief_hypotheses.h"
#include "maintenance/causal_edges.h"
#include "model/record_map_copy.h"
#include "recall/record_validity.h"

namespace vesk {
namespace {

// The relation types a layer phase reads of a record's links: the causal
// phase's explicit edges and the belief phase's conflict edges.
bool layer_phases_read_relation(std::string_view type) {
  return type == kCausalType || is_conflict_relation(type);
}

// The entries of `links` whose relation type a layer phase reads, weight
// and type, in their order.
RecordLinks links_layer_phases_read(const RecordLinks& links) {
  // A store's relation types are a handful: each is judged once.
  std::vector<std::pair<uint32_t, bool>> judged;
  const auto read = [&](const LinkEntry& e) {
    if (!(e.bits & LinkEntry::kTypeBit)) return false;
    const uint32_t number = e.bits & LinkEntry::kNumberMask;
    for (const auto& [n, yes] : judged)
      if (n == number) return yes;
    const bool yes = layer_phases_read_relation(e.type());
    judged.emplace_back(number, yes);
    return yes;
  };
  RecordLinks out;
  const std::vector<LinkEntry>& entries = links.entries();
  size_t kept = 0;
  for (const LinkEntry& e : entries) kept += read(e);
  if (kept == 0) return out;
  out.reserve(kept);
  for (const LinkEntry& e : entries)
    if (read(e)) out.append_ascending(LinkEntry(e));
  return out;
}

Record snapshot_record(const Record& r) {
  // The record's copy shares its links until they change; the snapshot
  // then holds only those a layer phase reads.
  Record out = r;
  out.links() = links_layer_phases_read(r.links());
  return out;
}

}  // namespace

CycleSnapshot take_cycle_snapshot(const RecordMap& records, double now) {
  return copy_record_map(records, [now](const Record& r) { return record_valid_at(r, now); }, snapshot_record);
}

CycleSnapshot take_cycle_snapshot_in_parts(const Guarded<RecordMap>& records, double now) {
  // Records copied under one hold of the read lock: 4,096 held it up to 9 ms
  // on a busy machine at 100,000 records, so half that.
  constexpr size_t kPart = 2048;
  std::vector<std::string> ids;
  {
    auto map = records.read();
    ids.reserve(map->size());
    for (const auto& [id, r] : *map) ids.push_back(id);
  }
  std::vector<std::unique_ptr<RecordMap::value_type>> copies(ids.size());
  for (size_t from = 0; from < ids.size(); from += kPart) {
    const size_t to = std::min(ids.size(), from + kPart);
    auto map = records.read();
    // Isolated: this thread holds the map's lock, and a waiting thread takes
    // on no outside task that might want it for writing.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(from, to, size_t{256}, [&](size_t first) {
        for (size_t i = first; i < std::min(to, first + 256); ++i) {
          const Record* r = map->find_value(ids[i]);
          if (r && record_valid_at(*r, now))
            copies[i] = std::make_unique<RecordMap::value_type>(ids[i], snapshot_record(*r));
        }
      });
    });
  }
  std::vector<std::string>().swap(ids);
  return record_map_of_nodes(copies);
}

CycleSnapshot cycle_snapshot_of(RecordMap&& copy, double now) {
  for (const auto& [id, r] : copy)
    if (!record_valid_at(r, now)) return take_cycle_snapshot(copy, now);
  for (auto& [id, r] : copy) r.links() = links_layer_phases_read(r.links());
  return std::move(copy);
}

}  // namespace vesk
