#include "storage/packed_sdr.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <immintrin.h>
#include <type_traits>

#include "base/coding.h"

namespace vesk {
namespace {

struct FromValues {
  const uint16_t* p;
  uint16_t operator[](size_t i) const { return p[i]; }
  const char* bytes() const { return reinterpret_cast<const char*>(p); }
};
struct FromLittleEndian {
  const char* p;
  const char* bytes() const { return p; }
  uint16_t operator[](size_t i) const {
    if constexpr (std::endian::native == std::endian::little) {
      uint16_t v;
      std::memcpy(&v, p + 2 * i, sizeof v);
      return v;
    } else {
      return get_le<uint16_t>(p + 2 * i);
    }
  }
};

size_t round_up8(size_t n) { return (n + 7) & ~size_t{7}; }

// The low nibbles of `n` positions, two to a byte: four positions at a
// time when they are little-endian 16-bit values in memory.
template <class Source>
void pack_nibbles(const Source& src, size_t n, uint8_t* __restrict out) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const char* le = src.bytes();
    for (; i + 4 <= n; i += 4) {
      uint64_t x;
      std::memcpy(&x, le + 2 * i, 8);
      x &= 0x000f000f000f000full;
      x |= x >> 12;  // the nibbles of positions i and i + 1 in bits 0-7, of i + 2 and i + 3 in bits 32-39
      out[i >> 1] = static_cast<uint8_t>(x);
      out[(i >> 1) + 1] = static_cast<uint8_t>(x >> 32);
    }
  }
  for (; i + 1 < n; i += 2) out[i >> 1] = static_cast<uint8_t>((src[i] & 15) | (src[i + 1] & 15) << 4);
  if (n & 1) out[n >> 1] = static_cast<uint8_t>(src[n - 1] & 15);
}

// The bucket code bit by bit and the nibbles, for any processor.
template <class Source>
void write_code_portable(const Source& src, size_t n, size_t code_words, uint64_t* code, uint8_t* nibbles) {
  std::memset(code, 0, 8 * code_words);
  // The bits of one word gather in a register and the word is stored at
  // every step, so no branch waits on where the words change: the code bits
  // ascend, and the last store to a word holds all of its bits. Even and
  // odd positions gather apart, in two chains that run side by side, and
  // meet at the end.
  uint64_t odd_code[(65536 + PackedSdr::kBuckets) / 64 + 1];
  std::memset(odd_code, 0, 8 * code_words);
  uint64_t even_word = 0, odd_word = 0;
  size_t even_at = 0, odd_at = 0;
  auto add = [](size_t bit, uint64_t& word, size_t& at, uint64_t* into) {
    word = ((bit >> 6) == at ? word : 0) | uint64_t{1} << (bit & 63);
    at = bit >> 6;
    into[at] = word;
  };
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    add(i + (src[i] >> 4), even_word, even_at, code);
    add(i + 1 + (src[i + 1] >> 4), odd_word, odd_at, odd_code);
  }
  if (i < n) add(i + (src[i] >> 4), even_word, even_at, code);
  for (size_t k = 0; k < code_words; ++k) code[k] |= odd_code[k];
  pack_nibbles(src, n, nibbles);
}

// ---- The coded form's bucket code and nibbles, eight positions a step ------

bool has_avx512_code() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

#define VESK_CODE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))

