/*
 * Hashes fixed runs of entries on the worker threads, each into its own slot so that no lock is
 * needed, then hashes the slots in piece order, with the entry count last, on the calling thread.
 */
#include "index/text_inputs.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "index/prefetch.h"

namespace vesk {

uint64_t text_inputs_digest(std::span<const TextInput> inputs) {
  // Rounds up: 5,000 entries make 3 pieces, the last of 904; an empty list makes none, and only
  // its count is hashed.
  const size_t pieces = (inputs.size() + kTextInputsPiece - 1) / kTextInputsPiece;
  std::vector<uint64_t> hashes(pieces + 1);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t k) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    auto add = [&state](std::string_view text) {
      // The length goes in first, so that "ab" then "c" and "a" then "bc" do not feed the hash the
      // same bytes.
      const uint64_t n = text.size();
      XXH3_64bits_update(&state, &n, sizeof n);
      XXH3_64bits_update(&state, text.data(), text.size());
    };
    const size_t begin = k * kTextInputsPiece, end = std::min(inputs.size(), (k + 1) * kTextInputsPiece);
    // Each entry's texts lie in its record (and the record's text block):
    // those some entries ahead are fetched while these are hashed.
    constexpr size_t kAhead = 8;
    auto fetch = [&](size_t i) {
      if (!inputs[i].id.empty()) prefetch_line(inputs[i].id.data());
      if (!inputs[i].ns.empty()) prefetch_line(inputs[i].ns.data());
      prefetch_text(inputs[i].content.data(), inputs[i].content.size());
    };
    for (size_t i = begin; i < std::min(end, begin + kAhead); ++i) fetch(i);
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) fetch(i + kAhead);
      add(inputs[i].id);
      add(inputs[i].ns);
      add(inputs[i].content);
    }
    hashes[k] = XXH3_64bits_digest(&state);
  });
  hashes[pieces] = inputs.size();
  return XXH3_64bits(hashes.data(), hashes.size() * sizeof(uint64_t));
}

}  // namespace vesk
