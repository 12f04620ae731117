// ClaimedPiece: one piece of a SideTasks list whose result its caller needs
// before the list's join.
//
// A SideTasks join waits for every piece of the list; a caller that needs
// one piece's result early (and the others only later) marks that piece
// with a ClaimedPiece. Whichever thread claims it first does it: the side
// thread when it takes the piece, or the caller when it asks for the result
// first (then the side thread, taking the piece later, finds it claimed and
// goes on to the next). A caller that finds the side thread in the middle of
// it waits for it, spinning a little and then sleeping. What the piece threw
// reaches the caller that asks for its result, on either thread.
//
// Only atomics, no mutex, as in the side worker.
#pragma once

#include <atomic>
#include <exception>
#include <utility>

#include "base/woken_thread.h"

namespace vesk {

class ClaimedPiece {
 public:
  ClaimedPiece() = default;
  ClaimedPiece(const ClaimedPiece&) = delete;
  ClaimedPiece& operator=(const ClaimedPiece&) = delete;

  // Does `f` unless another thread claimed the piece first. Called by the
  // piece of the list, and by the caller through await().
  template <class F>
  void run(F&& f) {
    if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
    try {
      std::forward<F>(f)();
    } catch (...) {
      failure_ = std::current_exception();
    }
    done_.store(true, std::memory_order_release);
    if (waiting_.load(std::memory_order_seq_cst)) done_.notify_all();
  }

  // Whether the piece is done (its result ready for await()).
  bool done() const { return done_.load(std::memory_order_acquire); }

  // Returns once the piece is done: does `f` here when no thread began it,
  // else waits for the thread doing it. Rethrows what the piece threw.
  template <class F>
  void await(F&& f) {
    run(std::forward<F>(f));
    for (unsigned i = 0; !done_.load(std::memory_order_acquire); ++i) {
      if (i < kSpins) {
        cpu_relax();
        continue;
      }
      waiting_.store(true, std::memory_order_seq_cst);
      while (!done_.load(std::memory_order_seq_cst)) done_.wait(false, std::memory_order_seq_cst);
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  static constexpr unsigned kSpins = 1u << 14;

  std::atomic<bool> claimed_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> waiting_{false};
  std::exception_ptr failure_;  // written before done_, read after it
};

}  // namespace vesk
