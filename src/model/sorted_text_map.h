// SortedTextMap: text key -> value, held as one sorted vector of entries.
//
// The store keeps small maps by the million (a record's connections, its
// metadata), so the per-entry cost decides much of its memory: an entry here
// is its 16-byte key and its value side by side, with no node, no bucket
// and no per-entry allocation for keys of up to 15 bytes. Lookups are
// binary searches; an insertion or erase moves the entries after it, which
// at these sizes is a few cache lines.
//
// The interface is the subset of a standard map the store uses. Unlike a
// node map, references and iterators are invalidated by any insertion or
// erase. Iteration is in ascending byte order of the keys, so every listing
// of such a map (its JSON form included) is the same from one run to the
// next.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/compact_string.h"

namespace vesk {

template <class V>
class SortedTextMap {
 public:
  using key_type = CompactString;
  using mapped_type = V;
  using value_type = std::pair<CompactString, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  SortedTextMap() = default;
  SortedTextMap(std::initializer_list<std::pair<std::string_view, V>> init) {
    for (const auto& [k, v] : init) insert_or_assign(k, v);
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
  void swap(SortedTextMap& other) noexcept { entries_.swap(other.entries_); }
  void reserve(size_t n) { entries_.reserve(n); }
  // Gives back the capacity beyond the entries (after a bulk load).
  void shrink_to_fit() {
    if (entries_.capacity() != entries_.size()) entries_.shrink_to_fit();
  }
  // Takes entries in any order, keys possibly repeated: sorted once, the
  // last of equal keys kept, as if inserted one by one.
  void assign_entries(std::vector<value_type> entries) {
    entries_ = std::move(entries);
    sort_unique();
  }

  iterator find(std::string_view key) {
    auto it = lower(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
  }
  const_iterator find(std::string_view key) const { return const_cast<SortedTextMap*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  const V& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("SortedTextMap::at");
    return it->second;
  }
  V& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("SortedTextMap::at");
    return it->second;
  }

  // The key's value, added default-constructed when absent.
  V& operator[](std::string_view key) { return try_emplace(key).first->second; }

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
      it->second = V(std::forward<T>(value));
      return {it, false};
    }
    it = entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<T>(value)));
    return {it, true};
  }

  // insert_or_assign for keys given in ascending order: a key above every
  // key held is appended without a search (a map built in key order costs
  // no binary searches and moves no entries); any other key takes the
  // general way.
  template <class T>
  void append_or_assign(std::string_view key, T&& value) {
    if (!entries_.empty() && !(entries_.back().first.view() < key)) {
      insert_or_assign(key, std::forward<T>(value));
      return;
    }
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<T>(value)));
  }

  // A bulk load in ascending order whose keys the caller has already
  // compared: the entry is appended as it is, the order unchecked.
  template <class T>
  void append_ascending(std::string_view key, T&& value) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<T>(value)));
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
  friend size_t erase_if(SortedTextMap& map, Pred pred) {
    return std::erase_if(map.entries_, [&](const value_type& e) { return pred(e); });
  }

  friend bool operator==(const SortedTextMap&, const SortedTextMap&) = default;

 protected:
  // A key above every key held (a map built or read in key order) costs no
  // binary search.
  iterator lower(std::string_view key) {
    if (entries_.empty() || entries_.back().first.view() < key) return entries_.end();
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first.view() < k; });
  }
  // Sorts by key; of equal keys the one added last stays.
  void sort_unique() {
    // Entries read back from a writer come in key order already: one pass
    // finds that, and a stable sort (which takes a buffer) is not needed.
    if (std::adjacent_find(entries_.begin(), entries_.end(), [](const value_type& a, const value_type& b) {
          return !(a.first.view() < b.first.view());
        }) == entries_.end())
      return;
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
