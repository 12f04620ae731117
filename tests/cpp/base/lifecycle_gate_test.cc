#include "base/lifecycle_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vesk {
namespace {

// Whether another thread is let in.
bool other_thread_holds(LifecycleGate& gate) {
  return std::async(std::launch::async, [&] { return static_cast<bool>(gate.hold()); }).get();
}

TEST(LifecycleGate, WhoIsLetInAtEachStage) {
  LifecycleGate gate;
  EXPECT_TRUE(other_thread_holds(gate));
  EXPECT_FALSE(gate.closing());

  // A thread that holds one when the close begins finishes what it began.
  LifecycleGate::Hold outer = gate.hold();
  ASSERT_TRUE(outer);
  auto closer = std::async(std::launch::async, [&] {
    gate.begin_close();
    // The closer's own writes pass; no other thread's do.
    const bool own = static_cast<bool>(gate.hold());
    const bool other = other_thread_holds(gate);
    gate.end_close(false);
    return own && !other;
  });
  while (!gate.closing()) std::this_thread::yield();
  EXPECT_FALSE(other_thread_holds(gate));
  EXPECT_TRUE(gate.hold());  // nested in `outer`
  outer.reset();
  EXPECT_TRUE(closer.get());

  // A failed close lets writers in again; a successful one never does.
  EXPECT_FALSE(gate.closing());
  EXPECT_TRUE(other_thread_holds(gate));
  gate.begin_close();
  gate.end_close(true);
  EXPECT_TRUE(gate.closing());
  EXPECT_FALSE(gate.hold());
  EXPECT_FALSE(other_thread_holds(gate));
}

TEST(LifecycleGate, TheCloseWaitsForEveryHoldOfOtherThreadsAndNotForItsOwn) {
  LifecycleGate gate;
  std::promise<void> taken, let_go;
  std::atomic<bool> closed{false};
  auto writer = std::async(std::launch::async, [&] {
    LifecycleGate::Hold hold = gate.hold();
    taken.set_value();
    let_go.get_future().wait();
    // Not closed yet: the close waits for this hold.
    EXPECT_FALSE(closed.load());
  });
  taken.get_future().wait();
  auto closer = std::async(std::launch::async, [&] {
    gate.begin_close();
    closed = true;
  });
  while (!gate.closing()) std::this_thread::yield();
  let_go.set_value();
  writer.get();
  closer.get();
  EXPECT_TRUE(closed.load());
  gate.end_close(true);

  // The close's own holds, taken on the closing thread, are not waited for.
  LifecycleGate own_gate;
  LifecycleGate::Hold own = own_gate.hold();
  own_gate.begin_close();
  own_gate.end_close(true);
}

}  // namespace
}  // namespace vesk
