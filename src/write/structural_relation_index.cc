/*
 * Files records under the roles read from them and works out which pairs may need their links
 * written again. Changes arrive through the note_ methods, which keep two things in step: the
 * filings by namespace (namespaces_, entries_) and the changes not yet settled (pending_). The
 * queries read the filings and, where map order matters, look the ids up in the map passed in; the
 * unsettled_ lists narrow those answers by pending_. settle() forgets a namespace's changes, so it
 * belongs after the links those lists named have been written.
 */
#include "write/structural_relation_index.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "index/prefetch.h"

namespace vesk {

// Only adds: filings left from an earlier version of the id under another project would stay, so a
// changed record goes through drop() first.
void StructuralRelationIndex::add(const std::string& id, Entry entry) {
  if (!entry.roles.any()) return;
  Namespace& ns = namespaces_[entry.namespace_];
  const StructuralRoles& roles = entry.roles;
  if (roles.profile) ns.profiles.insert(id);
  if (roles.family_relation) ns.relatives.insert_or_assign(id, *roles.family_relation);
  if (roles.anchor_project) ns.anchors[*roles.anchor_project].insert(id);
  if (roles.member_project) ns.members[*roles.member_project].insert(id);
  // The move comes last because `roles` refers into `entry`.
  entries_.insert_or_assign(id, std::move(entry));
}

// A member's project is not marked: a changed member affects its own pair only, found through
// `touched`, while a changed anchor affects the pairs of all its project's members.
void StructuralRelationIndex::touch(const std::string& id, const Entry& entry) {
  if (!entry.roles.any()) return;
  Pending& pending = pending_[entry.namespace_];
  pending.touched.insert(id);
  if (entry.roles.profile) pending.profiles = true;
  if (entry.roles.anchor_project) pending.projects.insert(*entry.roles.anchor_project);
}

// The id may stay in `touched` after this; the unsettled_ lists skip ids that no longer have a
// matching filing.
void StructuralRelationIndex::drop(std::string_view id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  const Entry& entry = it->second;
  // A profile or an anchor that goes may hand its role to another record,
  // whose pairs are then new. A relative or member that goes takes its pairs
  // with it.
  if (entry.roles.profile || entry.roles.anchor_project) {
    Pending& pending = pending_[entry.namespace_];
    if (entry.roles.profile) pending.profiles = true;
    if (entry.roles.anchor_project) pending.projects.insert(*entry.roles.anchor_project);
  }
  auto nit = namespaces_.find(entry.namespace_);
  if (nit != namespaces_.end()) {
    Namespace& ns = nit->second;
    // Removes a project's set once it is empty; otherwise Namespace::empty() would stay false and
    // the namespace would never be erased.
    auto forget = [&](StringKeyMap<StringSet>& by_project, const std::string& project) {
      auto p = by_project.find(project);
      if (p == by_project.end()) return;
      p->second.erase(std::string(id));
      if (p->second.empty()) by_project.erase(p);
    };
    ns.profiles.erase(std::string(id));
    ns.relatives.erase(std::string(id));
    if (entry.roles.anchor_project) forget(ns.anchors, *entry.roles.anchor_project);
    if (entry.roles.member_project) forget(ns.members, *entry.roles.member_project);
    if (ns.empty()) namespaces_.erase(nit);
  }
  // Erased last, since `entry` and its project strings are read up to here.
  entries_.erase(it);
}

// touch() runs first because add() takes the entry over.
void StructuralRelationIndex::note_insert(const Record& r) {
  Entry entry{r.namespace_, structural_roles(r)};
  touch(r.id, entry);
  add(r.id, std::move(entry));
}

// With the same id and unchanged inputs the filed roles still hold, so only the links are marked.
// Otherwise both versions leave marks: an anchor moved from project "a" to "b" puts "a" in pending
// through drop() and "b" through note_insert().
void StructuralRelationIndex::note_replace(const Record& before, const Record& after) {
  if (before.id == after.id && !structural_inputs_differ(before, after)) {
    note_links_changed(after);
    return;
  }
  drop(before.id);
  note_insert(after);
}

// The erase must come before the marks below, or they would be lost with it. If the profile has no
// entry, or no project, the namespace ends with nothing pending.
void StructuralRelationIndex::settle(std::string_view namespace_, std::string_view profile_id) {
  pending_.erase(std::string(namespace_));
  auto e = entries_.find(profile_id);
  if (e == entries_.end()) return;
  const StructuralRoles& roles = e->second.roles;
  // At most one of the two is set, as structural_roles() fills one or the other.
  const std::optional<std::string>& project = roles.anchor_project ? roles.anchor_project : roles.member_project;
  if (!project) return;
  Pending& pending = pending_[std::string(namespace_)];
  pending.profiles = true;
  pending.projects.insert(*project);
}

void StructuralRelationIndex::note_links_changed(const Record& r) {
  auto it = entries_.find(r.id);
  if (it != entries_.end()) touch(it->first, it->second);
}

void StructuralRelationIndex::note_remove(const Record& r) { drop(r.id); }

void StructuralRelationIndex::rebuild(const RecordMap& map) {
  // The roles are filed in map order, as one add per record.
  std::vector<std::pair<const std::string*, const Record*>> in_order;
  in_order.reserve(map.size());
  for (const auto& [id, record] : map) in_order.emplace_back(&id, &record);
  // The callback is empty because no other index shares this pass. 600 records give (600 + 255) /
  // 256 = 3 blocks.
  std::vector<FoundRoles> found = read_roles(in_order, [](size_t, const Record&) {});
  rebuild_from(in_order, found);
}

void StructuralRelationIndex::rebuild_from(std::span<const std::pair<const std::string*, const Record*>> in_order,
                                           std::span<FoundRoles> found) {
  namespaces_.clear();
  entries_.clear();
  pending_.clear();
  for (FoundRoles& block : found) {
    // `i` is a place in the whole of `in_order`, not in its block: the second block starts at 256.
    // The roles are moved out, so `found` is used up afterwards.
    for (auto& [i, roles] : block) add(*in_order[i].first, Entry{in_order[i].second->namespace_, std::move(roles)});
  }
  // add() leaves pending_ alone, so the marks are set here, for namespaces that hold at least one
  // role.
  for (const auto& [namespace_, ns] : namespaces_) pending_[namespace_].all = true;
}

const Record* StructuralRelationIndex::user_profile(const RecordMap& map, std::string_view namespace_) const {
  auto nit = namespaces_.find(namespace_);
  if (nit == namespaces_.end()) return nullptr;
  RecordMap::const_iterator first = map.end();
  for (const std::string& id : nit->second.profiles) {
    // The set has no map order, so the lowest order wins: candidates at 7, 3 and 9 give the one at
    // 3. The end() test comes first so that order() is not asked about the end.
    auto it = map.find(id);
    if (it != map.end() && (first == map.end() || map.order(it) < map.order(first))) first = it;
  }
  return first == map.end() ? nullptr : &first->second;
}

// Takes the first profile of each namespace and keeps the earliest of them, so records without the
// role are not visited.
const Record* StructuralRelationIndex::first_user_profile(const RecordMap& map) const {
  const Record* first = nullptr;
  size_t first_order = 0;
  for (const auto& [namespace_, ns] : namespaces_) {
    if (ns.profiles.empty()) continue;
    const Record* r = user_profile(map, namespace_);
    if (!r) continue;
    const size_t order = map.order(map.find(r->id));
    if (!first || order < first_order) {
      first = r;
      first_order = order;
    }
  }
  return first;
}

std::vector<std::pair<std::string, std::string>> StructuralRelationIndex::relatives(
    std::string_view namespace_) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto nit = namespaces_.find(namespace_);
  if (nit == namespaces_.end()) return out;
  out.assign(nit->second.relatives.begin(), nit->second.relatives.end());
  return out;
}

