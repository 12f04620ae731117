// InterruptCheck: how the caller of a long operation asks it to stop.
//
// An operation that loops over what its caller handed it (the records of an
// import, the segments of a container, the groups of a synonym file) asks
// its check between two of them, on the thread that called it, and stops
// there when the answer is yes: it keeps what it finished, or nothing, as
// its own contract says, never half an item, and fails with interrupted().
// It asks only where it holds no lock of the store or of a container: the
// check may run the caller's own code (the Python binding runs the signal
// handlers, and a handler may call the store again).
//
// The check decides nothing else: an operation asked at the right moments
// answers exactly as it would without one, whatever the check says before
// its first "yes".
#pragma once

#include "base/status.h"

namespace vesk {

class InterruptCheck {
 public:
  virtual ~InterruptCheck() = default;
  // True when the caller wants the operation to stop now.
  virtual bool stop_requested() = 0;

  // A check that never asks to stop (the callers that cannot interrupt).
  static InterruptCheck& Never();
};

// The failure of an operation that stopped because its check asked it to:
// a Runtime error "Interrupted".
Status interrupted();

}  // namespace vesk
