// MetadataValueIndex: the records of a record map by the value of a few chosen
// metadata keys.
//
// Some writers need "the first record, in map order, whose metadata `k` is
// `v`" (an audit entity id resolved to its record, a uniqueness check) or
// "every record that holds `k`, in map order" (the audit graph's walk), and
// a walk of the whole map would make each of those linear in the store's
// size. For each key it was built with, the index keeps which records hold
// the key and under which value, so those questions cost the few records
// that match.
//
// It keeps no order of its own: the matching records are put in the map's
// order (RecordMap::order) when asked, so every answer is exactly what a walk
// of the map would give, including which record comes first when several
// share a value. A key the index was not built with is answered by walking
// the map.
//
// The index describes exactly one map: its owner reports every insertion,
// replacement and removal (note_*), or rebuilds it from a map made another
// way (a journal replay). It has no lock; the store keeps it under the record
// map's lock and changes it only in the record-change seam
// (store/record_changes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/string_hash.h"
#include "model/record.h"
#include "model/record_map.h"

namespace vesk {

class MetadataValueIndex {
 public:
  explicit MetadataValueIndex(std::span<const std::string_view> keys);

  void note_insert(const Record& r);
  void note_replace(const Record& before, const Record& after);
  // Whether the two hold the same values of the indexed keys: a replacement
  // of the one by the other leaves the index as it is.
  bool same_values(const Record& before, const Record& after) const;
  void note_remove(const Record& r);
  // Forgets everything and indexes every record of `map`, as the records'
  // insertions one by one in map order would (a large map is read on the
  // worker threads).
  void rebuild(const RecordMap& map);

  // What a rebuild files, read apart from the filing: a pass that reads
  // every record for other indexes as well lists these as it goes (each
  // record's lines are then fetched once) and hands them to rebuild_from().
  struct Found {
    uint32_t table;
    std::string_view value;
    const Record* record;
  };
  // Finds which of a record's metadata entries are the indexed keys: each of
  // the record's few entries is looked up among the keys (sorted once) rather
  // than every key in every record, since most records hold none of them.
  class Reader {
   public:
    explicit Reader(const MetadataValueIndex& index);
    // Appends the indexed values `r` holds, in the order of its entries.
    void read(const Record& r, std::vector<Found>& out) const;

   private:
    std::vector<std::pair<std::string_view, uint32_t>> keys_;
    // The lengths of the keys by their first byte, a bit per length below
    // 64: an entry whose first byte and length match no key (nearly every
    // entry) is passed over without the search.
    uint64_t lengths_by_first_[256] = {};
    bool search_every_entry_ = false;
  };
  // Forgets everything and files what a Reader found in every record of a
  // map, the lists in map order one after another: rebuild() of that map.
  void rebuild_from(std::span<const std::vector<Found>> found);

  bool indexes(std::string_view key) const { return table(key) != nullptr; }

  // The records of `map` whose metadata `key` is exactly `value`, in map
  // order.
  std::vector<const Record*> records_with_value(const RecordMap& map, std::string_view key,
                                                std::string_view value) const;
  // The first of them, or null.
  const Record* first_with_value(const RecordMap& map, std::string_view key, std::string_view value) const;
  // The records of `map` that hold `key`, whatever its value, in map order.
  std::vector<const Record*> records_with_key(const RecordMap& map, std::string_view key) const;

  // Calls `visit(key, value, ids)` for every value held, the keys in the
  // order the index was built with, each key's values in its table's
  // iteration order, the ids as they are kept: for checks that two indexes
  // hold the same.
  void for_each_held(
      const std::function<void(std::string_view, std::string_view, std::span<const std::string>)>& visit) const;

 private:
  // One key: its value -> the ids of the records holding it (in no order).
  struct KeyTable {
    std::string key;
    StringKeyMap<std::vector<std::string>> ids_by_value;
  };

  const KeyTable* table(std::string_view key) const;
  void add(const Record& r);
  // Files `id` under `value` in `t`.
  static void file(KeyTable& t, std::string_view value, const std::string& id);
  void remove(const Record& r);

  std::vector<KeyTable> tables_;
};

}  // namespace vesk
