// grow_heap_ahead: grows the calling thread's heap in steps of about a
// megabyte ahead of a burst of small allocations.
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
// none of it becomes resident before a real block is written there.
//
// The library maps a block of 128 KB or more on its own instead of growing
// the heap, and gives back freed room at the top of a heap beyond 128 KB,
// until a block it mapped is freed: from then on both bounds follow the
// largest block freed so far. So a thread's first step may be such a
// mapping, and freeing it lifts the bounds past the step (an open frees far
// larger blocks anyway); the steps after it grow the heap, and their room
// stays. Steps of 120 KB, below the first bounds, made some 3,700 calls at
// a hundred thousand records; steps of 1 MB make some 700. A program that
// fixed the bounds itself gets a mapping taken and given back per step,
// untouched. With another allocator the step is a block taken and given
// back, a few tens of nanoseconds per step / 2 bytes noted.
#pragma once

#include <cstddef>

namespace vesk {

inline constexpr size_t kHeapAheadStep = size_t{1} << 20;

// Notes that the calling thread is about to allocate about `bytes` in small
// blocks.
void grow_heap_ahead(size_t bytes);

}  // namespace vesk
