#include "storage/packed_sdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/coding.h"
#include "index/sdr_count.h"
#include "index/sdr_encoder.h"

namespace vesk {
namespace {

std::vector<uint16_t> random_ascending(std::mt19937& rng, size_t n, uint32_t range) {
  std::set<uint16_t> s;
  while (s.size() < std::min<size_t>(n, range)) s.insert(static_cast<uint16_t>(rng() % range));
  return std::vector<uint16_t>(s.begin(), s.end());
}

// The bytes a packed SDR takes in the coded form: header, one code bit per
// position and per bucket up to the last one, and a nibble per position.
size_t coded_size(const std::vector<uint16_t>& positions) {
  const size_t bits = positions.size() + positions.back() / 16;
  return PackedSdr::kHeaderSize + 8 * ((bits + 63) / 64) + (positions.size() + 1) / 2;
}

// The bytes a packed SDR takes in the blocks form: header, heads, and each
// block's min(count, 32) body bytes.
size_t blocks_size(const std::vector<uint16_t>& positions) {
  size_t counts[256] = {};
  for (uint16_t p : positions) ++counts[p >> 8];
  size_t n = PackedSdr::kHeaderSize + 256;
  for (size_t c : counts) n += std::min<size_t>(c, 32);
  return n;
}

struct PackCase {
  const char* name;
  std::vector<uint16_t> positions;
  PackedSdr::Form form;
};

// Packing and unpacking gives back exactly the sequence packed, in the form
// and size the layout promises, from values and from little-endian bytes;
// `packed_form_size` is the size the non-plain form promises.
void check_packs(const std::vector<PackCase>& cases, bool coded,
                 size_t (*packed_form_size)(const std::vector<uint16_t>&)) {
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string le;
    for (uint16_t p : c.positions) put_le<uint16_t>(&le, p);
    const SdrPacker from_values(c.positions, coded), from_bytes(le.data(), c.positions.size(), coded);
    ASSERT_EQ(from_values.packed_size(), from_bytes.packed_size());
    ASSERT_EQ(from_values.packed_size() % 8, 0u);
    std::vector<uint64_t> a(from_values.packed_size() / 8 + 1, ~uint64_t{0}), b(a.size(), 0);
    const PackedSdr& packed = from_values.pack_into(a.data());
    const PackedSdr& other = from_bytes.pack_into(b.data());
    // The same bytes from either source, but for where each plain form's positions are.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 8), 0);
    const size_t data = PackedSdr::kHeaderSize;
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(a.data()) + data, reinterpret_cast<const char*>(b.data()) + data,
                          from_values.packed_size() - data),
              0);
    EXPECT_EQ(other.positions(), c.positions);
    EXPECT_EQ(a.back(), ~uint64_t{0}) << "nothing written past packed_size()";

    EXPECT_EQ(packed.form(), c.form);
    EXPECT_EQ(packed.size(), c.positions.size());
    EXPECT_EQ(packed.positions(), c.positions);
    const size_t want = c.form == PackedSdr::Form::kPlain ? PackedSdr::kHeaderSize + 2 * c.positions.size()
                                                          : packed_form_size(c.positions);
    EXPECT_EQ(packed.byte_size(), want);
    EXPECT_EQ(from_values.packed_size(), (want + 7) / 8 * 8);
  }
}

