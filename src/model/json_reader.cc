/*
 * Reads JSON from a text held in memory by moving one cursor, pos_, forward as the caller asks for
 * the value it expects next. Containers are walked by a begin call, a loop of next_element or
 * next_key (with object_colon after a key) and an end call; depth_left_ and first_ carry the
 * nesting state between them. Failures are returned as false, and the first one is kept in the
 * object, so that the public reads made after it return false too. Syntax errors record an offset
 * at once, while errors about a value's meaning may wait for one until fix_position runs, often at
 * the close of the enclosing container. status() turns the stored offset into a line and column,
 * and rewind clears the failure so that another reading can be tried.
 */
#include "model/json_reader.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "model/json_number.h"
#include "model/json_scan.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

// The values index the table in code_text, so both lists must keep the same order and length: a
// code added here needs its text at the same place there.
enum class JsonReader::Code : uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacter,
  KeyMustBeAString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

namespace {

const char* code_text(int code) {
  static const char* const kTexts[] = {
      "EOF while parsing a list",
      "EOF while parsing an object",
      "EOF while parsing a string",
      "EOF while parsing a value",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "expected ident",
      "expected value",
      "invalid escape",
      "invalid number",
      "number out of range",
      "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "key must be a string",
      "lone leading surrogate in hex escape",
      "trailing comma",
      "trailing characters",
      "unexpected end of hex escape",
      "recursion limit exceeded",
  };
  return kTexts[code];
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Writes one code point as one to four bytes. It does not check for surrogates, so parse_escape
// sorts them out before calling. For U+00E9 the second branch gives 0xC0 | 3 = 0xC3 and 0x80 |
// 0x29 = 0xA9.
void push_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text in double quotes with the escapes of a debug listing: \t \r \n \\ \"
// \0, and \u{hex} for other control characters.
std::string quoted_debug(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
          // C1 control characters U+0080..U+009F.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
          out += buf;
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

// Describes a number for the "found" part of an error message. The kind chosen by parse_number
// decides the wording, so 1.0 is called a floating point even though its value is integral.
std::string number_found(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::U64: return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::I64: return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::F64: break;
  }
  return "floating point `" + display_f64(n.f) + "`";
}

// Whether the decimal text (which from_chars found out of range) is too large
// rather than too small: the position of its first significant digit plus its
// exponent.
bool decimal_overflows(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  // The power of ten just above the first significant digit: integer digits from the first nonzero
  // one count up, zeros straight after the point count down. "123e400" gives 3 + 400 = 403, too
  // large; "0.001e-400" gives -2 - 400 = -402, too small.
  long mag = 0;
  bool seen_nonzero = false;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (t[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++mag;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      if (seen_nonzero) break;
      if (t[i] != '0') {
        seen_nonzero = true;
        break;
      }
      --mag;
    }
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    // The exponent stops growing once it reaches 100000000, which keeps the sum within a long
    // however many digits the text has; the remaining digits are still passed over.
    for (; i < t.size() && is_digit(t[i]); ++i)
      if (exp < 100000000) exp = exp * 10 + (t[i] - '0');
    if (neg) exp = -exp;
  }
  return mag + exp > 0;
}

}  // namespace

// Lists names for an error message: one as `a`, two as `a` or `b`, three or more as one of `a`,
// `b`, `c`. No names give an empty string, which is why fail_unknown_variant words that case
// itself.
std::string json_one_of(std::span<const std::string_view> names) {
  std::string s;
  auto quoted = [&s](std::string_view name) {
    s.push_back('`');
    s.append(name);
    s.push_back('`');
  };
  if (names.size() <= 2) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) s.append(" or ");
      quoted(names[i]);
    }
    return s;
  }
  s.append("one of ");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s.append(", ");
    quoted(names[i]);
  }
  return s;
}

// ---- errors ------------------------------------------------------------------

