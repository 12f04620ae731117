// thread_page_faults: the page faults the calling thread has taken so far.
//
// A search that reads scattered pieces of mapped files asks it before and
// after reading a few of them, to learn whether their pages are mapped into
// the process yet (a first read of a page that is not faults), and so
// whether the rest are worth touching on other threads first. The count is
// the thread's own: other threads' faults do not enter it. Where the system
// does not keep it, it stays 0.
#pragma once

#include <cstdint>

namespace vesk {

uint64_t thread_page_faults();

}  // namespace vesk
