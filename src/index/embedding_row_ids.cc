/*
 * Maps ids to row numbers and back. A lookup hashes the id and probes forward from its home slot
 * until the id or an empty slot turns up, reading stored ids through each row's offset into the
 * arena. Appends grow the index before they probe it. Removal settles the index before the
 * offsets, because finding a row's slot means hashing the id that its offset leads to. Compaction
 * rewrites only the arena and the offsets, so row numbers stay as they are.
 */
#include "index/embedding_row_ids.h"

#include <bit>
#include <utility>

#include "base/string_hash.h"
#include "model/backward_shift.h"

namespace vesk {

namespace {

// The entry at p: its id, and the bytes the entry takes.
std::string_view entry_id(const char* p, size_t* entry_bytes = nullptr) {
  uint64_t n = 0;
  size_t i = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = static_cast<uint8_t>(p[i++]);
    // The lowest seven bits come first: bytes 0xac 0x02 give 44 + (2 << 7) = 300, and that entry
    // takes 302 bytes.
    n |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) break;
  }
  if (entry_bytes) *entry_bytes = i + n;
  return std::string_view(p + i, n);
}

}  // namespace

uint32_t EmbeddingRowIds::hash_of(std::string_view id) { return static_cast<uint32_t>(hash_string(id) >> 32); }

std::string_view EmbeddingRowIds::operator[](size_t row) const { return entry_id(arena_.data() + starts_[row]); }

size_t EmbeddingRowIds::slot_of(std::string_view id, uint32_t hash) const {
  // Ends because the load limit leaves at least one slot empty. The hash is compared first, so a
  // slot with a different one costs no read of the arena.
  for (size_t i = home(hash);; i = (i + 1) & mask_) {
    const Slot& s = index_[i];
    if (s.row == kEmpty || (s.hash == hash && (*this)[s.row] == id)) return i;
  }
}

size_t EmbeddingRowIds::slot_of_row(uint32_t row) const {
  size_t i = home(hash_of((*this)[row]));
  while (index_[i].row != row) i = (i + 1) & mask_;
  return i;
}

std::optional<uint32_t> EmbeddingRowIds::find(std::string_view id) const {
  // With no slots, shift_ is 32, too wide a shift for home()'s 32-bit product.
  if (index_.empty()) return std::nullopt;
  const Slot& s = index_[slot_of(id, hash_of(id))];
  if (s.row == kEmpty) return std::nullopt;
  return s.row;
}

void EmbeddingRowIds::prefetch(std::string_view id) const {
  if (!index_.empty()) __builtin_prefetch(&index_[home(hash_of(id))]);
}

void EmbeddingRowIds::grow_index(size_t capacity) {
  std::vector<Slot> old = std::move(index_);
  index_.assign(capacity, Slot{0, kEmpty});
  mask_ = capacity - 1;
  // home() keeps the product's top bits: 16 slots give a shift of 28 and homes 0 to 15.
  shift_ = 32 - std::countr_zero(capacity);
  for (const Slot& s : old) {
    if (s.row == kEmpty) continue;
    size_t i = home(s.hash);
    while (index_[i].row != kEmpty) i = (i + 1) & mask_;
    index_[i] = s;
  }
}

void EmbeddingRowIds::append_entry(std::string_view id) {
  starts_.push_back(arena_.size());
  uint64_t n = id.size();
  // Runs once even for an empty id, which still gets its zero length byte.
  do {
    const uint8_t b = static_cast<uint8_t>(n & 0x7f);
    n >>= 7;
    arena_.push_back(static_cast<char>(n ? b | 0x80 : b));
  } while (n);
  arena_.append(id);
}

uint32_t EmbeddingRowIds::push_back(std::string_view id) {
  // Counts the row to come: the 14th still fits 16 slots (112 against 112), the 15th doubles them.
  if ((starts_.size() + 1) * 8 > index_.size() * 7) grow_index(index_.empty() ? 16 : index_.size() * 2);
  const uint32_t hash = hash_of(id);
  const uint32_t row = static_cast<uint32_t>(starts_.size());
  index_[slot_of(id, hash)] = Slot{hash, row};
  append_entry(id);
  return row;
}

