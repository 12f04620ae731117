// The inner loops of the SDR encoder (sdr_encoder.h) that vector
// instructions speed up, each with the portable form the tests compare it
// with.
//
// A text's positions are collected in a 65,536-bit set (position p is bit
// p % 64 of word p / 64), which deduplicates them, and read out ascending.
// Most of them come from 4-grams: 20 positions per 4-gram, each
// start + ((r + offset_k) mod width) for the 4-gram's residue r (its hash
// mod width) and the fixed offsets of the range, kept as its low 16 bits.
//
//   hash_ascii_grams    an ASCII text -> its 4-grams' residues and its 3- and
//                       2-grams' positions (eight windows per step)
//   expand_four_grams   residues -> their 20 positions each
//   set_bit_positions   positions -> bits of the set
//   read_bit_positions  bits of the set -> positions, ascending
//
// A set filled by a 200-character text has about three bits in every word,
// so a read-out that branches per bit mispredicts once per word; the vector
// read-out has no branch that depends on the bits, and the BMI one (the
// Avx2 code, for processors without AVX-512) almost none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

inline constexpr size_t kBitSetWords = 1024;
inline constexpr size_t kFourGramPositions = 20;
// How far past the last position a read-out may write (it stores whole
// vectors): its output needs room for the count plus this many values.
inline constexpr size_t kBitPositionsSlack = 32;

// A position range of the encoder as the 4-gram expansion needs it.
struct FourGramRange {
  uint32_t start;
  uint32_t width;                         // at most 2^24
  uint32_t offsets[kFourGramPositions];  // each below width
};

// How the encoder hashes an n-gram: XXH3-64 (seed 0) of its bytes; a 4-gram
// or 3-gram window holding an ASCII digit is then mixed with its constant
// and rotated left.
inline constexpr uint64_t kFourGramDigitMix = 0x1234567812345678ULL;
inline constexpr int kFourGramDigitRotate = 61;
inline constexpr uint64_t kThreeGramDigitMix = 0x5f3759df5f3759dfULL;
inline constexpr int kThreeGramDigitRotate = 7;
inline constexpr uint64_t kFourGramStep = 9999;  // a 4-gram's k-th position: h + k * 9999
inline constexpr uint64_t kSecondOffset = 1337;  // a 3-gram's second position: h + 1337

// The n-grams of an ASCII text of n >= 4 bytes, hashed and reduced to the
// range (width a multiple of 4,096, below 2^23):
//   four[i]                      residue of the 4-gram at byte i, i < n - 3
//   positions[i], [stride + i]   the two positions of the 3-gram at i, i < n - 2
//   positions[2 * stride + i]    the position of the 2-gram at i, i < n - 1
// (a position is the low 16 bits of start + residue, the second 3-gram's of
// start + ((residue + 1337) mod width)), where stride = ascii_gram_stride(n).
// `text` must be readable to n + kAsciiGramPadding; `four` needs room for
// stride values. Returns false, the outputs unspecified, when some hash's
// additions (h + k * 9999, h + 1337) wrap past 2^64: the caller then takes
// the hashes one by one.
inline constexpr size_t kAsciiGramPadding = 64;
constexpr size_t ascii_gram_stride(size_t n) { return (n + 7) & ~size_t{7}; }

enum class SdrKernelCode { Portable, Avx2, Avx512 };

// out[20 * i + k] = low 16 bits of start + ((residues[i] + offsets[k]) mod
// width), for residues below width.
void expand_four_grams(const FourGramRange& range, const uint32_t* residues, size_t n, uint16_t* out);
// Sets bit p of `words` for each of the n positions.
void set_bit_positions(uint64_t* words, const uint16_t* positions, size_t n);
// Writes the positions of the set bits of the kBitSetWords `words`,
// ascending, to `out` and returns their count. `out` has room for the count
// plus kBitPositionsSlack; what lies past the count afterwards is unspecified.
size_t read_bit_positions(const uint64_t* words, uint16_t* out);
// The same for a set of about `bits` set bits (an estimate: any value gives
// the same positions, and one near the count reads them fastest).
size_t read_bit_positions(const uint64_t* words, uint16_t* out, size_t bits);
// The same for a set kept as kBitSetWords little-endian 64-bit words at any
// alignment (a portable bitmap's bitset container), by the vector read-out
// only: false, nothing written, where the processor has none, for the
// caller to read the bits its own way.
bool read_bit_positions_le(const char* words, uint16_t* out, size_t* count);

bool hash_ascii_grams(const FourGramRange& range, const char* text, size_t n, uint32_t* four, uint16_t* positions);
// The same n-grams as the grams form (storage/sdr_grams.h) keeps them: the
// 4-grams' residues in four[i], the 3-grams' residues in three[i] (i < n - 2)
// and the 2-grams' positions in two[i] (i < n - 1). Each output needs room
// for stride values.
bool hash_ascii_gram_residues(const FourGramRange& range, const char* text, size_t n, uint32_t* four,
                              uint32_t* three, uint16_t* two);

// The same by one implementation, which the calls above pick by what the
// processor has; false when the processor cannot run it (or there is no such
// implementation of the kernel).
bool expand_four_grams_by(SdrKernelCode code, const FourGramRange& range, const uint32_t* residues, size_t n,
                          uint16_t* out);
bool read_bit_positions_by(SdrKernelCode code, const uint64_t* words, uint16_t* out, size_t* count);
// *ok is what hash_ascii_grams (hash_ascii_gram_residues) returns.
bool hash_ascii_grams_by(SdrKernelCode code, const FourGramRange& range, const char* text, size_t n, uint32_t* four,
                         uint16_t* positions, bool* ok);
bool hash_ascii_gram_residues_by(SdrKernelCode code, const FourGramRange& range, const char* text, size_t n,
                                 uint32_t* four, uint32_t* three, uint16_t* two, bool* ok);

}  // namespace vesk
