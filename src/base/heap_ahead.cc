#include "base/heap_ahead.h"

#include <cstdlib>

namespace vesk {

namespace {
// Bytes noted on this thread since its last step; a thread's first note
// takes a step.
[[gnu::noinline]] size_t& noted_since_step() {
  static thread_local size_t noted = kHeapAheadStep;
  return noted;
}
}  // namespace

void grow_heap_ahead(size_t bytes) {
  size_t& noted = noted_since_step();
  noted += bytes;
  if (noted < kHeapAheadStep / 2) return;
  noted = 0;
  void* room = std::malloc(kHeapAheadStep);
  // Seen as used, so that the compiler keeps the pair.
  asm volatile("" : : "r"(room) : "memory");
  std::free(room);
}

}  // namespace vesk