std::pair<uint32_t, bool> EmbeddingRowIds::find_or_push_back(std::string_view id) {
  // Grown first, as for a new id: growing early changes no row.
  if ((starts_.size() + 1) * 8 > index_.size() * 7) grow_index(index_.empty() ? 16 : index_.size() * 2);
  const uint32_t hash = hash_of(id);
  // The reference outlives append_entry, which leaves the index alone.
  Slot& slot = index_[slot_of(id, hash)];
  if (slot.row != kEmpty) return {slot.row, false};
  const uint32_t row = static_cast<uint32_t>(starts_.size());
  slot = Slot{hash, row};
  append_entry(id);
  return {row, true};
}

void EmbeddingRowIds::erase(uint32_t row) {
  const uint32_t last = static_cast<uint32_t>(starts_.size() - 1);
  size_t entry_bytes = 0;
  entry_id(arena_.data() + starts_[row], &entry_bytes);
  erase_by_backward_shift(
      index_.data(), mask_, slot_of_row(row), [](const Slot& s) { return s.row == kEmpty; },
      [this](const Slot& s) { return home(s.hash); }, [](Slot& s) { s = Slot{0, kEmpty}; });
  if (row != last) {
    // Searched after the shift, which may have moved this slot, and while starts_[last] still
    // leads to the id to hash.
    index_[slot_of_row(last)].row = row;
    starts_[row] = starts_[last];
  }
  starts_.pop_back();
  dead_bytes_ += entry_bytes;
  if (starts_.empty()) {
    clear();
  } else if (dead_bytes_ > arena_.size() / 2) {
    compact_arena();
  }
}

void EmbeddingRowIds::compact_arena() {
  // Moved out so the ids stay readable while arena_ is filled again.
  std::string old = std::move(arena_);
  std::vector<uint64_t> starts = std::move(starts_);
  arena_.clear();
  arena_.reserve(old.size() - dead_bytes_);
  starts_.clear();
  starts_.reserve(starts.size());
  for (uint64_t start : starts) append_entry(entry_id(old.data() + start));
  dead_bytes_ = 0;
}

void EmbeddingRowIds::rebuild_index() {
  size_t capacity = 16;
  while (starts_.size() * 8 > capacity * 7) capacity *= 2;
  index_.assign(capacity, Slot{0, kEmpty});
  mask_ = capacity - 1;
  shift_ = 32 - std::countr_zero(capacity);
  for (uint32_t row = 0; row < starts_.size(); ++row) {
    const uint32_t hash = hash_of((*this)[row]);
    size_t i = home(hash);
    while (index_[i].row != kEmpty) i = (i + 1) & mask_;
    index_[i] = Slot{hash, row};
  }
}

void EmbeddingRowIds::retain(std::span<const uint8_t> keep) {
  size_t kept = 0;
  for (size_t row = 0; row < starts_.size(); ++row) {
    if (keep[row]) {
      // kept never passes row, so no offset is overwritten before it is read.
      starts_[kept++] = starts_[row];
    } else {
      size_t entry_bytes = 0;
      entry_id(arena_.data() + starts_[row], &entry_bytes);
      dead_bytes_ += entry_bytes;
    }
  }
  if (kept == starts_.size()) return;
  if (kept == 0) {
    clear();
    return;
  }
  starts_.resize(kept);
  if (dead_bytes_ > arena_.size() / 2) compact_arena();
  // The surviving rows may have new numbers, which the old slots do not hold.
  rebuild_index();
}

void EmbeddingRowIds::reserve(size_t rows, size_t id_bytes) {
  starts_.reserve(rows);
  // Allows one length byte per id; longer lengths may make the arena grow later.
  arena_.reserve(id_bytes + rows);
  size_t capacity = index_.empty() ? 16 : index_.size();
  while (rows * 8 > capacity * 7) capacity *= 2;
  if (capacity > index_.size()) grow_index(capacity);
}

void EmbeddingRowIds::clear() {
  arena_.clear();
  starts_.clear();
  dead_bytes_ = 0;
  index_.clear();
  mask_ = 0;
  shift_ = 32;
}

}  // namespace vesk