// Every kind of sequence in the coded form.
TEST(PackedSdr, KeepsTheSequenceInTheFormItsOrderAllows) {
  std::mt19937 rng(5);
  std::vector<PackCase> cases = {
      {"empty", {}, PackedSdr::Form::kPlain},
      // The code of a few positions would be larger than the list.
      {"one late", {65535}, PackedSdr::Form::kPlain},
      {"a run", {}, PackedSdr::Form::kCoded},
      {"ends of the range", {0, 15, 16, 255, 256, 65535}, PackedSdr::Form::kPlain},
      {"out of order", {3, 1, 7}, PackedSdr::Form::kPlain},
      {"few repeats", {1, 2, 2, 9}, PackedSdr::Form::kPlain},
      {"many repeats", {}, PackedSdr::Form::kCoded},
      {"every position", {}, PackedSdr::Form::kCoded},
      {"every bucket's last", {}, PackedSdr::Form::kCoded},
  };
  auto of = [&](const char* name) -> std::vector<uint16_t>& {
    return std::find_if(cases.begin(), cases.end(), [&](const PackCase& c) { return std::string(c.name) == name; })
        ->positions;
  };
  for (uint16_t p = 0; p < 64; ++p) of("a run").push_back(p);
  for (uint16_t p : {5, 9, 700}) of("many repeats").insert(of("many repeats").end(), 40, p);
  for (uint32_t p = 0; p < 65536; ++p) of("every position").push_back(static_cast<uint16_t>(p));
  for (uint32_t p = 15; p < 65536; p += 16) of("every bucket's last").push_back(static_cast<uint16_t>(p));
  for (int i = 0; i < 20; ++i) {
    cases.push_back({"general", random_ascending(rng, 1000 + rng() % 6000, 65536), PackedSdr::Form::kCoded});
    cases.push_back({"core", random_ascending(rng, 100 + rng() % 3996, 4096), PackedSdr::Form::kCoded});
  }
  check_packs(cases, true, coded_size);
}

// The bucket code and nibbles are the same bytes with and without vector
// instructions, for nondecreasing sequences of every length around the
// steps (8 and 32 positions), sparse ones that leave whole code words empty,
// dense ones, runs of repeats, and ones that end at position 65535.
TEST(PackedSdr, CodeWithVectorInstructionsMatchesThePortableCode) {
  std::mt19937 rng(12);
  std::vector<std::vector<uint16_t>> sequences;
  for (size_t n = 0; n <= 70; ++n) sequences.push_back(random_ascending(rng, n, 65536));
  for (uint32_t range : {16u, 300u, 4096u, 65536u})
    for (int t = 0; t < 6; ++t) sequences.push_back(random_ascending(rng, 1 + rng() % 5000, range));
  std::vector<uint16_t> repeats;
  for (uint16_t p : {0, 0, 0, 17, 4000, 65535}) repeats.insert(repeats.end(), 1 + rng() % 90, p);
  sequences.push_back(repeats);
  std::vector<uint16_t> dense;
  for (uint32_t p = 0; p < 65536; p += 1 + rng() % 3) dense.push_back(static_cast<uint16_t>(p));
  sequences.push_back(dense);
  for (const std::vector<uint16_t>& positions : sequences) {
    std::string le;
    for (uint16_t p : positions) put_le<uint16_t>(&le, p);
    const size_t n = positions.size();
    const size_t words = n == 0 ? 0 : (n + positions.back() / 16 + 63) / 64;
    // One word and one byte past each output, which neither may touch.
    std::vector<uint64_t> code(words + 1, 0x5a5a), plain_code(words + 1, 0x5a5a);
    std::vector<uint8_t> nibbles((n + 1) / 2 + 1, 0xa5), plain_nibbles((n + 1) / 2 + 1, 0xa5);
    write_sdr_code(le.data(), n, words, code.data(), nibbles.data(), true);
    write_sdr_code(le.data(), n, words, plain_code.data(), plain_nibbles.data(), false);
    EXPECT_EQ(code, plain_code) << n << " positions";
    EXPECT_EQ(nibbles, plain_nibbles) << n << " positions";
    EXPECT_EQ(code.back(), 0x5a5au);
    EXPECT_EQ(nibbles.back(), 0xa5);
  }
}

