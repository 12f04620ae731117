// An interrupt check for tests that says stop at a given ask.
#pragma once

#include "base/interrupt_check.h"

namespace vesk::testing {

// Says stop at its `stop_at`-th ask (1 for the first, never for 0),
// counting the asks.
class StopAtAsk final : public InterruptCheck {
 public:
  explicit StopAtAsk(int stop_at) : stop_at_(stop_at) {}
  bool stop_requested() override { return ++asked == stop_at_; }
  int asked = 0;

 private:
  int stop_at_;
};

}  // namespace vesk::testing
