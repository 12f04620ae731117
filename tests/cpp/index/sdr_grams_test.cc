// The grams form of a record's SDR (storage/sdr_grams.h, the grams form of
// storage/packed_sdr.h) against the encoder's plain list: the same
// positions, the same counts against any query on every code path, and a
// refusal whenever the stored positions are not exactly the text's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/coding.h"
#include "index/sdr_count.h"
#include "index/sdr_encoder.h"
#include "storage/packed_sdr.h"
#include "storage/sdr_grams.h"

namespace vesk {
namespace {

std::string little_endian(const Sdr& positions) {
  std::string le;
  for (uint16_t p : positions) put_le<uint16_t>(&le, p);
  return le;
}

std::vector<std::string> sample_texts() {
  std::vector<std::string> texts = {
      "The quick brown fox jumps over the lazy dog near the river bank.",
      "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u00e0 la fran\u00e7aise, \u00fcber gro\u00df",
      "\u4eca\u65e5\u306f\u826f\u3044\u5929\u6c17\u3067\u3059\u3002\u6771\u4eac\u3078\u884c\u304d\u307e\u3059",
      "Meeting on 2024-05-01 at 10:30, room 4B, budget 12345.67 EUR",
      "the the the the the the the the",
      "MiXeD CaSe WoRdS AnD \u0130stanbul \u03a3\u039f\u03a6\u0399\u0391",
      "a", "ab", "abc", "abcd", "7", "42", "\u00e9", "\U0001F600\U0001F600",
  };
  std::mt19937 rng(11);
  const std::vector<std::string> alphabet = {"a", "b", "e", "t", " ", "1", "9", "\u00e9", "\u4e2d", "Z", ".", "\U0001F600"};
  for (int i = 0; i < 40; ++i) {
    std::string t;
    const size_t n = 1 + rng() % (i % 4 == 0 ? 8 : 300);
    for (size_t k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  return texts;
}

// Queries from sparse to dense: a few random positions, other texts, the
// record's own text.
std::vector<Sdr> sample_queries(std::mt19937& rng, const std::string& own) {
  std::vector<Sdr> queries;
  for (size_t n : {5, 4000, 30000}) {
    std::set<uint16_t> s;
    while (s.size() < n) s.insert(static_cast<uint16_t>(rng()));
    queries.emplace_back(s.begin(), s.end());
  }
  queries.push_back(encode_sdr(SdrEncoder{}, own, SdrRange::General, SdrCase::Fold));
  queries.push_back(encode_sdr(SdrEncoder{}, "the quick brown dog at 10:30 \u4eca\u65e5", SdrRange::General, SdrCase::Fold));
  return queries;
}

TEST(SdrGrams, GiveTheEncodersPositionsAndCounts) {
  std::mt19937 rng(23);
  size_t grams_forms = 0;
  for (const std::string& text : sample_texts()) {
    for (SdrRange range : {SdrRange::General, SdrRange::Core}) {
      SCOPED_TRACE(text + (range == SdrRange::Core ? " (core)" : " (general)"));
      const Sdr plain = encode_sdr(SdrEncoder{}, text, range, SdrCase::Fold);
      const std::string le = little_endian(plain);
      SdrGrams grams;
      encode_sdr_grams(SdrEncoder{}, text, range, SdrCase::Fold, grams);
      ASSERT_TRUE(settle_sdr_grams(grams, le.data(), plain.size()));
      EXPECT_EQ(sdr_gram_positions(grams), plain);
      if (plain.empty()) continue;  // blank: the scan keeps no form for it
      uint32_t block_counts[256] = {}, block_body = 0;
      for (uint16_t p : plain) ++block_counts[p >> 8];
      for (uint32_t c : block_counts) block_body += std::min<uint32_t>(c, 32);
      EXPECT_EQ(grams.block_body_bytes, block_body);
      // Either positions form weighed against the grams form: where the
      // grams form is not smaller, the packer writes the positions form
      // as it would alone.
      for (bool coded : {false, true}) {
        const SdrPacker with_grams(grams, le.data(), plain.size(), coded), alone(le.data(), plain.size(), coded);
        std::vector<uint64_t> a(with_grams.packed_size() / 8), b(alone.packed_size() / 8);
        const PackedSdr& packed = with_grams.pack_into(a.data());
        const PackedSdr& other = alone.pack_into(b.data());
        if (packed.form() == PackedSdr::Form::kGrams) {
          EXPECT_LT(with_grams.packed_size(), alone.packed_size());
        } else if (packed.form() == PackedSdr::Form::kPlain) {
          // A plain form refers to the positions it was packed from.
          EXPECT_EQ(other.form(), PackedSdr::Form::kPlain);
          EXPECT_EQ(packed.positions(), other.positions());
        } else {
          EXPECT_EQ(a, b);
        }
      }
      const SdrPacker packer(grams, le.data(), plain.size()), as_positions(le.data(), plain.size());
      std::vector<uint64_t> words(packer.packed_size() / 8);
      const PackedSdr& packed = packer.pack_into(words.data());
      // The same bytes into memory that held anything (but where a plain
      // form's positions are), and none past packed_size().
      std::vector<uint64_t> dirty(words.size() + 1, ~uint64_t{0});
      packer.pack_into(dirty.data());
      EXPECT_EQ(std::memcmp(dirty.data(), words.data(), 8), 0);
      EXPECT_EQ(std::memcmp(dirty.data() + 2, words.data() + 2, packer.packed_size() - PackedSdr::kHeaderSize), 0);
      EXPECT_EQ(dirty.back(), ~uint64_t{0});
      // Never larger than the positions' own form; well under it
      // for a general record of some length.
      EXPECT_LE(packer.packed_size(), as_positions.packed_size());
      if (range == SdrRange::General && plain.size() > 2000) {
        EXPECT_EQ(packed.form(), PackedSdr::Form::kGrams);
        EXPECT_LT(5 * packer.packed_size(), 3 * as_positions.packed_size());
      }
      EXPECT_EQ(packed.positions(), plain);
      EXPECT_EQ(packed.size(), plain.size());
      EXPECT_LE(packed.byte_size(), packer.packed_size());
      if (packed.form() == PackedSdr::Form::kGrams) {
        ++grams_forms;
        const SdrGrams back = packed.grams();
        EXPECT_EQ(back.four, grams.four);
        EXPECT_EQ(back.three, grams.three);
        EXPECT_EQ(back.two, grams.two);
        EXPECT_EQ(back.repeats, grams.repeats);
      }
      for (const Sdr& q : sample_queries(rng, text)) {
        std::vector<uint64_t> bits(1024);
        for (uint16_t p : q) bits[p >> 6] |= uint64_t{1} << (p & 63);
        const size_t want = sdr_overlap(q, plain);
        SdrGramTables vector_tables, portable_tables;
        EXPECT_EQ(count_positions_in(bits.data(), packed, &vector_tables, true), want);
        EXPECT_EQ(count_positions_in(bits.data(), packed, &portable_tables, false), want);
        EXPECT_EQ(count_positions_in(bits.data(), packed, true), want);
      }
    }
  }
  EXPECT_GT(grams_forms, 50u);
}

// The tables belong to one query: after reset() they follow a new one.
TEST(SdrGrams, TablesFollowTheQueryAfterReset) {
  const std::string text = "tables are built once per query and rebuilt after a reset";
  const Sdr plain = encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold);
  const std::string le = little_endian(plain);
  SdrGrams grams;
  encode_sdr_grams(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold, grams);
  ASSERT_TRUE(settle_sdr_grams(grams, le.data(), plain.size()));
  const SdrPacker packer(grams, le.data(), plain.size());
  std::vector<uint64_t> words(packer.packed_size() / 8);
  const PackedSdr& packed = packer.pack_into(words.data());
  std::vector<uint64_t> bits(1024);
  SdrGramTables tables;
  EXPECT_EQ(count_positions_in(bits.data(), packed, &tables), 0u);
  for (uint16_t p : plain) bits[p >> 6] |= uint64_t{1} << (p & 63);
  tables.reset();
  EXPECT_EQ(count_positions_in(bits.data(), packed, &tables), plain.size());
}

// The grams form's lists in shapes texts rarely give: empty lists, single
// values at either end of their range, runs of one value, lists denser than
// their range's bits and wide gaps. Each list comes back as held, and the
// count against a query matches the positions the lists name, counted one
// by one.
TEST(SdrGrams, FormHoldsListsOfAnyShape) {
  struct Case {
    const char* name;
    bool core;
    std::vector<uint32_t> four, three;
    std::vector<uint16_t> two, repeats;
  };
  std::mt19937 rng(5);
  auto ascending = [&rng](size_t n, uint32_t below) {
    std::vector<uint32_t> v(n);
    for (uint32_t& x : v) x = rng() % below;
    std::sort(v.begin(), v.end());
    return v;
  };
  auto positions = [&](size_t n, uint32_t below) {
    std::vector<uint16_t> out;
    for (uint32_t x : ascending(n, below)) out.push_back(static_cast<uint16_t>(x));
    return out;
  };
  const uint32_t general = kSdrGramGeneral.width, core = kSdrGramCore.width;
  const std::vector<Case> cases = {
      {"only two-grams", false, {}, {}, {0, 1, 65535}, {}},
      {"one value each, at the ends", false, {0}, {general - 1}, {65535}, {0}},
      {"one value repeated", false, {7, 7, 7}, {general - 1, general - 1}, {9, 9, 9, 9}, {9, 9, 9}},
      {"wide gaps", false, {0, general - 1}, {1, 131072, general - 2}, {0, 32768, 65535}, {}},
      {"denser than the bits", true, ascending(5000, core), ascending(4097, core), positions(4096, core),
       positions(6000, core)},
      {"typical general", false, ascending(190, general), ascending(190, general), positions(250, 65536),
       positions(20, 65536)},
      {"typical core", true, ascending(60, core), ascending(60, core), positions(80, core), positions(300, core)},
  };
  // Enough positions that the grams form is the smaller one.
  std::string le;
  for (uint32_t p = 0; p < 16000; ++p) put_le<uint16_t>(&le, static_cast<uint16_t>(4 * p));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SdrGrams g;
    g.core = c.core;
    g.four = c.four, g.three = c.three, g.two = c.two, g.repeats = c.repeats;
    g.block_body_bytes = 16000;  // as the positions would give
    const SdrPacker packer(g, le.data(), 16000);
    std::vector<uint64_t> words(packer.packed_size() / 8);
    const PackedSdr& packed = packer.pack_into(words.data());
    ASSERT_EQ(packed.form(), PackedSdr::Form::kGrams);
    const SdrGrams back = packed.grams();
    EXPECT_EQ(back.core, c.core);
    EXPECT_EQ(back.four, g.four);
    EXPECT_EQ(back.three, g.three);
    EXPECT_EQ(back.two, g.two);
    EXPECT_EQ(back.repeats, g.repeats);
    // Read straight from the stream, the positions are those the lists give.
    EXPECT_EQ(packed.positions(), sdr_gram_positions(g));
    const SdrGramRange& r = g.range();
    for (int round = 0; round < 3; ++round) {
      std::vector<uint64_t> bits(1024);
      for (int i = 0; i < (round == 0 ? 100 : 30000); ++i) {
        const uint16_t p = static_cast<uint16_t>(rng());
        bits[p >> 6] |= uint64_t{1} << (p & 63);
      }
      auto bit = [&bits](uint16_t p) { return static_cast<size_t>(bits[p >> 6] >> (p & 63) & 1); };
      size_t want = 0;
      for (uint32_t x : g.four)
        for (uint32_t off : r.offsets) want += bit(r.position(x + off));
      for (uint32_t x : g.three) want += bit(r.position(x)) + bit(r.position(x + r.second));
      for (uint16_t p : g.two) want += bit(p);
      for (uint16_t p : g.repeats) want -= bit(p);
      for (bool vector_instructions : {true, false}) {
        SdrGramTables tables;
        EXPECT_EQ(count_positions_in(bits.data(), packed, &tables, vector_instructions), want);
      }
    }
  }
}

// Stored positions that are not exactly what the text gives are refused,
// and a refusal leaves nothing behind for the next text.
TEST(SdrGrams, RefuseStoredPositionsThatAreNotTheTexts) {
  const std::string text = "positions written for an older text or by something else";
  const Sdr good = encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold);
  ASSERT_GT(good.size(), 10u);
  struct Case {
    const char* name;
    Sdr stored;
    SdrRange range = SdrRange::General;
  };
  std::vector<Case> cases = {
      {"another text", encode_sdr(SdrEncoder{}, "an entirely different text", SdrRange::General, SdrCase::Fold)},
      {"one missing", Sdr(good.begin() + 1, good.end())},
      {"one added", good},
      {"two swapped", good},
      {"a repeat", good},
      {"the case kept", encode_sdr(SdrEncoder{}, "POSITIONS written for an older text", SdrRange::General,
                                   SdrCase::Preserve)},
      {"the other range", good, SdrRange::Core},
      {"none", {}},
  };
  for (Case& c : cases) {
    const std::string name = c.name;
    if (name == "one added") {
      for (uint16_t p = 0;; ++p)
        if (!std::binary_search(good.begin(), good.end(), p)) {
          c.stored.insert(std::upper_bound(c.stored.begin(), c.stored.end(), p), p);
          break;
        }
    }
    if (name == "two swapped") std::swap(c.stored[3], c.stored[4]);
    if (name == "a repeat") c.stored[4] = c.stored[3];
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string le = little_endian(c.stored);
    SdrGrams grams;
    encode_sdr_grams(SdrEncoder{}, text, c.range, SdrCase::Fold, grams);
    EXPECT_FALSE(settle_sdr_grams(grams, le.data(), c.stored.size()));
    // The next, matching, entry is still taken.
    const std::string good_le = little_endian(good);
    encode_sdr_grams(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold, grams);
    EXPECT_TRUE(settle_sdr_grams(grams, good_le.data(), good.size()));
  }
}

// The settling of arbitrary lists against a plain model: expand every
// n-gram into a multiset of positions; the stored list is accepted exactly
// when it is that multiset's distinct positions, ascending, and then the
// lists come back sorted without repeats and the repeats list holds each
// position m - 1 times. Lists long and short (the sorts take different
// roads), both ranges, heavy collisions, and stored lists a little off.
TEST(SdrGrams, SettleMatchesAPlainExpansion) {
  std::mt19937 rng(41);
  size_t accepted = 0, refused = 0;
  for (int round = 0; round < 600; ++round) {
    SdrGrams g;
    g.core = round % 3 == 0;
    const SdrGramRange& r = g.range();
    const size_t sizes[] = {0, 1, 5, 47, 48, 200, 900};
    // A narrow pool of values makes n-grams repeat and positions collide.
    const uint32_t pool = round % 4 == 0 ? 40 : r.width;
    for (size_t i = 0, n = sizes[rng() % 7]; i < n; ++i) g.four.push_back(rng() % pool);
    for (size_t i = 0, n = sizes[rng() % 7]; i < n; ++i) g.three.push_back(rng() % pool);
    for (size_t i = 0, n = sizes[rng() % 7]; i < n; ++i)
      g.two.push_back(static_cast<uint16_t>(r.start + rng() % std::min<uint32_t>(pool, r.width)));
    std::map<uint16_t, size_t> given;
    for (uint32_t x : std::set<uint32_t>(g.four.begin(), g.four.end()))
      for (uint32_t off : r.offsets) ++given[r.position(x + off)];
    for (uint32_t x : std::set<uint32_t>(g.three.begin(), g.three.end())) {
      ++given[r.position(x)];
      ++given[r.position(x + r.second)];
    }
    for (uint16_t p : std::set<uint16_t>(g.two.begin(), g.two.end())) ++given[p];
    Sdr stored;
    std::vector<uint16_t> repeats;
    for (const auto& [p, m] : given) {
      stored.push_back(p);
      repeats.insert(repeats.end(), m - 1, p);
    }
    bool exact = true;
    switch (round % 5) {
      case 1:  // one position short
        if (!stored.empty()) {
          stored.erase(stored.begin() + static_cast<ptrdiff_t>(rng() % stored.size()));
          exact = false;
        }
        break;
      case 2:  // one given position stored twice
        if (!stored.empty()) {
          const size_t i = rng() % stored.size();
          stored.insert(stored.begin() + static_cast<ptrdiff_t>(i), stored[i]);
          exact = false;
        }
        break;
      case 3:  // one position moved to one not given
        for (uint16_t p = static_cast<uint16_t>(rng()); !stored.empty(); ++p) {
          if (!given.contains(p)) {
            stored[rng() % stored.size()] = p;
            std::sort(stored.begin(), stored.end());
            exact = false;
            break;
          }
        }
        break;
      default:
        break;
    }
    const std::string le = little_endian(stored);
    // Both the vector code (where the processor has it) and the portable.
    for (const bool vector_instructions : {true, false}) {
      SCOPED_TRACE(testing::Message() << "round " << round << (vector_instructions ? ", vector" : ", portable"));
      SdrGrams h = g;
      ASSERT_EQ(settle_sdr_grams(h, le.data(), stored.size(), vector_instructions), exact);
      if (!exact) {
        ++refused;
      } else {
        ++accepted;
        const auto distinct = [](const auto& v) {
          std::set s(v.begin(), v.end());
          return std::vector(s.begin(), s.end());
        };
        EXPECT_EQ(h.four, distinct(g.four));
        EXPECT_EQ(h.three, distinct(g.three));
        EXPECT_EQ(h.two, distinct(g.two));
        EXPECT_EQ(h.repeats, repeats);
        EXPECT_EQ(sdr_gram_positions(h), stored);
      }
      // A refusal leaves nothing behind: the text's own positions settle next.
      SdrGrams next;
      const std::string text = "settled after round " + std::to_string(round);
      encode_sdr_grams(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold, next);
      const Sdr plain = encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold);
      const std::string plain_le = little_endian(plain);
      ASSERT_TRUE(settle_sdr_grams(next, plain_le.data(), plain.size(), vector_instructions));
    }
  }
  EXPECT_GT(accepted, 400u);
  EXPECT_GT(refused, 400u);
}

