/*
 * Keeps one process-wide list of clear functions, which enlist() adds to and
 * clear_scratch_shelves() runs in turn.
 */
#include "base/scratch_shelf.h"

namespace vesk {

namespace {

struct Shelves {
  std::mutex mu;
  std::vector<void (*)()> clears;
};

// Never destroyed, as the shelves are not.
Shelves& shelves() {
  static Shelves* const s = new Shelves;
  return *s;
}

}  // namespace

namespace scratch_shelf_detail {

void enlist(void (*clear)()) {
  Shelves& s = shelves();
  std::lock_guard<std::mutex> lock(s.mu);
  s.clears.push_back(clear);
}

}  // namespace scratch_shelf_detail

void clear_scratch_shelves() {
  std::vector<void (*)()> clears;
  {
    Shelves& s = shelves();
    std::lock_guard<std::mutex> lock(s.mu);
    // Copied so that the clears, which take their own shelves' locks, run without this one held.
    clears = s.clears;
  }
  for (void (*clear)() : clears) clear();
}

}  // namespace vesk
