// A thread that spins for a while after its work, then sleeps on a wake
// word: the spin, and how such a thread is stopped.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vesk {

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

// Raises `stopping`, wakes the thread sleeping on `wake` (it looks at
// `stopping` once woken) and joins it. In a process forked from its owner
// `owner_pid`, where the thread was not copied, the handle is only detached.
inline void stop_woken_thread(std::thread& thread, pid_t owner_pid, std::atomic<bool>& stopping,
                              std::atomic<uint32_t>& wake) {
  if (!thread.joinable()) return;
  if (getpid() != owner_pid) {
    thread.detach();
    return;
  }
  stopping.store(true, std::memory_order_seq_cst);
  wake.fetch_add(1, std::memory_order_seq_cst);
  wake.notify_all();
  thread.join();
}

}  // namespace vesk
