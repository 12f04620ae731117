#include "index/minhash.h"

#include <immintrin.h>
// Shingles are 1 to 3 bytes: the inline form of XXH3 (the same function)
// avoids a library call per shingle.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "index/chacha12.h"
#include "model/unicode_text.h"

namespace vesk {
namespace {

// The generator seed: any fixed 32 bytes. Nothing persisted depends on it.
constexpr std::array<uint8_t, 32> kCoefficientSeed = {'v', 'e', 's', 'k', '.', 'n', 'g', 'r', 'a', 'm', '.',
                                                      'm', 'i', 'n', 'h', 'a', 's', 'h', '.', 'c', 'o', 'e',
                                                      'f', 'f', 'i', 'c', 'i', 'e', 'n', 't', 's', '!'};

// The normalised text into `out`: alphanumeric runs of the lower-cased text
// joined by single spaces.
void normalise(std::string_view text, std::string& out) {
  out.clear();
  bool gap = false;
  if (is_all_ascii(text)) {
    // At most one byte out per byte in: written through a pointer into
    // room for the whole text, the length set once at the end.
    static constexpr std::array<char, 128> kKeep = [] {
      std::array<char, 128> t{};
      for (int c = 0; c < 128; ++c) {
        const char l = ascii_lower(static_cast<char>(c));
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) t[c] = l;
      }
      return t;
    }();
    out.resize(text.size());
    char* const begin = out.data();
    char* o = begin;
    for (char ch : text) {
      const char c = kKeep[static_cast<unsigned char>(ch)];
      if (c != 0) {
        if (gap && o != begin) *o++ = ' ';
        gap = false;
        *o++ = c;
      } else {
        gap = true;
      }
    }
    out.resize(static_cast<size_t>(o - begin));
    return;
  }
  out.reserve(text.size());
  std::string lowered = to_lower_full(text);
  std::string_view s = lowered;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = next_code_point(s, i);
    if (is_unicode_alphanumeric(c)) {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(s.substr(start, i - start));
    } else {
      gap = true;
    }
  }
}

// The process coefficients, aligned for vector loads: in function order,
// and for the AVX2 kernel doubled, by groups of eight functions, the four
// even ones of a group before the four odd ones (see signature_avx2).
struct Coefficients {
  alignas(64) uint64_t a[kMinHashPermutations];
  alignas(64) uint64_t b[kMinHashPermutations];
  alignas(64) uint64_t a2_paired[kMinHashPermutations];
  alignas(64) uint64_t b2_paired[kMinHashPermutations];
};

const Coefficients& aligned_coefficients() {
  static const Coefficients c = [] {
    Coefficients r;
    const MinHashCoefficients& w = minhash_coefficients();
    for (int i = 0; i < kMinHashPermutations; ++i) {
      r.a[i] = w.a[i];
      r.b[i] = w.b[i];
      const int group = i / 8 * 8, k = i % 8;
      const int slot = group + (k % 2) * 4 + k / 2;
      r.a2_paired[slot] = 2 * w.a[i];
      r.b2_paired[slot] = 2 * w.b[i];
    }
    return r;
  }();
  return c;
}

// The reduction every kernel does. With a <= p - 1, x <= 2^31 - 1 and
// b <= p - 1, v = a * x + b <= 2^62 - 2^32, so one fold of the bits from
// 2^31 up onto the low 31 (2^31 = 1 mod p) gives t <= 2^32 - 3 = 2p - 1: a
// 32-bit number that one conditional subtraction of p reduces. The vector
// kernels take that subtraction as an unsigned minimum of t and t - p (for
// t < p the difference wraps above t).
inline uint32_t fold_once(uint64_t v) { return static_cast<uint32_t>((v & kMinHashPrime) + (v >> 31)); }

void signature_scalar(const uint64_t* xs, size_t n, const Coefficients& c, uint32_t* out) {
  for (int i = 0; i < kMinHashPermutations; ++i) out[i] = 0xffffffffu;
  for (size_t k = 0; k < n; ++k)
    for (int i = 0; i < kMinHashPermutations; ++i) {
      const uint32_t t = fold_once(xs[k] * c.a[i] + c.b[i]);
      const uint32_t r = t >= kMinHashPrime ? t - static_cast<uint32_t>(kMinHashPrime) : t;
      out[i] = r < out[i] ? r : out[i];
    }
}

