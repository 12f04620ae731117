// SideWorker: one thread beside a caller, for a fork-join inside one call.
//
// A caller with two independent pieces of work hands one to the side thread
// (a SideTask) and does the other itself. Joining the task waits for it when
// the side thread has taken it, or runs it on the caller's own thread when it
// has not been taken yet. So the task is done, on one thread or the other,
// when join() returns: no work outlives the call that forked it, and the
// caller never depends on the side thread being scheduled at all. With one
// processor, or no thread to be had, there is no side thread and every task
// runs at its join, in the order the caller would have run it.
//
// One task at a time: a task forked while another caller's task holds the
// side thread runs at its own join, on its caller (no queue, no waiting).
//
// The side thread spins for a short while after each task before it sleeps:
// the next task of a loop of calls typically comes within a tenth of a
// millisecond, sooner than a sleeping thread wakes. Waking a sleeping side
// thread costs the caller one futex call.
//
// A task runs with no lock of the caller's: what it locks, it takes itself,
// on the side thread, by the program's lock order (each thread's held locks
// are checked on their own). A caller must not hold a lock that its task
// takes while it joins, and a task must not wait for its caller.
//
// No mutex is held here, only atomics, so a process that forks never finds
// one taken. In a forked child the side thread does not exist: every task
// runs at its join, and the destructor lets go of the thread unjoined.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

namespace vesk {

class SideWorker {
 public:
  SideWorker() = default;
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;
  // Stops and joins the side thread. No task may be outstanding.
  ~SideWorker();

 private:
  template <class F>
  friend class SideTask;
  using Run = void (*)(void*);
  enum State : uint32_t { kIdle, kPosted, kRunning, kDone, kStopping };

  // Offers `run(arg)` to the side thread. False, with nothing offered, when
  // there is no side thread or another task holds it: the caller then runs
  // the task at its join.
  bool post(Run run, void* arg);
  // Waits for the offered task to be done, or runs it here when the side
  // thread has not taken it; then frees the slot. Rethrows what the task
  // threw on the side thread.
  void join(Run run, void* arg);
  // Starts the side thread on the first post; false when it cannot run.
  bool started();
  void loop();

  std::atomic<uint32_t> state_{kIdle};
  // Held by the caller whose task is offered, from post to join.
  std::atomic<bool> taken_{false};
  std::atomic<bool> worker_sleeping_{false};
  std::atomic<bool> caller_waiting_{false};
  Run run_ = nullptr;
  void* arg_ = nullptr;
  std::exception_ptr failure_;
  enum class Start : uint8_t { kNotYet, kRunning, kNone };
  Start start_ = Start::kNotYet;  // changed only by the holder of taken_
  std::thread thread_;
  pid_t owner_pid_ = 0;
};

// A task forked to a SideWorker: offered at construction, done by the time
// join() (or the destructor) returns.
template <class F>
class SideTask {
 public:
  SideTask(SideWorker& worker, F f) : worker_(worker), f_(std::move(f)) {
    posted_ = worker_.post(&SideTask::call, this);
  }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  // Joins when join() was not called; what the task threw is dropped.
  ~SideTask() {
    try {
      join();
    } catch (...) {
    }
  }

  // Done once; rethrows what the task threw.
  void join() {
    if (joined_) return;
    joined_ = true;
    if (posted_) {
      worker_.join(&SideTask::call, this);
    } else {
      f_();
    }
  }

 private:
  static void call(void* self) { static_cast<SideTask*>(self)->f_(); }

  SideWorker& worker_;
  F f_;
  bool posted_ = false;
  bool joined_ = false;
};

}  // namespace vesk
