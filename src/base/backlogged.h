// Backlogged<T>: a Guarded<T> whose changes may wait in a backlog, applied
// before anyone else reads or changes the value.
//
// A writer that must not wait for a change (a store that files a new
// record's text) hands it to a Backlog instead, which applies it later on a
// thread of its own. Every read() and write() first has the backlog caught
// up, so that whoever takes the value sees every change handed over before
// it asked, in the order they were handed over, exactly as if the writer had
// made them itself: a backlog makes the writer faster, never the value
// different.
//
// The backlog applies its changes under the value's exclusive lock, taken
// through without_backlog(), and takes no other lock of the store while it
// holds it: a caller that holds other locks and catches the backlog up here
// waits at most for the change under way.
#pragma once

#include <cstdint>

#include "base/guarded.h"

namespace vesk {

class Backlog {
 public:
  virtual ~Backlog() = default;
  // Whether changes handed over wait. A change handed over before this call
  // (by this thread, or by one whose hand-over this thread has seen) is seen.
  virtual bool waiting() const noexcept = 0;
  // Applies every change handed over so far, under the value's exclusive
  // lock. Throws what a change threw; that change stays first in line.
  virtual void catch_up() const = 0;
};

template <class T>
class Backlogged {
 public:
  using ReadHandle = typename Guarded<T>::ReadHandle;
  using WriteHandle = typename Guarded<T>::WriteHandle;

  explicit Backlogged(LockRank rank) : value_(rank) {}
  Backlogged(const Backlogged&) = delete;
  Backlogged& operator=(const Backlogged&) = delete;

  ReadHandle read() const {
    catch_up();
    return value_.read();
  }
  WriteHandle write() {
    catch_up();
    return value_.write();
  }
  uint64_t write_count() const { return value_.write_count(); }
  const LockRank& rank() const { return value_.rank(); }

  // Only while the owner is not shared yet, or is being destroyed.
  T& unguarded() { return value_.unguarded(); }
  const T& unguarded() const { return value_.unguarded(); }

  // The backlog whose changes read() and write() wait for; set before the
  // value is shared, or cleared once nothing can be handed over any more.
  void set_backlog(const Backlog* backlog) { backlog_ = backlog; }
  // For the backlog itself: the value and its lock, with no catching up.
  Guarded<T>& without_backlog() { return value_; }

 private:
  void catch_up() const {
    if (backlog_ && backlog_->waiting()) backlog_->catch_up();
  }

  Guarded<T> value_;
  const Backlog* backlog_ = nullptr;
};

}  // namespace vesk
