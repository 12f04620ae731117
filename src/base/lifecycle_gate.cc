/*
 * Counts the Holds of a gate under its mutex and lists, per thread, the gates that thread holds.
 * hold() adds to both and release() takes from both, so begin_close() can tell the closer's own
 * Holds from those it must wait for. end_close() has to follow it.
 */
#include "base/lifecycle_gate.h"

#include <algorithm>
#include <vector>

namespace vesk {
namespace {

// The gates this thread holds, one entry a Hold (a thread holds a few at
// most: an operation and the calls nested in it).
std::vector<const LifecycleGate*>& held_by_this_thread() {
  thread_local std::vector<const LifecycleGate*> held;
  return held;
}

}  // namespace

void LifecycleGate::Hold::reset() {
  if (LifecycleGate* gate = std::exchange(gate_, nullptr)) gate->release();
}

uint64_t LifecycleGate::held_here() const {
  const auto& held = held_by_this_thread();
  return static_cast<uint64_t>(std::count(held.begin(), held.end(), this));
}

LifecycleGate::Hold LifecycleGate::hold() {
  std::lock_guard<std::mutex> g(mu_);
  if (closing_ && closer_ != std::this_thread::get_id() && held_here() == 0) return Hold();
  ++holds_;
  held_by_this_thread().push_back(this);
  return Hold(this);
}

void LifecycleGate::release() {
  std::lock_guard<std::mutex> g(mu_);
  auto& held = held_by_this_thread();
  if (auto it = std::find(held.rbegin(), held.rend(), this); it != held.rend()) held.erase(std::next(it).base());
  --holds_;
  if (closing_) released_.notify_all();
}

bool LifecycleGate::closing() const {
  std::lock_guard<std::mutex> g(mu_);
  return closing_;
}

void LifecycleGate::begin_close() {
  std::unique_lock<std::mutex> g(mu_);
  closing_ = true;
  closer_ = std::this_thread::get_id();
  const uint64_t own = held_here();
  // With 3 Holds in all and 1 on this thread, the wait ends when holds_ falls to 1.
  released_.wait(g, [&] { return holds_ == own; });
}

void LifecycleGate::end_close(bool closed) {
  std::lock_guard<std::mutex> g(mu_);
  // Cleared after a successful close too: from then on the closing thread is refused like the
  // others, unless it still holds a Hold.
  closer_ = std::thread::id();
  closing_ = closed;
}

}  // namespace vesk
