// A cache-line prefetch the compiler keeps. GCC 12 emitted no instruction
// at all for the __builtin_prefetch calls of the SDR index's batch prefetch
// loop (a loop that only reads and prefetches); an asm statement is always
// kept. The indexes issue batches of prefetches before the lookups that need
// them, so they use this one.
#pragma once

#include <cstddef>

namespace vesk {

inline void prefetch_line(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// The first `bytes` bytes of a text the next step reads: a record's text
// lies wherever its record was allocated, and a build that reads one text
// after another would otherwise wait on each text's lines in turn.
inline void prefetch_text(const char* p, size_t size, size_t bytes = 256) {
  const size_t n = size < bytes ? size : bytes;
  for (size_t at = 0; at < n; at += 64) prefetch_line(p + at);
}

}  // namespace vesk
