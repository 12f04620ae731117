#include "index/record_id_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "base/string_hash.h"
#include "index/prefetch.h"
#include "model/backward_shift.h"

namespace vesk {

uint32_t RecordIdTable::hash_of(std::string_view id) { return static_cast<uint32_t>(hash_string(id) >> 32); }

size_t RecordIdTable::slot_of(std::string_view id, uint32_t hash) const {
  for (size_t i = home(hash);; i = (i + 1) & mask_) {
    const Slot& s = table_[i];
    if (s.number == kEmpty || (s.hash == hash && entry(s.number).view() == id)) return i;
  }
}

void RecordIdTable::grow() {
  std::vector<Slot> old = std::move(table_);
  const size_t capacity = old.empty() ? 16 : old.size() * 2;
  table_.assign(capacity, Slot{0, kEmpty});
  mask_ = capacity - 1;
  shift_ = 32 - std::countr_zero(capacity);
  for (const Slot& s : old) {
    if (s.number == kEmpty) continue;
    size_t i = home(s.hash);
    while (table_[i].number != kEmpty) i = (i + 1) & mask_;
    table_[i] = s;
  }
}

uint32_t RecordIdTable::acquire_locked(std::string_view id, uint32_t hash) {
  if ((used_ + 1) * 4 > table_.size() * 3) grow();
  Slot& slot = table_[slot_of(id, hash)];
  if (slot.number != kEmpty) {
    uint8_t& holders = holders_[slot.number];
    if (holders == UINT8_MAX) throw std::length_error("RecordIdTable: too many holders of one id");
    ++holders;
    return slot.number;
  }
  uint32_t number;
  if (!free_.empty()) {
    number = free_.back();
    free_.pop_back();
  } else {
    number = static_cast<uint32_t>(holders_.size());
    if (number == kEmpty) throw std::length_error("RecordIdTable: too many ids");
    const int s = segment_of(number);
    if (number == segment_start(s)) segments_[s] = std::make_unique<CompactString[]>(size_t{1} << (s + kFirstSegmentBits));
    holders_.push_back(0);
  }
  entry(number) = CompactString(id);
  holders_[number] = 1;
  slot = Slot{hash, number};
  ++used_;
  return number;
}

uint32_t RecordIdTable::acquire(std::string_view id) {
  std::unique_lock lock(mutex_);
  return acquire_locked(id);
}

void RecordIdTable::reset_fresh() {
  table_ = std::vector<Slot>();
  mask_ = 0;
  shift_ = 32;
  used_ = 0;
  for (auto& segment : segments_) segment.reset();
  holders_ = std::vector<uint8_t>();
}

bool RecordIdTable::fill_fresh(std::span<const std::string_view> ids, uint32_t* out) {
  // The numbers are those acquire_locked() would give the ids in turn (0, 1,
  // 2, ...) and the table has the size its growth would reach; only the
  // slots' order differs, which no lookup depends on. The slots are claimed
  // with compare-and-swap, each id at the first free slot from its home,
  // and a slot once claimed stays: every id stays reachable from its home.
  // Two threads with the same id probe the same slots, so one of them finds
  // the other's claim: the batch is then taken in turn instead.
  const size_t n = ids.size();
  if (n >= kEmpty) throw std::length_error("RecordIdTable: too many ids");
  size_t capacity = 16;
  while (n * 4 > capacity * 3) capacity *= 2;
  try {
    table_.assign(capacity, Slot{0, kEmpty});
    mask_ = capacity - 1;
    shift_ = 32 - std::countr_zero(capacity);
    const int last_segment = segment_of(static_cast<uint32_t>(n - 1));
    for (int s = 0; s <= last_segment; ++s) {
      segments_[s] = std::make_unique<CompactString[]>(size_t{1} << (s + kFirstSegmentBits));
    }
    holders_.assign(n, 1);
    std::atomic<bool> repeated{false};
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end() && !repeated.load(std::memory_order_relaxed); ++i) {
          const std::string_view id = ids[i];
          const uint32_t hash = hash_of(id);
          const Slot mine{hash, static_cast<uint32_t>(i)};
          for (size_t at = home(hash);; at = (at + 1) & mask_) {
            std::atomic_ref<Slot> slot(table_[at]);
            Slot seen = slot.load(std::memory_order_acquire);
            if (seen.number == kEmpty && slot.compare_exchange_strong(seen, mine, std::memory_order_acq_rel)) break;
            if (seen.hash == hash && ids[seen.number] == id) {
              repeated.store(true, std::memory_order_relaxed);
              break;
            }
          }
          entry(static_cast<uint32_t>(i)) = CompactString(id);
          out[i] = static_cast<uint32_t>(i);
        }
      });
    });
    if (repeated.load()) {
      reset_fresh();
      return false;
    }
  } catch (...) {
    reset_fresh();
    throw;
  }
  used_ = n;
  return true;
}

