#include "index/posting_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "index/byte_mutations.h"
#include "index/roaring_portable.h"

namespace vesk {
namespace {

// A zeroed list with its own memory, freed at the end.
struct List {
  PostingMemory mem;
  PostingList l;
  List() { std::memset(static_cast<void*>(&l), 0, sizeof l); }
  ~List() { l.release(mem); }
  PostingList* operator->() { return &l; }
  void append(uint32_t d) { l.append(d, mem); }
  void add(uint32_t d) { l.add(d, mem); }
  bool remove(uint32_t d) { return l.remove(d, mem); }
  Status decode_portable(std::string_view bytes) { return l.decode_portable(bytes, mem); }
};

std::vector<uint32_t> members(const PostingList& l) {
  std::vector<uint32_t> v;
  l.for_each([&](uint32_t d) { v.push_back(d); });
  return v;
}

// What CRoaring itself writes for the same set.
std::string roaring_bytes(const std::set<uint32_t>& s) {
  roaring_bitmap_t* bm = roaring_bitmap_create();
  for (uint32_t d : s) roaring_bitmap_add(bm, d);
  std::string out;
  encode_roaring_portable(bm, out);
  roaring_bitmap_free(bm);
  return out;
}

void expect_matches(const PostingList& l, const std::set<uint32_t>& model, const std::string& where) {
  EXPECT_EQ(members(l), std::vector<uint32_t>(model.begin(), model.end())) << where;
  EXPECT_EQ(l.cardinality(), model.size()) << where;
  if (!model.empty()) EXPECT_EQ(l.maximum(), *model.rbegin()) << where;
  std::string bytes;
  l.encode_portable(bytes);
  EXPECT_EQ(bytes, roaring_bytes(model)) << where;
  EXPECT_LE(bytes.size(), l.portable_bytes_bound()) << where;
}

// Appends (the store road), arbitrary adds (re-inserts), removals, across
// array chunks that turn into bitsets, keys past 65,535, chunks emptied,
// and the append buffer at every fill level.
TEST(PostingList, MatchesAPlainSetAndCRoaringBytes) {
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    List l;
    std::set<uint32_t> model;
    uint32_t next = round * 30000u;
    const int density = 1 + round % 3;  // 1 in 1, 2 or 3 numbers appended
    for (int step = 0; step < 40000; ++step) {
      next += 1 + rng() % density;
      l.append(next);
      model.insert(next);
      if (rng() % 50 == 0 && !model.empty()) {  // remove something old or recent
        auto it = model.lower_bound(static_cast<uint32_t>(rng() % (next + 1)));
        if (it == model.end()) --it;
        EXPECT_TRUE(l.remove(*it));
        model.erase(it);
      }
      if (rng() % 200 == 0) {  // add below the top, maybe already present
        const uint32_t d = static_cast<uint32_t>(rng() % (next + 1));
        l.add(d);
        model.insert(d);
      }
      if (step % 9973 == 0) expect_matches(l.l, model, "round " + std::to_string(round) + " step " + std::to_string(step));
    }
    EXPECT_FALSE(l.remove(next + 1));
    EXPECT_FALSE(l->contains(next + 1));
    for (int k = 0; k < 100; ++k) {
      const uint32_t d = static_cast<uint32_t>(rng() % (next + 1));
      EXPECT_EQ(l->contains(d), model.count(d) == 1) << d;
    }
    expect_matches(l.l, model, "round " + std::to_string(round));
    // A bitset chunk thinned out below the array size is written as an array.
    for (auto it = model.begin(); it != model.end();) {
      if (rng() % 4) {
        EXPECT_TRUE(l.remove(*it));
        it = model.erase(it);
      } else {
        ++it;
      }
    }
    expect_matches(l.l, model, "thinned, round " + std::to_string(round));
    for (uint32_t d : std::vector<uint32_t>(model.begin(), model.end())) EXPECT_TRUE(l.remove(d));
    model.clear();
    expect_matches(l.l, model, "emptied");
    EXPECT_EQ(l->chunk_count(), 0u);
  }
}

// Random operations against a plain set: appends with gaps of every size
// (a key skipped now and then), adds and removals anywhere, one at a time
// and in bursts (which split blocks and empty them), contains, and a
// round trip through the portable bytes after which the decoded list
// carries on.
TEST(PostingList, RandomOperationsMatchAPlainSet) {
  std::mt19937 rng(21);
  for (int round = 0; round < 12; ++round) {
    auto l = std::make_unique<List>();
    std::set<uint32_t> model;
    uint32_t top = round * 5000u;  // above every number so far
    const uint32_t spread = std::vector<uint32_t>{1, 2, 4, 30, 400, 3000}[round % 6];
    auto some = [&](uint32_t below) { return below ? static_cast<uint32_t>(rng() % below) : 0u; };
    for (int step = 0; step < 30000; ++step) {
      const uint32_t op = rng() % 1000;
      if (op < 900) {
        top += 1 + some(spread) + (rng() % 5000 == 0 ? 65536 * (1 + some(3)) : 0);
        l->append(top);
        model.insert(top);
      } else if (op < 940) {
        const uint32_t d = some(top + 10);
        l->add(d);
        model.insert(d);
        top = std::max(top, d);
      } else if (op < 980) {
        const uint32_t d = some(top + 10);
        EXPECT_EQ(l->remove(d), model.erase(d) == 1) << d;
      } else if (op < 985 && !model.empty()) {
        // Remove a run of members: blocks empty and go.
        auto it = model.lower_bound(some(top));
        for (int k = some(300); k > 0 && it != model.end(); --k) {
          EXPECT_TRUE(l->remove(*it));
          it = model.erase(it);
        }
      } else if (op < 990) {
        // Add every number of a short range: blocks overflow and split.
        const uint32_t from = some(top);
        for (uint32_t d = from; d < from + some(400); ++d) {
          l->add(d);
          model.insert(d);
        }
        top = std::max(top, *model.rbegin());
      } else if (op < 998) {
        const uint32_t d = some(top + 10);
        EXPECT_EQ(l->l.contains(d), model.count(d) == 1) << d;
      } else {
        std::string bytes;
        l->l.encode_portable(bytes);
        auto decoded = std::make_unique<List>();
        ASSERT_TRUE(decoded->decode_portable(bytes).ok());
        l = std::move(decoded);
      }
      if (step % 3001 == 0) expect_matches(l->l, model, "round " + std::to_string(round) + " step " + std::to_string(step));
    }
    expect_matches(l->l, model, "round " + std::to_string(round));
  }
}

TEST(PostingList, BufferedNumbersJoinOrFollowTheLastChunk) {
  for (uint32_t start : {0u, 65530u, 70000u}) {
    List l;
    std::set<uint32_t> model;
    for (uint32_t d = start; d < start + 4100; ++d) {
      l.append(d);
      model.insert(d);
      if (d % 37 == 0) expect_matches(l.l, model, std::to_string(d));
    }
    expect_matches(l.l, model, "end");
  }
}

TEST(PostingList, DecodeRoundTripsAndRefusesBadBytes) {
  std::mt19937 rng(9);
  std::set<uint32_t> model;
  for (int i = 0; i < 20000; ++i) model.insert(static_cast<uint32_t>(rng() % 300000));
  for (uint32_t d = 140000; d < 145000; ++d) model.insert(d);  // a dense chunk
  const std::string bytes = roaring_bytes(model);
  List l;
  ASSERT_TRUE(l.decode_portable(bytes).ok());
  expect_matches(l.l, model, "decoded");
  // Appends continue after a decoded list.
  l.append(400000);
  model.insert(400000);
  expect_matches(l.l, model, "appended");
  // Bad bytes leave the list as it was.
  std::string bad = bytes;
  bad[0] = 0;
  EXPECT_FALSE(l.decode_portable(bad).ok());
  EXPECT_FALSE(l.decode_portable(bytes.substr(0, bytes.size() - 1)).ok());
  expect_matches(l.l, model, "after bad bytes");
  // The variant with run containers: one run container (values 3..6 and 10)
  // and one array container under key 1.
  std::string runs;
  auto put16 = [&](uint16_t v) { runs.push_back(char(v & 0xff)), runs.push_back(char(v >> 8)); };
  put16(kRoaringCookieRuns), put16(1);  // cookie, n - 1 = 1
  runs.push_back(1);                    // container 0 is a run container
  put16(0), put16(4), put16(1), put16(1);
  put16(2), put16(3), put16(3), put16(10), put16(0);
  put16(7), put16(9);
  ASSERT_TRUE(l.decode_portable(runs).ok());
  EXPECT_EQ(members(l.l), (std::vector<uint32_t>{3, 4, 5, 6, 10, 65536 + 7, 65536 + 9}));
}

// Containers of every density, read from CRoaring's own bytes: arrays, and
// bitsets whose words hold from one bit to all 64 (eight and nine, the top
// bit, the last word of a container); the list holds exactly the set.
TEST(PostingList, DecodesContainersOfEveryDensity) {
  std::mt19937 rng(13);
  const double densities[] = {0.001, 0.03, 0.0626, 0.07, 0.125, 0.14, 0.3, 0.6, 0.95, 1.0};
  for (double density : densities) {
    std::set<uint32_t> model;
    for (uint32_t key : {0u, 1u, 7u}) {
      for (uint32_t low = 0; low < 65536; ++low)
        if (std::uniform_real_distribution<double>(0, 1)(rng) < density) model.insert(key * 65536 + low);
    }
    // Words of exactly eight and nine bits, with the top bit, and the very
    // last number of a container.
    for (uint32_t b : {0u, 9u, 20u, 33u, 40u, 50u, 62u, 63u}) model.insert(2 * 65536 + 64 * 100 + b);
    for (uint32_t b : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 63u}) model.insert(2 * 65536 + 64 * 101 + b);
    model.insert(3 * 65536 - 1);
    List l;
    ASSERT_TRUE(l.decode_portable(roaring_bytes(model)).ok()) << density;
    expect_matches(l.l, model, "density " + std::to_string(density));
  }
}

