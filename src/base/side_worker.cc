#include "base/side_worker.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/woken_thread.h"

namespace vesk {

namespace {

// How long the side thread looks for the next list before it sleeps, while
// an Expecting is held and while none is, and how long a caller looks for
// its list to be done before it sleeps. The first bounds the spin where a
// call holding an Expecting runs long between its lists (a Python callback
// of the store road): no longer than every list's spin was before.
constexpr auto kSideSpinExpected = std::chrono::microseconds(200);
constexpr auto kSideSpinIdle = std::chrono::microseconds(50);
constexpr auto kJoinSpin = std::chrono::microseconds(50);

}  // namespace

// With one, a side thread would only take turns with its caller, and spin
// in the caller's time.
unsigned usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

SideWorker::~SideWorker() { stop_woken_thread(thread_, owner_pid_, stopping_, wake_); }

bool SideWorker::started() {
  if (start_ == Start::kNotYet) {
    start_ = Start::kNone;
    if (usable_processors() >= std::max(min_processors_, 2u)) {
      try {
        thread_ = std::thread(&SideWorker::loop, this);
        owner_pid_ = getpid();
        start_ = Start::kRunning;
      } catch (const std::system_error&) {
        // No thread to be had: every piece is done at its join.
      }
    }
  }
  return start_ == Start::kRunning;
}

bool SideWorker::post(Run run, void* arg, uint32_t count) {
  if (count == 0 || count > 0xffff) return false;
  bool expected = false;
  if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
  if (!started() || (worker_sleeping_.load(std::memory_order_seq_cst) &&
                     expecting_.load(std::memory_order_seq_cst) == 0)) {
    // A sleeping side thread would take a piece only after its wake-up, and
    // a caller with no part of its own to do first would then wait for it:
    // the caller does the list alone, and the side thread is woken to look
    // for the next one (a loop of calls keeps it awake from then on).
    if (start_ == Start::kRunning) {
      wake_.fetch_add(1, std::memory_order_seq_cst);
      wake_.notify_one();
    }
    taken_.store(false, std::memory_order_release);
    return false;
  }
  run_ = run;
  arg_ = arg;
  failure_ = nullptr;
  failed_.store(false, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  const uint64_t generation = (list_.load(std::memory_order_relaxed) >> 32) + 1;
  list_.store((generation << 32) | (uint64_t{count} << 16), std::memory_order_seq_cst);
  wake_.fetch_add(1, std::memory_order_seq_cst);
  if (worker_sleeping_.load(std::memory_order_seq_cst)) wake_.notify_one();
  return true;
}

bool SideWorker::take_and_run(uint64_t word) {
  uint64_t now = list_.load(std::memory_order_acquire);
  uint32_t piece;
  for (;;) {
    if ((now >> 32) != (word >> 32)) return false;
    piece = static_cast<uint32_t>(now & 0xffff);
    if (piece >= ((now >> 16) & 0xffff)) return false;
    if (list_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  // The list stays alive until every piece is counted done, this one too.
  try {
    run_(arg_, piece);
  } catch (...) {
    if (!failed_.exchange(true, std::memory_order_relaxed)) failure_ = std::current_exception();
  }
  done_.fetch_add(1, std::memory_order_seq_cst);
  return true;
}

void SideWorker::join() {
  const uint64_t word = list_.load(std::memory_order_acquire);
  while (take_and_run(word)) {
  }
  const uint32_t count = static_cast<uint32_t>((word >> 16) & 0xffff);
  const auto finished = [&] { return done_.load(std::memory_order_acquire) == count; };
  if (!spin(finished, kJoinSpin)) {
    caller_waiting_.store(true, std::memory_order_seq_cst);
    uint32_t d;
    while ((d = done_.load(std::memory_order_seq_cst)) != count) done_.wait(d, std::memory_order_seq_cst);
    caller_waiting_.store(false, std::memory_order_relaxed);
  }
  std::exception_ptr failure = std::exchange(failure_, nullptr);
  taken_.store(false, std::memory_order_release);
  if (failure) std::rethrow_exception(failure);
}

void SideWorker::loop() {
  uint32_t seen = wake_.load(std::memory_order_seq_cst);
  for (;;) {
    if (stopping_.load(std::memory_order_acquire)) return;
    const uint64_t word = list_.load(std::memory_order_seq_cst);
    bool took = false;
    while (take_and_run(word)) took = true;
    if (took && caller_waiting_.load(std::memory_order_seq_cst)) done_.notify_all();
    const auto offered = [&] {
      return wake_.load(std::memory_order_acquire) != seen || stopping_.load(std::memory_order_relaxed);
    };
    // The idle budget first; the rest of the longer one only while a call
    // still expects to offer lists; and once that call lets its Expecting
    // go, the idle budget again, for the gap to the next call of a loop (a
    // thread whose list ended early in a call would otherwise be asleep
    // when the next call offers one).
    const bool found = spin(offered, kSideSpinIdle) ||
                       (expecting_.load(std::memory_order_acquire) != 0 &&
                        spin([&] { return offered() || expecting_.load(std::memory_order_relaxed) == 0; },
                             kSideSpinExpected - kSideSpinIdle) &&
                        (offered() || spin(offered, kSideSpinIdle)));
    if (!found) {
      worker_sleeping_.store(true, std::memory_order_seq_cst);
      while (wake_.load(std::memory_order_seq_cst) == seen && !stopping_.load(std::memory_order_seq_cst)) {
        wake_.wait(seen, std::memory_order_seq_cst);
      }
      worker_sleeping_.store(false, std::memory_order_relaxed);
    }
    seen = wake_.load(std::memory_order_seq_cst);
  }
}

}  // namespace vesk
