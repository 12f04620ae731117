// LinkTarget: the target id of a record's link, packed in 8 bytes, and
// LinkTargetText, the id's text as a small value that reads like any text.
//
// A store holds tens of links per record, and the ids the store makes are 12
// lower-case hex digits (48 bits). Such a canonical id is held as its number;
// any other text (a file may name any text as a link target) is held inline
// when it is short, else in one owned heap block. Every text has exactly one
// form, so two targets are equal when their words are (or, both on the heap,
// their texts are).
//
// Order: targets sort in ascending byte order of their texts. Hex digits
// sort as their values ('0'..'9' < 'a'..'f') and a canonical id has a fixed
// length, so two canonical ids compare as their numbers; any other pair is
// compared as texts.
//
// Word layout (a uint64_t, bits numbered from the least significant):
//   bits 0..1  the form
//   canonical (form 1): bits 8..55 the id's number, bits 2..7 and 56..63 zero
//   inline    (form 2): bits 2..4 the length (0..7), bytes 1..7 the text,
//                       the unused bytes zero
//   heap      (form 0): the address of the block, aligned to at least 8
//                       bytes; the block holds the length (4 bytes, native
//                       order) then the text (8 bytes or more)
// A default target is the empty text (inline, length 0).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/compact_string.h"

namespace vesk {

// A link target's text, decoded: it converts to std::string_view and
// std::string, and compares with any text. A canonical id or a short text
// lives inside the value; a long text is viewed in its target's heap block,
// valid while that target lives unchanged. A view taken of it is valid only
// while the value itself lives.
class LinkTargetText {
 public:
  LinkTargetText() = default;
  // Views a text held elsewhere, valid while that text lives.
  explicit LinkTargetText(std::string_view held) noexcept
      : heap_(held.data()), size_(static_cast<uint32_t>(held.size())) {}

  const char* data() const noexcept { return heap_ ? heap_ : buf_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data(), size_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as the text itself
  operator std::string() const { return str(); }                 // NOLINT: reads as the text itself

  friend bool operator==(const LinkTargetText& a, const LinkTargetText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const LinkTargetText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const LinkTargetText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const LinkTargetText& a, const CompactString& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const LinkTargetText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const LinkTargetText& a, const LinkTargetText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const LinkTargetText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::string operator+(const std::string& a, const LinkTargetText& b) { return a + std::string(b.view()); }
  friend std::string operator+(const LinkTargetText& a, const std::string& b) { return std::string(a.view()) + b; }

 private:
  friend class LinkTarget;
  const char* heap_ = nullptr;  // a text held elsewhere, or null: the text is in buf_
  uint32_t size_ = 0;
  char buf_[12] = {};
};

class LinkTarget {
 public:
  LinkTarget() noexcept = default;
  explicit LinkTarget(std::string_view text) : word_(encode(text)) {}
  LinkTarget(const LinkTarget& other) : word_(other.word_) {
    if (other.form() == kHeap) word_ = make_heap(other.heap_view());
  }
  LinkTarget(LinkTarget&& other) noexcept : word_(std::exchange(other.word_, kEmpty)) {}
  LinkTarget& operator=(const LinkTarget& other) {
    if (this != &other) {
      LinkTarget copy(other);
      std::swap(word_, copy.word_);
    }
    return *this;
  }
  LinkTarget& operator=(LinkTarget&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, kEmpty);
    }
    return *this;
  }
  ~LinkTarget() { release(); }

  LinkTargetText text() const noexcept {
    LinkTargetText t;
    switch (form()) {
      case kCanonical:
        write_hex(word_ >> 8, t.buf_);
        t.size_ = 12;
        break;
      case kInline:
        t.size_ = static_cast<uint32_t>((word_ >> 2) & 7);
        for (uint32_t i = 0; i < t.size_; ++i) t.buf_[i] = static_cast<char>(word_ >> (8 * (i + 1)));
        break;
      default: {
        const std::string_view v = heap_view();
        t.heap_ = v.data();
        t.size_ = static_cast<uint32_t>(v.size());
      }
    }
    return t;
  }

  // The packed word. Two targets held in words of their own (a canonical id,
  // a short text) are equal exactly when their words are; a text held in a
  // heap block (held_apart) is equal only to another such text, compared as
  // text.
  uint64_t word() const noexcept { return word_; }
  bool held_apart() const noexcept { return form() == kHeap; }
  // Whether the target is a canonical id (12 lower-case hex digits), and
  // for one, its digits written at out (12 bytes).
  bool canonical() const noexcept { return form() == kCanonical; }
  void canonical_digits(char* out) const noexcept { write_hex(word_ >> 8, out); }

