#include "maintenance/epistemic_update.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/mapped_allocator.h"
#include "base/string_hash.h"
#include "maintenance/id_numbers.h"

namespace vesk {
namespace {

constexpr float kStrongLink = 0.1f;
constexpr float kVolatile = 0.05f;
constexpr float kChangedVolatility = 1.1920929e-7f;  // 2^-23
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

enum LevelClass : uint8_t { kOtherLevel = 0, kWorkingLevel = 1, kIdentityLevel = 2 };

LevelClass level_class(Level l) {
  if (l == Level::Working) return kWorkingLevel;
  if (l == Level::Identity) return kIdentityLevel;
  return kOtherLevel;
}

// The level class that makes a conflicting pair with `c`, or none.
int opposite(LevelClass c) {
  if (c == kWorkingLevel) return kIdentityLevel;
  if (c == kIdentityLevel) return kWorkingLevel;
  return -1;
}

struct Outcome {
  int64_t support = 0;
  int64_t conflict = 0;
};

// What a relation type says of a pair, read once per type entry.
enum Relation : uint8_t { kNoRelation = 0, kConflictRelation, kSupportRelation, kOtherRelation };

Relation relation_of(std::string_view type) {
  if (type == "coactivation" || type == "associative" || type == "causal") return kSupportRelation;
  if (type.find("conflict") != std::string_view::npos || type.find("contradict") != std::string_view::npos) {
    return kConflictRelation;
  }
  return kOtherRelation;
}

// An edge's kind in one byte: whether it holds a link's weight, whether
// that weight is strong (at least kStrongLink; a NaN is not), and what the
// relation type kept for the pair says.
constexpr uint8_t kHasWeight = 1, kStrong = 2;
constexpr int kRelationShift = 2;
uint8_t edge_kind(bool weighted, bool strong, Relation relation) {
  return static_cast<uint8_t>((weighted ? kHasWeight : 0) | (strong ? kStrong : 0) | relation << kRelationShift);
}
bool has_weight(uint8_t kind) { return (kind & kHasWeight) != 0; }
bool strong(uint8_t kind) { return (kind & kStrong) != 0; }
Relation relation(uint8_t kind) { return static_cast<Relation>(kind >> kRelationShift); }

// What one neighbour adds.
Outcome judge(uint32_t shared, bool either_contradiction, bool working_identity, bool same_semantic,
              Relation relation, bool strong) {
  if (shared == 0 && relation == kNoRelation && !strong) return {};
  if (relation == kConflictRelation || (either_contradiction && shared >= 2) || (shared >= 1 && working_identity)) {
    return {0, 1};
  }
  if ((shared >= 1 && same_semantic) || relation == kSupportRelation || shared >= 2) return {1, 0};
  return {};
}

// Records per block of the work done side by side.
constexpr size_t kEdgeBlock = 1024;
// Blocks the judgement of the records is cut into, by their edges.
constexpr uint64_t kJudgingBlocks = 512;
// Records per block of the numbering of their names.
constexpr size_t kNumberBlock = 512;
// The ranges of sources whose edges are turned round side by side: at
// most this many, of at least this many records each.
constexpr size_t kInEdgeRanges = 8;
constexpr size_t kInEdgeRangeRecords = 256;

// A live record as the count sees it.
struct Live {
  const Record* record = nullptr;
  std::string_view key;  // its key in the map
  uint32_t ns = 0;
  uint32_t semantic = 0;
  LevelClass level = kOtherLevel;
  bool contradiction = false;
  std::vector<uint32_t> tags;  // distinct tag numbers, ascending
};

// What the judgement of a linked pair reads of the neighbour, in 32 bytes
// with its first tags inline: the millions of neighbours met through links
// are in no order, and each costs one cache line instead of the record's
// entry and then its tag list.
constexpr size_t kInlineTags = 5;
struct Brief {
  uint32_t ns = 0;
  uint32_t semantic = 0;
  LevelClass level = kOtherLevel;
  bool contradiction = false;
  uint8_t tag_count = 0;  // up to kInlineTags; more are read from the record's entry
  uint32_t tags[kInlineTags] = {};
};
static_assert(sizeof(Brief) == 32);

uint32_t shared_tags(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  uint32_t n = 0;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++n, ++i, ++j;
    }
  }
  return n;
}

