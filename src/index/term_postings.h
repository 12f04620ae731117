// The postings of one term in the term index: (document, term frequency)
// pairs in list order.
//
// Held as two arrays in one allocation: the 32-bit document numbers, then one
// byte per posting with its frequency, so that a posting takes 5 bytes where
// a pair of words takes 8 and the list header 16 where a vector takes 24. A
// frequency of kEscape or more is held as kEscape; its holder keeps the exact
// value beside (few texts repeat a term 255 times).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vesk {

class TermPostings {
 public:
  static constexpr uint8_t kEscape = 255;
  // The byte a frequency is held as.
  static uint8_t held(uint32_t tf) { return tf < kEscape ? static_cast<uint8_t>(tf) : kEscape; }

  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint32_t* docs() const { return words_.get(); }
  const uint8_t* tfs() const { return reinterpret_cast<const uint8_t*>(words_.get() + capacity_); }
  uint32_t doc(uint32_t i) const { return words_[i]; }
  uint8_t tf(uint32_t i) const { return tfs()[i]; }
  // The address just past the last document, for a prefetch before an append.
  const uint32_t* end_of_docs() const { return words_.get() + size_; }

  void push_back(uint32_t doc, uint8_t tf) {
    if (size_ == capacity_) reallocate(capacity_ == 0 ? 1 : capacity_ * 2);
    words_[size_] = doc;
    tf_data()[size_] = tf;
    ++size_;
  }
  // Moves the last posting into place i (i < size()), drops the last and
  // returns its document.
  uint32_t move_last_to(uint32_t i) {
    const uint32_t doc = words_[size_ - 1];
    uint8_t* tf = tf_data();
    const uint8_t last_tf = tf[size_ - 1];
    words_[i] = doc;
    tf[i] = last_tf;
    --size_;
    return doc;
  }
  void pop_back() { --size_; }
  // The list made of `n` documents and their frequency bytes, no spare room.
  void assign(const void* docs, const void* tfs, uint32_t n) {
    size_ = 0;
    reallocate(n);
    if (n) {
      std::memcpy(words_.get(), docs, sizeof(uint32_t) * n);
      std::memcpy(tf_data(), tfs, n);
    }
    size_ = n;
  }
  void shrink_to_fit() {
    if (capacity_ != size_) reallocate(size_);
  }

 private:
  uint8_t* tf_data() { return reinterpret_cast<uint8_t*>(words_.get() + capacity_); }
  void reallocate(uint32_t capacity) {
    // Whole words: `capacity` documents and `capacity` frequency bytes.
    std::unique_ptr<uint32_t[]> words;
    if (capacity != 0) {
      words = std::make_unique_for_overwrite<uint32_t[]>(capacity + (capacity + 3) / 4);
      if (size_ != 0) {
        std::memcpy(words.get(), words_.get(), sizeof(uint32_t) * size_);
        std::memcpy(reinterpret_cast<uint8_t*>(words.get() + capacity), tfs(), size_);
      }
    }
    words_ = std::move(words);
    capacity_ = capacity;
  }

  std::unique_ptr<uint32_t[]> words_;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace vesk
