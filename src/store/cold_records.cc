/*
 * Keeps weak, unprotected records out of the loaded map in one erasing pass and builds the startup
 * event that reports them.
 */
#include "store/cold_records.h"

#include <utility>

#include "maintenance/archive_protection.h"

namespace vesk {

// A strength of exactly 0.05 stays; 0.04 or NaN goes unless protected, and protection is checked
// only for weak records.
bool pruned_on_load(const Record& r, const StringSet& protected_tags) {
  return is_cold_strength(r.strength) && !is_archive_protected(r, protected_tags);
}

size_t prune_weak_records_on_load(RecordMap& records, const StringSet& protected_tags) {
  return erase_if(records, [&](const auto& entry) { return pruned_on_load(entry.second, protected_tags); });
}

StartupValidationEvent cold_records_event(std::string path, std::string detail) {
  StartupValidationEvent e;
  e.surface = "cold_records";
  e.path = std::move(path);
  e.status = kExcludedFromActiveIndexesStatus;
  e.detail = std::move(detail);
  e.recovered = false;
  return e;
}

}  // namespace vesk
