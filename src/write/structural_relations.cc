#include "write/structural_relations.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/word_normalization.h"

namespace vesk {
namespace {

bool has_tag(const Record& r, std::string_view tag) {
  return std::find(r.tags.begin(), r.tags.end(), tag) != r.tags.end();
}

// Every family phrase starts with this: a phrase occurs in a text exactly
// where the head does and the rest of the phrase follows it, so the text is
// searched once for the head instead of once per phrase.
constexpr std::string_view kFamilyPhraseHead = "my ";
static_assert(std::all_of(std::begin(kFamilyPhrases), std::end(kFamilyPhrases),
                          [](const FamilyPhrase& p) { return p.phrase.starts_with(kFamilyPhraseHead); }));

// False only where the padded word form of `text` cannot hold the phrase
// head: an ASCII text whose words are lower-cased byte for byte holds "my"
// there exactly where it holds "my" in any case (the form keeps letters in
// place and only turns other runs into a space). A text with other bytes is
// left to the form itself.
bool may_hold_family_phrase(std::string_view text) {
  // Eight bytes at a time: a byte with its high bit set, or an "m" (either
  // case) followed by a "y" (either case), anywhere in the text. The texts
  // are read whole at every open, so the scan is kept cheap.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // The high bit of each byte of `v` that is zero, with no false positives.
  auto zero_bytes = [](uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
  size_t i = 0;
  uint64_t carry_m = 0;  // the high bit set when the byte before the word is an "m"
#if defined(__SSE2__)
  // Sixteen bytes at a time where the machine has them: the same test, a
  // bit per byte. The rest of the text goes on below.
  {
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i lower_m = _mm_set1_epi8('m');
    const __m128i lower_y = _mm_set1_epi8('y');
    uint32_t after_m = 0;  // 1 when the byte before the block is an "m"
    for (; i + 16 <= text.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      if (_mm_movemask_epi8(v) != 0) return true;
      const __m128i lower = _mm_or_si128(v, case_bit);
      const auto is_m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lower, lower_m)));
      const auto is_y = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lower, lower_y)));
      if (is_y & ((is_m << 1) | after_m)) return true;
      after_m = is_m >> 15;
    }
    carry_m = after_m ? 0x80 : 0;
  }
#endif
  for (; std::endian::native == std::endian::little && i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & kHigh) return true;
    const uint64_t lower = w | (kOnes * 0x20);
    const uint64_t is_m = zero_bytes(lower ^ (kOnes * 'm'));
    const uint64_t is_y = zero_bytes(lower ^ (kOnes * 'y'));
    // Byte k of the word follows byte k - 1 (little-endian: one byte up is
    // eight bits up); byte 0 follows the last byte of the word before.
    if (is_y & ((is_m << 8) | carry_m)) return true;
    carry_m = (is_m >> 56) & 0x80;
  }
  bool m = carry_m != 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || (m && (c | 0x20) == 'y')) return true;
    m = (c | 0x20) == 'm';
  }
  return false;
}

}  // namespace

std::optional<std::string> family_relation_of(const Record& record) {
  if (auto it = record.metadata.find(kFamilyRelationKey);
      it != record.metadata.end() && it->second.view().starts_with("family.")) {
    return it->second;
  }
  if (!may_hold_family_phrase(record.content)) return std::nullopt;
  const std::string words = normalize_padded_words(record.content);
  const std::string_view text(words);
  // The first phrase of the table found anywhere wins.
  size_t best = std::size(kFamilyPhrases);
  for (size_t at = text.find(kFamilyPhraseHead); at != std::string_view::npos && best > 0;
       at = text.find(kFamilyPhraseHead, at + 1)) {
    const std::string_view here = text.substr(at);
    for (size_t k = 0; k < best; ++k) {
      if (here.starts_with(kFamilyPhrases[k].phrase)) {
        best = k;
        break;
      }
    }
  }
  if (best == std::size(kFamilyPhrases)) return std::nullopt;
  return std::string(kFamilyPhrases[best].relation_type);
}

StructuralRoles structural_roles(const Record& record) {
  StructuralRoles roles;
  roles.profile = has_tag(record, kUserProfileTag);
  roles.family_relation = family_relation_of(record);
  if (auto it = record.metadata.find(kProjectIdKey); it != record.metadata.end()) {
    if (has_tag(record, kResearchProjectTag)) {
      roles.anchor_project = it->second;
    } else {
      roles.member_project = it->second;
    }
  }
  return roles;
}

bool structural_inputs_differ(const Record& before, const Record& after) {
  auto value = [](const Record& r, std::string_view key) -> const CompactString* {
    auto it = r.metadata.find(key);
    return it == r.metadata.end() ? nullptr : &it->second;
  };
  auto same = [&](std::string_view key) {
    const CompactString* a = value(before, key);
    const CompactString* b = value(after, key);
    return a == b || (a && b && *a == *b);
  };
  return before.namespace_ != after.namespace_ || before.content != after.content || before.tags != after.tags ||
         !same(kProjectIdKey) || !same(kFamilyRelationKey);
}

}  // namespace vesk
