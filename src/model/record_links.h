// RecordLinks: a record's connections, the weight and the relation type of
// each link held together in one sorted vector, and the two map views a
// record shows them through (`ConnectionWeights`: target id -> weight,
// `ConnectionTypes`: target id -> relation type).
//
// A store links tens of neighbours per record (the store road alone makes
// 50), nearly all of them both weighted and typed. Two separate maps paid
// for every target id twice (40 bytes a typed link); one entry here holds
// the id once, packed (link_target.h), beside the weight and the type (16
// bytes).
//
// The two views keep the key sets of two independent maps: a link may hold
// a weight without a type or a type without a weight (a file may carry
// either; erasing one side leaves the other). An entry records which sides
// it holds; an entry left with neither is removed. A view lists, counts,
// finds and edits only the entries holding its side, in ascending byte
// order of the target ids, exactly as the separate map did, so every
// listing (the JSON form included) is unchanged.
//
// Entry layout (16 bytes):
//   bytes 0..7    target id (LinkTarget)
//   bytes 8..11   weight (float; 0 when the entry holds no weight)
//   bytes 12..15  bit 31: holds a weight; bit 30: holds a type;
//                 bits 0..29: the relation type's interned number (0 when
//                 the entry holds no type)
//
// The views hand out entries by value: the target id as a LinkTargetText
// (decoded; a view of it lives as long as the entry value), the weight as a
// reference into the link through a mutable weight iterator.
//
// A view is a reference into its record's links: it is neither copied nor
// moved with its address (copying or assigning a record copies the links,
// and each record's views keep pointing at its own). Assigning one view to
// another copies that side's entries. References and iterators are
// invalidated by any insertion or erase, as in any sorted vector.
//
// Copies share their entries until one of them changes them: the entries
// live in one counted block, and a copy of the links takes one more hold on
// it. Every way in that may change an entry (an edit, a mutable iterator, a
// mutable find, a weight reached through one) first makes the block the
// links' own, copying the entries when another holds them; every const read
// leaves the block shared. A maintenance pass copies the whole record map
// to undo itself and changes no link, so its copy costs the records' other
// fields only. The hold count is atomic: copies are made, read and let go
// of on several threads at once, each copy by one thread at a time. A
// reference or iterator taken through a const read stays valid as long as
// the links it came from are not changed (a change gives them a block of
// their own and leaves the shared one as it was).
//
// Links read from a file may be left there, encoded, until first used
// (PendingLinkSource): a store of a hundred thousand records holds some five
// million links, and an open that decoded them all spent a fifteenth of its
// time and a fifth of the memory it left behind on what a session mostly
// never reads. The counts of each side are known from the start; every other
// read or edit decodes the links first, once, under a lock shared with a few
// other records, so readers on several threads may meet the same record.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/compact_string.h"
#include "base/interned_string.h"
#include "model/connection_map.h"
#include "model/link_target.h"

namespace vesk {

// The weight side of a link as the weight view lists it.
struct WeightEntry {
  LinkTargetText first;  // target id
  float second = 0.0f;   // weight
  friend bool operator==(const WeightEntry&, const WeightEntry&) = default;
};

// The weight side of a link through a mutable iterator: the weight is the
// link's own.
struct WeightSlot {
  LinkTargetText first;  // target id
  float& second;         // weight
  operator WeightEntry() const { return {first, second}; }  // NOLINT: reads as the entry
};

// The type side of a link as the type view lists it.
struct TypeEntry {
  LinkTargetText first;  // target id
  InternedString second;  // relation type
};

struct LinkEntry {
  static constexpr uint32_t kWeightBit = 1u << 31;
  static constexpr uint32_t kTypeBit = 1u << 30;
  static constexpr uint32_t kNumberMask = kTypeBit - 1;

  LinkTarget target;     // target id
  float weight = 0.0f;   // 0 when the entry holds no weight
  uint32_t bits = 0;     // presence bits and the type's interned number

