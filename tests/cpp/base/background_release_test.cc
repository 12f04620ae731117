#include "base/background_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace vesk {
namespace {

// Destroyed on the release thread once the test lets it: the wait must not
// return before then.
struct Held {
  std::shared_future<void> may_go;
  std::atomic<bool>* gone;
  ~Held() {
    if (!gone) return;  // a moved-from value
    may_go.wait();
    gone->store(true);
  }
  Held(std::shared_future<void> f, std::atomic<bool>* g) : may_go(std::move(f)), gone(g) {}
  Held(Held&& o) noexcept : may_go(std::move(o.may_go)), gone(std::exchange(o.gone, nullptr)) {}
};

TEST(BackgroundRelease, TheWaitReturnsOnlyOnceEveryValueIsDestroyed) {
  std::promise<void> go;
  std::shared_future<void> may_go = go.get_future().share();
  std::atomic<bool> first{false}, second{false};
  release_in_background(Held(may_go, &first));
  release_in_background(Held(may_go, &second));
  EXPECT_FALSE(first.load());
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    wait_for_background_releases();
    waited.store(true);
    // Both were destroyed before the wait returned.
    EXPECT_TRUE(first.load());
    EXPECT_TRUE(second.load());
  });
  EXPECT_FALSE(waited.load());
  go.set_value();
  waiter.join();
  EXPECT_TRUE(waited.load());
  // With nothing pending the wait returns at once.
  wait_for_background_releases();
}

}  // namespace
}  // namespace vesk
