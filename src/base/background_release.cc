#include "base/background_release.h"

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
Releases& releases() {
  static Releases* r = new Releases();
  return *r;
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
