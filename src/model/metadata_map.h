// MetadataMap: a record's metadata, key -> value text, held as one sorted
// vector of compact texts.
//
// A store holds a handful of metadata entries per record (the caller's keys
// and the provenance stamps), so the per-entry cost is paid by the million:
// an entry here is two 16-byte texts side by side, with no node, no bucket
// and no allocation for a key or value of up to 15 bytes. Lookups are
// binary searches; an insertion or erase moves the entries after it, which
// at these sizes is a cache line or two.
//
// The interface is the subset of a standard map the store uses on metadata.
// Unlike a node map, references and iterators are invalidated by any
// insertion or erase. Iteration is in ascending byte order of the keys, so
// every listing of a record's metadata (its JSON form, the dict a caller
// gets) is the same from one run to the next.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "base/compact_string.h"
#include "model/sorted_text_map.h"

namespace vesk {

class MetadataMap : public SortedTextMap<CompactString> {
 public:
  MetadataMap() = default;
  MetadataMap(std::initializer_list<std::pair<std::string_view, std::string_view>> init) {
    for (const auto& [k, v] : init) insert_or_assign(k, v);
  }
  // From any map of texts (a caller's request, a node map): the entries are
  // sorted once, and the last of equal keys wins as with repeated inserts.
  template <class Map>
    requires requires(const Map& m) { std::string_view(m.begin()->first); std::string_view(m.begin()->second); }
  explicit MetadataMap(const Map& from) {
    assign(from);
  }
  template <class Map>
    requires requires(const Map& m) { std::string_view(m.begin()->first); std::string_view(m.begin()->second); }
  MetadataMap& operator=(const Map& from) {
    assign(from);
    return *this;
  }
  template <class Map>
  void assign(const Map& from) {
    entries_.clear();
    entries_.reserve(from.size());
    for (const auto& [k, v] : from) entries_.emplace_back(std::string_view(k), std::string_view(v));
    sort_unique();
  }

  friend bool operator==(const MetadataMap&, const MetadataMap&) = default;
};

// The calling thread's list that the metadata codec (json_codec.h) gathers
// a map's entries in; empty between reads.
std::vector<MetadataMap::value_type>& metadata_entries_scratch();

}  // namespace vesk
