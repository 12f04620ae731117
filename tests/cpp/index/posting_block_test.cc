#include "index/posting_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vesk {
namespace {

// n ascending numbers below 65,536 whose gaps are drawn from `spread`
// (1: consecutive numbers; larger: sparser), with an occasional jump.
std::vector<uint16_t> random_block(std::mt19937& rng, uint32_t n, uint32_t spread) {
  for (;;) {
    std::vector<uint16_t> v;
    uint32_t x = rng() % 512;
    for (uint32_t i = 0; i < n && x < 65536; ++i) {
      v.push_back(static_cast<uint16_t>(x));
      x += 1 + rng() % spread + (rng() % 50 == 0 ? rng() % (8 * spread) : 0);
    }
    if (v.size() == n) return v;
  }
}

// Blocks of every size and density, alone and in runs, decode to what was
// encoded on both paths, in place and from a copy; no block outgrows its
// bound, and a full one never takes more than 240 bytes.
TEST(PostingBlock, DecodesWhatWasEncoded) {
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    const size_t count = 1 + rng() % PostingBlock::kRunBlocks;
    std::vector<std::vector<uint16_t>> blocks;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> firsts, want;
    for (size_t b = 0; b < count; ++b) {
      const uint32_t n = rng() % 3 ? PostingBlock::kMaxValues : 1 + rng() % PostingBlock::kMaxValues;
      const uint32_t spread = std::vector<uint32_t>{1, 2, 3, 8, 40, 300, 500}[rng() % 7];
      std::vector<uint16_t> v = random_block(rng, n, spread);
      const size_t at = bytes.size();
      bytes.resize(at + PostingBlock::max_bytes(n));
      const size_t size = PostingBlock::encode(v.data(), n, bytes.data() + at);
      ASSERT_LE(size, PostingBlock::max_bytes(n));
      if (n == PostingBlock::kMaxValues) ASSERT_LE(size, 240u);
      EXPECT_EQ(PostingBlock::count(bytes.data() + at), n);
      bytes.resize(at + size);
      firsts.push_back(v[0]);
      want.insert(want.end(), v.begin(), v.end());
    }
    const size_t size = bytes.size();
    // Readable: exactly the blocks (read from a copy), or 16 bytes more.
    for (size_t readable : {size, size + PostingBlock::kReadPast}) {
      std::vector<uint8_t> memory(bytes);
      memory.resize(readable, 0xee);
      for (bool vector : {true, false}) {
        std::vector<uint16_t> got(want.size() + 16);
        const size_t n = PostingBlock::decode(memory.data(), size, readable, firsts.data(), count, got.data(), vector);
        got.resize(n);
        ASSERT_EQ(got, want) << "round " << round << (vector ? " vector" : " portable") << " readable " << readable;
      }
    }
  }
}

// The extremes: one number; numbers 0..127; the widest gaps; 128 numbers
// spread over the whole range.
TEST(PostingBlock, Extremes) {
  std::vector<std::vector<uint16_t>> cases = {{0}, {65535}, {0, 65535}, {7, 8, 9}};
  std::vector<uint16_t> run(128), spread(128);
  for (uint16_t i = 0; i < 128; ++i) {
    run[i] = i;
    spread[i] = static_cast<uint16_t>(i * 516);
  }
  cases.push_back(run);
  cases.push_back(spread);
  for (const auto& v : cases) {
    const uint32_t n = static_cast<uint32_t>(v.size());
    std::vector<uint8_t> bytes(PostingBlock::max_bytes(n) + PostingBlock::kReadPast);
    const size_t size = PostingBlock::encode(v.data(), n, bytes.data());
    for (bool vector : {true, false}) {
      std::vector<uint16_t> got(n + 16);
      got.resize(PostingBlock::decode(bytes.data(), size, bytes.size(), &v[0], 1, got.data(), vector));
      EXPECT_EQ(got, v) << n;
    }
  }
}