// One step out of order, at every place of the steps the order check takes,
// sends a sequence to the plain form: a descent for the coded form, a repeat
// for the blocks form (the coded form keeps repeats).
TEST(PackedSdr, OneStepOutOfOrderAnywhereKeepsThePlainForm) {
  auto form_of = [](const std::vector<uint16_t>& positions, bool coded) {
    return PackedSdrBuffer(positions, coded).get().form();
  };
  for (size_t n : {10, 31, 32, 33, 34, 64, 65, 66, 100}) {
    std::vector<uint16_t> run(n);
    for (size_t i = 0; i < n; ++i) run[i] = static_cast<uint16_t>(2 * i);
    ASSERT_EQ(form_of(run, true), PackedSdr::Form::kCoded) << n;
    for (size_t j = 0; j + 1 < n; ++j) {
      std::vector<uint16_t> descent = run, repeat = run;
      std::swap(descent[j], descent[j + 1]);
      repeat[j + 1] = repeat[j];
      EXPECT_EQ(form_of(descent, true), PackedSdr::Form::kPlain) << n << " positions, descent at " << j;
      EXPECT_EQ(form_of(repeat, true), PackedSdr::Form::kCoded) << n << " positions, repeat at " << j;
    }
  }
  for (size_t n : {288, 289, 290, 300}) {
    std::vector<uint16_t> spread(n);
    for (size_t i = 0; i < n; ++i) spread[i] = static_cast<uint16_t>(200 * i);
    ASSERT_EQ(form_of(spread, false), PackedSdr::Form::kBlocks) << n;
    for (size_t j = 0; j + 1 < n; ++j) {
      std::vector<uint16_t> repeat = spread;
      repeat[j + 1] = repeat[j];
      EXPECT_EQ(form_of(repeat, false), PackedSdr::Form::kPlain) << n << " positions, repeat at " << j;
    }
  }
}

// Where the code is not counted fast: the blocks form, with the same
// promises, for every ascending sequence it makes smaller than the plain
// form (its 256 block heads make short ones larger).
TEST(PackedSdr, BlocksFormKeepsTheSequenceInTheFormItsOrderAllows) {
  std::mt19937 rng(5);
  auto smaller = [](const std::vector<uint16_t>& p) {
    return (blocks_size(p) + 7) / 8 < (PackedSdr::kHeaderSize + 2 * p.size() + 7) / 8 ? PackedSdr::Form::kBlocks
                                                                                       : PackedSdr::Form::kPlain;
  };
  std::vector<PackCase> cases = {
      {"empty", {}, PackedSdr::Form::kPlain},
      {"one", {7}, PackedSdr::Form::kPlain},
      {"ends of the range", {0, 255, 256, 65535}, PackedSdr::Form::kPlain},
      {"out of order", {3, 1, 7}, PackedSdr::Form::kPlain},
      {"repeat", {1, 2, 2, 9}, PackedSdr::Form::kPlain},
      {"every position", {}, PackedSdr::Form::kBlocks},
  };
  for (uint32_t p = 0; p < 65536; ++p) cases.back().positions.push_back(static_cast<uint16_t>(p));
  // Around where the blocks form starts to take fewer bytes: about one
  // position in each block.
  for (size_t n = 250; n <= 262; ++n) {
    std::vector<uint16_t> spread;
    for (size_t i = 0; i < n; ++i) spread.push_back(static_cast<uint16_t>(250 * i));
    cases.push_back({"spread", spread, smaller(spread)});
  }
  EXPECT_EQ(cases[cases.size() - 13].form, PackedSdr::Form::kPlain);
  EXPECT_EQ(cases.back().form, PackedSdr::Form::kBlocks);
  for (int i = 0; i < 20; ++i) {
    std::vector<uint16_t> general = random_ascending(rng, rng() % 6000, 65536);
    std::vector<uint16_t> core = random_ascending(rng, 1 + rng() % 4096, 4096);
    cases.push_back({"general", general, smaller(general)});
    cases.push_back({"core", core, smaller(core)});
  }
  check_packs(cases, false, blocks_size);
}

TEST(PackedSdr, PlainViewRefersToTheListItWasGiven) {
  const std::vector<uint16_t> list = {5, 3, 3, 900};
  uint64_t header[PackedSdr::kHeaderSize / 8];
  const PackedSdr& view = PackedSdr::plain_view_into(header, list);
  EXPECT_EQ(view.form(), PackedSdr::Form::kPlain);
  EXPECT_EQ(view.plain().data(), list.data());
  EXPECT_EQ(view.positions(), list);
  EXPECT_EQ(view.byte_size(), PackedSdr::kHeaderSize) << "it holds no positions of its own";
  EXPECT_TRUE(PackedSdr::plain_view_into(header, {}).empty());
}

