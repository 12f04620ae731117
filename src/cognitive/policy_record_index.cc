/*
 * Folds the hints into one lean per record and caches the result in the engine.
 * policy_record_leans does the folding, index_policy_records stores its result with the number of
 * hints, and policy_record_index hands the cache out while that number still matches.
 */
#include "cognitive/policy_record_index.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// A record's standing while the hints are folded in: Down, none, Up,
// StrongUp in rising order.
constexpr int kNoLean = 1;
// Shifts the leans to leave room for "none" at 1: Down is 0, Up 2 and StrongUp 3, so plain integer
// comparison orders them. lean_of undoes this and must not be given kNoLean.
int rank_of(PolicyRecordLean lean) { return lean == PolicyRecordLean::Down ? 0 : static_cast<int>(lean) + 1; }
PolicyRecordLean lean_of(int rank) { return rank == 0 ? PolicyRecordLean::Down : static_cast<PolicyRecordLean>(rank - 1); }

std::optional<PolicyRecordLean> hint_lean(const PolicyHint& h) {
  const bool positive = h.action_kind == PolicyActionKind::Prefer || h.action_kind == PolicyActionKind::Recommend;
  if (h.state == PolicyState::Stable) {
    if (positive) return PolicyRecordLean::StrongUp;
    if (h.action_kind == PolicyActionKind::Avoid) return PolicyRecordLean::Down;
  } else if (h.state == PolicyState::Candidate && positive && h.policy_strength >= 0.7f) {
    return PolicyRecordLean::Up;
  }
  return std::nullopt;
}

}  // namespace

StringKeyMap<PolicyRecordLean> policy_record_leans(const PolicyEngine& engine) {
  std::vector<std::pair<const PolicyHint*, PolicyRecordLean>> leaning;
  for (const auto& [id, h] : engine.hints)
    if (std::optional<PolicyRecordLean> lean = hint_lean(h)) leaning.emplace_back(&h, *lean);
  // The map has no fixed order and the order matters: Up then Down ends at Down, Down then Up ends
  // at Up.
  std::sort(leaning.begin(), leaning.end(), [](const auto& a, const auto& b) { return a.first->id < b.first->id; });

  StringKeyMap<int> rank;
  for (const auto& [h, lean] : leaning) {
    const int r = rank_of(lean);
    for (const std::string& record : h->supporting_record_ids) {
      auto [it, inserted] = rank.try_emplace(record, kNoLean);
      // With StrongUp, Down and Up in id order, a record goes from 1 to 3, 0 and 2, and ends as
      // Up.
      if (lean == PolicyRecordLean::Down ? r < it->second : r > it->second) it->second = r;
    }
  }
  StringKeyMap<PolicyRecordLean> out;
  out.reserve(rank.size());
  for (const auto& [record, r] : rank)
    if (r != kNoLean) out.emplace(record, lean_of(r));
  return out;
}

void index_policy_records(PolicyEngine& engine) {
  PolicyRecordIndex index;
  index.lean = policy_record_leans(engine);
  index.indexed_hints = engine.hints.size();
  index.built = true;
  engine.record_index = std::move(index);
}

// Only the count is compared, so a change that leaves it equal, such as an edited strength, must
// be followed by index_policy_records.
const PolicyRecordIndex* policy_record_index(const PolicyEngine& engine) {
  const PolicyRecordIndex& index = engine.record_index;
  return index.built && index.indexed_hints == engine.hints.size() ? &index : nullptr;
}

}  // namespace vesk
