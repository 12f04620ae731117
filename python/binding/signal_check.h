// SignalInterruptCheck: Ctrl-C for a method that loops over its caller's
// data (the records of an import, the segments of a container).
//
// The method holds the interpreter lock throughout, so Python never gets to
// run the signal handlers until it returns: a KeyboardInterrupt would wait
// for the whole loop. The method hands this check to the core, which asks it
// between two items with no store lock held (base/interrupt_check.h); it
// runs the handlers there (interrupt_frame_on_signal, callback_call.h). An
// exception a handler raised is kept for the call frame, which raises it in
// place of the method's result once the core has stopped.
//
//   SignalInterruptCheck interrupts;
//   return unless_interrupted(interrupts, self.import_json(text, interrupts));
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "base/interrupt_check.h"
#include "base/status.h"

namespace vesk::py {

class SignalInterruptCheck final : public InterruptCheck {
 public:
  // Asked on the method's own thread, with the interpreter lock held.
  bool stop_requested() override;
  // Whether a "yes" was given: the operation stopped.
  bool stopped() const { return stopped_; }

 private:
  bool stopped_ = false;
};

// The result of an operation the check stopped is dropped for a plain value
// of its type: the call frame raises the kept exception in its place, and
// the operation's own "Interrupted" failure does not become its context.
template <class T>
Result<T> unless_interrupted(const SignalInterruptCheck& check, Result<T> result) {
  if (check.stopped() && !result.ok()) return T{};
  return result;
}

}  // namespace vesk::py
