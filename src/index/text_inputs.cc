#include "index/text_inputs.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace vesk {
namespace {

// A piece's stream, gathered into a buffer and handed to the hash in large
// runs: the same bytes in the same order give the same digest however they
// are split, and a piece of short texts costs a few updates instead of six
// per entry.
class GatheredStream {
 public:
  explicit GatheredStream(XXH3_state_t& state) : state_(state) {}

  // The text's length (8 bytes, host order), then the text.
  void add(std::string_view text) {
    const uint64_t n = text.size();
    put(&n, sizeof n);
    put(text.data(), text.size());
  }

  void flush() {
    if (used_ != 0) XXH3_64bits_update(&state_, buffer_, used_);
    used_ = 0;
  }

 private:
  static constexpr size_t kBuffer = 16384;

  void put(const void* data, size_t size) {
    if (size > kBuffer - used_) {
      flush();
      if (size >= kBuffer) {
        XXH3_64bits_update(&state_, data, size);
        return;
      }
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
  }

  XXH3_state_t& state_;
  size_t used_ = 0;
  char buffer_[kBuffer];
};

}  // namespace

uint64_t text_inputs_digest(std::span<const TextInput> inputs) {
  const size_t pieces = (inputs.size() + kTextInputsPiece - 1) / kTextInputsPiece;
  std::vector<uint64_t> hashes(pieces + 1);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t k) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    GatheredStream stream(state);
    const size_t end = std::min(inputs.size(), (k + 1) * kTextInputsPiece);
    for (size_t i = k * kTextInputsPiece; i < end; ++i) {
      stream.add(inputs[i].id);
      stream.add(inputs[i].ns);
      stream.add(inputs[i].content);
    }
    stream.flush();
    hashes[k] = XXH3_64bits_digest(&state);
  });
  hashes[pieces] = inputs.size();
  return XXH3_64bits(hashes.data(), hashes.size() * sizeof(uint64_t));
}

}  // namespace vesk