// The layout written bit by bit, for the width and form the encoder chose
// (read from its header): the encoder's bytes are exactly these.
std::vector<uint8_t> plain_layout(const std::vector<uint16_t>& v, uint8_t head) {
  const int k = head & 0x0f;
  const bool packed = head & 0x20;
  std::vector<uint8_t> out = {head};
  if (v.size() < PostingBlock::kMaxValues) out.push_back(static_cast<uint8_t>(v.size()));
  std::vector<bool> bits;
  auto flush = [&] {
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t b = 0;
      for (size_t j = 0; j < 8 && i + j < bits.size(); ++j) b |= static_cast<uint8_t>(bits[i + j]) << j;
      out.push_back(b);
    }
    bits.clear();
  };
  for (size_t e = 1; e < v.size(); ++e)
    for (int j = 0; j < k; ++j) bits.push_back(((v[e] - v[e - 1] - 1) >> j) & 1);
  flush();
  if (!packed) {
    for (size_t e = 1; e < v.size(); ++e) {
      for (int z = (v[e] - v[e - 1] - 1) >> k; z > 0; --z) bits.push_back(false);
      bits.push_back(true);
    }
    flush();
  }
  return out;
}

TEST(PostingBlock, WritesTheLayoutBitForBit) {
  std::mt19937 rng(17);
  for (uint32_t spread : {1u, 2u, 3u, 9u, 40u, 200u, 400u}) {
    for (int round = 0; round < 200; ++round) {
      const uint32_t n = round % 4 ? PostingBlock::kMaxValues : 1 + rng() % PostingBlock::kMaxValues;
      const std::vector<uint16_t> v = random_block(rng, n, spread);
      std::vector<uint8_t> bytes(PostingBlock::max_bytes(n));
      bytes.resize(PostingBlock::encode(v.data(), n, bytes.data()));
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes, plain_layout(v, bytes[0])) << "spread " << spread << " n " << n;
    }
  }
  // Dense blocks with a few long gaps: the unary parts of some eight gaps
  // then take more than a 64-bit word, and words fill at every offset.
  for (uint32_t jump : {60u, 90u, 130u, 700u}) {
    for (int round = 0; round < 300; ++round) {
      std::vector<uint16_t> v;
      for (uint32_t x = rng() % 64; v.size() < PostingBlock::kMaxValues && x < 65536;
           x += 1 + (rng() % 12 == 0 ? jump + rng() % jump : rng() % 3))
        v.push_back(static_cast<uint16_t>(x));
      const auto n = static_cast<uint32_t>(v.size());
      std::vector<uint8_t> bytes(PostingBlock::max_bytes(n));
      bytes.resize(PostingBlock::encode(v.data(), n, bytes.data()));
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes, plain_layout(v, bytes[0])) << "jump " << jump << " n " << n;
    }
  }
}

// The width and form a plain search picks: the Rice parameter found by
// walking downhill from log2 of 11/16 of the mean gap, each step counting
// the bytes gap by gap; packed when the best parameter is 4 or more or
// packing takes no more bytes, and the gaps fit 15 bits.
uint8_t plain_head(const std::vector<uint16_t>& v) {
  const uint32_t n = static_cast<uint32_t>(v.size()), m = n - 1;
  std::vector<uint32_t> gaps;
  uint32_t sum = 0, any = 0;
  for (uint32_t e = 1; e < n; ++e) {
    gaps.push_back(v[e] - v[e - 1] - 1u);
    sum += gaps.back();
    any |= gaps.back();
  }
  auto low_bytes = [m](int k) { return (size_t{m} * static_cast<size_t>(k) + 7) / 8; };
  auto rice_bytes = [&](int k) {
    size_t bits = 0;
    for (uint32_t g : gaps) bits += (g >> k) + 1;
    return low_bytes(k) + (bits + 7) / 8;
  };
  const int width = static_cast<int>(std::bit_width(any));
  bool packed = width < 16;
  int k = width;
  if (m > 0) {
    const uint32_t guess = sum / m * 11 / 16;
    const int start = std::min(15, guess ? static_cast<int>(std::bit_width(guess)) - 1 : 0);
    if (!packed || start <= 4) {
      int best_k = start;
      size_t best = rice_bytes(start);
      for (int step : {-1, 1}) {
        for (int t = best_k + step; t >= 0 && t <= 15 && rice_bytes(t) < best; t += step) {
          best = rice_bytes(t);
          best_k = t;
        }
      }
      packed = packed && (best_k >= 4 || low_bytes(width) <= best);
      if (!packed) k = best_k;
    }
  }
  return static_cast<uint8_t>(k | (packed ? 0x20 : 0) | (n < PostingBlock::kMaxValues ? 0x10 : 0));
}

