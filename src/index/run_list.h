// A list of document numbers in the order they were appended, at two bytes
// a number.
//
// The numbers are cut into runs of consecutive entries that share their high
// 16 bits. A run is stored as 16-bit words: its high half, its length (at
// most 65,535), then the low half of each of its numbers:
//
//   word 0        high half of every number in the run
//   word 1        n, the run's length
//   words 2..n+1  the low halves, in list order
//
// The n-gram index's bucket lists hold a few hundred numbers each out of
// the index's documents, mostly appended in ascending order, so a list has
// one run per 65,536 documents of the index (more where removed numbers were
// handed out again): about 2 bytes a number, against 4 as plain numbers.
// Reading is as fast as a plain array: no value depends on the one before.
//
// The words are the list's own, or borrowed: runs in that form that the
// list's holder keeps alive (a checkpoint left in its file's mapping), read
// in place. Borrowed words are never written: the first change copies them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

namespace vesk {

// A read-only view of a RunList, or of a single number held elsewhere.
struct RunListView {
  const uint16_t* words = nullptr;  // null: the single number, when count is 1
  uint32_t word_count = 0;
  uint32_t count = 0;
  uint32_t single = 0;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  template <class F>
  void for_each(F&& f) const {
    for_each_run([&f](uint32_t high, const uint16_t* low, const uint16_t* stop) {
      for (; low < stop; ++low) f(high | *low);
    });
  }
  // Calls f(high, first, stop) for each run: its numbers are high | *p for p
  // in [first, stop). A caller that indexes an array by number can offset
  // the array by `high` once a run rather than once a number.
  template <class F>
  void for_each_run(F&& f) const {
    if (!words) {
      if (count) {
        const auto low = static_cast<uint16_t>(single);
        f(single & 0xffff0000u, &low, &low + 1);
      }
      return;
    }
    for (const uint16_t *w = words, *end = words + word_count; w < end;) {
      const uint16_t* low = w + 2;
      const uint16_t* stop = low + w[1];
      f(uint32_t{w[0]} << 16, low, stop);
      w = stop;
    }
  }
};

class RunList {
 public:
  RunList() = default;
  RunList(const RunList&) = delete;
  RunList& operator=(const RunList&) = delete;
  RunList(RunList&& other) noexcept { take(other); }
  RunList& operator=(RunList&& other) noexcept {
    if (this != &other) {
      free_words();
      take(other);
    }
    return *this;
  }
  ~RunList() { free_words(); }

