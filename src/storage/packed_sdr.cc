#include "storage/packed_sdr.h"

#include <bit>
#include <cstring>
#include <new>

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

}  // namespace

size_t PackedSdr::byte_size() const {
  if (form() == Form::kCoded) return kHeaderSize + 8 * size_t{code_words_} + nibble_bytes();
  return kHeaderSize + (reinterpret_cast<const uint8_t*>(plain_) == bytes() ? 2 * size_t{count_} : 0);
}

const PackedSdr& PackedSdr::plain_view_into(void* at, std::span<const uint16_t> positions) {
  PackedSdr* s = new (at) PackedSdr();
  s->count_ = static_cast<uint32_t>(positions.size());
  s->form_ = static_cast<uint8_t>(Form::kPlain);
  s->plain_ = positions.data();
  return *s;
}

std::vector<uint16_t> PackedSdr::positions() const {
  if (form() == Form::kPlain) {
    const std::span<const uint16_t> p = plain();
    return std::vector<uint16_t>(p.begin(), p.end());
  }
  std::vector<uint16_t> out;
  out.reserve(count_);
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

SdrPacker::SdrPacker(std::span<const uint16_t> positions) : positions_(positions.data()), count_(positions.size()) {
  plan(FromValues{positions_});
}

SdrPacker::SdrPacker(const char* le, size_t count) : le_(le), count_(count) { plan(FromLittleEndian{le_}); }

// Whether the sequence is nondecreasing (one pass, which vectorises); then
// the code's length follows from the count and the last position alone.
template <class Source>
void SdrPacker::plan(const Source& src) {
  unsigned disorder = 0;
  for (size_t i = 1; i < count_; ++i) disorder |= src[i - 1] > src[i];
  const size_t plain_size = round_up8(PackedSdr::kHeaderSize + 2 * count_);
  packed_size_ = plain_size;
  if (disorder != 0 || count_ == 0) return;
  // The last 1 bit is code bit (count - 1) + last / 16.
  code_words_ = (count_ + (src[count_ - 1] >> 4) + 63) / 64;
  if (code_words_ > UINT16_MAX) return;  // only a sequence with a great many repeats
  const size_t coded_size = round_up8(PackedSdr::kHeaderSize + 8 * code_words_ + (count_ + 1) / 2);
  if (coded_size < plain_size) {
    coded_ = true;
    packed_size_ = coded_size;
  }
}

template <class Source>
void SdrPacker::write(const Source& src, uint64_t* code, uint8_t* nibbles) const {
  std::memset(code, 0, 8 * code_words_);
  // (A local count: a store through `code` could alias the member.)
  const size_t n = count_;
  // The bits of one word gather in a register and the word is stored at
  // every step, so no branch waits on where the words change: the code bits
  // ascend, and the last store to a word holds all of its bits. Even and
  // odd positions gather apart, in two chains that run side by side, and
  // meet at the end.
  uint64_t odd_code[(65536 + PackedSdr::kBuckets) / 64 + 1];
  std::memset(odd_code, 0, 8 * code_words_);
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
  for (size_t k = 0; k < code_words_; ++k) code[k] |= odd_code[k];
  pack_nibbles(src, n, nibbles);
}

const PackedSdr& SdrPacker::pack_into(void* at) const {
  PackedSdr* s = new (at) PackedSdr();
  s->count_ = static_cast<uint32_t>(count_);
  uint8_t* bytes = static_cast<uint8_t*>(at) + PackedSdr::kHeaderSize;
  const size_t used = coded_ ? PackedSdr::kHeaderSize + 8 * code_words_ + (count_ + 1) / 2
                             : PackedSdr::kHeaderSize + 2 * count_;
  // The padding up to a multiple of 8 is zeroed, so equal sequences pack to equal bytes.
  std::memset(static_cast<uint8_t*>(at) + used, 0, packed_size_ - used);
  if (!coded_) {
    s->form_ = static_cast<uint8_t>(PackedSdr::Form::kPlain);
    uint16_t* out = reinterpret_cast<uint16_t*>(bytes);
    s->plain_ = out;
    if (le_) {
      for (size_t i = 0, n = count_; i < n; ++i) out[i] = get_le<uint16_t>(le_ + 2 * i);
    } else if (count_) {
      std::memcpy(out, positions_, 2 * count_);
    }
    return *s;
  }
  s->form_ = static_cast<uint8_t>(PackedSdr::Form::kCoded);
  s->code_words_ = static_cast<uint16_t>(code_words_);
  uint64_t* code = reinterpret_cast<uint64_t*>(bytes);
  if (le_) {
    write(FromLittleEndian{le_}, code, bytes + 8 * code_words_);
  } else {
    write(FromValues{positions_}, code, bytes + 8 * code_words_);
  }
  return *s;
}

PackedSdrBuffer::PackedSdrBuffer(std::span<const uint16_t> positions) {
  SdrPacker packer(positions);
  words_ = std::make_unique<uint64_t[]>(packer.packed_size() / 8);
  packer.pack_into(words_.get());
}

}  // namespace vesk
