// The bucket map of one MinHash signature position: value -> documents.
//
// A flat open-addressing table (linear probing, backward-shift deletion) of
// 12-byte entries. Nearly every value belongs to one document, which the entry
// holds inline; a value shared by several documents (near-duplicate texts)
// points to a list kept aside (RunList, two bytes a document). No allocation
// per value.
//
// Each value in the map also has a code: a small number, unique among the
// values present, that stays the value's while any document is under it and
// is handed out again (the last freed first) once the value has left. The
// n-gram index keeps its documents' signatures as codes: a map holds a few
// hundred to a few thousand values, so a code fits in 16 bits where the
// value takes 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/checkpoint_bytes.h"
#include "index/prefetch.h"
#include "index/run_list.h"

namespace vesk {

class SignatureBuckets {
 public:
  // Document numbers must be below 2^31. Returns the value's code.
  // Inline for the common case of a bulk load, a value that has a list
  // already.
  uint32_t add(uint32_t value, uint32_t doc) {
    make_room();
    const size_t i = find_slot(value);
    const Entry& e = table_[i];
    if (e.value == value && (e.ref & kList)) {
      lists_[e.ref & ~kList].push_back(doc);
      return e.code;
    }
    return add_at(i, value, doc);
  }
  // Removes every occurrence of the document under the value.
  void remove(uint32_t value, uint32_t doc) {
    remove_if(value, [doc](uint32_t d) { return d == doc; });
  }
  // Removes the documents under the value for which gone(doc) holds, in one
  // pass over its list; the others keep their order.
  template <class Gone>
  void remove_if(uint32_t value, Gone&& gone) {
    if (table_.empty()) return;
    const size_t i = find_slot(value);
    Entry& e = table_[i];
    if (e.value == kEmpty) return;
    if (!(e.ref & kList)) {
      if (gone(e.ref)) erase_slot(i);
      return;
    }
    RunList& list = lists_[e.ref & ~kList];
    list.erase_if(gone);
    if (list.size() > 1) return;
    settle_list(i);
  }

  template <class F>
  void for_each(uint32_t value, F&& f) const {
    if (table_.empty()) return;
    for (size_t i = home(value);; i = (i + 1) & mask_) {
      const Entry& e = table_[i];
      if (e.value == kEmpty) return;
      if (e.value != value) continue;
      if (e.ref & kList) {
        lists_[e.ref & ~kList].for_each(f);
      } else {
        f(e.ref);
      }
      return;
    }
  }

  // The documents under a value (empty when none), valid until the next
  // change of the buckets.
  RunListView documents(uint32_t value) const { return lookup(value).documents; }
  // The documents under a value and its code (kNoCode and no documents when
  // the value is not in the map).
  static constexpr uint32_t kNoCode = 0xffffffffu;
  struct Found {
    RunListView documents;
    uint32_t code = kNoCode;
  };
  Found lookup(uint32_t value) const {
    if (table_.empty()) return {};
    for (size_t i = home(value);; i = (i + 1) & mask_) {
      const Entry& e = table_[i];
      if (e.value == kEmpty) return {};
      if (e.value != value) continue;
      if (e.ref & kList) return {lists_[e.ref & ~kList].view(), e.code};
      return {RunListView{nullptr, 0, 1, e.ref}, e.code};
    }
  }
  // The value of a code in use.
  uint32_t value_of(uint32_t code) const { return value_of_code_[code]; }

  size_t values() const { return used_; }
  // Above every code given out.
  size_t code_limit() const { return value_of_code_.size(); }

  // Gives back the capacity the lists grew beyond their documents: a bulk
  // load appends to each list one document at a time, and the growth left
  // over is about half again the postings themselves.
  void shrink_lists() {
    for (RunList& list : lists_) list.shrink_to_fit();
  }

  // Asks for the cache line where a lookup or add of the value starts: the
  // callers touch one value in each of 128 tables, so issuing all 128
  // before the first lookup overlaps their cache misses.
  void prefetch(uint32_t value) const {
    if (!table_.empty()) prefetch_line(&table_[home(value)]);
  }
  // The next stage for a value that has a list (most values of a large
  // index are shared by several documents): its list's record. Looks the
  // value up in the table, whose line prefetch() fetched.
  void prefetch_list(uint32_t value) const {
    if (const Entry* e = listed(value)) prefetch_line(&lists_[e->ref & ~kList]);
  }

  // An add in stages, for a caller that adds to many tables at once and
  // overlaps their cache misses: make_room() first (it may grow the table),
  // then prefetch(value); slot_of(value) once that line has landed (it
  // fetches the value's list record); prefetch_list_end(slot) once that has
  // landed; add_at(slot, value, doc) last. The slot holds until the next
  // change of the table. add() is the same in one call; add_at returns the
  // value's code.
  void make_room() {
    if ((used_ + 1) * 4 > table_.size() * 3) grow();  // load factor at most 3/4
  }
  size_t slot_of(uint32_t value) const {
    const size_t i = find_slot(value);
    const Entry& e = table_[i];
    if (e.value != kEmpty && (e.ref & kList)) prefetch_line(&lists_[e.ref & ~kList]);
    return i;
  }
  void prefetch_list_end(size_t slot) const {
    const Entry& e = table_[slot];
    if (e.value == kEmpty || !(e.ref & kList)) return;
    prefetch_line(lists_[e.ref & ~kList].end());
  }
  uint32_t add_at(size_t slot, uint32_t value, uint32_t doc);

  // The whole map in the checkpoint form (checkpoint_bytes.h), and read back
  // into an empty map: load() throws CheckpointDamaged when what it reads
  // could not be such a map (a document from `doc_limit` up among them).
  // With `in_place`, the lists read their words in place from the bytes
  // `in` reads, which the caller keeps alive while the map lives.
  void save(CheckpointSink& out) const;
  void load(CheckpointSource& in, uint32_t doc_limit, bool in_place = false);

 private:
  struct Entry {
    uint32_t value;
    uint32_t ref;  // a document, or kList | index into lists_
    uint32_t code;
  };
 public:
  // Written whole by save(): part of the checkpoint's layout.
  static constexpr size_t kEntryBytes = sizeof(Entry);
 private:
  static constexpr uint32_t kEmpty = 0xffffffffu;  // signature values are below 2^31 - 1
  static constexpr uint32_t kList = 0x80000000u;

  size_t home(uint32_t value) const { return (value * 0x9e3779b1u) >> shift_; }
  // The value's entry when it points to a list, else null.
  const Entry* listed(uint32_t value) const {
    if (table_.empty()) return nullptr;
    for (size_t i = home(value);; i = (i + 1) & mask_) {
      const Entry& e = table_[i];
      if (e.value == kEmpty) return nullptr;
      if (e.value == value) return (e.ref & kList) ? &e : nullptr;
    }
  }
  // The value's slot, or its empty slot.
  size_t find_slot(uint32_t value) const {
    size_t i = home(value);
    while (table_[i].value != kEmpty && table_[i].value != value) i = (i + 1) & mask_;
    return i;
  }
  void grow();
  void erase_slot(size_t i);
  // The entry at slot i, whose list has at most one document left, holds
  // that document inline or leaves the table; the list is freed.
  void settle_list(size_t i);

  std::vector<Entry> table_;
  size_t mask_ = 0;
  int shift_ = 32;
  size_t used_ = 0;
  std::vector<RunList> lists_;
  std::vector<uint32_t> free_lists_;
  std::vector<uint32_t> value_of_code_;  // by code; a freed code's entry is stale
  std::vector<uint32_t> free_codes_;
};

}  // namespace vesk
