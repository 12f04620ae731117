#include "write/guard_patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk {
namespace {

struct PatternSource {
  const char* name;
  const char* regex;
};

// In GuardPattern order. The first marker of API_KEY_RE is the prefix with
// which a widely used AI service opens its secret keys.
constexpr std::array<PatternSource, 5> kSources = {{
    {"API_KEY_RE", R"((?:sk-|api[_-]?key|token|secret)[:\s=]+[A-Za-z0-9_\-]{20,})"},
    {"PASSWORD_RE", R"((?i)(?:password|passwd|пароль)[:\s=]+\S+)"},
    {"EMAIL_RE", R"([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})"},
    {"PHONE_RE", R"((?:\+?\d{1,3}[-.\s]?)?\(?\d{2,4}\)?[-.\s]?\d{3,4}[-.\s]?\d{2,4})"},
    {"WALLET_RE", R"((?:0x[a-fA-F0-9]{40}|[13][a-km-zA-HJ-NP-Z1-9]{25,34}|T[a-zA-Z0-9]{33}))"},
}};

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// The patterns never change; a failure to compile one is a defect of the build.
pcre2_code* compile(const PatternSource& source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.regex), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!code) {
    std::fprintf(stderr, "invalid %s regex\n", source.name);
    std::abort();
  }
  // Without JIT support the interpreter runs the same pattern.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

using CompiledSet = std::array<std::unique_ptr<pcre2_code, CodeFree>, kSources.size()>;

// Compiled on first use, exactly once however many threads race to it.
const CompiledSet& compiled() {
  static const CompiledSet set = [] {
    CompiledSet s;
    for (size_t i = 0; i < kSources.size(); ++i) s[i].reset(compile(kSources[i]));
    return s;
  }();
  return set;
}

pcre2_match_data* thread_match_data() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
  return data.get();
}

}  // namespace

bool guard_pattern_matches(GuardPattern pattern, std::string_view text) {
  const pcre2_code* code = compiled()[static_cast<size_t>(pattern)].get();
  pcre2_match_data* data = thread_match_data();
  if (!data) return false;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
  return rc >= 0;
}

namespace {

// Whether one of `words` (each of at least 3 bytes) begins at place i of
// the text; with `caseless`, a byte b matches a word's byte w when
// (b | 0x20) == w, which for a lower-case ASCII letter is its two cases.
template <bool kCaseless>
bool word_at(std::string_view text, size_t i, std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    if (word.size() > text.size() - i) continue;
    size_t k = 0;
    while (k < word.size() && static_cast<char>(kCaseless ? text[i + k] | 0x20 : text[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// Whether one of `words` (at most four, each of at least 3 bytes) occurs in
// the text. Sixteen places at a time are kept where the text's three bytes
// there are a word's first three, and only those are compared whole: a
// search per word went through the text once for each, stopping at every
// byte equal to a word's first.
template <bool kCaseless>
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  const size_t n = text.size();
  size_t i = 0;
#ifdef __SSE2__
  if (words.size() <= 4) {
    __m128i first[4][3];
    for (size_t w = 0; w < words.size(); ++w)
      for (size_t k = 0; k < 3; ++k) first[w][k] = _mm_set1_epi8(words[w][k]);
    const __m128i fold = _mm_set1_epi8(kCaseless ? 0x20 : 0);
    const char* t = text.data();
    // The loads reach two bytes past the sixteen places.
    for (; i + 18 <= n; i += 16) {
      const __m128i b0 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), fold);
      const __m128i b1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 1)), fold);
      const __m128i b2 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 2)), fold);
      __m128i hit = _mm_setzero_si128();
      for (size_t w = 0; w < words.size(); ++w) {
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, first[w][0]), _mm_cmpeq_epi8(b1, first[w][1])),
                                              _mm_cmpeq_epi8(b2, first[w][2])));
      }
      for (uint32_t places = static_cast<uint32_t>(_mm_movemask_epi8(hit)); places != 0; places &= places - 1)
        if (word_at<kCaseless>(text, i + static_cast<size_t>(__builtin_ctz(places)), words)) return true;
    }
  }
#endif
  for (; i < n; ++i)
    if (word_at<kCaseless>(text, i, words)) return true;
  return false;
}

// What a match of API_KEY_RE begins with, one of them in its case, and
// the beginning of a match of PASSWORD_RE among ASCII bytes, in any case.
constexpr std::string_view kApiKeyMarkers[] = {"sk-", "api", "token", "secret"};
constexpr std::string_view kPasswordMarker[] = {"passw"};

