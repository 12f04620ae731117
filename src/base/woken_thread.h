// Stopping a thread that sleeps on a wake word between its pieces of work.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace vesk {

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
