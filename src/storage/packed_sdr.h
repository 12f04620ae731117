// PackedSdr: a record's SDR positions as the record log's entry cache keeps
// them, about three eighths of the plain list of 16-bit values and laid out
// for counting them against a query's 65,536-bit set (sdr_count.h).
//
// A nondecreasing sequence (what the SDR encoder produces is strictly
// ascending) is kept coded: position p is split into its bucket p / 16, one
// of 4,096, and its low nibble p % 16.
//   the bucket code  for each bucket in order, one 1 bit per position in it,
//                    then one 0 bit; the code stops after the last 1 bit.
//                    Bit k of the code is bit k % 64 of 64-bit word k / 64.
//                    The 1 bit of position i (its i-th) is code bit
//                    i + p / 16, so the 0 bits below it count its bucket.
//   the low nibbles  position i's in byte i / 2, the low half when i is
//                    even, the high half when odd.
// A record of ~4,000 positions spread over the range takes 16 + ~1,020 +
// 2,000 bytes instead of 8,000: about 6 bits a position, near the least a
// set of that density can take.
//
// Counting the code fast takes byte permutes over 64-byte registers
// (AVX-512 VBMI). A processor without them packs in the blocks form
// instead, which AVX2 counts fast: position p falls in block p / 256, one
// of 256, and each block is
//   a list    the low bytes (p % 256) of its positions, ascending, when the
//             block holds fewer than 32 of them, or
//   a bitmap  four 64-bit words, bit x % 64 of word x / 64 set for each low
//             byte x, when it holds 32 or more.
// A block's head byte is min(count, 32), which is also the length of its
// body in bytes. A record of ~4,000 positions takes 264 + ~4,000 bytes.
//
// A record whose positions are exactly those its text's n-grams give (the
// record log's scan checks that, sdr_grams.h) is kept as its n-grams
// instead, the grams form: the 4-gram residues, the 3-gram residues, the
// 2-gram positions and the repeats, each list ascending, each value below
// 2^b for the range's residue or position bits b (general: 18 and 16; core:
// 12 and 12). Each list of n values (none: no bits) is coded as
//   the width   w, the bits of its largest step, in kGramWidthBits bits
//   the first   its first value, in b bits
//   the steps   each later value less the one before it, in w bits each
// and the lists follow one another in that order in one little-endian bit
// stream (bit k is bit k % 8 of byte k / 8), so that a count reads them
// front to back with one addition per value. ~190 + ~190 residues and ~250
// positions take ~0.95 KB, where fields of b bits each took ~1.35 KB and the
// coded form takes ~3 KB. A count needs tables built from the query (see
// sdr_count.h); positions() expands the n-grams.
//
// A sequence for which the code or the blocks would be larger than the
// plain list (a few hundred positions or fewer), and any other sequence
// (out of order, which only a log written by something else can hold, or
// with repeats in the blocks form), is kept as given, in plain form, so
// that positions() returns exactly the sequence packed and a count counts
// every repeat, as counting the plain list did. A plain form may also refer
// to a list held elsewhere instead of holding a copy (plain_view_into()).
//
// Layout, in memory only (native byte order), from an 8-byte aligned start:
//
//   offset    size      field
//   0         4         n, the number of positions
//   4         2         coded: w, the 64-bit words of the bucket code;
//                       blocks and grams: body bytes; plain: 0
//   6         1         form: 0 coded, 1 plain, 2 blocks, 3 grams
//   7         1         grams: 1 for the core range, 0 general; else zero
//   8         8         plain: where the positions are (offset 16, or elsewhere)
//                       grams: four 16-bit list lengths: 4-gram residues,
//                       3-gram residues, 2-gram positions, repeats
//   16        8w        coded: the bucket code
//   16 + 8w   ceil(n/2) coded: the low nibbles
//   16        256       blocks: the heads, block 0 first
//   272       ...       blocks: the bodies, back to back in block order
//   16        2n        plain, held: the positions as given
//   16        ...       grams: the lists' bit stream (above); at least
//                       kGramPadding zero bytes follow its last byte
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "storage/sdr_grams.h"

