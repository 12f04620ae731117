// LifecycleGate: the writers of an object under way, and the one close that
// must see none of them.
//
// Each writing operation takes a Hold for as long as it changes what the
// close makes durable; the close marks the gate closing, which refuses every
// later Hold, and waits until the Holds under way are let go. The writers
// never wait: a refused Hold is the closed object's error, returned before
// anything changed. A close that fails opens the gate again, so the object
// stays usable, as it was before the close began; one that succeeds leaves
// it closing for good.
//
// A thread that holds a Hold gets every further Hold it asks for, also once
// the gate is closing: the close waits for that first Hold anyway, and an
// operation must be able to finish (or undo) what it began. The closing
// thread's own writes pass too, and its own Holds are not waited for (a
// callback of an operation that closes the object closes it as before).
// A Hold is let go on the thread that took it.
//
// Lock order: a Hold is taken before any lock of the object it guards, and
// the close waits for the Holds with none of them held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace vesk {

class LifecycleGate {
 public:
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Hold& operator=(Hold&& o) noexcept {
      if (this != &o) {
        reset();
        gate_ = std::exchange(o.gate_, nullptr);
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { reset(); }
    // False: refused, the object is closing or closed.
    explicit operator bool() const { return gate_ != nullptr; }
    void reset();

   private:
    friend class LifecycleGate;
    explicit Hold(LifecycleGate* gate) : gate_(gate) {}
    LifecycleGate* gate_ = nullptr;
  };

  LifecycleGate() = default;
  LifecycleGate(const LifecycleGate&) = delete;
  LifecycleGate& operator=(const LifecycleGate&) = delete;

  // A Hold, or an empty one once a close began (see above for the holding
  // and the closing thread).
  Hold hold();
  // Whether a close began and has not given the object back to writers.
  bool closing() const;
  // Refuses every later Hold of other threads, then waits until those under
  // way are let go. Closes are one at a time: the caller serialises them.
  void begin_close();
  // Ends the close begun on this thread: `closed` keeps every Hold refused
  // for good; otherwise the writers are let in again.
  void end_close(bool closed);

 private:
  void release();
  // How many Holds this thread holds of this gate.
  uint64_t held_here() const;

  mutable std::mutex mu_;
  std::condition_variable released_;
  bool closing_ = false;
  std::thread::id closer_;
  uint64_t holds_ = 0;
};

}  // namespace vesk
