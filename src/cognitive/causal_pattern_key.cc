/*
 * Turns the two records of an edge into the text that names their pattern. A record is first
 * looked up for its settled belief, the answer feeds causal_signature, two signatures feed
 * causal_pattern_key, and causal_pattern_id hashes the finished key. Records that share a settled
 * belief get the same signature, so their edges can fall into one pattern. The evidence mode
 * parser stands apart from this chain.
 */
#include "cognitive/causal_pattern_key.h"

#include <array>
#include <utility>

#include "cognitive/hashed_id.h"
#include "model/debug_text.h"

namespace vesk {

// The pointer returned leads into the entry held by `beliefs`, so it is good only while that entry
// stays in place.
const std::string* settled_belief_of(const BeliefEngine& beliefs, std::string_view record_id) {
  auto indexed = beliefs.record_index.find(record_id);
  if (indexed == beliefs.record_index.end()) return nullptr;
  auto h = beliefs.hypotheses.find(indexed->second);
  if (h == beliefs.hypotheses.end()) return nullptr;
  auto b = beliefs.beliefs.find(h->second.belief_id);
  if (b == beliefs.beliefs.end()) return nullptr;
  if (b->second.state != BeliefState::Resolved && b->second.state != BeliefState::Singleton) return nullptr;
  return &b->second.id;
}

std::string causal_signature(const std::string* settled_belief, std::string_view record_id) {
  if (settled_belief) return *settled_belief;
  std::string out;
  out.reserve(kCausalOrphanPrefix.size() + record_id.size());
  out.append(kCausalOrphanPrefix).append(record_id);
  return out;
}

std::string causal_pattern_key(std::string_view namespace_, std::string_view cause_signature,
                               std::string_view effect_signature) {
  // Namespace "n", cause signature "b1" and orphan effect "r2" give "n:b1→orphan:r2"; the 1 in the
  // reserve is the colon.
  std::string key;
  key.reserve(namespace_.size() + 1 + cause_signature.size() + kCausalArrow.size() + effect_signature.size());
  key.append(namespace_).append(":").append(cause_signature).append(kCausalArrow).append(effect_signature);
  return key;
}

std::string causal_pattern_id(std::string_view key) { return "ca-" + hashed_id_hex(key); }

Result<CausalEvidenceMode> parse_causal_evidence_mode(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, CausalEvidenceMode>, 3> kModes = {{
      {"strict", CausalEvidenceMode::StrictRepeatedWindows},
      {"temporal_cluster_recovery", CausalEvidenceMode::TemporalClusterRecovery},
      {"explicit_trusted", CausalEvidenceMode::ExplicitTrusted},
  }};
  for (const auto& [name, mode] : kModes)
    if (text == name) return mode;
  return Status::Value("unknown mode " + quote_debug(text) +
                       "; expected one of strict, temporal_cluster_recovery, explicit_trusted");
}

}  // namespace vesk
