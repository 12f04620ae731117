// NgramSignatureCopy: the signatures of an n-gram index as they stood at one
// moment, for a search that runs with the index's lock released.
//
// The near-duplicate pair search over a whole index (similar_pairs) reads
// every signature many times; run on the index it would hold the index's
// lock, and with it every writer of the store, for the whole search. The
// copy is taken under the index's read lock (NgramIndex::copy_signatures,
// one pass over the rows), and the search then reads only the copy.
//
// The copy keeps, for each document in use, in ascending document number:
// its id, the hash of the text it was indexed with, and its row of 128 value
// codes (the two byte planes, and the codes kept aside for values past the
// 16-bit range). Codes are the index's own: two documents share a value at a
// position exactly when they share its code there, so the search on the copy
// finds the same pairs, in the same order, as on the index.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/minhash.h"

namespace vesk {

// Two documents whose signatures hold equal values at `equal_positions` of
// the 128 positions, with the hash of the text each was indexed with when
// the pair was found: a caller that applies the pair later checks the
// index still holds those texts.
struct NgramSimilarPair {
  std::string first;
  std::string second;
  uint32_t equal_positions = 0;
  uint64_t first_hash = 0;
  uint64_t second_hash = 0;
  // The two documents' places in the copy the pair was found in (below
  // NgramSignatureCopy::size()), so that a caller can keep what it learns of
  // each document in a table by place rather than look ids up.
  uint32_t first_place = 0;
  uint32_t second_place = 0;
};

class NgramSignatureCopy {
 public:
  // Codes from this one up are kept aside rather than in the planes.
  static constexpr uint16_t kWideCode = 0xffff;
  using Plane = std::array<uint8_t, kMinHashPermutations>;

  NgramSignatureCopy() = default;
  NgramSignatureCopy(NgramSignatureCopy&&) = default;
  NgramSignatureCopy& operator=(NgramSignatureCopy&&) = default;

  // Every pair of documents whose signatures are equal at no fewer than
  // `min_equal` positions, by first document, then by second, the first
  // always the earlier one (ngram_similar_pairs.cc). Reads only the copy.
  std::vector<NgramSimilarPair> similar_pairs(int min_equal) const;

  size_t size() const { return ids_.size(); }

 private:
  friend class NgramIndex;

  // The code of document `i`'s value at position `p`.
  uint32_t code_at(size_t i, int p) const {
    const uint32_t c = low_[i][p] | uint32_t{high_[i][p]} << 8;
    return c != kWideCode ? c : wide_[p].find(static_cast<uint32_t>(i))->second;
  }
  // The positions where documents `a` and `b` have equal values.
  int equal_positions(size_t a, size_t b) const;

  // By place in the copy (ascending document number in the index).
  std::vector<std::string> ids_;
  std::vector<uint64_t> hashes_;
  std::vector<Plane> low_;
  std::vector<Plane> high_;
  // By signature position: the codes kept aside, by place in the copy.
  std::array<std::unordered_map<uint32_t, uint32_t>, kMinHashPermutations> wide_;
  size_t wide_count_ = 0;
};

}  // namespace vesk
