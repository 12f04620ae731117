// DocNames: the SDR index's reverse map, from a document number to the id
// that holds it (a pointer to the key kept by the index's id map), or null.
//
// Document numbers are handed out in increasing order and never reused, so
// the numbers in use lie mostly below the next one, densely: they are kept
// in a vector indexed by number, 8 bytes a number and one memory access to
// resolve, where a hash map entry costs about 40 bytes and two dependent
// accesses (the search resolves hundreds of candidates per recall). A number
// too far above the ids held (see set()) goes to a hash map instead, so that
// a store whose records were rewritten many times over, or a manifest naming
// very large numbers, never makes the vector outgrow the ids it holds.
//
// Not synchronised: the index guards it with its id map's lock.
#pragma once

#include <cstdint>
#include <string>
#include <map>
#include <span>
#include <vector>

#include "index/prefetch.h"

namespace vesk {

class DocNames {
 public:
  // The id of d, or null.
  const std::string* find(uint32_t d) const {
    if (d < dense_.size()) return dense_[d];
    if (sparse_.empty()) return nullptr;
    auto it = sparse_.find(d);
    return it == sparse_.end() ? nullptr : it->second;
  }
  // Fetches the line of d's entry ahead of a find() (a number in the map
  // is not fetched).
  void prefetch(uint32_t d) const {
    if (d < dense_.size()) prefetch_line(&dense_[d]);
  }
  // Gives d the id (not null). `ids_held`: the number of ids the index
  // holds with this one; the vector reaches at most 4 x ids_held + 65,536
  // numbers, and a number beyond that is kept in the ordered map.
  void set(uint32_t d, const std::string* id, size_t ids_held);
  // d has no id any more.
  void erase(uint32_t d);
  // No number has an id; the memory is released.
  void clear();
  // Room for numbers below n without growing (bounded as set() bounds it).
  void reserve(uint32_t n, size_t ids_held);
  // Calls f(d, id) for every number with an id, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (size_t d = 0; d < dense_.size(); ++d)
      if (dense_[d]) f(static_cast<uint32_t>(d), dense_[d]);
    for_each_sparse(f);
  }
  // What for_each() visits in two parts, for a caller that splits the work:
  // the vector (entry d: the id of d, or null), and f(d, id) for every
  // number kept beyond it.
  std::span<const std::string* const> dense() const { return dense_; }
  template <class F>
  void for_each_sparse(F&& f) const {
    for (const auto& [d, id] : sparse_) f(d, id);
  }

 private:
  static size_t dense_limit(size_t ids_held) { return 4 * ids_held + 65536; }

  std::vector<const std::string*> dense_;
  // Only numbers at or above dense_.size(); ordered, so that the numbers
  // a growing vector comes to cover are moved over as one range.
  std::map<uint32_t, const std::string*> sparse_;
};

}  // namespace vesk
