/*
 * Tests the text a JsonWriter appends to a string: number forms, escaping, layout and the rule for
 * non-finite floats. Tables pin exact output, and a round trip through json_parse shows that no
 * bits are lost. The faster paths, which write a member in one call, write a map in stages or scan
 * a string by words, are each compared with a plain path over the same data. Random inputs come
 * from generators with fixed seeds, so a failure repeats.
 */
#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "model/json_codec.h"
#include "model/json_scan.h"

namespace vesk {
namespace {

// Each call makes a new writer, so no separator state carries over from an earlier value.
std::string f64_text(double v) {
  std::string s;
  JsonWriter(s).f64(v);
  return s;
}
// Calls f32 and not f64: widened to a double, 0.9f would print as 0.8999999761581421.
std::string f32_text(float v) {
  std::string s;
  JsonWriter(s).f32(v);
  return s;
}

// A whole number in plain form gets `.0`; in exponent form it does not, and a positive exponent
// has no plus sign. 1e15 is spelled out while 1e16 is not, and at the small end 1e-5 is spelled
// out while 1e-6 is not.
TEST(JsonWriter, DoublesInShortestFormWithTheExponentRule) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1700000000.5, "1700000000.5"},
      {123456.0, "123456.0"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e300, "1.5e300"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.v), c.text) << c.text;
}

// Exponents start earlier than for doubles: 1e12f is spelled out, 1e13f is not. 1e-45f is stored
// as the smallest subnormal, about 1.4e-45, and one digit is enough to identify it.
TEST(JsonWriter, FloatsInTheirOwnWidth) {
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {0.9f, "0.9"},
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1e-5f, "0.00001"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {16777216.0f, "16777216.0"},
      {FLT_MAX, "3.4028235e38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.v), c.text) << c.text;
}

TEST(JsonWriter, EveryFiniteValueReadsBackBitForBit) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    // The float takes bits 7 to 38 of the same draw, so its exponent field does not line up with
    // the double's.
    uint32_t b32 = static_cast<uint32_t>(bits >> 7);
    float f;
    std::memcpy(&f, &b32, 4);
    if (std::isfinite(d)) {
      auto back = json_parse<double>(f64_text(d));
      ASSERT_TRUE(back.ok()) << f64_text(d);
      // memcmp also fails on a lost sign of zero, which == would let pass.
      ASSERT_EQ(std::memcmp(&*back, &d, 8), 0) << f64_text(d);
    }
    if (std::isfinite(f)) {
      auto back = json_parse<float>(f32_text(f));
      ASSERT_TRUE(back.ok()) << f32_text(f);
      ASSERT_EQ(std::memcmp(&*back, &f, 4), 0) << f32_text(f);
    }
  }
}

TEST(JsonWriter, StringsGetMinimalEscaping) {
  const struct {
    // A std::string, because one row holds a NUL byte and needs its length given explicitly.
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80", "\"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string s;
    JsonWriter(s).string(c.in);
    EXPECT_EQ(s, c.out);
  }
}

TEST(JsonWriter, CompactAndPrettyLayout) {
  // One call sequence drives both styles, so a difference comes from the writer alone. Inside an
  // object each value follows its key, and each begin has its end.
  auto build = [](JsonWriter& w) {
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.u64(1);
    w.i64(-2);
    w.end_array();
    w.key("e");
    w.begin_object();
    w.end_object();
    w.key("n");
    w.null();
    w.end_object();
  };
  std::string compact, pretty;
  JsonWriter c(compact);
  build(c);
  JsonWriter p(pretty, JsonStyle::Pretty);
  build(p);
  EXPECT_EQ(compact, R"({"a":[1,-2],"e":{},"n":null})");
  // Pretty style indents by two spaces per level, keeps an empty object as {} on one line and adds
  // no final newline.
  EXPECT_EQ(pretty, "{\n  \"a\": [\n    1,\n    -2\n  ],\n  \"e\": {},\n  \"n\": null\n}");
}

// The one-append members write exactly what key() and a value write, also
// where they fall back: escapes, long texts, non-finite floats, pretty style.
TEST(JsonWriter, MembersWriteWhatKeyAndValueWrite) {
  const std::string long_text(65, 'k');
  const struct {
    std::string k;
    float f;
    std::string v;
  } cases[] = {
      {"83584f2e8955", 0.35000002f, "coactivation"},
      {"", 0.0f, ""},
      {"quote\"d", -1.5e-7f, "back\\slash"},
      {"ctl\x01", 1e30f, "line\nbreak"},
      {long_text, 0.1f, long_text},
      {"k", std::nanf(""), "v"},
      {"k", std::numeric_limits<float>::infinity(), "caf\xc3\xa9"},
  };
  for (JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    for (JsonNonFinite rule : {JsonNonFinite::Null, JsonNonFinite::Zero}) {
      std::string fast, slow;
      // Each writer stays in use for the whole object, so the comparison also covers commas: a
      // member call must leave the writer in the same state as a key and a value do.
      JsonWriter a(fast, style, rule), b(slow, style, rule);
      a.begin_object();
      b.begin_object();
      for (const auto& c : cases) {
        a.f32_member(c.k, c.f);
        a.string_member(c.k, c.v);
        b.key(c.k);
        b.f32(c.f);
        b.key(c.k);
        b.string(c.v);
      }
      a.end_object();
      b.end_object();
      EXPECT_EQ(fast, slow);
    }
  }
}

