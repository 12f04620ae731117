// RecordIdTable: the record ids of the in-memory indexes, each held once.
//
// The n-gram, term, tag and substring indexes all name the same records.
// Each numbers its documents its own way (DocIds), but the id texts behind
// those numbers are kept here, one per record, and shared: a table number
// is held by every index that names the id, and its entry is freed once the
// last of them lets it go. A table number is never seen outside the indexes
// (no answer, order or file depends on it), so it is free to be any number.
//
// The ids are found through a flat open-addressing table (linear probing,
// backward-shift deletion, at most three quarters full) of 8-byte entries:
// 32 bits of the id's hash and its number. The texts are CompactStrings
// (a record id of 12 characters lives inside its 16 bytes) in segments that
// never move: segment k holds 2^(k + 10) entries, so 22 segments cover every
// 32-bit number.
//
// Threads: the indexes sharing a table are guarded by locks of their own,
// so the table has its own lock for the hash table, the holder counts and
// the free numbers. id() takes no lock: an entry's text changes only while
// nobody holds its number, and a holder reads only the numbers it holds.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/compact_string.h"

namespace vesk {

class RecordIdTable {
 public:
  RecordIdTable() = default;
  RecordIdTable(const RecordIdTable&) = delete;
  RecordIdTable& operator=(const RecordIdTable&) = delete;

  // The id's number, counting one more holder; a new id gets a number.
  uint32_t acquire(std::string_view id);
  // acquire() of each id in turn, under one take of the lock.
  void acquire_all(std::span<const std::string_view> ids, uint32_t* out);
  // One holder more for each number, every one of them held already (by
  // the caller): acquire_all() of their ids without looking them up.
  void hold_all(std::span<const uint32_t> numbers);
  std::optional<uint32_t> find(std::string_view id) const;
  // One holder fewer for each number; a number nobody holds is freed.
  void release(uint32_t number) { release_all({&number, 1}); }
  void release_all(std::span<const uint32_t> numbers);

  // The id of a number the caller holds.
  std::string_view id(uint32_t number) const { return entry(number).view(); }
  // The ids held.
  size_t size() const;
  // Above every number given out.
  uint32_t limit() const;
  // The heap the table takes.
  size_t heap_bytes() const;

 private:
  static constexpr uint32_t kEmpty = 0xffffffffu;
  // acquire_all() looks a batch of this many ids or more up in parallel
  // before it takes them.
  static constexpr size_t kLookUpFrom = 16384;
  // An empty table takes a batch of this many ids or more in parallel.
  static constexpr size_t kFillFrom = 16384;
  static constexpr int kFirstSegmentBits = 10;
  static constexpr int kSegments = 32 - kFirstSegmentBits;
  struct alignas(8) Slot {
    uint32_t hash;
    uint32_t number;  // kEmpty: an empty slot
  };
  static uint32_t hash_of(std::string_view id);
  size_t home(uint32_t hash) const { return (hash * 0x9e3779b1u) >> shift_; }
  // The slot holding the id, or the empty slot where it would go.
  size_t slot_of(std::string_view id, uint32_t hash) const;
  void grow();
  // acquire_all() into a table that has never held an id: false (and the
  // table as it was) when the batch names an id twice.
  bool fill_fresh(std::span<const std::string_view> ids, uint32_t* out);
  void reset_fresh();
  uint32_t acquire_locked(std::string_view id) { return acquire_locked(id, hash_of(id)); }
  uint32_t acquire_locked(std::string_view id, uint32_t hash);
  static int segment_of(uint32_t number) {
    return std::bit_width((uint64_t{number} >> kFirstSegmentBits) + 1) - 1;
  }
  static uint32_t segment_start(int segment) {
    return static_cast<uint32_t>(((uint64_t{1} << segment) - 1) << kFirstSegmentBits);
  }
  const CompactString& entry(uint32_t number) const {
    const int s = segment_of(number);
    return segments_[s][number - segment_start(s)];
  }
  CompactString& entry(uint32_t number) {
    const int s = segment_of(number);
    return segments_[s][number - segment_start(s)];
  }

  mutable std::shared_mutex mutex_;
  std::vector<Slot> table_;  // empty, or a power of two of slots
  size_t mask_ = 0;
  int shift_ = 32;
  size_t used_ = 0;
  std::array<std::unique_ptr<CompactString[]>, kSegments> segments_;
  std::vector<uint8_t> holders_;  // by number: 0 when free
  std::vector<uint32_t> free_;
};

}  // namespace vesk
