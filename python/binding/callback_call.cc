#include "binding/callback_call.h"

#include <string>
#include <utility>

#include "binding/errors.h"

namespace vesk::py {
namespace {

// What this thread is inside of. Touched with the interpreter lock held only.
struct ThreadCalls {
  int frames = 0;               // call frames of the module running
  int callbacks = 0;            // callbacks running
  PyObject* interrupt = nullptr;  // kept for the innermost frame; owned
};
thread_local ThreadCalls t_calls;

bool is_interrupt(PyObject* exc) {
  return PyErr_GivenExceptionMatches(exc, PyExc_KeyboardInterrupt) ||
         PyErr_GivenExceptionMatches(exc, PyExc_SystemExit);
}

}  // namespace

CallbackCall::CallbackCall() : set_aside_(fetch_exception()), proceeds_(t_calls.interrupt == nullptr) {
  ++t_calls.callbacks;
}

CallbackCall::~CallbackCall() {
  --t_calls.callbacks;
  if (PyObject* raised = fetch_exception()) {
    if (t_calls.frames > 0 && !t_calls.interrupt && is_interrupt(raised)) {
      t_calls.interrupt = raised;
    } else {
      Py_DECREF(raised);
    }
  }
  if (set_aside_) restore_exception(set_aside_);
}

bool refuse_nested_store_call() {
  if (t_calls.callbacks < kMaxCallbackNesting) return false;
  set_error(PyExc_RuntimeError, "Vesk call refused: " + std::to_string(kMaxCallbackNesting) +
                                    " callbacks (embedding function or classifiers) are already running inside "
                                    "one another on this thread, each calling a store again");
  return true;
}

void enter_call_frame() { ++t_calls.frames; }

PyObject* leave_call_frame(PyObject* result) {
  --t_calls.frames;
  PyObject* interrupt = std::exchange(t_calls.interrupt, nullptr);
  if (!interrupt) return result;
  Py_XDECREF(result);
  if (PyObject* own = fetch_exception()) PyException_SetContext(interrupt, own);
  restore_exception(interrupt);
  return nullptr;
}

}  // namespace vesk::py
