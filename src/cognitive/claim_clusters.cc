#include "cognitive/claim_clusters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "index/embedding_store.h"

namespace vesk {
namespace {

// The Tanimoto of two SDRs when it can reach `threshold`; 0 when the sizes
// alone rule that out (the Tanimoto is at most min / max of the sizes, and
// float division keeps that order), which the caller counts as skipped.
std::optional<float> tanimoto_reaching(const Sdr& a, const Sdr& b, float threshold) {
  const size_t lo = std::min(a.size(), b.size()), hi = std::max(a.size(), b.size());
  if (hi != 0 && static_cast<float>(lo) / static_cast<float>(hi) < threshold) return std::nullopt;
  return claim_tanimoto(a, b);
}

// The SDRs of a group's records, in group order (null for a record without
// one): plain entries shared, packed ones unpacked into lists that live as
// long as this does.
class GroupSdrs {
 public:
  GroupSdrs(const ClaimGroup& group, const ClaimSdrMap& sdrs) : held_(group.size()), sdr_(group.size()) {
    if (sdrs.empty()) return;
    for (size_t i = 0; i < group.size(); ++i) {
      auto it = sdrs.find(group[i]->id);
      if (it == sdrs.end() || !it->second) continue;
      held_[i] = it->second.get();
      sdr_[i] = held_[i].get();
    }
  }
  const std::vector<const Sdr*>& pointers() const { return sdr_; }

 private:
  std::vector<SharedSdr> held_;
  std::vector<const Sdr*> sdr_;
};

// Groups from this size on split by the similarity join; below it the pair
// loop is faster than setting up the join's tables.
constexpr size_t kJoinFrom = 32;
// SDRs of more positions than this on average (texts of some 120 characters
// and more) share so many positions by chance that counting them costs
// nearly a merge, and such groups usually join up early, which the pair
// loop's skipping uses best: they keep the pair loop.
constexpr size_t kJoinMaxMeanSize = 2600;

// Whether the join is worth it for a group and gives the pair loop's sets: a
// large enough group of short enough SDRs and a threshold above 0 (at 0 or
// below a missing SDR, scoring 0, would pass).
bool use_join(const std::vector<const Sdr*>& sdr, float threshold) {
  if (sdr.size() < kJoinFrom || !(threshold > 0.0f)) return false;
  size_t total = 0, counted = 0;
  for (const Sdr* s : sdr) {
    if (!s) continue;
    total += s->size();
    ++counted;
  }
  return counted >= 2 && total <= kJoinMaxMeanSize * counted;
}

// Runs the pair rule `joined(i, j)` over the pairs i < j of a group, in order
// of i then j, skipping pairs already in one set.
template <class PairRule>
void join_pairs(size_t n, ClaimUnionFind& sets, ClaimPairCounts* counts, PairRule joined) {
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (sets.same(i, j)) {
        if (counts) ++counts->skipped;
        continue;
      }
      if (joined(i, j)) sets.join(i, j);
    }
  }
}

// The clusters of the sets, in the order their first record appears; each
// keeps the group order of its records.
std::vector<ClaimGroup> gather_clusters(const ClaimGroup& group, ClaimUnionFind& sets) {
  const size_t n = group.size();
  std::vector<ClaimGroup> clusters;
  std::vector<size_t> slot(n, SIZE_MAX);
  for (size_t i = 0; i < n; ++i) {
    const size_t r = sets.find(i);
    if (slot[r] == SIZE_MAX) {
      slot[r] = clusters.size();
      clusters.emplace_back();
    }
    clusters[slot[r]].push_back(group[i]);
  }
  return clusters;
}

std::vector<SdrJoinMember> join_members(const std::vector<const Sdr*>& sdr) {
  std::vector<SdrJoinMember> out;
  out.reserve(sdr.size());
  for (size_t i = 0; i < sdr.size(); ++i)
    if (sdr[i]) out.push_back({i, sdr[i]});
  return out;
}

// Rows of the pair loop whose SDR has at least this many positions are
// counted against a bitmap; below it the bitmap's set-up costs more than a
// merge of the two lists.
constexpr size_t kRowBitsFrom = 512;

