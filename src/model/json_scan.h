// The scan shared by the JSON writer and reader: where a run of bytes that a
// JSON string holds as they are ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk {

// Whether a JSON string cannot hold byte c as it is ('"', '\\' or a control
// character below 0x20).
constexpr bool json_string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The high bits of the bytes of w for which json_string_stop holds. The
// marks may overreach past a true one (later bytes), never without one: a
// word with no stop byte gives 0.
inline uint64_t json_stop_marks(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
  return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | (w - kOnes * 0x20)) & ~w & kHigh;
}

// The offset of the first byte at or after pos for which json_string_stop
// holds, or len. Tests eight bytes at a time; a tail of 1-7 bytes after
// clean words is tested with the last eight bytes, and a byte loop settles
// where a word holds a stop byte.
inline size_t json_scan_plain(const char* data, size_t pos, size_t len) {
  while (len - pos >= 8) {
    uint64_t w;
    std::memcpy(&w, data + pos, 8);
    if (json_stop_marks(w)) break;
    pos += 8;
  }
  if (len - pos < 8 && pos < len && len >= 8) {
    // The bytes before pos are clean, so the last eight bytes hold a stop
    // byte only if the tail does.
    uint64_t w;
    std::memcpy(&w, data + len - 8, 8);
    if (!json_stop_marks(w)) return len;
  }
  while (pos < len && !json_string_stop(static_cast<unsigned char>(data[pos]))) ++pos;
  return pos;
}

}  // namespace vesk
