// The action word of a policy action kind: the form a hint key and a
// surfaced hint carry ("prefer", "recommend", "verify", "avoid", "warn").
//
// The kind has three other written forms, each kept where it is used: the
// variant name in the layer file ("VerifyFirst", policy_store_format.h), the
// hint dict's "verify_first", and the display name (the variant name). Only
// the verify-first kind differs between them.
#pragma once

#include <string_view>

#include "cognitive/policy_layer.h"

namespace vesk {

std::string_view policy_action_word(PolicyActionKind kind);

// Prefer and Recommend; VerifyFirst, Avoid and Warn are cautionary.
bool is_positive_policy_action(PolicyActionKind kind);

}  // namespace vesk
