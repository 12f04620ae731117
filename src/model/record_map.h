// RecordMap: the in-memory record map of a store, record id -> record, that
// iterates in insertion order.
//
// Operations that list "in map order" (the duplicate check of the store
// road, load-time repairs, reports) follow this order, so it must be fixed
// and cheap to compare: a record keeps the place of its first insertion
// until it is erased, replacing its value keeps that place, and a record
// inserted later comes later. Journal replay inserts in the order the
// journal holds, so a reopened store iterates as the running one did.
//
// The interface is the subset of std::unordered_map the store uses, with the
// same guarantees: references to elements stay valid until the element is
// erased (or exchanged with another map's); iterators stay valid across erasures of other elements, and an
// insertion may invalidate iterators (not references). `order(it)` ranks an
// element: of two elements, the one with the smaller rank comes first. Ranks
// change when the map compacts (on insertion) but their order does not.
//
// Layout: the elements live in their own heap nodes; a slot vector holds
// them in insertion order (null where one was erased) and a hash index maps
// each key to its slot and node. An insertion compacts the slots first when
// more than half are empty.
//
// The index is an open-addressing table (linear probing, backward-shift
// deletion, at most three quarters full) of (hash, node, slot) entries: a
// lookup reads one entry, skips other keys by 32 bits of their hash, and then
// reads the node it was looking for, so a recall that looks up hundreds of
// records pays about two cache misses for each instead of four.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/backward_shift.h"
#include "model/record.h"
#include "base/string_hash.h"

namespace vesk {

// The hash index of an OrderedStringMap (see the top of the file). Node is
// the map's element type; its `first` is the key.
template <class Node>
class SlotIndex {
 public:
  // 16 bytes, four to a cache line. The low 32 bits of the key's hash are
  // enough for both uses: the home entry (h & mask_, and the table never
  // reaches 2^32 entries) and skipping other keys without reading them.
  struct Entry {
    uint32_t hash = 0;
    uint32_t pos = 0;      // slot number: a map holds fewer than 2^32 slots
    Node* node = nullptr;  // null: an empty entry
  };

  SlotIndex() = default;
  SlotIndex(const SlotIndex&) = delete;
  SlotIndex& operator=(const SlotIndex&) = delete;
  SlotIndex(SlotIndex&& other) noexcept { swap(other); }
  SlotIndex& operator=(SlotIndex&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  Entry* find(std::string_view key) { return find(key, hash_of(key)); }
  // find() for a key whose hash_of() the caller holds.
  Entry* find(std::string_view key, uint64_t h) {
    if (table_.empty()) return nullptr;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Entry& e = table_[i];
      if (!e.node) return nullptr;
      if (e.hash == static_cast<uint32_t>(h) && std::string_view(e.node->first) == key) return &e;
    }
  }
  const Entry* find(std::string_view key) const { return const_cast<SlotIndex*>(this)->find(key); }
  const Entry* find(std::string_view key, uint64_t h) const { return const_cast<SlotIndex*>(this)->find(key, h); }
  // Where a lookup of the key starts reading, or null for an empty index: a
  // caller about to look up several keys fetches these lines first.
  const void* probe_start(std::string_view key) const { return probe_start(hash_of(key)); }
  const void* probe_start(uint64_t h) const { return table_.empty() ? nullptr : &table_[h & mask_]; }
  static uint64_t hash_of(std::string_view key) { return StringHash{}(key); }
  // The node of the entry a lookup of that hash reads first, when the entry
  // holds that hash (low 32 bits), else null. Reads the entry only, not the
  // node: a caller about to look up several keys fetches these nodes before
  // comparing any key. Not a lookup: the node may hold another key.
  const Node* home_node(uint64_t h) const {
    if (table_.empty()) return nullptr;
    const Entry& e = table_[h & mask_];
    return e.node && e.hash == static_cast<uint32_t>(h) ? e.node : nullptr;
  }

  // The node's key must not be in the index yet.
  void insert(Node* node, size_t pos) { insert(node, pos, hash_of(node->first)); }
  // insert() for a key whose hash_of() the caller holds.
  void insert(Node* node, size_t pos, uint64_t h) {
    if ((size_ + 1) * 4 > table_.size() * 3) rebuild(std::max<size_t>(16, table_.size() * 2));
    place(Entry{static_cast<uint32_t>(h), static_cast<uint32_t>(pos), node});
    ++size_;
  }