// The encoder picks the width and form the plain search picks, for blocks
// of every size and density (and so, with the test above, writes the same
// bytes as the plain layout of that choice); every encoder this processor
// runs writes the same bytes as the one it picks.
TEST(PostingBlock, PicksTheWidthAPlainSearchPicks) {
  using Code = PostingBlock::EncodeCode;
  std::mt19937 rng(29);
  for (uint32_t spread : {1u, 2u, 3u, 5u, 9u, 17u, 40u, 120u, 200u, 400u}) {
    for (int round = 0; round < 300; ++round) {
      const uint32_t n = round % 3 ? PostingBlock::kMaxValues : 1 + rng() % PostingBlock::kMaxValues;
      const std::vector<uint16_t> v = random_block(rng, n, spread);
      std::vector<uint8_t> bytes(PostingBlock::max_bytes(n));
      bytes.resize(PostingBlock::encode(v.data(), n, bytes.data()));
      ASSERT_EQ(bytes[0], plain_head(v)) << "spread " << spread << " n " << n;
      for (Code code : {Code::Portable, Code::Bmi2, Code::Avx2, Code::Pext}) {
        std::vector<uint8_t> by(PostingBlock::max_bytes(n));
        const size_t size = PostingBlock::encode_by(code, v.data(), n, by.data());
        if (size == 0) continue;  // not on this processor
        by.resize(size);
        ASSERT_EQ(by, bytes) << "code " << static_cast<int>(code) << " spread " << spread << " n " << n;
      }
    }
  }
}

// Full blocks at the edges of the one-pass vector encoder, which hands
// some to the general one: every encoder writes the same bytes for each.
TEST(PostingBlock, EveryEncoderAgreesOnFullBlocksAtTheEdges) {
  using Code = PostingBlock::EncodeCode;
  // Each case: the gap after each number (the last is unused).
  std::vector<std::vector<uint32_t>> cases;
  auto add = [&cases](auto gap_of) {
    std::vector<uint32_t> g(PostingBlock::kMaxValues);
    for (uint32_t i = 0; i < g.size(); ++i) g[i] = gap_of(i);
    cases.push_back(g);
  };
  add([](uint32_t) { return 0u; });                                  // consecutive: k = 0
  add([](uint32_t i) { return i == 126 ? 200u : i % 2; });             // the last gap alone is wide
  add([](uint32_t i) { return i == 40 ? 100u : 0u; });                 // eight unary parts past 64 bits
  add([](uint32_t i) { return i % 16 == 3 ? 70u : i % 3; });           // a wide gap every sixteen
  add([](uint32_t i) { return i == 5 ? 20000u : i % 300; });           // packed, 15 bits wide
  add([](uint32_t i) { return i == 90 ? 40000u : i % 7; });            // a 16-bit gap: Rice codes
  add([](uint32_t i) { return i % 2 ? 300u : 0u; });                   // packed, 9 bits wide
  add([](uint32_t i) { return (i * 37) % 181; });                      // packed, 8 bits wide
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<uint16_t> v;
    uint32_t x = 3;
    for (uint32_t g : cases[c]) {
      v.push_back(static_cast<uint16_t>(x));
      x += g + 1;
    }
    ASSERT_LE(v.back() - v.front(), 65535) << c;
    std::vector<uint8_t> plain(PostingBlock::max_bytes(PostingBlock::kMaxValues));
    plain.resize(PostingBlock::encode_by(Code::Portable, v.data(), PostingBlock::kMaxValues, plain.data()));
    for (Code code : {Code::Bmi2, Code::Avx2, Code::Pext}) {
      std::vector<uint8_t> by(PostingBlock::max_bytes(PostingBlock::kMaxValues));
      const size_t size = PostingBlock::encode_by(code, v.data(), PostingBlock::kMaxValues, by.data());
      if (size == 0) continue;  // not on this processor
      by.resize(size);
      EXPECT_EQ(by, plain) << "case " << c << " code " << static_cast<int>(code);
    }
  }
}

