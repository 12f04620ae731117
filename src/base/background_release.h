// release_in_background: destroys a value on a thread of its own.
//
// A maintenance pass keeps a copy of the whole record map as its undo; at
// 100k records freeing it takes longer than a tenth of a second, which the
// caller would otherwise wait for after its work is done. A closed store
// dropped by its caller is freed the same way: its millions of small blocks
// take longer to free than the close takes to write it. The value must own
// everything it frees and share nothing another thread may touch but
// through an atomic count (a copied record map does: its texts are its own,
// its links' entries are held by count with the records they were copied
// from, and interned texts are never freed). With no thread to be had the
// value is destroyed here.
//
// The threads are counted: wait_for_background_releases() returns once all
// have finished. The process calls it before its exit destroys the static
// objects a destructor may still use.
#pragma once

#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/heap_trim.h"

namespace vesk {

namespace background_release_detail {
// Counts a release thread in (true) or out (false); the last one out wakes
// the waiters.
void count(bool in);
}  // namespace background_release_detail

template <class T>
void release_in_background(T value) {
  background_release_detail::count(true);
  try {
    std::thread([gone = std::move(value)]() mutable {
      { T freed = std::move(gone); }
      background_release_detail::count(false);
    }).detach();
  } catch (const std::system_error&) {
    // The lambda, and the value with it, is destroyed on this thread.
    background_release_detail::count(false);
  }
}

// The same, then the allocator's free room is handed back to the system
// (heap_trim.h): for a value of hundreds of megabytes (a copy of the record
// map, a journal read back), whose blocks the C library would otherwise keep
// resident below live ones for the rest of the process. `done`, if given, is
// called after both (on this thread when no thread could be had).
template <class T>
void release_and_trim_in_background(T value, std::function<void()> done = {}) {
  background_release_detail::count(true);
  try {
    std::thread([gone = std::move(value), done]() mutable {
      { T freed = std::move(gone); }
      give_freed_heap_back();
      if (done) done();
      background_release_detail::count(false);
    }).detach();
  } catch (const std::system_error&) {
    background_release_detail::count(false);
    if (done) done();
  }
}

// Waits until every value handed to release_in_background is destroyed.
void wait_for_background_releases();

}  // namespace vesk
