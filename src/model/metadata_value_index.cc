/*
 * Keeps one table per indexed metadata key, from each value to the ids of the records holding it,
 * so that a lookup need not scan the map. The note functions keep the tables in step with single
 * changes, while rebuild refills them from a whole map through Reader. Queries turn the ids back
 * into records of the map passed in and answer in that map's order. A key without a table is
 * answered by scanning the map, which gives the same order.
 */
#include "model/metadata_value_index.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vesk {
namespace {

// The ids' records in the map's order; ids the map does not hold are left out.
template <class Ids>
std::vector<const Record*> in_map_order(const RecordMap& map, const Ids& ids) {
  // Each record is paired with its position in the map, because the id lists do not stay in map
  // order: later additions go to the end and removals reorder them.
  std::vector<std::pair<size_t, const Record*>> ranked;
  ranked.reserve(ids.size());
  for (std::string_view id : ids) {
    auto it = map.find(id);
    if (it != map.end()) ranked.emplace_back(map.order(it), &it->second);
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Record*> out;
  out.reserve(ranked.size());
  for (const auto& [rank, record] : ranked) out.push_back(record);
  return out;
}

}  // namespace

// A repeated key gets one table only. A table's position in the list is the number that Reader
// reports in its finds.
MetadataValueIndex::MetadataValueIndex(std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (!table(key)) tables_.push_back(KeyTable{std::string(key), {}});
  }
}

// Null means the key is not indexed, which the queries take as the signal to scan.
const MetadataValueIndex::KeyTable* MetadataValueIndex::table(std::string_view key) const {
  for (const KeyTable& t : tables_)
    if (t.key == key) return &t;
  return nullptr;
}

// Appends without looking for the id, so adding a record twice lists it twice; a changed record
// must go through note_replace.
void MetadataValueIndex::add(const Record& r) {
  for (KeyTable& t : tables_) {
    auto it = r.metadata.find(t.key);
    if (it != r.metadata.end()) t.ids_by_value[it->second].push_back(r.id);
  }
}

// Finds the list by the value the record holds now, so it must be given the record as it was when
// added.
void MetadataValueIndex::remove(const Record& r) {
  for (KeyTable& t : tables_) {
    auto it = r.metadata.find(t.key);
    if (it == r.metadata.end()) continue;
    auto held = t.ids_by_value.find(it->second);
    if (held == t.ids_by_value.end()) continue;
    std::vector<std::string>& ids = held->second;
    // The last id fills the gap instead of shifting the rest: removing A from A, B, C leaves C, B.
    auto pos = std::find(ids.begin(), ids.end(), r.id);
    if (pos != ids.end()) {
      *pos = std::move(ids.back());
      ids.pop_back();
    }
    // Dropping the emptied value keeps for_each_held from visiting values that no record holds.
    if (ids.empty()) t.ids_by_value.erase(held);
  }
}

void MetadataValueIndex::note_insert(const Record& r) { add(r); }

// The id counts as well, since the tables store ids. A key absent from both records is no
// difference; a key present in just one is.
bool MetadataValueIndex::same_values(const Record& before, const Record& after) const {
  bool same = before.id == after.id;
  for (const KeyTable& t : tables_) {
    if (!same) break;
    auto a = before.metadata.find(t.key), b = after.metadata.find(t.key);
    const bool has_a = a != before.metadata.end(), has_b = b != after.metadata.end();
    same = has_a == has_b && (!has_a || a->second == b->second);
  }
  return same;
}

void MetadataValueIndex::note_replace(const Record& before, const Record& after) {
  // Most replacements leave the indexed values alone (a recall's bookkeeping,
  // a content edit): nothing to do then.
  if (same_values(before, after)) return;
  remove(before);
  add(after);
}

void MetadataValueIndex::note_remove(const Record& r) { remove(r); }

// Prepares a quick test that turns away most foreign keys before the binary search. For each first
// byte, a 64-bit mask has a bit set for every key length in use: the key "source" sets bit 6 in
// the entry for 's'. An empty key has no first byte and a length of 64 or more has no bit, so one
// such key turns the test off.
MetadataValueIndex::Reader::Reader(const MetadataValueIndex& index) {
  const std::vector<KeyTable>& tables = index.tables_;
  keys_.reserve(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) keys_.emplace_back(tables[i].key, static_cast<uint32_t>(i));
  std::sort(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, table] : keys_) {
    if (key.empty() || key.size() >= 64) {
      search_every_entry_ = true;
    } else {
      lengths_by_first_[static_cast<unsigned char>(key[0])] |= uint64_t{1} << key.size();
    }
  }
}