// A full block may be written over its own plain numbers.
TEST(PostingBlock, EncodesOverItsOwnNumbers) {
  std::mt19937 rng(8);
  for (uint32_t spread : {1u, 5u, 60u, 500u}) {
    const std::vector<uint16_t> v = random_block(rng, PostingBlock::kMaxValues, spread);
    std::vector<uint8_t> apart(PostingBlock::max_bytes(PostingBlock::kMaxValues));
    apart.resize(PostingBlock::encode(v.data(), PostingBlock::kMaxValues, apart.data()));
    std::vector<uint16_t> memory(v);
    memory.resize(v.size() + 8);
    auto* bytes = reinterpret_cast<uint8_t*>(memory.data());
    const size_t size = PostingBlock::encode(memory.data(), PostingBlock::kMaxValues, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), apart) << spread;
  }
}

// well_formed() takes every block any encoder writes, and turns down each
// way of breaking a block's shape that it looks for.
TEST(PostingBlock, WellFormedTakesTheEncodersBlocksAndNoOther) {
  using Code = PostingBlock::EncodeCode;
  std::mt19937 rng(31);
  size_t rice = 0;
  for (uint32_t spread : {1u, 2u, 3u, 9u, 40u, 300u, 500u}) {
    for (int round = 0; round < 200; ++round) {
      const uint32_t n = round % 3 ? PostingBlock::kMaxValues : 1 + rng() % PostingBlock::kMaxValues;
      const std::vector<uint16_t> v = random_block(rng, n, spread);
      for (Code code : {Code::Portable, Code::Bmi2, Code::Avx2, Code::Pext}) {
        std::vector<uint8_t> b(PostingBlock::max_bytes(n) + 1, 0);
        const size_t size = PostingBlock::encode_by(code, v.data(), n, b.data());
        if (size == 0) continue;  // not on this processor
        uint32_t values = 0;
        ASSERT_TRUE(PostingBlock::well_formed(b.data(), size, values)) << spread << " n " << n;
        EXPECT_EQ(values, n);
        // A packed block has one length; a Rice-coded one may end a byte
        // early where that byte holds a one bit, but never on a zero byte.
        const bool packed = (b[0] & 0x20) != 0;
        if (packed) {
          EXPECT_FALSE(PostingBlock::well_formed(b.data(), size - 1, values)) << spread << " n " << n;
        }
        EXPECT_FALSE(PostingBlock::well_formed(b.data(), size + 1, values)) << spread << " n " << n;
        rice += !packed && n > 1;
      }
    }
  }
  ASSERT_GT(rice, 100u);
  // Damage to a Rice-coded block of 100 numbers and a packed one of 128.
  std::vector<uint16_t> dense(100), sparse(128);
  for (uint16_t i = 1; i < 100; ++i) dense[i] = static_cast<uint16_t>(dense[i - 1] + 1 + (i % 10 ? i % 2 : 40));
  for (uint16_t i = 0; i < 128; ++i) sparse[i] = static_cast<uint16_t>(500 * i);
  std::vector<uint8_t> r(PostingBlock::max_bytes(100)), p(PostingBlock::max_bytes(128));
  r.resize(PostingBlock::encode(dense.data(), 100, r.data()));
  p.resize(PostingBlock::encode(sparse.data(), 128, p.data()));
  ASSERT_EQ(r[0] & 0x30, 0x10);  // Rice codes, a count byte
  ASSERT_EQ(p[0] & 0x30, 0x20);  // packed, no count byte
  struct Case {
    const char* name;
    const std::vector<uint8_t>& block;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const Case cases[] = {
      {"an unknown header bit", r, [](auto& b) { b[0] |= 0x40; }},
      {"the top header bit", p, [](auto& b) { b[0] |= 0x80; }},
      {"a count of 0", r, [](auto& b) { b[1] = 0; }},
      {"a count of 128 in a count byte", r, [](auto& b) { b[1] = 128; }},
      {"a count of 255", r, [](auto& b) { b[1] = 255; }},
      {"a count byte in a block of one byte", p, [](auto& b) { b = {0x10}; }},
      {"the last unary byte cleared", r, [](auto& b) { b.back() = 0; }},
      {"a zero byte after the unary parts", r, [](auto& b) { b.push_back(0); }},
      {"packed, one byte short", p, [](auto& b) { b.pop_back(); }},
      {"Rice codes read as packed", r, [](auto& b) { b[0] |= 0x20; }},
      {"the width one wider", p, [](auto& b) { ++b[0]; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = c.block;
    c.change(b);
    uint32_t values = 0;
    EXPECT_FALSE(PostingBlock::well_formed(b.data(), b.size(), values)) << c.name;
  }
}

// Numbers that do not strictly ascend (repeated, falling, wrapping past
// 65,535) are coded as make_ascending() turns them: every encoder writes
// the same well-formed block within the bound, which decodes to those
// numbers; numbers that ascend are left as they are.
TEST(PostingBlock, NumbersOutOfOrderMakeAWellFormedBlock) {
  using Code = PostingBlock::EncodeCode;
  std::mt19937 rng(37);
  std::vector<std::vector<uint16_t>> cases = {{5, 5}, {9, 3}, {65535, 0}, std::vector<uint16_t>(128, 65535),
                                              std::vector<uint16_t>(128, 0), std::vector<uint16_t>(77, 40000)};
  std::vector<uint16_t> falling(128), wrapping(128);
  for (uint16_t i = 0; i < 128; ++i) {
    falling[i] = static_cast<uint16_t>(60000 - 400 * i);
    wrapping[i] = static_cast<uint16_t>(32768 * i + i);
  }
  cases.push_back(falling);
  cases.push_back(wrapping);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint16_t> v(1 + rng() % 128);
    for (uint16_t& x : v) x = static_cast<uint16_t>(round % 2 ? rng() : 65500 + rng() % 36);
    cases.push_back(v);
  }
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::vector<uint16_t>& v = cases[c];
    const uint32_t n = static_cast<uint32_t>(v.size());
    std::vector<uint16_t> want(n);
    PostingBlock::make_ascending(v.data(), n, want.data());
    for (uint32_t i = 1; i < n; ++i) ASSERT_LT(want[i - 1], want[i]) << c;
    if (std::is_sorted(v.begin(), v.end()) && std::adjacent_find(v.begin(), v.end()) == v.end()) {
      EXPECT_EQ(want, v) << c;
    }
    std::vector<uint8_t> plain;
    for (Code code : {Code::Portable, Code::Bmi2, Code::Avx2, Code::Pext}) {
      std::vector<uint8_t> b(PostingBlock::max_bytes(n) + PostingBlock::kReadPast);
      const size_t size = PostingBlock::encode_by(code, v.data(), n, b.data());
      if (size == 0) continue;  // not on this processor
      ASSERT_LE(size, n == 128 ? 240u : PostingBlock::max_bytes(n)) << c;
      uint32_t values = 0;
      ASSERT_TRUE(PostingBlock::well_formed(b.data(), size, values)) << c;
      b.resize(size);
      if (plain.empty()) plain = b;
      EXPECT_EQ(b, plain) << c << " code " << static_cast<int>(code);
      std::vector<uint16_t> got(n + 16);
      got.resize(PostingBlock::decode(b.data(), size, size, &want[0], 1, got.data()));
      EXPECT_EQ(got, want) << c;
    }
  }
}

}  // namespace
}  // namespace vesk