// The checks made before the bytes are trusted: values out of order in an
// array container, a bitset whose count is not its cardinality.
TEST(PostingList, DecodeRefusesContainersThatBreakTheirRules) {
  std::set<uint32_t> sparse = {1, 5, 9, 4000, 65535}, dense;
  for (uint32_t d = 0; d < 5000; ++d) dense.insert(d * 3);
  const std::string array = roaring_bytes(sparse), bitset = roaring_bytes(dense);
  const size_t values = 8 + 8;  // cookie, count, one header, one offset
  struct Case {
    std::string bytes;
    std::string error;
  };
  std::vector<Case> cases;
  for (size_t at : {size_t{0}, size_t{2}, size_t{6}}) {
    std::string b = array;
    std::swap(b[values + at], b[values + at + 2]);  // two neighbours swapped
    std::swap(b[values + at + 1], b[values + at + 3]);
    cases.push_back({b, "invalid roaring bitmap: array container values not ascending"});
  }
  std::string repeated = array;
  repeated[values + 2] = repeated[values], repeated[values + 3] = repeated[values + 1];
  cases.push_back({repeated, "invalid roaring bitmap: array container values not ascending"});
  for (size_t word : {size_t{0}, size_t{1023}}) {
    std::string b = bitset;
    b[values + 8 * word + 7] ^= 0x40;
    cases.push_back({b, "invalid roaring bitmap: bitset container cardinality mismatch"});
  }
  for (const Case& c : cases) {
    List l;
    EXPECT_EQ(l.decode_portable(c.bytes).message(), c.error);
    EXPECT_EQ(l->cardinality(), 0u);
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// An exact chunk of key 1 whose two blocks are well formed but give numbers
// out of order: 0..127, then a packed block of 128 whose gaps all wrap
// (32,767 + 1 twice is 65,536), so that it repeats 200 and 32,968 - the
// bytes a changed file can hold.
PostingList::Chunk chunk_out_of_order() {
  std::vector<uint16_t> first(128);
  for (uint16_t i = 0; i < 128; ++i) first[i] = i;
  std::vector<uint8_t> coded(PostingBlock::max_bytes(128));
  coded.resize(PostingBlock::encode(first.data(), 128, coded.data()));
  coded.push_back(0x2f);                     // packed, 15 bits a gap, 128 numbers
  coded.insert(coded.end(), 239, uint8_t{0xff});  // 127 gaps of 32,767
  PostingList::Chunk c{};
  c.key = 1;
  c.nblocks = 2;
  c.stream = static_cast<uint16_t>(coded.size());
  c.card = 256;
  c.cap = static_cast<uint32_t>(8 + coded.size() + PostingBlock::kReadPast);
  c.data = static_cast<uint8_t*>(PostingMemory::allocate_exact(c.cap));
  std::memset(c.data, 0, c.cap);
  const uint16_t skips[4] = {0, 0, 200, static_cast<uint16_t>(coded.size() - 240)};
  std::memcpy(c.data, skips, 8);
  std::memcpy(c.data + 8, coded.data(), coded.size());
  return c;
}

// A list whose blocks give numbers out of order reads and writes only its
// own memory, whatever is asked of it; what it writes out is a valid
// portable bitmap of the numbers it gives, each once; the blocks it codes
// again ascend.
TEST(PostingList, BlocksOutOfOrderAreOnlyWrongNumbers) {
  enum Change { kNone, kAdd, kRemove, kAppend, kAddAll };
  for (Change change : {kNone, kAdd, kRemove, kAppend, kAddAll}) {
    List l;
    const PostingList::Chunk c = chunk_out_of_order();
    l->adopt(std::span<const PostingList::Chunk>(&c, 1), l.mem);
    std::set<uint32_t> given;
    for (uint32_t d : members(l.l)) given.insert(d);
    EXPECT_EQ(given.size(), 130u) << change;
    if (change == kAdd) {
      l.add(65536 + 300);
      l.add(65536 + 5);
      l.add(65536 + 200);
    }
    if (change == kRemove) {
      EXPECT_TRUE(l.remove(65536 + 200));
      EXPECT_TRUE(l.remove(65536 + 3));
    }
    if (change == kAppend) {
      for (uint32_t d = 65536 + 40000; d < 65536 + 40500; ++d) l.append(d);
      l.append(3 * 65536);
    }
    if (change == kAddAll) {
      for (uint32_t d = 65536; d < 65536 + 70000; d += 7) l.add(d);
    }
    (void)l->contains(65536 + 200);
    (void)l->maximum();
    std::string bytes;
    l->encode_portable(bytes);
    EXPECT_LE(bytes.size(), l->portable_bytes_bound()) << change;
    List back;
    ASSERT_TRUE(back.decode_portable(bytes).ok()) << change;
    std::set<uint32_t> now;
    for (uint32_t d : members(l.l)) now.insert(d);
    EXPECT_EQ(members(back.l), std::vector<uint32_t>(now.begin(), now.end())) << change;
    std::vector<PostingList::Chunk> exact, made;
    l->exact_chunks(exact, made);
    for (const PostingList::Chunk& e : made) {
      uint16_t scratch[PostingList::Chunk::kRunValues];
      std::vector<uint16_t> lows;
      e.for_each_run(scratch, [&](const uint16_t* v, uint32_t n) { lows.insert(lows.end(), v, v + n); });
      EXPECT_TRUE(std::adjacent_find(lows.begin(), lows.end(), std::greater_equal<>()) == lows.end()) << change;
      EXPECT_EQ(lows.size(), e.card) << change;
    }
    PostingList::release_chunks(made);
  }
}

// Whatever numbers ascend in one key, the chunk that holds them stays well
// under the bytes its 16-bit offsets address (and the bound past which
// posting_list.cc rebuilds a chunk): every number of the key, every other
// one, runs broken by wide gaps, one wide gap a block (packed blocks), and
// random sets of every density.
TEST(PostingList, AnyAscendingNumbersOfAKeyFitAChunk) {
  std::mt19937 rng(41);
  std::vector<std::vector<uint32_t>> cases(4);
  for (uint32_t x = 0; x < 65536; ++x) {
    cases[0].push_back(x);
    if (x % 2) cases[1].push_back(x);
    if (x % 4000 < 3000) cases[2].push_back(x);
  }
  for (uint32_t x = 0; x < 65536; x += (cases[3].size() % 128 == 127 ? 9000 : 1)) cases[3].push_back(x);
  for (double density : {0.002, 0.02, 0.06, 0.1, 0.2, 0.33, 0.5, 0.7, 0.9}) {
    std::vector<uint32_t>& v = cases.emplace_back();
    for (uint32_t x = 0; x < 65536; ++x)
      if (std::uniform_real_distribution<double>(0, 1)(rng) < density) v.push_back(x);
  }
  for (size_t c = 0; c < cases.size(); ++c) {
    List l;
    for (uint32_t d : cases[c]) l.append(d);
    l.append(65536);  // seals the first chunk
    l->flush(l.mem);
    EXPECT_LT(std::as_const(l.l).chunk(0).stream, 41000u) << c;
    EXPECT_EQ(std::as_const(l.l).chunk(0).card, cases[c].size()) << c;
  }
}

// The mutation test of the block decoder (byte_mutations.h), fed bytes
// directly: runs of random bytes decoded in place and from a copy, and
// chunks of every density whose memory (skip entries, block headers,
// blocks) was changed at random. Each is read only within its bytes, and
// a list of such chunks answers, changes and writes a valid portable
// bitmap of what it gives.
TEST(PostingList, MutatedChunksAreReadWithinTheirBytes) {
  const size_t cases = testing::mutation_cases();
  // Runs of bytes: `readable` bytes exactly (heap blocks, which a sanitizer
  // bounds), the output with exactly the room the decoder may write.
  for (size_t i = 0; i < cases; ++i) {
    const uint64_t seed = testing::mutation_seed("posting block run", i);
    SCOPED_TRACE(::testing::Message() << "run case " << i << " seed " << seed);
    std::mt19937_64 rng(seed);
    const size_t count = 1 + rng() % PostingBlock::kRunBlocks;
    const size_t readable = 1 + rng() % (PostingBlock::kMaxRunBytes + 40);
    const size_t size = rng() % 4 ? rng() % (readable + 1) : readable + rng() % 64;
    std::unique_ptr<uint8_t[]> in(new uint8_t[readable]);
    for (size_t k = 0; k < readable; ++k) in[k] = static_cast<uint8_t>(rng() % 3 ? rng() : (rng() % 2 ? 0xff : 0));
    uint16_t firsts[PostingBlock::kRunBlocks];
    for (uint16_t& f : firsts) f = static_cast<uint16_t>(rng());
    for (bool vector : {true, false}) {
      std::unique_ptr<uint16_t[]> out(new uint16_t[count * PostingBlock::kMaxValues + 16]);
      const size_t n = PostingBlock::decode(in.get(), size, readable, firsts, count, out.get(), vector);
      ASSERT_GE(n, count);
      ASSERT_LE(n, count * PostingBlock::kMaxValues);
    }
  }
  // Chunks: a list of numbers of every density under four keys, its exact
  // chunks copied into blocks of their own size.
  std::vector<uint32_t> numbers;
  std::mt19937 pick(53);
  for (uint32_t key = 0; key < 4; ++key) {
    const uint32_t spread = std::vector<uint32_t>{1, 3, 40, 700}[key];
    for (uint32_t low = pick() % spread; low < 65536; low += 1 + pick() % spread) numbers.push_back(key << 16 | low);
  }
  List source;
  for (uint32_t d : numbers) source.append(d);
  std::vector<PostingList::Chunk> good, made;
  source->exact_chunks(good, made);
  for (size_t i = 0; i < cases; ++i) {
    const uint64_t seed = testing::mutation_seed("posting chunk", i);
    std::mt19937_64 rng(seed);
    const PostingList::Chunk& from = good[rng() % good.size()];
    std::string bytes(reinterpret_cast<const char*>(from.data), from.cap);
    // The values a reader takes one by one: each skip entry's first number
    // and offset, and each block's header and count bytes.
    std::vector<testing::MutationField> fields;
    for (size_t b = 0; b < from.nblocks; ++b) {
      fields.insert(fields.end(), {{4 * b, 2}, {4 * b + 2, 2}});
      const size_t block = 4 * size_t{from.nblocks} + from.offset(b);
      fields.insert(fields.end(), {{block, 1}, {block + 1, 1}});
    }
    const std::string what = testing::mutate(bytes, seed, fields);
    SCOPED_TRACE(::testing::Message() << "chunk case " << i << " seed " << seed << ":" << what);
    bytes.resize(from.cap, '\0');  // a chunk keeps its size; a cut is read as zeros
    PostingList::Chunk c = from;
    c.data = static_cast<uint8_t*>(PostingMemory::allocate_exact(c.cap));
    std::memcpy(c.data, bytes.data(), c.cap);
    uint16_t scratch[PostingList::Chunk::kRunValues];
    for (bool vector : {true, false}) {
      c.for_each_run(scratch, [](const uint16_t*, uint32_t n) { ASSERT_LE(n, PostingList::Chunk::kRunValues); },
                     vector);
    }
    List l;
    l->adopt(std::span<const PostingList::Chunk>(&c, 1), l.mem);
    const uint32_t base = uint32_t{c.key} << 16;
    (void)l->contains(base | 300);
    (void)l->maximum();
    std::string portable;
    l->encode_portable(portable);
    List back;
    ASSERT_TRUE(back.decode_portable(portable).ok());
    switch (rng() % 4) {
      case 0:
        for (uint32_t d = base; d < base + 65536; d += 997) l.add(d);
        break;
      case 1:
        for (uint32_t d = base; d < base + 65536; d += 331) l.remove(d);
        break;
      case 2:
        for (uint32_t d = base + 60000; d < base + 65536 + 500; ++d) l.append(d);
        break;
      default:
        for (uint32_t d = base + 5; d < base + 2000; d += 3) l.add(d), l.remove(d + 1);
        break;
    }
    portable.clear();
    l->encode_portable(portable);
    ASSERT_TRUE(back.decode_portable(portable).ok());
    std::vector<PostingList::Chunk> exact, copies;
    l->exact_chunks(exact, copies);
    PostingList::release_chunks(copies);
  }
  PostingList::release_chunks(made);
}

}  // namespace
}  // namespace vesk
