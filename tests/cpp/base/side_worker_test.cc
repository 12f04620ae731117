#include "base/side_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/one_cpu_thread.h"

namespace vesk {
namespace {

using testing::on_thread;

// Each piece of a list writes its own part, the caller another; after the
// join all are there, and a piece that throws reaches its caller and leaves
// the worker usable for the next list. With one processor every piece runs
// on its caller. The same with the lists offered under an Expecting, one
// held across the whole loop or one per list, where a list may be handed
// to a side thread that is asleep or waking. A worker that needs more
// processors than the process may use has no side thread either.
TEST(SideWorker, EveryTaskIsDoneByItsJoinOnOneThreadOrTheOther) {
  enum class Expect { kNone, kAcrossLoop, kPerList };
  for (bool one_cpu : {false, true})
  for (bool too_few : {false, true})
  for (Expect expect : {Expect::kNone, Expect::kAcrossLoop, Expect::kPerList}) {
    if (one_cpu && too_few) continue;
    on_thread(one_cpu, [&] {
      SideWorker worker(too_few ? 1u << 20 : 2);
      std::optional<SideWorker::Expecting> across;
      if (expect == Expect::kAcrossLoop) across.emplace(worker);
      const std::thread::id caller = std::this_thread::get_id();
      int on_caller = 0;
      for (int i = 0; i < 3000; ++i) {
        std::optional<SideWorker::Expecting> per_list;
        if (expect == Expect::kPerList) per_list.emplace(worker);
        // Three pieces, each writing its own third; the middle one throws now and then.
        std::vector<int> side(63, 0), own(64, 0);
        std::atomic<int> pieces_on_caller{0};
        SideTasks task(worker, 3, [&](uint32_t piece) {
          pieces_on_caller += std::this_thread::get_id() == caller;
          for (int k = 0; k < 21; ++k) side[piece * 21 + k] = i;
          if (piece == 1 && i % 500 == 7) throw std::runtime_error("task " + std::to_string(i));
        });
        for (int& x : own) x = -i;
        if (one_cpu || too_few) EXPECT_FALSE(task.posted());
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
        ASSERT_EQ(side, std::vector<int>(63, i)) << i;
        ASSERT_EQ(own, std::vector<int>(64, -i)) << i;
        on_caller += pieces_on_caller;
      }
      if (one_cpu || too_few) {
        EXPECT_EQ(on_caller, 3 * 3000);
      }
    });
  }
}

// Callers on several threads share one worker: a list offered while another
// holds it is done at its own join, and every piece is done exactly once.
TEST(SideWorker, CallersOnSeveralThreadsEachGetTheirOwnTaskDone) {
  SideWorker worker;
  constexpr int kThreads = 4, kTasks = 2000;
  constexpr int kPieces = 4;
  std::vector<std::atomic<int>> runs(kThreads * kTasks * kPieces);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        int seen[kPieces] = {-1, -1, -1, -1};
        SideTasks task(worker, kPieces, [&](uint32_t piece) {
          runs[(t * kTasks + i) * kPieces + piece].fetch_add(1);
          seen[piece] = i;
        });
        task.join();
        for (int s : seen) ASSERT_EQ(s, i);
      }
    });
  }
  for (std::thread& c : callers) c.join();
  for (size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << k;
}

}  // namespace
}  // namespace vesk