// The word-at-a-time scan finds the first stop byte at or after any start,
// as a byte loop does: texts of every length to 40 with stop bytes ('"',
// '\\', controls) and bytes at 0x1f/0x20/0x7f/0x80/0xff placed at random.
TEST(JsonScan, FindsTheFirstStopByteAsAByteLoopDoes) {
  std::mt19937 rng(9);
  // The list holds the neighbours of the stop bytes: '!' and '#' around the quote, 0x5b and 0x5d
  // around the backslash, 0x20 just above the controls. Bytes from 0x80 up would turn negative if
  // compared as signed chars.
  const unsigned char bytes[] = {'a', 'z', ' ', '!', '#', '"', '\\', 0x00, 0x01, 0x1f, 0x20, 0x5b, 0x5d, 0x7f, 0x80, 0xa0, 0xff};
  for (int round = 0; round < 4000; ++round) {
    const size_t len = rng() % 41;
    std::string s(len, 'x');
    for (char& c : s)
      if (rng() % 6 == 0) c = static_cast<char>(bytes[rng() % std::size(bytes)]);
    // start also takes the value len, where nothing is left to scan and the answer is len.
    for (size_t start = 0; start <= len; ++start) {
      size_t want = start;
      while (want < len && !json_string_stop(static_cast<unsigned char>(s[want]))) ++want;
      ASSERT_EQ(json_scan_plain(s.data(), start, len), want) << round << " " << start;
    }
  }
}

// Maps of texts and floats are written a stage of members at a time: the
// text must be what key() and the value's writer give member by member, for
// maps longer than a stage, with long, escaped and non-finite members mixed
// in, in both styles.
TEST(JsonWriter, MapsWriteWhatTheirMembersWrite) {
  std::mt19937 rng(3);
  const float weights[] = {0.35000002f, 0.5f, 0.8f, 0.65000004f, 0.1f, -1.5e-7f, std::nanf("")};
  // Draws from 21 characters, the last a backslash that needs escaping. About one text in 40 also
  // ends in a newline.
  auto text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "abcdefghij0123456789\\"[rng() % 21];
    if (rng() % 40 == 0) s += '\n';
    return s;
  };
  for (int round = 0; round < 40; ++round) {
    std::unordered_map<std::string, float> floats;
    std::unordered_map<std::string, std::string> texts;
    // From 0 to 299 insertions, so a map can be empty; equal keys would make it smaller still.
    const size_t n = rng() % 300;
    for (size_t i = 0; i < n; ++i) {
      // About one key in eight has 60 to 69 characters before any newline, the others 12.
      const size_t len = rng() % 8 == 0 ? 60 + rng() % 10 : 12;
      floats[text(len)] = weights[rng() % std::size(weights)];
      texts[text(len)] = rng() % 8 == 0 ? text(70) : "associative";
    }
    for (JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
      std::string staged, plain;
      JsonWriter a(staged, style), b(plain, style);
      // The enclosing array puts the maps one level deep and next to each other, so indentation
      // and the comma between them are compared too.
      a.begin_array();
      json_write(a, floats);
      json_write(a, texts);
      a.end_array();
      b.begin_array();
      // Floats come first, as in the staged text. The maps are not changed between the two passes,
      // so both iterate them in the same order.
      for (bool of_floats : {true, false}) {
        b.begin_object();
        if (of_floats) {
          for (const auto& [k, v] : floats) {
            b.key(k);
            b.f32(v);
          }
        } else {
          for (const auto& [k, v] : texts) {
            b.key(k);
            b.string(v);
          }
        }
        b.end_object();
      }
      b.end_array();
      ASSERT_EQ(staged, plain) << round;
    }
  }
}

// A non-finite float is null by default and 0.0 when the writer is asked for
// that; an optional float that is not finite is none under either rule, and
// the finite values are untouched.
TEST(JsonWriter, NonFiniteFloatsFollowTheWritersRule) {
  const float nan = std::nanf("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Values {
    float f;
    double d;
    // Initialised from a NaN, this optional does hold a value; the null in the output comes from
    // the writing, not from an empty optional.
    std::optional<float> of;
    std::optional<double> od;
    std::vector<float> v;
  };
  // The rule is fixed when the writer is built and also reaches the elements of the vector.
  auto text = [](const Values& x, JsonNonFinite rule) {
    std::string out;
    JsonWriter w(out, JsonStyle::Compact, rule);
    w.begin_array();
    json_write(w, x.f);
    json_write(w, x.d);
    json_write(w, x.of);
    json_write(w, x.od);
    json_write(w, x.v);
    w.end_array();
    return out;
  };
  const struct {
    Values values;
    const char* as_null;
    const char* as_zero;
  } cases[] = {
      {{nan, -inf, nan, inf, {1.5f, nan}}, "[null,null,null,null,[1.5,null]]", "[0.0,0.0,null,null,[1.5,0.0]]"},
      {{0.25f, 2.0, 0.5f, std::nullopt, {}}, "[0.25,2.0,0.5,null,[]]", "[0.25,2.0,0.5,null,[]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.values, JsonNonFinite::Null), c.as_null);
    // The sign is dropped as well: negative infinity becomes 0.0, not -0.0.
    EXPECT_EQ(text(c.values, JsonNonFinite::Zero), c.as_zero);
  }
}

}  // namespace
}  // namespace vesk