  InternedString type() const { return InternedString::from_number(bits & kNumberMask); }
  friend bool operator==(const LinkEntry&, const LinkEntry&) = default;
};

static_assert(sizeof(LinkEntry) == 16);

class ConnectionWeights;
class ConnectionTypes;

// Where links left encoded lie: the reader that left them there decodes them
// on request, each record's links named by a token of its own (never 0).
// Each record holding links in it holds it once.
class PendingLinkSource {
 public:
  // The links of `token`, appended to `into` (empty) in ascending order of
  // their targets.
  virtual void decode(uint64_t token, std::vector<LinkEntry>& into) const = 0;
  // One record fewer holds links in it; the last one frees it.
  virtual void release() noexcept = 0;

 protected:
  ~PendingLinkSource() = default;
};

class RecordLinks {
 public:
  RecordLinks() = default;
  // A copy holds the links decoded, sharing the entries.
  RecordLinks(const RecordLinks& other) : block_(other.share()), weights_(other.weights_), types_(other.types_) {}
  RecordLinks& operator=(const RecordLinks& other) {
    if (this == &other) return *this;
    Block* from = other.share();
    drop_pending();
    let_go(std::exchange(block_, from));
    weights_ = other.weights_;
    types_ = other.types_;
    return *this;
  }
  // A moved-from value is empty, its counts with it.
  RecordLinks(RecordLinks&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)),
        weights_(std::exchange(other.weights_, 0)),
        types_(std::exchange(other.types_, 0)),
        pending_(other.pending_.exchange(0, std::memory_order_relaxed)),
        source_(std::exchange(other.source_, nullptr)) {}
  RecordLinks& operator=(RecordLinks&& other) noexcept {
    if (this == &other) return *this;
    drop_pending();
    let_go(std::exchange(block_, std::exchange(other.block_, nullptr)));
    weights_ = std::exchange(other.weights_, 0);
    types_ = std::exchange(other.types_, 0);
    pending_.store(other.pending_.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    source_ = std::exchange(other.source_, nullptr);
    return *this;
  }
  ~RecordLinks() {
    drop_pending();
    let_go(block_);
  }

  // The number of entries (links holding a weight, a type or both).
  size_t size() const { return view().size(); }
  // The entries, in ascending order of their targets.
  const std::vector<LinkEntry>& entries() const { return view(); }
  // Whether these links and `other` hold one block of entries (a copy not
  // changed since, either way).
  bool shares_entries_with(const RecordLinks& other) const {
    const Block* mine = (view(), block_);
    return mine != nullptr && mine == (other.view(), other.block_);
  }

  // Leaves the links encoded in `source` under `token` (not 0; the caller
  // holds the source once more for this record), holding `weights`
  // weighted and `types` typed entries, to be decoded on first use. The
  // links must be empty.
  void set_pending(PendingLinkSource* source, uint64_t token, uint32_t weights, uint32_t types) {
    let_go(std::exchange(block_, nullptr));
    source_ = source;
    weights_ = weights;
    types_ = types;
    pending_.store(token, std::memory_order_release);
  }
  // True while the links are still encoded.
  bool pending() const { return pending_.load(std::memory_order_acquire) != 0; }
  // Calls fn(token, source) while the links are still encoded (no decode
  // runs meanwhile); false, without a call, when they are decoded.
  template <class Fn>
  bool with_encoded(Fn&& fn) const {
    if (!pending()) return false;
    std::lock_guard<std::mutex> g(decode_lock(this));
    const uint64_t token = pending_.load(std::memory_order_relaxed);
    if (token == 0) return false;
    fn(token, *source_);
    return true;
  }
  // Sets both the weight and the type of the link to a target with one
  // search (none when the target is above every target held), as
  // insert_or_assign on each view would.
  void set(std::string_view target, float weight, InternedString type) { set(LinkTarget::Probe(target), weight, type); }
  // The same for a target already parsed for comparing.
  void set(const LinkTarget::Probe& target, float weight, InternedString type) {
    auto it = entry(target);
    weights_ += !(it->bits & LinkEntry::kWeightBit);
    types_ += !(it->bits & LinkEntry::kTypeBit);
    it->weight = weight;
    it->bits = LinkEntry::kWeightBit | LinkEntry::kTypeBit | type.number();
  }
  // Gives back the capacity beyond the entries (after a bulk load); shared
  // entries are left as they are (a copy holds no spare room).
  void shrink_to_fit() {
    if (pending() || !block_ || block_->refs.load(std::memory_order_acquire) != 1) return;
    block_->entries.shrink_to_fit();
  }
  // A bulk load in ascending order: room for n entries, then each entry
  // appended above every target held. The caller keeps the order and sets
  // at least one side of each entry (a side not held is 0). Inlined into
  // the loaders' loops: a call per link was ~2% of an open's processor time.
  void reserve(size_t n) { mut().reserve(n); }
  [[gnu::always_inline]] void append_ascending(LinkEntry&& e) {
    weights_ += (e.bits & LinkEntry::kWeightBit) != 0;
    types_ += (e.bits & LinkEntry::kTypeBit) != 0;
    mut().push_back(std::move(e));
  }
  // Entries compared one by one even when shared: a NaN weight is equal to
  // nothing, its own copy included.
  friend bool operator==(const RecordLinks& a, const RecordLinks& b) {
    return a.weights_ == b.weights_ && a.types_ == b.types_ && a.view() == b.view();
  }

 private:
  friend class ConnectionWeights;
  friend class ConnectionTypes;
  using Entries = std::vector<LinkEntry>;

  // The entries and the number of links holding them.
  struct Block {
    explicit Block(Entries e = {}) : entries(std::move(e)) {}
    std::atomic<uint32_t> refs{1};
    Entries entries;
  };

  static const Entries& no_entries() {
    static const Entries none;
    return none;
  }
  // One hold less on `b`; the last one frees it. The release pairs with
  // the acquire of a holder that finds itself alone (mut()), so that this
  // holder's reads come before its writes.
  static void let_go(Block* b) noexcept {
    if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
  }
  // The block, decoded first, with one more hold on it for a copy.
  Block* share() const {
    (void)view();
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
    return block_;
  }

  // The lock a decode of the links at `links` takes, one of a few shared by
  // all records.
  static std::mutex& decode_lock(const void* links);
  // Decodes the links if still encoded (another thread may have meanwhile).
  void decode_pending() const;
  // Lets go of the encoded form without decoding it (nothing else may use
  // the links meanwhile).
  void drop_pending() noexcept {
    if (pending_.load(std::memory_order_relaxed) == 0) return;
    pending_.store(0, std::memory_order_relaxed);
    std::exchange(source_, nullptr)->release();
  }
  // The entries, decoded first when still encoded; they may be shared.
  const Entries& view() const {
    if (pending_.load(std::memory_order_acquire) != 0) [[unlikely]] decode_pending();
    return block_ ? block_->entries : no_entries();
  }
  // The entries to change: decoded first, and made the links' own (copied
  // out of a block another copy holds).
  Entries& mut() {
    if (pending_.load(std::memory_order_acquire) != 0) [[unlikely]] decode_pending();
    if (!block_) {
      block_ = new Block();
    } else if (block_->refs.load(std::memory_order_acquire) != 1) [[unlikely]] {
      Block* own = new Block(block_->entries);
      let_go(std::exchange(block_, own));
    }
    return block_->entries;
  }

  // The first entry whose target is not below the key.
  static Entries::const_iterator lower(const Entries& entries, const LinkTarget::Probe& key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const LinkEntry& e, const LinkTarget::Probe& k) { return e.target.compare(k) < 0; });
  }
  // The entry of the key, or end, read without making the entries the
  // links' own.
  Entries::const_iterator find(std::string_view text) const {
    const Entries& entries = view();
    const LinkTarget::Probe key(text);
    auto it = lower(entries, key);
    return it != entries.end() && it->target.compare(key) == 0 ? it : entries.end();
  }
  // The same entry, in the entries made the links' own.
  Entries::iterator find_mut(std::string_view text) {
    Entries& entries = mut();
    const LinkTarget::Probe key(text);
    auto it = entries.begin() + (lower(entries, key) - entries.cbegin());
    return it != entries.end() && it->target.compare(key) == 0 ? it : entries.end();
  }
  // The entry of the key, added holding no side when absent. A key above
  // every key held (a map built in key order, a file read back) is found or
  // appended without a search.
  Entries::iterator entry(std::string_view text) { return entry(LinkTarget::Probe(text)); }
  Entries::iterator entry(const LinkTarget::Probe& key) {
    Entries& entries = mut();
    if (!entries.empty()) {
      const int last = entries.back().target.compare(key);
      if (last == 0) return entries.end() - 1;
      if (last > 0) {
        auto it = entries.begin() + (lower(entries, key) - entries.cbegin());
        if (it != entries.end() && it->target.compare(key) == 0) return it;
        return entries.insert(it, LinkEntry{LinkTarget::of(key)});
      }
    }
    entries.push_back(LinkEntry{LinkTarget::of(key)});
    return entries.end() - 1;
  }
  // Drops the weight side of an entry holding it (in the entries made the
  // links' own); removes the entry when it is left holding nothing. The
  // entry after it.
  Entries::iterator drop_weight(Entries::iterator it) {
    --weights_;
    it->bits &= ~LinkEntry::kWeightBit;
    it->weight = 0.0f;
    return it->bits & LinkEntry::kTypeBit ? it + 1 : block_->entries.erase(it);
  }
  Entries::iterator drop_type(Entries::iterator it) {
    --types_;
    it->bits &= LinkEntry::kWeightBit;
    return it->bits ? it + 1 : block_->entries.erase(it);
  }
  // Drops the `kBit` side of every entry holding it that `pred` takes
  // (called once an entry). Entries none of which it takes are left
  // shared.
  template <uint32_t kBit, class Pred>
  size_t drop_if(Pred pred) {
    const Entries& seen = view();
    size_t first = 0;
    while (first < seen.size() && !((seen[first].bits & kBit) && pred(seen[first]))) ++first;
    if (first == seen.size()) return 0;
    Entries& entries = mut();
    auto drop = [](LinkEntry& e) {
      if constexpr (kBit == LinkEntry::kWeightBit) {
        e.bits &= ~LinkEntry::kWeightBit;
        e.weight = 0.0f;
      } else {
        e.bits &= LinkEntry::kWeightBit;
      }
    };
    drop(entries[first]);
    size_t dropped = 1;
    for (size_t i = first + 1; i < entries.size(); ++i) {
      LinkEntry& e = entries[i];
      if (!(e.bits & kBit) || !pred(std::as_const(e))) continue;
      ++dropped;
      drop(e);
    }
    std::erase_if(entries, [](const LinkEntry& e) { return e.bits == 0; });
    (kBit == LinkEntry::kWeightBit ? weights_ : types_) -= static_cast<uint32_t>(dropped);
    return dropped;
  }

  // The entries: ascending by target id, ids unique, every entry holds a
  // side; null while there are none and while the links are encoded (set
  // by the decode, hence mutable). Shared by the copies that hold it.
  mutable Block* block_ = nullptr;
  // Entries holding a weight and a type (mutable: a decode corrects them
  // should the encoded form have been changed under it).
  mutable uint32_t weights_ = 0;
  mutable uint32_t types_ = 0;
  // The token of the links' encoded form while they are not decoded, else
  // 0; cleared under decode_lock() once the record is shared.
  mutable std::atomic<uint64_t> pending_{0};
  PendingLinkSource* source_ = nullptr;  // where pending_ names the links
};

