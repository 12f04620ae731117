#include "index/signature_buckets.h"

#include <algorithm>
#include <bit>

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