TEST(PackedSdr, ARecordOfFourThousandPositionsTakesAboutSixBitsAPosition) {
  std::mt19937 rng(9);
  const std::vector<uint16_t> positions = random_ascending(rng, 4050, 65536);
  const PackedSdrBuffer packed(positions, true);
  EXPECT_EQ(packed.get().form(), PackedSdr::Form::kCoded);
  EXPECT_LT(packed.get().byte_size(), positions.size() * 2 * 39 / 100);
}

// Whatever the sequence, the packed form is never larger than the plain list.
TEST(PackedSdr, NeverLargerThanThePlainList) {
  std::mt19937 rng(11);
  for (size_t n : {1, 10, 100, 300, 400, 1000}) {
    for (uint32_t range : {16u, 4096u, 65536u}) {
      const std::vector<uint16_t> positions = random_ascending(rng, n, range);
      EXPECT_LE(PackedSdrBuffer(positions, true).get().byte_size(), PackedSdr::kHeaderSize + 2 * positions.size())
          << n << " in " << range;
    }
  }
}

// Bytes copied out of a packed SDR of each form are taken back as they were;
// a header or body that does not describe exactly the bytes given is turned
// down (a checkpoint's damaged bytes must never be counted).
TEST(PackedSdr, AdoptTakesBackCopiedBytesAndTurnsDownBadOnes) {
  std::mt19937 rng(21);
  const std::string text = "the ferry leaves at dawn from the north pier towards the island";
  const Sdr given = encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold);
  std::string le;
  for (uint16_t p : given) put_le<uint16_t>(&le, p);
  SdrGrams grams;
  log_sdr_grams(text, false, grams);
  ASSERT_TRUE(settle_sdr_grams(grams, le.data(), given.size()));
  const std::vector<uint16_t> wide = random_ascending(rng, 4000, 65536);
  const std::vector<uint16_t> unordered = {9, 3, 7};
  struct Form {
    const char* name;
    SdrPacker packer;
    std::vector<uint16_t> positions;
  };
  const Form forms[] = {
      {"coded", SdrPacker(wide, true), wide},
      {"blocks", SdrPacker(wide, false), wide},
      {"plain", SdrPacker(unordered), unordered},
      {"grams", SdrPacker(grams, le.data(), given.size()), std::vector<uint16_t>(given.begin(), given.end())},
  };
  // (what, byte offset, xor mask on that byte); size_delta changes the size given.
  struct Damage {
    const char* what;
    size_t at;
    uint8_t mask;
    int size_delta;
  };
  const Damage damages[] = {
      {"count", 0, 0x10, 0},     {"count high", 3, 0x80, 0}, {"words or body", 4, 1, 0}, {"form", 6, 4, 0},
      {"core", 7, 2, 0},      {"pointer or lists", 9, 1, 0}, {"longer", 0, 0, 8},     {"shorter", 0, 0, -8},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const size_t size = f.packer.packed_size();
    std::vector<uint64_t> packed(size / 8);
    const PackedSdr& original = f.packer.pack_into(packed.data());
    EXPECT_EQ(original.positions(), f.positions);
    auto copy = [&] {
      std::vector<uint64_t> c(packed.size() + 2, 0);
      std::memcpy(c.data(), packed.data(), size);
      if (original.form() == PackedSdr::Form::kPlain) std::memset(reinterpret_cast<char*>(c.data()) + 8, 0, 8);
      return c;
    };
    {
      std::vector<uint64_t> c = copy();
      const PackedSdr* back = PackedSdr::adopt(c.data(), size);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->form(), original.form());
      EXPECT_EQ(back->positions(), f.positions);
    }
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.what);
      std::vector<uint64_t> c = copy();
      reinterpret_cast<uint8_t*>(c.data())[d.at] ^= d.mask;
      EXPECT_EQ(PackedSdr::adopt(c.data(), size + d.size_delta), nullptr);
    }
  }
}

