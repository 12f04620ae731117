// CachedLogEntry: what the record log keeps in memory for the latest entry
// of each id, and CachedEntryPtr, the counted handle that shares it.
//
// An entry is one allocation: its fixed fields, the link, and its SDR
// positions (packed_sdr.h) right behind them, packed. An appended entry
// handed its positions packed already (the store road packs a new record's
// once, for the entry and for the record SDRs the maintenance cycle reads)
// shares that buffer instead, and an entry a mapped checkpoint gave refers
// to the checkpoint's bytes (which then stay out of the heap); either way no plain list of a record's ~4,000
// positions (8 KB) is kept once the SDR index has posted it. The id is the
// key the log files the entry under.
// The text is not kept: the record map holds every record's content, and
// VeskStorage::read_entry() reads an entry's text from the log when it is
// wanted.
//
// Everything but the link is fixed once built; the link (the id this entry
// points to, from the side map) has its own lock, an atomic shared pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/log_entry.h"
#include "storage/packed_sdr.h"

namespace vesk {

// The tier field, as far as the log reads it.
enum class LogTier : uint8_t { kGeneral, kUserCore, kOther };
LogTier log_tier_of(std::string_view tier);

class CachedEntryPtr;

class CachedLogEntry {
 public:
  // The fixed fields, as one value.
  struct Fields {
    double created_at;
    float strength;
    float pin_factor;
    uint32_t reserved1;
    uint32_t reserved2;
    LogTier tier;
  };

  // The entry as appended.
  static CachedEntryPtr make(const LogEntry& entry);
  // The entry as scanned: its fixed part and, at `positions`, its
  // `fixed.sdr_count` little-endian positions; with `grams`, the settled
  // n-gram form of exactly those positions (sdr_grams.h), kept instead.
  static CachedEntryPtr make(const LogEntryFixed& fixed, const char* positions, const SdrGrams* grams = nullptr);
  // The entry as a checkpoint kept it: its fields and the `size` bytes of a
  // packed SDR copied out of another entry (PackedSdr::adopt()). Null when
  // those bytes are not a packed SDR.
  static CachedEntryPtr restore(const Fields& f, const char* packed, size_t size);
  // The same, leaving the bytes where they are (8-byte aligned, in memory
  // that `keep` holds, such as a mapped checkpoint) instead of copying
  // them. Null when they are not a packed SDR, or are one of the plain form
  // (which would have to be written to: restore() takes those).
  static CachedEntryPtr refer(const Fields& f, const char* packed, size_t size, std::shared_ptr<const void> keep);

  Fields fields() const { return Fields{created_at, strength, pin_factor, reserved1, reserved2, tier}; }

  CachedLogEntry(const CachedLogEntry&) = delete;
  CachedLogEntry& operator=(const CachedLogEntry&) = delete;

  const double created_at;
  const float strength;
  const float pin_factor;
  const uint32_t reserved1;
  const uint32_t reserved2;
  const LogTier tier;

  // The positions; empty when the entry has none.
  const PackedSdr& sdr() const {
    if (outside_) return *outside_;
    return *std::launder(reinterpret_cast<const PackedSdr*>(reinterpret_cast<const char*>(this) + sizeof(CachedLogEntry)));
  }

  std::optional<std::string> linked_id() const;
  bool has_link_to(std::string_view id) const;
  void set_linked_id(std::optional<std::string> linked) const;

 private:
  CachedLogEntry(const Fields& f, const PackedSdr* outside, std::shared_ptr<const void> keep);
  static CachedEntryPtr build(const Fields& f, const SdrPacker& packer);

  friend class CachedEntryPtr;
  mutable std::atomic<uint32_t> refs_{1};
  mutable std::atomic<std::shared_ptr<const std::string>> link_;
  // Positions held outside the entry (an appended entry's shared buffer, or
  // a mapped checkpoint's bytes) and what keeps them; else null, and they
  // follow the entry.
  const PackedSdr* const outside_;
  const std::shared_ptr<const void> keep_;
};
// The positions (unless shared) follow the fields, 8-byte aligned.
static_assert(sizeof(CachedLogEntry) % 8 == 0);

// Shares a CachedLogEntry by reference count, like a shared pointer to a
// const entry, in one word and without a separate control block.
class CachedEntryPtr {
 public:
  CachedEntryPtr() = default;
  CachedEntryPtr(std::nullptr_t) {}
  CachedEntryPtr(const CachedEntryPtr& other) : p_(other.p_) {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  CachedEntryPtr(CachedEntryPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  CachedEntryPtr& operator=(CachedEntryPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~CachedEntryPtr() { release(); }

  const CachedLogEntry* get() const { return p_; }
  const CachedLogEntry* operator->() const { return p_; }
  const CachedLogEntry& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  friend class CachedLogEntry;
  explicit CachedEntryPtr(const CachedLogEntry* adopted) : p_(adopted) {}
  void release();

  const CachedLogEntry* p_ = nullptr;
};

}  // namespace vesk
