#include "model/json_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/json_reader.h"

namespace vesk {
namespace {

// scan_json_f32 must take only what the reader takes, and give the same float
// and the same end. It may leave a text to the reader, but never one written
// the writer's way.
void expect_one_scan_matches_reader(const std::string& text, bool must_take) {
  float fast = 0;
  const char* end = scan_json_f32(text.data(), text.data() + text.size(), fast);
  JsonReader reader(text);
  float slow = 0;
  const bool read = reader.read_f32(slow);
  if (must_take) {
    ASSERT_NE(end, nullptr) << text;
  }
  if (!end) return;
  ASSERT_TRUE(read) << text << ": " << reader.status().message();
  EXPECT_EQ(static_cast<size_t>(end - text.data()), reader.offset()) << text;
  uint32_t a, b;
  std::memcpy(&a, &fast, 4);
  std::memcpy(&b, &slow, 4);
  EXPECT_EQ(a, b) << text;
}

// A number is read eight digits at a time where the text runs on far enough
// behind it (as inside a long array); both ways must read alike.
void expect_scan_matches_reader(const std::string& text, bool must_take) {
  expect_one_scan_matches_reader(text, must_take);
  expect_one_scan_matches_reader(text + "]0123456789.eE-+,x 0123456789.0123456789.e9876543210", must_take);
}

TEST(ScanJsonF32, TakesWhatTheReaderTakesWithTheSameFloat) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"0", true},          {"-0", true},          {"0.0", true},         {"-0.0", true},
      {"1", true},          {"-17", true},         {"0.1", true},         {"-0.25]", true},
      {"1e20", true},       {"1E+2", true},        {"2.5e-3,", true},     {"3.4028235e38", true},
      {"1e-45", true},      {"0.000001", true},    {"16777217", true},    {"9007199254740993.0", true},
      {"1234567890123456789", true},               {"-9223372036854775808", true},
      {"-9223372036854775809", true},              {"0.12345678901234567890123", true},
      {"1e39", false},      {"-3.5e38", false},    {"01", false},         {"1.", false},
      {".5", false},        {"-", false},          {"1e", false},         {"1e+", false},
      {"+1", false},        {"x", false},          {"", false},           {"1e00001", false},
      {"12345678901234567890", false},             {"1e-400", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float f;
    const std::string text = c.text;
    const char* end = scan_json_f32(text.data(), text.data() + text.size(), f);
    EXPECT_EQ(end != nullptr, c.taken);
    expect_scan_matches_reader(text, false);
  }
}

TEST(ScanJsonF32, AgreesWithTheReaderOnRandomTexts) {
  std::mt19937_64 rng(11);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  char buf[64];
  for (int i = 0; i < 200000; ++i) {
    // The writer's form of a random float: always taken.
    const uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits, 4);
    if (std::isfinite(f)) {
      std::string w;
      append_json_f32(w, f);
      expect_scan_matches_reader(w, true);
      // The same value with more digits, as another writer might put it.
      std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(rng() % 17) + 1, static_cast<double>(f));
      expect_scan_matches_reader(buf, false);
    }
    // A number-like text from the grammar's pieces, now and then broken.
    std::string t;
    if (rng() % 2) t += '-';
    t += rng() % 8 == 0 ? "0" : digits(static_cast<int>(rng() % 22));
    if (rng() % 2) {
      t += '.';
      t += digits(static_cast<int>(rng() % 24));
    }
    if (rng() % 3 == 0) {
      t += rng() % 2 ? 'e' : 'E';
      if (rng() % 2) t += rng() % 2 ? '+' : '-';
      t += digits(static_cast<int>(rng() % 6));
    }
    if (rng() % 4 == 0) t += ",]x."[rng() % 4];
    expect_scan_matches_reader(t, false);
  }
}

// An array is read as one scan_json_f32 per number reads it: the same floats
// and the same end, or a refusal where that loop refuses (a missing "]", a
// space, an empty array, a number left to the reader), on arrays long and
// short, so that numbers near the end of the text are among them.
TEST(ScanJsonF32Array, ReadsAsOneScanPerNumber) {
  auto one_by_one = [](const char* p, const char* end, std::vector<float>& out) -> const char* {
    for (;;) {
      float x;
      const char* q = scan_json_f32(p, end, x);
      if (!q || q == end) return nullptr;
      out.push_back(x);
      p = q + 1;
      if (*q == ']') return p;
      if (*q != ',') return nullptr;
    }
  };
  std::mt19937_64 rng(5);
  const char* odd[] = {"1e39", "01", "-", " 1", "1 ", "", "1.5e-3", "-0", "12345678901234567890", "0.1234567890123456789"};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) {
      if (k) text += ',';
      if (rng() % 50 == 0) {
        text += odd[rng() % std::size(odd)];
      } else {
        const uint32_t bits = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, 4);
        append_json_f32(text, std::isfinite(f) ? f : 0.5f);
      }
    }
    if (rng() % 20) text += ']';
    if (rng() % 2) text += ",\"x\":[0.5]}";
    SCOPED_TRACE(text);
    std::vector<float> want, got;
    const char* end = text.data() + text.size();
    const char* w = one_by_one(text.data(), end, want);
    const char* g = scan_json_f32_array(text.data(), end, got);
    ASSERT_EQ(g, w);
    if (!w) continue;
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
  }
}