Status JsonReader::status() const {
  if (!failed_) return Status::Ok();
  if (!positioned_) return Status::Runtime(err_msg_);
  size_t line = 1, line_start = 0;
  const size_t end = std::min(err_pos_, in_.size());
  for (size_t i = 0; i < end; ++i) {
    if (in_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Status::Runtime(err_msg_ + " at line " + std::to_string(line) + " column " + std::to_string(end - line_start));
}

// Returns false in both cases so that callers can write "return error_at(...)". The first error
// wins: one raised later, while the callers unwind, must not replace the cause.
bool JsonReader::error_at(size_t offset, std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  err_pos_ = offset;
  err_msg_ = std::move(message);
  return false;
}

// For errors found after the offending byte was consumed: the cursor is already behind it, so the
// column includes it.
bool JsonReader::error_here(Code code) { return error_at(pos_, code_text(static_cast<int>(code))); }

// For errors about the byte still under the cursor. Adding 1 makes the column include it, as
// error_here does for a consumed byte; in "[1 x" the cursor is at offset 3 and the report says
// column 4. At the end of the text the offset stays at the text's size.
bool JsonReader::error_peek(Code code) {
  return error_at(std::min(in_.size(), pos_ + 1), code_text(static_cast<int>(code)));
}

// Records an error that has no position yet. The offset is supplied by the next fix_position,
// which either runs at once or when an enclosing container is closed.
bool JsonReader::fail(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  err_msg_ = std::move(message);
  return false;
}

// Gives the cursor's offset to a pending error from fail. An error that already has an offset
// keeps it, so calling this at several nesting levels on the way out is harmless: the innermost
// call decides.
void JsonReader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    err_pos_ = pos_;
  }
}

