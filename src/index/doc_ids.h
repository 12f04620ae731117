// Interning of record ids as 32-bit document numbers inside an in-memory
// index. Postings then hold 4-byte numbers instead of id strings. Numbers
// freed by a removal are handed out again, the last freed first, so an
// index's numbering depends only on its own inserts and removals.
//
// The id texts live in a RecordIdTable, which indexes naming the same
// records share (share()): each id is held there once, and an index keeps
// only its two 4-byte maps between its numbers and the table's. An index
// given no table makes its own at its first id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/checkpoint_bytes.h"
#include "index/record_id_table.h"

namespace vesk {

struct TransparentStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class DocIds {
 public:
  DocIds() = default;
  explicit DocIds(std::shared_ptr<RecordIdTable> table) : table_(std::move(table)) {}
  DocIds(const DocIds&) = delete;
  DocIds& operator=(const DocIds&) = delete;
  DocIds(DocIds&& other) noexcept { take(other); }
  DocIds& operator=(DocIds&& other) noexcept {
    if (this != &other) {
      release_all();
      take(other);
    }
    return *this;
  }
  ~DocIds() { release_all(); }

  // Keeps the ids in `table` from now on. Only before the first number is
  // given out.
  void share(std::shared_ptr<RecordIdTable> table);

  // The id's number, assigning one when the id is new.
  uint32_t intern(std::string_view id);
  // intern() of each id in turn, the numbers written to `docs`: the same
  // numbers, with one take of the shared table's lock.
  void intern_all(std::span<const std::string_view> ids, uint32_t* docs);
  std::optional<uint32_t> find(std::string_view id) const;
  // The id of a number in use (valid while it stays in use); empty for a
  // number below limit() that is not in use.
  std::string_view id(uint32_t doc) const {
    const uint32_t t = table_number_[doc];
    return t == kNone ? std::string_view() : table_->id(t);
  }
  bool in_use(uint32_t doc) const { return doc < table_number_.size() && table_number_[doc] != kNone; }
  // Forgets the id of a number in use; the number becomes free.
  void release(uint32_t doc);
  // Forgets the id of a number in use but keeps the number taken, for an
  // index that still holds postings under it: recycle() frees it once they
  // are gone.
  void retire(uint32_t doc);
  void recycle(uint32_t doc) { free_.push_back(doc); }
  // The checkpoint form: each number's place in a list of the records
  // (`place_of` by table number), kNoPlace where the number is not in use,
  // then the free numbers in the order they are handed out. Throws
  // std::runtime_error when an id held has no place.
  static constexpr uint32_t kNoPlace = 0xffffffffu;
  void save(CheckpointSink& out, std::span<const uint32_t> place_of) const;
  // Reads that form into empty maps that share their table; `ids` is the
  // list the places index. `held`, when not empty, is each listed id's
  // number in that table, which the caller holds while this runs: the ids
  // are then not looked up, their numbers gain a holder each. Throws
  // CheckpointDamaged.
  void load(CheckpointSource& in, std::span<const std::string_view> ids, std::span<const uint32_t> held = {});
  // Above every number in use.
  uint32_t limit() const { return static_cast<uint32_t>(table_number_.size()); }
  size_t size() const { return used_; }
  // The table the ids are kept in; null before the first id or share().
  const std::shared_ptr<RecordIdTable>& table() const { return table_; }
  // The heap of this index's maps (the shared table not counted).
  size_t heap_bytes() const {
    return (table_number_.capacity() + doc_of_.capacity() + free_.capacity()) * sizeof(uint32_t);
  }

 private:
  static constexpr uint32_t kNone = 0xffffffffu;
  // Lets go of every table number held.
  void release_all();
  // This index's number for a table number it holds, or kNone.
  uint32_t number_of_acquired(uint32_t t) const;
  // Gives the table number `t`, just acquired, this index's next number.
  uint32_t take_number(uint32_t t);
  void take(DocIds& other) noexcept;

  std::shared_ptr<RecordIdTable> table_;
  std::vector<uint32_t> table_number_;  // by number: the id's table number, or kNone when not in use
  std::vector<uint32_t> doc_of_;        // by table number: this index's number, or kNone
  std::vector<uint32_t> free_;
  size_t used_ = 0;
};

}  // namespace vesk
