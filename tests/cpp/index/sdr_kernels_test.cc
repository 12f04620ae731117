#include "index/sdr_kernels.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

constexpr SdrKernelCode kCodes[] = {SdrKernelCode::Portable, SdrKernelCode::Avx2, SdrKernelCode::Avx512};

FourGramRange range_of(uint32_t start, uint32_t width) {
  FourGramRange r{start, width, {}};
  for (size_t k = 0; k < kFourGramPositions; ++k) r.offsets[k] = static_cast<uint32_t>(k * 9999 % width);
  return r;
}

// Every implementation gives each residue's 20 positions as the plain
// formula does, in the encoder's two ranges and one whose offsets wrap
// often, for residues at both ends of the range and at random.
TEST(SdrKernels, FourGramExpansionMatchesThePlainFormula) {
  std::mt19937 rng(21);
  for (const FourGramRange& range : {range_of(4096, 258048), range_of(0, 4096), range_of(65000, 10007)}) {
    std::vector<uint32_t> residues = {0, 1, range.width - 1, range.width / 2};
    for (int i = 0; i < 500; ++i) residues.push_back(rng() % range.width);
    std::vector<uint16_t> expected;
    for (uint32_t r : residues)
      for (size_t k = 0; k < kFourGramPositions; ++k)
        expected.push_back(static_cast<uint16_t>(range.start + (uint64_t{r} + k * 9999) % range.width));
    for (SdrKernelCode code : kCodes) {
      // Slices of every length, so that each ends at every place of a vector.
      for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, residues.size()}) {
        std::vector<uint16_t> out(kFourGramPositions * n + 16, 0xabcd);
        if (!expand_four_grams_by(code, range, residues.data(), n, out.data())) break;
        out.resize(kFourGramPositions * n);
        EXPECT_EQ(out, std::vector<uint16_t>(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(out.size())))
            << "code " << static_cast<int>(code) << ", " << n << " residues";
      }
    }
    std::vector<uint16_t> out(expected.size());
    expand_four_grams(range, residues.data(), residues.size(), out.data());
    EXPECT_EQ(out, expected);
  }
}

TEST(SdrKernels, SetBitPositionsSetsExactlyTheGivenBits) {
  std::mt19937 rng(4);
  std::vector<uint16_t> positions = {0, 63, 64, 65535, 65535, 0};
  for (int i = 0; i < 3000; ++i) positions.push_back(static_cast<uint16_t>(rng()));
  std::vector<uint64_t> words(kBitSetWords, 0), expected(kBitSetWords, 0);
  for (uint16_t p : positions) expected[p / 64] |= uint64_t{1} << (p % 64);
  set_bit_positions(words.data(), positions.data(), positions.size());
  EXPECT_EQ(words, expected);
}

std::vector<uint16_t> read_by(SdrKernelCode code, const std::vector<uint64_t>& words, bool* ran) {
  std::vector<uint16_t> out(65536 + kBitPositionsSlack, 0xabcd);
  size_t n = 0;
  *ran = read_bit_positions_by(code, words.data(), out.data(), &n);
  out.resize(n);
  return out;
}

// Every position p whose bit is set, by testing all 65,536 of them.
std::vector<uint16_t> plain_read(const std::vector<uint64_t>& words) {
  std::vector<uint16_t> out;
  for (uint32_t p = 0; p < 65536; ++p)
    if (words[p / 64] >> (p % 64) & 1) out.push_back(static_cast<uint16_t>(p));
  return out;
}