// Eight positions a step in 64-bit lanes: the code bit c = i + p / 16 and
// the word c / 64 it falls in, which ascend from lane to lane. Lanes of one
// word are gathered into the last of them by three shifted ORs, the word
// the step before ended on is ORed into this step's first lanes, and the
// last lane of each word stores the word whole: the stores of later steps
// hold every bit of the earlier ones to the same word. No step waits on the
// one before but for that one word. Here and below, `le` holds the positions
// as little-endian 16-bit values at any byte (a record log entry's are not
// aligned): they are loaded by unaligned vector loads or copied out.
VESK_CODE_TARGET void write_code_avx512(const char* le, size_t n, uint64_t* code) {
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  const __m512i none = _mm512_set1_epi64(-1);  // no word: a lane past the end
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i low6 = _mm512_set1_epi64(63);
  const __m512i last_lane = _mm512_set1_epi64(7);
  __m512i prev_word = none, prev_bits = zero;
  for (size_t i = 0; i < n; i += 8) {
    const size_t left = n - i;
    const __mmask8 valid = static_cast<__mmask8>(left >= 8 ? 0xff : (1u << left) - 1);
    const __m512i pos = _mm512_cvtepu16_epi64(_mm_maskz_loadu_epi16(valid, le + 2 * i));
    const __m512i c =
        _mm512_add_epi64(_mm512_srli_epi64(pos, 4), _mm512_add_epi64(lane, _mm512_set1_epi64(static_cast<long long>(i))));
    const __m512i word = _mm512_mask_blend_epi64(valid, none, _mm512_srli_epi64(c, 6));
    __m512i bits = _mm512_maskz_sllv_epi64(valid, one, _mm512_and_si512(c, low6));
    // Lane j takes lane j - s's bits when they share a word (the lanes of a
    // word are side by side).
    bits = _mm512_mask_or_epi64(bits, _mm512_cmpeq_epi64_mask(_mm512_alignr_epi64(word, none, 7), word), bits,
                                _mm512_alignr_epi64(bits, zero, 7));
    bits = _mm512_mask_or_epi64(bits, _mm512_cmpeq_epi64_mask(_mm512_alignr_epi64(word, none, 6), word), bits,
                                _mm512_alignr_epi64(bits, zero, 6));
    bits = _mm512_mask_or_epi64(bits, _mm512_cmpeq_epi64_mask(_mm512_alignr_epi64(word, none, 4), word), bits,
                                _mm512_alignr_epi64(bits, zero, 4));
    bits = _mm512_mask_or_epi64(bits, _mm512_cmpeq_epi64_mask(word, prev_word), bits, prev_bits);
    // The last lane of each word: the next lane's word differs.
    const __mmask8 store = _mm512_mask_cmpneq_epi64_mask(valid, word, _mm512_alignr_epi64(none, word, 1));
    // The words stored are nearly always consecutive (a word without a 1
    // bit takes 64 empty buckets in a row): then they are stored side by
    // side, from the first lane's word on; else each where it belongs.
    const size_t m = std::min<size_t>(left, 8);
    // The positions may lie at any byte (a record log entry's do): read
    // one by one, they are copied out, not loaded as 16-bit values in place.
    uint16_t head, tail;
    std::memcpy(&head, le + 2 * i, sizeof head);
    std::memcpy(&tail, le + 2 * (i + m - 1), sizeof tail);
    const size_t first = (i + (head >> 4)) >> 6, last = (i + m - 1 + (tail >> 4)) >> 6;
    const unsigned stored = static_cast<unsigned>(std::popcount(static_cast<unsigned>(store)));
    if (last - first + 1 == stored) [[likely]] {
      _mm512_mask_storeu_epi64(code + first, static_cast<__mmask8>((1u << stored) - 1),
                               _mm512_maskz_compress_epi64(store, bits));
    } else {
      _mm512_mask_i64scatter_epi64(code, store, word, bits, 8);
    }
    prev_word = _mm512_permutexvar_epi64(last_lane, word);
    prev_bits = _mm512_permutexvar_epi64(last_lane, bits);
  }
}

// Thirty-two nibbles a step: each pair of positions (one 32-bit lane) gives
// the byte low | high << 4.
VESK_CODE_TARGET void write_nibbles_avx512(const char* le, size_t n, uint8_t* out) {
  const __m512i low4 = _mm512_set1_epi32(0x000f000f);
  for (size_t i = 0; i < n; i += 32) {
    const size_t left = n - i;
    const __mmask32 valid = left >= 32 ? ~__mmask32{0} : (__mmask32{1} << left) - 1;
    const __m512i x = _mm512_and_si512(_mm512_maskz_loadu_epi16(valid, le + 2 * i), low4);
    const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_or_si512(x, _mm512_srli_epi32(x, 12)));
    const size_t count = std::min<size_t>(16, (left + 1) / 2);
    _mm_mask_storeu_epi8(out + i / 2, static_cast<__mmask16>((1u << count) - 1), bytes);
  }
}