// What a neighbour reached through tags alone adds: no relation, not strong
// (nothing links the two either way).
Outcome judge_tag_mate(const Live& r, const Live& n, uint32_t shared) {
  return judge(shared, r.contradiction || n.contradiction, opposite(r.level) == n.level,
               r.semantic == n.semantic, kNoRelation, false);
}

// A tag subset of one namespace (and, for the per-type table, of one
// semantic type): the namespace, the type (kNone for the all-types table),
// the subset's size and its tag numbers ascending.
struct SubsetKey {
  std::array<uint32_t, 3 + kMaxSubsetTags> words{};

  bool operator==(const SubsetKey&) const = default;
};

struct SubsetKeyHash {
  size_t operator()(const SubsetKey& k) const {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    const size_t used = 3 + k.words[2];
    for (size_t i = 0; i < used; ++i) {
      h ^= k.words[i] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 0xff51afd7ed558ccdull;
    }
    return static_cast<size_t>(h ^ (h >> 33));
  }
};

SubsetKey subset_key(uint32_t ns, uint32_t semantic, const std::vector<uint32_t>& tags, uint32_t mask) {
  SubsetKey k;
  k.words[0] = ns;
  k.words[1] = semantic;
  uint32_t size = 0;
  for (size_t b = 0; b < tags.size(); ++b)
    if (mask & (1u << b)) k.words[3 + size++] = tags[b];
  k.words[2] = size;
  return k;
}

// Live records carrying every tag of a subset, by level class: all of them,
// and the contradiction records among them.
struct AllTypesCell {
  std::array<uint32_t, 3> total{};
  std::array<uint32_t, 3> contradiction{};
};
using SameTypeCell = std::array<uint32_t, 3>;

