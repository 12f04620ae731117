/*
 * Runs the epistemic update over the record map, then raises qualifying records one level and
 * picks out the weak ones for archival. Promotion reads the numbers as the update left them, and
 * archival follows promotion. The form's undo steers both later steps: with one, records are kept
 * before their level or links change and archived records stay in the map; without one, they are
 * erased here. Link removal comes last because it needs the full list of archived ids.
 */
#include "maintenance/reflection_pass.h"

#include <algorithm>
#include <cmath>

#include "maintenance/archive_protection.h"
#include "maintenance/epistemic_update.h"

namespace vesk {
namespace {

constexpr uint32_t kPromotionActivations = 5;
constexpr float kPromotionStrength = 0.7f;
constexpr float kVolatilityBlock = 0.2f;
constexpr uint32_t kIdentityActivations = 20;
constexpr float kIdentityStrength = 0.9f;
constexpr float kArchiveStrength = 0.05f;

// A missing bound is open, while a bound that is present but not finite makes the record invalid.
// The start is inclusive and the end exclusive: with bounds 100 and 200, a record is valid at 100
// but not at 200.
bool valid_at(const Record& r, double now) {
  if (r.valid_from && !(std::isfinite(*r.valid_from) && *r.valid_from <= now)) return false;
  if (r.valid_until && !(std::isfinite(*r.valid_until) && *r.valid_until > now)) return false;
  return true;
}

// The negated comparison makes a NaN strength fail the bar.
bool meets_bar(const Record& r, const ReflectionForm& form) {
  if (r.level == Level::Identity) return false;
  if (r.activation_count < kPromotionActivations || !(r.strength >= kPromotionStrength)) return false;
  return !form.now || valid_at(r, *form.now);
}

// The default case serves Domain; Identity records never get here, since meets_bar turns them
// away.
Level next_level(Level l) {
  switch (l) {
    case Level::Working: return Level::Decisions;
    case Level::Decisions: return Level::Domain;
    default: return Level::Identity;
  }
}

}  // namespace

PromotionAndArchival promote_and_archive(RecordMap& records, const StringSet& protected_tags,
                                         const ReflectionForm& form) {
  PromotionAndArchival out;
  ReflectReport& report = out.report;

  std::vector<Record*> candidates;
  for (auto& [id, r] : records) {
    if (!meets_bar(r, form)) continue;
    if (r.level == Level::Working) {
      candidates.push_back(&r);
      continue;
    }
    // The first match alone is counted. A Domain record with no conflict, volatility 0.1, strength
    // 0.95 and 12 activations passes the first two tests and stops at the identity threshold; at
    // Decisions it would become a candidate.
    if (r.semantic_type == "contradiction" || r.conflict_mass != 0) {
      ++report.blocked_conflict;
    } else if (!(r.volatility < kVolatilityBlock)) {  // NaN holds it back too
      ++report.blocked_volatility;
    } else if (r.level == Level::Domain &&
               (r.activation_count < kIdentityActivations || !(r.strength >= kIdentityStrength))) {
      ++report.blocked_identity_threshold;
    } else {
      candidates.push_back(&r);
    }
  }
  for (Record* r : candidates) {
    if (form.undo) form.undo->keep(*r);
    r->level = next_level(r->level);
  }
  report.promoted = candidates.size();

  for (const auto& [id, r] : records)
    if (!(r.strength >= kArchiveStrength) && !is_archive_protected(r, protected_tags)) out.archived.push_back(id);
  // Ids are gathered first and erased afterwards, so the map is not changed while it is being
  // walked.
  if (!form.undo)
    for (const std::string& id : out.archived) records.erase(id);
  report.archived = out.archived.size();

  if (form.drop_links_to_archived && !out.archived.empty()) {
    const StringSet gone(out.archived.begin(), out.archived.end());
    auto to_gone = [&](const auto& e) { return gone.contains(e.first); };
    for (auto& [id, r] : records) {
      if (form.undo) {
        // Records still in the map only because the undo leaves them there
        // are not touched; the others are kept before they change.
        if (gone.contains(id)) continue;
        // Tested before keep, so that a record with no link to drop is not recorded in the undo.
        if (std::none_of(r.connections.begin(), r.connections.end(), to_gone) &&
            std::none_of(r.connection_types.begin(), r.connection_types.end(), to_gone)) {
          continue;
        }
        form.undo->keep(r);
      }
      erase_if(r.connections, to_gone);
      erase_if(r.connection_types, to_gone);
    }
  }
  return out;
}

ReflectionPass run_reflection_pass(RecordMap& records, const StringSet& protected_tags, double now, RecordUndo& undo) {
  ReflectionPass pass;
  pass.epistemic = update_epistemic_state(records);
  pass.reflection =
      promote_and_archive(records, protected_tags, {.now = now, .drop_links_to_archived = true, .undo = &undo});
  return pass;
}

}  // namespace vesk