// Whether some position is above the next one (or, `strict`, not below
// it), 32 pairs a step.
VESK_CODE_TARGET bool out_of_order_avx512(const char* le, size_t n, bool strict) {
  if (n < 2) return false;
  __mmask32 bad = 0;
  for (size_t i = 0; i + 1 < n; i += 32) {
    const size_t pairs = n - 1 - i;
    const __mmask32 valid = pairs >= 32 ? ~__mmask32{0} : (__mmask32{1} << pairs) - 1;
    const __m512i a = _mm512_maskz_loadu_epi16(valid, le + 2 * i);
    const __m512i b = _mm512_maskz_loadu_epi16(valid, le + 2 * (i + 1));
    bad |= strict ? _mm512_mask_cmpge_epu16_mask(valid, a, b) : _mm512_mask_cmpgt_epu16_mask(valid, a, b);
  }
  return bad != 0;
}

#undef VESK_CODE_TARGET

constexpr size_t kBlocks = PackedSdr::kBlockCount;

// The bytes each form of `count` positions takes. The coded form's code
// words follow from the count and the last position alone: its last 1 bit
// is code bit (count - 1) + last / 16.
size_t plain_bytes(size_t count) { return round_up8(PackedSdr::kHeaderSize + 2 * count); }
size_t blocks_bytes(size_t body) { return round_up8(PackedSdr::kHeaderSize + kBlocks + body); }
size_t code_words_of(size_t count, uint16_t last) { return (count + (last >> 4) + 63) / 64; }
size_t coded_bytes(size_t count, size_t code_words) {
  return round_up8(PackedSdr::kHeaderSize + 8 * code_words + (count + 1) / 2);
}

// The width of the steps of an ascending list of the grams form
// (packed_sdr.h), and the list's bits.
template <class List>
unsigned gram_step_width(const List& list) {
  uint32_t largest = 0;
  for (size_t i = 1; i < list.size(); ++i) largest = std::max<uint32_t>(largest, list[i] - list[i - 1]);
  return static_cast<unsigned>(std::bit_width(largest));
}
template <class List>
size_t gram_list_bits(const List& list, unsigned bits) {
  if (list.empty()) return 0;
  return kGramWidthBits + bits + (list.size() - 1) * gram_step_width(list);
}
// Bits of the grams form's lists.
size_t gram_bits(const SdrGrams& g) {
  const SdrGramRange& r = g.range();
  return gram_list_bits(g.four, r.residue_bits) + gram_list_bits(g.three, r.residue_bits) +
         gram_list_bits(g.two, r.position_bits) + gram_list_bits(g.repeats, r.position_bits);
}
// The body: the bits, then the zero bytes a read past them may load.
size_t gram_body_bytes(const SdrGrams& g) { return (gram_bits(g) + 7) / 8 + kGramPadding; }

// Appends values of `bits` bits to a little-endian bit stream.
class BitWriter {
 public:
  // `end`: where the memory written to ends. Whole words are stored, zero
  // past the bits held so far, so no byte before `end` is left other than
  // the stream's or zero; bytes past finish() that no store reached are
  // left as they were.
  BitWriter(uint8_t* out, uint8_t* end) : out_(out), end_(end) {}
  // v below 2^bits, bits at most 32.
  void put(uint32_t v, unsigned bits) {
    acc_ |= uint64_t{v} << fill_;
    fill_ += bits;
    if (std::endian::native == std::endian::little && end_ - out_ >= 8) {
      // The whole register is stored and the pointer moves past its whole
      // bytes: no loop whose count changes from one value to the next (its
      // exits were mispredicted). The bytes past them hold the bits still
      // to come, or zero.
      std::memcpy(out_, &acc_, 8);
      const unsigned whole = fill_ & ~7u;
      out_ += whole / 8;
      acc_ >>= whole;
      fill_ -= whole;
      return;
    }
    for (; fill_ >= 8; fill_ -= 8, acc_ >>= 8) *out_++ = static_cast<uint8_t>(acc_);
  }
  uint8_t* finish() {
    if (fill_) *out_++ = static_cast<uint8_t>(acc_);
    return out_;
  }
  // One ascending list of the grams form (packed_sdr.h), values below 2^bits.
  template <class List>
  void put_gram_list(const List& list, unsigned bits) {
    if (list.empty()) return;
    const unsigned width = gram_step_width(list);
    put(width, kGramWidthBits);
    put(list[0], bits);
    for (size_t i = 1; i < list.size(); ++i) put(list[i] - list[i - 1], width);
  }

