/*
 * Finds and replaces cached link entries by a linear scan over a small vector of slots, comparing
 * a 64-bit key hash before the strings. clock_ rises on each hit and each keep(), so the smallest
 * last_used marks the slot to give up. No lock is taken here and find() itself writes clock_ and
 * hits_, so even lookups need exclusive access.
 */
#include "write/tag_link_cache.h"

#include <algorithm>
#include <utility>

#include "base/mix64.h"
#include "base/string_hash.h"

namespace vesk {

uint64_t TagLinkCache::key_hash(std::string_view namespace_, std::string_view first_tag) {
  // Mixing the tag's hash first keeps a namespace and a tag of the same text from cancelling to
  // zero in the XOR.
  return mix64(hash_string(namespace_) ^ mix64(hash_string(first_tag) + namespace_.size()));
}

uint64_t TagLinkCache::further_hash(std::span<const uint32_t> further) {
  uint64_t h = mix64(further.size() + 1);
  for (const uint32_t k : further) h = mix64(h ^ k);
  return h;
}

// The pointer is good until the next keep(), clear() or drop_around(), which may move, overwrite
// or destroy the slot.
TagLinkCache::Entry* TagLinkCache::find(std::string_view namespace_, std::string_view first_tag) {
  const uint64_t h = key_hash(namespace_, first_tag);
  for (Slot& s : entries_) {
    if (s.key_hash != h || s.entry.namespace_ != namespace_ || s.entry.first_tag != first_tag) continue;
    s.last_used = ++clock_;
    ++hits_;
    return &s.entry;
  }
  return nullptr;
}

void TagLinkCache::keep(Entry entry) {
  const uint64_t h = key_hash(entry.namespace_, entry.first_tag);
  Slot* into = nullptr;
  for (Slot& s : entries_) {
    if (s.key_hash == h && s.entry.namespace_ == entry.namespace_ && s.entry.first_tag == entry.first_tag) {
      into = &s;
      break;
    }
  }
  if (!into && entries_.size() < kEntries) into = &entries_.emplace_back();
  if (!into) {
    into = &*std::min_element(entries_.begin(), entries_.end(),
                              [](const Slot& a, const Slot& b) { return a.last_used < b.last_used; });
  }
  into->key_hash = h;
  into->last_used = ++clock_;
  into->entry = std::move(entry);
}

void TagLinkCache::clear() { entries_.clear(); }

void TagLinkCache::drop_around(std::string_view id, std::string_view namespace_, std::span<const std::string> tags) {
  const LinkTarget::Probe probe(id);
  std::erase_if(entries_, [&](const Slot& s) {
    const Entry& e = s.entry;
    if (std::find(tags.begin(), tags.end(), e.first_tag) == tags.end()) return false;
    if (e.namespace_ != namespace_) return true;
    return std::any_of(e.linked.begin(), e.linked.end(),
                       [&](const Linked& l) { return l.target.compare(probe) == 0; });
  });
}

}  // namespace vesk
