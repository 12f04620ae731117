// for_each_record_side_by_side: calls `f(record)` for every record of the
// map on the worker threads, in blocks of consecutive records.
//
// For passes whose step on one record reads and writes that record alone
// (the link fade and pruning of a decay), with millions of links in a store
// of 100,000 records. The map itself is not changed (no insertion or erase),
// so the records stay where they are while the blocks run.
#pragma once

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/record_map.h"

namespace vesk {

template <class F>
void for_each_record_side_by_side(RecordMap& records, F&& f) {
  constexpr size_t kBlock = 256;
  std::vector<Record*> all;
  all.reserve(records.size());
  for (auto& [id, r] : records) all.push_back(&r);
  tbb::parallel_for(size_t{0}, all.size(), kBlock, [&](size_t first) {
    const size_t last = std::min(all.size(), first + kBlock);
    for (size_t i = first; i < last; ++i) f(*all[i]);
  });
}

}  // namespace vesk