// Sets from empty to full, with densities from one bit in a thousand words
// to every bit, and the edges (position 0, 65535, the halves of a word).
TEST(SdrKernels, EveryReadOutGivesThePlainPositions) {
  std::mt19937_64 rng(3);
  std::vector<std::vector<uint64_t>> sets;
  sets.emplace_back(kBitSetWords, 0);
  sets.emplace_back(kBitSetWords, ~uint64_t{0});
  std::vector<uint64_t> edges(kBitSetWords, 0);
  edges[0] = 1;
  edges[kBitSetWords - 1] = uint64_t{1} << 63;
  edges[500] = (uint64_t{1} << 31) | (uint64_t{1} << 32);
  sets.push_back(edges);
  for (double density : {0.00002, 0.001, 0.02, 0.05, 0.3, 0.5, 0.9}) {
    for (int t = 0; t < 4; ++t) {
      std::vector<uint64_t> w(kBitSetWords, 0);
      std::bernoulli_distribution bit(density);
      for (uint32_t p = 0; p < 65536; ++p)
        if (bit(rng)) w[p / 64] |= uint64_t{1} << (p % 64);
      sets.push_back(w);
    }
  }
  for (size_t i = 0; i < sets.size(); ++i) {
    const std::vector<uint16_t> expected = plain_read(sets[i]);
    for (SdrKernelCode code : kCodes) {
      bool ran = false;
      std::vector<uint16_t> got = read_by(code, sets[i], &ran);
      if (!ran) continue;  // no such implementation, or the processor lacks it
      EXPECT_EQ(got, expected) << "set " << i << ", code " << static_cast<int>(code);
    }
    std::vector<uint16_t> out(65536 + kBitPositionsSlack);
    out.resize(read_bit_positions(sets[i].data(), out.data()));
    EXPECT_EQ(out, expected) << "set " << i;
    // The estimate of the count picks how the set is read, never what is
    // read: far below the count and far above it too.
    for (size_t bits : {size_t{0}, size_t{1000}, size_t{1500}, size_t{2000}, size_t{3000}, size_t{4000},
                        size_t{100000}}) {
      std::vector<uint16_t> by_estimate(65536 + kBitPositionsSlack);
      by_estimate.resize(read_bit_positions(sets[i].data(), by_estimate.data(), bits));
      EXPECT_EQ(by_estimate, expected) << "set " << i << ", estimate " << bits;
    }
    // As little-endian bytes at an odd address (a container inside a file).
    std::string bytes(1 + 8 * kBitSetWords, '\0');
    for (size_t w = 0; w < kBitSetWords; ++w)
      for (size_t b = 0; b < 8; ++b) bytes[1 + 8 * w + b] = static_cast<char>(sets[i][w] >> (8 * b));
    std::vector<uint16_t> le(65536 + kBitPositionsSlack);
    size_t n = 0;
    if (read_bit_positions_le(bytes.data() + 1, le.data(), &n)) {
      le.resize(n);
      EXPECT_EQ(le, expected) << "set " << i << ", little-endian bytes";
    }
  }
}

