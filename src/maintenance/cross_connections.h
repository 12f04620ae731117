// Cross-connections: indirect connections of the record map, described as
// one-line texts for the background worker state.
//
// An indirect connection is a record A connected to a record B that is
// connected to a record C, all three in A's namespace, where A has no
// connection to C (and C is not A). Seeds are the first 10 records in map
// order that have a connection and a strength of at least 0.05 (a NaN
// strength does not qualify); A's targets and then B's are visited in their
// connection maps' order, and the scan stops at 3 lines. The same A and C may
// appear on several lines through different B records.
//
// A line reads "{A} ← {B} → {C} (indirect connection)" with the contents cut
// at a character boundary within 50, 30 and 50 bytes. Nothing is changed.
#pragma once

#include <string>
#include <vector>

#include "model/record_map.h"

namespace vesk {

std::vector<std::string> find_cross_connections(const RecordMap& records);

}  // namespace vesk
