/*
 * Feeds a finished recall back into memory state, so that records recalled often or together grow
 * stronger and more closely linked. Both bookkeeping functions run apply_recall_activation inside
 * the lock callback and then note the ids as pending; the full one goes on to the co-recall graph.
 * PendingActivations hands those ids to the flush: take empties the set and restore puts ids back.
 * Its mutex covers one call at a time, so a sequence of calls is not atomic.
 */
#include "recall/activation.h"

#include <algorithm>
#include <cmath>

#include "model/activation_count.h"
#include "model/unicode_text.h"

namespace vesk {

namespace {

constexpr size_t kQueryPreviewChars = 50;

// Steps over whole code points, so the cut never falls inside a multi-byte character; a text
// shorter than n comes back whole.
std::string_view unicode_prefix(std::string_view text, size_t n) {
  size_t end = 0;
  for (size_t count = 0; count < n && end < text.size(); ++count) (void)next_code_point(text, end);
  return text.substr(0, end);
}

// With velocity 1.0 and a last activation two days ago, the new velocity is 0.7 + 0.5 * 0.3 =
// 0.85. The elapsed time has to be read before last_activated is overwritten at the end.
void activate(Record& r, double now) {
  double days = (now - r.last_activated) / 86400.0;
  // The negated test is what catches NaN, since a plain days <= 0.001 would be false for it.
  if (!(days > 0.001)) days = 0.001;  // also a last activation in the future, or NaN
  const float d = static_cast<float>(days);
  const float velocity = r.activation_velocity * 0.7f + std::min(1.0f / d, 100.0f) * 0.3f;
  // A non-finite result leaves the old value in place, so one bad input cannot spread into the
  // stored record.
  if (std::isfinite(velocity)) r.activation_velocity = velocity;
  const float strength = std::min(r.strength + 0.2f, 1.0f);
  if (std::isfinite(strength)) r.strength = strength;
  r.activation_count = saturating_activations(r.activation_count, 1);
  r.last_activated = now;
}

}  // namespace

void apply_recall_activation(std::span<const ScoredRecord> results, const MutableRecordLookup& records,
                             SessionMap& sessions, std::optional<std::string_view> session_id, const WallClock& now) {
  const size_t m = std::min(results.size(), kActivatedResults);
  // These views point into the result list, which stays unchanged for the whole call, so they need
  // no copies.
  std::vector<std::string_view> ids;
  ids.reserve(m);
  for (size_t i = 0; i < m; ++i) ids.push_back(results[i].record.id);

  for (std::string_view id : ids)
    if (Record* r = records(id)) activate(*r, now());

  // Links grow towards 1 by a twentieth of the remaining gap: a new pair gets 0.05, then 0.0975 on
  // the next joint recall. A record missing from the map counts as weight 0, and the other side of
  // the pair is still linked.
  for (size_t i = 0; i < m; ++i) {
    Record* ri = records(ids[i]);
    for (size_t j = i + 1; j < m; ++j) {
      float w = 0.0f;
      if (ri) {
        auto it = ri->connections.find(std::string(ids[j]));
        if (it != ri->connections.end()) w = it->second;
      }
      const float next = std::min(w + (1.0f - w) * 0.05f, 1.0f);
      if (!std::isfinite(next)) continue;
      if (ri) ri->connections.insert_or_assign(std::string(ids[j]), next);
      // The value computed from i's side overwrites j's own weight for i, so both directions agree
      // afterwards.
      if (Record* rj = records(ids[j])) rj->connections.insert_or_assign(std::string(ids[i]), next);
    }
  }

  if (session_id) {
    auto it = sessions.find(*session_id);
    if (it == sessions.end()) {
      // One clock reading serves both fields, so a new session starts with equal times.
      const double t = now();
      it = sessions.emplace(std::string(*session_id), SessionRecall{{}, t, t}).first;
    }
    for (std::string_view id : ids) it->second.record_ids.emplace(id);
    it->second.last_recall_at = now();
  }
}

void PendingActivations::note(std::span<const ScoredRecord> results, size_t limit) {
  std::lock_guard lock(mu_);
  const size_t m = std::min(results.size(), limit);
  for (size_t i = 0; i < m; ++i) ids_.insert(results[i].record.id);
}

StringSet PendingActivations::take() {
  std::lock_guard lock(mu_);
  StringSet out;
  // Swapping under the lock hands over the whole set at once; an id noted later lands in the fresh
  // set and waits for the next flush.
  out.swap(ids_);
  return out;
}

void PendingActivations::restore(std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  for (std::string& id : ids) ids_.insert(std::move(id));
}

void PendingActivations::note_ids(std::span<const std::string> ids) {
  std::lock_guard lock(mu_);
  for (const std::string& id : ids) ids_.insert(id);
}

bool PendingActivations::contains(std::string_view id) const {
  std::lock_guard lock(mu_);
  return ids_.find(id) != ids_.end();
}

size_t PendingActivations::size() const {
  std::lock_guard lock(mu_);
  return ids_.size();
}

void record_recall_activity(const RecallActivityTargets& t, std::span<const ScoredRecord> results,
                            std::string_view query, std::optional<std::string_view> session_id) {
  if (!t.active) return;
  t.records_and_sessions([&](const MutableRecordLookup& records, SessionMap& sessions) {
    apply_recall_activation(results, records, sessions, session_id, t.now);
    // The retrieval is journaled even when it found nothing; a failed append
    // must not fail the recall that already happened.
    if (t.audit_retrieve) (void)t.audit_retrieve(unicode_prefix(query, kQueryPreviewChars), results.size());
  });
  t.pending.note(results);
  if (results.size() < 2) return;

  const size_t m = std::min(results.size(), kCoRecallResults);
  uint64_t keys[kCoRecallResults];
  // Keys are computed before the plasticity lock is taken, which keeps the locked section to the
  // graph updates.
  for (size_t i = 0; i < m; ++i) keys[i] = record_key(results[i].record.id);
  std::unique_lock plasticity_lock(t.plasticity.mu);
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = i + 1; j < m; ++j) {
      // Equal keys would link a graph node to itself.
      if (keys[i] == keys[j]) continue;
      bump_corecall_weight(t.plasticity.topology, keys[i], keys[j]);
      bump_corecall_weight(t.plasticity.topology, keys[j], keys[i]);
    }
  }
}

void record_scoped_recall_activity(const RecallActivityTargets& t, std::span<const ScoredRecord> results,
                                   std::string_view query, std::optional<std::string_view> session_id) {
  if (!t.active) return;
  t.records_and_sessions([&](const MutableRecordLookup& records, SessionMap& sessions) {
    apply_recall_activation(results, records, sessions, session_id, t.now);
  });
  t.pending.note(results);
  if (t.audit_retrieve) (void)t.audit_retrieve(unicode_prefix(query, kQueryPreviewChars), results.size());
}

}  // namespace vesk