// Classes of bytes for the pass over a content. kPhone: the ASCII
// characters a telephone number is made of (digits, "+", "(", ")", "-", "."
// and the white space "\s" takes in ASCII).
enum : uint8_t { kAlnum = 1, kDigit = 2, kPhone = 4, kHigh = 8, kAt = 16 };
struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (int c = '0'; c <= '9'; ++c) of[c] = kAlnum | kDigit | kPhone;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 32] = kAlnum;
    for (char c : {'+', '(', ')', '-', '.', ' ', '\t', '\n', '\v', '\f', '\r'}) of[static_cast<uint8_t>(c)] = kPhone;
    of[static_cast<uint8_t>('@')] = kAt;
    for (int c = 0x80; c < 256; ++c) of[c] = kHigh;
  }
};
constexpr ByteClasses kClasses;

}  // namespace

// Each condition is one that every match needs, read off the pattern: the
// characters a match consists of are ASCII bytes, which never occur inside a
// multi-byte sequence, so a byte scan finds them in any text.
namespace {

// The scan's state between bytes: the current run of letters and digits,
// and the digits of the current run of telephone characters.
struct ByteRuns {
  size_t alnum = 0;
  size_t digits = 0;
  bool alnum_26 = false;
  bool digits_7 = false;

  void take(uint8_t k) {
    alnum = (k & kAlnum) ? alnum + 1 : 0;
    alnum_26 |= alnum >= 26;
    digits = (k & kPhone) ? digits + ((k & kDigit) != 0) : 0;
    digits_7 |= digits >= 7;
  }
};

#ifdef __SSE2__
// Bytes of 16 in [lo, hi] (ASCII bounds): shifted so that the range starts at
// -128, one signed compare.
inline __m128i in_range(__m128i b, char lo, char hi) {
  const __m128i shifted = _mm_add_epi8(b, _mm_set1_epi8(static_cast<char>(-128 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo) + 1)));
}

// The classes of 64 bytes at p as one bit per byte (bit i: byte i).
struct BlockMasks {
  uint64_t high = 0, at = 0, alnum = 0, digit = 0, phone = 0;
};

BlockMasks block_masks(const char* p) {
  BlockMasks m;
  for (int q = 0; q < 4; ++q) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
    const __m128i digit = in_range(b, '0', '9');
    const __m128i letter = in_range(_mm_or_si128(b, _mm_set1_epi8(0x20)), 'a', 'z');
    __m128i phone = _mm_or_si128(digit, in_range(b, '\t', '\r'));
    for (const char c : {'+', '(', ')', '-', '.', ' '}) phone = _mm_or_si128(phone, _mm_cmpeq_epi8(b, _mm_set1_epi8(c)));
    const int shift = 16 * q;
    m.high |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(b))) << shift;
    m.at |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('@'))))) << shift;
    m.alnum |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(digit, letter)))) << shift;
    m.digit |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(digit))) << shift;
    m.phone |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(phone))) << shift;
  }
  return m;
}

// Whether a mask holds a run of at least 26 set bits.
bool has_run_of_26(uint64_t m) {
  m &= m >> 1;   // runs of 2
  m &= m >> 2;   // 4
  m &= m >> 4;   // 8
  m &= m >> 8;   // 16
  m &= m >> 10;  // 26
  return m != 0;
}
#endif

}  // namespace

void GuardScan::scan_bytes() {
  ByteRuns runs;
  const auto* bytes = reinterpret_cast<const unsigned char*>(content_.data());
  const size_t n = content_.size();
  size_t i = 0;
  uint8_t seen = 0;
#ifdef __SSE2__
  // Sixty-four bytes at a time as bit masks: the runs of letters and digits
  // by shifts, carried from block to block in the same state the byte loop
  // keeps; the digits of the runs of telephone characters by counts, but in
  // a block where seven may be reached, which runs them byte by byte.
  for (; i + 64 <= n; i += 64) {
    const BlockMasks m = block_masks(content_.data() + i);
    seen |= (m.high ? kHigh : 0) | (m.at ? kAt : 0);
    if (~m.alnum == 0) {
      runs.alnum += 64;
    } else {
      runs.alnum_26 |= runs.alnum + static_cast<size_t>(std::countr_one(m.alnum)) >= 26 || has_run_of_26(m.alnum);
      runs.alnum = static_cast<size_t>(std::countl_one(m.alnum));
    }
    runs.alnum_26 |= runs.alnum >= 26;
    const size_t digits = static_cast<size_t>(std::popcount(m.digit));
    if (runs.digits + digits < 7) {
      // Seven cannot be reached in this block: only the digits of its last
      // run of telephone characters carry on (all of them, with those
      // carried in, when the whole block is one run).
      if (~m.phone == 0) {
        runs.digits += digits;
      } else {
        const int last = std::countl_one(m.phone);
        runs.digits = last ? static_cast<size_t>(std::popcount(m.digit >> (64 - last))) : 0;
      }
    } else {
      for (size_t k = 0; k < 64; ++k) {
        const uint8_t c = ((m.phone >> k) & 1 ? kPhone : 0) | ((m.digit >> k) & 1 ? kDigit : 0);
        runs.digits = (c & kPhone) ? runs.digits + ((c & kDigit) != 0) : 0;
        runs.digits_7 |= runs.digits >= 7;
      }
    }
  }
#endif
  for (; i < n; ++i) {
    const uint8_t k = kClasses.of[bytes[i]];
    seen |= k;
    runs.take(k);
  }
  ascii_ = !(seen & kHigh);
  at_sign_ = seen & kAt;
  alnum_run_26_ = runs.alnum_26;
  phone_digits_7_ = runs.digits_7;
}