  // The last run's high half and length are kept here too, so an append
  // only writes its run's header, which may lie several cache lines back.
  void push_back(uint32_t doc) {
    if (capacity_ - size_ < 3 || borrowed_) [[unlikely]] grow();
    const auto high = static_cast<uint16_t>(doc >> 16);
    if (count_ == 0 || last_high_ != high || last_length_ == 0xffff) {
      last_run_ = size_;
      last_high_ = high;
      last_length_ = 0;
      words_[size_++] = high;
      words_[size_++] = 0;
    }
    words_[last_run_ + 1] = ++last_length_;
    words_[size_++] = static_cast<uint16_t>(doc);
    ++count_;
  }
  size_t size() const { return count_; }
  RunListView view() const { return RunListView{words_, size_, count_, 0}; }
  template <class F>
  void for_each(F&& f) const {
    view().for_each(f);
  }
  // Removes the numbers for which gone(doc) holds; the others keep their
  // order. In place: each run written starts at a number read from a run of
  // its own (a run read holds at most as many numbers as a run written may),
  // so the writing never passes the reading.
  template <class Gone>
  void erase_if(Gone&& gone) {
    if (borrowed_) reallocate(size_);
    uint16_t* w = words_;
    const size_t n = size_;
    size_t out = 0, out_run = 0;
    uint32_t kept = 0;
    for (size_t r = 0; r < n;) {
      const uint16_t high = w[r];
      const size_t stop = r + 2 + w[r + 1];
      for (r += 2; r < stop; ++r) {
        const uint16_t low = w[r];
        if (gone(uint32_t{high} << 16 | low)) continue;
        if (kept == 0 || w[out_run] != high || w[out_run + 1] == 0xffff) {
          out_run = out;
          w[out++] = high;
          w[out++] = 0;
        }
        ++w[out_run + 1];
        w[out++] = low;
        ++kept;
      }
    }
    size_ = static_cast<uint32_t>(out);
    count_ = kept;
    last_run_ = static_cast<uint32_t>(out_run);
    last_high_ = kept ? w[out_run] : 0;
    last_length_ = kept ? w[out_run + 1] : 0;
  }
  // Empties the list; the room it has stays (borrowed words go).
  void clear() {
    if (borrowed_) free_words();
    size_ = 0;
    count_ = 0;
    last_run_ = 0;
    last_high_ = last_length_ = 0;
  }
  // The list's words (runs as laid out above), and a list made from them:
  // false, leaving the list empty, when they are not runs ending exactly at
  // their end or hold a number from `limit` up. With `borrow`, the list
  // reads the words in place (they must outlive it, or its first change)
  // rather than copying them.
  std::span<const uint16_t> words() const { return {words_, size_}; }
  bool assign_words(std::span<const uint16_t> words, uint32_t limit, bool borrow = false) {
    clear();
    if (words.size() >= kWordLimit) return false;
    uint32_t count = 0, last = 0;
    for (size_t r = 0; r < words.size();) {
      if (words.size() - r < 2 || words[r + 1] == 0 || words.size() - r - 2 < words[r + 1]) return false;
      // A run's numbers are its high half plus each low word: all below
      // the limit when its largest is, and with no look at the words when
      // even a low word of 0xffff would be.
      const uint32_t high = uint32_t{words[r]} << 16;
      if (high + 0xffffu >= limit) {
        uint16_t largest = 0;
        for (size_t i = r + 2; i < r + 2 + words[r + 1]; ++i) largest = std::max(largest, words[i]);
        if (high + largest >= limit) return false;
      }
      last = static_cast<uint32_t>(r);
      count += words[r + 1];
      r += 2 + size_t{words[r + 1]};
    }
    const auto n = static_cast<uint32_t>(words.size());
    if (borrow && n != 0) {
      free_words();
      words_ = const_cast<uint16_t*>(words.data());
      size_ = capacity_ = n;
      borrowed_ = true;
    } else {
      if (capacity_ < n) reallocate(n);
      if (n) std::memcpy(words_, words.data(), n * sizeof(uint16_t));
      size_ = n;
    }
    count_ = count;
    last_run_ = count ? last : 0;
    last_high_ = count ? words_[last] : 0;
    last_length_ = count ? words_[last + 1] : 0;
    return true;
  }
  bool borrowed() const { return borrowed_; }
  // Where the next append writes (for a prefetch).
  const uint16_t* end() const { return words_ + size_; }
  void shrink_to_fit() {
    if (!borrowed_ && capacity_ != size_) reallocate(size_);
  }
  // Gives back the whole allocation.
  void release() {
    free_words();
    clear();
  }

 private:
  static constexpr uint32_t kWordLimit = uint32_t{1} << 31;  // words a list may hold, exclusive
  // Room for at least one more run of one number. A short list doubles; a
  // long one grows by a quarter of its size. An index loaded in bulk gives
  // back its lists' spare room, and its next inserts touch most long lists:
  // growing each by a quarter rather than doubling it keeps what those
  // inserts add to a quarter of the postings, not all of them again. The
  // price is more copies while a list grows: about four moves a number
  // instead of one, in memory order. Borrowed words are copied first.
  [[gnu::noinline]] void grow() {
    const size_t cap = capacity_;
    const size_t grown = cap < kDoubleBelow ? std::max<size_t>(8, 2 * cap) : cap + cap / 4;
    if (grown >= kWordLimit) throw std::length_error("a bucket list past 2^31 words");
    reallocate(static_cast<uint32_t>(grown));
  }
  static constexpr size_t kDoubleBelow = 256;
  // Into words of its own, room for `capacity` (at least size_).
  void reallocate(uint32_t capacity) {
    uint16_t* words = capacity ? new uint16_t[capacity] : nullptr;
    if (size_) std::memcpy(words, words_, size_ * sizeof(uint16_t));
    free_words();
    words_ = words;
    capacity_ = capacity;
  }
  // Drops the words (freed when the list's own); size_ is the caller's.
  void free_words() {
    if (!borrowed_) delete[] words_;
    words_ = nullptr;
    capacity_ = 0;
    borrowed_ = false;
  }
  void take(RunList& other) {
    words_ = std::exchange(other.words_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    borrowed_ = std::exchange(other.borrowed_, false);
    count_ = std::exchange(other.count_, 0);
    last_run_ = std::exchange(other.last_run_, 0);
    last_high_ = std::exchange(other.last_high_, 0);
    last_length_ = std::exchange(other.last_length_, 0);
  }

  uint16_t* words_ = nullptr;
  uint32_t size_ = 0;      // words in use
  uint32_t capacity_ = 0;  // words held (borrowed: size_ at the borrowing)
  uint32_t count_ = 0;
  uint32_t last_run_ = 0;  // the word where the last run starts
  uint16_t last_high_ = 0;
  uint16_t last_length_ = 0;
  bool borrowed_ = false;
};

}  // namespace vesk
