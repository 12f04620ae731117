// TagLinkCache: the associative links (write/store_links.h) that the new
// records of one namespace and first tag all make, kept so that each of them
// takes those links without visiting the candidates again.
//
// Once the first records of a tag's list in a namespace each hold
// kMaxConnections connections, a new record whose first tag that is visits
// those records first, links the first kMaxConnections of them that the map
// holds in its namespace, gives none of them a link back, and stops within
// the first tag's list. Which records it links depends only on that list up
// to the stop and on the records visited there (held by the map, their
// namespace, their connection count), not on the new record's further tags:
// those set each link's weight, through the tags of the record linked. An
// entry keeps, for one (namespace, first tag), the records linked, in the
// order the new record's links hold them (ascending), each with its tags as
// bits over the entry's list of their distinct tags, so that a record with
// any further tags works out its weights from the entry alone. An entry
// also keeps the links it gave a record for each set of further tags met,
// which the next record of the same set shares (copies of RecordLinks share
// their entries until one of them is changed), so that records that differ
// only in id hold one set of entries.
//
// What may be kept, and when it stays right, is the linking's business
// (store_links.h); when the cache is cleared or told of a replaced record,
// the seam's (store/record_changes.h). Bounded: at most kEntries entries, the least
// recently used one replaced by a new one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/link_target.h"
#include "model/record_links.h"

namespace vesk {

class TagLinkCache {
 public:
  static constexpr size_t kEntries = 64;
  // The most distinct tags the records of one entry may carry (one bit
  // each).
  static constexpr size_t kMaxTags = 64;
  // The most sets of further tags an entry keeps the links of.
  static constexpr size_t kMadeSets = 128;

  struct Linked {
    LinkTarget target;
    uint64_t tags = 0;  // bit k: the record carries Entry::tags[k]
  };
  // The links given to a record whose further tag occurrences came to
  // `further`: per tag of Entry::tags it carries, (its index << 16) | how
  // many times, ascending.
  struct Made {
    std::vector<uint32_t> further;
    // A hash of `further`, compared first: a lookup passes over up to
    // kMadeSets of these, and each `further` is a heap block of its own.
    uint64_t further_hash = 0;
    RecordLinks links;
  };
  // The hash Made::further_hash holds for a set of further occurrences.
  static uint64_t further_hash(std::span<const uint32_t> further);
  struct Entry {
    std::string namespace_;
    std::string first_tag;
    std::vector<std::string> tags;  // distinct, at most kMaxTags
    std::vector<Linked> linked;     // ascending by target
    std::vector<Made> made;         // at most kMadeSets, the first met
  };

  // The entry of the namespace and first tag, or null.
  Entry* find(std::string_view namespace_, std::string_view first_tag);
  // Keeps the entry in place of the one of the same key, or of the least
  // recently used one when the cache is full.
  void keep(Entry entry);
  void clear();
  // Drops every entry whose first tag is among `tags` and which is of
  // another namespace than `namespace_` or links `id`.
  void drop_around(std::string_view id, std::string_view namespace_, std::span<const std::string> tags);

  size_t size() const { return entries_.size(); }
  // Entries found since the cache was made (for tests and profiles).
  uint64_t hits() const { return hits_; }

 private:
  struct Slot {
    uint64_t key_hash = 0;
    uint64_t last_used = 0;
    Entry entry;
  };
  static uint64_t key_hash(std::string_view namespace_, std::string_view first_tag);

  std::vector<Slot> entries_;
  uint64_t clock_ = 0;
  uint64_t hits_ = 0;
};

}  // namespace vesk