// Every implementation of the ASCII n-gram hashing gives what hashing each
// window with XXH3 gives: random texts of 4-100 bytes (digits at every place
// of a window, capitals, punctuation; lengths around the 8-window steps) in
// the encoder's two ranges, which the plain kernel reduces as constants,
// and in another one, which it reduces by a division.
TEST(SdrKernels, AsciiGramHashesMatchHashingEachWindow) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzAZ0123456789 .,-";
  std::mt19937 rng(8);
  for (const FourGramRange& range : {range_of(4096, 258048), range_of(0, 4096), range_of(1000, 20 * 4096)}) {
    auto at = [&](uint64_t h) { return static_cast<uint16_t>(range.start + h % range.width); };
    for (int t = 0; t < 400; ++t) {
      const size_t n = 4 + (t < 100 ? t % 20 : rng() % 97);
      std::string text(n + kAsciiGramPadding, '\0');
      for (size_t i = 0; i < n; ++i) text[i] = alphabet[rng() % alphabet.size()];
      const size_t stride = ascii_gram_stride(n);
      std::vector<uint32_t> four_expected(n - 3), three_expected(n - 2);
      std::vector<uint16_t> pos_expected(3 * stride);
      auto digit = [&](size_t i, size_t len) {
        return text.substr(i, len).find_first_of("0123456789") != std::string::npos;
      };
      for (size_t i = 0; i + 4 <= n; ++i) {
        uint64_t h = XXH3_64bits(text.data() + i, 4);
        if (digit(i, 4)) h = std::rotl(h ^ kFourGramDigitMix, kFourGramDigitRotate);
        four_expected[i] = static_cast<uint32_t>(h % range.width);
      }
      for (size_t i = 0; i + 3 <= n; ++i) {
        uint64_t h = XXH3_64bits(text.data() + i, 3);
        if (digit(i, 3)) h = std::rotl(h ^ kThreeGramDigitMix, kThreeGramDigitRotate);
        pos_expected[i] = at(h);
        pos_expected[stride + i] = at(h + kSecondOffset);
        three_expected[i] = static_cast<uint32_t>(h % range.width);
      }
      for (size_t i = 0; i + 2 <= n; ++i) pos_expected[2 * stride + i] = at(XXH3_64bits(text.data() + i, 2));
      for (SdrKernelCode code : kCodes) {
        std::vector<uint32_t> four(stride);
        std::vector<uint16_t> pos(3 * stride);
        bool ok = false;
        if (!hash_ascii_grams_by(code, range, text.data(), n, four.data(), pos.data(), &ok)) continue;
        ASSERT_TRUE(ok);
        four.resize(n - 3);
        EXPECT_EQ(four, four_expected) << text.c_str() << ", code " << static_cast<int>(code);
        for (size_t i = 0; i < 3 * stride; ++i) {
          const bool used = i % stride < n - 2 || (i >= 2 * stride && i - 2 * stride < n - 1);
          if (used) EXPECT_EQ(pos[i], pos_expected[i]) << text.c_str() << " at " << i << ", code " << static_cast<int>(code);
        }
        // The grams form's outputs: the 3-grams' residues, the 2-grams' positions.
        std::vector<uint32_t> four_g(stride), three(stride);
        std::vector<uint16_t> two(stride);
        ok = false;
        ASSERT_TRUE(
            hash_ascii_gram_residues_by(code, range, text.data(), n, four_g.data(), three.data(), two.data(), &ok));
        ASSERT_TRUE(ok);
        four_g.resize(n - 3), three.resize(n - 2), two.resize(n - 1);
        EXPECT_EQ(four_g, four_expected) << text.c_str() << ", code " << static_cast<int>(code);
        EXPECT_EQ(three, three_expected) << text.c_str() << ", code " << static_cast<int>(code);
        EXPECT_EQ(two, std::vector<uint16_t>(pos_expected.begin() + 2 * stride, pos_expected.begin() + 2 * stride + n - 1))
            << text.c_str() << ", code " << static_cast<int>(code);
      }
    }
  }
}

// The 2-grams of every pair of ASCII bytes (the plain kernel reads those of
// the encoder's ranges from a table made for each).
TEST(SdrKernels, AsciiTwoGramsOfEveryPair) {
  for (const FourGramRange& range : {range_of(4096, 258048), range_of(0, 4096), range_of(1000, 20 * 4096)}) {
    std::string text(4 + kAsciiGramPadding, '\0');
    text[2] = 'x', text[3] = 'y';
    std::vector<uint32_t> four(8), three(8);
    std::vector<uint16_t> two(8);
    for (int a = 0; a < 128; ++a) {
      for (int b = 0; b < 128; ++b) {
        text[0] = static_cast<char>(a), text[1] = static_cast<char>(b);
        ASSERT_TRUE(hash_ascii_gram_residues(range, text.data(), 4, four.data(), three.data(), two.data()));
        ASSERT_EQ(two[0], static_cast<uint16_t>(range.start + XXH3_64bits(text.data(), 2) % range.width))
            << a << " " << b << " in a range of width " << range.width;
      }
    }
  }
}

}  // namespace
}  // namespace vesk
