#include "base/side_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vesk {
namespace {

// Runs `f` on a thread of its own, restricted to one processor when `one_cpu`.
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

// Each task writes its own value, the caller another; after the join both
// are there, and a task that throws reaches its caller and leaves the worker
// usable for the next. With one processor every task runs on its caller.
TEST(SideWorker, EveryTaskIsDoneByItsJoinOnOneThreadOrTheOther) {
  for (bool one_cpu : {false, true}) {
    on_thread(one_cpu, [&] {
      SideWorker worker;
      const std::thread::id caller = std::this_thread::get_id();
      int on_caller = 0;
      for (int i = 0; i < 3000; ++i) {
        std::vector<int> side(64, 0), own(64, 0);
        std::thread::id ran_on;
        SideTask task(worker, [&] {
          ran_on = std::this_thread::get_id();
          for (int& x : side) x = i;
          if (i % 500 == 7) throw std::runtime_error("task " + std::to_string(i));
        });
        for (int& x : own) x = -i;
        if (i % 500 == 7) {
          try {
            task.join();
            ADD_FAILURE() << "no exception from task " << i;
          } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "task " + std::to_string(i));
          }
        } else {
          task.join();
        }
        ASSERT_EQ(side, std::vector<int>(64, i)) << i;
        ASSERT_EQ(own, std::vector<int>(64, -i)) << i;
        on_caller += ran_on == caller;
      }
      if (one_cpu) {
        EXPECT_EQ(on_caller, 3000);
      }
    });
  }
}

// Callers on several threads share one worker: a task forked while another
// holds it runs at its own join, and every task is done exactly once.
TEST(SideWorker, CallersOnSeveralThreadsEachGetTheirOwnTaskDone) {
  SideWorker worker;
  constexpr int kThreads = 4, kTasks = 2000;
  std::vector<std::atomic<int>> runs(kThreads * kTasks);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        int seen = -1;
        SideTask task(worker, [&] {
          runs[t * kTasks + i].fetch_add(1);
          seen = i;
        });
        task.join();
        ASSERT_EQ(seen, i);
      }
    });
  }
  for (std::thread& c : callers) c.join();
  for (size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << k;
}

}  // namespace
}  // namespace vesk
