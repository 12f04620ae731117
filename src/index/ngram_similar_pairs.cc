// NgramSignatureCopy::similar_pairs: the near-duplicate pairs of a whole
// index, searched on a copy of its signatures (ngram_signature_copy.h), so
// the index's lock is not held meanwhile.
//
// Comparing every pair of signatures costs n^2 / 2 comparisons of 128
// values. Instead the positions are cut into B disjoint bands, B chosen so
// that 2B exceeds d, the most positions at which a kept pair may differ: a
// kept pair then differs in at most one position of some band (were it two
// or more in every band, it would differ in 2B > d). Each band is cut into
// blocks of two positions, and for each band and each block in it, the
// documents are grouped by the band's values with that block left out; two
// documents that agree on the band but for at most one position share the
// group that leaves out the block holding it. Only pairs sharing a group
// are compared, at every position, so the list is exactly that of comparing
// every pair.
//
// Why not fewer, exact bands: with d = 19, twenty bands of 6 positions would
// do, but texts written from one pattern (the same phrases, other names)
// agree on 6 positions often enough that the pairs to compare grow with the
// square of the index; bands of 12 positions allowing one difference let
// far fewer of them through. Single positions would be worse still: a common
// trigram is the minimum at a given position for a large share of all texts.
// Blocks of two positions (groups agreeing on 10 of the 12) halve the
// groupings of single positions left out (11 of 12) for 1.5 times the pairs
// met on pattern-made texts; blocks of three or four cut the groupings
// further, but the pairs met then grow faster than the groupings shrink.
//
// Pattern-made texts still share groups at a rate that grows with the square
// of the index, so a pair met in a group is first weighed where it is met:
// by the lowest bit of each code, which every document carries into its
// part, then by the documents' nibbles (below), which stay in the shared
// cache. Only the pairs that may still be kept are listed, sorted and
// compared at every position.
//
// Every step walks memory in order or within a core's cache: the blocks of
// a few bands are laid out by block first (a row of codes is 256 bytes; one
// code from each, a grouping at a time, would fetch a cache line per
// document), and each grouping is cut into parts by its keys' hashes, each
// part grouped with a small table of its own. The (band, block) groupings
// are independent and run side by side on the thread pool, as do the
// lay-out and the final comparison.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/mix64.h"
#include "index/ngram_signature_copy.h"
#include "index/prefetch.h"

namespace vesk {
namespace {

constexpr uint32_t kNone = 0xffffffffu;
// About the documents of one part of a grouping: their places (32 bytes a
// document), table (two slots of 8 bytes) and value nodes then stay within a
// core's own cache.
constexpr size_t kPartDocs = 4096;
// The positions of a block.
constexpr int kBlockPositions = 2;
// Bands whose blocks are laid out at one time: enough groupings to keep
// every thread busy, a bounded copy (4 bytes a document and block).
constexpr int kBandsAtOnce = 2;

// The contribution of a value to a key: the value times an odd number drawn
// for its place (a product's high bits depend on every bit of the value).
// A block's value is the high half of the sum of its positions' terms; the
// key of a band is the sum of its blocks' terms, and leaving a block out
// subtracts its term; a grouping's tag is the high half of that difference.
// Equal values give equal keys; two blocks or keys equal for different
// values are taken as equal, which only adds pairs to weigh.
constexpr std::array<uint64_t, kMinHashPermutations> kMultipliers = [] {
  std::array<uint64_t, kMinHashPermutations> m{};
  for (int p = 0; p < kMinHashPermutations; ++p) {
    m[p] = mix64(0x9e3779b97f4a7c15ull * static_cast<uint64_t>(p + 1)) | 1u;
  }
  return m;
}();
uint64_t term(int place, uint32_t value) { return kMultipliers[place] * value; }

// A document's nibbles: the low four bits of the code of its value at each
// position, as four 128-bit planes (bit k of plane p is bit p of the code at
// position k). Equal values have equal codes, so two signatures equal at e
// positions have nibbles that differ at no more than 128 - e positions; at a
// position where the values differ the codes do, and their nibbles about 15
// times in 16. At 64 bytes a document (its codes take 256) the nibbles of a
// large index stay in the shared cache.
struct alignas(64) Nibbles {
  uint64_t plane[4][2];
};
// The first plane alone: the lowest bit of each code.
using LowBits = std::array<uint64_t, 2>;

// From the print (the low byte of each code): on x86-64, 16 positions'
// bits at a time, each byte's bit p shifted up to its top bit and gathered
// by a byte mask.
template <class Print>
void nibbles_of(const Print& print, Nibbles& out) {
  out = {};
#if defined(__SSE2__)
  for (int chunk = 0; chunk < kMinHashPermutations / 16; ++chunk) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(print.data() + chunk * 16));
    for (int p = 0; p < 4; ++p) {
      const int top = _mm_movemask_epi8(_mm_sll_epi16(bytes, _mm_cvtsi32_si128(7 - p)));
      out.plane[p][chunk / 4] |= uint64_t{static_cast<uint16_t>(top)} << (chunk % 4 * 16);
    }
  }
#else
  for (int k = 0; k < kMinHashPermutations; ++k)
    for (int p = 0; p < 4; ++p) out.plane[p][k / 64] |= uint64_t{(print[k] >> p) & 1u} << (k % 64);
#endif
}