bool JsonReader::fail_invalid_type(std::string_view found, std::string_view expected) {
  return fail("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

bool JsonReader::fail_invalid_value(std::string_view found, std::string_view expected) {
  return fail("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

bool JsonReader::fail_invalid_length(size_t len, std::string_view expected) {
  return fail("invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

bool JsonReader::fail_missing_field(std::string_view name) { return fail("missing field `" + std::string(name) + "`"); }

bool JsonReader::fail_duplicate_field(std::string_view name) {
  return fail("duplicate field `" + std::string(name) + "`");
}

bool JsonReader::fail_unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return fail("unknown variant `" + std::string(name) + "`, there are no variants");
  return fail("unknown variant `" + std::string(name) + "`, expected " + json_one_of(expected));
}

// Goes back to a saved place and forgets the error, so that the same text can be read in another
// way. The depth must return with the cursor, because a failed attempt may have entered containers
// it did not leave. The first_ flags are not restored; enter sets them afresh for containers
// opened again.
void JsonReader::rewind(const Mark& m) {
  pos_ = m.pos;
  depth_left_ = m.depth_left;
  failed_ = false;
  positioned_ = false;
  err_pos_ = 0;
  err_msg_.clear();
}

// ---- low level -----------------------------------------------------------------

bool JsonReader::enter() {
  if (--depth_left_ == 0) return error_peek(Code::RecursionLimitExceeded);
  first_[level()] = true;
  return true;
}

// To be called after the outermost value: only whitespace may remain. skip_ws gives the next byte
// without consuming it, or a negative number at the end of the text.
bool JsonReader::end() {
  if (failed_) return false;
  if (skip_ws() >= 0) return error_peek(Code::TrailingCharacters);
  return true;
}

// Matches the rest of a literal whose first letter the caller has consumed. It does not look
// behind the last letter: in "nullx" the word is accepted and the x is left for the next read to
// refuse.
bool JsonReader::parse_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (pos_ >= in_.size()) return error_here(Code::EofValue);
    if (in_[pos_++] != *rest) return error_here(Code::ExpectedSomeIdent);
  }
  return true;
}

// The cursor must be on a "-" or a digit, since the first byte is read without a bounds check. The
// grammar is checked while an integer value is gathered in sig; fractions, exponents and integers
// beyond 64 bits are converted afterwards from the whole text. With convert false, out is left
// alone and the range is not checked, so "1e999" passes.
bool JsonReader::parse_number(JsonNumber& out, bool convert) {
  const size_t start = pos_;
  bool positive = true;
  if (in_[pos_] == '-') {
    ++pos_;
    positive = false;
  }
  if (pos_ >= in_.size()) return error_here(Code::EofValue);
  const int first = static_cast<unsigned char>(in_[pos_++]);
  uint64_t sig = 0;
  bool is_float = false;
  if (first == '0') {
    // A zero may not be followed by another digit, so "01" is refused here while "0", "0.5" and
    // "0e1" go on.
    if (is_digit(peek())) return error_peek(Code::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<uint64_t>(first - '0');
    while (is_digit(peek())) {
      uint64_t d = static_cast<uint64_t>(in_[pos_] - '0');
      // True exactly when sig * 10 + d still fits. With sig = 1844674407370955161 a digit 5 gives
      // UINT64_MAX and is taken; a digit 6 lowers the bound to 1844674407370955160 and turns the
      // number into a float.
      if (!is_float && sig <= (UINT64_MAX - d) / 10)
        sig = sig * 10 + d;
      else
        is_float = true;  // beyond 64 bits: the value is read as a float
      ++pos_;
    }
  } else {
    return error_here(Code::InvalidNumber);
  }
  if (peek() == '.') {
    ++pos_;
    size_t n = 0;
    while (is_digit(peek())) {
      ++pos_;
      ++n;
    }
    // A point needs at least one digit behind it. "1." at the end of the text is reported as cut
    // short, "1.x" as a bad number.
    if (n == 0) return error_peek(pos_ < in_.size() ? Code::InvalidNumber : Code::EofValue);
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= in_.size()) return error_here(Code::EofValue);
    if (!is_digit(static_cast<unsigned char>(in_[pos_++]))) return error_here(Code::InvalidNumber);
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  // The syntax is complete and the cursor stands behind the number; a caller that only skips it
  // needs no value.
  if (!convert) return true;
  if (!is_float) {
    if (positive) {
      out.kind = JsonNumber::Kind::U64;
      out.u = sig;
    } else if (sig == 0) {
      out.kind = JsonNumber::Kind::F64;  // -0 is a float
      out.f = -0.0;
    } else if (sig <= (uint64_t{1} << 63)) {
      out.kind = JsonNumber::Kind::I64;
      // Negating as unsigned avoids signed overflow for the lowest value: with sig = 2^63, 0 - sig
      // is again 2^63, which converts to INT64_MIN. Since zero was handled above, the I64 kind
      // holds only negative numbers, and read_unsigned and read_signed rely on that.
      out.i = static_cast<int64_t>(0 - sig);
    } else {
      out.kind = JsonNumber::Kind::F64;
      out.f = -static_cast<double>(sig);
    }
    return true;
  }
  out.kind = JsonNumber::Kind::F64;
  const char* b = in_.data() + start;
  const char* e = in_.data() + pos_;
  double d = 0;
  auto r = std::from_chars(b, e, d);
  // from_chars reports the same error for values too large and too small, so the text itself has
  // to tell them apart. Too large is an error; too small becomes a zero that keeps the sign, as
  // "-1e-400" reads as -0.0.
  if (r.ec == std::errc::result_out_of_range || std::isinf(d)) {
    if (decimal_overflows(std::string_view(b, e - b))) return error_here(Code::NumberOutOfRange);
    d = positive ? 0.0 : -0.0;
  }
  out.f = d;
  return true;
}

bool JsonReader::decode_hex(uint16_t& out) {
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    return error_here(Code::EofString);
  }
  int v = 0;
  bool bad = false;
  // All four bytes are looked at and consumed even after a bad one, so the error column is the
  // same whichever digit is wrong. The sum in v is then meaningless, and it is dropped before out
  // is set.
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(in_[pos_ + k]);
    if (h < 0) bad = true;
    v = v * 16 + h;
  }
  pos_ += 4;
  if (bad) return error_here(Code::InvalidEscape);
  out = static_cast<uint16_t>(v);
  return true;
}

// Decodes the escape whose backslash was just consumed and appends the result to scratch_, which
// parse_str has prepared. The cursor ends behind the escape, after both halves in the case of a
// surrogate pair.
bool JsonReader::parse_escape() {
  if (pos_ >= in_.size()) return error_here(Code::EofString);
  char c = in_[pos_++];
  switch (c) {
    case '"': scratch_.push_back('"'); return true;
    case '\\': scratch_.push_back('\\'); return true;
    case '/': scratch_.push_back('/'); return true;
    case 'b': scratch_.push_back('\b'); return true;
    case 'f': scratch_.push_back('\f'); return true;
    case 'n': scratch_.push_back('\n'); return true;
    case 'r': scratch_.push_back('\r'); return true;
    case 't': scratch_.push_back('\t'); return true;
    case 'u': break;
    default: return error_here(Code::InvalidEscape);
  }
  uint16_t n1;
  if (!decode_hex(n1)) return false;
  // A trailing surrogate cannot come first, so it is refused before the test below, which would
  // otherwise write it out as an ordinary character.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error_here(Code::LoneLeadingSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_utf8(scratch_, n1);
    return true;
  }
  // A leading surrogate must be followed by \u and a trailing one.
  for (char want : {'\\', 'u'}) {
    if (pos_ >= in_.size()) return error_here(Code::EofString);
    if (in_[pos_++] != want) return error_here(Code::UnexpectedEndOfHexEscape);
  }
  uint16_t n2;
  if (!decode_hex(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here(Code::LoneLeadingSurrogate);
  push_utf8(scratch_, ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool JsonReader::ignore_escape() {
  if (pos_ >= in_.size()) return error_here(Code::EofString);
  switch (in_[pos_++]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      uint16_t n;
      return decode_hex(n);
    }
    default: return error_here(Code::InvalidEscape);
  }
}

// The cursor stands after the opening quote.
bool JsonReader::parse_str(std::string_view& out) {
  const char* data = in_.data();
  const size_t len = in_.size();
  size_t start = pos_;
#if defined(__SSE2__)
  // Nearly every string read is printable ASCII without escapes: one pass,
  // sixteen bytes at a time, finds its closing quote, and a text of ASCII
  // bytes needs no UTF-8 check. At any other byte first (or near the end of
  // the input) the string is read below from its start.
  {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    size_t p = pos_;
    while (len - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
      // Compared as signed bytes, those from 0x80 up are below 0x20 too.
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                        _mm_cmplt_epi8(v, space));
      if (const auto marks = static_cast<unsigned>(_mm_movemask_epi8(stop))) {
        // The lowest set bit marks the first stopping byte of the block, so nothing before it was
        // a quote, a backslash, a control character or a non-ASCII byte.
        p += static_cast<size_t>(__builtin_ctz(marks));
        if (data[p] == '"') {
          out = std::string_view(data + start, p - start);
          pos_ = p + 1;
          return true;
        }
        // pos_ has not been moved, so the loop below starts again right behind the opening quote.
        break;
      }
      p += 16;
    }
  }
#endif
  bool copied = false;
  for (;;) {
    pos_ = json_scan_plain(data, pos_, len);
    if (pos_ == len) return error_here(Code::EofString);
    const char c = data[pos_];
    if (c == '"') {
      if (copied) {
        // Copies the last run, between the final escape and the closing quote. For a\nb, scratch_
        // got "a" and the newline at the escape and gets "b" here.
        scratch_.append(data + start, pos_ - start);
        out = scratch_;
      } else {
        out = std::string_view(data + start, pos_ - start);
      }
      ++pos_;
      // The finished text is checked in one go, after the cursor has passed the closing quote, so
      // this error points behind the string and not at the bad byte.
      if (!utf8_valid(out)) return error_here(Code::InvalidUnicodeCodePoint);
      return true;
    }
    if (c == '\\') {
      // Only the first escape clears scratch_; later ones in the same string add to what is
      // already decoded.
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(data + start, pos_ - start);
      ++pos_;
      if (!parse_escape()) return false;
      // The next plain run begins behind the escape, whose decoded form is already in scratch_.
      start = pos_;
    } else {
      ++pos_;
      return error_here(Code::ControlCharacter);
    }
  }
}

// Moves past a string without building it: control characters and escapes are checked, but the
// UTF-8 check of parse_str is not made.
bool JsonReader::ignore_str() {
  for (;;) {
    pos_ = json_scan_plain(in_.data(), pos_, in_.size());
    if (pos_ == in_.size()) return error_here(Code::EofString);
    const char c = in_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return error_here(Code::ControlCharacter);
    ++pos_;
    if (!ignore_escape()) return false;
  }
}

// A value of the wrong kind: consume it when it is a scalar, then report it.
bool JsonReader::peek_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++pos_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      JsonNumber n;
      if (!parse_number(n)) return false;
      found = number_found(n);
      break;
    }
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_str(s)) return false;
      found = "string " + quoted_debug(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return error_peek(Code::ExpectedSomeValue);
  }
  fail_invalid_type(found, expected);
  fix_position();
  return false;
}