class Counter {
 public:
  explicit Counter(const RecordMap& records) {
    number_live_records(records);
    briefs_.resize(live_.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, live_.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) {
        const Live& l = live_[i];
        Brief& b = briefs_[i];
        b.ns = l.ns;
        b.semantic = l.semantic;
        b.level = l.level;
        b.contradiction = l.contradiction;
        b.tag_count = static_cast<uint8_t>(std::min(l.tags.size(), kInlineTags + 1));
        if (l.tags.size() <= kInlineTags) std::copy(l.tags.begin(), l.tags.end(), b.tags);
      }
    });
    // Each record's links and relation types, by neighbour number, and the
    // same seen from the target: a tag-mate that links to R, or keeps a
    // relation type for it, is judged one by one. Both kinds are kept flat,
    // record after record, as the store holds millions of links.
    // Blocks of records find their edges side by side (millions of id
    // lookups), each into a list of its own; the lists are then copied into
    // place one after the other.
    const size_t blocks = (live_.size() + kEdgeBlock - 1) / kEdgeBlock;
    std::vector<Edges> block_edges(blocks);
    std::vector<uint32_t> edge_count(live_.size(), 0);
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      const uint32_t first = static_cast<uint32_t>(b * kEdgeBlock);
      const uint32_t last = static_cast<uint32_t>(std::min(live_.size(), (b + 1) * kEdgeBlock));
      Edges& edges = block_edges[b];
      size_t entries = 0;  // at most: a target that is no live record gives none
      for (uint32_t i = first; i < last; ++i) entries += live_[i].record->links().size();
      edges.reserve(entries);
      // A target and its edge's kind.
      std::vector<std::pair<uint32_t, uint8_t>> mine;
      for (uint32_t i = first; i < last; ++i) {
        // One entry per target, holding its weight, its type or both: one
        // edge each, put in neighbour order (the targets' numbers are in no
        // order of their ids).
        mine.clear();
        for (const LinkEntry& e : live_[i].record->links().entries()) {
          const uint32_t t = index_.find(e.target);
          if (t == kNone) continue;
          const bool weighted = (e.bits & LinkEntry::kWeightBit) != 0;
          const Relation relation = e.bits & LinkEntry::kTypeBit ? relation_of(e.type().view()) : kNoRelation;
          mine.emplace_back(t, edge_kind(weighted, weighted && e.weight >= kStrongLink, relation));
        }
        std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [other, kind] : mine) edges.push_back(other, kind);
        edge_count[i] = static_cast<uint32_t>(mine.size());
      }
    });
    out_start_.assign(live_.size() + 1, 0);
    for (size_t i = 0; i < live_.size(); ++i) out_start_[i + 1] = out_start_[i] + edge_count[i];
    out_.resize(out_start_.back());
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      const uint32_t at = out_start_[b * kEdgeBlock];
      std::copy(block_edges[b].other.begin(), block_edges[b].other.end(), out_.other.begin() + at);
      std::copy(block_edges[b].kind.begin(), block_edges[b].kind.end(), out_.kind.begin() + at);
      block_edges[b] = Edges();
    });
    fill_in_edges();
  }

  // The live records in map order, each with its namespace, semantic type
  // and distinct tags as numbers. The names are numbered in the order one
  // pass over the map meets them ("contradiction" first among the types):
  // blocks of records number them side by side, each in a table of its
  // own, and the blocks' names are then numbered in block order, which is
  // the order of that one pass.
  void number_live_records(const RecordMap& records) {
    std::vector<std::pair<std::string_view, const Record*>> all;
    all.reserve(records.size());
    for (const auto& [id, r] : records) all.emplace_back(id, &r);
    const size_t blocks = (all.size() + kNumberBlock - 1) / kNumberBlock;
    // A block's names, each once, in the order met, and its live records
    // numbered by them.
    struct Names {
      std::unordered_map<std::string_view, uint32_t> number;
      std::vector<std::string_view> in_order;
      uint32_t of(std::string_view s) {
        auto [it, added] = number.try_emplace(s, static_cast<uint32_t>(in_order.size()));
        if (added) in_order.push_back(s);
        return it->second;
      }
    };
    struct Block {
      Names tags, namespaces, semantics;
      std::vector<Live> live;
    };
    std::vector<Block> block(blocks);
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      Block& k = block[b];
      const size_t last = std::min(all.size(), (b + 1) * kNumberBlock);
      for (size_t i = b * kNumberBlock; i < last; ++i) {
        const Record& r = *all[i].second;
        if (!(r.strength >= kLiveStrength)) continue;  // NaN is not live
        Live l;
        l.record = &r;
        l.key = all[i].first;
        l.ns = k.namespaces.of(r.namespace_);
        l.semantic = k.semantics.of(r.semantic_type);
        l.level = level_class(r.level);
        l.tags.reserve(r.tags.size());
        for (const std::string& tag : r.tags) l.tags.push_back(k.tags.of(tag));
        k.live.push_back(std::move(l));
      }
    });
    std::unordered_map<std::string_view, uint32_t> tag_numbers, namespaces, semantics;
    auto number = [](std::unordered_map<std::string_view, uint32_t>& m, std::string_view s) {
      return m.try_emplace(s, static_cast<uint32_t>(m.size())).first->second;
    };
    contradiction_ = number(semantics, "contradiction");
    // Per block, its own numbers to the whole map's; and where its records
    // start among the live ones.
    struct Renumber {
      std::vector<uint32_t> tags, namespaces, semantics;
    };
    std::vector<Renumber> renumber(blocks);
    std::vector<size_t> first_live(blocks + 1, 0);
    for (size_t b = 0; b < blocks; ++b) {
      auto map = [&](const Names& names, std::unordered_map<std::string_view, uint32_t>& to,
                     std::vector<uint32_t>& out) {
        out.reserve(names.in_order.size());
        for (std::string_view s : names.in_order) out.push_back(number(to, s));
      };
      // The order of one pass: a record's namespace, then its type, then its
      // tags; names of different kinds are numbered apart, so each kind's
      // order is all that counts.
      map(block[b].namespaces, namespaces, renumber[b].namespaces);
      map(block[b].semantics, semantics, renumber[b].semantics);
      map(block[b].tags, tag_numbers, renumber[b].tags);
      first_live[b + 1] = first_live[b] + block[b].live.size();
    }
    live_.resize(first_live.back());
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      const Renumber& to = renumber[b];
      size_t at = first_live[b];
      for (Live& l : block[b].live) {
        l.ns = to.namespaces[l.ns];
        l.semantic = to.semantics[l.semantic];
        l.contradiction = l.semantic == contradiction_;
        for (uint32_t& t : l.tags) t = to.tags[t];
        std::sort(l.tags.begin(), l.tags.end());
        l.tags.erase(std::unique(l.tags.begin(), l.tags.end()), l.tags.end());
        live_[at++] = std::move(l);
      }
      block[b] = Block();
    });
    index_ = IdNumbers(records.size());
    for (size_t i = 0; i < live_.size(); ++i) index_.insert(live_[i].key, static_cast<uint32_t>(i));
    tag_count_ = static_cast<uint32_t>(tag_numbers.size());
  }

  // The same edges seen from their targets, by source in record order.
  // The sources are taken in a few ranges side by side (millions of edges
  // put in places all over the list): each range counts its edges by
  // target, each target's place is shared out among the ranges in their
  // order, and each range then fills its own places, so every target's
  // list holds its sources in record order, as one pass over them would.
  void fill_in_edges() {
    const size_t n = live_.size();
    const size_t ranges = std::clamp<size_t>(n / kInEdgeRangeRecords, 1, kInEdgeRanges);
    auto first_of = [&](size_t r) { return static_cast<uint32_t>(n * r / ranges); };
    // Edges of range r to target t, then where the first of them goes.
    std::vector<std::vector<uint32_t>> at(ranges);
    tbb::parallel_for(size_t{0}, ranges, [&](size_t r) {
      at[r].assign(n, 0);
      for (uint32_t k = out_start_[first_of(r)]; k < out_start_[first_of(r + 1)]; ++k) ++at[r][out_.other[k]];
    });
    in_start_.assign(n + 1, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& b) {
      for (size_t t = b.begin(); t < b.end(); ++t)
        for (size_t r = 0; r < ranges; ++r) in_start_[t + 1] += at[r][t];
    });
    for (size_t t = 0; t < n; ++t) in_start_[t + 1] += in_start_[t];
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& b) {
      for (size_t t = b.begin(); t < b.end(); ++t) {
        uint32_t place = in_start_[t];
        for (size_t r = 0; r < ranges; ++r) place += std::exchange(at[r][t], place);
      }
    });
    in_.resize(out_.size());
    tbb::parallel_for(size_t{0}, ranges, [&](size_t r) {
      std::vector<uint32_t>& fill = at[r];
      for (uint32_t i = first_of(r); i < first_of(r + 1); ++i)
        for (uint32_t k = out_start_[i]; k < out_start_[i + 1]; ++k) {
          const uint32_t place = fill[out_.other[k]]++;
          in_.other[place] = i;
          in_.kind[place] = out_.kind[k];
        }
      std::vector<uint32_t>().swap(fill);
    });
  }

  std::vector<EpistemicCounts> run() {
    support_.assign(live_.size(), 0);
    conflict_.assign(live_.size(), 0);
    count_subsets();
    walk_many_tagged();
    // What a record's tag-mates with few tags add, and its judgement of its
    // linked neighbours, write only its own counts (whole numbers: the order
    // they are added in changes nothing), so the records are judged side by
    // side, in blocks of about equal work.
    std::vector<EpistemicCounts> out(live_.size());
    const std::vector<uint32_t> first = judging_blocks();
    tbb::parallel_for(size_t{0}, first.size() - 1, [&](size_t b) {
      for (uint32_t i = first[b]; i < first[b + 1]; ++i) {
        if (live_[i].tags.size() <= kMaxSubsetTags) add_tag_mates_by_class(i);
        judge_linked(i);
        out[i] = {live_[i].record->id, static_cast<uint32_t>(support_[i]), static_cast<uint32_t>(conflict_[i])};
      }
    });
    return out;
  }

 private:
  // Where each block of the judgement starts, and the end: consecutive
  // records, at most kEdgeBlock of them, cut once a block holds its share
  // of the edges. Links gather on a few records (every note of a tag linked
  // to its first ones), so blocks of equal length left one block with most
  // of the edges to judge on one thread.
  std::vector<uint32_t> judging_blocks() const {
    const size_t n = live_.size();
    auto work = [&](size_t i) -> uint64_t {
      return 8 + (out_start_[i + 1] - out_start_[i]) + (in_start_[i + 1] - in_start_[i]);
    };
    const uint64_t total = 8 * static_cast<uint64_t>(n) + out_.size() + in_.size();
    const uint64_t share = std::max<uint64_t>(total / kJudgingBlocks, 8 * 64);
    std::vector<uint32_t> first{0};
    uint64_t held = 0;
    for (size_t i = 0; i < n; ++i) {
      held += work(i);
      if (held >= share || i + 1 - first.back() >= kEdgeBlock) {
        first.push_back(static_cast<uint32_t>(i + 1));
        held = 0;
      }
    }
    if (first.back() != n) first.push_back(static_cast<uint32_t>(n));
    return first;
  }

  void add(uint32_t i, Outcome o) {
    support_[i] += o.support;
    conflict_[i] += o.conflict;
  }

  // The per-subset counts of every record with few distinct tags.
  void count_subsets() {
    for (const Live& l : live_) {
      const size_t m = l.tags.size();
      if (m == 0 || m > kMaxSubsetTags) continue;
      for (uint32_t mask = 1; mask < (1u << m); ++mask) {
        AllTypesCell& all = all_types_[subset_key(l.ns, kNone, l.tags, mask)];
        ++all.total[l.level];
        if (l.contradiction) ++all.contradiction[l.level];
        ++same_type_[subset_key(l.ns, l.semantic, l.tags, mask)][l.level];
      }
    }
  }

  // Records with many distinct tags judge every tag-mate directly, and give
  // each tag-mate with few tags what they add to it: the judgement of a
  // tag-mate pair is the same from either side. A judgement reads of a
  // record only its namespace, tags, level class and semantic type, so the
  // records are taken in groups alike in those: a many-tagged group meets
  // each group it shares a tag with once, whatever the groups hold. Merged
  // records gather tags, and where a few tags are shared by much of the
  // store, meeting every tag-mate one by one grew with the square of it.
  void walk_many_tagged() {
    const bool any_many =
        std::any_of(live_.begin(), live_.end(), [](const Live& l) { return l.tags.size() > kMaxSubsetTags; });
    if (!any_many) return;
    struct Group {
      const Live* first = nullptr;  // one record of the group: they all read alike
      int64_t count = 0;
      Outcome own;    // what its tag-mates add to each many-tagged member
      Outcome given;  // what many-tagged tag-mates add to each member with few tags
    };
    std::vector<Group> groups;
    std::vector<uint32_t> group_of(live_.size(), kNone);
    std::unordered_map<std::string, uint32_t> numbers;
    std::string key;
    auto put = [&key](uint32_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    for (uint32_t i = 0; i < live_.size(); ++i) {
      const Live& l = live_[i];
      if (l.tags.empty()) continue;
      key.clear();
      put(l.ns);
      put(l.semantic);
      put(l.level);
      for (uint32_t t : l.tags) put(t);
      auto [at, added] = numbers.try_emplace(key, static_cast<uint32_t>(groups.size()));
      if (added) groups.push_back(Group{&l});
      ++groups[at->second].count;
      group_of[i] = at->second;
    }
    std::vector<std::vector<uint32_t>> groups_by_tag(tag_count_);
    for (uint32_t g = 0; g < groups.size(); ++g)
      for (uint32_t t : groups[g].first->tags) groups_by_tag[t].push_back(g);

    std::vector<uint32_t> seen(groups.size(), kNone);
    for (uint32_t g = 0; g < groups.size(); ++g) {
      const Live& r = *groups[g].first;
      if (r.tags.size() <= kMaxSubsetTags) continue;
      for (uint32_t t : r.tags) {
        for (uint32_t h : groups_by_tag[t]) {
          if (seen[h] == g) continue;
          seen[h] = g;
          const Live& n = *groups[h].first;
          if (n.ns != r.ns) continue;
          // A record is no tag-mate of itself; the rest of its group are.
          const int64_t mates = groups[h].count - (h == g ? 1 : 0);
          const Outcome o = judge_tag_mate(r, n, shared_tags(r.tags, n.tags));
          groups[g].own.support += o.support * mates;
          groups[g].own.conflict += o.conflict * mates;
          if (n.tags.size() <= kMaxSubsetTags) {
            groups[h].given.support += o.support * groups[g].count;
            groups[h].given.conflict += o.conflict * groups[g].count;
          }
        }
      }
    }
    for (uint32_t i = 0; i < live_.size(); ++i) {
      if (group_of[i] == kNone) continue;
      const Group& g = groups[group_of[i]];
      add(i, live_[i].tags.size() > kMaxSubsetTags ? g.own : g.given);
    }
  }

  // What the tag-mates with few tags add to record i, from the subset counts:
  // over the non-empty subsets U of its tags, sum (-1)^(|U|+1) count(U) for
  // the tag-mates sharing at least one tag, and (-1)^|U| (|U|-1) count(U)
  // for those sharing at least two.
  void add_tag_mates_by_class(uint32_t i) {
    const Live& r = live_[i];
    const size_t m = r.tags.size();
    if (m == 0) return;
    // [at least k shared tags, k = 1, 2][level class]
    int64_t total[2][3] = {}, contra[2][3] = {}, same[2][3] = {};
    for (uint32_t mask = 1; mask < (1u << m); ++mask) {
      const int size = std::popcount(mask);
      const int64_t w1 = (size % 2 == 1) ? 1 : -1;
      const int64_t w2 = size >= 2 ? ((size % 2 == 0) ? 1 : -1) * (size - 1) : 0;
      const AllTypesCell& all = all_types_.at(subset_key(r.ns, kNone, r.tags, mask));
      const SameTypeCell& st = same_type_.at(subset_key(r.ns, r.semantic, r.tags, mask));
      for (int l = 0; l < 3; ++l) {
        total[0][l] += w1 * all.total[l];
        total[1][l] += w2 * all.total[l];
        contra[0][l] += w1 * all.contradiction[l];
        contra[1][l] += w2 * all.contradiction[l];
        same[0][l] += w1 * st[l];
        same[1][l] += w2 * st[l];
      }
    }
    // The record itself is among the counts, sharing all its tags with itself.
    for (int k = 0; k < 2; ++k) {
      if (k == 1 && m < 2) break;
      --total[k][r.level];
      --same[k][r.level];
      if (r.contradiction) --contra[k][r.level];
    }
    // Tag-mates with many tags were counted by their own walk.
    for (int a = 0; a < 2; ++a) {  // a = 0: exactly one shared tag; 1: two or more
      const uint32_t shared = a == 0 ? 1 : 2;
      for (int l = 0; l < 3; ++l) {
        auto n = [&](int64_t (&c)[2][3]) { return a == 0 ? c[0][l] - c[1][l] : c[1][l]; };
        const bool wi = opposite(r.level) == l;
        const int64_t n_contra = n(contra), n_same = n(same), n_total = n(total);
        // Classes of tag-mates: contradiction records, records of r's type,
        // and the others (for a contradiction record the first two coincide).
        const int64_t n_other = r.contradiction ? n_total - n_contra : n_total - n_contra - n_same;
        auto add_class = [&](int64_t count, bool contradiction, bool same_semantic) {
          if (count == 0) return;
          const Outcome o = judge(shared, r.contradiction || contradiction, wi, same_semantic, kNoRelation, false);
          support_[i] += o.support * count;
          conflict_[i] += o.conflict * count;
        };
        add_class(n_contra, true, r.contradiction);
        if (!r.contradiction) add_class(n_same, false, true);
        add_class(n_other, false, false);
      }
    }
  }

  // Neighbours joined by a link or a relation type, either way: the tag-mate
  // judgement counted above gives way to the whole one. Both edge lists are
  // in neighbour order (in_ is filled in record order), so one merge pairs
  // R's entry for N with N's entry for R.
  std::span<const uint32_t> tags_of(uint32_t i) const {
    const Brief& b = briefs_[i];
    if (b.tag_count <= kInlineTags) return {b.tags, b.tag_count};
    return live_[i].tags;
  }

  void judge_linked(uint32_t i) {
    const Brief& r = briefs_[i];
    const std::span<const uint32_t> r_tags = tags_of(i);
    const uint32_t* out = out_.other.data() + out_start_[i];
    const uint32_t* in = in_.other.data() + in_start_[i];
    const uint8_t* out_kind = out_.kind.data() + out_start_[i];
    const uint8_t* in_kind = in_.kind.data() + in_start_[i];
    const size_t out_size = out_start_[i + 1] - out_start_[i];
    const size_t in_size = in_start_[i + 1] - in_start_[i];
    size_t a = 0, b = 0;
    while (a < out_size || b < in_size) {
      const uint32_t j = b == in_size || (a < out_size && out[a] <= in[b]) ? out[a] : in[b];
      // Each side's edge kind, or none.
      const std::optional<uint8_t> mine =
          a < out_size && out[a] == j ? std::optional(out_kind[a++]) : std::nullopt;
      const std::optional<uint8_t> theirs = b < in_size && in[b] == j ? std::optional(in_kind[b++]) : std::nullopt;
      const Brief& n = briefs_[j];
      if (n.ns != r.ns) continue;
      const uint32_t shared = shared_tags(r_tags, tags_of(j));
      const bool tag_mate = j != i && shared >= 1;
      const bool linked_by_r = mine && has_weight(*mine);
      if (!tag_mate && !linked_by_r) continue;  // not a neighbour of r
      if (tag_mate) {
        const Outcome o = judge(shared, r.contradiction || n.contradiction, opposite(r.level) == n.level,
                                r.semantic == n.semantic, kNoRelation, false);
        support_[i] -= o.support;
        conflict_[i] -= o.conflict;
      }
      const Relation kept =
          mine && relation(*mine) != kNoRelation ? relation(*mine) : (theirs ? relation(*theirs) : kNoRelation);
      bool strong_link = false;
      if (linked_by_r) {
        strong_link = strong(*mine);
      } else if (theirs && has_weight(*theirs)) {
        strong_link = strong(*theirs);
      }
      add(i, judge(shared, r.contradiction || n.contradiction, opposite(r.level) == n.level,
                   r.semantic == n.semantic, kept, strong_link));
    }
  }

  std::vector<Live> live_;
  std::vector<Brief> briefs_;  // by live number, as live_
  IdNumbers index_{0};
  uint32_t tag_count_ = 0;  // distinct tags of the live records
  // A link or relation type between two live records: the other record
  // and the edge's kind (edge_kind), five bytes an edge in two lists: a
  // store holds millions of links. Made and dropped by every pass, they
  // take memory straight from the system, which gets it back at once.
  struct Edges {
    MappedVector<uint32_t> other;
    MappedVector<uint8_t> kind;

    size_t size() const { return other.size(); }
    void reserve(size_t n) {
      other.reserve(n);
      kind.reserve(n);
    }
    void resize(size_t n) {
      other.resize(n);
      kind.resize(n);
    }
    void push_back(uint32_t o, uint8_t k) {
      other.push_back(o);
      kind.push_back(k);
    }
  };
  // Record i's edges are out_'s entries out_start_[i] up to out_start_[i + 1],
  // by neighbour number; in_ likewise holds the edges that point at it.
  Edges out_;
  std::vector<uint32_t> out_start_;
  Edges in_;
  std::vector<uint32_t> in_start_;
  uint32_t contradiction_ = 0;
  std::unordered_map<SubsetKey, AllTypesCell, SubsetKeyHash> all_types_;
  std::unordered_map<SubsetKey, SameTypeCell, SubsetKeyHash> same_type_;
  std::vector<int64_t> support_;
  std::vector<int64_t> conflict_;
};