void RecordIdTable::acquire_all(std::span<const std::string_view> ids, uint32_t* out) {
  std::unique_lock lock(mutex_);
  const size_t n = ids.size();
  if (n >= kFillFrom && holders_.empty() && fill_fresh(ids, out)) return;
  if (n >= kLookUpFrom && used_ != 0) {
    // The second and later indexes of a store to load name ids the table
    // holds already. Each id's number is looked up first, in parallel: only
    // reads, and nothing changes the table meanwhile (the lock is held);
    // the work is isolated, so that a thread waiting for it takes no other
    // task, one that could come back for the lock. Then, in turn as
    // acquire_locked() takes them (the same growth, the same numbers), a
    // number found gains a holder and an id not found is taken.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
        // The slots of the ids a few places ahead fetched meanwhile, and the
        // texts of those further on, as below.
        constexpr size_t kAhead = 8;
        uint32_t hashes[kAhead];
        auto fetch = [&](size_t i) {
          if (i + kAhead < r.end() && !ids[i + kAhead].empty()) prefetch_line(ids[i + kAhead].data());
          hashes[i % kAhead] = hash_of(ids[i]);
          prefetch_line(&table_[home(hashes[i % kAhead])]);
        };
        for (size_t i = r.begin(); i < std::min(r.end(), r.begin() + kAhead); ++i) fetch(i);
        for (size_t i = r.begin(); i != r.end(); ++i) {
          const uint32_t hash = hashes[i % kAhead];
          if (i + kAhead < r.end()) fetch(i + kAhead);
          out[i] = table_[slot_of(ids[i], hash)].number;
        }
      });
    });
    for (size_t i = 0; i < n; ++i) {
      if (out[i] == kEmpty) {
        out[i] = acquire_locked(ids[i]);
        continue;
      }
      if ((used_ + 1) * 4 > table_.size() * 3) grow();
      uint8_t& holders = holders_[out[i]];
      if (holders == UINT8_MAX) throw std::length_error("RecordIdTable: too many holders of one id");
      ++holders;
    }
    return;
  }
  // A whole store's ids, in turn, each to a slot of a table of megabytes:
  // the slots of the ids a few places ahead are fetched while this one is
  // taken, and the texts of those a few places further on (each in its own
  // record) before they are hashed, so that the cache misses overlap. (A
  // table grown meanwhile leaves a fetched line unused, nothing worse.)
  constexpr size_t kAhead = 8;
  uint32_t hashes[kAhead];
  auto fetch = [&](size_t i) {
    if (i + kAhead < n && !ids[i + kAhead].empty()) prefetch_line(ids[i + kAhead].data());
    hashes[i % kAhead] = hash_of(ids[i]);
    if (!table_.empty()) prefetch_line(&table_[home(hashes[i % kAhead])]);
  };
  for (size_t i = 0; i < std::min(n, kAhead); ++i) fetch(i);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t hash = hashes[i % kAhead];
    if (i + kAhead < n) fetch(i + kAhead);
    out[i] = acquire_locked(ids[i], hash);
  }
}

void RecordIdTable::hold_all(std::span<const uint32_t> numbers) {
  std::unique_lock lock(mutex_);
  // Checked whole before any changes, so that a refusal leaves every count
  // as it was.
  for (const uint32_t number : numbers) {
    if (number >= holders_.size() || holders_[number] == 0) throw std::logic_error("RecordIdTable: a number not held");
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    uint8_t& holders = holders_[numbers[i]];
    if (holders == UINT8_MAX) {
      // Back to the counts before the call.
      for (size_t j = 0; j < i; ++j) --holders_[numbers[j]];
      throw std::length_error("RecordIdTable: too many holders of one id");
    }
    ++holders;
  }
}

std::optional<uint32_t> RecordIdTable::find(std::string_view id) const {
  std::shared_lock lock(mutex_);
  if (table_.empty()) return std::nullopt;
  const Slot& slot = table_[slot_of(id, hash_of(id))];
  if (slot.number == kEmpty) return std::nullopt;
  return slot.number;
}

void RecordIdTable::release_all(std::span<const uint32_t> numbers) {
  std::unique_lock lock(mutex_);
  for (const uint32_t number : numbers) {
    if (--holders_[number] != 0) continue;
    CompactString& text = entry(number);
    const size_t i = slot_of(text.view(), hash_of(text.view()));
    erase_by_backward_shift(
        table_.data(), mask_, i, [](const Slot& s) { return s.number == kEmpty; },
        [this](const Slot& s) { return home(s.hash); }, [](Slot& s) { s = Slot{0, kEmpty}; });
    --used_;
    text = CompactString();
    free_.push_back(number);
  }
}

size_t RecordIdTable::size() const {
  std::shared_lock lock(mutex_);
  return used_;
}

uint32_t RecordIdTable::limit() const {
  std::shared_lock lock(mutex_);
  return static_cast<uint32_t>(holders_.size());
}

size_t RecordIdTable::heap_bytes() const {
  std::shared_lock lock(mutex_);
  size_t bytes = table_.capacity() * sizeof(Slot) + holders_.capacity() + free_.capacity() * sizeof(uint32_t);
  for (int s = 0; s < kSegments; ++s)
    if (segments_[s]) bytes += (size_t{1} << (s + kFirstSegmentBits)) * sizeof(CompactString);
  for (uint32_t n = 0; n < holders_.size(); ++n)
    if (holders_[n] && entry(n).size() > CompactString::kInlineCapacity) bytes += entry(n).size();
  return bytes;
}

}  // namespace vesk
