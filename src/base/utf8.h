// UTF-8 well-formedness, as record texts and bytes read back from store files
// require it: no overlong forms, no surrogate code points, nothing above
// U+10FFFF, no truncated sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Whether every byte is below 0x80 (plain ASCII, valid UTF-8 as it is):
// eight bytes a test, the last eight overlapping those before them, or one
// byte at a time under eight.
inline bool all_ascii_bytes(std::string_view s) {
  const size_t n = s.size();
  uint64_t high = 0;
  if (n >= 8) {
    uint64_t w;
    for (size_t j = 0; j + 8 <= n; j += 8) {
      std::memcpy(&w, s.data() + j, 8);
      high |= w;
    }
    std::memcpy(&w, s.data() + n - 8, 8);
    high |= w;
  } else {
    for (const char c : s) high |= static_cast<unsigned char>(c);
  }
  return !(high & 0x8080808080808080ull);
}

// The offset of the first byte that does not start a well-formed UTF-8
// sequence, or none when all of `bytes` is valid.
std::optional<size_t> utf8_error_offset(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !utf8_error_offset(bytes); }
inline bool utf8_valid(std::string_view s) { return is_valid_utf8(s); }

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD, the
// substitution Unicode recommends (one replacement per broken sequence
// prefix).
std::string decode_utf8_lossy(std::string_view bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary (never inside a multi-byte sequence); the whole text
// when it fits.
std::string_view utf8_prefix_within(std::string_view text, size_t max_bytes);

}  // namespace vesk
