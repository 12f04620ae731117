#include "index/term_tokenizer.h"

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "model/unicode_text.h"

namespace vesk {
namespace {

bool ascii_term_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Lowers the 16 ASCII bytes at `in` into `out` and returns a bit for each
// that is a term character. All bytes are below 0x80, so the signed byte
// compares order them as characters.
inline uint32_t lower_16(const char* in, char* out) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  auto within = [](__m128i x, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const __m128i low = _mm_add_epi8(c, _mm_and_si128(within(c, 'A', 'Z'), _mm_set1_epi8(32)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  const __m128i term =
      _mm_or_si128(_mm_or_si128(within(low, 'a', 'z'), within(c, '0', '9')), _mm_cmpeq_epi8(c, _mm_set1_epi8('_')));
  return static_cast<uint32_t>(_mm_movemask_epi8(term));
}

// An ASCII text lowered into `lowered`, its terms views into it: 64 bytes
// at a time are lowered and classified, and the terms are read off the
// bits where the class changes, with no branch per character.
void ascii_term_views(std::string_view text, std::string& lowered, std::vector<std::string_view>& terms) {
  const size_t n = text.size();
  lowered.resize(n);
  char* low = lowered.data();
  const std::string_view s = lowered;
  size_t open = std::string_view::npos;  // where the term running into this group began
  for (size_t base = 0; base < n; base += 64) {
    uint64_t bits = 0;
    for (size_t k = 0; k < 4 && base + 16 * k < n; ++k) {
      const size_t at = base + 16 * k;
      uint32_t m;
      if (n - at >= 16) {
        m = lower_16(text.data() + at, low + at);
      } else {
        // The last bytes, padded with zeros, which are not term characters.
        char in[16] = {}, out[16];
        std::memcpy(in, text.data() + at, n - at);
        m = lower_16(in, out);
        std::memcpy(low + at, out, n - at);
      }
      bits |= uint64_t{m} << (16 * k);
    }
    // A bit for each byte whose class differs from the byte before it.
    for (uint64_t edges = bits ^ (bits << 1 | (open != std::string_view::npos)); edges; edges &= edges - 1) {
      const size_t at = base + static_cast<size_t>(std::countr_zero(edges));
      if (open == std::string_view::npos) {
        open = at;
      } else {
        terms.push_back(s.substr(open, at - open));
        open = std::string_view::npos;
      }
    }
  }
  if (open != std::string_view::npos) terms.push_back(s.substr(open));
}

}  // namespace

std::vector<std::string> tokenize_terms(std::string_view text) {
  std::vector<std::string> out;
  if (is_all_ascii(text)) {
    for (size_t i = 0; i < text.size();) {
      if (!ascii_term_char(text[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < text.size() && ascii_term_char(text[j])) ++j;
      std::string& t = out.emplace_back(text.substr(i, j - i));
      for (char& c : t) c = ascii_lower(c);
      i = j;
    }
    return out;
  }
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = next_code_point(text, i);
    const bool term = c == U'_' || is_unicode_alphanumeric(c);
    if (term && start == std::string_view::npos) start = at;
    if (!term && start != std::string_view::npos) {
      out.push_back(to_lower_full(text.substr(start, at - start)));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) out.push_back(to_lower_full(text.substr(start)));
  return out;
}

void tokenize_term_views(std::string_view text, TermViews& out) {
  out.terms.clear();
  if (is_all_ascii(text)) {
    ascii_term_views(text, out.lowered, out.terms);
    return;
  }
  // Each term is lowered on its own (the final-sigma rule looks at the term,
  // not the text), as tokenize_terms does; the views are taken once every
  // string is in place, since `owned` may move them while it grows.
  out.owned = tokenize_terms(text);
  for (const std::string& t : out.owned) out.terms.push_back(t);
}

}  // namespace vesk
