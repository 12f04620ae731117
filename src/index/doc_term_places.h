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
//
// The bytes are the document's own, or borrowed: a packed form that its
// holder keeps alive (a checkpoint left in its file's mapping), read in
// place. Borrowed bytes are never written: the first change copies them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

namespace vesk {

class DocTermPlaces {
 public:
  struct TermAt {
    uint32_t term;
    uint32_t at;
  };

  DocTermPlaces() = default;
  DocTermPlaces(const DocTermPlaces&) = delete;
  DocTermPlaces& operator=(const DocTermPlaces&) = delete;
  DocTermPlaces(DocTermPlaces&& other) noexcept { take(other); }
  DocTermPlaces& operator=(DocTermPlaces&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~DocTermPlaces() { release(); }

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
    release();
    bytes_ = new uint8_t[size]();  // zeroed: fields are or-ed in
    for (uint32_t i = 0; i < count_; ++i) {
      put(bytes_, i, term_bits_, sorted[i].term);
      put(bytes_ + places_offset(), i, place_bits_, sorted[i].at);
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
    if (!packed_form_holds(count, term_bits, place_bits, size)) return false;
    release();
    if (size != 0) {
      bytes_ = new uint8_t[size];
      std::memcpy(bytes_, bytes, size);
    }
    if (size == 0) term_bits = place_bits = 0;  // as a document never filed
    set_form(count, term_bits, place_bits, false);
    return true;
  }
  // assign_packed() that reads the bytes in place: they must outlive this
  // object, or its first change.
  bool borrow_packed(uint32_t count, uint8_t term_bits, uint8_t place_bits, const void* bytes, size_t size) {
    if (!packed_form_holds(count, term_bits, place_bits, size)) return false;
    release();
    bytes_ = size != 0 ? static_cast<uint8_t*>(const_cast<void*>(bytes)) : nullptr;
    if (size == 0) term_bits = place_bits = 0;
    set_form(count, term_bits, place_bits, size != 0);
    return true;
  }
  bool borrowed() const { return borrowed_; }
  // The packed bytes, for a prefetch.
  const void* data() const { return bytes_; }
  uint32_t term(uint32_t i) const { return get(bytes_, i, term_bits_); }
  uint32_t place(uint32_t i) const { return get(bytes_ + places_offset(), i, place_bits_); }
  // A place no larger than the entry's place when it was filed.
  void set_place(uint32_t i, uint32_t at) {
    if (place_bits_ == 0) return;  // every place is 0, and stays so
    if (borrowed_) {
      const size_t size = byte_size();
      uint8_t* own = new uint8_t[size];
      std::memcpy(own, bytes_, size);
      bytes_ = own;
      borrowed_ = false;
    }
    uint8_t* base = bytes_ + places_offset();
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
  static bool packed_form_holds(uint32_t count, uint8_t term_bits, uint8_t place_bits, size_t size) {
    if (term_bits > 32 || place_bits > 32) return false;
    return size == 0 ? count == 0 : size == packed_size(count, term_bits, place_bits);
  }
  void set_form(uint32_t count, uint8_t term_bits, uint8_t place_bits, bool borrowed) {
    count_ = count;
    term_bits_ = term_bits;
    place_bits_ = place_bits;
    borrowed_ = borrowed;
  }
  void release() {
    if (!borrowed_) delete[] bytes_;
    bytes_ = nullptr;
    borrowed_ = false;
  }
  void take(DocTermPlaces& other) {
    bytes_ = std::exchange(other.bytes_, nullptr);
    count_ = std::exchange(other.count_, 0);
    term_bits_ = std::exchange(other.term_bits_, 0);
    place_bits_ = std::exchange(other.place_bits_, 0);
    borrowed_ = std::exchange(other.borrowed_, false);
  }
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

  uint8_t* bytes_ = nullptr;  // null: no bytes (never filed, or no terms)
  uint32_t count_ = 0;
  uint8_t term_bits_ = 0;
  uint8_t place_bits_ = 0;
  bool borrowed_ = false;
};

}  // namespace vesk