// Stored positions that are the given ones in number and membership, but
// with one neighbouring pair swapped, are refused, wherever the pair falls
// (the order check takes sixteen pairs a turn, then one at a time).
TEST(SdrGrams, SettleRefusesPositionsOutOfOrder) {
  const std::string text = "positions out of order anywhere in the list are caught by the check";
  SdrGrams grams;
  encode_sdr_grams(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold, grams);
  const Sdr plain = encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold);
  ASSERT_GT(plain.size(), 100u);
  const size_t n = plain.size();
  for (const size_t at : {size_t{0}, size_t{1}, size_t{14}, size_t{15}, size_t{16}, n / 2, n - 17, n - 3, n - 2}) {
    Sdr swapped = plain;
    std::swap(swapped[at], swapped[at + 1]);
    const std::string le = little_endian(swapped);
    for (const bool vector_instructions : {true, false}) {
      SCOPED_TRACE(testing::Message() << "pair at " << at << (vector_instructions ? ", vector" : ", portable"));
      SdrGrams g = grams;
      EXPECT_FALSE(settle_sdr_grams(g, le.data(), n, vector_instructions));
      g = grams;
      EXPECT_TRUE(settle_sdr_grams(g, little_endian(plain).data(), n, vector_instructions));
    }
  }
}

}  // namespace
}  // namespace vesk