bool GuardScan::may_match(GuardPattern pattern) {
  if (!scanned_) {
    scanned_ = true;
    scan_bytes();
  }
  switch (pattern) {
    case GuardPattern::ApiKey:
      return contains_any<false>(content_, kApiKeyMarkers);
    case GuardPattern::Password:
      // "password" and "passwd" both begin so; the Cyrillic marker and
      // caseless matches such as U+017F for "s" need other characters.
      return !ascii_ || contains_any<true>(content_, kPasswordMarker);
    case GuardPattern::Email:
      return at_sign_;
    case GuardPattern::Phone:
      // \d{2,4} \d{3,4} \d{2,4} with nothing but [-.\s+()] around them.
      return !ascii_ || phone_digits_7_;
    case GuardPattern::Wallet:
      return alnum_run_26_;  // the shortest form: [13] and 25 more
  }
  return true;
}

bool GuardScan::matches(GuardPattern pattern) {
  const uint8_t bit = static_cast<uint8_t>(1u << static_cast<unsigned>(pattern));
  if (!(done_ & bit)) {
    done_ |= bit;
    if (may_match(pattern) && guard_pattern_matches(pattern, content_)) hits_ |= bit;
  }
  return hits_ & bit;
}

bool is_interactive_channel(std::optional<std::string_view> channel) {
  return channel && (*channel == "voice" || *channel == "telegram" || *channel == "desktop");
}

namespace {
void add_tag_once(std::vector<std::string>& tags, std::string_view tag) {
  for (const std::string& t : tags) {
    if (t == tag) return;
  }
  tags.emplace_back(tag);
}
}  // namespace

void tag_sensitive_content(GuardScan& scan, std::vector<std::string>& tags) {
  if (scan.matches(GuardPattern::Phone)) add_tag_once(tags, "contact");
  if (scan.matches(GuardPattern::Email)) add_tag_once(tags, "contact");
  if (scan.matches(GuardPattern::Wallet)) add_tag_once(tags, "financial");
  if (scan.matches(GuardPattern::Password) || scan.matches(GuardPattern::ApiKey)) add_tag_once(tags, "credential");
}

void tag_sensitive_content(std::string_view content, std::vector<std::string>& tags) {
  GuardScan scan(content);
  tag_sensitive_content(scan, tags);
}

std::vector<std::pair<std::string, std::string>> classify_actionability(GuardScan& scan,
                                                                        const std::vector<std::string>& tags,
                                                                        std::optional<std::string_view> channel,
                                                                        const StringSet& sensitive_tags) {
  bool sensitive = false;
  for (const std::string& tag : tags) {
    if (sensitive_tags.contains(tag)) {
      sensitive = true;
      break;
    }
  }
  if (!sensitive) {
    sensitive = scan.matches(GuardPattern::Email) || scan.matches(GuardPattern::Wallet) ||
                scan.matches(GuardPattern::ApiKey) || scan.matches(GuardPattern::Password);
  }
  if (!sensitive) return {};
  return {{"actionable", is_interactive_channel(channel) ? "true" : "false"}};
}

std::vector<std::pair<std::string, std::string>> classify_actionability(std::string_view content,
                                                                        const std::vector<std::string>& tags,
                                                                        std::optional<std::string_view> channel,
                                                                        const StringSet& sensitive_tags) {
  GuardScan scan(content);
  return classify_actionability(scan, tags, channel, sensitive_tags);
}

}  // namespace vesk