// Crafted bytes whose fields each pass a bound yet name a read past what a
// count may read: turned down, or (values inside a well-placed stream, which
// adopt() does not sum) counted without a read outside the stream and the
// query's tables. Each buffer is exactly the size given, so a sanitizer
// build sees any read past it.
TEST(PackedSdr, AdoptedBytesNeverLeadACountOutOfBounds) {
  // Bits appended to a little-endian stream, as the grams form holds them.
  struct Bits {
    std::vector<uint8_t> bytes;
    size_t n = 0;
    void put(uint32_t v, unsigned width) {
      for (unsigned i = 0; i < width; ++i, ++n) {
        if (n % 8 == 0) bytes.push_back(0);
        if ((v >> i) & 1) bytes[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
      }
    }
  };
  auto header = [](uint32_t count, uint16_t words, PackedSdr::Form form, uint8_t core,
                   std::array<uint16_t, 4> lists) {
    std::string h;
    put_le<uint32_t>(&h, count);
    put_le<uint16_t>(&h, words);
    h.push_back(static_cast<char>(form));
    h.push_back(static_cast<char>(core));
    for (uint16_t l : lists) put_le<uint16_t>(&h, l);
    return h;
  };
  // A grams form of the given lists' streams, the padding behind them.
  auto grams = [&](bool core, std::array<uint16_t, 4> lists, const Bits& stream, size_t count) {
    const size_t used = stream.bytes.size() + kGramPadding;
    std::string b = header(static_cast<uint32_t>(count), static_cast<uint16_t>(used), PackedSdr::Form::kGrams,
                           core ? 1 : 0, lists);
    b.append(reinterpret_cast<const char*>(stream.bytes.data()), stream.bytes.size());
    b.resize((b.size() + kGramPadding + 7) & ~size_t{7}, '\0');
    return b;
  };

  // The coded form's one position in bucket 4,096, past the 4,096 a
  // 65,536-bit set has: every count but the bound stands (one 1 bit, code
  // words within the count's and buckets' bound).
  std::string coded = header(1, 65, PackedSdr::Form::kCoded, 0, {0, 0, 0, 0});
  coded.append(8 * 64, '\0');
  coded.append("\x01\0\0\0\0\0\0\0", 8);  // code bit 4,096
  coded.append(8, '\0');                  // the nibble, and padding
  // The grams form's last list of two repeats (core: 12-bit values) with
  // steps of no bits, behind three 2-gram positions whose steps take 3 bits
  // each: the lists end on a byte's edge, and the zero-width step field
  // starts there, one byte past where a 4-byte load stays in the stream.
  Bits edge;
  edge.put(3, kGramWidthBits), edge.put(100, 12), edge.put(1, 3), edge.put(2, 3);
  edge.put(0, kGramWidthBits), edge.put(100, 12);
  ASSERT_EQ(edge.n % 8, 0u);
  const std::string zero_width_at_the_end = grams(true, {0, 0, 3, 2}, edge, 1);

  struct Refused {
    const char* name;
    std::string bytes;
  };
  for (const Refused& c : {Refused{"coded bucket past the set", coded},
                           Refused{"grams field past the stream", zero_width_at_the_end}}) {
    SCOPED_TRACE(c.name);
    auto exact = std::make_unique_for_overwrite<uint64_t[]>(c.bytes.size() / 8);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(PackedSdr::adopt(exact.get(), c.bytes.size()), nullptr);
  }

  // A 4-gram residue far past the general range's width (258,048), the
  // sum of a step behind one just below it: taken (the fields lie in the
  // stream), and counted as no hit, not looked up past the table.
  Bits wide;
  wide.put(13, kGramWidthBits), wide.put(kSdrGramGeneral.width - 1, 18), wide.put(4100, 13);
  const std::string past_width = grams(false, {2, 0, 0, 0}, wide, 2 * kGramFourPositions);
  auto exact = std::make_unique_for_overwrite<uint64_t[]>(past_width.size() / 8);
  std::memcpy(exact.get(), past_width.data(), past_width.size());
  const PackedSdr* adopted = PackedSdr::adopt(exact.get(), past_width.size());
  ASSERT_NE(adopted, nullptr);
  std::vector<uint64_t> all(1024, ~uint64_t{0});
  SdrGramTables tables;
  for (bool vector_instructions : {true, false}) {
    tables.reset();
    // The residue just below the width counts all 20 of its positions.
    EXPECT_EQ(count_positions_in(all.data(), *adopted, &tables, vector_instructions), kGramFourPositions);
  }
}

}  // namespace
}  // namespace vesk
