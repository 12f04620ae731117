// SDR encoder: a text becomes a sparse set of 16-bit positions derived from
// its character 2-, 3- and 4-grams, so that texts sharing n-grams share
// positions. The result is what the SDR index posts and what the record log
// keeps beside each record.
//
// Every position is computed in a wide range (lo, hi) as lo + (v mod (hi-lo))
// and stored as its low 16 bits. v is the XXH3-64 (seed 0) hash of an n-gram:
//   4-grams: 20 positions h + k*9999, k = 0..19 (digit windows mixed first)
//   3-grams: 2 positions h and h + 1337 (digit windows mixed first)
//   texts of 1-2 characters: h and h + 1337 of the whole text
//   2-grams: 1 position h
// The list is sorted ascending and holds no repeats.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "model/level.h"
#include "storage/sdr_grams.h"

namespace vesk {

// A strictly ascending list of positions.
using Sdr = std::vector<uint16_t>;
// One SDR shared by everything that keeps it (the record log's entry cache
// and the SDR index): an SDR is immutable once encoded.
using SharedSdr = std::shared_ptr<const Sdr>;

enum class SdrRange : uint8_t { Core, General };
enum class SdrCase : uint8_t { Fold, Preserve };

// The two position ranges. They are fixed; the encoder carries no state.
struct SdrEncoder {
  static constexpr uint64_t kCoreStart = 0, kCoreEnd = 4096;
  static constexpr uint64_t kGeneralStart = 4096, kGeneralEnd = 262144;
};

Sdr encode_sdr(const SdrEncoder& encoder, std::string_view text, SdrRange range, SdrCase mode);
// Makes ready, ahead of a first encoding, the scratch of `threads` threads
// that encode texts (base/scratch_shelf.h): a thread's first encoding would
// otherwise fault in some 140 KB of new memory.
void stock_sdr_encode_scratch(size_t threads);

// The n-grams the positions of encode_sdr(text, range, mode) derive from,
// as their raw lists (repeats and all; settle_sdr_grams() sorts them), in
// one pass over the text that places no position.
void encode_sdr_grams(const SdrEncoder& encoder, std::string_view text, SdrRange range, SdrCase mode, SdrGrams& out);

// encode_sdr(encoder, text, range, SdrCase::Fold) by way of the text's
// n-grams, which `grams` receives settled (settle_sdr_grams()): one hashing
// of the text gives the positions and the grams form that packs them
// (packed_text_sdr.h). False, `grams` and `out` unspecified, where that form
// cannot hold them (settle_sdr_grams() would refuse them too): the caller
// then takes encode_sdr().
bool encode_sdr_and_grams(const SdrEncoder& encoder, std::string_view text, SdrRange range, SdrGrams& grams,
                          Sdr& out);

// encode_sdr_and_grams() without the read-out, for a caller that wants the
// grams form and the positions themselves only where that form is not the
// smaller one: between settle() and take() (or the end of the object) the
// calling thread's position set holds the positions, whose number and
// largest are had without reading them out. One at a time per thread.
class SettledTextSdr {
 public:
  SettledTextSdr() = default;
  SettledTextSdr(const SettledTextSdr&) = delete;
  SettledTextSdr& operator=(const SettledTextSdr&) = delete;
  // Empties the set when take() was not called.
  ~SettledTextSdr();

  // False, with the set left empty, where encode_sdr_and_grams() is false.
  bool settle(const SdrEncoder& encoder, std::string_view text, SdrRange range, SdrGrams& grams);
  // After a settle() that returned true.
  size_t distinct() const { return distinct_; }
  uint16_t last() const;  // 0 when there are none
  // The positions, as encode_sdr_and_grams() gives them; empties the set.
  Sdr take();

 private:
  uint64_t* words_ = nullptr;  // the thread's set while it holds the positions
  size_t emitted_ = 0;
  size_t distinct_ = 0;
};

// The same for a record's text as the store encodes it for the record log
// (case folded), in the core range or the general one: what the log's scan
// is handed (storage/sdr_grams.h).
void log_sdr_grams(std::string_view text, bool core, SdrGrams& out);

// The range a stored record is encoded in: core for Domain and Identity.
constexpr SdrRange sdr_range_for_level(Level level) {
  return level_is_core(level) ? SdrRange::Core : SdrRange::General;
}

// Number of positions common to two strictly ascending lists.
size_t sdr_overlap(const Sdr& a, const Sdr& b);

}  // namespace vesk
