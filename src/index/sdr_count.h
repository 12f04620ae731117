// Counting a stored SDR against a query: how many of the stored positions
// are set in the query's positions as a 65,536-bit set (bit p of 64-bit
// word p / 64). The SDR search rescores its candidates with it; the count is
// the same whichever form the stored positions are in, and counts repeats.
//
// `vector_instructions` allows AVX2 and AVX-512 where the processor has
// them (tests turn it off to check the portable code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "index/sdr_encoder.h"
#include "storage/packed_sdr.h"

namespace vesk {

// What counting the grams form (packed_sdr.h) against one query takes
// besides its set: for every 4-gram residue r of the range, how many of its
// 20 positions the query holds, a byte each (~250 KB for the general range,
// 4 KB for the core range). A stored 4-gram then counts with one load, and
// a record with one load per n-gram: ~500 against ~4,000 bit tests. The
// tables are built from the set when first needed (~0.1 ms), so a search
// builds them once for all its candidates; reset() forgets them when the
// set changes.
class SdrGramTables {
 public:
  SdrGramTables();
  ~SdrGramTables();
  SdrGramTables(const SdrGramTables&) = delete;
  SdrGramTables& operator=(const SdrGramTables&) = delete;

  void reset() { general_ready_ = core_ready_ = false; }
  // Allocates (and writes) the tables' room ahead of their first use.
  void make_room();
  // The table of the range, for the query set `bits`.
  const uint8_t* four(const uint64_t* bits, bool core, bool vector_instructions);

 private:
  bool general_ready_ = false, core_ready_ = false;
  // The query's bit of each wide value, a byte each, with room for the
  // values the offsets reach past the range (they wrap to its start).
  std::unique_ptr<uint8_t[]> spread_;
  std::unique_ptr<uint8_t[]> general_;
  std::unique_ptr<uint8_t[]> core_;
};

// A plain list: one bit test per position (eight at a time on gathered
// words with AVX2).
size_t count_positions_in(const uint64_t* bits, const Sdr& sdr, bool vector_instructions = true);

// A packed SDR. Coded: one code word's positions, up to 64, tested at once
// (with AVX-512: byte permutes of the nibbles and of the 128 query bytes the
// word reaches). Blocks: a list block tests all its low bytes against the
// block's 256 query bits at once (with AVX2: byte shuffles of the 32 query
// bytes, no gather); a bitmap block is an AND and a population count.
// The grams form: with `tables` (which must belong to `bits`), one table
// load per 4-gram and a bit test per other position, less the repeats;
// without, its positions expanded and tested one by one.
size_t count_positions_in(const uint64_t* bits, const PackedSdr& sdr, bool vector_instructions = true);
size_t count_positions_in(const uint64_t* bits, const PackedSdr& sdr, SdrGramTables* tables,
                          bool vector_instructions = true);

}  // namespace vesk
