// A Python callback called from native code: how deep such calls may nest.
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
// Every exception of a callback is dropped, never printed.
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
// of nesting; the destructor drops what the callback raised, puts the
// set-aside exception back and uncounts the level.
//
//   WithGil gil;
//   CallbackCall call;
//   ... call the callable; on failure return none with the error set ...
class CallbackCall {
 public:
  CallbackCall();
  ~CallbackCall();
  CallbackCall(const CallbackCall&) = delete;
  CallbackCall& operator=(const CallbackCall&) = delete;

 private:
  PyObject* set_aside_;
};

// Sets RuntimeError and returns true when kMaxCallbackNesting callbacks run
// on this thread, so that the store method about to run does not. Lock held.
bool refuse_nested_store_call();

}  // namespace vesk::py