namespace vesk {

// Bits of the field that holds the width of a grams-form list's steps.
inline constexpr unsigned kGramWidthBits = 5;

// Zero bytes after a grams-form bit stream: every read loads 4 bytes from
// the byte a field starts in.
inline constexpr size_t kGramPadding = 3;

// Calls f(v) for each value of the grams-form list of n values below 2^bits
// that starts at bit `at` of the stream `b`, in order; returns the bit after
// the list. One addition per value: no branch but the loop's.
template <class F>
inline size_t for_each_gram_value(const uint8_t* b, size_t at, size_t n, unsigned bits, F&& f) {
  if (n == 0) return at;
  auto load = [b](size_t bit) {
    uint32_t v;
    std::memcpy(&v, b + (bit >> 3), sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v >> (bit & 7);
  };
  const unsigned width = load(at) & ((1u << kGramWidthBits) - 1);
  at += kGramWidthBits;
  uint32_t v = load(at) & ((uint32_t{1} << bits) - 1);
  at += bits;
  f(v);
  const uint32_t mask = (uint32_t{1} << width) - 1;
  for (size_t i = 1; i < n; ++i, at += width) {
    v += load(at) & mask;
    f(v);
  }
  return at;
}

class PackedSdr {
 public:
  enum class Form : uint8_t { kCoded = 0, kPlain = 1, kBlocks = 2, kGrams = 3 };
  static constexpr size_t kHeaderSize = 16;
  static constexpr size_t kBuckets = 4096;
  static constexpr size_t kBlockCount = 256;
  // The head of a bitmap block, and the length of its body.
  static constexpr uint8_t kBitmapHead = 32;

  // Whether this processor counts the coded form fast; where it does not,
  // ascending sequences are packed in the blocks form.
  static bool coded_by_default();

  PackedSdr(const PackedSdr&) = delete;
  PackedSdr& operator=(const PackedSdr&) = delete;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Form form() const { return static_cast<Form>(form_); }
  // Coded form: the bucket code's words, and the low nibbles after them.
  const uint64_t* code() const { return reinterpret_cast<const uint64_t*>(bytes()); }
  size_t code_words() const { return code_words_; }
  const uint8_t* nibbles() const { return bytes() + 8 * size_t{code_words_}; }
  size_t nibble_bytes() const { return form() == Form::kCoded ? (size_t{count_} + 1) / 2 : 0; }
  // Blocks form: one head per block, and the bodies they describe.
  const uint8_t* heads() const { return bytes(); }
  const uint8_t* body() const { return bytes() + kBlockCount; }
  size_t body_size() const { return form() == Form::kBlocks ? code_words_ : 0; }
  // Plain form: the positions as given.
  std::span<const uint16_t> plain() const { return {plain_, form() == Form::kPlain ? count_ : 0}; }
  // Grams form: the range, the list lengths (4-gram residues, 3-gram
  // residues, 2-gram positions, repeats) and the bit stream.
  const SdrGramRange& gram_range() const { return core_ ? kSdrGramCore : kSdrGramGeneral; }
  bool gram_core() const { return core_ != 0; }
  const uint16_t* gram_counts() const { return lists_; }
  const uint8_t* gram_bits() const { return bytes(); }
  // Grams form: the lists as held.
  SdrGrams grams() const;
  // Where the data a count reads starts: the code, or the plain positions.
  const void* data() const { return form() == Form::kPlain ? static_cast<const void*>(plain_) : bytes(); }
  // Bytes from the start of the header to the end of the data it holds.
  size_t byte_size() const;
  // The positions, in the order and with the repeats they were packed with.
  std::vector<uint16_t> positions() const;

  // A plain form at `at` (kHeaderSize bytes, 8-byte aligned) that refers to
  // `positions`, which must outlive it, instead of holding a copy.
  static const PackedSdr& plain_view_into(void* at, std::span<const uint16_t> positions);

  // Takes the `size` bytes at `at` (8-byte aligned), copied from another
  // packed SDR's byte_size() rounded up to 8 (a plain form's pointer field
  // zero), as a packed SDR: checks that the header's form, counts and
  // lengths describe exactly those bytes and that every read a count or
  // positions() makes stays inside them, and points a plain form at its own
  // positions. Null when they do not.
  static const PackedSdr* adopt(void* at, size_t size);
  // adopt() of bytes it may not write to (a mapped file's): null for the
  // plain form, whose adoption points it at its positions.
  static const PackedSdr* adopt_in_place(const void* at, size_t size);

 private:
  friend class SdrPacker;
  PackedSdr() = default;
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this) + kHeaderSize; }

