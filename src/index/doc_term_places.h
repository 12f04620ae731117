// One document's side of the term index: its distinct term numbers in
// ascending order, each with the place of the document's posting in that
// term's list.
//
// Bit-packed in one allocation: the term numbers at `term_bits` each, then
// the places at `place_bits` each, the widths those of the largest of either
// when the document is filed. A place only ever moves down (a removal moves
// a list's last posting into a freed place), so it always fits. At 100k
// records a pair takes about 4 bytes where two words take 8.
//
//   bytes [0, T)       term numbers, entry i at bits [i * term_bits, +term_bits)
//   bytes [T, T + P)   places, entry i at bits [i * place_bits, +place_bits)
//   7 more bytes       so that every field is read with one 8-byte load
//
// with T = ceil(count * term_bits / 8), P = ceil(count * place_bits / 8),
// bits numbered from the least significant of each little-endian byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace vesk {

class DocTermPlaces {
 public:
  struct TermAt {
    uint32_t term;
    uint32_t at;
  };

  // Files the pairs, which must be in ascending term number.
  void assign(std::span<const TermAt> sorted) {
    count_ = static_cast<uint32_t>(sorted.size());
    uint32_t max_term = 0, max_at = 0;
    for (const TermAt& e : sorted) {
      max_term = e.term > max_term ? e.term : max_term;
      max_at = e.at > max_at ? e.at : max_at;
    }
    term_bits_ = static_cast<uint8_t>(std::bit_width(max_term));
    place_bits_ = static_cast<uint8_t>(std::bit_width(max_at));
    const size_t size = places_offset() + (size_t{count_} * place_bits_ + 7) / 8 + 7;
    bytes_ = std::make_unique<uint8_t[]>(size);  // zeroed: fields are or-ed in
    for (uint32_t i = 0; i < count_; ++i) {
      put(bytes_.get(), i, term_bits_, sorted[i].term);
      put(bytes_.get() + places_offset(), i, place_bits_, sorted[i].at);
    }
  }

  uint32_t size() const { return count_; }
  // The packed form as a whole (for a checkpoint): the widths, and the
  // bytes (none for a document never filed).
  uint8_t term_bits() const { return term_bits_; }
  uint8_t place_bits() const { return place_bits_; }
  size_t byte_size() const { return bytes_ ? packed_size(count_, term_bits_, place_bits_) : 0; }
  static size_t packed_size(uint32_t count, uint8_t term_bits, uint8_t place_bits) {
    return (size_t{count} * term_bits + 7) / 8 + (size_t{count} * place_bits + 7) / 8 + 7;
  }
  // Takes a packed form as byte_size() and data() give it; false (and
  // nothing changed) when the widths or the size cannot be.
  bool assign_packed(uint32_t count, uint8_t term_bits, uint8_t place_bits, const void* bytes, size_t size) {
    if (term_bits > 32 || place_bits > 32) return false;
    if (size == 0) {
      if (count != 0) return false;
      *this = DocTermPlaces();
      return true;
    }
    if (size != packed_size(count, term_bits, place_bits)) return false;
    bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::memcpy(bytes_.get(), bytes, size);
    count_ = count;
    term_bits_ = term_bits;
    place_bits_ = place_bits;
    return true;
  }
  // The packed bytes, for a prefetch.
  const void* data() const { return bytes_.get(); }
  uint32_t term(uint32_t i) const { return get(bytes_.get(), i, term_bits_); }
  uint32_t place(uint32_t i) const { return get(bytes_.get() + places_offset(), i, place_bits_); }
  // A place no larger than the entry's place when it was filed.
  void set_place(uint32_t i, uint32_t at) {
    if (place_bits_ == 0) return;  // every place is 0, and stays so
    uint8_t* base = bytes_.get() + places_offset();
    const uint64_t bit = uint64_t{i} * place_bits_;
    uint64_t word;
    std::memcpy(&word, base + bit / 8, 8);
    word &= ~(mask(place_bits_) << (bit % 8));
    word |= uint64_t{at} << (bit % 8);
    std::memcpy(base + bit / 8, &word, 8);
  }
  // The entry of a term the document holds (binary search).
  uint32_t index_of(uint32_t t) const {
    uint32_t lo = 0, n = count_;
    while (n > 1) {
      const uint32_t half = n / 2;
      lo = term(lo + half) <= t ? lo + half : lo;
      n -= half;
    }
    return lo;
  }

 private:
  static uint64_t mask(uint8_t bits) { return (uint64_t{1} << bits) - 1; }
  size_t places_offset() const { return (size_t{count_} * term_bits_ + 7) / 8; }
  // A field of no bits (every value 0) has no byte to read: with no bytes
  // after it but the 7 of padding, an 8-byte load there would pass the end.
  static uint32_t get(const uint8_t* base, uint32_t i, uint8_t bits) {
    if (bits == 0) return 0;
    const uint64_t bit = uint64_t{i} * bits;
    uint64_t word;
    std::memcpy(&word, base + bit / 8, 8);
    return static_cast<uint32_t>((word >> (bit % 8)) & mask(bits));
  }
  static void put(uint8_t* base, uint32_t i, uint8_t bits, uint32_t value) {
    if (bits == 0) return;
    const uint64_t bit = uint64_t{i} * bits;
    uint64_t word;
    std::memcpy(&word, base + bit / 8, 8);
    word |= uint64_t{value} << (bit % 8);
    std::memcpy(base + bit / 8, &word, 8);
  }

  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t count_ = 0;
  uint8_t term_bits_ = 0;
  uint8_t place_bits_ = 0;
};

}  // namespace vesk
