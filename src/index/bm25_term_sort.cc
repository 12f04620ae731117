#include "index/bm25_term_sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk {
namespace {

struct KeyedTerm {
  uint64_t prefix;  // the first eight bytes, big-endian, zero-padded
  std::string_view term;
  uint32_t at;  // the term's place before the sort
};

// The first min(size, 8) bytes as a little-endian number, by fixed-size
// loads (a copy of a variable length is a library call): two overlapping
// 4-byte loads for 4-7 bytes, the first, middle and last byte for 1-3.
uint64_t low_bytes_le(const char* p, size_t n) {
  if (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return uint64_t{lo} | uint64_t{hi} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

uint64_t prefix_of(std::string_view t) {
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_bswap64(low_bytes_le(t.data(), t.size()));
  } else {
    uint64_t v = 0;
    for (size_t i = 0; i < std::min<size_t>(t.size(), 8); ++i) v = v << 8 | static_cast<uint8_t>(t[i]);
    return v << (8 * (8 - std::min<size_t>(t.size(), 8)));
  }
}

// Equal prefixes: when either term is at most eight bytes long, the shorter
// is the other's beginning (what padding gave it are zeros the longer holds
// there), so the shorter comes first; otherwise the bytes after the eighth
// decide.
struct KeyedLess {
  bool operator()(const KeyedTerm& a, const KeyedTerm& b) const {
    if (a.prefix != b.prefix) [[likely]] return a.prefix < b.prefix;
    if (a.term.size() <= 8 || b.term.size() <= 8) return a.term.size() < b.term.size();
    return a.term.substr(8) < b.term.substr(8);
  }
};

// The terms' keys in sorted order.
template <class Term>
std::vector<KeyedTerm>& sorted_keys(std::span<Term> terms) {
  thread_local std::vector<KeyedTerm> keyed;
  keyed.clear();
  for (size_t i = 0; i < terms.size(); ++i) {
    const std::string_view t = terms[i];
    keyed.push_back(KeyedTerm{prefix_of(t), t, static_cast<uint32_t>(i)});
  }
  std::sort(keyed.begin(), keyed.end(), KeyedLess{});
  return keyed;
}

}  // namespace

void sort_terms(std::span<std::string_view> terms) {
  const std::vector<KeyedTerm>& keyed = sorted_keys(terms);
  for (size_t i = 0; i < keyed.size(); ++i) terms[i] = keyed[i].term;
}

void sort_terms(std::span<std::string> terms) {
  const std::vector<KeyedTerm>& keyed = sorted_keys(terms);
  thread_local std::vector<std::string> moved;
  moved.clear();
  for (const KeyedTerm& k : keyed) moved.push_back(std::move(terms[k.at]));
  std::move(moved.begin(), moved.end(), terms.begin());
}

}  // namespace vesk