 private:
  uint8_t* out_;
  uint8_t* const end_;
  uint64_t acc_ = 0;
  unsigned fill_ = 0;
};

// The distinct positions of a grams form, ascending, read straight from its
// bit stream: each value sets the positions it gives in the calling thread's
// 65,536-bit set, which is then read out in order into the thread's buffer
// and left empty. A cycle unpacks every record's SDR; making the lists first
// (grams()) cost four allocations and a copy of every value per record, and
// growing the result one position at a time a check per position.
std::vector<uint16_t> gram_stream_positions(const PackedSdr& s) {
  struct Scratch {
    uint64_t set[1024] = {};
    uint16_t positions[65536];
  };
  static thread_local Scratch scratch;
  Scratch& t = scratch;  // looked up once: in a shared library a use can be a call
  uint64_t* words = t.set;
  const auto mark = [words](uint16_t p) { words[p >> 6] |= uint64_t{1} << (p & 63); };
  const SdrGramRange& r = s.gram_range();
  const uint16_t* counts = s.gram_counts();
  const uint8_t* b = s.gram_bits();
  size_t at = for_each_gram_value(b, 0, counts[0], r.residue_bits, [&](uint32_t x) {
    for (uint32_t off : r.offsets) mark(r.position(x + off));
  });
  at = for_each_gram_value(b, at, counts[1], r.residue_bits, [&](uint32_t x) {
    mark(r.position(x));
    mark(r.position(x + r.second));
  });
  for_each_gram_value(b, at, counts[2], r.position_bits, [&](uint32_t p) { mark(static_cast<uint16_t>(p)); });
  // The repeats name positions given more than once: the set has them.
  uint16_t* out = t.positions;
  for (size_t w = 0; w < 1024; ++w) {
    for (uint64_t bits = words[w]; bits; bits &= bits - 1)
      *out++ = static_cast<uint16_t>(64 * w + std::countr_zero(bits));
    words[w] = 0;
  }
  return std::vector<uint16_t>(t.positions, out);
}

}  // namespace

bool PackedSdr::coded_by_default() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512bitalg") && __builtin_cpu_supports("popcnt");
  return yes;
}

size_t PackedSdr::byte_size() const {
  if (form() == Form::kCoded) return kHeaderSize + 8 * size_t{code_words_} + nibble_bytes();
  if (form() == Form::kBlocks) return kHeaderSize + kBlockCount + body_size();
  if (form() == Form::kGrams) return kHeaderSize + code_words_;
  return kHeaderSize + (reinterpret_cast<const uint8_t*>(plain_) == bytes() ? 2 * size_t{count_} : 0);
}

const PackedSdr& PackedSdr::plain_view_into(void* at, std::span<const uint16_t> positions) {
  PackedSdr* s = new (at) PackedSdr();
  s->count_ = static_cast<uint32_t>(positions.size());
  s->form_ = static_cast<uint8_t>(Form::kPlain);
  s->plain_ = positions.data();
  return *s;
}

const PackedSdr* PackedSdr::adopt_in_place(const void* at, size_t size) {
  if (size < kHeaderSize || static_cast<const PackedSdr*>(at)->form_ == static_cast<uint8_t>(Form::kPlain)) {
    return nullptr;
  }
  // Every other form's checks only read.
  return adopt(const_cast<void*>(at), size);
}

