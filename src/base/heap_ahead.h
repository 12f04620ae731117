// grow_heap_ahead: grows the calling thread's heap in steps of tens of
// kilobytes ahead of a burst of small allocations.
//
// The GNU C library gives each thread that allocates a heap of its own
// and grows it only as far as each allocation needs: a page at a time for
// blocks of a kilobyte or two, each step an mprotect system call. Each call
// holds the process's memory map for writing, so every other thread's page
// faults wait for it. An open reads a hundred thousand records on eight
// threads at once, each record a few such blocks (its links, its cached
// log entry, its posting chunks): on its own that made over a hundred
// thousand calls, and the threads faulting in the memory the blocks were
// carved from stood in line behind them.
//
// A thread that notes what it is about to allocate here allocates one block
// of kStep bytes and frees it at once every kStep / 2 bytes noted: the heap
// grows by up to kStep in one call, and the blocks that follow are carved
// from that room. None of it is touched, so none of it becomes resident
// before a real block is written there, and the library keeps freed room
// at the top of a heap below 128 KB rather than giving it back. kStep stays
// below the 128 KB from which the library maps a block on its own instead
// of growing the heap. With another allocator the step is a block taken
// and given back, a few tens of nanoseconds per kStep / 2 bytes.
#pragma once

#include <cstddef>

namespace vesk {

inline constexpr size_t kHeapAheadStep = size_t{96} << 10;

// Notes that the calling thread is about to allocate about `bytes` in small
// blocks.
void grow_heap_ahead(size_t bytes);

}  // namespace vesk
