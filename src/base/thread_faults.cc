/*
 * Sums the calling thread's minor and major faults from getrusage, or gives 0 on failure.
 */
#include "base/thread_faults.h"

#include <sys/resource.h>

namespace vesk {

uint64_t thread_page_faults() {
#ifdef RUSAGE_THREAD
  struct rusage use;
  if (::getrusage(RUSAGE_THREAD, &use) != 0) return 0;
  return static_cast<uint64_t>(use.ru_minflt) + static_cast<uint64_t>(use.ru_majflt);
#else
  return 0;
#endif
}

}  // namespace vesk
