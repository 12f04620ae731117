// InternedString: a text held as a 4-byte number into one process-wide table
// of texts, for the few distinct texts a store repeats by the million (the
// relation type of every typed connection: nearly all are "associative").
//
// Each distinct text is copied into the table once, at its first use, and
// stays there until the process ends: the table grows with the number of
// distinct texts ever interned, never with the number of values. Two values
// are equal exactly when their numbers are, which is when their texts are.
// Number 0 is the empty text, so a default value allocates nothing.
//
// Interning takes a lock only for a text that is not among the last few the
// calling thread interned; reading a value's text takes none (a value is
// only ever read by a thread that got it through the store's own
// synchronisation, after the text was written). The text converts
// implicitly to std::string_view (and to std::string), so a value is
// compared and printed like any other text.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

class InternedString {
 public:
  InternedString() noexcept = default;
  InternedString(std::string_view text) : id_(intern(text)) {}  // NOLINT: implicit by design
  InternedString(const std::string& text) : id_(intern(text)) {}  // NOLINT: implicit by design
  InternedString(const char* text) : id_(intern(text)) {}  // NOLINT: implicit by design

  // The value's number in the table (below 2^28), and back: for holders
  // that pack a value beside other bits.
  uint32_t number() const noexcept { return id_; }
  static InternedString from_number(uint32_t number) noexcept {
    InternedString s;
    s.id_ = number;
    return s;
  }

  std::string_view view() const noexcept { return text_of(id_); }
  const char* data() const noexcept { return view().data(); }
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return id_ == 0; }
  std::string str() const { return std::string(view()); }

  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit by design
  operator std::string() const { return str(); }                 // NOLINT: implicit by design

  friend bool operator==(InternedString a, InternedString b) noexcept { return a.id_ == b.id_; }
  friend bool operator==(InternedString a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(InternedString a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(InternedString a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(InternedString a, InternedString b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(InternedString a, std::string_view b) noexcept { return a.view() <=> b; }

  friend std::string operator+(const std::string& a, InternedString b) { return a + std::string(b.view()); }
  friend std::string operator+(InternedString a, const std::string& b) { return std::string(a.view()) + b; }

 private:
  static uint32_t intern(std::string_view text);
  static std::string_view text_of(uint32_t id) noexcept;

  uint32_t id_ = 0;
};

static_assert(sizeof(InternedString) == 4);

}  // namespace vesk
