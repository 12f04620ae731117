// IdNumbers: record ids to dense numbers, for passes that look up millions
// of link targets among the records of a map.
//
// Open addressing with short ids kept in the slot, so a lookup touches one
// cache line, not a bucket, a node and the key's heap text (at 100,000
// records a string-keyed hash map misses the cache several times per
// lookup). Longer ids, which the store does not make, go to a plain map.
// find() gives kNoIdNumber for an id never inserted; an id is inserted once,
// and a long id's text must outlive the table (it is not copied).
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/string_hash.h"

namespace vesk {

inline constexpr uint32_t kNoIdNumber = std::numeric_limits<uint32_t>::max();

class IdNumbers {
 public:
  explicit IdNumbers(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    slots_.resize(cap);
    mask_ = cap - 1;
  }

  void insert(std::string_view id, uint32_t number) {
    if (id.size() > kInline) {
      long_.emplace(id, number);
      return;
    }
    const uint64_t h = hash_string(id);
    for (size_t p = h & mask_;; p = (p + 1) & mask_) {
      Slot& s = slots_[p];
      if (s.number == kNoIdNumber) {
        s.hash = h;
        s.number = number;
        s.size = static_cast<uint8_t>(id.size());
        std::memcpy(s.key, id.data(), id.size());
        return;
      }
    }
  }

  uint32_t find(std::string_view id) const {
    if (id.size() > kInline) {
      auto it = long_.find(id);
      return it == long_.end() ? kNoIdNumber : it->second;
    }
    const uint64_t h = hash_string(id);
    for (size_t p = h & mask_;; p = (p + 1) & mask_) {
      const Slot& s = slots_[p];
      if (s.number == kNoIdNumber) return kNoIdNumber;
      if (s.hash == h && s.size == id.size() && std::memcmp(s.key, id.data(), id.size()) == 0) return s.number;
    }
  }

 private:
  static constexpr size_t kInline = 19;
  struct Slot {
    uint64_t hash = 0;
    uint32_t number = kNoIdNumber;
    uint8_t size = 0;
    char key[kInline] = {};
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::unordered_map<std::string_view, uint32_t> long_;
};

}  // namespace vesk
