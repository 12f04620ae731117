/*
 * Works out how many of the newest generations a policy keeps and what they would take once
 * compacted. plan_retention reads the container, lowers one running count, `keep`, through the
 * count, age and size limits, then lets holds raise it again. What is kept is thus one unbroken
 * run at the end of the file. SizeEstimates prepares the costs beforehand, so the size limit can
 * try one count after another without serialising a TOC again. Sums are checked for overflow, and
 * one that is needed but does not fit ends the planning with an error.
 */
#include "exchange/capsule/retention_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "exchange/capsule/container_format.h"
#include "exchange/capsule/container_reader.h"

namespace vesk {

namespace {

Status estimate_overflow() { return Status::OS("Vesk compaction estimate overflow"); }

// On overflow `sum` is left holding the wrapped value, so a caller must give it up when this
// returns false.
bool add(uint64_t& sum, uint64_t v) { return !__builtin_add_overflow(sum, v, &sum); }

// What one generation adds to the estimate: frame, TOC and stored bytes,
// once as the first kept generation (nothing shared) and once after its
// predecessor in the file. A sum that overflows is none.
struct GenerationCost {
  std::optional<uint64_t> first;
  std::optional<uint64_t> after_previous;
};

// `previous` null: the generation comes first.
std::optional<uint64_t> cost_of(const CapsuleToc& toc, uint64_t toc_length, const CapsuleToc* previous) {
  // The names are borrowed from `previous`, which must outlive the map. If a name occurs twice,
  // the first segment is the one compared.
  std::unordered_map<std::string_view, const CapsuleSegment*> before;
  if (previous) {
    for (const CapsuleSegment& s : previous->segments) before.emplace(s.name, &s);
  }
  uint64_t cost = kGenerationFrameSize;
  for (const CapsuleSegment& s : toc.segments) {
    auto old = before.find(s.name);
    const bool shared = old != before.end() && old->second->sha256 == s.sha256 &&
                        old->second->original_size == s.original_size;
    // A shared segment costs nothing. With a 500-byte TOC, a shared segment of 100 stored bytes
    // and a new one of 40, the cost is 80 + 40 + 500 = 620, or 720 when the generation comes
    // first.
    if (!shared && !add(cost, s.stored_size)) return std::nullopt;
  }
  if (!add(cost, toc_length)) return std::nullopt;
  return cost;
}

// Estimates for every possible start of the kept run in one pass: the cost of
// generation j after its predecessor does not depend on where the run
// starts, so keeping the newest k generations costs 64 + first(N-k) + the
// suffix sum of after_previous from N-k+1. Each TOC is serialised once.
class SizeEstimates {
 public:
  // `suffix_` has one slot more than there are generations; that last 0 is the empty sum used when
  // only the newest generation is kept.
  explicit SizeEstimates(const std::vector<CapsuleToc>& tocs) : costs_(tocs.size()), suffix_(tocs.size() + 1, 0) {
    for (size_t j = 0; j < tocs.size(); ++j) {
      const uint64_t length = serialize_capsule_toc(tocs[j]).size();
      costs_[j].first = cost_of(tocs[j], length, nullptr);
      if (j > 0) costs_[j].after_previous = cost_of(tocs[j], length, &tocs[j - 1]);
    }
    // Runs from the newest down to index 1. Index 0 has no predecessor, so its suffix slot is
    // never filled in or read as a sum.
    for (size_t j = tocs.size(); j-- > 1;) {
      const std::optional<uint64_t>& c = costs_[j].after_previous;
      // A missing sum spreads to all the older starts, since their runs contain the same
      // generation. Runs that start later keep their estimates.
      if (!suffix_[j + 1] || !c) {
        suffix_[j] = std::nullopt;
      } else {
        uint64_t sum = *suffix_[j + 1];
        suffix_[j] = add(sum, *c) ? std::optional<uint64_t>(sum) : std::nullopt;
      }
    }
  }

  // The estimate of keeping the newest `keep` (1..N) generations.
  Result<uint64_t> keeping(uint64_t keep) const {
    // With three generations, a first cost of 700 for the middle one and 200 for the newest after
    // it, keeping 2 starts at index 1 and gives 64 + 700 + 200 = 964. A `keep` of 0 would read
    // past the end of `suffix_`.
    const size_t start = costs_.size() - keep;
    uint64_t size = kContainerHeaderSize;
    const std::optional<uint64_t>& rest = suffix_[start + 1];
    if (!costs_[start].first || !rest || !add(size, *costs_[start].first) || !add(size, *rest)) {
      return estimate_overflow();
    }
    return size;
  }

