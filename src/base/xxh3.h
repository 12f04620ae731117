// XXH3-64 with seed 0, the value of the xxhash library's XXH3_64bits, for
// the long inputs the checkpoints are checked over (sections of megabytes).
// The library as packaged runs its long-input loop on SSE2 only; here that
// loop runs on AVX2 where the processor has it (about twice the bytes per
// cycle on bytes in cache), and on the library's own code elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

uint64_t xxh3_64(const void* data, size_t size);

inline uint64_t xxh3_64(std::string_view bytes) { return xxh3_64(bytes.data(), bytes.size()); }

// The same hash of bytes given in pieces, in order: digest() is the value
// xxh3_64 gives for the pieces joined. A reader that checks a section while
// it parses it hashes each part just before parsing it, so the parse finds
// the bytes in the cache rather than in memory again.
class Xxh3Stream {
 public:
  Xxh3Stream();
  Xxh3Stream(const Xxh3Stream&) = delete;
  Xxh3Stream& operator=(const Xxh3Stream&) = delete;
  void update(const void* data, size_t size);
  uint64_t digest() const;

 private:
  alignas(64) unsigned char state_[640];
};

}  // namespace vesk