  // A text prepared for comparing with many targets: its canonical word, or
  // 0 when it is no canonical id (no canonical word is 0).
  struct Probe {
    explicit Probe(std::string_view t) : text(t), word(canonical_word(t)) {}
    std::string_view text;
    uint64_t word;
  };
  // The target of a canonical id given as its number (below 2^48), as
  // canonical_word gives it for the id's text.
  static LinkTarget of_canonical(uint64_t number) noexcept {
    LinkTarget t;
    t.word_ = number << 8 | kCanonical;
    return t;
  }
  // The target of a probe's text (parsed once).
  static LinkTarget of(const Probe& p) {
    LinkTarget t;
    t.word_ = p.word ? p.word : encode(p.text);
    return t;
  }
  // <0, 0, >0 as this target's text sorts before, equal to, after the probe's.
  int compare(const Probe& p) const noexcept {
    if (p.word && form() == kCanonical) return word_ < p.word ? -1 : word_ > p.word ? 1 : 0;
    return text().view().compare(p.text);
  }

  friend bool operator==(const LinkTarget& a, const LinkTarget& b) noexcept {
    if (a.word_ == b.word_) return true;
    return a.form() == kHeap && b.form() == kHeap && a.heap_view() == b.heap_view();
  }
  friend std::strong_ordering operator<=>(const LinkTarget& a, const LinkTarget& b) noexcept {
    if (a.form() == kCanonical && b.form() == kCanonical) return a.word_ <=> b.word_;
    return a.text().view() <=> b.text().view();
  }

  // The canonical word of a text that is a canonical id, else 0. A table
  // lookup per character, one test at the end.
  static uint64_t canonical_word(std::string_view t) noexcept {
    if (t.size() != 12) return 0;
    uint64_t n = 0;
    uint32_t bad = 0;
    for (char c : t) {
      const uint8_t d = kHexValue[static_cast<unsigned char>(c)];
      bad |= d;
      n = n << 4 | (d & 15);
    }
    return bad & 0x10 ? 0 : n << 8 | kCanonical;
  }

 private:
  static constexpr uint64_t kHeap = 0, kCanonical = 1, kInline = 2;
  static constexpr uint64_t kEmpty = kInline;
  static constexpr size_t kInlineCapacity = 7;

  // A character's hex value, or 0x10 for a character that is no lower-case
  // hex digit.
  static constexpr auto kHexValue = [] {
    std::array<uint8_t, 256> v{};
    for (int c = 0; c < 256; ++c)
      v[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0x10;
    return v;
  }();
  // The two hex digits of every byte value.
  static constexpr char kHexPairs[] =
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
      "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
      "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
      "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
      "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
      "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

  uint64_t form() const noexcept { return word_ & 3; }
  std::string_view heap_view() const noexcept {
    const char* block = reinterpret_cast<const char*>(static_cast<uintptr_t>(word_));
    uint32_t n;
    std::memcpy(&n, block, sizeof n);
    return {block + sizeof n, n};
  }
  static uint64_t make_heap(std::string_view text) {
    if (text.size() > UINT32_MAX - sizeof(uint32_t)) throw std::length_error("LinkTarget: text too long");
    const uint32_t n = static_cast<uint32_t>(text.size());
    // operator new aligns to at least 8 bytes: the form bits stay zero.
    char* block = static_cast<char*>(::operator new(sizeof n + n));
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof n, text.data(), n);
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
  }
  static uint64_t encode(std::string_view text) {
    if (const uint64_t w = canonical_word(text)) return w;
    if (text.size() > kInlineCapacity) return make_heap(text);
    uint64_t w = kInline | static_cast<uint64_t>(text.size()) << 2;
    for (size_t i = 0; i < text.size(); ++i) w |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i + 1));
    return w;
  }
  // The 12 digits of a 48-bit number, two per byte.
  static void write_hex(uint64_t n, char* out) noexcept {
    for (int i = 10; i >= 0; i -= 2, n >>= 8) std::memcpy(out + i, kHexPairs + 2 * (n & 0xff), 2);
  }
  void release() noexcept {
    if (form() == kHeap) ::operator delete(reinterpret_cast<char*>(static_cast<uintptr_t>(word_)));
    word_ = kEmpty;
  }

  uint64_t word_ = kEmpty;
};

static_assert(sizeof(LinkTarget) == 8);

}  // namespace vesk