// The positions two SDRs share, for the pair loop: a row meets the SDR of
// its record with that of every later record, so the row's SDR is set in a
// bitmap once, and each count reads only the other SDR's positions where a
// merge of the two sorted lists walks both. SDRs are strictly ascending, so
// the count is the merge's (shared_sdr_positions).
class RowSharedPositions {
 public:
  size_t operator()(const Sdr& a, const Sdr& b) {
    if (a.size() < kRowBitsFrom) return shared_sdr_positions(a, b);
    if (&a != row_) {
      if (row_)
        for (uint16_t p : *row_) words_[p >> 6] = 0;
      for (uint16_t p : a) words_[p >> 6] |= uint64_t{1} << (p & 63);
      row_ = &a;
    }
    size_t n = 0;
    for (uint16_t p : b) n += static_cast<size_t>(words_[p >> 6] >> (p & 63) & 1);
    return n;
  }

 private:
  std::array<uint64_t, 1024> words_{};
  const Sdr* row_ = nullptr;  // whose positions words_ holds
};

// The SDR part of a pair rule: Tanimoto of two (possibly missing) SDRs at
// least `threshold`, a missing SDR scoring 0. The Tanimoto is skipped when
// the sizes alone rule it out (see tanimoto_reaching).
bool sdr_pair_reaches(const Sdr* a, const Sdr* b, float threshold, ClaimPairCounts* counts,
                      RowSharedPositions& shared) {
  if (!a || !b) return 0.0f >= threshold;
  const size_t lo = std::min(a->size(), b->size()), hi = std::max(a->size(), b->size());
  const bool ruled_out = hi != 0 && static_cast<float>(lo) / static_cast<float>(hi) < threshold;
  if (counts) ++(ruled_out ? counts->skipped : counts->measured);
  if (ruled_out || a->empty() || b->empty()) return !ruled_out && 0.0f >= threshold;
  return tanimoto_of_counts(a->size() + b->size(), shared(*a, *b)) >= threshold;
}

// Whether two tag sets share an entry.
bool share_a_tag(const StringSet& x, const StringSet& y) {
  const StringSet& small = x.size() <= y.size() ? x : y;
  const StringSet& large = &small == &x ? y : x;
  for (const std::string& t : small)
    if (large.contains(t)) return true;
  return false;
}

std::vector<ClaimGroup> split_shared_tag(const ClaimGroup& group, const ClaimSdrMap& sdrs, float threshold,
                                         bool canonical, ClaimPairCounts* counts) {
  const size_t n = group.size();
  const GroupSdrs held(group, sdrs);
  const std::vector<const Sdr*>& sdr = held.pointers();
  std::vector<StringSet> tags(n);
  for (size_t i = 0; i < n; ++i) {
    if (canonical) {
      for (std::string& t : canonical_claim_tags(group[i]->tags)) tags[i].insert(std::move(t));
    } else {
      tags[i].insert(group[i]->tags.begin(), group[i]->tags.end());
    }
  }
  // Record i takes part with an SDR (and, for exact tags, at least one tag).
  auto takes_part = [&](size_t i) { return sdr[i] && (canonical || !group[i]->tags.empty()); };
  auto tags_meet = [&](size_t i, size_t j) { return takes_part(i) && share_a_tag(tags[i], tags[j]); };
  ClaimUnionFind sets(n);
  if (!use_join(sdr, threshold)) {
    RowSharedPositions shared;
    join_pairs(n, sets, counts, [&](size_t i, size_t j) {
      return tags_meet(i, j) && sdr_pair_reaches(sdr[i], sdr[j], threshold, counts, shared);
    });
    return gather_clusters(group, sets);
  }
  // A joined pair shares a tag, so the join can run on the records of each
  // tag instead of the whole group (a pair sharing several tags is found in
  // each until its records are in one set); worth it when the tags' record
  // counts make fewer pairs than the group.
  StringKeyMap<std::vector<SdrJoinMember>> by_tag;
  for (size_t i = 0; i < n; ++i) {
    if (!sdr[i]) continue;
    for (const std::string& t : tags[i]) by_tag[t].push_back({i, sdr[i]});
  }
  uint64_t tag_pairs = 0;
  for (const auto& [tag, members] : by_tag) tag_pairs += static_cast<uint64_t>(members.size()) * members.size() / 2;
  if (tag_pairs < static_cast<uint64_t>(n) * n / 2) {
    // Tags in byte order, so the work does not depend on the map's order.
    std::vector<const std::string*> order;
    for (const auto& [tag, members] : by_tag) order.push_back(&tag);
    std::sort(order.begin(), order.end(), [](const std::string* x, const std::string* y) { return *x < *y; });
    for (const std::string* tag : order) join_similar_sdrs(by_tag[*tag], threshold, sets, tags_meet, counts);
  } else {
    join_similar_sdrs(join_members(sdr), threshold, sets, tags_meet, counts);
  }
  return gather_clusters(group, sets);
}

