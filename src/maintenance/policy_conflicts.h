// Conflict suppression among the hints of one policy phase.
//
// Two hints conflict when they share namespace and domain, one advises a
// positive action (Prefer, Recommend) and the other a cautionary one
// (VerifyFirst, Avoid, Warn), and their cause_record_ids share an id. Of a
// conflicting pair (A before B in the given order), A is suppressed when B's
// policy_strength is greater than A's, else B (equal strengths, or a NaN,
// suppress B). Every pair counts against the hints as given: a hint
// suppressed by one pair still suppresses in another.
//
// Cost: only hints of one namespace and domain can conflict, so the hints
// are grouped by the two first, and inside a group each positive hint meets
// only the cautionary hints that share one of its cause records (found
// through an index of the group's cautionary hints by cause record). The
// work is linear in the hints and their cause lists plus the number of
// conflicting pairs, instead of every pair of hints.
#pragma once

#include <cstddef>
#include <vector>

#include "cognitive/policy_layer.h"

namespace vesk {

// The positions in `hints` (the layer's hints in map order) of the hints to
// suppress, one entry per conflicting pair (a position may repeat), in no
// promised order.
std::vector<size_t> find_policy_conflicts(const std::vector<const PolicyHint*>& hints);

}  // namespace vesk
