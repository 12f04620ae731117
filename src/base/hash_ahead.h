// HashAhead: a checkpoint section's XXH3-64 (base/xxh3.h), taken a part at a
// time just ahead of the section's parse. The parse then reads bytes the
// hash has just brought into the cache, rather than the whole section from
// memory a second time after a hash of it whole. The parse runs before the
// checksum is known: it must never read past the bytes, whatever they are,
// and what it made is used only once finish() matches the checksum
// recorded.
//
// BasicHashAhead does the same with any running hash or tag that has
// update(bytes, n) and digest() (a keyed store's section tag among them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/xxh3.h"

namespace vesk {

template <class Stream>
class BasicHashAhead {
 public:
  // `args` make the stream.
  template <class... Args>
  explicit BasicHashAhead(std::string_view body, Args&&... args) : body_(body), stream_(std::forward<Args>(args)...) {}
  // The bytes from `p` on, some way ahead, are hashed.
  void reach(size_t p) {
    if (p < done_) return;
    const size_t to = std::min(body_.size(), p + kPart);
    stream_.update(body_.data() + done_, to - done_);
    done_ = to;
  }
  auto finish() {
    stream_.update(body_.data() + done_, body_.size() - done_);
    done_ = body_.size();
    return stream_.digest();
  }

 private:
  // Well within a core's second-level cache.
  static constexpr size_t kPart = size_t{64} << 10;
  const std::string_view body_;
  size_t done_ = 0;
  Stream stream_;
};

using HashAhead = BasicHashAhead<Xxh3Stream>;

}  // namespace vesk