// Without the popcnt instruction among the compiler's targets std::popcount
// is a library call; the weighing counts two words per pair met.
int bits_set(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

int low_bit_differences(const LowBits& a, const LowBits& b) {
  return bits_set(a[0] ^ b[0]) + bits_set(a[1] ^ b[1]);
}

int nibble_differences(const Nibbles& a, const Nibbles& b) {
  uint64_t low = 0, high = 0;
  for (int p = 0; p < 4; ++p) {
    low |= a.plane[p][0] ^ b.plane[p][0];
    high |= a.plane[p][1] ^ b.plane[p][1];
  }
  return bits_set(low) + bits_set(high);
}

}  // namespace

int NgramSignatureCopy::equal_positions(size_t a, size_t b) const {
  const Plane &la = low_[a], &lb = low_[b], &ha = high_[a], &hb = high_[b];
  int same = 0;
  for (int i = 0; i < kMinHashPermutations; ++i) same += (la[i] == lb[i]) & (ha[i] == hb[i]);
  if (wide_count_ == 0) return same;
  for (int i = 0; i < kMinHashPermutations; ++i)
    if ((la[i] | ha[i] << 8) == kWideCode && (lb[i] | hb[i] << 8) == kWideCode &&
        wide_[i].find(static_cast<uint32_t>(a))->second != wide_[i].find(static_cast<uint32_t>(b))->second)
      --same;
  return same;
}

