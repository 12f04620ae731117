// Tag index and tag search.
//
// The index maps each tag, exactly as stored on records (case, inner spaces
// and punctuation kept), to the records carrying it. The search reads the
// query's words as tags: split at white space, lower-cased, repeats dropped.
// A record scores |matched query words| / |its lower-cased tags u query
// words|, so stored tags only match a query word byte for byte. Rebuilt at
// every open; the store's tag-index lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/doc_ids.h"
#include "model/scored_record.h"

namespace vesk {

class TagIndex {
 public:
  // Adds the id under each of the tags (already present pairs stay once),
  // filed with the record's namespace (the last add of an id sets it).
  // Returns whether the id was new to the index (each tag's list then
  // gains it at its end, and no other id moves).
  bool add(std::string_view id, const std::vector<std::string>& tags, std::string_view namespace_);
  struct Entry {
    std::string_view id;
    const std::vector<std::string>* tags;
    std::string_view namespace_;
  };
  // add() of each entry in turn.
  void add_all(std::span<const Entry> entries);
  // Takes the id out of every tag it is under.
  void remove(std::string_view id);

  size_t size() const { return ids_.size(); }
  // Keeps the ids in a table shared with the other indexes of the store
  // (DocIds::share); only while the index is empty.
  void share_ids(std::shared_ptr<RecordIdTable> table) { ids_.share(std::move(table)); }
  // Tags under which at least one id is filed (a tag no id carries is gone).
  size_t tag_count() const { return tags_.size(); }
  // The ids under a tag, in no particular order.
  std::vector<std::string> ids_with(std::string_view tag) const;
  // Calls visit(id) for each id under the tag, in no particular order, until
  // it returns false: a caller that needs a few of a popular tag's records
  // does not copy them all.
  template <class Visit>
  void visit_ids_with(std::string_view tag, Visit&& visit) const {
    auto it = tags_.find(tag);
    if (it == tags_.end()) return;
    for (uint32_t d : it->second.docs)
      if (!visit(std::string_view(ids_.id(d)))) return;
  }
  // visit_ids_with() restricted to the ids filed with the namespace, in the
  // same order.
  template <class Visit>
  void visit_ids_in(std::string_view tag, std::string_view namespace_, Visit&& visit) const {
    auto it = tags_.find(tag);
    if (it == tags_.end()) return;
    const auto wanted = namespace_numbers_.find(namespace_);
    if (wanted == namespace_numbers_.end()) return;
    const uint32_t n = wanted->second;
    for (uint32_t d : it->second.docs)
      if (doc_namespace_[d] == n && !visit(std::string_view(ids_.id(d)))) return;
  }
  // True when the id is filed under exactly this tag.
  bool holds(std::string_view id, std::string_view tag) const;

 private:
  struct RecentLookups;
  // add() for a document the index has just numbered; `recent` is add_all()'s.
  void add_numbered(uint32_t d, const std::vector<std::string>& tags, std::string_view namespace_,
                    RecentLookups* recent = nullptr);
  // add_all()'s fill of many fresh documents, split among the pool's
  // threads with the same result; false (and nothing done) when the
  // documents repeat or already hold tags, or are too few to split.
  bool fill_side_by_side(std::span<const Entry> entries, std::span<const uint32_t> docs);
  friend RankedList collect_tags(const TagIndex&, const RecordLookup&, std::string_view, size_t,
                                 std::span<const std::string>);
  // A removal takes the document out of each of its tags' lists by its
  // place there, so that it costs the document's tags, not the lists'
  // lengths; the list's last document moves into the place.
  struct TagDocs {
    std::vector<uint32_t> docs;
    std::vector<uint32_t> slots;  // by document in `docs`: the tag's place in its DocTags
  };
  // A tag key the document is under, and the document's place in that
  // tag's `docs`. A document's places are one array (one heap block, not
  // one for the keys and one for the places).
  struct TagPlace {
    const std::string* key;
    uint32_t at;
  };
  using DocTags = std::vector<TagPlace>;
  // What add_all() remembers from one document to the next: consecutive
  // documents mostly share their namespace and a few tags, and a tag or
  // namespace found here needs no hash lookup. The pointers are to the
  // maps' own entries, which stay in place while entries are added.
  struct RecentLookups {
    std::string_view namespace_;
    const uint32_t* namespace_number = nullptr;
    // Tags by a few of their bytes and their length, one per slot.
    std::pair<const std::string, TagDocs>* tags[64] = {};
  };
  DocIds ids_;
  std::unordered_map<std::string, TagDocs, TransparentStringHash, std::equal_to<>> tags_;
  std::vector<DocTags> doc_tags_;  // by document
  // The namespaces met, numbered in the order met, and each document's.
  std::unordered_map<std::string, uint32_t, TransparentStringHash, std::equal_to<>> namespace_numbers_;
  std::vector<uint32_t> doc_namespace_;  // by document
};

// The query's tag tokens: split at White_Space, each lower-cased, ascending
// and without repeats.
std::vector<std::string> tag_query_tokens(std::string_view query);

// The tag search: at most top_k visible records in the recall order.
RankedList collect_tags(const TagIndex& index, const RecordLookup& records, std::string_view query, size_t top_k,
                        std::span<const std::string> namespaces);

}  // namespace vesk