__attribute__((target("avx512f"))) inline __m512i fold_once(__m512i v, __m512i low31) {
  return _mm512_add_epi64(_mm512_and_si512(v, low31), _mm512_srli_epi64(v, 31));
}

// Eight functions per step: two 32x32->64-bit multiplies (the even and the
// odd functions of a group of eight) by the doubled coefficients, so that
// each 64-bit lane holds 2v = 2(a * x + b) < 2^63: its high half is
// v >> 31, its low half twice the low 31 bits of v. Two blends gather the
// high and the low halves of the even and the odd lanes into 32-bit lanes
// in function order, and the fold (v >> 31) + (v mod 2^31) is one shift and
// one add there, before the reduction and the running minimum. An unreached
// position keeps 2^32 - 1. The functions go in blocks of 32 over all
// shingles, so that a block's four minimums stay in registers (sixteen
// would not fit).
__attribute__((target("avx2"))) void signature_avx2(const uint64_t* xs, size_t n, const Coefficients& c,
                                                    uint32_t* out) {
  constexpr int kBlock = 4;  // steps of eight functions
  const __m256i p = _mm256_set1_epi32(static_cast<int>(kMinHashPrime));
  for (int first = 0; first < kMinHashPermutations; first += 8 * kBlock) {
    const auto* a = reinterpret_cast<const __m256i*>(c.a2_paired + first);
    const auto* b = reinterpret_cast<const __m256i*>(c.b2_paired + first);
    __m256i m[kBlock];
    for (auto& v : m) v = _mm256_set1_epi32(-1);
    for (size_t k = 0; k < n; ++k) {
      const __m256i x = _mm256_set1_epi64x(static_cast<long long>(xs[k]));
      for (int j = 0; j < kBlock; ++j) {
        const __m256i even =
            _mm256_add_epi64(_mm256_mul_epu32(x, _mm256_load_si256(a + 2 * j)), _mm256_load_si256(b + 2 * j));
        const __m256i odd =
            _mm256_add_epi64(_mm256_mul_epu32(x, _mm256_load_si256(a + 2 * j + 1)), _mm256_load_si256(b + 2 * j + 1));
        const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa);
        const __m256i low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
        const __m256i t = _mm256_add_epi32(high, _mm256_srli_epi32(low, 1));
        m[j] = _mm256_min_epu32(m[j], _mm256_min_epu32(t, _mm256_sub_epi32(t, p)));
      }
    }
    for (int j = 0; j < kBlock; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + first + 8 * j), m[j]);
  }
}

// GCC 12 takes the unused pass-through operand inside its own AVX-512
// intrinsics for an uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Sixteen functions per step: the same folds in 64-bit lanes for two
// groups of eight, one permute taking the sixteen 32-bit results in
// function order.
__attribute__((target("avx512f"))) void signature_avx512(const uint64_t* xs, size_t n, const Coefficients& c,
                                                        uint32_t* out) {
  constexpr int kSteps = kMinHashPermutations / 16;
  __m512i m[kSteps];
  const __m512i low31 = _mm512_set1_epi64(static_cast<long long>(kMinHashPrime));
  const __m512i p = _mm512_set1_epi32(static_cast<int>(kMinHashPrime));
  const __m512i lows = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  for (auto& v : m) v = _mm512_set1_epi32(-1);
  for (size_t k = 0; k < n; ++k) {
    const __m512i x = _mm512_set1_epi64(static_cast<long long>(xs[k]));
    for (int j = 0; j < kSteps; ++j) {
      const uint64_t* a = c.a + 16 * j;
      const uint64_t* b = c.b + 16 * j;
      const __m512i first =
          fold_once(_mm512_add_epi64(_mm512_mul_epu32(x, _mm512_load_si512(a)), _mm512_load_si512(b)), low31);
      const __m512i second =
          fold_once(_mm512_add_epi64(_mm512_mul_epu32(x, _mm512_load_si512(a + 8)), _mm512_load_si512(b + 8)), low31);
      const __m512i t = _mm512_permutex2var_epi32(first, lows, second);
      m[j] = _mm512_min_epu32(m[j], _mm512_min_epu32(t, _mm512_sub_epi32(t, p)));
    }
  }
  for (int j = 0; j < kSteps; ++j) _mm512_storeu_si512(out + 16 * j, m[j]);
}
#pragma GCC diagnostic pop