// Texts whose nearest 64-bit float lies halfway between two 32-bit floats,
// or next to such a point: narrowing that double would round twice, so the
// text itself decides.
TEST(ScanJsonF32, ReadsTextsNearAHalfwayPointAsTheReaderDoes) {
  std::mt19937_64 rng(5);
  char buf[96];
  for (int i = 0; i < 20000; ++i) {
    const float f = std::ldexp(static_cast<float>(rng() % (1u << 24)) / (1u << 24) + 0.5f,
                               static_cast<int>(rng() % 28) - 6);
    const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
    const int magnitude = static_cast<int>(std::floor(std::log10(mid))) + 1;
    // 17 significant digits always give back the double; 15 and 16 (which
    // fit 53 bits) now and then do; 18 and 19 put texts a fraction of a
    // unit in the double's last place from the point, on either side.
    for (int significant : {15, 16, 17, 18, 19}) {
      if (significant <= magnitude) continue;
      std::snprintf(buf, sizeof buf, "%s%.*f", rng() % 2 ? "-" : "", significant - magnitude, mid);
      std::string text = buf;
      expect_scan_matches_reader(text, significant <= 17);
      // One unit up or down in the last digit.
      char& last = text.back();
      const char was = last;
      last = was == '9' ? '8' : static_cast<char>(was + 1);
      expect_scan_matches_reader(text, significant <= 17);
      last = was == '0' ? '1' : static_cast<char>(was - 1);
      expect_scan_matches_reader(text, significant <= 17);
    }
  }
}

// The plain writer of a float: to_chars's shortest scientific form, laid
// out by the rules of json_number.h.
std::string plain_f32_text(float v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string d, out;
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  for (; *p != 'e'; ++p)
    if (*p != '.') d += *p;
  const int kk = std::atoi(std::string(p + 1, static_cast<const char*>(r.ptr)).c_str()) + 1, n = static_cast<int>(d.size());
  if (kk >= n && kk <= 13) return out + d + std::string(static_cast<size_t>(kk - n), '0') + ".0";
  if (kk > 0 && kk <= 13) return out + d.substr(0, static_cast<size_t>(kk)) + "." + d.substr(static_cast<size_t>(kk));
  if (kk > -5 && kk <= 0) return out + "0." + std::string(static_cast<size_t>(-kk), '0') + d;
  out += d[0];
  if (n > 1) {
    out += '.';
    out += d.substr(1);
  }
  return out + "e" + std::to_string(kk - 1);
}

// The fast writer gives the plain writer's text, within its room.
TEST(WriteJsonF32, GivesThePlainTextWithinItsRoom) {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e13f, 1e12f, 9999999e6f, 1e-5f, 1.5e-5f, 1e-6f,
                               FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, 123456.78f, 16777216.0f};
  for (int i = 0; i < 200000; ++i) {
    const uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits, 4);
    if (std::isfinite(f)) values.push_back(f);
    values.push_back(normal(rng));
  }
  char room[kJsonF32Room + 8];
  for (float v : values) {
    std::memset(room, '#', sizeof room);
    const char* end = write_json_f32(room, v);
    const std::string text(static_cast<const char*>(room), end);
    ASSERT_EQ(text, plain_f32_text(v)) << v;
    ASSERT_LE(text.size(), kJsonF32MaxChars);
    ASSERT_EQ(std::string(room + kJsonF32Room, 8), "########");
    std::string appended = "x";
    append_json_f32(appended, v);
    ASSERT_EQ(appended.substr(1), text);
  }
}

// The list writer gives the texts joined by commas, null for a non-finite
// value, at every length (the vector path takes four floats a turn and the
// writer stretches of 32), and writes nothing behind its room.
TEST(WriteJsonF32, ListGivesTheTextsJoinedWithinItsRoom) {
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> values = {0.0f, -0.0f, NAN, INFINITY, -INFINITY, 1.0f, 1e13f, 1e-7f, 123.25f, FLT_TRUE_MIN,
                               -FLT_MAX, 16777216.0f, 0.1f, 3e-5f};
  for (int i = 0; i < 3000; ++i) {
    const uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits, 4);
    values.push_back(f);  // NaNs and infinities included
    values.push_back(normal(rng));
  }
  std::shuffle(values.begin(), values.end(), rng);
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{31}, size_t{33}, size_t{384}, values.size()}) {
    for (size_t start : {size_t{0}, size_t{1}, size_t{2}}) {
      if (start + n > values.size()) continue;
      std::string want;
      for (size_t i = 0; i < n; ++i) {
        if (i) want += ',';
        const float v = values[start + i];
        want += std::isfinite(v) ? plain_f32_text(v) : "null";
      }
      const size_t room = n * (kJsonF32MaxChars + 1) + kJsonF32Room;
      std::string buf(room + 8, '#');
      const char* end = write_json_f32_list(buf.data(), values.data() + start, n);
      ASSERT_EQ(std::string(static_cast<const char*>(buf.data()), end), want) << n << " from " << start;
      ASSERT_EQ(buf.substr(room), "########");
    }
  }
}

}  // namespace
}  // namespace vesk