std::vector<ClaimGroup> split_tag_sdr_pool(const ClaimGroup& group, const ClaimSdrMap& sdrs, float threshold,
                                           ClaimPairCounts* counts) {
  const size_t n = group.size();
  const GroupSdrs held(group, sdrs);
  const std::vector<const Sdr*>& sdr = held.pointers();
  std::vector<Sdr> tag_sdr(n);
  for (size_t i = 0; i < n; ++i) {
    std::string text;
    for (const std::string& t : normalized_claim_tags(group[i]->tags)) {
      if (!text.empty()) text += ' ';
      text += t;
    }
    if (!text.empty()) tag_sdr[i] = encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Preserve);
  }
  auto tags_similar = [&](size_t i, size_t j) {
    std::optional<float> t = tanimoto_reaching(tag_sdr[i], tag_sdr[j], 0.08f);
    return t && *t >= 0.08f;
  };
  ClaimUnionFind sets(n);
  if (use_join(sdr, threshold)) {
    join_similar_sdrs(join_members(sdr), threshold, sets, tags_similar, counts);
  } else {
    RowSharedPositions shared;
    join_pairs(n, sets, counts, [&](size_t i, size_t j) {
      return sdr[i] && tags_similar(i, j) && sdr_pair_reaches(sdr[i], sdr[j], threshold, counts, shared);
    });
  }
  return gather_clusters(group, sets);
}

float default_threshold(CoarseKeyMode mode) {
  switch (mode) {
    case CoarseKeyMode::DualKey:
    case CoarseKeyMode::SdrTagPool:
      return 0.1f;
    case CoarseKeyMode::NeighborhoodPool:
      return 0.08f;
    default:
      return 0.15f;
  }
}

bool is_backoff(CoarseKeyMode mode) {
  return mode == CoarseKeyMode::TagFamilyBackoff || mode == CoarseKeyMode::TagFamilyPairBackoff ||
         mode == CoarseKeyMode::TagFamilyDenseBackoff;
}

bool any_pair(const std::vector<ClaimGroup>& clusters) {
  return std::any_of(clusters.begin(), clusters.end(), [](const ClaimGroup& c) { return c.size() >= 2; });
}

}  // namespace

float claim_tanimoto(const Sdr& a, const Sdr& b) {
  if (a.empty() || b.empty()) return 0.0f;
  return tanimoto_of_counts(a.size() + b.size(), shared_sdr_positions(a, b));
}

float embedding_cosine(std::span<const float> u, std::span<const float> v) {
  if (u.size() != v.size() || u.empty()) return 0.0f;
  float dot = 0.0f, uu = 0.0f, vv = 0.0f;
  for (size_t i = 0; i < u.size(); ++i) {
    dot += u[i] * v[i];
    uu += u[i] * u[i];
    vv += v[i] * v[i];
  }
  if (uu == 0.0f || vv == 0.0f) return 0.0f;
  return dot / (std::sqrt(uu) * std::sqrt(vv));
}

std::vector<ClaimGroup> cluster_claims(const ClaimGroup& group, const ClaimSdrMap& sdrs,
                                       const EmbeddingStore* embeddings, float threshold, float embedding_threshold,
                                       ClaimPairCounts* counts) {
  const size_t n = group.size();
  const bool use_sdr = !sdrs.empty();
  const bool use_embeddings = embeddings && !embeddings->empty();
  const GroupSdrs held(group, sdrs);
  const std::vector<const Sdr*>& sdr = held.pointers();
  std::vector<std::optional<std::vector<float>>> vec(n);
  for (size_t i = 0; i < n; ++i)
    if (use_embeddings) vec[i] = embeddings->vector(group[i]->id);
  // A pair is joined when either test passes: the SDR pairs first, then the
  // embedding test on the pairs still in different sets.
  ClaimUnionFind sets(n);
  if (use_sdr) {
    if (use_join(sdr, threshold)) {
      join_similar_sdrs(join_members(sdr), threshold, sets, {}, counts);
    } else {
      RowSharedPositions shared;
      join_pairs(n, sets, counts, [&](size_t i, size_t j) {
        return sdr[i] && sdr[j] && sdr_pair_reaches(sdr[i], sdr[j], threshold, counts, shared);
      });
    }
  }
  if (use_embeddings) {
    join_pairs(n, sets, counts, [&](size_t i, size_t j) {
      if (!vec[i] || !vec[j]) return false;
      if (counts) ++counts->measured;
      return embedding_cosine(*vec[i], *vec[j]) >= embedding_threshold;
    });
  }
  return gather_clusters(group, sets);
}

