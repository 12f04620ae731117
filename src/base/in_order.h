// read_in_parallel_take_in_order: the shape of a file read in sections.
//
// read(i) runs for every i in [0, n) on the pool's threads, as many at once
// as the pool takes; take(i) runs in order of i, one call at a time, as soon
// as read(i) and every take before it are done. So the work that must see
// the sections in file order (filing entries into a map, say) overlaps the
// reading of the sections after it instead of waiting for the whole file.
// take(i) returns false to stop: no read starts after that, reads already
// started end, and no take follows.
#pragma once

#include <tbb/parallel_pipeline.h>

#include <atomic>
#include <cstddef>

namespace vesk {

template <class Read, class Take>
void read_in_parallel_take_in_order(size_t n, Read&& read, Take&& take) {
  if (n == 0) return;
  size_t next = 0;
  std::atomic<bool> stopped{false};
  tbb::parallel_pipeline(
      n,
      tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& fc) -> size_t {
                                       if (next == n || stopped.load(std::memory_order_relaxed)) {
                                         fc.stop();
                                         return 0;
                                       }
                                       return next++;
                                     }) &
          tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel,
                                           [&](size_t i) {
                                             read(i);
                                             return i;
                                           }) &
          tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, [&](size_t i) {
            if (stopped.load(std::memory_order_relaxed)) return;
            if (!take(i)) stopped.store(true, std::memory_order_relaxed);
          }));
}

}  // namespace vesk
