#include "maintenance/cycle_snapshot.h"

#include <utility>

#include "model/record_map_copy.h"
#include "recall/record_validity.h"

namespace vesk {

CycleSnapshot take_cycle_snapshot(const RecordMap& records, double now) {
  return copy_record_map(records, [now](const Record& r) { return record_valid_at(r, now); });
}

CycleSnapshot cycle_snapshot_of(RecordMap&& copy, double now) {
  for (const auto& [id, r] : copy)
    if (!record_valid_at(r, now)) return take_cycle_snapshot(copy, now);
  return std::move(copy);
}

}  // namespace vesk
