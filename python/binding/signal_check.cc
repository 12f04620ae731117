#include "binding/signal_check.h"

#include "binding/callback_call.h"

namespace vesk::py {

bool SignalInterruptCheck::stop_requested() {
  // Without the interpreter lock no handler may run (a caller that let the
  // lock go asks nothing of Python).
  if (!stopped_ && PyGILState_Check() && interrupt_frame_on_signal()) stopped_ = true;
  return stopped_;
}

}  // namespace vesk::py
