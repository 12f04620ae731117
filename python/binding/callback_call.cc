#include "binding/callback_call.h"

#include <string>

#include "binding/errors.h"

namespace vesk::py {
namespace {

// Callbacks running on this thread. Touched with the interpreter lock held only.
thread_local int t_callbacks = 0;

}  // namespace

CallbackCall::CallbackCall() : set_aside_(fetch_exception()) { ++t_callbacks; }

CallbackCall::~CallbackCall() {
  --t_callbacks;
  PyErr_Clear();
  if (set_aside_) restore_exception(set_aside_);
}

bool refuse_nested_store_call() {
  if (t_callbacks < kMaxCallbackNesting) return false;
  set_error(PyExc_RuntimeError, "Vesk call refused: " + std::to_string(kMaxCallbackNesting) +
                                    " callbacks (embedding function or classifiers) are already running inside "
                                    "one another on this thread, each calling a store again");
  return true;
}

}  // namespace vesk::py