// The same with the fold in 32-bit lanes, where the processor can shift a
// pair of 32-bit halves as one: the low and the high halves of the sixteen
// products go into two vectors by two permutes, and v >> 31 (below 2^31) is
// one funnel shift of the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512vbmi2"))) void signature_avx512_vbmi2(const uint64_t* xs, size_t n,
                                                                          const Coefficients& c, uint32_t* out) {
  constexpr int kSteps = kMinHashPermutations / 16;
  __m512i m[kSteps];
  const __m512i p = _mm512_set1_epi32(static_cast<int>(kMinHashPrime));
  const __m512i lows = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i highs = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  for (auto& v : m) v = _mm512_set1_epi32(-1);
  for (size_t k = 0; k < n; ++k) {
    const __m512i x = _mm512_set1_epi64(static_cast<long long>(xs[k]));
    for (int j = 0; j < kSteps; ++j) {
      const uint64_t* a = c.a + 16 * j;
      const uint64_t* b = c.b + 16 * j;
      const __m512i first = _mm512_add_epi64(_mm512_mul_epu32(x, _mm512_load_si512(a)), _mm512_load_si512(b));
      const __m512i second = _mm512_add_epi64(_mm512_mul_epu32(x, _mm512_load_si512(a + 8)), _mm512_load_si512(b + 8));
      const __m512i low = _mm512_permutex2var_epi32(first, lows, second);
      const __m512i high = _mm512_permutex2var_epi32(first, highs, second);
      const __m512i t = _mm512_add_epi32(_mm512_and_si512(low, p), _mm512_shrdi_epi32(low, high, 31));
      m[j] = _mm512_min_epu32(m[j], _mm512_min_epu32(t, _mm512_sub_epi32(t, p)));
    }
  }
  for (int j = 0; j < kSteps; ++j) _mm512_storeu_si512(out + 16 * j, m[j]);
}
#pragma GCC diagnostic pop

using SignatureFn = void (*)(const uint64_t*, size_t, const Coefficients&, uint32_t*);
SignatureFn pick_signature_fn() {
  __builtin_cpu_init();  // may run before the runtime's own initialisation
  if (__builtin_cpu_supports("avx512f"))
    return __builtin_cpu_supports("avx512vbmi2") ? signature_avx512_vbmi2 : signature_avx512;
  return __builtin_cpu_supports("avx2") ? signature_avx2 : signature_scalar;
}

}  // namespace

namespace {
// The calling thread's normalised-text buffer; out of line so that the
// thread-local address is looked up once per text.
[[gnu::noinline]] std::string& normalised_buffer() {
  static thread_local std::string norm;
  return norm;
}

// The shingles of the bytes [p, p + len), len >= 3, into `out`.
void window_shingles(const char* p, size_t len, std::vector<uint64_t>& out) {
  out.resize(len - 2);
  for (size_t i = 0; i + 3 <= len; ++i) out[i] = XXH3_64bits(p + i, 3) & kShingleMask;
}
}  // namespace

void shingle_hashes(std::string_view text, std::vector<uint64_t>& out) {
  out.clear();
  std::string& norm = normalised_buffer();
  normalise(text, norm);
  const size_t n = norm.size();
  if (n == 0) return;
  if (n < 3) {
    out.push_back(XXH3_64bits(norm.data(), n) & kShingleMask);
    return;
  }
  window_shingles(norm.data(), n, out);
}

