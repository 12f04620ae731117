#include "index/substring_trigrams.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <new>

#include "model/unicode_case.h"
#include "model/unicode_text.h"

namespace vesk {
namespace {

constexpr uint32_t kMix = 0x9e3779b1u;  // Fibonacci hashing: the top bits of g * kMix

}  // namespace

bool FoldedTrigrams::contains(uint32_t gram) const {
  if (grams_.empty()) return false;
  for (uint32_t i = (gram * kMix) >> shift_;; i = (i + 1) & mask_) {
    if (slots_[i] == gram) return true;
    if (slots_[i] == kEmpty) return false;
  }
}

void FoldedTrigrams::add_all(const char* s, size_t n, bool lower_ascii) {
  grams_.clear();
  if (n < 3) return;
  // At most n - 2 trigrams, in a table at most half full.
  const uint32_t bits = std::max<uint32_t>(4, static_cast<uint32_t>(std::bit_width(2 * (n - 2) - 1)));
  if (slots_.size() < (size_t{1} << bits)) slots_.resize(size_t{1} << bits);
  std::fill_n(slots_.begin(), size_t{1} << bits, kEmpty);
  mask_ = (uint32_t{1} << bits) - 1;
  shift_ = 32 - bits;
  auto byte = [&](size_t i) {
    return uint32_t{static_cast<uint8_t>(lower_ascii ? ascii_lower(s[i]) : s[i])};
  };
  // The list has room for every trigram, so adding one is a plain store.
  grams_.resize(n - 2);
  // The table's shape in locals: the stores into the slots could otherwise
  // alias the members, which would be read again at every probe.
  uint32_t* const slots = slots_.data();
  uint32_t* const listed = grams_.data();
  const uint32_t mask = mask_, shift = shift_;
  size_t count = 0;
  uint32_t g = byte(0) << 8 | byte(1);
  for (size_t i = 2; i < n; ++i) {
    g = (g << 8 | byte(i)) & 0xffffffu;
    for (uint32_t k = (g * kMix) >> shift;; k = (k + 1) & mask) {
      const uint32_t held = slots[k];
      if (held == g) break;
      if (held == kEmpty) {
        slots[k] = g;
        listed[count++] = g;
        break;
      }
    }
  }
  grams_.resize(count);
}

void FoldedTrigrams::fill(std::string_view content) {
  if (is_all_ascii(content)) return add_all(content.data(), content.size(), true);
  lowered_ = to_lower_full(content);
  add_all(lowered_.data(), lowered_.size(), false);
}

namespace {

constexpr size_t kMarkBytes = (size_t{1} << 24) / 8;

}  // namespace

TrigramMarks::TrigramMarks() {
  // Mapped rather than allocated: the pages come zeroed as they are first
  // touched, and go back to the system when unmapped.
  void* p = mmap(nullptr, kMarkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  marks_ = static_cast<uint64_t*>(p);
}

TrigramMarks::~TrigramMarks() { munmap(marks_, kMarkBytes); }

void TrigramMarks::add_all(const char* s, size_t n, bool lower_ascii) {
  grams_.clear();
  if (n < 3) return;
  auto byte = [&](size_t i) {
    return uint32_t{static_cast<uint8_t>(lower_ascii ? ascii_lower(s[i]) : s[i])};
  };
  grams_.resize(n - 2);
  uint32_t* const listed = grams_.data();
  uint64_t* const marks = marks_;
  size_t count = 0;
  uint32_t g = byte(0) << 8 | byte(1);
  for (size_t i = 2; i < n; ++i) {
    g = (g << 8 | byte(i)) & 0xffffffu;
    uint64_t& word = marks[g >> 6];
    const uint64_t bit = uint64_t{1} << (g & 63);
    listed[count] = g;  // kept only when new
    count += (word & bit) == 0;
    word |= bit;
  }
  grams_.resize(count);
  for (uint32_t t : grams_) marks[t >> 6] = 0;
}

void TrigramMarks::fill(std::string_view content) {
  if (is_all_ascii(content)) return add_all(content.data(), content.size(), true);
  lowered_ = to_lower_full(content);
  add_all(lowered_.data(), lowered_.size(), false);
}

}  // namespace vesk
