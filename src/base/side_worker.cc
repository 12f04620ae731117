#include "base/side_worker.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace vesk {

namespace {

// How long the side thread looks for the next task before it sleeps, and
// how long a caller looks for its task to be done before it sleeps.
constexpr auto kSideSpin = std::chrono::microseconds(200);
constexpr auto kJoinSpin = std::chrono::microseconds(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until `done()` or the budget runs out; true when done.
template <class Done>
bool spin(Done done, std::chrono::microseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (unsigned i = 0;; ++i) {
    if (done()) return true;
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
    cpu_relax();
  }
}

// The processors this process may run on. With one, a side thread would
// only take turns with its caller, and spin in the caller's time.
unsigned usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

SideWorker::~SideWorker() {
  if (!thread_.joinable()) return;
  if (getpid() != owner_pid_) {
    // A forked child: the side thread was not copied into it.
    thread_.detach();
    return;
  }
  state_.store(kStopping, std::memory_order_seq_cst);
  state_.notify_all();
  thread_.join();
}

bool SideWorker::started() {
  if (start_ == Start::kNotYet) {
    start_ = Start::kNone;
    if (usable_processors() >= 2) {
      try {
        thread_ = std::thread(&SideWorker::loop, this);
        owner_pid_ = getpid();
        start_ = Start::kRunning;
      } catch (const std::system_error&) {
        // No thread to be had: every task runs at its join.
      }
    }
  }
  return start_ == Start::kRunning;
}

bool SideWorker::post(Run run, void* arg) {
  bool expected = false;
  if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
  if (!started()) {
    taken_.store(false, std::memory_order_release);
    return false;
  }
  run_ = run;
  arg_ = arg;
  failure_ = nullptr;
  state_.store(kPosted, std::memory_order_seq_cst);
  if (worker_sleeping_.load(std::memory_order_seq_cst)) state_.notify_one();
  return true;
}

void SideWorker::join(Run run, void* arg) {
  uint32_t s = kPosted;
  if (state_.compare_exchange_strong(s, kRunning, std::memory_order_acq_rel)) {
    // Not taken yet: the caller runs it, and the slot is free again whatever
    // the task throws.
    struct Free {
      SideWorker& w;
      ~Free() {
        w.state_.store(kIdle, std::memory_order_release);
        w.taken_.store(false, std::memory_order_release);
      }
    } free{*this};
    run(arg);
    return;
  }
  const auto done = [&] { return state_.load(std::memory_order_acquire) == kDone; };
  if (!spin(done, kJoinSpin)) {
    caller_waiting_.store(true, std::memory_order_seq_cst);
    while ((s = state_.load(std::memory_order_seq_cst)) != kDone) state_.wait(s, std::memory_order_seq_cst);
    caller_waiting_.store(false, std::memory_order_relaxed);
  }
  std::exception_ptr failure = std::exchange(failure_, nullptr);
  state_.store(kIdle, std::memory_order_release);
  taken_.store(false, std::memory_order_release);
  if (failure) std::rethrow_exception(failure);
}

void SideWorker::loop() {
  for (;;) {
    uint32_t s = state_.load(std::memory_order_acquire);
    if (s == kStopping) return;
    if (s == kPosted) {
      if (state_.compare_exchange_strong(s, kRunning, std::memory_order_acq_rel)) {
        try {
          run_(arg_);
        } catch (...) {
          failure_ = std::current_exception();
        }
        state_.store(kDone, std::memory_order_seq_cst);
        if (caller_waiting_.load(std::memory_order_seq_cst)) state_.notify_all();
      }
      continue;
    }
    const auto offered = [&] {
      const uint32_t now = state_.load(std::memory_order_acquire);
      return now == kPosted || now == kStopping;
    };
    if (spin(offered, kSideSpin)) continue;
    worker_sleeping_.store(true, std::memory_order_seq_cst);
    s = state_.load(std::memory_order_seq_cst);
    if (s != kPosted && s != kStopping) state_.wait(s, std::memory_order_seq_cst);
    worker_sleeping_.store(false, std::memory_order_relaxed);
  }
}

}  // namespace vesk
