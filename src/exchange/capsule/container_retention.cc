/*
 * Shrinks a container to what a retention policy selects, by planning on the current file and
 * handing the chosen count to compaction. The locked form checks the policy and tries the plan
 * first, then takes the lock and runs the unlocked form.
 */
#include "exchange/capsule/container_retention.h"

#include <memory>
#include <utility>

namespace vesk {

Result<RetentionApplyReport> apply_retention(const fs::path& path, const RetentionPolicy& policy, Env& env,
                                             InterruptCheck& interrupts) {
  Result<RetentionPlan> plan = plan_retention(path, policy, env);
  if (!plan.ok()) return plan.status();
  Result<CompactionReport> compaction = compact_container_generations(path, plan->selected_keep_last, env, interrupts);
  if (!compaction.ok()) return compaction.status();
  RetentionApplyReport report;
  // These fields are copied out of the plan before it is moved into the report below.
  report.evaluated_generation_count = plan->evaluated_generations.size();
  report.selected_keep_last = plan->selected_keep_last;
  report.age_cutoff = plan->age_cutoff;
  report.estimated_compacted_size = plan->estimated_compacted_size;
  report.reasons = plan->reasons;
  // Uses the real size, not the estimate: with a limit of 1000, an estimate of 900 and a result of
  // 1100, the target is not met.
  report.size_target_met = !policy.max_size_bytes || compaction->compacted_size <= *policy.max_size_bytes;
  report.plan = std::move(plan).value();
  report.compaction = std::move(compaction).value();
  return report;
}

Result<RetentionApplyReport> apply_container_retention_locked(const fs::path& path, const RetentionPolicy& policy,
                                                              Env& env, InterruptCheck& interrupts,
                                                              LockWaitClock& clock) {
  VESK_RETURN_IF_ERROR(check_retention_policy(policy));
  // This plan's result is dropped. The file may change before the lock is held, so apply_retention
  // plans again under it.
  VESK_RETURN_IF_ERROR(
      check_before_making_lock({path}, [&] { return plan_retention(path, policy, env).status(); }));
  auto mutation = ContainerMutation::begin(path, env, clock);
  if (!mutation.ok()) return mutation.status();
  return apply_retention(path, policy, env, interrupts);
}

}  // namespace vesk