  // `e` must come from find() with no change to the index since.
  void erase(Entry* e) {
    erase_by_backward_shift(
        table_.data(), mask_, static_cast<size_t>(e - table_.data()), [](const Entry& x) { return !x.node; },
        [this](const Entry& x) { return x.hash & mask_; }, [](Entry& x) { x = Entry{}; });
    --size_;
  }

  void clear() {
    table_.clear();
    mask_ = 0;
    size_ = 0;
  }
  void reserve(size_t n) {
    size_t capacity = 16;
    while (capacity * 3 < n * 4) capacity *= 2;
    if (capacity > table_.size()) rebuild(capacity);
  }
  void swap(SlotIndex& other) noexcept {
    table_.swap(other.table_);
    std::swap(mask_, other.mask_);
    std::swap(size_, other.size_);
  }

 private:
  void place(const Entry& in) {
    for (size_t i = in.hash & mask_;; i = (i + 1) & mask_) {
      if (!table_[i].node) {
        table_[i] = in;
        return;
      }
    }
  }
  // capacity: a power of two above the entries held.
  void rebuild(size_t capacity) {
    std::vector<Entry> old(capacity);
    old.swap(table_);
    mask_ = capacity - 1;
    for (const Entry& e : old)
      if (e.node) place(e);
  }

  std::vector<Entry> table_;  // empty, or a power of two of entries
  size_t mask_ = 0;
  size_t size_ = 0;
};

template <class V>
class OrderedStringMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<const std::string, V>;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;

 private:
  using Slots = std::vector<std::unique_ptr<value_type>>;

  template <bool kConst>
  class Iter {
    using SlotsPtr = std::conditional_t<kConst, const Slots*, Slots*>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = OrderedStringMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<kConst, const value_type*, value_type*>;
    using reference = std::conditional_t<kConst, const value_type&, value_type&>;

    Iter() = default;
    Iter(SlotsPtr slots, size_t pos) : slots_(slots), pos_(pos) { skip(); }
    template <bool kOther, class = std::enable_if_t<kConst && !kOther>>
    Iter(const Iter<kOther>& other) : slots_(other.slots_), pos_(other.pos_) {}

