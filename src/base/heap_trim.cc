#include "base/heap_trim.h"

// Any C library header defines __GLIBC__ when that is the library.
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vesk {

void give_freed_heap_back() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace vesk