const PackedSdr* PackedSdr::adopt(void* at, size_t size) {
  if (size < kHeaderSize || size % 8 != 0) return nullptr;
  PackedSdr* s = static_cast<PackedSdr*>(at);
  const size_t n = s->count_;
  const uint8_t* b = s->bytes();
  const size_t avail = size - kHeaderSize;
  size_t used = 0;
  uint64_t union_bytes;
  std::memcpy(&union_bytes, reinterpret_cast<const char*>(s) + 8, 8);
  switch (s->form_) {
    case static_cast<uint8_t>(Form::kCoded): {
      if (s->core_ != 0 || union_bytes != 0) return nullptr;
      // The code holds one 1 bit per position and at most one 0 bit per
      // bucket before the last 1.
      if (s->code_words_ > (n + kBuckets + 63) / 64) return nullptr;
      used = 8 * size_t{s->code_words_} + (n + 1) / 2;
      if (used > avail) return nullptr;
      size_t ones = 0;
      uint64_t word = 0;
      for (size_t w = 0; w < s->code_words_; ++w) {
        std::memcpy(&word, b + 8 * w, 8);
        ones += static_cast<size_t>(std::popcount(word));
      }
      if (ones != n) return nullptr;
      // The code ends with its last 1 bit's word, and that bit's bucket
      // (its code bit less the 1 bits before it) is one of the 4,096: a
      // count looks each position up in a 65,536-bit set.
      if (s->code_words_ != 0) {
        if (word == 0) return nullptr;
        const size_t last_bit = 64 * (size_t{s->code_words_} - 1) + 63 - static_cast<size_t>(std::countl_zero(word));
        if (last_bit - (n - 1) >= kBuckets) return nullptr;
      }
      break;
    }
    case static_cast<uint8_t>(Form::kPlain): {
      if (s->core_ != 0 || s->code_words_ != 0 || union_bytes != 0) return nullptr;
      used = 2 * n;
      if (used > avail) return nullptr;
      s->plain_ = reinterpret_cast<const uint16_t*>(b);
      break;
    }
    case static_cast<uint8_t>(Form::kBlocks): {
      if (s->core_ != 0 || union_bytes != 0 || avail < kBlockCount) return nullptr;
      size_t body = 0, count = 0;
      for (size_t i = 0; i < kBlockCount; ++i) {
        if (b[i] > kBitmapHead) return nullptr;
        body += b[i];
      }
      if (body != s->code_words_) return nullptr;
      used = kBlockCount + body;
      if (used > avail) return nullptr;
      const uint8_t* d = b + kBlockCount;
      for (size_t i = 0; i < kBlockCount; ++i) {
        if (b[i] == kBitmapHead) {
          for (size_t w = 0; w < 4; ++w) {
            uint64_t word;
            std::memcpy(&word, d + 8 * w, 8);
            count += static_cast<size_t>(std::popcount(word));
          }
        } else {
          count += b[i];
        }
        d += b[i];
      }
      if (count != n) return nullptr;
      break;
    }
    case static_cast<uint8_t>(Form::kGrams): {
      if (s->core_ > 1) return nullptr;
      used = s->code_words_;
      if (used > avail || used < kGramPadding) return nullptr;
      // Walk the four lists' heads: every field starts at or before the
      // byte kGramPadding + 1 bytes from the stream's end, as in a stream
      // the packer wrote (its fields are at least a bit long and start
      // before its bits end), so that the 4-byte load of a field, by a
      // count or by positions(), stays inside the stream.
      const SdrGramRange& r = s->gram_range();
      const unsigned bits[4] = {r.residue_bits, r.residue_bits, r.position_bits, r.position_bits};
      if (used < kGramPadding + 1 && (s->lists_[0] | s->lists_[1] | s->lists_[2] | s->lists_[3]) != 0) return nullptr;
      const size_t last_byte = used - kGramPadding - 1;
      size_t bit = 0;
      size_t given = 0;
      for (size_t l = 0; l < 4; ++l) {
        const size_t m = s->lists_[l];
        if (m == 0) continue;
        if ((bit >> 3) > last_byte) return nullptr;
        uint8_t head[4] = {};
        std::memcpy(head, b + (bit >> 3), std::min<size_t>(4, avail - (bit >> 3)));
        const uint32_t v = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 24;
        const size_t width = (v >> (bit & 7)) & ((1u << kGramWidthBits) - 1);
        if (width > 24) return nullptr;
        const size_t first = bit + kGramWidthBits;
        const size_t last = m == 1 ? first : first + bits[l] + (m - 2) * width;
        if ((last >> 3) > last_byte) return nullptr;
        bit = first + bits[l] + (m - 1) * width;
        given += l == 0 ? m * kGramFourPositions : l == 1 ? 2 * m : l == 2 ? m : 0;
      }
      // The stream's length is its bits' and the padding, as written.
      if ((bit + 7) / 8 + kGramPadding != used) return nullptr;
      if (given < s->lists_[3] || given - s->lists_[3] != n) return nullptr;
      break;
    }
    default:
      return nullptr;
  }
  if (((kHeaderSize + used + 7) & ~size_t{7}) != size) return nullptr;
  return s;
}

