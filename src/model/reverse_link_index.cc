#include "model/reverse_link_index.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace vesk {
namespace {

// Sorts `ids` in ascending byte order of their texts. A store's own ids
// are canonical (link_target.h), held as their numbers, and compare as
// words; any other pair is compared as texts. A rebuild sorts every link of
// the store (millions at 100,000 records).
void sort_ids(std::vector<LinkTarget>& ids) { std::sort(ids.begin(), ids.end()); }

// Where `linker` stands or would stand in the sorted `ids`.
std::vector<LinkTarget>::iterator place_of(std::vector<LinkTarget>& ids, const LinkTarget::Probe& linker) {
  return std::lower_bound(ids.begin(), ids.end(), linker,
                          [](const LinkTarget& a, const LinkTarget::Probe& b) { return a.compare(b) < 0; });
}

// The first eight bytes of `s` as a big-endian number, zeros past its end:
// of two texts whose keys differ, the one with the smaller key sorts first
// in byte order, so most comparisons of ids never reach the bytes.
uint64_t order_key(std::string_view s) {
  if (s.size() >= 8) {
    // One load: an id has at least eight bytes.
    uint64_t word;
    std::memcpy(&word, s.data(), 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = (key << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  return key;
}

// The entries of `map` in ascending byte order of their ids, the order a
// list of LinkTargets sorts in: by each id's key, side by side, the bytes
// compared only between ids of one key.
std::vector<const RecordMap::value_type*> in_id_order(const RecordMap& map) {
  std::vector<const RecordMap::value_type*> held;
  held.reserve(map.size());
  for (const RecordMap::value_type& v : map) held.push_back(&v);
  if (held.size() < 2 || held.size() > UINT32_MAX) {
    std::sort(held.begin(), held.end(),
              [](const auto* a, const auto* b) { return std::string_view(a->first) < std::string_view(b->first); });
    return held;
  }
  std::vector<std::pair<uint64_t, uint32_t>> keyed(held.size());
  for (size_t i = 0; i < held.size(); ++i) keyed[i] = {order_key(held[i]->first), static_cast<uint32_t>(i)};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_sort(keyed.begin(), keyed.end(), [&held](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return std::string_view(held[a.second]->first) < std::string_view(held[b.second]->first);
    });
  });
  std::vector<const RecordMap::value_type*> sorted;
  sorted.reserve(held.size());
  for (const auto& [key, at] : keyed) sorted.push_back(held[at]);
  return sorted;
}

}  // namespace

std::vector<LinkTargetText> link_targets(const Record& r) {
  std::vector<LinkTargetText> out;
  const auto& entries = r.links().entries();
  if (entries.empty() && !r.caused_by_id) return out;
  // Every entry of the links holds a weight, a type or both, in ascending
  // order of the targets: the targets of both views, each once.
  out.reserve(entries.size() + 1);
  for (const LinkEntry& e : entries) out.push_back(e.target.text());
  if (r.caused_by_id) {
    const LinkTargetText parent(*r.caused_by_id);
    auto at = std::lower_bound(out.begin(), out.end(), parent);
    if (at == out.end() || *at != parent) out.insert(at, parent);
  }
  return out;
}

bool links_to(const Record& r, std::string_view target) {
  return (r.caused_by_id && *r.caused_by_id == target) || (!r.connections.empty() && r.connections.contains(target)) ||
         (!r.connection_types.empty() && r.connection_types.contains(target));
}

void ReverseLinkIndex::add(std::string_view target, std::string_view linker) {
  auto it = by_target_.find(target);
  if (it == by_target_.end()) it = by_target_.emplace(std::string(target), Ids()).first;
  Ids& ids = it->second;
  if (ids.size() >= kSettleFrom) {
    // A list this long takes its new linkers later, all at once: an insert
    // moves every linker behind it, and a store's new records link to the
    // same few targets, each with tens of thousands of linkers.
    // It waits for at most a quarter of its length, so that each merge
    // costs a few moves per linker it adds, and no add pays for more than
    // one list. The linkers dropped from it and kept aside wait on too (the
    // settle takes them out before it puts these in): a merge drops a record
    // from the longest lists of the store and adds its survivor to some of
    // them, and settling such a list at each merge cost a merge its length.
    auto [pending, fresh] = added_.try_emplace(std::string(target), Ids());
    pending->second.emplace_back(linker);
    if (pending->second.size() >= ids.size() / 4) settle(target);
    return;
  }
  const LinkTarget::Probe probe(linker);
  auto at = place_of(ids, probe);
  if (at == ids.end() || at->compare(probe) != 0) ids.insert(at, LinkTarget::of(probe));
}

void ReverseLinkIndex::settle_all() {
  std::vector<std::string> targets;
  targets.reserve(dropped_.size());
  for (const auto& [t, ids] : dropped_) targets.push_back(t);
  for (const std::string& t : targets) settle(t);
}

void ReverseLinkIndex::drop(std::string_view target, std::string_view linker) {
  // A linker added and kept aside is dropped from the ones waiting, which
  // the settle puts in after it takes the dropped ones out; the others wait
  // on.
  if (!added_.empty()) {
    if (auto pending = added_.find(target); pending != added_.end()) {
      const LinkTarget::Probe probe(linker);
      std::erase_if(pending->second, [&](const LinkTarget& id) { return id.compare(probe) == 0; });
      if (pending->second.empty()) added_.erase(pending);
    }
  }
  auto it = by_target_.find(target);
  if (it == by_target_.end()) return;
  Ids& ids = it->second;
  const LinkTarget::Probe probe(linker);
  auto at = place_of(ids, probe);
  if (at == ids.end() || at->compare(probe) != 0) return;
  if (ids.size() < kSettleFrom) {
    ids.erase(at);
    if (ids.empty()) by_target_.erase(it);
    return;
  }
  // A list this long is taken out of later, all its dropped linkers at
  // once: an erase moves every linker behind it, and a merge or delete of
  // a record drops it from the longest lists of the store.
  auto [pending, fresh] = dropped_.try_emplace(std::string(target), Ids());
  pending->second.emplace_back(linker);
  if (++dropped_count_ >= kDroppedMax) settle_all();
}

void ReverseLinkIndex::settle(std::string_view target) {
  // The dropped linkers go first, then the added ones come in: a linker
  // waits in both only when it was dropped and then added again (a drop
  // takes it out of the added ones).
  settle_dropped(target);
  if (!added_.empty()) {
    if (auto pending = added_.find(target); pending != added_.end()) {
      Ids came = std::move(pending->second);
      added_.erase(pending);
      // Both sorted: one merge, each linker once (a linker added twice, or
      // added while in the list, stands once).
      sort_ids(came);
      Ids& ids = by_target_[std::string(target)];
      Ids merged;
      merged.reserve(ids.size() + came.size());
      std::merge(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()),
                 std::make_move_iterator(came.begin()), std::make_move_iterator(came.end()),
                 std::back_inserter(merged));
      merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
      ids = std::move(merged);
    }
  }
}

