/*
 * Computes what an in-place update leaves in a record: whether the source type may change, the
 * merged tags and metadata, the confidence, and the effect of a feedback verdict. Only
 * apply_feedback writes to the record; the others return their result. updated_confidence reads
 * the source type and certainty from the record it is given, so it reflects an update only once
 * those fields have been set.
 */
#include "write/record_update.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "write/claim_certainty.h"
#include "write/reserved_metadata.h"
#include "write/store_derivations.h"

namespace vesk {
namespace {

constexpr std::string_view kProtectedProvenanceKeys[] = {"source", "verified", "trust_score"};
constexpr std::string_view kKeptSystemKeys[] = {"source",      "verified",        "timestamp",
                                                "trust_score", "claim_certainty", "relayed_by_model"};

// The stored value decides for "kind", so a caller can replace an ordinary kind but not that of a
// consequence unit.
bool is_kept_system_key(std::string_view key, std::string_view stored_value) {
  if (key.starts_with("vesk.audit.v1.") || key.starts_with("cu_")) return true;
  if (key == "kind") return stored_value == "consequence_unit";
  return std::find(std::begin(kKeptSystemKeys), std::end(kKeptSystemKeys), key) != std::end(kKeptSystemKeys);
}

// Kept unless the caller names them: the supersession mark and the access
// rules. Dropping them would reopen a superseded version for another
// supersession and silently make a restricted record public.
bool is_kept_unless_given(std::string_view key) { return key == "superseded_by" || key.starts_with("acl_"); }

}  // namespace

int source_type_rank(std::string_view source_type) {
  if (source_type == "generated") return 0;
  if (source_type == "inferred") return 1;
  if (source_type == "recorded") return 3;
  return 2;
}

Status check_source_type_not_raised(std::string_view stored, std::string_view given) {
  // Equal ranks pass. Moving from "inferred" (1) to "recorded" (3) fails, while "recorded" to
  // "generated" (0) succeeds.
  if (source_type_rank(stored) < source_type_rank(given)) {
    return Status::Runtime("cannot raise source_type from " + std::string(stored) + " to " + std::string(given) +
                           " via update");
  }
  return Status::Ok();
}

std::vector<std::string> updated_tags(const std::vector<std::string>& stored, std::vector<std::string> given) {
  std::vector<std::string> kept;
  for (const std::string& tag : stored) {
    // Other stored tags are dropped: stored {"a", "consequence-unit"} with given {"b"} yields
    // {"b", "consequence-unit"}.
    if (is_reserved_consequence_tag(tag) && std::find(given.begin(), given.end(), tag) == given.end()) {
      kept.push_back(tag);
    }
  }
  given.insert(given.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  return given;
}

MetadataMap updated_metadata(const MetadataMap& stored, const StringMap& caller) {
  MetadataMap given(caller);
  // Has to run before the merge below, which would overwrite the caller's value before it could be
  // compared. With "agent" stored as the source, a given "user-voice" moves to "claimed_source",
  // while a given "agent" leaves no claim.
  for (std::string_view key : kProtectedProvenanceKeys) {
    auto it = given.find(key);
    if (it == given.end()) continue;
    // Moved out first, because the erase invalidates `it`.
    CompactString value = std::move(it->second);
    given.erase(it);
    auto held = stored.find(key);
    if (held == stored.end() || held->second != value) {
      given.insert_or_assign("claimed_" + std::string(key), std::move(value));
    }
  }
  for (const auto& [key, value] : stored) {
    if (is_kept_system_key(key, value)) {
      given.insert_or_assign(key, value);
    } else if (is_kept_unless_given(key)) {
      // try_emplace leaves a value the caller gave in place, even an empty one.
      given.try_emplace(key, value);
    }
  }
  return given;
}

float updated_confidence(const Record& record) {
  std::optional<ClaimCertainty> certainty;
  if (auto it = record.metadata.find("claim_certainty"); it != record.metadata.end()) {
    certainty = parse_claim_certainty(it->second);
  }
  return store_confidence(record.source_type, certainty);
}

uint32_t read_feedback_counter(const MetadataMap& metadata, std::string_view key) {
  auto it = metadata.find(key);
  if (it == metadata.end()) return 0;
  std::string_view text = it->second;
  // from_chars accepts no plus sign, so one is stripped here; "++5" still reads 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so the end check is what makes "12x"
  // read 0 and not 12.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

void apply_feedback(Record& record, bool useful, double now) {
  char last[64];
  std::snprintf(last, sizeof last, "%.3f", now);
  record.metadata.insert_or_assign(std::string(kFeedbackLastKey), last);
  const std::string_view key = useful ? kFeedbackPositiveKey : kFeedbackNegativeKey;
  // An unreadable counter restarts; a full one stays full rather than wrap.
  const uint32_t count = read_feedback_counter(record.metadata, key);
  const uint32_t next = count == UINT32_MAX ? count : count + 1;
  record.metadata.insert_or_assign(std::string(key), std::to_string(next));
  // The bounds keep the result within 0 to 1: 0.95 rises to 1, and 0.1 falls to 0.
  record.strength = useful ? std::min(record.strength + 0.1f, 1.0f) : std::max(record.strength - 0.15f, 0.0f);
}

}  // namespace vesk
