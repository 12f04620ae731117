#include "maintenance/rule_archival.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "maintenance/archive_protection.h"
#include "maintenance/metadata_date.h"

namespace vesk {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr float kStrengthFloor = 0.05f;
constexpr float kSalienceCeiling = 0.7f;

struct Dated {
  const Record* record;
  UtcInstant date;
};

// The instant a record must be dated strictly before to be archived, or none
// when the clock reads before 1970. At most 2^32 days back: 3.7e14 seconds,
// far from overflowing, and far before year -32767, the earliest date
// first_metadata_date gives, so a huge max_age_days archives nothing.
std::optional<UtcInstant> cutoff_of(UtcInstant now, uint32_t max_age_days) {
  if (now.seconds < 0) return std::nullopt;
  return UtcInstant{now.seconds - static_cast<int64_t>(max_age_days) * kSecondsPerDay, now.nanos};
}

bool is_completed(const Record& r) {
  auto it = r.metadata.find(std::string_view("status"));
  if (it == r.metadata.end()) return false;
  const std::string& s = it->second;
  return s == "done" || s == "archived" || s == "completed" || s == "cancelled";
}

bool salience_allows(const Record& r) { return !(r.salience >= kSalienceCeiling); }

class Archiver {
 public:
  Archiver(const RecordMap& records, const StringSet& protected_tags) : records_(records), protected_(protected_tags) {}

