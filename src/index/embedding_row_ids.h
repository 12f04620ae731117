// EmbeddingRowIds: the ids of the embedding matrix's rows, row by row, and
// the row of each id.
//
// Each id is held once. The ids lie back to back in one byte arena, each
// behind its length (a LEB128 varint, one byte below 128), and a row keeps
// the offset of its id's entry: an id costs its own bytes plus about nine,
// where a string per row and a map holding a second copy of it cost some 180
// bytes of heap beside the id. Rows are found through an open-addressing
// index of (32-bit hash, row) pairs: linear probing, at most seven eighths
// full, backward-shift deletion, grown by doubling without hashing an id
// again.
//
// Removing a row moves the last row into its place, as the matrix moves its
// vectors; the arena bytes of removed ids are given back once they make up
// half of it, by writing the live ids out again in row order.
//
// Not thread-safe: the matrix's owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

class EmbeddingRowIds {
 public:
  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }

  // The id of a row (valid until the next change).
  std::string_view operator[](size_t row) const;
  std::optional<uint32_t> find(std::string_view id) const;
  // Starts loading the index line a find() of the id begins with.
  void prefetch(std::string_view id) const;

  // Appends a row for an id that has none; returns the row.
  uint32_t push_back(std::string_view id);
  // The row of the id and false, or a row appended for it and true: one
  // lookup where find() then push_back() take two.
  std::pair<uint32_t, bool> find_or_push_back(std::string_view id);
  // Removes a row, moving the last row into its place.
  void erase(uint32_t row);
  // Keeps the rows whose flag is set (one per row), in their order.
  void retain(std::span<const uint8_t> keep);
  // Room for `rows` rows whose ids hold `id_bytes` bytes in all.
  void reserve(size_t rows, size_t id_bytes);
  void clear();

 private:
  struct Slot {
    uint32_t hash;
    uint32_t row;  // kEmpty: an empty slot
  };
  static constexpr uint32_t kEmpty = 0xffffffffu;

  static uint32_t hash_of(std::string_view id);
  size_t home(uint32_t hash) const { return (hash * 0x9e3779b1u) >> shift_; }
  // The slot holding the row of the id, or the empty slot where it would
  // go. The index must not be empty.
  size_t slot_of(std::string_view id, uint32_t hash) const;
  // The slot holding a row (which must be present).
  size_t slot_of_row(uint32_t row) const;
  void grow_index(size_t capacity);
  void append_entry(std::string_view id);
  // Writes the live ids out again in row order.
  void compact_arena();
  void rebuild_index();

  std::string arena_;            // (varint length, id bytes) entries
  std::vector<uint64_t> starts_;  // per row: offset of its entry in arena_
  size_t dead_bytes_ = 0;         // arena bytes of removed ids
  std::vector<Slot> index_;       // empty, or a power of two of slots
  size_t mask_ = 0;
  int shift_ = 32;
};

}  // namespace vesk
