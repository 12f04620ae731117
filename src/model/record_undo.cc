/*
 * Saves three numbers per record at construction and whole copies on keep(), both tied to the
 * record's address. changed() and roll_back() walk the saved numbers in map order and prefer a
 * record's copy where one exists.
 */
#include "model/record_undo.h"

namespace vesk {

RecordUndo::RecordUndo(RecordMap& map) {
  numbers_.reserve(map.size());
  for (auto& [id, r] : map) numbers_.push_back({&r, r.support_mass, r.conflict_mass, r.volatility});
}

void RecordUndo::keep(const Record& r) {
  // A second call for the same record copies nothing, so the first copy stands even if the record
  // has changed since.
  auto [it, fresh] = kept_.try_emplace(&r, r);
  if (!fresh) return;
  // The pass may have changed the numbers already: the copy takes them as
  // they were.
  if (position_.empty()) {
    position_.reserve(numbers_.size());
    for (size_t i = 0; i < numbers_.size(); ++i) position_.emplace(numbers_[i].record, i);
  }
  // at() throws for a record that was not in the map when the undo was made.
  const Numbers& n = numbers_[position_.at(&r)];
  it->second.support_mass = n.support_mass;
  it->second.conflict_mass = n.conflict_mass;
  it->second.volatility = n.volatility;
}

const Record& RecordUndo::before(const Record& r) const {
  auto it = kept_.find(&r);
  return it == kept_.end() ? r : it->second;
}

std::vector<RecordUndo::Change> RecordUndo::changed(const StringSet& skip) const {
  std::vector<Change> out;
  for (const Numbers& n : numbers_) {
    const Record& r = *n.record;
    if (!skip.empty() && skip.contains(r.id)) continue;
    if (auto it = kept_.find(&r); it != kept_.end()) {
      if (!(it->second == r)) out.push_back({&it->second, &r});
      continue;
    }
    const bool same_numbers =
        n.support_mass == r.support_mass && n.conflict_mass == r.conflict_mass && n.volatility == r.volatility;
    // A record holding a NaN is unequal to itself, as to its copy.
    if (!same_numbers || !(r == r)) out.push_back({&r, &r});
  }
  return out;
}

void RecordUndo::roll_back() {
  for (const Numbers& n : numbers_) {
    Record& r = *n.record;
    if (auto it = kept_.find(&r); it != kept_.end()) {
      r = std::move(it->second);
    } else {
      r.support_mass = n.support_mass;
      r.conflict_mass = n.conflict_mass;
      r.volatility = n.volatility;
    }
  }
  // The copies were moved from; clearing them also ends the `before` pointers that changed() gave
  // out for kept records.
  kept_.clear();
}

}  // namespace vesk