namespace links_detail {

// An iterator over the entries holding one side, skipping the others.
template <class Base, uint32_t kBit>
class SideIterator {
 public:
  using difference_type = std::ptrdiff_t;
  SideIterator() = default;
  SideIterator(Base it, Base end) : it_(it), end_(end) { skip(); }
  SideIterator& operator++() {
    ++it_;
    skip();
    return *this;
  }
  friend bool operator==(const SideIterator& a, const SideIterator& b) { return a.it_ == b.it_; }
  Base base() const { return it_; }

 protected:
  void skip() {
    while (it_ != end_ && !(it_->bits & kBit)) ++it_;
  }
  Base it_{}, end_{};
};

// Ref is WeightSlot (the weight assignable) or WeightEntry (a copy).
template <class Base, class Ref>
class WeightIterator : public SideIterator<Base, LinkEntry::kWeightBit> {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = WeightEntry;
  using reference = Ref;
  struct Arrow {
    Ref entry;
    const Ref* operator->() const { return &entry; }
  };
  using pointer = Arrow;
  using SideIterator<Base, LinkEntry::kWeightBit>::SideIterator;
  template <class B, class R>
  WeightIterator(const WeightIterator<B, R>& o) : WeightIterator(o.base(), o.end()) {}  // NOLINT: mutable to const
  reference operator*() const { return {this->it_->target.text(), this->it_->weight}; }
  Arrow operator->() const { return {**this}; }
  WeightIterator& operator++() {
    SideIterator<Base, LinkEntry::kWeightBit>::operator++();
    return *this;
  }
  WeightIterator operator++(int) {
    WeightIterator old = *this;
    ++*this;
    return old;
  }
  Base end() const { return this->end_; }
};

class TypeIterator : public SideIterator<std::vector<LinkEntry>::const_iterator, LinkEntry::kTypeBit> {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = TypeEntry;
  using reference = TypeEntry;
  struct Arrow {
    TypeEntry entry;
    const TypeEntry* operator->() const { return &entry; }
  };
  using pointer = Arrow;
  using SideIterator::SideIterator;
  TypeEntry operator*() const { return {it_->target.text(), it_->type()}; }
  Arrow operator->() const { return {**this}; }
  TypeIterator& operator++() {
    SideIterator::operator++();
    return *this;
  }
  TypeIterator operator++(int) {
    TypeIterator old = *this;
    ++*this;
    return old;
  }
};

}  // namespace links_detail