// weight x |now - before| / max(now, before, 1), left to right in 32 bits.
float mass_change(float weight, uint32_t now, uint32_t before) {
  const float diff = static_cast<float>(now > before ? now - before : before - now);
  return weight * diff / static_cast<float>(std::max({now, before, 1u}));
}

}  // namespace

std::vector<EpistemicCounts> count_epistemic_neighbours(const RecordMap& records) {
  return Counter(records).run();
}

EpistemicPhaseReport apply_epistemic_counts(RecordMap& records, const std::vector<EpistemicCounts>& counts) {
  // Each count names a record of its own, and the report only adds whole
  // numbers: blocks of records are written side by side and their reports
  // summed.
  auto apply = [&](const tbb::blocked_range<size_t>& range, EpistemicPhaseReport report) {
    for (size_t k = range.begin(); k < range.end(); ++k) {
      const EpistemicCounts& c = counts[k];
      Record& r = *records.find_value(c.id);
      report.total_support_links += c.support;
      report.total_conflict_links += c.conflict;
      const uint32_t old_s = r.support_mass;
      const uint32_t old_c = r.conflict_mass;
      const float old_v = r.volatility;
      r.support_mass = c.support;
      r.conflict_mass = c.conflict;
      const float change =
          std::min(1.0f, mass_change(0.2f, c.support, old_s) + mass_change(0.8f, c.conflict, old_c));
      r.volatility = 0.7f * old_v + 0.3f * change;
      if (c.support != old_s || c.conflict != old_c || std::fabs(r.volatility - old_v) > kChangedVolatility) {
        ++report.updated_records;
      }
      if (r.volatility >= kVolatile) ++report.volatile_records;
    }
    return report;
  };
  auto sum = [](EpistemicPhaseReport a, const EpistemicPhaseReport& b) {
    a.updated_records += b.updated_records;
    a.total_support_links += b.total_support_links;
    a.total_conflict_links += b.total_conflict_links;
    a.volatile_records += b.volatile_records;
    return a;
  };
  return tbb::parallel_reduce(tbb::blocked_range<size_t>(0, counts.size(), 2048), EpistemicPhaseReport{}, apply,
                              sum);
}

EpistemicPhaseReport update_epistemic_state(RecordMap& records) {
  return apply_epistemic_counts(records, count_epistemic_neighbours(records));
}

}  // namespace vesk