// Closes an object or array. After a failure inside it, only moves the cursor
// the way a successful close would, so that errors without a position get the
// same one either way.
bool JsonReader::end_container(char close, bool ok) {
  const int c = skip_ws();
  if (!ok || failed_) {
    if (c == close) {
      // The bracket is consumed even though the result is false, so the fix_position that the end
      // methods call next places a pending error behind it.
      ++pos_;
    } else if (close == ']' && c == ',') {
      ++pos_;
      skip_ws();
    }
    return false;
  }
  if (c == close) {
    ++pos_;
    return true;
  }
  if (close == ']') {
    if (c == ',') {
      ++pos_;
      // The caller stopped reading while the array goes on. If only "]" follows the comma, the
      // comma is the mistake; otherwise there are more elements than the caller takes, as when
      // [1,2,3] is read into two fields.
      return error_peek(skip_ws() == ']' ? Code::TrailingComma : Code::TrailingCharacters);
    }
    return error_peek(c >= 0 ? Code::TrailingCharacters : Code::EofList);
  }
  if (c == ',') return error_peek(Code::TrailingComma);
  return error_peek(c >= 0 ? Code::TrailingCharacters : Code::EofObject);
}

// ---- scalars ---------------------------------------------------------------------

bool JsonReader::read_number(JsonNumber& out, std::string_view expecting) {
  if (failed_) return false;
  const int c = skip_ws();
  if (c < 0) return error_peek(Code::EofValue);
  if (c == '-' || is_digit(c)) return parse_number(out);
  return peek_invalid_type(expecting);
}

