// A Python callback called from native code: how deep such calls may nest
// and what becomes of the exceptions they raise.
//
// A store calls the application's callables (the embedding function, the
// claim and outcome classifiers) from inside its own operations, and a
// callable may call a store again, which may call the callable again. Each
// running callback counts one level of this thread's nesting; a method of a
// store entered while kMaxCallbackNesting callbacks run on the thread fails
// with a RuntimeError instead of going on (refuse_nested_store_call). The
// callback sees that error like any other; when it lets it go, that is the
// callback's failure (no answer), and each operation further out goes on as
// for a failed callback. So a callback that calls back, directly or through
// another store, stops after a few levels instead of overflowing the C stack.
// The count is the thread's, whatever store each level belongs to, because
// the stack it guards is the thread's too.
//
// The exceptions of a callback: KeyboardInterrupt and SystemExit (and their
// subclasses) are the program's request to stop, not a failure of the
// callback. Such an exception is kept for the call frame that runs the
// operation (binding/call.h); the operation goes on as for a failed callback
// (no embedding, no verdict) but calls no further callback, and once it is
// over its frame raises the kept exception in place of its result. An
// interrupted operation has therefore completed, without the answers of the
// interrupted callback and of those that would have followed it. Every other
// exception is dropped, never printed. A callback that runs on a thread with
// no call frame (a worker of the store) has no caller to raise to: its
// interrupt is dropped like any other exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace vesk::py {

// Callbacks that may run inside one another on a thread before a store call
// made by the innermost one is refused.
inline constexpr int kMaxCallbackNesting = 8;

// One call of a Python callback, for the life of the object; the interpreter
// lock is held throughout. The constructor sets aside an exception already
// pending on the thread (a caller that holds the lock) and counts one level
// of nesting; the destructor keeps or drops what the callback raised, as
// above, puts the set-aside exception back and uncounts the level.
//
//   WithGil gil;
//   CallbackCall call;
//   if (!call.proceeds()) return std::nullopt;
//   ... call the callable; on failure return none with the error set ...
class CallbackCall {
 public:
  CallbackCall();
  ~CallbackCall();
  CallbackCall(const CallbackCall&) = delete;
  CallbackCall& operator=(const CallbackCall&) = delete;

  // False when the operation already holds an interrupt of an earlier
  // callback: the callable is then not called, and the answer is none.
  bool proceeds() const { return proceeds_; }

 private:
  PyObject* set_aside_;
  bool proceeds_;
};

// Sets RuntimeError and returns true when kMaxCallbackNesting callbacks run
// on this thread, so that the store method about to run does not. Lock held.
bool refuse_nested_store_call();

// The call frame's side, lock held: entering counts the frame; leaving takes
// the result (a new reference, or null with an exception set) and returns it,
// or, when a callback of the frame's operation was interrupted, drops it and
// raises the interrupt instead (the operation's own exception, if any, as
// its context).
void enter_call_frame();
PyObject* leave_call_frame(PyObject* result);

// The signal handlers' side, lock held: runs the handlers of the signals
// that have arrived (PyErr_CheckSignals, which does nothing off the main
// thread). When a handler raises (Ctrl-C's KeyboardInterrupt, or whatever a
// handler of the application's raises), its exception is kept for the
// innermost call frame as an interrupted callback's is, and the answer is
// true: the frame's operation is to stop. True as well when that operation
// holds an interrupt of one of its callbacks already. Outside any call
// frame, or while a frame further out holds an interrupt, a raised
// exception has no frame of its own to go to: it is dropped, and the frame
// further out raises its own.
bool interrupt_frame_on_signal();

}  // namespace vesk::py