    reference operator*() const { return *(*slots_)[pos_]; }
    pointer operator->() const { return (*slots_)[pos_].get(); }
    Iter& operator++() {
      ++pos_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    template <bool kOther>
    bool operator==(const Iter<kOther>& other) const {
      return pos_ == other.pos_;
    }

   private:
    friend class OrderedStringMap;
    template <bool>
    friend class Iter;
    void skip() {
      while (slots_ && pos_ < slots_->size() && !(*slots_)[pos_]) ++pos_;
    }
    SlotsPtr slots_ = nullptr;
    size_t pos_ = 0;
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  OrderedStringMap() = default;
  OrderedStringMap(std::initializer_list<value_type> init) {
    for (const value_type& v : init) try_emplace(v.first, v.second);
  }
  OrderedStringMap(const OrderedStringMap& other) { copy_from(other); }
  OrderedStringMap& operator=(const OrderedStringMap& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  // Moving keeps the nodes, so the index's key views stay valid.
  OrderedStringMap(OrderedStringMap&&) noexcept = default;
  OrderedStringMap& operator=(OrderedStringMap&&) noexcept = default;

  iterator begin() { return iterator(&slots_, 0); }
  iterator end() { return iterator(&slots_, slots_.size()); }
  const_iterator begin() const { return const_iterator(&slots_, 0); }
  const_iterator end() const { return const_iterator(&slots_, slots_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }

  void clear() {
    index_.clear();
    slots_.clear();
    layout_ = next_layout();
  }
  void reserve(size_t n) {
    slots_.reserve(n);
    index_.reserve(n);
  }
  void swap(OrderedStringMap& other) noexcept {
    slots_.swap(other.slots_);
    index_.swap(other.index_);
    std::swap(layout_, other.layout_);
  }

  iterator find(std::string_view key) {
    auto* e = index_.find(key);
    return e ? iterator(&slots_, e->pos) : end();
  }
  const_iterator find(std::string_view key) const {
    auto* e = index_.find(key);
    return e ? const_iterator(&slots_, e->pos) : end();
  }
  // The value under the key, or null: a lookup that needs no iterator and
  // so never reads the slot vector.
  V* find_value(std::string_view key) {
    auto* e = index_.find(key);
    return e ? &e->node->second : nullptr;
  }
  const V* find_value(std::string_view key) const {
    auto* e = index_.find(key);
    return e ? &e->node->second : nullptr;
  }
  bool contains(std::string_view key) const { return index_.find(key) != nullptr; }
  // The memory a lookup of the key reads first (see SlotIndex::probe_start).
  const void* probe_start(std::string_view key) const { return index_.probe_start(key); }
  // A key's hash, for a caller that fetches a batch of keys' probe starts
  // and then looks them up: each key is hashed once for both.
  static uint64_t key_hash(std::string_view key) { return SlotIndex<value_type>::hash_of(key); }
  const void* probe_start_hashed(uint64_t h) const { return index_.probe_start(h); }
  // The element a lookup of that hash most likely ends at, or null (see
  // SlotIndex::home_node): for fetching, never for reading as the key's.
  const value_type* home_node_hashed(uint64_t h) const { return index_.home_node(h); }
  const V* find_value_hashed(std::string_view key, uint64_t h) const {
    auto* e = index_.find(key, h);
    return e ? &e->node->second : nullptr;
  }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

  V& at(std::string_view key) {
    V* v = find_value(key);
    if (!v) throw std::out_of_range("OrderedStringMap::at");
    return *v;
  }
  const V& at(std::string_view key) const {
    const V* v = find_value(key);
    if (!v) throw std::out_of_range("OrderedStringMap::at");
    return *v;
  }
  V& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // Inserts when the key is absent; a present key keeps its value and place.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    std::string_view view(key);
    if (auto* e = index_.find(view)) return {iterator(&slots_, e->pos), false};
    return {append(std::forward<K>(key), std::forward<Args>(args)...), true};
  }
  template <class K, class M>
  std::pair<iterator, bool> emplace(K&& key, M&& value) {
    return try_emplace(std::forward<K>(key), std::forward<M>(value));
  }
  std::pair<iterator, bool> insert(const value_type& v) { return try_emplace(v.first, v.second); }
  std::pair<iterator, bool> insert(value_type&& v) { return try_emplace(v.first, std::move(v.second)); }
  // Replaces the value of a present key in its place, or appends.
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    std::string_view view(key);
    if (auto* e = index_.find(view)) {
      e->node->second = std::forward<M>(value);
      return {iterator(&slots_, e->pos), false};
    }
    return {append(std::forward<K>(key), std::forward<M>(value)), true};
  }

  size_t erase(std::string_view key) {
    auto* e = index_.find(key);
    if (!e) return 0;
    const size_t pos = e->pos;
    index_.erase(e);
    slots_[pos].reset();
    return 1;
  }
  iterator erase(const_iterator pos) {
    size_t p = pos.pos_;
    index_.erase(index_.find(slots_[p]->first));
    slots_[p].reset();
    return iterator(&slots_, p + 1);
  }
  iterator erase(iterator pos) { return erase(const_iterator(pos)); }

  template <class Pred>
  friend size_t erase_if(OrderedStringMap& map, Pred pred) {
    size_t removed = 0;
    for (auto it = map.begin(); it != map.end();) {
      if (pred(static_cast<const value_type&>(*it))) {
        it = map.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }

  // An element taken out of the map with its place left empty, to be put
  // back there (an undone removal keeps the order a replay gives).
  struct Taken {
    std::unique_ptr<value_type> node;
    size_t pos = 0;
    uint64_t layout = 0;
  };
  Taken take_out(std::string_view key) {
    auto* e = index_.find(key);
    if (!e) return {};
    Taken t{std::move(slots_[e->pos]), e->pos, layout_};
    index_.erase(e);
    return t;
  }
  // Puts a taken element back in its place, or, when an insertion has
  // closed the gaps since, as the last one. Nothing when its key is held.
  void put_back(Taken t) {
    if (!t.node || index_.find(t.node->first)) return;
    if (t.layout == layout_ && t.pos < slots_.size() && !slots_[t.pos]) {
      index_.insert(t.node.get(), t.pos);
      slots_[t.pos] = std::move(t.node);
      return;
    }
    append_node(std::move(t.node));
  }

  // The two elements under `key`, one in each map (both must hold it),
  // trade maps, each taking the other's place: no value is moved, so a
  // reference to either now refers to the element in the other map.
  // Calls for different keys may run side by side.
  void exchange(OrderedStringMap& other, std::string_view key) {
    const uint64_t h = key_hash(key);
    auto* mine = index_.find(key, h);
    auto* theirs = other.index_.find(key, h);
    std::swap(slots_[mine->pos], other.slots_[theirs->pos]);
    std::swap(mine->node, theirs->node);
  }

  // The element's rank in the iteration order (see the top of the file).
  size_t order(const_iterator it) const { return it.pos_; }
  // Every element's rank is below rank_end(); the elements ranked in
  // [a, b) are those from from_rank(a) up to from_rank(b). A pass over a
  // map that nothing changes meanwhile splits it so across threads.
  size_t rank_end() const { return slots_.size(); }
  const_iterator from_rank(size_t rank) const { return const_iterator(&slots_, std::min(rank, slots_.size())); }

  // Appends an element built elsewhere (e.g. copied on another thread) as
  // the last one; its key must not be held.
  void append_node(std::unique_ptr<value_type> node) {
    const uint64_t h = key_hash(node->first);
    append_node_hashed(std::move(node), h);
  }
  // append_node() for a node whose key_hash() the caller holds (hashed on
  // the thread that built it): false, and the node left with the caller,
  // when the key is held already.
  bool append_node_if_absent(std::unique_ptr<value_type>& node, uint64_t h) {
    if (index_.find(node->first, h)) return false;
    append_node_hashed(std::move(node), h);
    return true;
  }

  // Equal when both hold the same keys with equal values, in any order.
  friend bool operator==(const OrderedStringMap& a, const OrderedStringMap& b) {
    if (a.size() != b.size()) return false;
    for (const value_type& v : a) {
      auto it = b.find(v.first);
      if (it == b.end() || !(it->second == v.second)) return false;
    }
    return true;
  }

 private:
  template <class K, class... Args>
  iterator append(K&& key, Args&&... args) {
    if (slots_.size() >= 32 && index_.size() * 2 < slots_.size()) compact();
    auto node = std::make_unique<value_type>(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                             std::forward_as_tuple(std::forward<Args>(args)...));
    size_t pos = slots_.size();
    index_.insert(node.get(), pos);
    try {
      slots_.push_back(std::move(node));
    } catch (...) {
      index_.erase(index_.find(node->first));
      throw;
    }
    return iterator(&slots_, pos);
  }

  void append_node_hashed(std::unique_ptr<value_type> node, uint64_t h) {
    if (slots_.size() >= 32 && index_.size() * 2 < slots_.size()) compact();
    const size_t pos = slots_.size();
    slots_.push_back(std::move(node));
    try {
      index_.insert(slots_.back().get(), pos, h);
    } catch (...) {
      slots_.pop_back();
      throw;
    }
  }

  // Names the places of the slots: a new one whenever elements move.
  static uint64_t next_layout() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  // Closes the gaps, keeping the order.
  void compact() {
    layout_ = next_layout();
    size_t out = 0;
    for (size_t in = 0; in < slots_.size(); ++in) {
      if (!slots_[in]) continue;
      if (out != in) {
        slots_[out] = std::move(slots_[in]);
        index_.find(slots_[out]->first)->pos = static_cast<uint32_t>(out);
      }
      ++out;
    }
    slots_.resize(out);
  }

  void copy_from(const OrderedStringMap& other) {
    reserve(other.size());
    for (const value_type& v : other) append(v.first, v.second);
  }

  Slots slots_;
  // Keys are read from the nodes.
  SlotIndex<value_type> index_;
  uint64_t layout_ = next_layout();
};

// The in-memory record map of a store: record id -> record.
using RecordMap = OrderedStringMap<Record>;

}  // namespace vesk
