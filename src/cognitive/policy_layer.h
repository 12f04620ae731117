// The policy layer: advisory hints derived from causal patterns (prefer,
// recommend, verify first, avoid, warn), with the records behind them and a
// state.
//
// Rebuilt by the maintenance cycle's policy phase; read between cycles (hint
// queries, recall reranking, reports) under the main object's policy lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/string_hash.h"

namespace vesk {

enum class PolicyActionKind : uint8_t { Prefer = 0, Recommend = 1, VerifyFirst = 2, Avoid = 3, Warn = 4 };
enum class PolicyState : uint8_t { Candidate = 0, Stable = 1, Suppressed = 2, Rejected = 3 };

struct PolicyHint {
  std::string id;
  std::string key;
  std::string namespace_;
  std::string domain;
  PolicyActionKind action_kind = PolicyActionKind::Prefer;
  std::string recommendation;
  std::vector<std::string> trigger_causal_ids;
  std::vector<std::string> trigger_concept_ids;
  std::vector<std::string> trigger_belief_ids;
  std::vector<std::string> supporting_record_ids;
  std::vector<std::string> cause_record_ids;
  float confidence = 0.0f;
  float utility_score = 0.0f;
  float risk_score = 0.0f;
  float policy_strength = 0.0f;
  PolicyState state = PolicyState::Candidate;
  double last_updated = 0.0;
  std::string evidence_source_floor = "recorded";

  bool operator==(const PolicyHint&) const = default;
};

// How the hints that name a record lean the recall ranking of that record,
// all hints taken together (see policy_record_index.h).
enum class PolicyRecordLean : uint8_t { Down = 0, Up = 1, StrongUp = 2 };

// Record id -> lean, derived from `hints` by index_policy_records
// (cognitive/policy_record_index.h) and never persisted: the recall
// reranking looks records up here instead of sorting every hint on every
// recall. Rebuilt wherever `hints` is replaced, loaded, purged or retracted
// from; `indexed_hints` is the number of hints it was built from.
struct PolicyRecordIndex {
  StringKeyMap<PolicyRecordLean> lean;
  size_t indexed_hints = 0;
  bool built = false;
  // Derived state: two engines with equal hints are equal, indexed or not.
  bool operator==(const PolicyRecordIndex&) const { return true; }
};

struct PolicyEngine {
  StringKeyMap<PolicyHint> hints;  // id -> hint
  StringMap key_index;             // key -> id
  PolicyRecordIndex record_index;  // not persisted

  bool operator==(const PolicyEngine&) const = default;
};

}  // namespace vesk