// Target record id -> connection weight, over a record's links.
class ConnectionWeights {
 public:
  using key_type = CompactString;
  using mapped_type = float;
  using value_type = WeightEntry;
  using iterator = links_detail::WeightIterator<std::vector<LinkEntry>::iterator, WeightSlot>;
  using const_iterator = links_detail::WeightIterator<std::vector<LinkEntry>::const_iterator, WeightEntry>;

  explicit ConnectionWeights(RecordLinks& links) : links_(&links) {}
  ConnectionWeights(const ConnectionWeights&) = delete;
  // Copies the other view's entries (its record's weights) into this one's.
  ConnectionWeights& operator=(const ConnectionWeights& other) { return assign(other); }
  ConnectionWeights& operator=(const ConnectionMap<float>& other) { return assign(other); }

  iterator begin() { return {e().begin(), e().end()}; }
  iterator end() { return {e().end(), e().end()}; }
  const_iterator begin() const { return {ce().begin(), ce().end()}; }
  const_iterator end() const { return {ce().end(), ce().end()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  size_t size() const { return links_->weights_; }
  bool empty() const { return links_->weights_ == 0; }
  void clear() {
    erase_if(*this, [](const WeightEntry&) { return true; });
  }
  void reserve(size_t n) { e().reserve(e().size() - size() + n); }
  void shrink_to_fit() { links_->shrink_to_fit(); }

  iterator find(std::string_view key) {
    auto it = links_->find_mut(key);
    return it != e().end() && (it->bits & LinkEntry::kWeightBit) ? iterator(it, e().end()) : end();
  }
  const_iterator find(std::string_view key) const {
    auto it = links_->find(key);
    return it != ce().end() && (it->bits & LinkEntry::kWeightBit) ? const_iterator(it, ce().end()) : end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  float at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("ConnectionWeights::at");
    return it->second;
  }

  // The key's weight, added as 0 when absent.
  float& operator[](std::string_view key) { return try_emplace(key).first->second; }
  std::pair<iterator, bool> try_emplace(std::string_view key, float weight = 0.0f) {
    auto it = links_->entry(key);
    const bool added = !(it->bits & LinkEntry::kWeightBit);
    if (added) set(it, weight);
    return {iterator(it, e().end()), added};
  }
  std::pair<iterator, bool> emplace(std::string_view key, float weight) { return try_emplace(key, weight); }
  std::pair<iterator, bool> insert_or_assign(std::string_view key, float weight) {
    auto it = links_->entry(key);
    const bool added = !(it->bits & LinkEntry::kWeightBit);
    set(it, weight);
    return {iterator(it, e().end()), added};
  }
  // Keys in ascending order are appended without a search; any key is taken.
  void append_or_assign(std::string_view key, float weight) { insert_or_assign(key, weight); }

  size_t erase(std::string_view key) {
    if (!contains(key)) return 0;
    links_->drop_weight(links_->find_mut(key));
    return 1;
  }
  // The iterator may come from a const read of shared entries: its place
  // is taken before they are made the links' own.
  iterator erase(const_iterator it) {
    const auto at = it.base() - ce().begin();
    auto next = links_->drop_weight(e().begin() + at);
    return {next, e().end()};
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }

  template <class Pred>
  friend size_t erase_if(ConnectionWeights& map, Pred pred) {
    return map.drop_if([&](const LinkEntry& entry) { return pred(WeightEntry{entry.target.text(), entry.weight}); });
  }

  friend bool operator==(const ConnectionWeights& a, const ConnectionWeights& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const ConnectionWeights& a, const ConnectionMap<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const WeightEntry& x, const auto& y) {
             return x.first == y.first && x.second == y.second;
           });
  }