void ReverseLinkIndex::settle_dropped(std::string_view target) {
  if (dropped_.empty()) return;
  auto pending = dropped_.find(target);
  if (pending == dropped_.end()) return;
  Ids gone = std::move(pending->second);
  dropped_.erase(pending);
  dropped_count_ -= gone.size();
  auto it = by_target_.find(target);
  if (it == by_target_.end()) return;
  sort_ids(gone);
  // Both sorted: one walk keeps the linkers not dropped (a linker dropped
  // twice stands twice in `gone`).
  Ids& ids = it->second;
  size_t g = 0;
  std::erase_if(ids, [&](const LinkTarget& id) {
    while (g < gone.size() && gone[g] < id) ++g;
    return g < gone.size() && gone[g] == id;
  });
  if (ids.empty()) by_target_.erase(it);
}

void ReverseLinkIndex::note_insert(const Record& r) {
  if (!built_) return;
  for (const LinkTargetText& target : link_targets(r)) add(target, r.id);
}

bool ReverseLinkIndex::same_targets(const Record& before, const Record& after) {
  if (before.caused_by_id != after.caused_by_id) return false;
  const std::vector<LinkEntry>& a = before.links().entries();
  const std::vector<LinkEntry>& b = after.links().entries();
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const LinkEntry& x, const LinkEntry& y) { return x.target == y.target; });
}

void ReverseLinkIndex::note_replace(const Record& before, const Record& after) {
  if (!built_) return;
  // A record changed in place may hold links the index never saw, among the
  // ones `before` and `after` share: it is indexed whole.
  if (!changed_in_place_.empty() && changed_in_place_.erase(after.id) > 0) {
    note_remove(before);
    note_insert(after);
    return;
  }
  // A maintenance pass replaces most records with the same targets (only
  // weights fade): the entries, sorted by target, are compared in place
  // before any list is made.
  if (same_targets(before, after)) return;
  const std::vector<LinkTargetText> was = link_targets(before);
  const std::vector<LinkTargetText> now = link_targets(after);
  if (was == now) return;
  std::vector<LinkTargetText> gone;
  std::set_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(gone));
  for (const LinkTargetText& target : gone) drop(target, before.id);
  std::vector<LinkTargetText> came;
  std::set_difference(now.begin(), now.end(), was.begin(), was.end(), std::back_inserter(came));
  for (const LinkTargetText& target : came) add(target, after.id);
}

