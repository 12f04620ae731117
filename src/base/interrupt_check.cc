#include "base/interrupt_check.h"

namespace vesk {

namespace {

class NeverInterrupt final : public InterruptCheck {
 public:
  bool stop_requested() override { return false; }
};

}  // namespace

InterruptCheck& InterruptCheck::Never() {
  static NeverInterrupt* never = new NeverInterrupt();  // never destroyed: used until exit
  return *never;
}

Status interrupted() { return Status::Runtime("Interrupted"); }

}  // namespace vesk
