/*
 * Turns beliefs into seeds ready for clustering. Selection comes first and fills record ids and
 * centroids in parallel; description then reads those ids to collect tags and features from a
 * record snapshot. Partition keys group the seeds, and oversized partitions are cut to their most
 * stable members. Seeds point into the belief engine and view its key strings, so the beliefs must
 * stay in place and unchanged while seeds are in use.
 */
#include "cognitive/concept_seeds.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "base/merge_sort.h"
#include "cognitive/claim_clusters.h"
#include "cognitive/concept_terms.h"
#include "model/unicode_case.h"

namespace vesk {
namespace {

struct SeedMinimums {
  float stability;
  float confidence;
};

SeedMinimums seed_minimums(ConceptSeedMode mode) {
  switch (mode) {
    case ConceptSeedMode::Warmup: return {1.0f, 0.55f};
    case ConceptSeedMode::Relaxed: return {1.0f, 0.40f};
    default: return {2.0f, 0.55f};
  }
}

// Calls `f` with every prototype record id of the belief's hypotheses, in
// hypothesis order; hypotheses missing from the engine are skipped.
template <class F>
void for_each_prototype(const BeliefEngine& beliefs, const Belief& belief, F&& f) {
  for (const std::string& hid : belief.hypothesis_ids) {
    auto it = beliefs.hypotheses.find(hid);
    if (it == beliefs.hypotheses.end()) continue;
    for (const std::string& rid : it->second.prototype_record_ids) f(rid);
  }
}

}  // namespace

void SdrUnion::add(const Sdr& positions) {
  if (positions.empty()) return;
  // The upper ten bits pick the word and the lower six the bit: position 130 sets bit 2 of word 2.
  // A repeated position sets the same bit again, so duplicates vanish.
  for (uint16_t p : positions) words_[p >> 6] |= uint64_t{1} << (p & 63);
  low_ = std::min<size_t>(low_, positions.front() >> 6);  // an Sdr is ascending
  high_ = std::max<size_t>(high_, (positions.back() >> 6) + 1);
}

Sdr SdrUnion::take() {
  Sdr out;
  for (size_t w = low_; w < high_; ++w) {
    // Clearing the lowest set bit each round yields positions in ascending order, which add() and
    // the merge comparison depend on.
    for (uint64_t bits = words_[w]; bits; bits &= bits - 1)
      out.push_back(static_cast<uint16_t>((w << 6) | static_cast<size_t>(std::countr_zero(bits))));
    // Zeroed while scanning, so reuse costs only the touched range, not all 1024 words.
    words_[w] = 0;
  }
  // An empty range again: take() without a preceding add() returns an empty list, and the next
  // add() sets both bounds through min and max.
  low_ = words_.size();
  high_ = 0;
  return out;
}

namespace {
// Above this many positions a bitmap of 1024 words compares faster than a
// merge of the two lists.
constexpr size_t kBitmapCentroid = 1024;
}  // namespace

// Keeps pointers only, so the centroids must outlive this object and stay unchanged, or the
// bitmaps and sizes would disagree.
CentroidTanimoto::CentroidTanimoto(std::vector<const Sdr*> centroids)
    : centroids_(std::move(centroids)), bits_(centroids_.size()) {
  for (size_t i = 0; i < centroids_.size(); ++i) {
    // A short centroid keeps an empty bitmap, which the comparison reads as the signal to merge
    // lists instead.
    if (centroids_[i]->size() < kBitmapCentroid) continue;
    bits_[i].assign(1024, 0);
    for (uint16_t p : *centroids_[i]) bits_[i][p >> 6] |= uint64_t{1} << (p & 63);
  }
}

float CentroidTanimoto::operator()(size_t i, size_t j) const {
  const Sdr &a = *centroids_[i], &b = *centroids_[j];
  // One short side is enough to choose the merge, since a word-wise AND needs both bitmaps.
  if (bits_[i].empty() || bits_[j].empty()) return claim_tanimoto(a, b);
  size_t shared = 0;
  for (size_t w = 0; w < 1024; ++w) shared += static_cast<size_t>(std::popcount(bits_[i][w] & bits_[j][w]));
  // Shared positions are counted in both sizes, so one count is taken off: sizes 1500 and 1200
  // sharing 300 give 300 / 2400 = 0.125. This holds only for lists without repeats.
  const size_t denominator = a.size() + b.size() - shared;
  return denominator == 0 ? 0.0f : static_cast<float>(shared) / static_cast<float>(denominator);
}

// The parts are views into `key` and live no longer than it. For "ns:a,b:fact#2" they are "ns" and
// "fact"; a key without ':' serves as both, with the '#' suffix cut from the type alone.
BeliefKeyParts split_belief_key(std::string_view key) {
  BeliefKeyParts parts;
  const size_t first = key.find(':');
  parts.namespace_ = first == std::string_view::npos ? key : key.substr(0, first);
  const size_t last = key.rfind(':');
  std::string_view type = last == std::string_view::npos ? key : key.substr(last + 1);
  if (const size_t hash = type.find('#'); hash != std::string_view::npos) type = type.substr(0, hash);
  parts.semantic_type = type;
  return parts;
}

std::string_view belief_key_tag_field(std::string_view key) {
  const size_t first = key.find(':');
  if (first == std::string_view::npos) return {};
  // Two colons are needed to tell tags from a type: "ns:a,b:fact" gives "a,b", while "ns:fact"
  // gives nothing.
  const size_t second = key.find(':', first + 1);
  if (second == std::string_view::npos) return {};
  return key.substr(first + 1, second - first - 1);
}

bool is_concept_seed(const Belief& belief, ConceptSeedMode mode) {
  if (belief.state != BeliefState::Resolved && belief.state != BeliefState::Singleton) return false;
  const SeedMinimums min = seed_minimums(mode);
  return belief.stability >= min.stability && belief.confidence >= min.confidence;
}

std::vector<ConceptSeed> choose_concept_seeds(const BeliefEngine& beliefs, ConceptSeedMode mode,
                                              const StringKeyMap<RecordSdr>& sdrs) {
  std::vector<ConceptSeed> seeds;
  // The vector reaches its full size before the parallel loop starts, so no reallocation can move
  // a seed that a worker is filling.
  for (const auto& [id, belief] : beliefs.beliefs)
    if (is_concept_seed(belief, mode)) seeds.emplace_back().belief = &belief;
  // Each seed's records and centroid are its own: they are filled side by
  // side, in chunks that share a union map. Isolated: the caller holds the
  // layers' locks, and a waiting thread takes on no outside task that might
  // want one.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, seeds.size(), 8), [&](const tbb::blocked_range<size_t>& r) {
      SdrUnion centroid;
      for (size_t i = r.begin(); i != r.end(); ++i) {
        ConceptSeed& seed = seeds[i];
        for_each_prototype(beliefs, *seed.belief, [&](const std::string& rid) {
          seed.record_ids.push_back(rid);
          // A record without a usable SDR still counts among the seed's record ids but adds
          // nothing to the centroid, which can therefore stay empty.
          if (auto it = sdrs.find(rid); it != sdrs.end() && it->second) centroid.add(*it->second.get());
        });
        // Several hypotheses may share a prototype. Sorting must come first because unique() drops
        // only adjacent repeats: r2, r1, r2 becomes r1, r2.
        std::sort(seed.record_ids.begin(), seed.record_ids.end());
        seed.record_ids.erase(std::unique(seed.record_ids.begin(), seed.record_ids.end()), seed.record_ids.end());
        seed.centroid = centroid.take();
      }
    });
  });
  return seeds;
}

