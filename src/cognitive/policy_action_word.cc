/*
 * Turns a policy action kind into its word by a switch and tells the raising kinds from the
 * cautionary ones; a value outside the five enumerators also yields "warn".
 */
#include "cognitive/policy_action_word.h"

namespace vesk {

std::string_view policy_action_word(PolicyActionKind kind) {
  switch (kind) {
    case PolicyActionKind::Prefer: return "prefer";
    case PolicyActionKind::Recommend: return "recommend";
    case PolicyActionKind::VerifyFirst: return "verify";
    case PolicyActionKind::Avoid: return "avoid";
    case PolicyActionKind::Warn: return "warn";
  }
  return "warn";
}

bool is_positive_policy_action(PolicyActionKind kind) {
  return kind == PolicyActionKind::Prefer || kind == PolicyActionKind::Recommend;
}

}  // namespace vesk
