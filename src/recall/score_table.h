// ScoreTable: one float per text key for the span of one recall stage (the
// fused scores of the ranked lists, the best score of each target reached
// along connections).
//
// The keys and scores live in one block of slots (open addressing, linear
// probing, at most half full), so a stage meeting thousands of keys makes a
// handful of allocations instead of one node per key. A key is a text view,
// a decoded link target, or a pointer to a link target a record holds: it is
// copied into its slot, and what it refers to must outlive its use. Views into the slots' keys stay valid until the
// next insertion or clear(). Visiting order is the slots' order: callers sort
// what they take out of it. A table kept per thread is emptied by clear() and
// keeps its room, so a stage that runs for every recall allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mix64.h"
#include "base/string_hash.h"
#include "model/link_target.h"

namespace vesk {

// The slot hash of a key's text. Record ids are 8 to 16 bytes, for which
// two overlapping words through a bijective mix (base/mix64.h) serve;
// other lengths take the general string hash.
inline uint64_t score_text_hash(std::string_view text) {
  if (text.size() < 8 || text.size() > 16) return hash_string(text);
  uint64_t a, b;
  std::memcpy(&a, text.data(), 8);
  std::memcpy(&b, text.data() + text.size() - 8, 8);
  return mix64(a ^ mix64(b + text.size()));
}

// Keys: a text view, a decoded link target (by its text), or a link target
// held by a record (by its packed word, or its text when held apart).
inline uint64_t score_key_hash(std::string_view key) { return score_text_hash(key); }
inline bool score_key_equal(std::string_view a, std::string_view b) { return a == b; }
inline uint64_t score_key_hash(const LinkTargetText& key) { return score_text_hash(key.view()); }
inline bool score_key_equal(const LinkTargetText& a, const LinkTargetText& b) { return a.view() == b.view(); }
inline uint64_t score_key_hash(const LinkTarget* key) {
  return key->held_apart() ? score_text_hash(key->text().view()) : mix64(key->word());
}
inline bool score_key_equal(const LinkTarget* a, const LinkTarget* b) { return *a == *b; }

template <class Key>
class ScoreTable {
 public:
  explicit ScoreTable(size_t expected = 16) { reserve(expected); }

  // Room for `expected` keys without a growth.
  void reserve(size_t expected) {
    size_t cap = std::max<size_t>(16, slots_.size());
    while (cap < 2 * expected) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }

  // Forgets every key, keeping the room: a table kept from one stage to the
  // next is emptied by a new generation number, not by writing its slots.
  void clear() {
    size_ = 0;
    if (++gen_ == 0) {
      for (Slot& s : slots_) s.gen = 0;
      gen_ = 1;
    }
  }

  // The key's score and whether it was just inserted with `initial`.
  std::pair<float*, bool> try_emplace(const Key& key, float initial) {
    const uint64_t h = score_key_hash(key);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.gen != gen_) {
        if (2 * (size_ + 1) > slots_.size()) {
          rehash(2 * slots_.size());
          return try_emplace(key, initial);
        }
        s = Slot{key, initial, gen_, h};
        ++size_;
        return {&s.score, true};
      }
      if (s.hash == h && score_key_equal(s.key, key)) return {&s.score, false};
    }
  }

  // The score of a key, inserting 0 first when it is absent.
  float& operator[](const Key& key) { return *try_emplace(key, 0.0f).first; }

  size_t size() const { return size_; }

  // f(const Key&, float) for every key held.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.gen == gen_) f(s.key, s.score);
  }

 private:
  struct Slot {
    Key key{};
    float score = 0.0f;
    uint32_t gen = 0;  // the key is held when this is the table's generation
    uint64_t hash = 0;
  };

  // Moves the keys held into `cap` slots, as the first generation.
  void rehash(size_t cap) {
    std::vector<Slot> old(cap);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (Slot& s : old) {
      if (s.gen != gen_) continue;
      size_t i = s.hash & mask;
      while (slots_[i].gen == 1) i = (i + 1) & mask;
      slots_[i] = s;
      slots_[i].gen = 1;
    }
    gen_ = 1;
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
  uint32_t gen_ = 1;
};

}  // namespace vesk
