#include "storage/sdr_grams.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vesk {
namespace {

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

uint16_t load_le16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Calls f(p) for every position the lists give, repeats included.
template <class F>
void for_each_given(const SdrGrams& g, F&& f) {
  const SdrGramRange& r = g.range();
  for (uint32_t x : g.four)
    for (uint32_t off : r.offsets) f(r.position(x + off));
  for (uint32_t x : g.three) {
    f(r.position(x));
    f(r.position(x + r.second));
  }
  for (uint16_t p : g.two) f(p);
}

// How many times each position is given, a byte each: increments of
// different positions do not wait on each other, as the bits of one word of
// a bit set would. All zero between records.
struct GivenCounts {
  uint8_t n[65536] = {};
};
// The calling thread's counts, looked up once per record: in a shared
// library every use of a thread-local variable can be a call.
[[gnu::noinline]] GivenCounts& thread_given_counts() {
  static thread_local GivenCounts counts;
  return counts;
}

}  // namespace

bool settle_sdr_grams(SdrGrams& g, const char* stored, size_t count) {
  if (!g.representable) return false;
  sort_unique(g.four);
  sort_unique(g.three);
  sort_unique(g.two);
  const SdrGramRange& r = g.range();
  // The packed form counts each list in 16 bits.
  if (g.four.size() > UINT16_MAX || g.three.size() > UINT16_MAX || g.two.size() > UINT16_MAX) return false;
  if ((!g.four.empty() && g.four.back() >= r.width) || (!g.three.empty() && g.three.back() >= r.width)) return false;
  if (r.position_bits < 16 && !g.two.empty() && g.two.back() >> r.position_bits) return false;
  uint8_t* n = thread_given_counts().n;
  // A count that wraps past 255 (only a text of great length in the core
  // range) turns the record away.
  unsigned wrapped = 0;
  for_each_given(g, [n, &wrapped](uint16_t p) { wrapped |= ++n[p] == 0; });
  // The given positions are exactly the stored ones when every stored
  // position (strictly ascending) is given and their counts add up to all
  // that was given. Each count is cleared as it is read, so the table is
  // all zero again when they do.
  const size_t total = kGramFourPositions * g.four.size() + 2 * g.three.size() + g.two.size();
  size_t sum = 0;
  unsigned disorder = 0, missing = 0;
  g.repeats.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint16_t p = load_le16(stored + 2 * i);
    disorder |= i > 0 && load_le16(stored + 2 * (i - 1)) >= p;
    const unsigned m = n[p];
    missing |= m == 0;
    sum += m;
    n[p] = 0;
    for (unsigned k = 1; k < m; ++k) g.repeats.push_back(p);
  }
  if (sum != total || wrapped) {
    std::memset(n, 0, sizeof(GivenCounts::n));
    return false;
  }
  return !disorder && !missing && g.repeats.size() <= UINT16_MAX;
}

std::vector<uint16_t> sdr_gram_positions(const SdrGrams& g) {
  std::vector<uint64_t> words(1024);
  for_each_given(g, [&words](uint16_t p) { words[p >> 6] |= uint64_t{1} << (p & 63); });
  std::vector<uint16_t> out;
  for (size_t w = 0; w < 1024; ++w)
    for (uint64_t b = words[w]; b; b &= b - 1) out.push_back(static_cast<uint16_t>(64 * w + std::countr_zero(b)));
  return out;
}

}  // namespace vesk