// Refuses values that do not fit instead of wrapping them: 300 read as u8 gives "invalid value:
// integer `300`, expected u8". Floats are a type error even when integral, so 1.0 is refused, and
// so is -0, which parse_number makes a float.
template <typename T>
bool JsonReader::read_unsigned(T& out, uint64_t max, std::string_view name) {
  JsonNumber n;
  if (!read_number(n, name)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      if (n.u <= max) {
        out = static_cast<T>(n.u);
        return true;
      }
      fail_invalid_value(number_found(n), name);
      break;
    case JsonNumber::Kind::I64: fail_invalid_value(number_found(n), name); break;
    case JsonNumber::Kind::F64: fail_invalid_type(number_found(n), name); break;
  }
  fix_position();
  return false;
}

// Each kind needs only one bound: a U64 is not negative and is compared with max, an I64 is
// negative and is compared with min. max must not be negative, because it is cast to unsigned for
// the comparison.
template <typename T>
bool JsonReader::read_signed(T& out, int64_t min, int64_t max, std::string_view name) {
  JsonNumber n;
  if (!read_number(n, name)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      if (n.u <= static_cast<uint64_t>(max)) {
        out = static_cast<T>(n.u);
        return true;
      }
      fail_invalid_value(number_found(n), name);
      break;
    case JsonNumber::Kind::I64:
      if (n.i >= min) {
        out = static_cast<T>(n.i);
        return true;
      }
      fail_invalid_value(number_found(n), name);
      break;
    case JsonNumber::Kind::F64: fail_invalid_type(number_found(n), name); break;
  }
  fix_position();
  return false;
}

