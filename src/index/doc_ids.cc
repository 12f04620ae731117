#include "index/doc_ids.h"

#include <stdexcept>
#include <utility>

namespace vesk {

void DocIds::share(std::shared_ptr<RecordIdTable> table) {
  if (!table_number_.empty()) throw std::logic_error("DocIds::share: numbers given out already");
  table_ = std::move(table);
}

uint32_t DocIds::intern(std::string_view id) {
  if (!table_) table_ = std::make_shared<RecordIdTable>();
  const uint32_t t = table_->acquire(id);
  if (const uint32_t held = number_of_acquired(t); held != kNone) {
    table_->release(t);
    return held;
  }
  return take_number(t);
}

void DocIds::intern_all(std::span<const std::string_view> ids, uint32_t* docs) {
  if (ids.empty()) return;
  if (!table_) table_ = std::make_shared<RecordIdTable>();
  // One take of the shared table's lock for the whole list: indexes built
  // side by side at the open would otherwise queue on it once per id.
  std::vector<uint32_t> numbers(ids.size());
  table_->acquire_all(ids, numbers.data());
  std::vector<uint32_t> counted_twice;
  for (size_t i = 0; i < ids.size(); ++i) {
    const uint32_t t = numbers[i];
    if (const uint32_t held = number_of_acquired(t); held != kNone) {
      counted_twice.push_back(t);
      docs[i] = held;
    } else {
      docs[i] = take_number(t);
    }
  }
  // This index still holds each of these, so no number is freed here.
  if (!counted_twice.empty()) table_->release_all(counted_twice);
}

uint32_t DocIds::number_of_acquired(uint32_t t) const {
  return t < doc_of_.size() ? doc_of_[t] : kNone;
}

uint32_t DocIds::take_number(uint32_t t) {
  uint32_t doc;
  if (!free_.empty()) {
    doc = free_.back();
    free_.pop_back();
  } else {
    doc = static_cast<uint32_t>(table_number_.size());
    table_number_.push_back(kNone);
  }
  table_number_[doc] = t;
  if (doc_of_.size() <= t) doc_of_.resize(std::max<size_t>(t + 1, doc_of_.size() + doc_of_.size() / 2), kNone);
  doc_of_[t] = doc;
  ++used_;
  return doc;
}

std::optional<uint32_t> DocIds::find(std::string_view id) const {
  if (used_ == 0) return std::nullopt;
  const std::optional<uint32_t> t = table_->find(id);
  if (!t || *t >= doc_of_.size() || doc_of_[*t] == kNone) return std::nullopt;
  return doc_of_[*t];
}

void DocIds::release(uint32_t doc) {
  retire(doc);
  recycle(doc);
}

void DocIds::retire(uint32_t doc) {
  const uint32_t t = std::exchange(table_number_[doc], kNone);
  doc_of_[t] = kNone;
  --used_;
  table_->release(t);
}

void DocIds::release_all() {
  if (!table_ || used_ == 0) return;
  std::vector<uint32_t> held;
  held.reserve(used_);
  for (const uint32_t t : table_number_)
    if (t != kNone) held.push_back(t);
  table_->release_all(held);
  used_ = 0;
}

void DocIds::take(DocIds& other) noexcept {
  table_ = std::move(other.table_);
  table_number_ = std::move(other.table_number_);
  doc_of_ = std::move(other.doc_of_);
  free_ = std::move(other.free_);
  used_ = std::exchange(other.used_, 0);
  other.table_number_.clear();
  other.doc_of_.clear();
  other.free_.clear();
}

}  // namespace vesk