ClaimGroups final_claim_groups(const BeliefEngine& engine, const RecordMap& records, const ClaimSdrMap& sdrs,
                               ClaimPairCounts* counts) {
  const CoarseKeyMode mode = engine.coarse_key_mode;
  // The keys are made side by side, a block of records at a time, and the
  // records added to their groups in map order.
  std::vector<const Record*> all;
  all.reserve(records.size());
  for (const auto& [id, record] : records) all.push_back(&record);
  std::vector<std::optional<std::string>> keys(all.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, all.size(), 1024), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i < range.end(); ++i)
        if (is_claim_record(*all[i])) keys[i] = claim_key(*all[i], mode);
    });
  });
  ClaimGroups keyed;
  for (size_t i = 0; i < all.size(); ++i)
    if (keys[i]) keyed.add(*keys[i], all[i]);
  std::vector<std::optional<std::string>>().swap(keys);
  if (mode == CoarseKeyMode::TagFamilyDenseBackoff) keyed = dense_rekey(keyed);

  const EmbeddingStore* embeddings = engine.embedding_similarity_override ? engine.claim_embeddings : nullptr;
  const float embedding_threshold = engine.embedding_similarity_override.value_or(0.0f);
  const bool has_data = !sdrs.empty() || (embeddings && !embeddings->empty());
  const float threshold = engine.claim_similarity_override.value_or(default_threshold(mode));

  // The groups split side by side on the thread pool (each split reads only
  // its group, the SDR map and the embeddings); the results are gathered in
  // group order. Isolated: a waiting thread takes on no outside task that
  // might want a lock of the store.
  auto& groups = keyed.groups();
  struct Split {
    std::vector<ClaimGroup> clusters;
    bool whole = true;  // passes unsplit under its key
    ClaimPairCounts counts;
  };
  std::vector<Split> splits(groups.size());
  auto split = [&](size_t g) {
    const std::string& key = groups[g].first;
    const ClaimGroup& group = groups[g].second;
    if (group.size() < 2 || !has_data) return;
    Split& out = splits[g];
    ClaimPairCounts* work = counts ? &out.counts : nullptr;
    std::vector<ClaimGroup> clusters;
    switch (mode) {
      case CoarseKeyMode::DualKey:
      case CoarseKeyMode::NeighborhoodPool:
        clusters = split_shared_tag(group, sdrs, threshold, false, work);
        break;
      case CoarseKeyMode::BridgeKey:
        clusters = split_shared_tag(group, sdrs, threshold, true, work);
        break;
      case CoarseKeyMode::SdrTagPool:
        clusters = split_tag_sdr_pool(group, sdrs, threshold, work);
        break;
      default:
        clusters = cluster_claims(group, sdrs, embeddings, threshold, embedding_threshold, work);
        break;
    }
    const bool alerts = claim_key_family(key) == "alerts";
    if (mode == CoarseKeyMode::TagFamilyAdaptive && !any_pair(clusters) && !alerts) {
      clusters = cluster_claims(group, sdrs, embeddings, engine.claim_similarity_override.value_or(0.1f),
                                embedding_threshold, work);
    }
    if (is_backoff(mode) && !any_pair(clusters) && !alerts) return;
    out.whole = false;
    out.clusters = std::move(clusters);
  };
  // Largest groups first: one large group taken last would be split on one
  // thread while the others wait.
  std::vector<size_t> by_size(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) by_size[g] = g;
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](size_t a, size_t b) { return groups[a].second.size() > groups[b].second.size(); });
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, by_size.size(), 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t k = range.begin(); k < range.end(); ++k) split(by_size[k]);
        },
        tbb::simple_partitioner());
  });

  ClaimGroups out;
  for (size_t g = 0; g < groups.size(); ++g) {
    auto& [key, group] = groups[g];
    Split& done = splits[g];
    if (counts) {
      counts->measured += done.counts.measured;
      counts->skipped += done.counts.skipped;
    }
    if (done.whole) {
      out.add_group(key, std::move(group));
    } else if (done.clusters.size() == 1) {
      out.add_group(key, std::move(done.clusters[0]));
    } else {
      for (size_t c = 0; c < done.clusters.size(); ++c)
        out.add_group(key + "#" + std::to_string(c), std::move(done.clusters[c]));
    }
  }
  return out;
}

}  // namespace vesk
