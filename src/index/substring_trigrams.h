// The distinct trigrams of a record's content as the substring index files
// them: every 3-byte sequence of the content lower-cased with to_lower_full,
// as a 24-bit key (first byte highest).
//
// They are listed in the order they first occur, deduplicated by a small
// open-addressing table instead of a sort: a sort of ~200 random keys
// mispredicts about once per key, which made it the largest single cost of
// indexing a record. An ASCII content is lower-cased byte by byte as it is
// read (to_lower_full maps ASCII to ASCII, A-Z to a-z and nothing else), so
// it takes no copy.
//
// One object is reused from record to record: filling it again keeps its
// buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class FoldedTrigrams {
 public:
  // Replaces what the object holds with the trigrams of `content`.
  void fill(std::string_view content);
  // The distinct trigrams, in order of first occurrence.
  std::span<const uint32_t> grams() const { return grams_; }
  bool contains(uint32_t gram) const;

 private:
  // Bytes of the lower-cased content (the content itself when ASCII).
  void add_all(const char* bytes, size_t n, bool lower_ascii);

  static constexpr uint32_t kEmpty = 0xffffffffu;  // no trigram reaches 2^24
  std::vector<uint32_t> slots_;                    // a trigram or kEmpty
  uint32_t mask_ = 0;
  uint32_t shift_ = 32;
  std::vector<uint32_t> grams_;
  std::string lowered_;
};

// The same lists for a bulk build, one text after another: a bit for every
// possible trigram marks those met in the current text, so that a trigram
// is checked and listed with a load and a store, no probe and no branch
// (the table's probes mispredicted on every repeat and collision). The bits
// take 2 MB of address space, mapped apart and returned whole when the
// object goes; only the pages of trigrams that occur are ever touched (a
// few hundred kilobytes for text), and each text's marks are cleared from
// its list. One object per thread of a build, dropped with the build.
class TrigramMarks {
 public:
  TrigramMarks();
  ~TrigramMarks();
  TrigramMarks(const TrigramMarks&) = delete;
  TrigramMarks& operator=(const TrigramMarks&) = delete;
  // Replaces what the object holds with the trigrams of `content`.
  void fill(std::string_view content);
  // The distinct trigrams, in order of first occurrence.
  std::span<const uint32_t> grams() const { return grams_; }

 private:
  void add_all(const char* bytes, size_t n, bool lower_ascii);

  uint64_t* marks_;  // 2^24 bits, all clear between texts
  std::vector<uint32_t> grams_;
  std::string lowered_;
};

}  // namespace vesk
