// on_thread: runs a test body on a thread of its own, pinned to one
// processor when asked, so a test can compare what code does with and
// without a second processor to hand work to.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

namespace vesk::testing {

// Runs `f` on a new thread, restricted to the first processor this process
// may use when `one_cpu`, and waits for it.
template <class F>
void on_thread(bool one_cpu, F f) {
  std::thread t([&] {
    if (one_cpu) {
      cpu_set_t set;
      CPU_ZERO(&set);
      ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
      int first = 0;
      while (!CPU_ISSET(first, &set)) ++first;
      CPU_ZERO(&set);
      CPU_SET(first, &set);
      ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(set), &set), 0);
    }
    f();
  });
  t.join();
}

}  // namespace vesk::testing
