// SideWorker: one thread beside a caller, for a fork-join inside one call.
//
// A caller with independent pieces of work offers a short list of them to
// the side thread (SideTasks) and does its own part meanwhile. Joining then
// takes, on the caller's thread, every piece the side thread has not taken
// yet, and waits for those it has. Both threads take pieces one at a time
// from the same counter, so a side thread that wakes late, or is put off its
// processor, holds up at most the piece it is in. When join() returns every
// piece is done, on one thread or the other: no work outlives the call that
// offered it, and the caller never depends on the side thread being
// scheduled at all. With one processor, or no thread to be had, there is no
// side thread and the caller does every piece at its join, in list order
// (a worker may ask for more processors than that, see the constructor).
//
// One list at a time: a list offered while another caller's list holds the
// side thread is done at its own join, on its caller (no queue, no waiting).
//
// The side thread looks for the next list only while one is sure to come,
// and sleeps otherwise. A call that offers several lists in turn holds an
// Expecting from before its first list to after its last: while one is
// held the side thread spins between the lists (the next comes within tens
// of microseconds, sooner than a sleeping thread wakes), for at most
// kSideSpinExpected (200 us); with none held it sleeps once it has looked for
// kSideSpinIdle (50 us) since its last list or since the last Expecting was
// let go, the gap a loop of such calls from one caller bridges (a longer
// spin after every list would burn most of the side thread's processor time
// for a caller that calls now and then).
// A list offered while it sleeps is handed to it only under an Expecting
// (the caller has its own part to do before it joins, and the pieces the
// side thread has not begun by then are the caller's): it is woken, at the
// cost of one futex call. Without one the caller does that list alone and
// wakes the side thread for the lists that follow.
//
// A piece runs with no lock of the caller's: what it locks, it takes itself,
// by the program's lock order (each thread's held locks are checked on their
// own). A caller must not hold a lock that a piece takes while it joins, and
// a piece must not wait for its caller.
//
// No mutex is held here, only atomics, so a process that forks never finds
// one taken. In a forked child the side thread does not exist: every piece
// is done at its join, and the destructor lets go of the thread unjoined.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

namespace vesk {

// The processors this process may run on (its affinity mask).
unsigned usable_processors();

class SideWorker {
 public:
  // The side thread runs only when the process may use at least
  // `min_processors` processors: below that it would take processor time
  // from the threads it means to help.
  explicit SideWorker(unsigned min_processors = 2) : min_processors_(min_processors) {}
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;
  // Stops and joins the side thread. No list may be outstanding.
  ~SideWorker();

  // Held by a call across the lists it offers in turn (see the top).
  class Expecting {
   public:
    explicit Expecting(SideWorker& worker) : worker_(worker) {
      worker_.expecting_.fetch_add(1, std::memory_order_seq_cst);
    }
    Expecting(const Expecting&) = delete;
    Expecting& operator=(const Expecting&) = delete;
    ~Expecting() { worker_.expecting_.fetch_sub(1, std::memory_order_seq_cst); }

   private:
    SideWorker& worker_;
  };

 private:
  template <class F>
  friend class SideTasks;
  using Run = void (*)(void*, uint32_t);

  // Offers pieces 0..count-1 of `run(arg, i)` to the side thread. False,
  // with nothing offered, when there is no side thread, it sleeps and no
  // Expecting is held (it is woken for the next list), or another list
  // holds it: the caller then does every piece at its join.
  bool post(Run run, void* arg, uint32_t count);
  // Does every piece not taken yet, waits for the side thread's, then frees
  // the slot. Rethrows the first exception a piece threw.
  void join();
  // Takes the next piece of the list published as `word`; false once none
  // is left (or the list is no longer the one published).
  bool take_and_run(uint64_t word);
  // Starts the side thread on the first post; false when it cannot run.
  bool started();
  void loop();

  // The list on offer: generation (32 bits) | count (16) | next piece (16).
  // A piece is taken by raising `next` with a compare-exchange of the whole
  // word, so a thread holding a word of an earlier list takes nothing.
  std::atomic<uint64_t> list_{0};
  // Raised with each list and at stop; the side thread sleeps on it.
  std::atomic<uint32_t> wake_{0};
  std::atomic<bool> stopping_{false};
  // Pieces of the current list done, on either thread.
  std::atomic<uint32_t> done_{0};
  // Held by the caller whose list is offered, from post to join.
  std::atomic<bool> taken_{false};
  std::atomic<bool> worker_sleeping_{false};
  std::atomic<bool> caller_waiting_{false};
  std::atomic<bool> failed_{false};
  // Expecting objects held.
  std::atomic<uint32_t> expecting_{0};
  Run run_ = nullptr;
  void* arg_ = nullptr;
  std::exception_ptr failure_;
  enum class Start : uint8_t { kNotYet, kRunning, kNone };
  Start start_ = Start::kNotYet;  // changed only by the holder of taken_
  std::thread thread_;
  pid_t owner_pid_ = 0;
  unsigned min_processors_;
};

// A list of `count` independent pieces, `f(i)` for i in 0..count-1, offered
// to a SideWorker at construction and all done by the time join() (or the
// destructor) returns.
template <class F>
class SideTasks {
 public:
  SideTasks(SideWorker& worker, uint32_t count, F f) : worker_(worker), count_(count), f_(std::move(f)) {
    posted_ = worker_.post(&SideTasks::call, this, count_);
  }
  SideTasks(const SideTasks&) = delete;
  SideTasks& operator=(const SideTasks&) = delete;
  // Joins when join() was not called; what a piece threw is dropped.
  ~SideTasks() {
    try {
      join();
    } catch (...) {
    }
  }

  // Whether the list was offered to the side thread (else every piece is
  // done at the join, on the caller).
  bool posted() const { return posted_; }

  // Done once. Every piece runs even when one throws; the first exception
  // thrown is rethrown.
  void join() {
    if (joined_) return;
    joined_ = true;
    if (posted_) {
      worker_.join();
    } else {
      // As on the side thread: every piece runs, the first failure is kept.
      std::exception_ptr failure;
      for (uint32_t i = 0; i < count_; ++i) {
        try {
          f_(i);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
      if (failure) std::rethrow_exception(failure);
    }
  }

 private:
  static void call(void* self, uint32_t i) { static_cast<SideTasks*>(self)->f_(i); }

  SideWorker& worker_;
  uint32_t count_;
  F f_;
  bool posted_ = false;
  bool joined_ = false;
};

}  // namespace vesk