std::vector<std::pair<std::string, std::string>> StructuralRelationIndex::memberships(
    const RecordMap& map, std::string_view namespace_) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto nit = namespaces_.find(namespace_);
  if (nit == namespaces_.end()) return out;
  const Namespace& ns = nit->second;
  for (const auto& [project, anchor_ids] : ns.anchors) {
    auto members = ns.members.find(project);
    if (members == ns.members.end()) continue;
    // Members pair with one anchor only: with anchors at orders 4 and 9, each member is paired
    // with the one at 9.
    RecordMap::const_iterator last = last_anchor(map, anchor_ids);
    if (last == map.end()) continue;
    for (const std::string& member : members->second) out.emplace_back(member, last->first);
  }
  return out;
}

RecordMap::const_iterator StructuralRelationIndex::last_anchor(const RecordMap& map,
                                                               const StringSet& anchor_ids) const {
  RecordMap::const_iterator last = map.end();
  for (const std::string& id : anchor_ids) {
    auto it = map.find(id);
    if (it != map.end() && (last == map.end() || map.order(it) > map.order(last))) last = it;
  }
  return last;
}

std::vector<std::pair<std::string, std::string>> StructuralRelationIndex::unsettled_relatives(
    std::string_view namespace_, std::string_view profile_id) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto pit = pending_.find(namespace_);
  auto nit = namespaces_.find(namespace_);
  if (pit == pending_.end() || nit == namespaces_.end()) return out;
  const Pending& pending = pit->second;
  const StringMap& relatives = nit->second.relatives;
  // Each family pair has the profile as one end, so a change to the profile puts all of them in
  // doubt. `this->` is needed because the local `relatives` hides the method.
  if (pending.all || pending.profiles || pending.touched.contains(profile_id)) return this->relatives(namespace_);
  size_t touched = 0;
  for (const std::string& id : pending.touched) {
    auto r = relatives.find(id);
    if (r == relatives.end()) continue;
    // Only the first hit is stored, but counting goes on: a single hit needs no walk over all
    // relatives, and order matters only from the second.
    if (++touched == 1) out.emplace_back(r->first, r->second);
  }
  if (touched <= 1) return out;
  // More than one: in the order relatives() lists them.
  out.clear();
  for (const auto& [id, type] : relatives) {
    if (pending.touched.contains(id)) out.emplace_back(id, type);
  }
  return out;
}

