// IdNumbers: record ids to dense numbers, for passes that look up millions
// of link targets among the records of a map.
//
// Open addressing, so a lookup touches one cache line, not a bucket, a node
// and the key's heap text (at 100,000 records a string-keyed hash map misses
// the cache several times per lookup). A canonical id (12 lower-case hex
// digits, as the store makes them) is kept as its number, in a table of
// its own: a link target held as that number (LinkTarget) is found by it,
// without writing out its digits or hashing them. Other short ids are kept
// in their slot as text; longer ones, which the store does not make, go to
// a plain map. find() gives kNoIdNumber for an id never inserted; an id is
// inserted once, and a long id's text must outlive the table (it is not
// copied).
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/string_hash.h"
#include "model/link_target.h"

namespace vesk {

inline constexpr uint32_t kNoIdNumber = std::numeric_limits<uint32_t>::max();

class IdNumbers {
 public:
  explicit IdNumbers(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    words_.resize(cap);
    mask_ = cap - 1;
  }

  void insert(std::string_view id, uint32_t number) {
    if (const uint64_t word = LinkTarget::canonical_word(id)) {
      for (size_t p = word_home(word);; p = (p + 1) & mask_) {
        WordSlot& s = words_[p];
        if (s.number == kNoIdNumber) {
          s.word = word;
          s.number = number;
          return;
        }
      }
    }
    if (id.size() > kInline) {
      long_.emplace(id, number);
      return;
    }
    // Ids of another form are few in a store: their table is made at the
    // first.
    if (slots_.empty()) slots_.resize(mask_ + 1);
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
    if (const uint64_t word = LinkTarget::canonical_word(id)) return find_word(word);
    if (id.size() > kInline) {
      auto it = long_.find(id);
      return it == long_.end() ? kNoIdNumber : it->second;
    }
    if (slots_.empty()) return kNoIdNumber;
    const uint64_t h = hash_string(id);
    for (size_t p = h & mask_;; p = (p + 1) & mask_) {
      const Slot& s = slots_[p];
      if (s.number == kNoIdNumber) return kNoIdNumber;
      if (s.hash == h && s.size == id.size() && std::memcmp(s.key, id.data(), id.size()) == 0) return s.number;
    }
  }

  // The same for a link target: a canonical one by its number (its text is
  // a canonical id, and only an id of that number has it).
  uint32_t find(const LinkTarget& target) const {
    if (target.canonical()) return find_word(target.word());
    return find(target.text().view());
  }

 private:
  static constexpr size_t kInline = 19;
  struct Slot {
    uint64_t hash = 0;
    uint32_t number = kNoIdNumber;
    uint8_t size = 0;
    char key[kInline] = {};
  };
  // A canonical id's word as LinkTarget::canonical_word gives it (never 0).
  struct WordSlot {
    uint64_t word = 0;
    uint32_t number = kNoIdNumber;
  };

  size_t word_home(uint64_t word) const {
    uint64_t h = word * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
    return static_cast<size_t>(h) & mask_;
  }
  uint32_t find_word(uint64_t word) const {
    for (size_t p = word_home(word);; p = (p + 1) & mask_) {
      const WordSlot& s = words_[p];
      if (s.word == word) return s.number;
      if (s.number == kNoIdNumber) return kNoIdNumber;
    }
  }

  std::vector<WordSlot> words_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::unordered_map<std::string_view, uint32_t> long_;
};

}  // namespace vesk
