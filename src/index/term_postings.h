// The postings of one term in the term index: (document, term frequency)
// pairs in list order.
//
// Held as two arrays in one block: the 32-bit document numbers, then one
// byte per posting with its frequency, so that a posting takes 5 bytes where
// a pair of words takes 8 and the list header 16 where a vector takes 24. A
// frequency of kEscape or more is held as kEscape; its holder keeps the exact
// value beside (few texts repeat a term 255 times).
//
// The block is the list's own, or borrowed: bytes in that form that its
// holder keeps alive (a checkpoint left in its file's mapping), read in
// place. A borrowed list is never written: its first change copies it into
// a block of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vesk {

class TermPostings {
 public:
  static constexpr uint8_t kEscape = 255;
  // The longest list that can be borrowed.
  static constexpr uint32_t kMaxBorrowed = (uint32_t{1} << 31) - 1;
  // The byte a frequency is held as.
  static uint8_t held(uint32_t tf) { return tf < kEscape ? static_cast<uint8_t>(tf) : kEscape; }

  TermPostings() = default;
  TermPostings(const TermPostings&) = delete;
  TermPostings& operator=(const TermPostings&) = delete;
  TermPostings(TermPostings&& other) noexcept
      : words_(std::exchange(other.words_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TermPostings& operator=(TermPostings&& other) noexcept {
    if (this != &other) {
      release();
      words_ = std::exchange(other.words_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~TermPostings() { release(); }

  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool borrowed() const { return (capacity_ & kBorrowedBit) != 0; }
  const uint32_t* docs() const { return words_; }
  const uint8_t* tfs() const { return reinterpret_cast<const uint8_t*>(words_ + capacity()); }
  uint32_t doc(uint32_t i) const { return words_[i]; }
  uint8_t tf(uint32_t i) const { return tfs()[i]; }
  // The address just past the last document, for a prefetch before an append.
  const uint32_t* end_of_docs() const { return words_ + size_; }

  void push_back(uint32_t doc, uint8_t tf) {
    if (size_ == capacity() || borrowed()) reallocate(size_ == capacity() ? std::max<uint32_t>(1, size_ * 2) : capacity());
    words_[size_] = doc;
    tf_data()[size_] = tf;
    ++size_;
  }
  // Moves the last posting into place i (i < size()), drops the last and
  // returns its document.
  uint32_t move_last_to(uint32_t i) {
    if (borrowed()) reallocate(capacity());
    const uint32_t doc = words_[size_ - 1];
    uint8_t* tf = tf_data();
    const uint8_t last_tf = tf[size_ - 1];
    words_[i] = doc;
    tf[i] = last_tf;
    --size_;
    return doc;
  }
  // Writes nothing: a borrowed list only reads fewer of its bytes.
  void pop_back() { --size_; }
  // The list made of `n` documents and their frequency bytes, no spare room.
  void assign(const void* docs, const void* tfs, uint32_t n) {
    size_ = 0;
    reallocate(n);
    if (n) {
      std::memcpy(words_, docs, sizeof(uint32_t) * n);
      std::memcpy(tf_data(), tfs, n);
    }
    size_ = n;
  }
  // The list read in place from `block`: `n` (at most kMaxBorrowed) 32-bit
  // documents, 4-byte aligned, then their `n` frequency bytes. The block
  // must outlive the list, or its first change.
  void borrow(const void* block, uint32_t n) {
    release();
    words_ = n ? static_cast<uint32_t*>(const_cast<void*>(block)) : nullptr;
    size_ = n;
    capacity_ = n ? n | kBorrowedBit : 0;
  }
  void shrink_to_fit() {
    if (capacity() != size_) reallocate(size_);
  }

 private:
  static constexpr uint32_t kBorrowedBit = uint32_t{1} << 31;
  uint32_t capacity() const { return capacity_ & ~kBorrowedBit; }
  uint8_t* tf_data() { return reinterpret_cast<uint8_t*>(words_ + capacity()); }
  void release() {
    if (!borrowed()) delete[] words_;
    words_ = nullptr;
  }
  // Into a block of its own of `capacity` (at least size()) postings:
  // whole words, `capacity` documents and `capacity` frequency bytes.
  void reallocate(uint32_t capacity) {
    if (capacity & kBorrowedBit) throw std::length_error("a term's postings past 2^31");
    uint32_t* words = nullptr;
    if (capacity != 0) {
      words = new uint32_t[capacity + (capacity + 3) / 4];
      if (size_ != 0) {
        std::memcpy(words, words_, sizeof(uint32_t) * size_);
        std::memcpy(reinterpret_cast<uint8_t*>(words + capacity), tfs(), size_);
      }
    }
    release();
    words_ = words;
    capacity_ = capacity;
  }

  uint32_t* words_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;  // kBorrowedBit set: the block is borrowed
};

}  // namespace vesk
