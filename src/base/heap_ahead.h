// grow_heap_ahead: grows the calling thread's heap in steps of about a
// hundred kilobytes ahead of a burst of small allocations.
//
// The GNU C library gives each thread that allocates a heap of its own
// and grows it only as far as each allocation needs: a page at a time for
// blocks of a kilobyte or two, each step an mprotect system call. Each call
// takes the process's memory map for writing, and page faults that need the
// map meanwhile wait for it. An open reads a hundred thousand records
// on eight threads at once, each record a few such blocks (its links, its
// cached log entry, its posting chunks): that made some 120,000 calls, and
// the threads faulting in the memory the blocks were carved from stood in
// line behind them.
//
// A thread that notes what it is about to allocate here allocates one block
// of kHeapAheadStep bytes and frees it at once every kHeapAheadStep / 2
// bytes noted: the heap grows by up to that much in one call, and the
// blocks that follow are carved from the room. None of it is touched, so
// none of it becomes resident before a real block is written there, and
// the library keeps freed room at the top of a heap below 128 KB rather
// than giving it back (room it does give back stays writable, and is taken
// again without the call). The step stays below the 128 KB from which the
// library maps a block on its own instead of growing the heap. With another
// allocator the step is a block taken and given back, a few tens of
// nanoseconds per step / 2 bytes noted.
#pragma once

#include <cstddef>

namespace vesk {

inline constexpr size_t kHeapAheadStep = size_t{120} << 10;

// Notes that the calling thread is about to allocate about `bytes` in small
// blocks.
void grow_heap_ahead(size_t bytes);

}  // namespace vesk
