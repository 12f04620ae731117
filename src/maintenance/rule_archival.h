// Archival by the maintenance configuration's rules.
//
// Tag rules, in list order: the records carrying the rule's tag (exact) with
// a strength of at least 0.05 (NaN does not qualify), grouped by namespace
// and dated by first_metadata_date with "timestamp", "created_at". A group of
// at most keep_recent records is left whole; otherwise it is sorted by date
// descending, equal dates by id ascending (byte order), the first
// keep_recent are passed over, and each further record dated strictly
// before now - max_age_days x 86400 s is archived when its salience is below
// 0.7 (NaN counts as below) and is_archive_protected does not protect it.
//
// Completed-item rules, in list order: the records carrying the rule's tag
// whose metadata "status" is exactly "done", "archived", "completed" or
// "cancelled", dated by "completed_at", "timestamp", "created_at" strictly
// before the cutoff, with salience below 0.7 and unprotected; no strength
// floor and no newest ones kept.
//
// Each rule sees the map as the earlier rules left it. A cutoff that falls
// outside the store's calendar (a huge max_age_days) or a clock that reads
// before 1970 leaves no record old enough: the rule archives nothing.
//
// Archived records leave the map, and every connection and relation type
// naming one of them leaves the remaining records; a caused_by_id naming one
// stays, as history. The plan names both without changing the map, so the
// caller journals exactly those records and keeps no copy of the map for an
// undo: it holds the map's write lock from the plan to the change. The
// records linking to an archived one come from the caller's `linkers` (the
// store's reverse link index), so the plan does not read every remaining
// record's links.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_hash.h"
#include "base/utc_instant.h"
#include "model/config_maintenance.h"
#include "model/record_map.h"

namespace vesk {

struct ArchivalPlan {
  // The ids to archive, in map order.
  std::vector<std::string> archived;
  // The remaining records that link to an archived one, as they are
  // without those links, in map order.
  std::vector<Record> stripped;
};

// The records of the map, other than `id` itself, that link to `id` in any
// way (a connection, a relation type or a causal parent).
using ArchivalLinkers = std::function<std::vector<const Record*>(std::string_view id)>;

ArchivalPlan plan_rule_archival(const RecordMap& records, const std::vector<ArchivalRule>& rules,
                                const std::vector<CompletedArchivalRule>& completed_rules,
                                const StringSet& protected_tags, UtcInstant now, const ArchivalLinkers& linkers);

}  // namespace vesk
