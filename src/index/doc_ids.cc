/*
 * Gives each record id a small number local to one index, by joining two maps: number to table
 * number, and table number back to number. Id texts stay in a RecordIdTable that counts holders,
 * and this index keeps exactly one hold for each number in use. Interning acquires first and gives
 * back the surplus hold when the id was already here; removal clears both maps before letting go.
 * Saving swaps table numbers for places in a record list, and loading turns those places into
 * holds again.
 */
#include "index/doc_ids.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vesk {

void DocIds::share(std::shared_ptr<RecordIdTable> table) {
  // Freed numbers keep their entry in table_number_, so releasing every id does not make a new
  // table acceptable.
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

// `docs` needs room for ids.size() numbers. A repeated id works: for a, b, a the third entry finds
// the number the first one took, and its extra hold is let go at the end.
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
  // Grows by at least half, so rising table numbers don't resize each time: with 8 entries, t = 10
  // gives max(11, 12) = 12.
  if (doc_of_.size() <= t) doc_of_.resize(std::max<size_t>(t + 1, doc_of_.size() + doc_of_.size() / 2), kNone);
  doc_of_[t] = doc;
  ++used_;
  return doc;
}

std::optional<uint32_t> DocIds::find(std::string_view id) const {
  // A number in use implies a table, so this test also covers a null table_.
  if (used_ == 0) return std::nullopt;
  const std::optional<uint32_t> t = table_->find(id);
  // The table may know the id only through another index sharing it, hence the check in this
  // index's own map.
  if (!t || *t >= doc_of_.size() || doc_of_[*t] == kNone) return std::nullopt;
  return doc_of_[*t];
}

void DocIds::release(uint32_t doc) {
  retire(doc);
  recycle(doc);
}

// `doc` must be in use, since its table number indexes doc_of_ unchecked. The number stays off
// free_, so take_number() cannot reuse it before recycle().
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

namespace vesk {

void DocIds::save(CheckpointSink& out, std::span<const uint32_t> place_of) const {
  std::vector<uint32_t> places(table_number_.size(), kNoPlace);
  for (size_t d = 0; d < table_number_.size(); ++d) {
    const uint32_t t = table_number_[d];
    if (t == kNone) continue;
    if (t >= place_of.size() || place_of[t] == kNoPlace) throw std::runtime_error("an indexed id is not a record");
    places[d] = place_of[t];
  }
  out.put_array(places);
  // Kept in stack order, so a loaded index hands out the same numbers next.
  out.put_array(free_);
}

void DocIds::load(CheckpointSource& in, std::span<const std::string_view> ids, std::span<const uint32_t> held) {
  if (!table_number_.empty() || used_ != 0) throw std::logic_error("DocIds::load: numbers given out already");
  if (!held.empty() && (held.size() != ids.size() || !table_)) throw std::logic_error("DocIds::load: held numbers");
  if (!table_) table_ = std::make_shared<RecordIdTable>();
  std::vector<uint32_t> places = in.get_array<uint32_t>();
  std::vector<uint32_t> free = in.get_array<uint32_t>();
  // Keeps every number below kNone, which marks an absent one.
  checkpoint_expect(places.size() < kNone, "too many document numbers");
  std::vector<uint32_t> docs;
  std::vector<std::string_view> named;
  std::vector<uint32_t> numbers;
  for (size_t d = 0; d < places.size(); ++d) {
    if (places[d] == kNoPlace) continue;
    checkpoint_expect(places[d] < ids.size(), "a document names no record");
    docs.push_back(static_cast<uint32_t>(d));
    if (held.empty()) {
      named.push_back(ids[places[d]]);
    } else {
      numbers.push_back(held[places[d]]);
    }
  }
  if (held.empty()) {
    numbers.resize(named.size());
    table_->acquire_all(named, numbers.data());
  } else {
    table_->hold_all(numbers);
  }
  // Held from here on, so that the destructor lets them go whatever follows.
  table_number_.assign(places.size(), kNone);
  uint32_t top = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    table_number_[docs[i]] = numbers[i];
    // Sizes doc_of_ to reach the largest table number: 4 and 9 give 10 entries.
    top = std::max(top, numbers[i] + 1);
  }
  used_ = docs.size();
  doc_of_.assign(top, kNone);
  for (size_t i = 0; i < docs.size(); ++i) {
    checkpoint_expect(doc_of_[numbers[i]] == kNone, "two documents name one record");
    doc_of_[numbers[i]] = docs[i];
  }
  std::vector<uint8_t> seen(places.size(), 0);
  for (const uint32_t d : free) {
    // Rejects a free number that is out of range, placed or listed twice. One neither placed nor
    // free is accepted and stays taken, as retire() leaves it.
    checkpoint_expect(d < places.size() && places[d] == kNoPlace && !seen[d], "a free number in use");
    seen[d] = 1;
  }
  free_ = std::move(free);
}

}  // namespace vesk