void describe_concept_seed(ConceptSeed& seed, const RecordMap& snapshot, bool with_features) {
  seed.key_tag_field = belief_key_tag_field(seed.belief->key);
  seed.semantic_type = split_belief_key(seed.belief->key).semantic_type;
  for (const std::string& rid : seed.record_ids) {
    auto it = snapshot.find(rid);
    // An id absent from the snapshot stays in record_ids but contributes no tags or features.
    if (it == snapshot.end()) continue;
    const Record& r = it->second;
    for (const std::string& tag : r.tags) seed.record_tags.insert(tag);
    if (!with_features) continue;
    add_concept_feature_terms(r.content, seed.features);
    for (const std::string& tag : r.tags) seed.features.insert(unicode_lower(tag));
  }
}

std::string concept_partition_key(const ConceptSeed& seed, ConceptPartitionMode mode) {
  const BeliefKeyParts parts = split_belief_key(seed.belief->key);
  std::string key(parts.namespace_);
  if (mode == ConceptPartitionMode::Standard) {
    key += ':';
    key += parts.semantic_type;
  }
  return key;
}

uint64_t cap_concept_partition(std::vector<size_t>& partition, std::span<const ConceptSeed> seeds) {
  if (partition.size() <= MAX_PARTITION_SIZE) return 0;
  const uint64_t excess = partition.size() - MAX_PARTITION_SIZE;
  // Sorting must precede the cut, or arbitrary seeds would be lost. With 95 seeds the 80 most
  // stable remain and 15 is returned; at 80 or fewer the original order is left alone.
  merge_sort(partition, [&](size_t a, size_t b) {
    const float sa = seeds[a].belief->stability, sb = seeds[b].belief->stability;
    if (sa > sb) return true;
    if (sb > sa) return false;
    return seeds[a].belief->id < seeds[b].belief->id;
  });
  partition.resize(MAX_PARTITION_SIZE);
  return excess;
}

}  // namespace vesk
