/*
 * Builds JSON text by appending to the caller's string, with commas and line breaks decided by a
 * stack of open containers. Each value goes through before_value, which writes the separator due,
 * while key writes it for a member and leaves after_key_ set so that the value adds none. The
 * member functions skip that path for short plain texts in compact style: they lay the member out
 * in raw memory, but update the same stack, so both paths can be mixed freely.
 */
#include "model/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "model/json_number.h"
#include "model/json_scan.h"

namespace vesk {

namespace {

// 0: copied as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr unsigned char kEscape[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',  // 0x00
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  // 0x10
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x20
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x30
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x40
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,    // 0x50
};

}  // namespace

// Copies unescaped runs whole and stops only at bytes to escape: for a, line feed, b it appends
// "a", then \n, then "b".
void JsonWriter::append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (;;) {
    p = s.data() + json_scan_plain(s.data(), static_cast<size_t>(p - s.data()), s.size());
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    // The scan must stop at exactly the bytes with a nonzero entry here; a zero entry would put a
    // NUL after the backslash.
    unsigned char e = kEscape[c];
    out.append(run, p);
    if (e == 'u') {
      char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(u, 6);
    } else {
      char two[2] = {'\\', static_cast<char>(e)};
      out.append(two, 2);
    }
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * nonempty_.size(), ' ');
}

// A value after a key needs no separator, and neither does one at top level, where the stack is
// empty.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (nonempty_.empty()) return;
  if (nonempty_.back()) out_.push_back(',');
  nonempty_.back() = true;
  if (pretty_) newline_indent();
}

// Needs an open object, since the top of the stack is read unchecked.
void JsonWriter::key(std::string_view k) {
  if (nonempty_.back()) out_.push_back(',');
  nonempty_.back() = true;
  if (pretty_) newline_indent();
  append_json_string(out_, k);
  if (pretty_)
    out_.append(": ");
  else
    out_.push_back(':');
  after_key_ = true;
}

namespace {

// The longest key or text value the member fast paths take.
constexpr size_t kShortText = 64;

bool short_plain(std::string_view s) {
  return s.size() <= kShortText && json_scan_plain(s.data(), 0, s.size()) == s.size();
}

}  // namespace

// Marks the container as nonempty at once, so the bytes written here must reach the output before
// anything else is appended. It leaves after_key_ alone because the caller writes the value
// directly behind.
char* JsonWriter::member_head(char* p, std::string_view k) {
  if (nonempty_.back()) *p++ = ',';
  nonempty_.back() = true;
  *p++ = '"';
  if (!k.empty()) std::memcpy(p, k.data(), k.size());
  p += k.size();
  *p++ = '"';
  *p++ = ':';
  return p;
}

char* JsonWriter::f32_text(char* p, float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  // The top two bits of the product pick one of the four slots; a colliding float simply replaces
  // the slot's text.
  F32Text& memo = f32_texts_[(bits * 0x9E3779B1u) >> 30];
  static_assert(sizeof memo.text >= kJsonF32MaxChars);
  static_assert(kF32TextRoom >= kJsonF32Room && kF32TextRoom >= sizeof memo.text);
  if (memo.size && memo.bits == bits) {
    // Copies the whole array, a fixed size, and advances by the real length; the spare bytes are
    // overwritten or ignored.
    std::memcpy(p, memo.text, sizeof memo.text);
    return p + memo.size;
  }
  char* end = write_json_f32(p, v);
  memo.bits = bits;
  memo.size = static_cast<uint8_t>(end - p);
  std::memcpy(memo.text, p, memo.size);
  return end;
}

void JsonWriter::f32_member(std::string_view k, float v) {
  if (pretty_ || !std::isfinite(v) || !short_plain(k)) {
    key(k);
    f32(v);
    return;
  }
  // The 4 covers a comma, two quotes and a colon.
  char buf[kShortText + 4 + kF32TextRoom];
  char* p = f32_text(member_head(buf, k), v);
  out_.append(buf, static_cast<size_t>(p - buf));
}

char* JsonWriter::put_f32_member(char* p, std::string_view k, float v) {
  // Refusal comes before member_head, so the stack is untouched and the fallback call still writes
  // the right comma.
  if (pretty_ || !std::isfinite(v) || !short_plain(k)) return nullptr;
  return f32_text(member_head(p, k), v);
}

char* JsonWriter::put_string_member(char* p, std::string_view k, std::string_view v) {
  if (pretty_ || !short_plain(k) || !short_plain(v)) return nullptr;
  p = member_head(p, k);
  *p++ = '"';
  if (!v.empty()) std::memcpy(p, v.data(), v.size());  // an empty view's data may be null
  p += v.size();
  *p++ = '"';
  return p;
}

void JsonWriter::string_member(std::string_view k, std::string_view v) {
  if (pretty_ || !short_plain(k) || !short_plain(v)) {
    key(k);
    string(v);
    return;
  }
  static_assert(kMemberRoom >= 2 * kShortText + 6 && kMemberRoom >= kShortText + 4 + kF32TextRoom);
  // The 6 covers a comma, four quotes and a colon.
  char buf[2 * kShortText + 6];
  char* p = member_head(buf, k);
  *p++ = '"';
  if (!v.empty()) std::memcpy(p, v.data(), v.size());
  p += v.size();
  *p++ = '"';
  out_.append(buf, static_cast<size_t>(p - buf));
}

void JsonWriter::open(char c) {
  before_value();
  out_.push_back(c);
  nonempty_.push_back(false);
}

void JsonWriter::close(char c) {
  bool had = nonempty_.back();
  nonempty_.pop_back();
  // Runs after the pop, so the closing bracket lines up with the outer level.
  if (pretty_ && had) newline_indent();
  out_.push_back(c);
}

void JsonWriter::u64(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::i64(int64_t v) {
  before_value();
  // The longest value, the minimum with its sign, takes 20 characters, so the conversion cannot
  // run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::non_finite() { out_.append(non_finite_zero_ ? "0.0" : "null"); }

void JsonWriter::f64(double v) {
  before_value();
  if (std::isfinite(v))
    append_json_f64(out_, v);
  else
    non_finite();
}

void JsonWriter::f32(float v) {
  before_value();
  if (std::isfinite(v))
    append_json_f32(out_, v);
  else
    non_finite();
}

}  // namespace vesk
