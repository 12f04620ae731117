// The foundations the reports stand on: the cognitive read view, the
// snapshot lists of the policy and causal layers, the correction log; the
// policy layer's pressure and lifecycle reports; the contradiction review
// queue and the recently corrected beliefs; the memory health digest.
#include <cstdint>
#include <vector>

#include "reports/contradiction_review.h"
#include "reports/correction_log.h"
#include "reports/memory_health_digest.h"
#include "reports/policy_governance.h"
#include "reports/recently_corrected_beliefs.h"
#include "store/vesk.h"

namespace vesk {

// Merges the journal's notices into the report kept from startup. The notices are read afresh on
// each call and the kept report is only copied, so a later call can return more events than an
// earlier one.
StartupValidationReport Vesk::startup_report() const {
  StartupValidationReport report = maintenance_.startup_report.copy();
  std::vector<CognitiveStore::Notice> notices = journal_->notices();
  if (notices.empty()) return report;
  // With notices to add, the report is built again from the whole event list instead of being
  // appended to, so that whatever from_events derives from the events covers the notices too. The
  // notices come last, after the startup events.
  std::vector<StartupValidationEvent> events = std::move(report.events);
  for (CognitiveStore::Notice& n : notices) {
    events.push_back(StartupValidationEvent{std::move(n.surface), n.file.string(),
                                            std::string(kLoadErrorFallbackStatus), std::move(n.detail), true});
  }
  return StartupValidationReport::from_events(std::move(events));
}

// Callers keep the view in a local for as long as they use what policies() or causal() hands out,
// and let it go before they take another.
CognitiveReadView Vesk::cognitive_read_view() const {
  return CognitiveReadView(records_.records, layers_.beliefs, layers_.concepts, layers_.causal, layers_.policies,
                           recall_.concept_surface, static_cast<uint8_t>(flags_.concept_surface.load()));
}

// The hints are copied in the map's own order, not ranked, and stay valid after the view is gone.
std::vector<PolicyHint> Vesk::list_policy_hints() const {
  const CognitiveReadView view = cognitive_read_view();
  std::vector<PolicyHint> out;
  out.reserve(view.policies().hints.size());
  for (const auto& [id, hint] : view.policies().hints) out.push_back(hint);
  return out;
}

std::vector<CausalPattern> Vesk::list_causal_patterns() const {
  const CognitiveReadView view = cognitive_read_view();
  std::vector<CausalPattern> out;
  out.reserve(view.causal().patterns.size());
  for (const auto& [id, pattern] : view.causal().patterns) out.push_back(pattern);
  return out;
}

// A missing or disabled audit log gives an empty list, not an error. Otherwise the log is read
// from its path on every call; nothing is cached here.
std::vector<CorrectionLogEntry> Vesk::read_correction_log() const {
  if (!audit_ || !audit_->enabled()) return {};
  // The qualifier is needed: inside the class the bare name finds this member, which takes no
  // arguments.
  return vesk::read_correction_log(env_, audit_->path(), key_.get());
}

std::vector<PolicyPressureArea> Vesk::get_policy_pressure_report(std::optional<std::string_view> namespace_,
                                                                 std::optional<size_t> limit) const {
  const CognitiveReadView view = cognitive_read_view();
  return policy_pressure_report(view.policies(), namespace_, limit);
}

PolicyLifecycleSummary Vesk::get_policy_lifecycle_summary(std::optional<size_t> action_limit,
                                                          std::optional<size_t> domain_limit) const {
  const CognitiveReadView view = cognitive_read_view();
  return policy_lifecycle_summary(view.policies(), action_limit, domain_limit);
}

std::vector<ContradictionReviewItem> Vesk::get_contradiction_review_queue(std::optional<std::string_view> namespace_,
                                                                          std::optional<uint64_t> limit) const {
  const size_t n = review_queue_limit(limit);
  // Asks for three times as many clusters as the queue may return, so that the queue is chosen
  // from a wider set: n = 10 asks for 30 clusters and returns at most 10 items.
  std::vector<ContradictionCluster> clusters = get_contradiction_clusters(namespace_, 3 * n);
  if (clusters.empty()) return {};
  // Counting under each view gives what counting over copies of every
  // pattern and hint would, without the copies.
  std::vector<uint64_t> causal, policy;
  {
    // Each view lives in its own block, so the first is gone before the second is made. The
    // clusters and the two counts are therefore taken at three separate moments, and a change in
    // between may show in the later ones only.
    const CognitiveReadView view = cognitive_read_view();
    causal = dependent_causal_patterns(clusters, view.causal());
  }
  {
    const CognitiveReadView view = cognitive_read_view();
    policy = dependent_policy_hints(clusters, view.policies());
  }
  // The clusters are moved away only here, after both counts have read them.
  return contradiction_review_queue(std::move(clusters), causal, policy, n);
}

std::vector<Belief> Vesk::get_recently_corrected_beliefs(std::optional<uint64_t> limit) const {
  const size_t n = recently_corrected_limit(limit);
  // A limit of zero is answered before the beliefs are locked or the log is read.
  if (n == 0) return {};
  // This handle lives until the function returns, so the beliefs stay unchanged while the log is
  // read and its entries are matched against them. A writer of the beliefs waits that long.
  auto beliefs = layers_.beliefs.read();
  const std::vector<CorrectionLogEntry> log = read_correction_log();
  return recently_corrected_beliefs(log, *beliefs, n);
}

// The pieces are gathered one after another, each call doing its own reading, so they need not
// describe one moment: a record stored midway can be missing from the total and still appear in a
// later list. The one limit n bounds each list and is passed on to the final assembly.
MemoryHealthDigest Vesk::get_memory_health_digest(std::optional<uint64_t> limit) const {
  const size_t n = health_digest_limit(limit);
  MemoryHealthPieces p;
  p.total_records = records_.records.read()->size();
  p.startup_has_recovery_warnings = startup_report().has_recovery_warnings;
  p.salience = get_salience_summary();
  p.instability = get_belief_instability_summary();
  p.reflection = get_reflection_digest(n);
  p.clusters = get_contradiction_clusters(std::nullopt, n);
  p.lifecycle = get_policy_lifecycle_summary(n, n);
  p.pressure = get_policy_pressure_report(std::nullopt, n);
  {
    const MaintenanceTrendSummary trend = maintenance_trend_summary();
    p.trend_direction = maintenance_trend_direction(trend.recent);
    p.latest_dominant_phase = trend.latest_dominant_phase;
  }
  p.corrections = newest_corrections(read_correction_log(), n);
  // The 0.2 here and the 0.7 below are fixed; only the limit follows the caller.
  p.volatile_beliefs = get_high_volatility_beliefs(0.2f, n);
  p.salient_records = get_high_salience_records(0.7f, n);
  return memory_health_digest(p, n);
}

}  // namespace vesk
