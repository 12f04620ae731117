/*
 * Builds, shares and frees the in-memory log entries. Each factory turns its source into Fields,
 * allocates raw memory, constructs the entry there and returns a handle owning the first
 * reference. Positions either sit right behind the object in the same block or stay in outside
 * memory that the entry keeps alive. The last handle to go destroys the entry and frees the block.
 */
#include "storage/cached_log_entry.h"

#include <cstring>
#include <new>

#include "storage/record_log_format.h"

namespace vesk {

LogTier log_tier_of(std::string_view tier) {
  if (tier == kTierGeneral) return LogTier::kGeneral;
  if (tier == kTierUserCore) return LogTier::kUserCore;
  return LogTier::kOther;
}

CachedLogEntry::CachedLogEntry(const Fields& f, const PackedSdr* outside, std::shared_ptr<const void> keep)
    : created_at(f.created_at),
      strength(f.strength),
      pin_factor(f.pin_factor),
      reserved1(f.reserved1),
      reserved2(f.reserved2),
      tier(f.tier),
      outside_(outside),
      keep_(std::move(keep)) {}

CachedEntryPtr CachedLogEntry::build(const Fields& f, const SdrPacker& packer) {
  void* block = ::operator new(sizeof(CachedLogEntry) + packer.packed_size());
  // A null outside pointer makes sdr() look directly behind the object, which is where the next
  // line packs the positions.
  const CachedLogEntry* entry = new (block) CachedLogEntry(f, nullptr, nullptr);
  packer.pack_into(static_cast<char*>(block) + sizeof(CachedLogEntry));
  return CachedEntryPtr(entry);
}

CachedEntryPtr CachedLogEntry::make(const LogEntry& entry) {
  const Fields f{entry.created_at, entry.strength,  entry.pin_factor,
                 entry.reserved1,  entry.reserved2, log_tier_of(entry.tier)};
  if (!entry.packed) return build(f, SdrPacker(sdr_span(entry.sdr)));
  void* block = ::operator new(sizeof(CachedLogEntry));
  // The raw pointer leads into the shared buffer, and the second argument holds a reference to
  // that buffer for as long as the entry lives.
  return CachedEntryPtr(new (block) CachedLogEntry(f, &entry.packed->get(), entry.packed));
}

CachedEntryPtr CachedLogEntry::make(const LogEntryFixed& fixed, const char* positions, const SdrGrams* grams) {
  const Fields f{fixed.created_at, fixed.strength,  fixed.pin_factor,
                 fixed.reserved1,  fixed.reserved2, log_tier_of(fixed.tier)};
  return grams ? build(f, SdrPacker(*grams, positions, fixed.sdr_count)) : build(f, SdrPacker(positions, fixed.sdr_count));
}

CachedEntryPtr CachedLogEntry::restore(const Fields& f, const char* packed, size_t size) {
  // The tier may hold any byte value despite its enum type, so anything but the three known ones
  // is turned down before memory is allocated.
  if (f.tier != LogTier::kGeneral && f.tier != LogTier::kUserCore && f.tier != LogTier::kOther) return nullptr;
  void* block = ::operator new(sizeof(CachedLogEntry) + size);
  char* at = static_cast<char*>(block) + sizeof(CachedLogEntry);
  std::memcpy(at, packed, size);
  // No entry has been constructed yet, so a refusal frees the raw block without running a
  // destructor.
  if (!PackedSdr::adopt(at, size)) {
    ::operator delete(block);
    return nullptr;
  }
  return CachedEntryPtr(new (block) CachedLogEntry(f, nullptr, nullptr));
}

CachedEntryPtr CachedLogEntry::refer(const Fields& f, const char* packed, size_t size,
                                     std::shared_ptr<const void> keep) {
  if (f.tier != LogTier::kGeneral && f.tier != LogTier::kUserCore && f.tier != LogTier::kOther) return nullptr;
  // The bytes are used where they lie, so a misaligned address must be refused before they are
  // viewed as a PackedSdr.
  if (reinterpret_cast<uintptr_t>(packed) % 8 != 0) return nullptr;
  const PackedSdr* sdr = PackedSdr::adopt_in_place(packed, size);
  if (!sdr) return nullptr;
  void* block = ::operator new(sizeof(CachedLogEntry));
  return CachedEntryPtr(new (block) CachedLogEntry(f, sdr, std::move(keep)));
}

std::optional<std::string> CachedLogEntry::linked_id() const {
  // The loaded pointer keeps this string alive while it is copied, even if another thread replaces
  // the link meanwhile.
  auto p = link_.load();
  if (!p) return std::nullopt;
  return *p;
}

bool CachedLogEntry::has_link_to(std::string_view id) const {
  auto p = link_.load();
  return p && *p == id;
}

void CachedLogEntry::set_linked_id(std::optional<std::string> linked) const {
  link_.store(linked ? std::make_shared<const std::string>(std::move(*linked)) : nullptr);
}

void CachedEntryPtr::release() {
  // Whoever takes the count from 1 to 0 frees the entry. Acquire-release ordering makes the other
  // holders' earlier accesses happen before the destruction.
  if (!p_ || p_->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const CachedLogEntry* entry = std::exchange(p_, nullptr);
  // The block came from a raw operator new and may be larger than the object, so destruction and
  // deallocation are separate steps instead of a delete expression.
  entry->~CachedLogEntry();
  ::operator delete(const_cast<CachedLogEntry*>(entry));
}

}  // namespace vesk
