// SdrGrams: a record's SDR as the n-gram residues its positions derive
// from, which take about a quarter of the bytes of the positions.
//
// The SDR encoder (index/sdr_encoder.h) places every position in a wide
// range [start, start + width) and keeps its low 16 bits. An n-gram's
// positions depend only on its hash's residue r = h mod width:
//   a 4-gram     20 positions, start + ((r + offset_k) mod width), k = 0..19
//   a 3-gram     two, start + r and start + ((r + 1337) mod width); a text of
//                1-2 characters gives the same two of its whole hash
//   a 2-gram     one, start + r, kept here as its 16-bit position
// (unless h + offset wraps past 2^64, which a form built from residues does
// not represent: such a record keeps its positions). Different n-grams may
// give the same position; `repeats` lists each position given m > 1 times,
// m - 1 times, so that a count of the given positions less the repeats is a
// count of the distinct ones.
//
// The ranges and offsets here are the encoder's (it checks them against its
// own at compile time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vesk {

struct SdrGramRange {
  uint32_t start;
  uint32_t width;
  uint32_t offsets[20];  // k * 9999 mod width
  uint32_t second;       // a 3-gram's second position: 1337 mod width
  // Bits a residue and a position take in the packed form.
  uint8_t residue_bits;
  uint8_t position_bits;

  uint16_t position(uint32_t residue_plus) const {
    return static_cast<uint16_t>(start + (residue_plus >= width ? residue_plus - width : residue_plus));
  }
};

inline constexpr size_t kGramFourPositions = 20;

constexpr SdrGramRange make_sdr_gram_range(uint32_t start, uint32_t width, uint8_t residue_bits,
                                           uint8_t position_bits) {
  SdrGramRange r{start, width, {}, static_cast<uint32_t>(1337 % width), residue_bits, position_bits};
  for (uint32_t k = 0; k < kGramFourPositions; ++k) r.offsets[k] = static_cast<uint32_t>(uint64_t{k} * 9999 % width);
  return r;
}
inline constexpr SdrGramRange kSdrGramCore = make_sdr_gram_range(0, 4096, 12, 12);
inline constexpr SdrGramRange kSdrGramGeneral = make_sdr_gram_range(4096, 262144 - 4096, 18, 16);

struct SdrGrams {
  bool core = false;
  bool representable = true;  // false: some hash wrapped past 2^64
  std::vector<uint32_t> four;   // 4-gram residues
  std::vector<uint32_t> three;  // 3-gram (or whole-text) residues
  std::vector<uint16_t> two;    // 2-gram positions
  std::vector<uint16_t> repeats;
  // What the blocks form of the positions would hold in its bodies (the
  // sum over the 256 blocks of min(count, 32), packed_sdr.h), so that the
  // packer weighs the grams form against it without a pass over them.
  uint32_t block_body_bytes = 0;

  const SdrGramRange& range() const { return core ? kSdrGramCore : kSdrGramGeneral; }
  void clear() {
    core = false;
    representable = true;
    four.clear(), three.clear(), two.clear(), repeats.clear();
    block_body_bytes = 0;
  }
};

// Fills `out` with the raw n-gram lists of a stored text's SDR, in the core
// range or the general one: what the record log's scan asks of the encoder,
// which lives above it.
using SdrGramsOfText = void (*)(std::string_view text, bool core, SdrGrams& out);

// Sorts and deduplicates the residue and position lists, fills `repeats`
// and `block_body_bytes`, and checks that the positions the lists give are
// exactly `stored` (`count` little-endian 16-bit values, strictly
// ascending). False, with `grams` unspecified, when they are not (or the
// form cannot hold them).
// `vector_instructions` allows AVX2 and BMI2 where the processor has them
// (tests turn it off to check the portable code).
bool settle_sdr_grams(SdrGrams& grams, const char* stored, size_t count, bool vector_instructions = true);
// The same for lists that give the positions by construction (a text's own
// n-grams, encoded now), with no stored positions to check: the distinct
// positions they give are left in `set`, 1,024 64-bit words (position p is
// bit p % 64 of word p / 64) that must be all zero on entry. False when
// the form cannot hold them, with `grams` unspecified and `set` all zero.
bool settle_sdr_grams_giving(SdrGrams& grams, uint64_t* set, bool vector_instructions = true);

#if defined(__x86_64__)
// out[20 * i + k] = low 16 bits of start + ((x[i] + offsets[k]) mod width)
// for the m residues x, each below width (at most 2^24), in AVX2 (the
// processor must have it): the expansion the encoder and the settling of
// stored SDRs share.
__attribute__((target("avx2"))) void expand_gram_fours_avx2(const uint32_t* x, size_t m, uint32_t start,
                                                            uint32_t width, const uint32_t* offsets, uint16_t* out);
#endif

// The distinct positions of a settled form, ascending.
std::vector<uint16_t> sdr_gram_positions(const SdrGrams& grams);

}  // namespace vesk
