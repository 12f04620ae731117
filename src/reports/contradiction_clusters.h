// Contradiction clusters: the unstable beliefs of one namespace that share a
// record or a tag, gathered so that an operator reviews them together.
//
// A belief is unstable when it is Unresolved, its volatility is at least 0.2,
// its stability at most 1.0 or its conflict mass above 0 (a NaN in any of the
// three also counts). Its namespace is its key up to the first ":"; its
// records are the members of its hypotheses in hypothesis order (an id equal
// to the one before it dropped); its tags those of its records still held.
// Two unstable beliefs of one namespace are linked when they share a record
// or a tag; each connected set is one cluster, members in the order a depth-
// first walk from the first unplaced belief takes them off its stack.
//
// Cluster id: XXH3 (seed 0) of namespace, U+0000, and the sorted member ids
// joined by U+0000, in hexadecimal (at least 12 digits). Clusters are ordered
// by mean volatility, then total conflict mass, then member count, all
// descending (a NaN compares equal), and cut to the limit: 20 when none is
// given, at most 100.
//
// Pure read: the caller holds the record map and the belief layer shared
// (the cognitive read view). Linking uses maps from record id and from tag to
// the beliefs that carry them, which gives the same members in the same
// order as comparing every pair.
//
// Only the choice of the unstable beliefs reads the record map (the tags of
// their records), and most of the work comes after it: a caller that holds
// the record map only for unstable_beliefs lets writers of records go on
// while the clusters are linked, the belief layer still held.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_hash.h"
#include "cognitive/belief_layer.h"
#include "model/record_map.h"
#include "reports/belief_instability.h"

namespace vesk {

std::vector<ContradictionCluster> contradiction_clusters(const RecordMap& records, const BeliefEngine& beliefs,
                                                         std::optional<std::string_view> namespace_,
                                                         std::optional<size_t> limit);

// The unstable beliefs of the namespace (of every one when none is given) in
// belief order, each with its records and the tags of those the map holds.
// Points into the belief layer, which must stay held while it is used.
struct UnstableBeliefs {
  struct Unstable {
    const Belief* belief;
    std::string_view namespace_;
    std::vector<std::string> records;
    StringSet tags;
  };
  std::vector<Unstable> selected;
};
UnstableBeliefs unstable_beliefs(const RecordMap& records, const BeliefEngine& beliefs,
                                 std::optional<std::string_view> namespace_);
// The same in two steps, for a caller that reads the record map in parts:
// the unstable beliefs with their records, from the belief layer alone;
// then the tags of the records of selected[from, to) that the map holds.
UnstableBeliefs select_unstable_beliefs(const BeliefEngine& beliefs, std::optional<std::string_view> namespace_);
void add_record_tags(const RecordMap& records, UnstableBeliefs& unstable, size_t from, size_t to);
// The clusters of beliefs chosen by unstable_beliefs, with the belief layer
// still held: the same as the call above.
std::vector<ContradictionCluster> contradiction_clusters(const UnstableBeliefs& unstable,
                                                         std::optional<size_t> limit);

}  // namespace vesk
