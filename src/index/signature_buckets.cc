#include "index/signature_buckets.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "base/heap_ahead.h"
#include "model/backward_shift.h"

namespace vesk {

void SignatureBuckets::grow() {
  std::vector<Entry> old = std::move(table_);
  const size_t cap = old.empty() ? 16 : old.size() * 2;
  table_.assign(cap, Entry{kEmpty, 0, 0});
  mask_ = cap - 1;
  shift_ = 32 - std::countr_zero(cap);
  for (const Entry& e : old)
    if (e.value != kEmpty) table_[find_slot(e.value)] = e;
}

uint32_t SignatureBuckets::add_at(size_t slot, uint32_t value, uint32_t doc) {
  Entry& e = table_[slot];
  if (e.value == kEmpty) {
    uint32_t code;
    if (!free_codes_.empty()) {
      code = free_codes_.back();
      free_codes_.pop_back();
      value_of_code_[code] = value;
    } else {
      code = static_cast<uint32_t>(value_of_code_.size());
      value_of_code_.push_back(value);
    }
    e = Entry{value, doc, code};
    ++used_;
    return code;
  }
  if (e.ref & kList) {
    lists_[e.ref & ~kList].push_back(doc);
    return e.code;
  }
  uint32_t li;
  if (!free_lists_.empty()) {
    li = free_lists_.back();
    free_lists_.pop_back();
  } else {
    li = static_cast<uint32_t>(lists_.size());
    lists_.emplace_back();
  }
  lists_[li].clear();
  lists_[li].push_back(e.ref);
  lists_[li].push_back(doc);
  e.ref = kList | li;
  return e.code;
}

void SignatureBuckets::settle_list(size_t i) {
  Entry& e = table_[i];
  const uint32_t li = e.ref & ~kList;
  RunList& list = lists_[li];
  if (list.size() == 1) {
    list.for_each([&e](uint32_t d) { e.ref = d; });
  } else {
    erase_slot(i);
  }
  list.release();
  free_lists_.push_back(li);
}

void SignatureBuckets::erase_slot(size_t i) {
  free_codes_.push_back(table_[i].code);
  erase_by_backward_shift(
      table_.data(), mask_, i, [](const Entry& e) { return e.value == kEmpty; },
      [this](const Entry& e) { return home(e.value); }, [](Entry& e) { e = Entry{kEmpty, 0, 0}; });
  --used_;
}

}  // namespace vesk

namespace vesk {

void SignatureBuckets::save(CheckpointSink& out) const {
  out.put_array(table_);
  out.put<uint64_t>(used_);
  out.put<uint64_t>(lists_.size());
  for (const RunList& list : lists_) out.put_array(list.words());
  out.put_array(free_lists_);
  out.put_array(value_of_code_);
  out.put_array(free_codes_);
}

void SignatureBuckets::load(CheckpointSource& in, uint32_t doc_limit, bool in_place) {
  table_ = in.get_array<Entry>();
  const size_t size = table_.size();
  // As TermTable's: a value is placed by its top bits, shifted by 32 less
  // the table's bits, so a table of one slot (or of 2^32) would shift by 32.
  checkpoint_expect(size == 0 || (std::has_single_bit(size) && size >= 2 && size <= (size_t{1} << 31)),
                    "a bucket table of another size");
  mask_ = size ? size - 1 : 0;
  shift_ = size ? 32 - std::countr_zero(size) : 32;
  used_ = static_cast<size_t>(in.get<uint64_t>());
  const size_t lists = in.get_count<uint64_t>();
  lists_.clear();
  lists_.resize(lists);
  for (RunList& list : lists_) {
    const std::string_view bytes = in.get_array_bytes<uint16_t>();
    // Read in place where the words lie on 2-byte boundaries, as the file
    // puts them; elsewhere copied out first.
    const bool aligned = reinterpret_cast<uintptr_t>(bytes.data()) % alignof(uint16_t) == 0;
    std::vector<uint16_t> copied;
    std::span<const uint16_t> words(reinterpret_cast<const uint16_t*>(bytes.data()), aligned ? bytes.size() / 2 : 0);
    if (!aligned) {
      copied.resize(bytes.size() / 2);
      std::memcpy(copied.data(), bytes.data(), bytes.size());
      words = copied;
    }
    const bool borrow = in_place && aligned;
    // Many small blocks on every thread at once: the heap grows ahead of the
    // next ones in one step (base/heap_ahead.h).
    if (!borrow) grow_heap_ahead(bytes.size() + 16);
    checkpoint_expect(list.assign_words(words, doc_limit, borrow), "a bucket list");
  }
  free_lists_ = in.get_array<uint32_t>();
  value_of_code_ = in.get_array<uint32_t>();
  free_codes_ = in.get_array<uint32_t>();
  // What a lookup, an add or a removal relies on: an empty slot to end
  // every probe, references and codes in range, lists of two or more.
  size_t used = 0;
  for (const Entry& e : table_) {
    if (e.value == kEmpty) continue;
    ++used;
    checkpoint_expect(e.code < value_of_code_.size() && value_of_code_[e.code] == e.value, "a bucket's code");
    if (e.ref & kList) {
      checkpoint_expect((e.ref & ~kList) < lists_.size() && lists_[e.ref & ~kList].size() >= 2, "a bucket's list");
    } else {
      checkpoint_expect(e.ref < doc_limit, "a bucket's document");
    }
  }
  checkpoint_expect(used == used_ && used_ * 4 <= size * 3, "a bucket table's count");
  for (const uint32_t li : free_lists_) checkpoint_expect(li < lists_.size(), "a free bucket list");
  for (const uint32_t c : free_codes_) checkpoint_expect(c < value_of_code_.size(), "a free bucket code");
}

}  // namespace vesk