std::vector<uint64_t> shingle_text(std::string_view text) {
  std::vector<uint64_t> out;
  shingle_hashes(text, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const MinHashCoefficients& minhash_coefficients() {
  static const MinHashCoefficients c = [] {
    MinHashCoefficients r;
    ChaCha12Rng rng(kCoefficientSeed);
    auto draw = [&rng] { return rng.next_u64(); };
    for (auto& v : r.a) v = uniform_in(draw, 1, kMinHashPrime - 2);  // [1, 2^31 - 2]
    for (auto& v : r.b) v = uniform_in(draw, 0, kMinHashPrime - 1);  // [0, 2^31 - 2]
    return r;
  }();
  return c;
}

void compact_signature(const std::vector<uint64_t>& shingles, CompactSignature& out) {
  static const SignatureFn fn = pick_signature_fn();
  fn(shingles.data(), shingles.size(), aligned_coefficients(), out.data());
}

namespace {

// The minimum over `n` rows of 128 values, function by function, into
// `out`: the rows are read in blocks of 64 functions, whose eight running
// minimums stay in registers.
__attribute__((target("avx2"))) void min_of_rows_avx2(const uint32_t* const* rows, size_t n, uint32_t* out) {
  constexpr int kRegs = 8;  // running minimums: 64 functions a pass
  for (int first = 0; first < kMinHashPermutations; first += 8 * kRegs) {
    __m256i m[kRegs];
    for (auto& v : m) v = _mm256_set1_epi32(-1);
    for (size_t k = 0; k < n; ++k) {
      const auto* r = reinterpret_cast<const __m256i*>(rows[k] + first);
      for (int j = 0; j < kRegs; ++j) m[j] = _mm256_min_epu32(m[j], _mm256_loadu_si256(r + j));
    }
    auto* o = reinterpret_cast<__m256i*>(out + first);
    for (int j = 0; j < kRegs; ++j) _mm256_storeu_si256(o + j, m[j]);
  }
}

}  // namespace

WordValueCache::WordValueCache()
    : keys_(new (std::align_val_t{64}) uint8_t[(size_t{1} << kSlotBits) * kKeyBytes]),
      states_(new std::atomic<uint8_t>[size_t{1} << kSlotBits]()),
      rows_(new (std::align_val_t{64}) uint8_t[(size_t{1} << kSlotBits) * sizeof(CompactSignature)]) {}

void WordValueCache::Deleter::operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{64}); }

namespace {

// A word's key: its `len` bytes (len <= 32) from p, the rest zero. No
// normalised text holds a zero byte, so the key fixes the word. p must have
// 32 bytes readable.
__attribute__((target("avx2"))) inline __m256i word_key(const char* p, size_t len) {
  static constexpr std::array<uint8_t, 64> kKeep = [] {
    std::array<uint8_t, 64> t{};
    for (int i = 0; i < 32; ++i) t[i] = 0xff;
    return t;
  }();
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeep.data() + 32 - len));
  return _mm256_and_si256(bytes, keep);
}

// What a thread signing through the cache keeps between texts.
struct SignScratch {
  std::vector<const uint32_t*> rows;  // the text's cached rows
  std::vector<uint64_t> shingles;     // one word's shingles
  CompactSignature one;               // one word's minimums, when it is not cached
  CompactSignature apart;             // the minimum of such words' minimums
};
[[gnu::noinline]] SignScratch& sign_scratch() {
  static thread_local SignScratch scratch;
  return scratch;
}

}  // namespace

bool text_signature(std::string_view text, CompactSignature& out, WordValueCache& cache) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  if (avx2) return cache.sign_avx2(text, out);
  std::vector<uint64_t>& shingles = sign_scratch().shingles;
  shingle_hashes(text, shingles);
  if (shingles.empty()) return false;
  compact_signature(shingles, out);
  return true;
}

