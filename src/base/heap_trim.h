// give_freed_heap_back: hands the allocator's free room back to the system.
//
// The GNU C library keeps what a thread frees in that thread's arena, where
// it stays resident until the arena's top is free: after a burst of large
// temporaries (a checkpoint's encoded sections, an index build's scratch)
// most of it sits below live blocks and is never returned on its own. A
// caller that has just freed such a burst, and is about to allocate another
// of a different shape, calls this so the two do not add up. It walks every
// arena (some milliseconds at a gigabyte of heap); with another allocator
// it does nothing.
#pragma once

namespace vesk {

void give_freed_heap_back();

}  // namespace vesk