std::vector<uint16_t> PackedSdr::positions() const {
  if (form() == Form::kPlain) {
    const std::span<const uint16_t> p = plain();
    return std::vector<uint16_t>(p.begin(), p.end());
  }
  if (form() == Form::kGrams) return gram_stream_positions(*this);
  std::vector<uint16_t> out;
  out.reserve(count_);
  if (form() == Form::kBlocks) {
    const uint8_t* d = body();
    for (size_t b = 0; b < kBlockCount; ++b) {
      const size_t n = heads()[b];
      const uint16_t base = static_cast<uint16_t>(b << 8);
      if (n == kBitmapHead) {
        for (size_t w = 0; w < 4; ++w) {
          uint64_t word;
          std::memcpy(&word, d + 8 * w, 8);
          for (; word; word &= word - 1) out.push_back(static_cast<uint16_t>(base | (64 * w + std::countr_zero(word))));
        }
      } else {
        for (size_t j = 0; j < n; ++j) out.push_back(static_cast<uint16_t>(base | d[j]));
      }
      d += n;
    }
    return out;
  }
  const uint8_t* nib = nibbles();
  for (size_t k = 0; k < code_words_; ++k) {
    // The i-th 1 bit at code bit c has c - i 0 bits, so buckets, below it.
    for (uint64_t w = code()[k]; w; w &= w - 1) {
      const size_t i = out.size();
      const size_t bucket = 64 * k + static_cast<size_t>(std::countr_zero(w)) - i;
      out.push_back(static_cast<uint16_t>(bucket << 4 | ((nib[i >> 1] >> (4 * (i & 1))) & 15)));
    }
  }
  return out;
}

SdrGrams PackedSdr::grams() const {
  SdrGrams g;
  if (form() != Form::kGrams) return g;
  g.core = gram_core();
  const SdrGramRange& r = gram_range();
  const uint8_t* b = gram_bits();
  size_t at = 0;
  auto take = [&](auto& list, size_t n, unsigned bits) {
    list.reserve(n);
    at = for_each_gram_value(b, at, n, bits, [&list](uint32_t v) {
      list.push_back(static_cast<std::remove_reference_t<decltype(list[0])>>(v));
    });
  };
  take(g.four, lists_[0], r.residue_bits);
  take(g.three, lists_[1], r.residue_bits);
  take(g.two, lists_[2], r.position_bits);
  take(g.repeats, lists_[3], r.position_bits);
  return g;
}

SdrPacker::SdrPacker(std::span<const uint16_t> positions, bool coded)
    : positions_(positions.data()), count_(positions.size()) {
  plan(FromValues{positions_}, coded);
}

SdrPacker::SdrPacker(const char* le, size_t count, bool coded) : le_(le), count_(count) {
  plan(FromLittleEndian{le_}, coded);
}

SdrPacker::SdrPacker(const SdrGrams& grams, const char* le, size_t distinct, bool coded)
    : le_(le), count_(distinct) {
  if (count_ == 0 || !take_grams(grams, FromLittleEndian{le}[count_ - 1], coded)) plan(FromLittleEndian{le_}, coded);
}

std::optional<SdrPacker> SdrPacker::grams_form(const SdrGrams& grams, size_t distinct, uint16_t last, bool coded) {
  if (distinct == 0) return std::nullopt;
  SdrPacker packer;
  packer.count_ = distinct;
  if (!packer.take_grams(grams, last, coded)) return std::nullopt;
  return packer;
}

// Dense records (a core record holds at most 4,096 positions, and its
// n-grams give many repeats) can take fewer bytes as positions. Settling
// found the positions strictly ascending, so the size plan() would find
// for them follows from their count, their last and the blocks' bodies;
// plan() runs only where the positions form is kept.
bool SdrPacker::take_grams(const SdrGrams& grams, uint16_t last, bool coded) {
  const size_t body = gram_body_bytes(grams);
  const size_t grams_size = round_up8(PackedSdr::kHeaderSize + body);
  auto positions_size = [&] {
    const size_t other =
        coded ? coded_bytes(count_, code_words_of(count_, last)) : blocks_bytes(grams.block_body_bytes);
    return std::min(plain_bytes(count_), other);
  };
  if (body > UINT16_MAX || grams.repeats.size() > UINT16_MAX || grams_size >= positions_size()) return false;
  grams_ = &grams;
  form_ = PackedSdr::Form::kGrams;
  body_size_ = body;
  packed_size_ = grams_size;
  return true;
}