 private:
  std::vector<LinkEntry>& e() { return links_->mut(); }
  const std::vector<LinkEntry>& ce() const { return links_->view(); }
  template <class Pred>
  size_t drop_if(Pred pred) {
    return links_->drop_if<LinkEntry::kWeightBit>(pred);
  }
  void set(std::vector<LinkEntry>::iterator it, float weight) {
    if (!(it->bits & LinkEntry::kWeightBit)) ++links_->weights_;
    it->bits |= LinkEntry::kWeightBit;
    it->weight = weight;
  }
  template <class Map>
  ConnectionWeights& assign(const Map& other) {
    if (static_cast<const void*>(&other) == this) return *this;
    clear();
    for (const auto& [k, w] : other) insert_or_assign(k, w);
    return *this;
  }

  RecordLinks* links_;
};

// Target record id -> relation type, over a record's links. Its entries are
// read-only through iterators: a type is set with insert_or_assign.
class ConnectionTypes {
 public:
  using key_type = CompactString;
  using mapped_type = InternedString;
  using value_type = TypeEntry;
  using iterator = links_detail::TypeIterator;
  using const_iterator = links_detail::TypeIterator;

  explicit ConnectionTypes(RecordLinks& links) : links_(&links) {}
  ConnectionTypes(const ConnectionTypes&) = delete;
  // Copies the other view's entries (its record's types) into this one's.
  ConnectionTypes& operator=(const ConnectionTypes& other) { return assign(other); }
  ConnectionTypes& operator=(const ConnectionMap<InternedString>& other) { return assign(other); }