std::vector<NgramSimilarPair> NgramSignatureCopy::similar_pairs(int min_equal) const {
  std::vector<NgramSimilarPair> out;
  if (min_equal > kMinHashPermutations) return out;
  // Documents by place in the copy, which is ascending document number in
  // the index: the order of the pairs.
  const size_t n = ids_.size();
  if (n < 2) return out;

  const int max_differing = kMinHashPermutations - std::max(min_equal, 1);
  std::vector<Nibbles> nibbles(n);
  // Candidates as (earlier position << 32) | later place in the copy.
  std::vector<uint64_t> candidates;
  const int bands = max_differing / 2 + 1;
  const int width = kMinHashPermutations / bands;
  if (min_equal <= 0 || width < 2) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) nibbles_of(low_[i], nibbles[i]);
    });
    for (uint64_t i = 0; i < n; ++i)
      for (uint64_t j = i + 1; j < n; ++j) candidates.push_back((i << 32) | j);
  } else {
    int part_bits = 0;
    while (part_bits < 16 && (n >> part_bits) > kPartDocs) ++part_bits;
    const size_t parts = size_t{1} << part_bits;
    const auto part_of = [&](uint32_t tag) { return part_bits == 0 ? 0u : tag >> (32 - part_bits); };
    const int at_once = std::min(bands, kBandsAtOnce);
    // Blocks of a band: [b * width + k * width / blocks, b * width + (k + 1) *
    // width / blocks) for k < blocks, so a width that is not a multiple of
    // kBlockPositions leaves some blocks a position longer. A band too
    // narrow for two blocks has one block a position (a single block left
    // out would leave nothing to group by).
    const int blocks = width >= 2 * kBlockPositions ? width / kBlockPositions : width;
    // The block values of the bands at hand (a column of n values per block),
    // and each band's key per document.
    std::vector<uint32_t> columns(static_cast<size_t>(at_once) * blocks * n);
    std::vector<uint64_t> band_keys(static_cast<size_t>(at_once) * n);
    std::vector<LowBits> low_bits(n);
    // One grouping: the documents' tags (the key with the block left out)
    // are counted by part, the documents laid out by part in document order,
    // and each part grouped by a table from the tag to the group's first
    // value node; each node holds the documents of the group with one value
    // of the block left out. A group's
    // documents share the tag, so they share a part. Two keys of one tag are
    // taken as one, which only adds pairs to weigh. A new document is paired
    // with the documents of every other value of its group, and, in the
    // band's first grouping only, with those of its own value (equal on the
    // whole band, they share every grouping of it): so a group of many
    // documents equal on the band costs a step per value, not per document.
    // A pair is weighed where it is met: by the low bits its documents carry
    // in their places (in the core's cache), then by their nibbles.
    struct Grouping {
      struct Placed {
        LowBits low_bits;
        uint32_t doc;
        uint32_t value;
        uint32_t tag;
      };
      struct Slot {
        uint32_t tag;
        uint32_t first_value;
      };
      struct ValueNode {
        uint32_t value;
        uint32_t last;  // the value's latest document, by place in the part
        uint32_t next_value;
      };
      std::vector<uint32_t> tags;  // by document
      std::vector<uint32_t> part_start;
      std::vector<uint32_t> fill;
      std::vector<Placed> placed;  // by part, then by document
      std::vector<Slot> table;
      std::vector<ValueNode> values;
      std::vector<uint32_t> next;  // by place in the part: the value's previous document
      std::vector<uint64_t> waiting;  // pairs whose nibbles are asked for
      std::vector<uint64_t> found;
    };
    // The nibbles of a pair met are seldom in a core's own cache: the pairs
    // wait in a batch whose nibbles are asked for together, so that the
    // fetches overlap.
    constexpr size_t kWaiting = 32;
    const auto weigh_waiting = [&](Grouping& g) {
      for (uint64_t pair : g.waiting) {
        prefetch_line(&nibbles[pair >> 32]);
        prefetch_line(&nibbles[static_cast<uint32_t>(pair)]);
      }
      for (uint64_t pair : g.waiting)
        if (nibble_differences(nibbles[pair >> 32], nibbles[static_cast<uint32_t>(pair)]) <= max_differing)
          g.found.push_back(pair);
      g.waiting.clear();
    };
    tbb::enumerable_thread_specific<Grouping> groupings;
    for (int first_band = 0; first_band < bands; first_band += at_once) {
      const int end_band = std::min(bands, first_band + at_once);
      const int first_position = first_band * width;
      tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
        // The rows' planes are 128 bytes each and far apart: the lines of
        // both are asked for a few documents ahead. A value's code stands
        // for it: equal values at a position have equal codes, and unequal
        // values unequal ones.
        constexpr size_t kAhead = 8;
        const int first_line = first_position / 64;
        const int end_line = (end_band * width + 63) / 64;
        for (size_t i = r.begin(); i != r.end(); ++i) {
          if (i + kAhead < r.end()) {
            const uint8_t* low = low_[i + kAhead].data();
            const uint8_t* hi = high_[i + kAhead].data();
            for (int line = first_line; line < end_line; ++line) {
              prefetch_line(low + line * 64);
              prefetch_line(hi + line * 64);
            }
          }
          const Plane& low = low_[i];
          const Plane& hi = high_[i];
          const auto s = [&](int k) -> uint32_t {
            const uint32_t c = low[k] | uint32_t{hi[k]} << 8;
            return c != kWideCode ? c : code_at(i, k);
          };
          if (first_band == 0) {
            nibbles_of(low, nibbles[i]);
            low_bits[i] = {nibbles[i].plane[0][0], nibbles[i].plane[0][1]};
          }
          for (int b = first_band; b < end_band; ++b) {
            uint64_t key = 0;
            for (int block = 0; block < blocks; ++block) {
              uint64_t sum = 0;
              for (int k = b * width + block * width / blocks; k < b * width + (block + 1) * width / blocks; ++k)
                sum += term(k, s(k));
              const uint32_t value = static_cast<uint32_t>(sum >> 32);
              key += term(b * blocks + block, value);
              columns[static_cast<size_t>((b - first_band) * blocks + block) * n + i] = value;
            }
            band_keys[static_cast<size_t>(b - first_band) * n + i] = key;
          }
        }
      });
      tbb::parallel_for(first_band * blocks, end_band * blocks, [&](int block) {
        const bool first_of_band = block % blocks == 0;
        const uint32_t* column = columns.data() + static_cast<size_t>(block - first_band * blocks) * n;
        const uint64_t* keys = band_keys.data() + static_cast<size_t>(block / blocks - first_band) * n;
        Grouping& g = groupings.local();
        g.tags.resize(n);
        g.placed.resize(n);
        g.part_start.assign(parts + 1, 0);
        for (size_t i = 0; i < n; ++i) {
          const uint32_t tag = static_cast<uint32_t>((keys[i] - term(block, column[i])) >> 32);
          g.tags[i] = tag;
          ++g.part_start[part_of(tag) + 1];
        }
        for (size_t p = 0; p < parts; ++p) g.part_start[p + 1] += g.part_start[p];
        g.fill.assign(g.part_start.begin(), g.part_start.end() - 1);
        for (uint32_t i = 0; i < n; ++i) g.placed[g.fill[part_of(g.tags[i])]++] = {low_bits[i], i, column[i], g.tags[i]};

        for (size_t p = 0; p < parts; ++p) {
          const Grouping::Placed* part = g.placed.data() + g.part_start[p];
          const uint32_t m = g.part_start[p + 1] - g.part_start[p];
          if (m < 2) continue;
          size_t slots = 1;
          while (slots < 2 * size_t{m}) slots <<= 1;
          const size_t mask = slots - 1;
          g.table.assign(slots, {0, kNone});
          g.values.clear();
          g.next.resize(m);
          const auto emit_chain = [&](uint32_t head, uint32_t i) {
            for (uint32_t j = head; j != kNone; j = g.next[j]) {
              if (low_bit_differences(part[j].low_bits, part[i].low_bits) > max_differing) continue;
              g.waiting.push_back((uint64_t{part[j].doc} << 32) | part[i].doc);
              if (g.waiting.size() == kWaiting) weigh_waiting(g);
            }
          };
          for (uint32_t i = 0; i < m; ++i) {
            const uint32_t value = part[i].value;
            const uint32_t tag = part[i].tag;
            size_t s = tag & mask;
            while (g.table[s].first_value != kNone && g.table[s].tag != tag) s = (s + 1) & mask;
            uint32_t own = kNone;
            for (uint32_t v = g.table[s].first_value; v != kNone; v = g.values[v].next_value) {
              if (g.values[v].value != value) {
                emit_chain(g.values[v].last, i);
              } else {
                own = v;
                if (first_of_band) emit_chain(g.values[v].last, i);
              }
            }
            if (own == kNone) {
              own = static_cast<uint32_t>(g.values.size());
              g.values.push_back({value, kNone, g.table[s].first_value});
              g.table[s] = {tag, own};
            }
            g.next[i] = g.values[own].last;
            g.values[own].last = i;
          }
        }
        weigh_waiting(g);
      });
    }
    for (Grouping& g : groupings) candidates.insert(candidates.end(), g.found.begin(), g.found.end());
    groupings.clear();
    tbb::parallel_sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }

  // The candidates are weighed by their nibbles, then compared at every
  // position, side by side in runs of the sorted list, each run's pairs kept
  // in its order.
  constexpr size_t kRun = 4096;
  std::vector<std::vector<NgramSimilarPair>> runs((candidates.size() + kRun - 1) / kRun);
  tbb::parallel_for(size_t{0}, runs.size(), [&](size_t r) {
    const size_t end = std::min(candidates.size(), (r + 1) * kRun);
    for (size_t c = r * kRun; c < end; ++c) {
      const uint32_t i = static_cast<uint32_t>(candidates[c] >> 32), j = static_cast<uint32_t>(candidates[c]);
      if (nibble_differences(nibbles[i], nibbles[j]) > kMinHashPermutations - min_equal) continue;
      const int equal = equal_positions(i, j);
      if (equal >= min_equal)
        runs[r].push_back(
            NgramSimilarPair{ids_[i], ids_[j], static_cast<uint32_t>(equal), hashes_[i], hashes_[j], i, j});
    }
  });
  for (auto& run : runs) std::move(run.begin(), run.end(), std::back_inserter(out));
  return out;
}

}  // namespace vesk