// Whether the sequence is nondecreasing (one pass, which vectorises); then
// the code's length follows from the count and the last position alone.
// For the blocks form, whether it strictly ascends, then where each block's
// positions end: the last write to ends[b] wins, and no branch or chain of
// dependent steps runs through the values.
template <class Source>
void SdrPacker::plan(const Source& src, bool coded) {
  unsigned disorder = 0;
  static const bool vector = has_avx512_code();
  if (std::endian::native == std::endian::little && vector) {
    disorder = out_of_order_avx512(src.bytes(), count_, !coded);
  } else if (coded) {
    for (size_t i = 1; i < count_; ++i) disorder |= src[i - 1] > src[i];
  } else {
    for (size_t i = 1; i < count_; ++i) disorder |= src[i - 1] >= src[i];
  }
  const size_t plain_size = plain_bytes(count_);
  packed_size_ = plain_size;
  if (disorder != 0 || count_ == 0) return;
  if (!coded) {
    form_ = PackedSdr::Form::kBlocks;
    uint32_t ends[kBlocks] = {};
#pragma GCC unroll 8
    for (size_t i = 0; i < count_; ++i) ends[src[i] >> 8] = static_cast<uint32_t>(i + 1);
    uint32_t start = 0;
    for (size_t b = 0; b < kBlocks; ++b) {
      const uint32_t n = ends[b] ? ends[b] - start : 0;
      if (ends[b]) start = ends[b];
      block_counts_[b] = static_cast<uint16_t>(n);
      any_bitmap_ |= n >= PackedSdr::kBitmapHead;
      body_size_ += std::min<uint32_t>(n, PackedSdr::kBitmapHead);
    }
    // A short list (its block heads alone take 256 bytes) stays plain.
    const size_t blocks_size = blocks_bytes(body_size_);
    if (blocks_size < plain_size) {
      packed_size_ = blocks_size;
    } else {
      form_ = PackedSdr::Form::kPlain;
      body_size_ = 0;
      any_bitmap_ = false;
    }
    return;
  }
  code_words_ = code_words_of(count_, src[count_ - 1]);
  if (code_words_ > UINT16_MAX) return;  // only a sequence with a great many repeats
  const size_t coded_size = coded_bytes(count_, code_words_);
  if (coded_size < plain_size) {
    form_ = PackedSdr::Form::kCoded;
    packed_size_ = coded_size;
  }
}

template <class Source>
void SdrPacker::write_blocks(const Source& src, uint8_t* heads, uint8_t* body) const {
  for (size_t b = 0; b < kBlocks; ++b) heads[b] = static_cast<uint8_t>(std::min<uint16_t>(block_counts_[b], 32));
  if (!any_bitmap_) {
    // Every block a list: the bodies are the low bytes of all positions.
    // (A local count: a store through `body` could alias the member.)
    for (size_t i = 0, n = count_; i < n; ++i) body[i] = static_cast<uint8_t>(src[i]);
    return;
  }
  size_t i = 0;
  for (size_t b = 0; b < kBlocks; ++b) {
    const size_t n = block_counts_[b];
    if (n >= PackedSdr::kBitmapHead) {
      uint64_t words[4] = {};
      for (size_t end = i + n; i < end; ++i) {
        const uint8_t x = static_cast<uint8_t>(src[i]);
        words[x >> 6] |= uint64_t{1} << (x & 63);
      }
      std::memcpy(body, words, sizeof words);
      body += sizeof words;
    } else {
      for (size_t j = 0; j < n; ++j) body[j] = static_cast<uint8_t>(src[i + j]);
      i += n;
      body += n;
    }
  }
}

template <class Source>
void SdrPacker::write(const Source& src, uint64_t* code, uint8_t* nibbles) const {
  if constexpr (std::endian::native == std::endian::little) {
    write_sdr_code(src.bytes(), count_, code_words_, code, nibbles);
  } else {
    write_code_portable(src, count_, code_words_, code, nibbles);
  }
}

