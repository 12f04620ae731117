// A cache-line prefetch the compiler keeps. GCC 12 emitted no instruction
// at all for the __builtin_prefetch calls of the SDR index's batch prefetch
// loop (a loop that only reads and prefetches); an asm statement is always
// kept. The indexes issue batches of prefetches before the lookups that need
// them, so they use this one.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The lines of a small array the next step searches or reads whole (a
// record's metadata entries: a search reads the last one first, then the
// middle ones), up to `bytes` bytes of it.
template <class T>
inline void prefetch_array(const T* p, size_t count, size_t bytes = 256) {
  const char* const first = reinterpret_cast<const char*>(p);
  const size_t size = count * sizeof(T);
  const size_t n = size < bytes ? size : bytes;
  for (size_t at = 0; at < n; at += 64) prefetch_line(first + at);
  // The last byte's line, which the loop above misses when the array does
  // not start on a line.
  if (n > 0) prefetch_line(first + n - 1);
}

// Reads a byte of each page of [p, p + n).
inline void touch_pages(const void* p, size_t n) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + n;
  for (uintptr_t at = reinterpret_cast<uintptr_t>(p); at < end; at = (at & ~(kPage - 1)) + kPage) {
    (void)*reinterpret_cast<const volatile char*>(at);
  }
}

}  // namespace vesk
