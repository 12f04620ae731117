#include "base/background_release.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace vesk {
namespace {

struct Releases {
  std::mutex mu;
  std::condition_variable done;
  size_t running = 0;
};

// Never destroyed: a release thread may finish while the process exits.
Releases* g_releases = nullptr;

Releases& releases() {
  static const bool made = [] {
    g_releases = new Releases();
    // A child made by fork has none of its parent's release threads, and
    // the parent's lock may have been held at the fork: the child counts
    // afresh (what the threads were freeing stays allocated there), so that
    // its exit does not wait for threads it does not have.
    pthread_atfork(nullptr, nullptr, [] { g_releases = new Releases(); });
    return true;
  }();
  (void)made;
  return *g_releases;
}

}  // namespace

namespace background_release_detail {

void count(bool in) {
  Releases& r = releases();
  std::lock_guard lock(r.mu);
  if (in) {
    ++r.running;
  } else if (--r.running == 0) {
    r.done.notify_all();
  }
}

}  // namespace background_release_detail

void wait_for_background_releases() {
  Releases& r = releases();
  std::unique_lock lock(r.mu);
  r.done.wait(lock, [&r] { return r.running == 0; });
}

}  // namespace vesk