__attribute__((target("avx2"))) bool WordValueCache::sign_avx2(std::string_view text, CompactSignature& out) {
  static const SignatureFn fn = pick_signature_fn();
  const Coefficients& c = aligned_coefficients();
  std::string& norm = normalised_buffer();
  normalise(text, norm);
  const size_t n = norm.size();
  if (n == 0) return false;
  if (n < 3) {
    const uint64_t x = XXH3_64bits(norm.data(), n) & kShingleMask;
    fn(&x, 1, c, out.data());
    return true;
  }
  // Keys are read 32 bytes at a time from any word's start.
  norm.append(kKeyBytes, '\0');
  const char* const t = norm.data();
  constexpr size_t kWays = size_t{1} << kWayBits;
  auto row_of = [this](size_t slot) {
    return reinterpret_cast<uint32_t*>(rows_.get() + slot * sizeof(CompactSignature));
  };
  SignScratch& scratch = sign_scratch();
  std::vector<const uint32_t*>& rows = scratch.rows;
  rows.clear();
  bool apart = false;
  auto sign_apart = [&](const char* p, size_t len) {
    window_shingles(p, len, scratch.shingles);
    fn(scratch.shingles.data(), scratch.shingles.size(), c, scratch.one.data());
    if (!apart) {
      scratch.apart = scratch.one;
      apart = true;
    } else {
      for (int i = 0; i < kMinHashPermutations; ++i) scratch.apart[i] = std::min(scratch.apart[i], scratch.one[i]);
    }
  };
  // Word by word: the shingles starting in [s, next), whose windows lie in
  // [s, min(next + 2, n)). A word met twice in a text lists its row twice,
  // which leaves the minimums as they are.
  for (size_t s = 0; s < n;) {
    const void* space = std::memchr(t + s, ' ', n - s);
    const size_t next = space ? static_cast<size_t>(static_cast<const char*>(space) - t) + 1 : n;
    const size_t len = std::min(next + 2, n) - s;
    const char* const p = t + s;
    s = next;
    if (len < 3) continue;
    if (len > kKeyBytes) {
      sign_apart(p, len);
      continue;
    }
    const __m256i key = word_key(p, len);
    alignas(32) uint64_t k[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), key);
    const uint64_t h = (k[0] * 0x9e3779b97f4a7c15ull) ^ (k[1] * 0xc2b2ae3d27d4eb4full) ^
                       (k[2] * 0x165667b19e3779f9ull) ^ (k[3] * 0x27d4eb2f165667c5ull);
    const size_t set = static_cast<size_t>((h ^ (h >> 29)) * 0x94d049bb133111ebull >> (64 - kSlotBits + kWayBits))
                       << kWayBits;
    // The whole slots hold their words; a free one ends the set's taken
    // ones, since slots are taken in order.
    size_t way = 0;
    bool found = false;
    for (; way < kWays; ++way) {
      const uint8_t state = states_[set + way].load(std::memory_order_acquire);
      if (state == kFree) break;
      if (state != kWhole) continue;
      const __m256i stored = _mm256_load_si256(reinterpret_cast<const __m256i*>(keys_.get() + (set + way) * kKeyBytes));
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(stored, key)) == -1) {
        found = true;
        break;
      }
    }
    if (found) {
      rows.push_back(row_of(set + way));
      continue;
    }
    // A free slot of the set, taken before it is written: the word's row,
    // then its key, made whole at once.
    size_t taken = kWays;
    for (; way < kWays; ++way) {
      uint8_t expected = kFree;
      if (states_[set + way].compare_exchange_strong(expected, kTaken, std::memory_order_relaxed)) {
        taken = way;
        break;
      }
    }
    if (taken == kWays) {
      sign_apart(p, len);
      continue;
    }
    uint32_t* row = row_of(set + taken);
    window_shingles(p, len, scratch.shingles);
    fn(scratch.shingles.data(), scratch.shingles.size(), c, row);
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys_.get() + (set + taken) * kKeyBytes), key);
    states_[set + taken].store(kWhole, std::memory_order_release);
    rows.push_back(row);
  }
  if (apart) rows.push_back(scratch.apart.data());
  min_of_rows_avx2(rows.data(), rows.size(), out.data());
  return true;
}

bool compact_signature_by(SignatureCode code, const std::vector<uint64_t>& shingles, CompactSignature& out) {
  __builtin_cpu_init();
  SignatureFn fn = signature_scalar;
  if (code == SignatureCode::Avx2) {
    if (!__builtin_cpu_supports("avx2")) return false;
    fn = signature_avx2;
  } else if (code == SignatureCode::Avx512) {
    if (!__builtin_cpu_supports("avx512f")) return false;
    fn = signature_avx512;
  } else if (code == SignatureCode::Avx512Vbmi2) {
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vbmi2")) return false;
    fn = signature_avx512_vbmi2;
  }
  fn(shingles.data(), shingles.size(), aligned_coefficients(), out.data());
  return true;
}

MinHashSignature minhash_signature(const MinHashCoefficients& c, const std::vector<uint64_t>& shingles) {
  MinHashSignature sig;
  if (&c == &minhash_coefficients()) {
    CompactSignature s;
    compact_signature(shingles, s);
    for (int i = 0; i < kMinHashPermutations; ++i) sig[i] = s[i] == 0xffffffffu ? ~uint64_t{0} : s[i];
    return sig;
  }
  sig.fill(~uint64_t{0});
  for (uint64_t x : shingles)
    for (int i = 0; i < kMinHashPermutations; ++i) sig[i] = std::min(sig[i], (x * c.a[i] + c.b[i]) % kMinHashPrime);
  return sig;
}

}  // namespace vesk
