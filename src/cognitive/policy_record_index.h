// The record -> lean index of the policy layer (PolicyRecordIndex in
// policy_layer.h): what the recall reranking needs of the hints that name one
// record, without a pass over every hint on every recall.
//
// A hint leans the records it lists (`supporting_record_ids`) when it is
// Stable Prefer or Recommend (StrongUp), Stable Avoid (Down), or Candidate
// Prefer or Recommend with policy_strength >= 0.7 (Up); every other hint
// leaves them alone. Hints are taken in ascending id order, so the outcome is
// the same in every process: a raising hint raises a record to its lean when
// that is higher than what the record has, a Down hint lowers it; so the
// last Down hint by id decides, and only raising hints after it count.
#pragma once

#include <optional>
#include <string_view>

#include "cognitive/policy_layer.h"

namespace vesk {

// The lean of every record that some leaning hint lists; one pass over the
// hints plus a sort of the leaning ones by id.
StringKeyMap<PolicyRecordLean> policy_record_leans(const PolicyEngine& engine);

// Rebuilds engine.record_index from engine.hints.
void index_policy_records(PolicyEngine& engine);

// The record index when it was built from the engine's current hints (by
// their number), else null: the caller then computes the leans itself.
const PolicyRecordIndex* policy_record_index(const PolicyEngine& engine);

}  // namespace vesk