// Works project by project: if project "a" is marked and only member "m" of project "b" was
// touched, the result is every pair of "a" and the one pair of "b" that holds "m".
std::vector<std::pair<std::string, std::string>> StructuralRelationIndex::unsettled_memberships(
    const RecordMap& map, std::string_view namespace_) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto pit = pending_.find(namespace_);
  auto nit = namespaces_.find(namespace_);
  if (pit == pending_.end() || nit == namespaces_.end()) return out;
  const Pending& pending = pit->second;
  if (pending.all) return memberships(map, namespace_);
  const Namespace& ns = nit->second;
  // The touched members of each project, as the touched set lists them.
  StringKeyMap<std::vector<std::string_view>> touched_members;
  // The views stored here point at the strings in pending.touched, which this method leaves
  // unchanged.
  for (const std::string& id : pending.touched) {
    auto e = entries_.find(id);
    if (e != entries_.end() && e->second.roles.member_project) {
      touched_members[*e->second.roles.member_project].push_back(id);
    }
  }
  if (touched_members.empty() && pending.projects.empty()) {
    // Only anchors can have been touched, and each of those marked its project.
    return out;
  }
  for (const auto& [project, anchor_ids] : ns.anchors) {
    auto members = ns.members.find(project);
    if (members == ns.members.end()) continue;
    const bool whole = pending.projects.contains(project);
    auto touched = touched_members.find(project);
    // Skips untouched projects before the anchor search, and ensures that `touched` is valid
    // wherever it is read below without `whole`.
    if (!whole && touched == touched_members.end()) continue;
    RecordMap::const_iterator last = last_anchor(map, anchor_ids);
    if (last == map.end()) continue;
    if (whole || pending.touched.contains(last->first)) {
      for (const std::string& member : members->second) out.emplace_back(member, last->first);
    } else if (touched->second.size() == 1) {
      out.emplace_back(std::string(touched->second.front()), last->first);
    } else {
      // More than one: in the order memberships() lists them.
      for (const std::string& member : members->second) {
        // `touched` covers the whole namespace, but walking this project's members keeps those of
        // other projects out.
        if (pending.touched.contains(member)) out.emplace_back(member, last->first);
      }
    }
  }
  return out;
}

}  // namespace vesk
