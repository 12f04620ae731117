// Which bytes of a checkpoint file lie in a section's body: the files put
// their sections after a header, each a head that starts with its body's
// size (8 bytes, little-endian) and then the body.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::testing {

inline std::vector<bool> section_bodies(const std::string& whole, size_t header_size, size_t head_size) {
  std::vector<bool> in_body(whole.size(), false);
  for (size_t at = header_size; at + head_size <= whole.size();) {
    uint64_t n = 0;
    std::memcpy(&n, whole.data() + at, 8);
    at += head_size;
    for (size_t i = at; i < at + n && i < whole.size(); ++i) in_body[i] = true;
    at += n;
  }
  return in_body;
}

}  // namespace vesk::testing
