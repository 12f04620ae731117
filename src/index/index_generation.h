// A stamp for the state of an in-memory index: every index takes a new one
// when it is made and at every change, from one counter for the process,
// so two stamps are equal only when they name the same state of the same
// index object. The text index checkpoint is written at a close only when
// the indexes' stamps are not those it was loaded or written with.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk {

inline uint64_t next_index_generation() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace vesk
