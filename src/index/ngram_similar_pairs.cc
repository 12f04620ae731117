// NgramIndex::similar_pairs: the near-duplicate pairs of a whole index.
//
// Comparing every pair of signatures costs n^2 / 2 comparisons of 128
// values. Instead the positions are cut into B disjoint bands, B chosen so
// that 2B exceeds d, the most positions at which a kept pair may differ: a
// kept pair then differs in at most one position of some band (were it two
// or more in every band, it would differ in 2B > d). For each band and each
// position i in it, the documents are grouped by the band's values with
// position i left out; two documents that agree on the band but for at most
// position i share that group. Only pairs sharing a group are compared, at
// every position, so the list is exactly that of comparing every pair.
//
// Why not fewer, exact bands: with d = 19, twenty bands of 6 positions would
// do, but texts written from one pattern (the same phrases, other names)
// agree on 6 positions often enough that the pairs to compare grow with the
// square of the index; bands of 12 positions allowing one difference let
// far fewer of them through. Single positions would be worse still: a common
// trigram is the minimum at a given position for a large share of all texts.
//
// The (band, position) groupings are independent and run side by side on
// the thread pool.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "index/ngram_index.h"

namespace vesk {
namespace {

constexpr uint32_t kNone = 0xffffffffu;

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// The contribution of the value at a position to a band's key: the key of a
// band is the sum of its positions' terms, and leaving a position out
// subtracts its term.
uint64_t term(int position, uint32_t value) { return mix((uint64_t{static_cast<uint32_t>(position)} << 32) | value); }

}  // namespace

std::vector<NgramIndex::SimilarPair> NgramIndex::similar_pairs(int min_equal) const {
  std::vector<SimilarPair> out;
  if (min_equal > kMinHashPermutations) return out;
  // Document numbers in use, ascending: the order of the pairs.
  std::vector<uint32_t> docs;
  docs.reserve(ids_.size());
  for (uint32_t d = 0; d < ids_.limit(); ++d)
    if (ids_.in_use(d)) docs.push_back(d);
  const size_t n = docs.size();
  if (n < 2) return out;

  // Candidates as (earlier position << 32) | later position in `docs`.
  std::vector<uint64_t> candidates;
  const int max_differing = kMinHashPermutations - std::max(min_equal, 1);
  const int bands = max_differing / 2 + 1;
  const int width = kMinHashPermutations / bands;
  if (min_equal <= 0 || width < 2) {
    for (uint64_t i = 0; i < n; ++i)
      for (uint64_t j = i + 1; j < n; ++j) candidates.push_back((i << 32) | j);
  } else {
    // Each band's key per document, once, band by band.
    std::vector<uint64_t> band_keys(n * bands);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const CompactSignature& s = sig(docs[i]);
        for (int b = 0; b < bands; ++b) {
          uint64_t key = 0;
          for (int k = b * width; k < (b + 1) * width; ++k) key += term(k, s[k]);
          band_keys[b * n + i] = key;
        }
      }
    });
    size_t slots = 1;
    while (slots < 2 * n) slots <<= 1;
    const size_t mask = slots - 1;
    // One grouping: a table from the key's tag (the high half of its mix) to
    // the group's first value node; each node holds the documents of the
    // group with one value at the position left out. Two keys of one tag
    // are taken as one, which only adds pairs to compare. A new document is
    // paired with the documents of every other value of its group, and, in
    // the band's first grouping only, with those of its own value (equal on
    // the whole band, they share every grouping of it): so a group of many
    // documents equal on the band costs a step per value, not per document.
    struct Grouping {
      struct Slot {
        uint32_t tag;
        uint32_t first_value;
      };
      struct ValueNode {
        uint32_t value;
        uint32_t last_doc;
        uint32_t next_value;
      };
      std::vector<Slot> table;
      std::vector<ValueNode> values;
      std::vector<uint32_t> next_doc;
      std::vector<uint64_t> found;
    };
    tbb::enumerable_thread_specific<Grouping> groupings;
    tbb::parallel_for(0, bands * width, [&](int task) {
      const int band = task / width;
      const int position = band * width + task % width;
      const bool first_of_band = task % width == 0;
      Grouping& g = groupings.local();
      g.table.assign(slots, {0, kNone});
      g.values.clear();
      g.next_doc.resize(n);
      const auto emit_chain = [&](uint32_t head, uint32_t i) {
        for (uint32_t j = head; j != kNone; j = g.next_doc[j]) g.found.push_back((uint64_t{j} << 32) | i);
      };
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t value = sig(docs[i])[position];
        const uint64_t hashed = mix(band_keys[size_t{band} * n + i] - term(position, value));
        const uint32_t tag = static_cast<uint32_t>(hashed >> 32);
        size_t s = static_cast<size_t>(hashed) & mask;
        while (g.table[s].first_value != kNone && g.table[s].tag != tag) s = (s + 1) & mask;
        uint32_t own = kNone;
        for (uint32_t v = g.table[s].first_value; v != kNone; v = g.values[v].next_value) {
          if (g.values[v].value != value) {
            emit_chain(g.values[v].last_doc, i);
          } else {
            own = v;
            if (first_of_band) emit_chain(g.values[v].last_doc, i);
          }
        }
        if (own == kNone) {
          own = static_cast<uint32_t>(g.values.size());
          g.values.push_back({value, kNone, g.table[s].first_value});
          g.table[s] = {tag, own};
        }
        g.next_doc[i] = g.values[own].last_doc;
        g.values[own].last_doc = i;
      }
    });
    for (Grouping& g : groupings) {
      candidates.insert(candidates.end(), g.found.begin(), g.found.end());
      std::vector<uint64_t>().swap(g.found);
    }
    tbb::parallel_sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }

  for (uint64_t c : candidates) {
    const uint32_t a = docs[c >> 32], b = docs[c & 0xffffffffu];
    // The prints agree wherever the signatures do: most candidates fail on
    // their two cache lines.
    const Print& pa = print(a);
    const Print& pb = print(b);
    int near = 0;
    for (int k = 0; k < kMinHashPermutations; ++k) near += pa[k] == pb[k] ? 1 : 0;
    if (near < min_equal) continue;
    const CompactSignature& sa = sig(a);
    const CompactSignature& sb = sig(b);
    uint32_t equal = 0;
    for (int k = 0; k < kMinHashPermutations; ++k) equal += sa[k] == sb[k] ? 1 : 0;
    if (static_cast<int>(equal) >= min_equal) out.push_back(SimilarPair{ids_.id(a), ids_.id(b), equal});
  }
  return out;
}

}  // namespace vesk