  uint32_t count_ = 0;
  uint16_t code_words_ = 0;  // blocks: the body bytes
  uint8_t form_ = 0;
  uint8_t core_ = 0;  // grams
  union {
    const uint16_t* plain_ = nullptr;
    uint16_t lists_[4];  // grams
  };
};
static_assert(sizeof(PackedSdr) == PackedSdr::kHeaderSize);

// Packs a sequence of positions: the constructor works out the form and the
// size (one pass over the positions), pack_into() writes it (a second).
// The positions must stay alive and unchanged until pack_into() is done.
// `coded`: the coded form, else the blocks form, for a sequence that can
// take either.
class SdrPacker {
 public:
  explicit SdrPacker(std::span<const uint16_t> positions, bool coded = PackedSdr::coded_by_default());
  // `count` little-endian 16-bit values at `le`, as the record log stores them.
  SdrPacker(const char* le, size_t count, bool coded = PackedSdr::coded_by_default());
  // The grams form of a settled SdrGrams (settle_sdr_grams()) that gives
  // `distinct` positions; it must stay alive until pack_into() is done.
  // Where the grams form would not be smaller (or the lists are too long
  // for it), the packer packs `le`'s `distinct` positions as the
  // constructor above would.
  SdrPacker(const SdrGrams& grams, const char* le, size_t distinct, bool coded = PackedSdr::coded_by_default());
  // The grams form of a settled SdrGrams that gives `distinct` positions,
  // the largest `last`, where that form is the one the constructor above
  // would pack; none where it would pack the positions.
  static std::optional<SdrPacker> grams_form(const SdrGrams& grams, size_t distinct, uint16_t last,
                                             bool coded = PackedSdr::coded_by_default());

  // Bytes pack_into() writes, a multiple of 8.
  size_t packed_size() const { return packed_size_; }
  // Writes the packed form at `at` (packed_size() bytes, 8-byte aligned).
  const PackedSdr& pack_into(void* at) const;

 private:
  SdrPacker() = default;
  // Takes the grams form when it is the smaller one (false: it is not).
  bool take_grams(const SdrGrams& grams, uint16_t last, bool coded);
  template <class Source>
  void plan(const Source& src, bool coded);
  template <class Source>
  void write(const Source& src, uint64_t* code, uint8_t* nibbles) const;
  template <class Source>
  void write_blocks(const Source& src, uint8_t* heads, uint8_t* body) const;

  const uint16_t* positions_ = nullptr;
  const char* le_ = nullptr;  // set when packing from little-endian bytes
  const SdrGrams* grams_ = nullptr;  // set when packing the grams form
  size_t count_ = 0;
  PackedSdr::Form form_ = PackedSdr::Form::kPlain;
  size_t code_words_ = 0;  // coded
  bool any_bitmap_ = false;  // blocks
  size_t body_size_ = 0;  // blocks
  size_t packed_size_ = 0;
  uint16_t block_counts_[PackedSdr::kBlockCount] = {};  // blocks
};

// The coded form's bucket code (`code_words` words) and low nibbles of
// `count` nondecreasing positions, little-endian 16-bit values at `le`, as
// SdrPacker writes them. `vector_instructions` allows AVX-512 where the
// processor has it; the bytes are the same either way (tests compare the
// two).
void write_sdr_code(const char* le, size_t count, size_t code_words, uint64_t* code, uint8_t* nibbles,
                    bool vector_instructions = true);

// A packed SDR in a buffer of its own (the entry cache keeps its packed SDRs
// inside its entries instead).
class PackedSdrBuffer {
 public:
  explicit PackedSdrBuffer(std::span<const uint16_t> positions, bool coded = PackedSdr::coded_by_default());
  explicit PackedSdrBuffer(const SdrPacker& packer);
  const PackedSdr& get() const { return *reinterpret_cast<const PackedSdr*>(words_.get()); }

 private:
  std::unique_ptr<uint64_t[]> words_;
};

}  // namespace vesk