void MetadataValueIndex::Reader::read(const Record& r, std::vector<Found>& out) const {
  for (const auto& [key, value] : r.metadata) {
    const std::string_view held(key);
    if (!search_every_entry_ &&
        (held.empty() || held.size() >= 64 ||
         !(lengths_by_first_[static_cast<unsigned char>(held[0])] >> held.size() & 1))) {
      continue;
    }
    // The mask can let a wrong key through, as "status" passes when only "source" is indexed, so
    // the exact comparison below decides.
    auto k = std::lower_bound(keys_.begin(), keys_.end(), held,
                              [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
    if (k != keys_.end() && k->first == held) out.push_back({k->second, std::string_view(value), &r});
  }
}

// Looks up by view first, so a string is built for the value only when it is new.
void MetadataValueIndex::file(KeyTable& t, std::string_view value, const std::string& id) {
  auto held = t.ids_by_value.find(value);
  if (held == t.ids_by_value.end()) held = t.ids_by_value.emplace(std::string(value), std::vector<std::string>{}).first;
  held->second.push_back(id);
}

void MetadataValueIndex::rebuild(const RecordMap& map) {
  const Reader reader(*this);
  // Below this one thread reads the records as quickly as starting the
  // worker threads would.
  constexpr size_t kMinSideBySide = 8192;
  if (map.size() < kMinSideBySide) {
    std::vector<Found> found;
    for (const auto& entry : map) reader.read(entry.second, found);
    rebuild_from(std::span(&found, 1));
    return;
  }
  // The reading of every record's metadata, the bulk of the work, is split
  // among the worker threads by blocks of consecutive records; each block
  // lists its finds in map order. The finds (few: most records hold none
  // of the keys) are then filed block after block, so the tables get their
  // values and ids in the very order the one-thread pass files them.
  constexpr size_t kBlock = 4096;
  // Pointers in a vector let each block start at its own offset; the map must not change until the
  // finds are filed, as these point into its records.
  std::vector<const Record*> in_order;
  in_order.reserve(map.size());
  for (const auto& [id, r] : map) in_order.push_back(&r);
  // Rounds up, so 10000 records make three blocks of 4096, 4096 and 1808.
  std::vector<std::vector<Found>> found((in_order.size() + kBlock - 1) / kBlock);
  // Each task appends only to its own list, so no lock is needed.
  tbb::parallel_for(size_t{0}, found.size(), [&](size_t b) {
    const size_t first = b * kBlock, last = std::min(in_order.size(), first + kBlock);
    // Each record costs a few dependent cache misses (the record, its
    // metadata's entries): the records some way ahead are fetched first,
    // their entries then, so that the misses overlap.
    constexpr size_t kAhead = 8;
    // The loop below fetches 16 records ahead, so the first 16 have to be requested here.
    for (size_t i = first; i < std::min(last, first + 2 * kAhead); ++i) __builtin_prefetch(&in_order[i]->metadata);
    for (size_t i = first; i < last; ++i) {
      if (i + 2 * kAhead < last) __builtin_prefetch(&in_order[i + 2 * kAhead]->metadata);
      if (i + kAhead < last) {
        const MetadataMap& ahead = in_order[i + kAhead]->metadata;
        // The emptiness test matters because an empty map has no first entry to take the address
        // of.
        if (!ahead.empty()) __builtin_prefetch(&*ahead.begin());
      }
      reader.read(*in_order[i], found[b]);
    }
  });
  rebuild_from(found);
}

// Replaces all former contents, but keeps the tables themselves, whose positions the finds refer
// to.
void MetadataValueIndex::rebuild_from(std::span<const std::vector<Found>> found) {
  for (KeyTable& t : tables_) t.ids_by_value.clear();
  for (const std::vector<Found>& block : found)
    for (const Found& f : block) file(tables_[f.table], f.value, f.record->id);
}

void MetadataValueIndex::for_each_held(
    const std::function<void(std::string_view, std::string_view, std::span<const std::string>)>& visit) const {
  for (const KeyTable& t : tables_)
    for (const auto& [value, ids] : t.ids_by_value) visit(t.key, value, ids);
}

// The scan needs no sorting, as it already walks the map in order.
std::vector<const Record*> MetadataValueIndex::records_with_value(const RecordMap& map, std::string_view key,
                                                                  std::string_view value) const {
  const KeyTable* t = table(key);
  if (!t) {
    std::vector<const Record*> out;
    for (const auto& [id, r] : map) {
      auto it = r.metadata.find(key);
      if (it != r.metadata.end() && it->second == value) out.push_back(&r);
    }
    return out;
  }
  auto held = t->ids_by_value.find(value);
  if (held == t->ids_by_value.end()) return {};
  return in_map_order(map, held->second);
}

// Tracks the lowest position instead of sorting the holders: positions 7, 3 and 5 give the record
// at 3.
const Record* MetadataValueIndex::first_with_value(const RecordMap& map, std::string_view key,
                                                   std::string_view value) const {
  const KeyTable* t = table(key);
  if (!t) {
    for (const auto& [id, r] : map) {
      auto it = r.metadata.find(key);
      if (it != r.metadata.end() && it->second == value) return &r;
    }
    return nullptr;
  }
  auto held = t->ids_by_value.find(value);
  if (held == t->ids_by_value.end()) return nullptr;
  const Record* first = nullptr;
  size_t first_rank = 0;
  for (const std::string& id : held->second) {
    auto it = map.find(id);
    // Ids that this map does not hold are passed over, as in_map_order does.
    if (it == map.end()) continue;
    const size_t rank = map.order(it);
    if (!first || rank < first_rank) {
      first = &it->second;
      first_rank = rank;
    }
  }
  return first;
}

std::vector<const Record*> MetadataValueIndex::records_with_key(const RecordMap& map, std::string_view key) const {
  const KeyTable* t = table(key);
  if (!t) {
    std::vector<const Record*> out;
    for (const auto& [id, r] : map)
      if (r.metadata.contains(key)) out.push_back(&r);
    return out;
  }
  std::vector<std::string_view> ids;
  // A record has one value per key, so the lists of different values do not overlap and need no
  // deduplication. The views point into the tables and are used before returning.
  for (const auto& [value, holders] : t->ids_by_value) ids.insert(ids.end(), holders.begin(), holders.end());
  return in_map_order(map, ids);
}

}  // namespace vesk
