#include "index/text_inputs.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace vesk {

uint64_t text_inputs_digest(std::span<const TextInput> inputs) {
  const size_t pieces = (inputs.size() + kTextInputsPiece - 1) / kTextInputsPiece;
  std::vector<uint64_t> hashes(pieces + 1);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t k) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    auto add = [&state](std::string_view text) {
      const uint64_t n = text.size();
      XXH3_64bits_update(&state, &n, sizeof n);
      XXH3_64bits_update(&state, text.data(), text.size());
    };
    const size_t end = std::min(inputs.size(), (k + 1) * kTextInputsPiece);
    for (size_t i = k * kTextInputsPiece; i < end; ++i) {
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
