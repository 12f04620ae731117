/*
 * Copies a record map in three steps: the calling thread lists the entries' addresses, the workers
 * fill one slot per entry, and the filled slots then move into a new map in list order.
 */
#include "model/record_map_copy.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vesk {

RecordMap copy_record_map(const RecordMap& records, const std::function<bool(const Record&)>& keep,
                          const std::function<Record(const Record&)>& copy) {
  std::vector<const RecordMap::value_type*> held;
  held.reserve(records.size());
  for (const RecordMap::value_type& v : records) held.push_back(&v);
  std::vector<std::unique_ptr<RecordMap::value_type>> copies(held.size());
  tbb::parallel_for(size_t{0}, held.size(), size_t{256}, [&](size_t from) {
    const size_t to = std::min(held.size(), from + 256);
    for (size_t i = from; i < to; ++i) {
      // A refused record leaves its slot null. Each index is written by one block alone, so the
      // slots need no lock.
      if (keep && !keep(held[i]->second)) continue;
      copies[i] = copy ? std::make_unique<RecordMap::value_type>(held[i]->first, copy(held[i]->second))
                       : std::make_unique<RecordMap::value_type>(*held[i]);
    }
  });
  return record_map_of_nodes(copies);
}

RecordMap record_map_of_nodes(std::vector<std::unique_ptr<RecordMap::value_type>>& nodes) {
  RecordMap out;
  out.reserve(nodes.size());
  for (auto& node : nodes)
    if (node) out.append_node(std::move(node));
  return out;
}

}  // namespace vesk