bool JsonReader::read_u64(uint64_t& out) { return read_unsigned(out, UINT64_MAX, "u64"); }
bool JsonReader::read_i64(int64_t& out) { return read_signed(out, INT64_MIN, INT64_MAX, "i64"); }
bool JsonReader::read_u32(uint32_t& out) { return read_unsigned(out, UINT32_MAX, "u32"); }
bool JsonReader::read_u16(uint16_t& out) { return read_unsigned(out, UINT16_MAX, "u16"); }
bool JsonReader::read_u8(uint8_t& out) { return read_unsigned(out, UINT8_MAX, "u8"); }
bool JsonReader::read_i32(int32_t& out) { return read_signed(out, INT32_MIN, INT32_MAX, "i32"); }

bool JsonReader::read_f64(double& out) {
  JsonNumber n;
  if (!read_number(n, "f64")) return false;
  switch (n.kind) {
    case JsonNumber::Kind::U64: out = static_cast<double>(n.u); break;
    case JsonNumber::Kind::I64: out = static_cast<double>(n.i); break;
    case JsonNumber::Kind::F64: out = n.f; break;
  }
  return true;
}

bool JsonReader::read_f32(float& out) {
  if (failed_) return false;
  (void)skip_ws();  // read_number reports what is there; the text starts here
  // Taken behind the whitespace, because narrow_decimal needs the number's own text from its first
  // byte.
  const size_t start = pos_;
  JsonNumber n;
  if (!read_number(n, "f32")) return false;
  switch (n.kind) {
    case JsonNumber::Kind::U64: out = static_cast<float>(n.u); break;
    case JsonNumber::Kind::I64: out = static_cast<float>(n.i); break;
    case JsonNumber::Kind::F64:
      // Narrowing a value beyond the 32-bit range would give an infinity,
      // which no record may hold.
      if (std::fabs(n.f) > static_cast<double>(FLT_MAX)) {
        // Being above FLT_MAX is not yet an error, since the value may still round down to it:
        // 3.4028235e38 does as a 64-bit float, while 1e39 becomes infinite and is refused.
        float f = static_cast<float>(n.f);
        if (std::isinf(f)) return error_here(Code::NumberOutOfRange);
      }
      out = narrow_decimal(n.f, in_.data() + start, in_.data() + pos_);
      break;
  }
  return true;
}

bool JsonReader::read_bool(bool& out) {
  if (failed_) return false;
  const int c = skip_ws();
  if (c < 0) return error_peek(Code::EofValue);
  if (c == 't') {
    ++pos_;
    // Set before the rest of the word is checked, so out may have changed even when the call
    // returns false.
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return parse_ident("alse");
  }
  return peek_invalid_type("a boolean");
}

// The view obeys the lifetime described at parse_str; read_string is the form to use when the text
// must outlive the next read.
bool JsonReader::read_str(std::string_view& out) {
  if (failed_) return false;
  const int c = skip_ws();
  if (c < 0) return error_peek(Code::EofValue);
  if (c != '"') return peek_invalid_type("a string");
  ++pos_;
  return parse_str(out);
}

bool JsonReader::read_string(std::string& out) {
  std::string_view v;
  if (!read_str(v)) return false;
  out.assign(v.data(), v.size());
  return true;
}

bool JsonReader::read_unit() {
  if (failed_) return false;
  const int c = skip_ws();
  if (c < 0) return error_peek(Code::EofValue);
  if (c != 'n') return peek_invalid_type("unit");
  ++pos_;
  return parse_ident("ull");
}

// Tests for null ahead of an optional value. Anything else, the end of the text included, returns
// true with was_null false and is left unread, so the read that follows reports whatever is wrong
// with it.
bool JsonReader::read_null(bool& was_null) {
  if (failed_) return false;
  was_null = false;
  if (skip_ws() != 'n') return true;
  ++pos_;
  was_null = true;
  return parse_ident("ull");
}

