#include "maintenance/cycle_snapshot.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/record_map_copy.h"
#include "recall/record_validity.h"

namespace vesk {

CycleSnapshot take_cycle_snapshot(const RecordMap& records, double now) {
  return copy_record_map(records, [now](const Record& r) { return record_valid_at(r, now); });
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
          if (r && record_valid_at(*r, now)) copies[i] = std::make_unique<RecordMap::value_type>(ids[i], *r);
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
  return std::move(copy);
}

}  // namespace vesk
