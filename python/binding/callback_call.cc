#include "binding/callback_call.h"

#include <string>
#include <utility>

#include "binding/errors.h"

namespace vesk::py {
namespace {

// What this thread is inside of. Touched with the interpreter lock held only.
struct ThreadCalls {
  int frames = 0;     // call frames of the module running
  int callbacks = 0;  // callbacks running
  // The interrupt kept for the frame at depth `interrupt_frame` (owned). A
  // frame entered meanwhile (Python code run by a finaliser, say) is not
  // the interrupted operation: it neither takes the interrupt nor skips
  // its callbacks.
  PyObject* interrupt = nullptr;
  int interrupt_frame = 0;

  bool interrupted() const { return interrupt && interrupt_frame == frames; }
};
thread_local ThreadCalls t_calls;

bool is_interrupt(PyObject* exc) {
  return PyErr_GivenExceptionMatches(exc, PyExc_KeyboardInterrupt) ||
         PyErr_GivenExceptionMatches(exc, PyExc_SystemExit);
}

}  // namespace

CallbackCall::CallbackCall() : set_aside_(fetch_exception()), proceeds_(!t_calls.interrupted()) {
  ++t_calls.callbacks;
}

CallbackCall::~CallbackCall() {
  --t_calls.callbacks;
  if (PyObject* raised = fetch_exception()) {
    if (t_calls.frames > 0 && !t_calls.interrupt && is_interrupt(raised)) {
      t_calls.interrupt = raised;
      t_calls.interrupt_frame = t_calls.frames;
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
  const bool interrupted = t_calls.interrupted();
  --t_calls.frames;
  if (!interrupted) return result;
  PyObject* interrupt = std::exchange(t_calls.interrupt, nullptr);
  Py_XDECREF(result);
  if (PyObject* own = fetch_exception()) PyException_SetContext(interrupt, own);
  restore_exception(interrupt);
  return nullptr;
}

bool interrupt_frame_on_signal() {
  if (t_calls.interrupted()) return true;
  if (PyErr_CheckSignals() == 0) return false;
  PyObject* raised = fetch_exception();
  if (t_calls.frames == 0 || t_calls.interrupt) {
    Py_XDECREF(raised);
    return false;
  }
  t_calls.interrupt = raised;
  t_calls.interrupt_frame = t_calls.frames;
  return true;
}

}  // namespace vesk::py