 private:
  std::vector<GenerationCost> costs_;
  std::vector<std::optional<uint64_t>> suffix_;  // suffix_[j]: sum of after_previous from j on
};

// A clock at or before the epoch counts as 0, which makes the age cutoff 0 as well, so the age
// limit then drops nothing.
uint64_t unix_seconds_or_zero(Env& env) {
  const double now = env.now_seconds();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

}  // namespace

// Compares neighbours within `kept`, so the list may have gaps: given generations 1 and 3, it
// measures 3 against 1. An empty list costs just the header.
Result<uint64_t> estimate_compacted_size(const std::vector<CapsuleToc>& kept) {
  uint64_t size = kContainerHeaderSize;
  for (size_t j = 0; j < kept.size(); ++j) {
    std::optional<uint64_t> c =
        cost_of(kept[j], serialize_capsule_toc(kept[j]).size(), j > 0 ? &kept[j - 1] : nullptr);
    if (!c || !add(size, *c)) return estimate_overflow();
  }
  return size;
}

Status check_retention_policy(const RetentionPolicy& policy) {
  if (!policy.max_generations && !policy.max_age_seconds && !policy.max_size_bytes) {
    return Status::OS("Vesk retention policy must define at least one limit");
  }
  // An empty optional does not equal 0, so a limit that was not set passes this test and the next.
  if (policy.max_generations == 0u) return Status::OS("max_generations must be at least one");
  if (policy.max_size_bytes == 0u) return Status::OS("max_size_bytes must be greater than zero");
  return Status::Ok();
}

Result<RetentionPlan> plan_retention(const fs::path& path, const RetentionPolicy& policy, Env& env) {
  VESK_RETURN_IF_ERROR(check_retention_policy(policy));
  Result<ContainerState> state = load_v2_container_state(path, env);
  if (!state.ok()) return state.status();
  const std::vector<CapsuleToc>& tocs = state->generations;
  const uint64_t n = tocs.size();
  const uint64_t m = std::max<uint64_t>(policy.min_generations, 1);
  // The floor follows the container's size, so one policy can pass now and be refused later: a
  // minimum of 5 with a maximum of 2 is accepted for two generations but not for three.
  const uint64_t floor = std::min(n, m);

  RetentionPlan plan;
  uint64_t keep = n;
  if (policy.max_generations) {
    const uint64_t max = *policy.max_generations;
    if (max < floor) return Status::OS("max_generations cannot be lower than min_generations");
    if (max < n) {
      keep = max;
      plan.reasons.push_back("max_generations=" + std::to_string(max));
    }
  }
  if (policy.max_age_seconds) {
    const uint64_t now = unix_seconds_or_zero(env);
    // Stops at 0 instead of wrapping when the allowed age exceeds the clock.
    const uint64_t cutoff = now > *policy.max_age_seconds ? now - *policy.max_age_seconds : 0;
    plan.age_cutoff = cutoff;
    uint64_t recent = 0;
    // Counts back from the newest and stops at the first generation that is too old, so the kept
    // run has no gaps. With cutoff 700 and times 500, 800, 600, 900 only the last counts, although
    // 800 would pass by itself.
    for (auto it = tocs.rbegin(); it != tocs.rend() && it->created_at >= cutoff; ++it) ++recent;
    const uint64_t a = std::max(recent, floor);
    if (a < keep) {
      keep = a;
      plan.reasons.push_back("max_age_seconds=" + std::to_string(*policy.max_age_seconds));
    }
  }
  const SizeEstimates estimates(tocs);
  // `keep` above `m` implies more than `m` generations, so the floor equals `m` here and there is
  // at least one to give up.
  if (policy.max_size_bytes && keep > m) {
    const uint64_t before = keep;
    for (;;) {
      Result<uint64_t> estimate = estimates.keeping(keep);
      if (!estimate.ok()) return estimate.status();
      if (*estimate <= *policy.max_size_bytes) break;
      --keep;
      // The floor wins over the size limit: once reached it is accepted without an estimate. With
      // a floor of 2, a limit of 600 and estimates of 900, 700 and 500 for 5, 4 and 3, the loop
      // ends at 3.
      if (keep <= floor) break;
    }
    if (keep < before) plan.reasons.push_back("max_size_bytes=" + std::to_string(*policy.max_size_bytes));
  }

  for (const CapsuleGenerationHold& hold : state->latest.holds) plan.held_generations.push_back(hold.generation);
  std::sort(plan.held_generations.begin(), plan.held_generations.end());
  plan.held_generations.erase(std::unique(plan.held_generations.begin(), plan.held_generations.end()),
                              plan.held_generations.end());
  const uint64_t first = tocs.front().generation;
  for (uint64_t held : plan.held_generations) {
    // This range check must come before the subtraction below, which relies on the held number
    // lying between the first and the last.
    if (held < first || held > tocs.back().generation) {
      return Status::OS("Vesk container contains a hold for a non-retained generation");
    }
  }
  const uint64_t limited = keep;
  if (!plan.held_generations.empty()) {
    const uint64_t h = plan.held_generations.front();
    plan.hold_floor_generation = h;
    // With five generations numbered from 10 and the oldest hold on 12, this needs 5 - 2 = 3, that
    // is 12, 13 and 14.
    const uint64_t need = n - (h - first);  // numbers run on from the first
    if (need > keep) {
      keep = need;
      plan.reasons.push_back("legal_hold_floor=" + std::to_string(h));
    }
  }
  plan.limits_blocked_by_holds = keep > limited;

  // Estimated again because a hold may have raised the count after the size loop, and because the
  // loop accepts the floor unmeasured. The target can therefore be missed even though every limit
  // was applied.
  Result<uint64_t> estimate = estimates.keeping(keep);
  if (!estimate.ok()) return estimate.status();
  plan.estimated_compacted_size = *estimate;
  plan.size_target_met = !policy.max_size_bytes || *estimate <= *policy.max_size_bytes;
  if (plan.reasons.empty()) plan.reasons.push_back("policy_already_satisfied");
  plan.selected_keep_last = keep;
  for (uint64_t i = 0; i < n; ++i) {
    plan.evaluated_generations.push_back(tocs[i].generation);
    (i < n - keep ? plan.drop_generations : plan.keep_generations).push_back(tocs[i].generation);
  }
  return plan;
}

}  // namespace vesk