void ReverseLinkIndex::note_remove(const Record& r) {
  if (!built_) return;
  if (!changed_in_place_.empty()) changed_in_place_.erase(r.id);
  for (const LinkTargetText& target : link_targets(r)) drop(target, r.id);
}

void ReverseLinkIndex::note_links_changed(const Record& r) {
  if (built_) changed_in_place_.insert(r.id);
}

void ReverseLinkIndex::rebuild(const RecordMap& map) {
  by_target_.clear();
  changed_in_place_.clear();
  dropped_.clear();
  added_.clear();
  dropped_count_ = 0;
  // The records are taken in the order of their ids, so each target's
  // linkers arrive sorted: the store's ids are sorted once, rather than
  // every list (a store's links gather on few targets, tens of thousands
  // of linkers each at 100,000 records, and sorting those lists was most of
  // a rebuild). A record names a target once (link_targets has no repeats)
  // and ids are unique, so no list repeats. The records are read in blocks
  // side by side, twice: once to count each block's links per target, so
  // that every list is made at its size and each block writes its own part
  // of it, the blocks' parts in the blocks' order. Isolated, because a
  // rebuild may run under the record map's lock: a waiting thread takes on
  // no outside task that might want a lock of the store.
  std::vector<const RecordMap::value_type*> held = in_id_order(map);
  constexpr size_t kBlock = 4096;
  const size_t blocks = (held.size() + kBlock - 1) / kBlock;
  struct Slot {
    size_t count = 0;
    Ids* list = nullptr;
    size_t next = 0;  // where the block's next linker goes in the list
  };
  std::vector<StringKeyMap<Slot>> slots(blocks);
  const auto each_block = [&](auto&& f) {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
        const size_t last = std::min(held.size(), (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < last; ++i) {
          for (const LinkTargetText& target : link_targets(held[i]->second)) f(slots[b], held[i]->first, target);
        }
      });
    });
  };
  each_block([](StringKeyMap<Slot>& block, const std::string&, const LinkTargetText& target) {
    auto it = block.find(target.view());
    if (it == block.end()) it = block.emplace(std::string(target.view()), Slot()).first;
    ++it->second.count;
  });
  {
    StringKeyMap<size_t> sizes;
    for (const StringKeyMap<Slot>& block : slots)
      for (const auto& [target, slot] : block) sizes[target] += slot.count;
    by_target_.reserve(sizes.size());
    for (const auto& [target, size] : sizes) by_target_.emplace(target, Ids()).first->second.resize(size);
    StringKeyMap<size_t> taken;
    for (StringKeyMap<Slot>& block : slots) {
      for (auto& [target, slot] : block) {
        slot.list = &by_target_.find(target)->second;
        size_t& at = taken[target];
        slot.next = at;
        at += slot.count;
      }
    }
  }
  each_block([](StringKeyMap<Slot>& block, const std::string& id, const LinkTargetText& target) {
    Slot& slot = block.find(target.view())->second;
    (*slot.list)[slot.next++] = LinkTarget(id);
  });
  std::vector<StringKeyMap<Slot>>().swap(slots);
  built_ = true;
}

void ReverseLinkIndex::invalidate() {
  StringKeyMap<Ids>().swap(by_target_);
  StringSet().swap(changed_in_place_);
  StringKeyMap<Ids>().swap(dropped_);
  StringKeyMap<Ids>().swap(added_);
  dropped_count_ = 0;
  built_ = false;
}

void ReverseLinkIndex::fold(const RecordMap& map) {
  if (!built_) {
    rebuild(map);
    return;
  }
  for (const std::string& id : changed_in_place_) {
    if (const Record* r = map.find_value(id)) note_insert(*r);
  }
  changed_in_place_.clear();
}

std::vector<const Record*> ReverseLinkIndex::linkers(const RecordMap& map, std::string_view target) {
  fold(map);
  settle(target);
  std::vector<std::pair<size_t, const Record*>> found;
  if (auto it = by_target_.find(target); it != by_target_.end()) {
    found.reserve(it->second.size());
    for (const LinkTarget& held : it->second) {
      const LinkTargetText id = held.text();
      if (id == target) continue;
      auto at = map.find(id.view());
      if (at == map.end() || !links_to(at->second, target)) continue;
      found.emplace_back(map.order(at), &at->second);
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Record*> out;
  out.reserve(found.size());
  for (const auto& entry : found) out.push_back(entry.second);
  return out;
}

std::vector<std::string> ReverseLinkIndex::indexed_linkers(const RecordMap& map, std::string_view target) {
  fold(map);
  settle(target);
  std::vector<std::string> out;
  if (auto it = by_target_.find(target); it != by_target_.end()) {
    for (const LinkTarget& id : it->second) out.emplace_back(id.text().view());
  }
  return out;
}

}  // namespace vesk