  const_iterator begin() const { return {ce().begin(), ce().end()}; }
  const_iterator end() const { return {ce().end(), ce().end()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  size_t size() const { return links_->types_; }
  bool empty() const { return links_->types_ == 0; }
  void clear() {
    erase_if(*this, [](const TypeEntry&) { return true; });
  }
  void reserve(size_t n) { e().reserve(e().size() - size() + n); }
  void shrink_to_fit() { links_->shrink_to_fit(); }

  const_iterator find(std::string_view key) const {
    auto it = links_->find(key);
    return it != ce().end() && (it->bits & LinkEntry::kTypeBit) ? const_iterator(it, ce().end()) : end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  InternedString at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("ConnectionTypes::at");
    return it->second;
  }

  // The key's type, added as the empty type when absent, as a slot that
  // reads as the type and takes a new one by assignment. It refers to the
  // entry until the next insertion or erase.
  class Slot {
   public:
    explicit Slot(LinkEntry& entry) : entry_(&entry) {}
    Slot& operator=(InternedString type) {
      entry_->bits = (entry_->bits & ~LinkEntry::kNumberMask) | type.number();
      return *this;
    }
    operator InternedString() const { return entry_->type(); }  // NOLINT: reads as the type itself
    friend bool operator==(const Slot& slot, std::string_view text) { return slot.entry_->type().view() == text; }

   private:
    LinkEntry* entry_;
  };
  Slot operator[](std::string_view key) {
    auto it = links_->entry(key);
    if (!(it->bits & LinkEntry::kTypeBit)) set(it, InternedString());
    return Slot(*it);
  }

  // Sets the key's type unless it holds one. True when set.
  std::pair<const_iterator, bool> try_emplace(std::string_view key, InternedString type) {
    auto it = links_->entry(key);
    const bool added = !(it->bits & LinkEntry::kTypeBit);
    if (added) set(it, type);
    return {const_iterator(it, ce().end()), added};
  }
  std::pair<const_iterator, bool> emplace(std::string_view key, InternedString type) { return try_emplace(key, type); }
  std::pair<const_iterator, bool> insert_or_assign(std::string_view key, InternedString type) {
    auto it = links_->entry(key);
    const bool added = !(it->bits & LinkEntry::kTypeBit);
    set(it, type);
    return {const_iterator(it, ce().end()), added};
  }
  // Keys in ascending order are appended without a search; any key is taken.
  void append_or_assign(std::string_view key, InternedString type) { insert_or_assign(key, type); }

  size_t erase(std::string_view key) {
    if (!contains(key)) return 0;
    links_->drop_type(links_->find_mut(key));
    return 1;
  }
  // The iterator may come from a const read of shared entries: its place
  // is taken before they are made the links' own.
  const_iterator erase(const_iterator it) {
    const auto at = it.base() - ce().begin();
    auto next = links_->drop_type(e().begin() + at);
    return {next, ce().end()};
  }

  template <class Pred>
  friend size_t erase_if(ConnectionTypes& map, Pred pred) {
    return map.drop_if([&](const LinkEntry& entry) { return pred(TypeEntry{entry.target.text(), entry.type()}); });
  }

  friend bool operator==(const ConnectionTypes& a, const ConnectionTypes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const TypeEntry& x, const TypeEntry& y) {
             return x.first == y.first && x.second == y.second;
           });
  }
  friend bool operator==(const ConnectionTypes& a, const ConnectionMap<InternedString>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const TypeEntry& x, const auto& y) {
             return x.first == y.first && x.second == y.second;
           });
  }

 private:
  std::vector<LinkEntry>& e() { return links_->mut(); }
  const std::vector<LinkEntry>& e() const { return links_->view(); }
  const std::vector<LinkEntry>& ce() const { return links_->view(); }
  template <class Pred>
  size_t drop_if(Pred pred) {
    return links_->drop_if<LinkEntry::kTypeBit>(pred);
  }
  void set(std::vector<LinkEntry>::iterator it, InternedString type) {
    if (!(it->bits & LinkEntry::kTypeBit)) ++links_->types_;
    it->bits = (it->bits & LinkEntry::kWeightBit) | LinkEntry::kTypeBit | type.number();
  }
  template <class Map>
  ConnectionTypes& assign(const Map& other) {
    if (static_cast<const void*>(&other) == this) return *this;
    clear();
    for (const auto& [k, t] : other) insert_or_assign(k, InternedString(t));
    return *this;
  }

  RecordLinks* links_;
};

// The part of a record that holds its links: the links themselves and the
// two views over them. Copying or moving it copies or moves the links; the
// views of each object keep pointing at its own links.
class RecordConnections {
 public:
  ConnectionWeights connections{links_};       // target id -> weight in [0, 1]
  ConnectionTypes connection_types{links_};    // target id -> relation type

  RecordConnections() = default;
  RecordConnections(const RecordConnections& other) : links_(other.links_) {}
  RecordConnections(RecordConnections&& other) noexcept : links_(std::move(other.links_)) {}
  RecordConnections& operator=(const RecordConnections& other) {
    links_ = other.links_;
    return *this;
  }
  RecordConnections& operator=(RecordConnections&& other) noexcept {
    links_ = std::move(other.links_);
    return *this;
  }
  ~RecordConnections() = default;

  const RecordLinks& links() const { return links_; }
  RecordLinks& links() { return links_; }

  friend bool operator==(const RecordConnections& a, const RecordConnections& b) { return a.links_ == b.links_; }

 private:
  RecordLinks links_;
};

}  // namespace vesk
