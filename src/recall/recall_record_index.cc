/*
 * Splits its bookkeeping into membership (the ids per namespace) and marks (the window counts and
 * Identity ids). Inserts add both and removals drop both, while a replacement redoes the marks but
 * touches membership only when the namespace or id differs. A removal finds its entries through
 * the record's own fields, so it must be given the record as it stood when it was last noted.
 */
#include "recall/recall_record_index.h"

#include <algorithm>

namespace vesk {
namespace {

bool has_window(const Record& r) { return r.valid_from.has_value() || r.valid_until.has_value(); }

// Calls f once for each distinct name of the list (lists are short).
template <class F>
void for_each_distinct(std::span<const std::string> names, F&& f) {
  // A name is passed on only if the search through the i names before it finds no equal: {"a",
  // "b", "a"} calls f for "a" and "b".
  for (size_t i = 0; i < names.size(); ++i)
    if (std::find(names.begin(), names.begin() + static_cast<ptrdiff_t>(i), names[i]) ==
        names.begin() + static_cast<ptrdiff_t>(i))
      f(names[i]);
}

}  // namespace

void RecallRecordIndex::note_insert(const Record& record) {
  add_member(record);
  add_marks(record);
}

void RecallRecordIndex::note_remove(const Record& record) {
  remove_member(record);
  remove_marks(record);
}

void RecallRecordIndex::note_replace(const Record& before, const Record& after) {
  // A record that stays in its namespace keeps its entry there.
  if (before.namespace_ != after.namespace_ || before.id != after.id) {
    remove_member(before);
    add_member(after);
  }
  // The old marks go first: if both versions are at Identity level under one id, adding first
  // would let the removal erase the entry.
  remove_marks(before);
  add_marks(after);
}

bool RecallRecordIndex::same_marks(const Record& before, const Record& after) {
  return before.namespace_ == after.namespace_ && before.id == after.id && has_window(before) == has_window(after) &&
         (before.level == Level::Identity) == (after.level == Level::Identity);
}

void RecallRecordIndex::add_member(const Record& record) {
  ids_per_namespace_[record.namespace_].insert_or_assign(record.id, true);
}

void RecallRecordIndex::remove_member(const Record& record) {
  auto it = ids_per_namespace_.find(record.namespace_);
  if (it == ids_per_namespace_.end()) return;
  it->second.erase(record.id);
  if (it->second.empty()) ids_per_namespace_.erase(it);
}

void RecallRecordIndex::add_marks(const Record& record) {
  // Noting the same windowed record twice counts it twice, unlike the id sets, so overwriting a
  // stored id must go through note_replace.
  if (has_window(record)) ++windowed_per_namespace_[record.namespace_];
  if (record.level == Level::Identity) identity_ids_.insert(record.id);
}

void RecallRecordIndex::remove_marks(const Record& record) {
  if (has_window(record)) {
    auto it = windowed_per_namespace_.find(record.namespace_);
    // An entry is dropped at zero because has_validity_window_in tests only whether the key
    // exists.
    if (it != windowed_per_namespace_.end() && --it->second == 0) windowed_per_namespace_.erase(it);
  }
  if (record.level == Level::Identity) identity_ids_.erase(record.id);
}

void RecallRecordIndex::clear() {
  ids_per_namespace_.clear();
  windowed_per_namespace_.clear();
  identity_ids_.clear();
}

bool RecallRecordIndex::has_validity_window_in(const std::optional<std::vector<std::string>>& namespaces) const {
  if (!namespaces) return windowed_per_namespace_.contains(std::string_view("default"));
  // An empty list, unlike an absent one, names no namespace and so yields false.
  for (const std::string& ns : *namespaces)
    if (windowed_per_namespace_.contains(ns)) return true;
  return false;
}

size_t RecallRecordIndex::record_count_in(std::span<const std::string> namespaces) const {
  size_t count = 0;
  for_each_distinct(namespaces, [&](const std::string& ns) {
    if (auto it = ids_per_namespace_.find(ns); it != ids_per_namespace_.end()) count += it->second.size();
  });
  return count;
}

void RecallRecordIndex::for_each_record_in(std::span<const std::string> namespaces,
                                           const std::function<void(const std::string& id)>& visit) const {
  for_each_distinct(namespaces, [&](const std::string& ns) {
    // The visitor runs while the set is being iterated, so it must not change this index.
    if (auto it = ids_per_namespace_.find(ns); it != ids_per_namespace_.end())
      for (const auto& entry : it->second) visit(entry.first);
  });
}

}  // namespace vesk
