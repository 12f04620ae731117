// The failure of a step that comes after a removal was journaled (a derived
// file's save, a directory sync, the audit line): the record is already gone
// from memory and the journal, and the message says so before the cause, so
// that a caller knows a retry finds it gone (a purge retried completes):
//   "Record '<id>' removed; <step> failed: <cause>"
// The cause's kind is kept, and the cause itself (Status::cause()).
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace vesk {

inline Status removed_then_failed(std::string_view id, std::string_view step, const Status& cause) {
  return Status::Wrap(cause.kind(),
                      "Record '" + std::string(id) + "' removed; " + std::string(step) + " failed: " + cause.message(),
                      cause);
}

}  // namespace vesk
