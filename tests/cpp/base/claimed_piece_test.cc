#include "base/claimed_piece.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/side_worker.h"

namespace vesk {
namespace {

// The piece is done exactly once, by whichever thread claims it: the caller
// that asks first does it itself, a caller that finds the other thread in
// the middle of it gets that thread's result, and what the piece threw
// reaches the caller on either thread.
TEST(ClaimedPiece, DoneOnceByTheThreadThatClaimsItAndItsFailureReachesTheCaller) {
  {
    ClaimedPiece piece;
    int runs = 0;
    piece.await([&] { ++runs; });
    piece.run([&] { ++runs; });
    piece.await([&] { ++runs; });
    EXPECT_EQ(runs, 1);
  }
  for (bool fail : {false, true}) {
    ClaimedPiece piece;
    std::atomic<bool> started{false}, go{false};
    int result = 0;
    std::thread other([&] {
      piece.run([&] {
        started.store(true);
        while (!go.load()) std::this_thread::yield();
        result = 7;
        if (fail) throw std::runtime_error("piece failed");
      });
    });
    while (!started.load()) std::this_thread::yield();
    go.store(true);
    bool ran_here = false;
    if (fail) {
      EXPECT_THROW(piece.await([&] { ran_here = true; }), std::runtime_error);
    } else {
      piece.await([&] { ran_here = true; });
    }
    other.join();
    EXPECT_FALSE(ran_here);
    EXPECT_EQ(result, 7);
  }
}

// As a piece of a side worker's list: the caller's await and the list's
// join between them do the piece once, wherever it ran.
TEST(ClaimedPiece, APieceOfASideListIsDoneOnceWhicheverThreadTakesIt) {
  SideWorker worker;
  for (int i = 0; i < 3000; ++i) {
    ClaimedPiece piece;
    std::atomic<int> runs{0}, after{0};
    SideTasks list(worker, 2, [&](uint32_t k) {
      if (k == 0) {
        piece.run([&] { ++runs; });
      } else {
        ++after;
      }
    });
    piece.await([&] { ++runs; });
    ASSERT_EQ(runs.load(), 1) << i;
    list.join();
    ASSERT_EQ(runs.load(), 1) << i;
    ASSERT_EQ(after.load(), 1) << i;
  }
}

}  // namespace
}  // namespace vesk