// Skips one value of any kind with a loop instead of recursion: frames holds the open brackets,
// and enter applies the same depth limit as for containers that are read. In [1,{}] the 1 and its
// comma are passed, "{" makes two open frames, "}" leaves one, and "]" ends the call.
bool JsonReader::skip_value() {
  if (failed_) return false;
  char frames[kRecursionLimit + 1];
  int open = 0;
  for (;;) {
    const int c = skip_ws();
    bool opened = false;
    switch (c) {
      case -1: return error_peek(Code::EofValue);
      case 'n': ++pos_; if (!parse_ident("ull")) return false; break;
      case 't': ++pos_; if (!parse_ident("rue")) return false; break;
      case 'f': ++pos_; if (!parse_ident("alse")) return false; break;
      case '"': ++pos_; if (!ignore_str()) return false; break;
      case '[': case '{':
        if (!enter()) return false;
        frames[open++] = static_cast<char>(c);
        ++pos_;
        opened = true;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return error_peek(Code::ExpectedSomeValue);
        JsonNumber n;
        if (!parse_number(n, false)) return false;
      }
    }
    if (open == 0) return true;
    char frame = frames[open - 1];
    // A comma may follow a finished value but not an opening bracket.
    bool accept_comma = !opened;
    for (;;) {
      const int d = skip_ws();
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        leave();
        if (--open == 0) return true;
        frame = frames[open - 1];
        // The container just closed is itself a finished value of the one around it, so a comma or
        // another closing bracket may come next.
        accept_comma = true;
        continue;
      }
      if (d < 0) return error_peek(frame == '[' ? Code::EofList : Code::EofObject);
      if (accept_comma)
        return error_peek(frame == '[' ? Code::ExpectedListCommaOrEnd : Code::ExpectedObjectCommaOrEnd);
      // Straight after an opening bracket with no closing one: the first element or key is read
      // next, and a stray byte is reported there.
      break;
    }
    if (frame == '{') {
      const int k = skip_ws();
      if (k != '"') return error_peek(k < 0 ? Code::EofValue : Code::KeyMustBeAString);
      ++pos_;
      if (!ignore_str()) return false;
      const int colon = skip_ws();
      if (colon != ':') return error_peek(colon < 0 ? Code::EofObject : Code::ExpectedColon);
      ++pos_;
    }
  }
}

// ---- containers ------------------------------------------------------------------

bool JsonReader::begin_seq(std::string_view expecting) {
  if (failed_) return false;
  const int c = skip_ws();
  if (c < 0) return error_peek(Code::EofValue);
  if (c != '[') return peek_invalid_type(expecting);
  if (!enter()) return false;
  ++pos_;
  return true;
}

// A true result with has false means the end of the list; the "]" stays unread for end_seq.
bool JsonReader::next_element(bool& has) {
  has = false;
  if (failed_) return false;
  int c = skip_ws();
  if (c == ']') return true;
  // A reference, so that clearing it below is remembered for the following call: the first element
  // comes without a comma, each later one needs it. In "[,1]" the comma is left in place for the
  // value read to refuse.
  bool& first = first_[level()];
  if (c == ',' && !first) {
    ++pos_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return error_peek(Code::ExpectedListCommaOrEnd);
    first = false;
  } else {
    return error_peek(Code::EofList);
  }
  // An empty list returned above, so a "]" seen here can only follow a comma, as in "[1,]".
  if (c == ']') return error_peek(Code::TrailingComma);
  if (c < 0) return error_peek(Code::EofValue);
  has = true;
  return true;
}

// To be called after a failure inside the list too, with ok false, so that the depth is given
// back. The position is fixed last, once the cursor has moved: an invalid length raised for "[1]"
// is then reported behind the "]".
bool JsonReader::end_seq(bool ok) {
  bool closed = end_container(']', ok);
  leave();
  fix_position();
  return closed;
}

bool JsonReader::begin_map(std::string_view expecting) {
  if (failed_) return false;
  const int c = skip_ws();
  if (c < 0) return error_peek(Code::EofValue);
  if (c != '{') return peek_invalid_type(expecting);
  if (!enter()) return false;
  ++pos_;
  return true;
}