const PackedSdr& SdrPacker::pack_into(void* at) const {
  PackedSdr* s = new (at) PackedSdr();
  s->count_ = static_cast<uint32_t>(count_);
  uint8_t* bytes = static_cast<uint8_t*>(at) + PackedSdr::kHeaderSize;
  const size_t used = form_ == PackedSdr::Form::kCoded    ? PackedSdr::kHeaderSize + 8 * code_words_ + (count_ + 1) / 2
                      : form_ == PackedSdr::Form::kBlocks ? PackedSdr::kHeaderSize + kBlocks + body_size_
                      : form_ == PackedSdr::Form::kGrams  ? PackedSdr::kHeaderSize
                                                          : PackedSdr::kHeaderSize + 2 * count_;
  // The padding up to a multiple of 8 is zeroed, so equal sequences pack to
  // equal bytes. The grams form's bit stream zeroes what follows it once
  // written (its writer stores whole words, zero past the bits it holds).
  if (form_ != PackedSdr::Form::kGrams) std::memset(static_cast<uint8_t*>(at) + used, 0, packed_size_ - used);
  s->form_ = static_cast<uint8_t>(form_);
  if (form_ == PackedSdr::Form::kGrams) {
    const SdrGrams& g = *grams_;
    const SdrGramRange& r = g.range();
    s->code_words_ = static_cast<uint16_t>(body_size_);
    s->core_ = g.core ? 1 : 0;
    s->lists_[0] = static_cast<uint16_t>(g.four.size());
    s->lists_[1] = static_cast<uint16_t>(g.three.size());
    s->lists_[2] = static_cast<uint16_t>(g.two.size());
    s->lists_[3] = static_cast<uint16_t>(g.repeats.size());
    BitWriter w(bytes, static_cast<uint8_t*>(at) + packed_size_);
    w.put_gram_list(g.four, r.residue_bits);
    w.put_gram_list(g.three, r.residue_bits);
    w.put_gram_list(g.two, r.position_bits);
    w.put_gram_list(g.repeats, r.position_bits);
    uint8_t* const written = w.finish();
    uint8_t* const end = static_cast<uint8_t*>(at) + packed_size_;
    std::memset(written, 0, static_cast<size_t>(end - written));
    return *s;
  }
  if (form_ == PackedSdr::Form::kPlain) {
    uint16_t* out = reinterpret_cast<uint16_t*>(bytes);
    s->plain_ = out;
    if (le_) {
      for (size_t i = 0, n = count_; i < n; ++i) out[i] = get_le<uint16_t>(le_ + 2 * i);
    } else if (count_) {
      std::memcpy(out, positions_, 2 * count_);
    }
    return *s;
  }
  if (form_ == PackedSdr::Form::kBlocks) {
    s->code_words_ = static_cast<uint16_t>(body_size_);
    if (le_) {
      write_blocks(FromLittleEndian{le_}, bytes, bytes + kBlocks);
    } else {
      write_blocks(FromValues{positions_}, bytes, bytes + kBlocks);
    }
    return *s;
  }
  s->code_words_ = static_cast<uint16_t>(code_words_);
  uint64_t* code = reinterpret_cast<uint64_t*>(bytes);
  if (le_) {
    write(FromLittleEndian{le_}, code, bytes + 8 * code_words_);
  } else {
    write(FromValues{positions_}, code, bytes + 8 * code_words_);
  }
  return *s;
}

void write_sdr_code(const char* le, size_t count, size_t code_words, uint64_t* code, uint8_t* nibbles,
                    bool vector_instructions) {
  static const bool vector = has_avx512_code();
  if (std::endian::native == std::endian::little && vector && vector_instructions) {
    std::memset(code, 0, 8 * code_words);
    write_code_avx512(le, count, code);
    write_nibbles_avx512(le, count, nibbles);
    return;
  }
  write_code_portable(FromLittleEndian{le}, count, code_words, code, nibbles);
}

PackedSdrBuffer::PackedSdrBuffer(std::span<const uint16_t> positions, bool coded)
    : PackedSdrBuffer(SdrPacker(positions, coded)) {}

PackedSdrBuffer::PackedSdrBuffer(const SdrPacker& packer) {
  words_ = std::make_unique_for_overwrite<uint64_t[]>(packer.packed_size() / 8);
  packer.pack_into(words_.get());
}

}  // namespace vesk
