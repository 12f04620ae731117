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

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/compact_string.h"

namespace vesk {

class MetadataMap {
 public:
  using key_type = CompactString;
  using mapped_type = CompactString;
  using value_type = std::pair<CompactString, CompactString>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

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
  // Takes entries in any order, keys possibly repeated: sorted once, the
  // last of equal keys kept, as if inserted one by one.
  void assign_entries(std::vector<value_type> entries) {
    entries_ = std::move(entries);
    sort_unique();
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.begin(); }
  const_iterator cend() const { return entries_.end(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  void swap(MetadataMap& other) noexcept { entries_.swap(other.entries_); }
  void reserve(size_t n) { entries_.reserve(n); }
  // Gives back the capacity beyond the entries (after a load or a build).
  void shrink_to_fit() {
    if (entries_.capacity() != entries_.size()) entries_.shrink_to_fit();
  }

  iterator find(std::string_view key) {
    auto it = lower(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
  }
  const_iterator find(std::string_view key) const { return const_cast<MetadataMap*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  const CompactString& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("MetadataMap::at");
    return it->second;
  }
  CompactString& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("MetadataMap::at");
    return it->second;
  }

  // The key's value, added empty when absent.
  CompactString& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // Adds the key with a value built from args unless it is there; the
  // existing value is left alone. True when added.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
    auto it = lower(key);
    if (it != entries_.end() && it->first == key) return {it, false};
    it = entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
  }
  template <class T>
  std::pair<iterator, bool> emplace(std::string_view key, T&& value) {
    return try_emplace(key, std::forward<T>(value));
  }
  // Sets the key's value, adding the key when absent. True when added.
  template <class T>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, T&& value) {
    auto it = lower(key);
    if (it != entries_.end() && it->first == key) {
      it->second = CompactString(std::forward<T>(value));
      return {it, false};
    }
    it = entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<T>(value)));
    return {it, true};
  }

  // The number of entries removed (0 or 1).
  size_t erase(std::string_view key) {
    auto it = find(key);
    if (it == entries_.end()) return 0;
    entries_.erase(it);
    return 1;
  }
  iterator erase(const_iterator it) { return entries_.erase(it); }
  iterator erase(iterator it) { return entries_.erase(it); }

  template <class Pred>
  friend size_t erase_if(MetadataMap& map, Pred pred) {
    return std::erase_if(map.entries_, [&](const value_type& e) { return pred(e); });
  }

  friend bool operator==(const MetadataMap&, const MetadataMap&) = default;

 private:
  // A key above every key held (a map built or read in key order) costs no
  // binary search.
  iterator lower(std::string_view key) {
    if (entries_.empty() || entries_.back().first.view() < key) return entries_.end();
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first.view() < k; });
  }
  // Sorts by key; of equal keys the one added last stays.
  void sort_unique() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const value_type& a, const value_type& b) { return a.first.view() < b.first.view(); });
    auto out = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      auto next = std::next(it);
      if (next != entries_.end() && next->first == it->first) continue;
      if (out != it) *out = std::move(*it);
      ++out;
    }
    entries_.erase(out, entries_.end());
  }

  std::vector<value_type> entries_;  // ascending by key, keys unique
};

}  // namespace vesk