// Works as next_element does, but also reads the key and leaves the colon to object_colon. A key
// with escapes lies in scratch_, so it must be used or copied before the value is read.
bool JsonReader::next_key(bool& has, std::string_view& key) {
  has = false;
  if (failed_) return false;
  int c = skip_ws();
  if (c == '}') return true;
  bool& first = first_[level()];
  if (c == ',' && !first) {
    ++pos_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return error_peek(Code::ExpectedObjectCommaOrEnd);
    first = false;
  } else {
    return error_peek(Code::EofObject);
  }
  if (c == '"') {
    ++pos_;
    if (!parse_str(key)) return false;
    has = true;
    return true;
  }
  if (c == '}') return error_peek(Code::TrailingComma);
  return error_peek(c < 0 ? Code::EofValue : Code::KeyMustBeAString);
}

bool JsonReader::object_colon() {
  if (failed_) return false;
  const int c = skip_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return error_peek(c < 0 ? Code::EofObject : Code::ExpectedColon);
}

bool JsonReader::end_map(bool ok) {
  bool closed = end_container('}', ok);
  leave();
  fix_position();
  return closed;
}

// Accepts a record either as an object or as an array. array_form tells the caller whether to go
// on with next_key or next_element, and the same flag must be handed to end_struct, which chooses
// the closing bracket by it.
bool JsonReader::begin_struct(std::string_view expecting, bool& array_form) {
  if (failed_) return false;
  const int c = skip_ws();
  if (c < 0) return error_peek(Code::EofValue);
  if (c != '[' && c != '{') return peek_invalid_type(expecting);
  if (!enter()) return false;
  array_form = (c == '[');
  ++pos_;
  return true;
}

bool JsonReader::end_struct(bool array_form, bool ok) {
  bool closed = end_container(array_form ? ']' : '}', ok);
  leave();
  fix_position();
  return closed;
}

// ---- enumerations ----------------------------------------------------------------

bool JsonReader::read_identifier(std::span<const std::string_view> names, size_t& index) {
  const int c = skip_ws();
  if (c < 0) return error_peek(Code::EofValue);
  if (c != '"') return peek_invalid_type("variant identifier");
  ++pos_;
  std::string_view s;
  if (!parse_str(s)) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) {
      index = i;
      return true;
    }
  }
  fail_unknown_variant(s, names);
  fix_position();
  return false;
}

// A variant is either a bare string, "A", or an object with one key, {"A": value}. In the object
// form the cursor is left behind the colon, ready for the value, and the level entered here is
// given back by end_enum.
bool JsonReader::begin_enum(std::span<const std::string_view> names, size_t& index, bool& object_form) {
  if (failed_) return false;
  const int c = skip_ws();
  object_form = false;
  if (c == '"') return read_identifier(names, index);
  if (c == '{') {
    if (!enter()) return false;
    ++pos_;
    object_form = true;
    return read_identifier(names, index) && object_colon();
  }
  return error_peek(c < 0 ? Code::EofValue : Code::ExpectedSomeValue);
}

// A failure inside the variant returns at once without fixing a position, so a pending error gets
// one from an enclosing container.
bool JsonReader::end_enum(bool object_form, bool ok) {
  if (!ok || failed_) return false;
  if (!object_form) return true;
  leave();
  const int c = skip_ws();
  if (c == '}') {
    ++pos_;
    return true;
  }
  // The object form holds exactly one entry, so even a comma for a second key is refused here.
  return error_here(c < 0 ? Code::EofObject : Code::ExpectedSomeValue);
}

// For variants without content: both "A" and {"A": null} are accepted, and in the second form the
// value must be null.
bool JsonReader::read_unit_variant(std::span<const std::string_view> names, size_t& index) {
  bool object_form = false;
  if (!begin_enum(names, index, object_form)) return false;
  bool ok = !object_form || read_unit();
  return end_enum(object_form, ok);
}

}  // namespace vesk
