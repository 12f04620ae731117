// ReverseLinkIndex: which records of a record map link to a given record, so
// that a delete finds the links it must cut without a walk of the map.
//
// A record links to a target when it holds a connection to it, a relation
// type for it, or names it as its causal parent (caused_by_id): every field
// holding another record's id that a delete cuts.
//
// For each target the index keeps the ids of the records linking to it, as a
// sorted vector of packed ids (link_target.h: a store's own id in 8 bytes;
// a store holds links by the million, and most targets have a handful of
// linkers). The ids of the records whose
// links were changed in place since they were last indexed (recall's
// co-activation and session linking change links under the map's lock
// without a replacement, note_links_changed) are kept aside and folded in
// before the next answer, so the cost of following them is paid once per
// change, by the next delete, not by every recall. Likewise a linker
// dropped from a long list (a merge or delete drops a record from the
// longest lists of the store) is taken out with the others dropped from it
// when the list is next read or added to: one walk of the list instead of
// an erase in its middle per linker; and a linker added to a long list (a
// store's new record linking to a target of tens of thousands of linkers)
// joins it with the others added to it when the list is next read or
// dropped from: one merge instead of an insert in its middle per linker.
//
// linkers() checks each candidate against the record it finds in the map, so
// an answer is exactly what a walk of the map in order would give, whatever
// in-place writer the index missed removing a link.
//
// It describes exactly one map: its owner reports every insertion,
// replacement and removal, or rebuilds it from a map made another way. An
// owner that has a whole map at hand (an open, a restore) may instead
// invalidate it: it is then built from the map at its first answer, and
// reports are ignored until then, so a session that never deletes never
// pays for it in time or memory. No lock
// of its own; the store keeps it under the record map's lock and changes it
// only in the record-change seam (store/record_changes.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/string_hash.h"
#include "model/link_target.h"
#include "model/record.h"
#include "model/record_map.h"

namespace vesk {

class ReverseLinkIndex {
 public:
  void note_insert(const Record& r);
  // `after` has the id of `before`.
  void note_replace(const Record& before, const Record& after);
  // Whether the two link to the same targets in the same order, with the
  // same cause: a replacement of the one by the other that the index was
  // told of changes nothing of it (note_replace then only folds in a record
  // changed in place).
  static bool same_targets(const Record& before, const Record& after);
  void note_remove(const Record& r);
  // `r`, held in the map, is about to have links added or changed in place.
  void note_links_changed(const Record& r);
  // Whether the record `id` changed in place and is not folded in yet.
  bool changed_in_place(std::string_view id) const {
    return !changed_in_place_.empty() && changed_in_place_.contains(id);
  }
  // The record `linker`, held in the map, gained a link to `target` in place.
  void note_link_added(std::string_view linker, std::string_view target) { add(target, linker); }
  // Forgets everything and indexes every record of `map`.
  void rebuild(const RecordMap& map);
  // Forgets everything; the next answer indexes the map it is given first.
  void invalidate();
  // False from invalidate() to the next rebuild.
  bool built() const { return built_; }

  // The records of `map`, other than `target` itself, that link to `target`,
  // in map order. Folds in the records changed in place first.
  std::vector<const Record*> linkers(const RecordMap& map, std::string_view target);

  // The ids indexed as linking to `target` (after a fold), sorted; for checks.
  std::vector<std::string> indexed_linkers(const RecordMap& map, std::string_view target);

 private:
  using Ids = std::vector<LinkTarget>;

  void add(std::string_view target, std::string_view linker);
  void drop(std::string_view target, std::string_view linker);
  // Takes the linkers dropped from the target's list out of it, then puts
  // those added to it in.
  void settle(std::string_view target);
  // The first half of settle().
  void settle_dropped(std::string_view target);
  // settle() of every list with dropped linkers waiting.
  void settle_all();
  // Every record changed in place is indexed with the links it holds now.
  void fold(const RecordMap& map);

  // A list of at least kSettleFrom linkers keeps the ones dropped from it
  // in `dropped_` (unsorted, a linker dropped twice twice) until the list
  // is next read, or until kDroppedMax wait in all; and the ones added to
  // it in `added_` (unsorted, repeats allowed) until it is next read, or
  // until a quarter of its length wait. A linker dropped is taken out of
  // the added ones waiting, so one waits in both only when it was added
  // again after its drop.
  static constexpr size_t kSettleFrom = 256;
  static constexpr size_t kDroppedMax = size_t{1} << 16;

  StringKeyMap<Ids> by_target_;
  StringKeyMap<Ids> dropped_;
  StringKeyMap<Ids> added_;
  size_t dropped_count_ = 0;
  StringSet changed_in_place_;
  bool built_ = true;  // an empty index describes an empty map
};

// Every record id `r` links to (connections, relation types, causal parent),
// sorted, without repeats. A long id is viewed in `r`, valid while `r` lives
// unchanged.
std::vector<LinkTargetText> link_targets(const Record& r);

// True when `r` holds a link of any kind to `target`.
bool links_to(const Record& r, std::string_view target);

}  // namespace vesk