  // One walk of the map: the records of every rule tag, in map order. The
  // cycle holds the record map's write lock meanwhile, so the records' tags
  // are read in blocks side by side, each block listing its own records,
  // and the blocks' lists joined in order. Isolated: a waiting thread takes
  // on no outside task that might want the map's lock.
  void collect(const std::vector<ArchivalRule>& rules, const std::vector<CompletedArchivalRule>& completed) {
    for (const ArchivalRule& rule : rules) by_tag_.try_emplace(rule.tag);
    for (const CompletedArchivalRule& rule : completed) by_tag_.try_emplace(rule.tag);
    if (by_tag_.empty()) return;
    std::vector<const Record*> in_order;
    in_order.reserve(records_.size());
    for (const auto& [id, r] : records_) in_order.push_back(&r);
    constexpr size_t kBlock = 4096;
    const size_t blocks = (in_order.size() + kBlock - 1) / kBlock;
    std::vector<std::string_view> tags;
    StringKeyMap<size_t> slot_of;
    tags.reserve(by_tag_.size());
    for (const auto& [tag, list] : by_tag_) {
      slot_of.emplace(tag, tags.size());
      tags.push_back(tag);
    }
    // Block b's records of tag t: found[b * tags.size() + t].
    std::vector<std::vector<const Record*>> found(blocks * tags.size());
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
        std::vector<const Record*>* lists = &found[b * tags.size()];
        for (size_t i = b * kBlock; i < std::min(in_order.size(), (b + 1) * kBlock); ++i) {
          const Record& r = *in_order[i];
          for (const std::string& tag : r.tags) {
            auto at = slot_of.find(tag);
            if (at == slot_of.end()) continue;
            std::vector<const Record*>& list = lists[at->second];
            // A tag listed twice on a record lists the record once.
            if (list.empty() || list.back() != &r) list.push_back(&r);
          }
        }
      });
    });
    for (size_t t = 0; t < tags.size(); ++t) {
      std::vector<const Record*>& list = by_tag_.find(tags[t])->second;
      for (size_t b = 0; b < blocks; ++b) {
        const std::vector<const Record*>& part = found[b * tags.size() + t];
        list.insert(list.end(), part.begin(), part.end());
      }
    }
  }

  void apply(const ArchivalRule& rule, UtcInstant now) {
    const std::optional<UtcInstant> cutoff = cutoff_of(now, rule.max_age_days);
    StringKeyMap<size_t> group_of;
    std::vector<std::vector<Dated>> groups;
    for (const Record* r : by_tag_.at(rule.tag)) {
      if (gone_.contains(r) || !(r->strength >= kStrengthFloor)) continue;
      auto [slot, added] = group_of.try_emplace(r->namespace_, groups.size());
      if (added) groups.emplace_back();
      groups[slot->second].push_back({r, first_metadata_date(*r, {"timestamp", "created_at"}, now)});
    }
    if (!cutoff) return;
    for (std::vector<Dated>& group : groups) {
      if (group.size() <= rule.keep_recent) continue;
      std::sort(group.begin(), group.end(), [](const Dated& a, const Dated& b) {
        if (a.date != b.date) return a.date > b.date;
        return a.record->id < b.record->id;
      });
      for (size_t i = static_cast<size_t>(rule.keep_recent); i < group.size(); ++i) {
        const Record* r = group[i].record;
        if (group[i].date < *cutoff && salience_allows(*r) && !is_archive_protected(*r, protected_)) gone_.insert(r);
      }
    }
  }

  void apply(const CompletedArchivalRule& rule, UtcInstant now) {
    const std::optional<UtcInstant> cutoff = cutoff_of(now, rule.max_age_days);
    if (!cutoff) return;
    for (const Record* r : by_tag_.at(rule.tag)) {
      if (gone_.contains(r) || !is_completed(*r) || !salience_allows(*r) || is_archive_protected(*r, protected_)) {
        continue;
      }
      if (first_metadata_date(*r, {"completed_at", "timestamp", "created_at"}, now) < *cutoff) gone_.insert(r);
    }
  }

  // The archived ids and the records left with links to them, each list in
  // map order (sorted by the map's rank, not found by a walk of the map).
  ArchivalPlan finish(const ArchivalLinkers& linkers) {
    ArchivalPlan plan;
    if (gone_.empty()) return plan;
    std::vector<std::pair<size_t, const Record*>> archived_in_order;
    archived_in_order.reserve(gone_.size());
    for (const Record* r : gone_) archived_in_order.emplace_back(rank_of(*r), r);
    std::sort(archived_in_order.begin(), archived_in_order.end());
    plan.archived.reserve(gone_.size());
    for (const auto& [rank, r] : archived_in_order) plan.archived.push_back(r->id);

    const StringSet archived(plan.archived.begin(), plan.archived.end());
    auto names_archived = [&](const auto& entry) { return archived.contains(entry.first.view()); };
    std::unordered_set<const Record*> seen;
    std::vector<std::pair<size_t, const Record*>> linking;
    for (const std::string& id : plan.archived) {
      for (const Record* r : linkers(id)) {
        if (!gone_.contains(r) && seen.insert(r).second) linking.emplace_back(rank_of(*r), r);
      }
    }
    std::sort(linking.begin(), linking.end());
    for (const auto& [rank, r] : linking) {
      // A causal parent alone stays, as history: nothing to strip.
      if (std::none_of(r->connections.begin(), r->connections.end(), names_archived) &&
          std::none_of(r->connection_types.begin(), r->connection_types.end(), names_archived)) {
        continue;
      }
      Record next = *r;
      erase_if(next.connections, names_archived);
      erase_if(next.connection_types, names_archived);
      plan.stripped.push_back(std::move(next));
    }
    return plan;
  }

 private:
  const RecordMap& records_;
  const StringSet& protected_;
  // The record's place in the map's order.
  size_t rank_of(const Record& r) const { return records_.order(records_.find(r.id)); }

  StringKeyMap<std::vector<const Record*>> by_tag_;
  std::unordered_set<const Record*> gone_;
};

}  // namespace

ArchivalPlan plan_rule_archival(const RecordMap& records, const std::vector<ArchivalRule>& rules,
                                const std::vector<CompletedArchivalRule>& completed_rules,
                                const StringSet& protected_tags, UtcInstant now, const ArchivalLinkers& linkers) {
  Archiver archiver(records, protected_tags);
  archiver.collect(rules, completed_rules);
  for (const ArchivalRule& rule : rules) archiver.apply(rule, now);
  for (const CompletedArchivalRule& rule : completed_rules) archiver.apply(rule, now);
  return archiver.finish(linkers);
}

}  // namespace vesk
