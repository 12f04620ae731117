/*
 * Hands out memory for posting list chunks in two independent ways. Pooled blocks are rounded up
 * to a size class: small classes are cut from slabs and recycled through per-class free lists,
 * larger ones come from aligned runs that are freed once their last block returns. This state
 * belongs to one object and has no lock, so its callers must serialise their calls. Exact blocks
 * come straight from malloc, and their release first checks a process-wide, locked table of lent
 * ranges, whose memory it must not free.
 */
#include "index/posting_memory.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace vesk {

// Frees slabs and runs whole, even with blocks still handed out, so no pooled pointer may be used
// afterwards.
PostingMemory::~PostingMemory() {
  for (void* s : slabs_) std::free(s);
  while (all_) {
    Run* next = all_->next_all;
    std::free(all_);
    all_ = next;
  }
}

// Classes 0..15 are 16..256 bytes; above, class 16 + 4 * (e - 8) + s - 1 is
// 2^e + s * 2^(e - 2) bytes (s = 1..4).
int PostingMemory::class_of(size_t bytes) {
  if (bytes <= 256) return static_cast<int>((bytes + 15) / 16) - 1;
  // Taking bytes - 1 keeps an exact power of two in the lower group: 512 gives e = 8, step 64, s =
  // 4, class 19, whose size is 512. 300 gives s = 1, class 16, 320 bytes.
  const int e = static_cast<int>(std::bit_width(bytes - 1)) - 1;
  const size_t step = size_t{1} << (e - 2);
  const int s = static_cast<int>((bytes - (size_t{1} << e) + step - 1) / step);
  return 16 + 4 * (e - 8) + s - 1;
}

size_t PostingMemory::class_size(int c) {
  if (c < 16) return 16 * static_cast<size_t>(c + 1);
  const int e = 8 + (c - 16) / 4, s = (c - 16) % 4 + 1;
  return (size_t{1} << e) + static_cast<size_t>(s) * (size_t{1} << (e - 2));
}

size_t PostingMemory::block_size(size_t bytes) { return class_size(class_of(bytes)); }

void* PostingMemory::carve(size_t size) {
  // What is left of the old slab, less than one block of at most 256 bytes, is not used again.
  if (!bump_ || size > static_cast<size_t>(bump_end_ - bump_)) {
    void* slab = std::aligned_alloc(64, kSlabBytes);
    if (!slab) throw std::bad_alloc();
    try {
      slabs_.push_back(slab);
    } catch (...) {
      // The destructor only frees slabs listed in slabs_, so one that could not be listed is freed
      // here.
      std::free(slab);
      throw;
    }
    bump_ = static_cast<char*>(slab);
    bump_end_ = bump_ + kSlabBytes;
  }
  void* p = bump_;
  bump_ += size;
  return p;
}

// Both sizes are powers of two, which give_to_run needs for its mask.
size_t PostingMemory::run_bytes(int c) { return class_size(c) <= 4096 ? size_t{64} << 10 : size_t{256} << 10; }

void PostingMemory::link(Run* r) {
  static_assert(sizeof(Run) <= kRunHeader);
  r->prev = nullptr;
  r->next = open_[r->cls];
  if (r->next) r->next->prev = r;
  open_[r->cls] = r;
}

void PostingMemory::unlink(Run* r) {
  if (r->prev) {
    r->prev->next = r->next;
  } else {
    open_[r->cls] = r->next;
  }
  if (r->next) r->next->prev = r->prev;
}

void* PostingMemory::take_from_run(int c) {
  Run* r = open_[c];
  if (!r) {
    const size_t bytes = run_bytes(c);
    r = static_cast<Run*>(std::aligned_alloc(bytes, bytes));
    if (!r) throw std::bad_alloc();
    r->cls = c;
    r->used = 0;
    r->free = nullptr;
    r->bump = reinterpret_cast<char*>(r) + kRunHeader;
    // Rounded down to whole blocks, so that bump meets end exactly: a 64 KB run of 320-byte blocks
    // holds 204.
    r->end = r->bump + (bytes - kRunHeader) / class_size(c) * class_size(c);
    r->prev_all = nullptr;
    r->next_all = all_;
    if (all_) all_->prev_all = r;
    all_ = r;
    link(r);
  }
  void* p;
  if (r->free) {
    p = r->free;
    r->free = r->free->next;
  } else {
    p = r->bump;
    r->bump += class_size(c);
  }
  ++r->used;
  // A full run leaves the open list, so a run found at its head can serve a block without a
  // search.
  if (!r->free && r->bump == r->end) unlink(r);  // full
  return p;
}

void PostingMemory::give_to_run(void* p, int c) {
  Run* r = reinterpret_cast<Run*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{run_bytes(c)} - 1));
  // Read before the block is pushed, since a non-empty free list would hide that the run was full
  // and unlisted.
  const bool was_full = !r->free && r->bump == r->end;
  auto* b = static_cast<FreeBlock*>(p);
  b->next = r->free;
  r->free = b;
  if (was_full) link(r);
  if (--r->used) return;
  unlink(r);
  if (r->prev_all) {
    r->prev_all->next_all = r->next_all;
  } else {
    all_ = r->next_all;
  }
  if (r->next_all) r->next_all->prev_all = r->prev_all;
  std::free(r);
}

void* PostingMemory::allocate(size_t bytes) {
  const int c = class_of(bytes);
  if (c >= kSlabClasses) return take_from_run(c);
  if (FreeBlock* b = free_[c]) {
    free_[c] = b->next;
    return b;
  }
  return carve(class_size(c));
}

void PostingMemory::release(void* p, size_t bytes) {
  if (!p) return;
  const int c = class_of(bytes);
  if (c >= kSlabClasses) {
    give_to_run(p, c);
    return;
  }
  auto* b = static_cast<FreeBlock*>(p);
  b->next = free_[c];
  free_[c] = b;
}

void* PostingMemory::allocate_exact(size_t bytes) {
  // malloc(0) may return null, which would look like a failure.
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

namespace {

// The memory lent out (lend()): few ranges (one per loaded checkpoint), read
// by every release_exact while any is lent.
struct LentRanges {
  std::shared_mutex mu;
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;  // [begin, end)
  std::atomic<size_t> count{0};
};
LentRanges& lent() {
  static LentRanges* r = new LentRanges;  // never destroyed: frees may come at exit
  return *r;
}

}  // namespace

void PostingMemory::release_exact(void* p) {
  LentRanges& l = lent();
  // While nothing is lent, a release skips the lock.
  if (l.count.load(std::memory_order_acquire) != 0) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    std::shared_lock lock(l.mu);
    for (const auto& [begin, end] : l.ranges)
      if (a >= begin && a < end) return;
  }
  std::free(p);
}

void PostingMemory::lend(const void* p, size_t bytes) {
  LentRanges& l = lent();
  std::unique_lock lock(l.mu);
  const auto a = reinterpret_cast<uintptr_t>(p);
  l.ranges.emplace_back(a, a + bytes);
  l.count.store(l.ranges.size(), std::memory_order_release);
}

void PostingMemory::take_back(const void* p) {
  LentRanges& l = lent();
  std::unique_lock lock(l.mu);
  const auto a = reinterpret_cast<uintptr_t>(p);
  // Matches on the start address alone, so p must be the pointer given to lend().
  std::erase_if(l.ranges, [a](const auto& r) { return r.first == a; });
  l.count.store(l.ranges.size(), std::memory_order_release);
}

}  // namespace vesk
