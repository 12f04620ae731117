#include "index/sdr_checkpoint.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/coding.h"
#include "base/xxh3.h"
#include "index/byte_mutations.h"
#include "index/index_file_io.h"
#include "index/sdr_checkpoint_bytes.h"
#include "index/sdr_checkpoint_format.h"
#include "index/sdr_index.h"
#include "model/scored_record.h"
#include "storage/checkpoint_forgery.h"
#include "storage/fault_env.h"
#include "storage/packed_sdr.h"
#include "storage/section_bodies.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

SharedSdr sdr_of(std::initializer_list<uint16_t> ps) { return std::make_shared<const Sdr>(ps); }

// Enough documents for two chunk keys, then changes of every kind, so that
// the lists hold exact chunks, pooled ones with tails, rewritten blocks and
// buffered numbers at once.
void fill(SdrIndex& index) {
  for (uint32_t i = 0; i < 70000; ++i) {
    const uint16_t a = static_cast<uint16_t>(i % 37), b = static_cast<uint16_t>(100 + i % 11);
    index.insert("r" + std::to_string(i), sdr_of({a, b, static_cast<uint16_t>(60000 + i % 3)}));
  }
  index.insert("empty", sdr_of({}));
  index.remove("r5");
  index.remove("r69999", std::vector<uint16_t>{37 - 1});
  index.insert("r7", sdr_of({4000}));
  const uint16_t old_positions[] = {8, 108, 60002};
  index.repost("r8", sdr_of({9, 4001}), old_positions);
  index.insert("late", sdr_of({5, 4000, 65535}));
}

struct Store {
  testing::TempDir tmp;
  fs::path dir = tmp / "index";
  fs::path ckpt = tmp / "sdr.ckpt";
};

// An index of `store`'s files, with or without its checkpoint, loaded.
std::unique_ptr<SdrIndex> open(const Store& s, Env& env, bool with_checkpoint = true, StoreKey key = nullptr) {
  auto index = std::make_unique<SdrIndex>(s.dir.string(), env);
  if (with_checkpoint) index->set_checkpoint_file(s.ckpt.string(), std::move(key));
  EXPECT_TRUE(index->load().ok());
  return index;
}

// Writes the index files and the checkpoint of a filled index.
SdrIndex::Contents make_store(const Store& s, Env& env) {
  SdrIndex index(s.dir.string(), env);
  index.set_checkpoint_file(s.ckpt.string());
  fill(index);
  EXPECT_TRUE(index.save().ok());
  EXPECT_TRUE(index.save_checkpoint().ok());
  EXPECT_TRUE(fs::exists(s.ckpt));
  return index.contents();
}

TEST(SdrCheckpoint, LoadsWhatTheIndexFilesLoad) {
  Store s;
  const SdrIndex::Contents written = make_store(s, Env::Default());
  auto cached = open(s, Env::Default());
  auto plain = open(s, Env::Default(), false);
  EXPECT_FALSE(cached->checkpoint_rejected());
  EXPECT_EQ(cached->contents(), plain->contents());
  EXPECT_EQ(cached->contents(), written);
  for (uint16_t p : {0, 36, 108, 4000, 60001, 65535}) EXPECT_EQ(cached->postings(p), plain->postings(p)) << p;
  // A session that changed nothing leaves the checkpoint as it is.
  const std::string bytes = testing::slurp(s.ckpt);
  ASSERT_TRUE(cached->save().ok());
  ASSERT_TRUE(cached->save_checkpoint().ok());
  EXPECT_TRUE(testing::slurp(s.ckpt) == bytes);
  // Both go on alike: appends to a loaded last chunk, a new key, removals
  // that rewrite a block of a loaded chunk or every list, reposts purged by
  // a save. (The cached lists' chunks lie in the checkpoint's mapping: a
  // change that freed one would abort here.)
  std::vector<std::string> many;
  for (int i = 2000; i < 2040; ++i) many.push_back("r" + std::to_string(i));
  for (SdrIndex* index : {cached.get(), plain.get()}) {
    for (int i = 0; i < 300; ++i) index->insert("more" + std::to_string(i), sdr_of({3, 60000}));
    index->remove("r1000");
    index->remove("r40000", std::vector<uint16_t>{40000 % 37, 100 + 40000 % 11});
    index->remove_many(many);
    const uint16_t under[] = {12, 112, 60000};
    index->repost("r12", sdr_of({12, 500}), under);
    index->insert("r13", sdr_of({7, 60000}));
  }
  EXPECT_EQ(cached->contents(), plain->contents());
  for (uint16_t p : {3, 7, 12, 500, 60000}) EXPECT_EQ(cached->postings(p), plain->postings(p)) << p;
  cached->clear();
  cached->insert("x", sdr_of({1}));
  EXPECT_EQ(cached->postings(1), std::vector<uint32_t>{0});
}

void flip(const fs::path& p, size_t at) {
  std::string b = testing::slurp(p);
  b[at] ^= 0x20;
  testing::spit(p, b);
}
// flip() of the byte at `at` (the last one past the end) of a file that may
// be gone.
void change_byte(const fs::path& p, size_t at) {
  if (!fs::exists(p)) return;
  flip(p, std::min<size_t>(at, fs::file_size(p) - 1));
}
void cut(const fs::path& p, size_t size) {
  std::string b = testing::slurp(p);
  b.resize(size);
  testing::spit(p, b);
}
// The header with another version and its checksum made to hold.
void set_version(const fs::path& p, uint32_t v) {
  std::string b = testing::slurp(p);
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<char>(v >> (8 * i));
  const uint64_t h = XXH3_64bits(b.data(), kSdrCheckpointHeaderHashed);
  for (int i = 0; i < 8; ++i) b[kSdrCheckpointHeaderHashed + i] = static_cast<char>(h >> (8 * i));
  testing::spit(p, b);
}

// Any doubt: the index files are loaded, the reason is given and the file
// goes.
TEST(SdrCheckpoint, AnyDoubtLoadsTheIndexFiles) {
  struct Case {
    const char* name;
    void (*damage)(const Store&);
    const char* reason;
  };
  const Case cases[] = {
      {"empty", [](const Store& s) { cut(s.ckpt, 0); }, "shorter than its header"},
      {"cut in the header", [](const Store& s) { cut(s.ckpt, 50); }, "shorter than its header"},
      {"cut in a section", [](const Store& s) { cut(s.ckpt, fs::file_size(s.ckpt) - 7); }, "cut short"},
      {"flipped byte in the header", [](const Store& s) { flip(s.ckpt, 30); }, "header checksum does not hold"},
      {"another version", [](const Store& s) { set_version(s.ckpt, kSdrCheckpointVersion + 1); }, "format version"},
      {"flipped byte in a section", [](const Store& s) { flip(s.ckpt, fs::file_size(s.ckpt) / 2); },
       "section checksum does not hold"},
      {"flipped last byte", [](const Store& s) { flip(s.ckpt, fs::file_size(s.ckpt) - 1); },
       "section checksum does not hold"},
      {"sdr.idx touched", [](const Store& s) {
         fs::last_write_time(s.dir / "sdr.idx", fs::last_write_time(s.dir / "sdr.idx") + std::chrono::seconds(3));
       }, "not the ones it was made from"},
      {"sdr.idx written anew", [](const Store& s) {
         SdrIndex other(s.dir.string(), Env::Default());
         other.insert("other", sdr_of({1, 2, 3}));
         ASSERT_TRUE(other.save().ok());
       }, "not the ones it was made from"},
      {"manifest changed", [](const Store& s) {
         testing::spit(s.dir / "index_manifest.json", testing::slurp(s.dir / "index_manifest.json") + "\n");
       }, "not the ones it was made from"},
      {"index files gone", [](const Store& s) { fs::remove(s.dir / "sdr.idx"); }, "the index files are missing"},
  };
  for (const Case& c : cases) {
    Store s;
    make_store(s, Env::Default());
    c.damage(s);
    auto cached = open(s, Env::Default());
    ASSERT_TRUE(cached->checkpoint_rejected()) << c.name;
    EXPECT_NE(cached->checkpoint_rejected()->find(c.reason), std::string::npos)
        << c.name << ": " << *cached->checkpoint_rejected();
    EXPECT_EQ(cached->contents(), open(s, Env::Default(), false)->contents()) << c.name;
    EXPECT_FALSE(fs::exists(s.ckpt)) << c.name;
    // The next close writes it again from what the files gave.
    if (fs::exists(s.dir / "sdr.idx")) {
      ASSERT_TRUE(cached->save_checkpoint().ok()) << c.name;
      auto back = open(s, Env::Default());
      EXPECT_FALSE(back->checkpoint_rejected()) << c.name;
      EXPECT_EQ(back->contents(), cached->contents()) << c.name;
    }
  }
}

// A section is parsed while it is hashed: with any one byte of any section
// changed, the parse must still stay within the bytes and the file be
// turned down, for its checksum whenever the byte lies in a section's body.
TEST(SdrCheckpoint, EveryChangedSectionByteIsTurnedDown) {
  Store s;
  {
    SdrIndex index(s.dir.string(), Env::Default());
    index.set_checkpoint_file(s.ckpt.string());
    for (uint32_t i = 0; i < 60; ++i)
      index.insert(std::to_string(i), sdr_of({static_cast<uint16_t>(i % 7), static_cast<uint16_t>(900 + i % 5)}));
    ASSERT_TRUE(index.save().ok());
    ASSERT_TRUE(index.save_checkpoint().ok());
  }
  auto files = identify_sdr_index_files(s.dir, Env::Default());
  ASSERT_TRUE(files.ok());
  ASSERT_TRUE(read_sdr_checkpoint(s.ckpt, nullptr, *files, Env::Default()).ok());
  const std::string whole = testing::slurp(s.ckpt);
  const std::vector<bool> in_body =
      testing::section_bodies(whole, kSdrCheckpointHeaderSize, kSdrCheckpointSectionHeadSize);
  for (size_t i = kSdrCheckpointHeaderSize; i < whole.size(); ++i) {
    std::string changed = whole;
    changed[i] = static_cast<char>(changed[i] ^ (i % 2 ? 0x01 : 0x80));
    testing::spit(s.ckpt, changed);
    auto read = read_sdr_checkpoint(s.ckpt, nullptr, *files, Env::Default());
    ASSERT_FALSE(read.ok()) << "byte " << i;
    if (in_body[i]) {
      EXPECT_NE(read.status().message().find("section checksum does not hold"), std::string::npos)
          << "byte " << i << ": " << read.status().message();
    }
  }
}

// Every removal takes the checkpoint away before it returns, and so does a
// save that writes the index files anew; an absent file is no rejection.
TEST(SdrCheckpoint, RemovalsAndSavesDropIt) {
  struct Case {
    const char* name;
    void (*change)(SdrIndex&);
    bool drops;
  };
  const Case cases[] = {
      {"remove", [](SdrIndex& i) { i.remove("r9"); }, true},
      {"remove by positions", [](SdrIndex& i) { i.remove("r9", std::vector<uint16_t>{9, 109}); }, true},
      {"remove many", [](SdrIndex& i) { i.remove_many(std::vector<std::string>{"r9", "r10"}); }, true},
      {"remove a document", [](SdrIndex& i) { i.remove_document(9); }, true},
      {"remove an unknown id", [](SdrIndex& i) { i.remove("zz"); }, false},
      // A part naming the new files is to follow: the file stays.
      {"insert, then save", [](SdrIndex& i) {
         i.insert("new", sdr_of({1}));
         ASSERT_TRUE(i.save().ok());
       }, false},
      {"add positions to a posted document, then save", [](SdrIndex& i) {
         i.insert("r9", sdr_of({4002}));
         ASSERT_TRUE(i.save().ok());
       }, true},
      {"repost, insert, then save", [](SdrIndex& i) {
         i.repost("r9", sdr_of({4002}), std::vector<uint16_t>{9, 109});
         i.insert("new", sdr_of({1}));
         ASSERT_TRUE(i.save().ok());
       }, true},
      {"save of nothing new", [](SdrIndex& i) { ASSERT_TRUE(i.save().ok()); }, false},
  };
  for (const Case& c : cases) {
    Store s;
    make_store(s, Env::Default());
    auto index = open(s, Env::Default());
    c.change(*index);
    EXPECT_EQ(!fs::exists(s.ckpt), c.drops) << c.name;
    ASSERT_TRUE(index->save().ok()) << c.name;
    ASSERT_TRUE(index->save_checkpoint().ok()) << c.name;
    auto back = open(s, Env::Default());
    EXPECT_FALSE(back->checkpoint_rejected()) << c.name;
    EXPECT_EQ(back->contents(), index->contents()) << c.name;
  }
}

// An index rests on the checkpoint it wrote only while the checkpoint holds
// it, and only on the very file it wrote; then it reads as before and goes
// on changing as an index loaded from the files does. Otherwise nothing
// changes.
TEST(SdrCheckpoint, RestsOnItOnlyWhileItHoldsTheIndex) {
  struct Case {
    const char* name;
    // Between the checkpoint's write and the rest.
    void (*after)(SdrIndex&, const fs::path& ckpt);
    bool rests;
  };
  const Case cases[] = {
      {"unchanged", [](SdrIndex&, const fs::path&) {}, true},
      {"a document inserted", [](SdrIndex& i, const fs::path&) { i.insert("new", sdr_of({1, 60000})); }, false},
      {"a document removed", [](SdrIndex& i, const fs::path&) { i.remove("r9"); }, false},
      {"reposted", [](SdrIndex& i, const fs::path&) {
         const uint16_t under[] = {12, 112, 60000};
         i.repost("r12", sdr_of({12, 500}), under);
       }, false},
      {"the file removed", [](SdrIndex&, const fs::path& ckpt) { fs::remove(ckpt); }, false},
      {"a byte of the header changed", [](SdrIndex&, const fs::path& ckpt) { change_byte(ckpt, 30); }, false},
      {"a byte of a list changed", [](SdrIndex&, const fs::path& ckpt) { change_byte(ckpt, SIZE_MAX); }, false},
      {"a byte of a section's head changed",
       [](SdrIndex&, const fs::path& ckpt) { change_byte(ckpt, kSdrCheckpointHeaderSize + 4); }, false},
      {"the file cut short", [](SdrIndex&, const fs::path& ckpt) {
         if (fs::exists(ckpt)) fs::resize_file(ckpt, fs::file_size(ckpt) - 16);
       }, false},
  };
  // In a plain store, and in one with a key (whose sections' tags are made
  // again).
  for (const StoreKey& key : {StoreKey(), std::make_shared<const SecretKey>(SecretKey::random())}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(key ? "keyed" : "plain");
      Store s;
      SdrIndex index(s.dir.string(), Env::Default());
      index.set_checkpoint_file(s.ckpt.string(), key);
      fill(index);
      ASSERT_TRUE(index.save().ok()) << c.name;
      ASSERT_TRUE(index.save_checkpoint().ok()) << c.name;
      c.after(index, s.ckpt);
      const SdrIndex::Contents before = index.contents();
      EXPECT_EQ(index.rest_on_checkpoint().ok(), c.rests) << c.name;
      EXPECT_EQ(index.contents(), before) << c.name;
      auto plain = open(s, Env::Default(), false);
      c.after(*plain, s.ckpt);
      for (SdrIndex* i : {&index, plain.get()}) {
        for (int k = 0; k < 300; ++k) i->insert("more" + std::to_string(k), sdr_of({3, 60000}));
        i->remove("r1000");
        i->insert("r13", sdr_of({7, 60000}));
      }
      EXPECT_EQ(index.contents(), plain->contents()) << c.name;
      for (uint16_t p : {1, 3, 7, 12, 500, 60000}) EXPECT_EQ(index.postings(p), plain->postings(p)) << c.name << p;
    }
  }
  // Without a checkpoint there is nothing to rest on.
  Store s;
  SdrIndex index(s.dir.string(), Env::Default());
  index.set_checkpoint_file(s.ckpt.string());
  fill(index);
  ASSERT_TRUE(index.save().ok());
  const SdrIndex::Contents before = index.contents();
  EXPECT_FALSE(index.rest_on_checkpoint().ok());
  EXPECT_EQ(index.contents(), before);
}

// Lists under thousands of positions, whose chunks are made a block of
// lists at a time on several threads: the file loads, and is rested on,
// as the index files load, after a first write from the heap and after a
// second from lists resting on the first file's mapping.
TEST(SdrCheckpoint, ThousandsOfListsLoadAndRestAsTheFilesGive) {
  auto sdr_at = [](uint32_t i) {
    return std::make_shared<const Sdr>(Sdr{static_cast<uint16_t>(i % 4999), static_cast<uint16_t>(5000 + i % 97),
                                           static_cast<uint16_t>(60000 + i % 3)});
  };
  const uint16_t probes[] = {0, 255, 256, 257, 4095, 4096, 4097, 4998, 5000, 5096, 60001};
  auto same = [&](const SdrIndex& a, const SdrIndex& b) {
    EXPECT_EQ(a.contents(), b.contents());
    for (uint16_t p : probes) EXPECT_EQ(a.postings(p), b.postings(p)) << p;
  };
  Store s;
  {
    SdrIndex index(s.dir.string(), Env::Default());
    index.set_checkpoint_file(s.ckpt.string());
    for (uint32_t i = 0; i < 70000; ++i) index.insert("r" + std::to_string(i), sdr_at(i));
    ASSERT_TRUE(index.save().ok());
    ASSERT_TRUE(index.save_checkpoint().ok());
    const SdrIndex::Contents before = index.contents();
    ASSERT_TRUE(index.rest_on_checkpoint().ok());
    EXPECT_EQ(index.contents(), before);
    auto plain = open(s, Env::Default(), false);
    same(index, *plain);
  }
  auto cached = open(s, Env::Default());
  ASSERT_FALSE(cached->checkpoint_rejected());
  // A removal: the next checkpoint is written whole, from lists that rest
  // on the file loaded.
  for (uint32_t i = 70000; i < 71000; ++i) cached->insert("r" + std::to_string(i), sdr_at(i * 7));
  cached->remove("r4242");
  ASSERT_TRUE(cached->save().ok());
  ASSERT_TRUE(cached->save_checkpoint().ok());
  auto reloaded = open(s, Env::Default());
  ASSERT_FALSE(reloaded->checkpoint_rejected());
  auto plain = open(s, Env::Default(), false);
  same(*reloaded, *plain);
  same(*cached, *plain);
}

// A checkpoint of sections far larger than the pieces the reader hands back
// as it goes (two sections of ids, lists over a megabyte): loaded and rested
// on, it gives what the files give; a byte flipped in any piece of a section
// past its first is found.
TEST(SdrCheckpoint, LargeSectionsReadPieceByPiece) {
  Store s;
  SdrIndex index(s.dir.string(), Env::Default());
  index.set_checkpoint_file(s.ckpt.string());
  // 170,000 ids of 20 bytes: several sections of ids.
  for (uint32_t i = 0; i < 170000; ++i) {
    std::string id = "record-" + std::to_string(1000000000 + i) + "abc";
    index.insert(id, sdr_of({static_cast<uint16_t>(i % 101), static_cast<uint16_t>(200 + i % 997),
                             static_cast<uint16_t>(2000 + (i * 7) % 4093), static_cast<uint16_t>(9000 + i % 5)}));
  }
  ASSERT_TRUE(index.save().ok());
  ASSERT_TRUE(index.save_checkpoint().ok());
  const SdrIndex::Contents written = index.contents();
  const size_t size = fs::file_size(s.ckpt);
  ASSERT_GT(size, size_t{5} << 20);
  auto cached = open(s, Env::Default());
  EXPECT_FALSE(cached->checkpoint_rejected());
  EXPECT_TRUE(cached->contents() == written);
  ASSERT_TRUE(index.rest_on_checkpoint().ok());
  EXPECT_TRUE(index.contents() == written);
  for (uint16_t p : {0, 100, 200, 1196, 2000, 6092, 9004}) EXPECT_EQ(index.postings(p), cached->postings(p)) << p;
  const std::string bytes = testing::slurp(s.ckpt);
  for (size_t at : {size_t{300} << 10, size_t{4200} << 10, size - (size_t{300} << 10)}) {
    testing::spit(s.ckpt, bytes);
    flip(s.ckpt, at);
    auto damaged = open(s, Env::Default());
    ASSERT_TRUE(damaged->checkpoint_rejected()) << at;
    EXPECT_NE(damaged->checkpoint_rejected()->find("section checksum does not hold"), std::string::npos)
        << at << ": " << *damaged->checkpoint_rejected();
    EXPECT_TRUE(damaged->contents() == written) << at;
  }
}

// The sections of a checkpoint's bytes: where each body starts, and its size.
std::vector<std::pair<size_t, size_t>> sections_of(const std::string& b) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = kSdrCheckpointHeaderSize; at + kSdrCheckpointSectionHeadSize <= b.size();) {
    const size_t size = get_le<uint64_t>(b.data() + at);
    out.emplace_back(at + kSdrCheckpointSectionHeadSize, size);
    at += kSdrCheckpointSectionHeadSize + size;
  }
  return out;
}

// The ids are taken into the index while the later sections are still read,
// but a checkpoint is judged as a whole, in one order: the first section in
// file order that fails (by its checksum before its parse), then what the
// ids say. Whatever failed, the index is what the index files give.
TEST(SdrCheckpoint, AFailureAnywhereTurnsTheWholeCheckpointDown) {
  Store s;
  SdrIndex index(s.dir.string(), Env::Default());
  index.set_checkpoint_file(s.ckpt.string());
  // Three sections of ids (150,000 ids of 60 bytes), then the lists.
  for (uint32_t i = 0; i < 150000; ++i) {
    index.insert("record-" + std::to_string(1000000000 + i) + std::string(43, 'x'),
                 sdr_of({static_cast<uint16_t>(i % 101), static_cast<uint16_t>(200 + i % 997)}));
  }
  ASSERT_TRUE(index.save().ok());
  ASSERT_TRUE(index.save_checkpoint().ok());
  const SdrIndex::Contents written = index.contents();
  const std::string whole = testing::slurp(s.ckpt);
  const auto sections = sections_of(whole);
  ASSERT_GE(sections.size(), 4u);
  ASSERT_EQ(get_le<uint32_t>(whole.data() + sections[1].first), kSdrCheckpointIds);
  ASSERT_EQ(get_le<uint32_t>(whole.data() + sections[2].first), kSdrCheckpointIds);
  ASSERT_EQ(get_le<uint32_t>(whole.data() + sections.back().first), kSdrCheckpointLists);
  // Changes to a section that keep its checksum holding.
  auto rehash = [](std::string& b, const std::pair<size_t, size_t>& sec) {
    const uint64_t h = xxh3_64(b.data() + sec.first, sec.second);
    std::memcpy(b.data() + sec.first - kSdrCheckpointSectionHeadSize + 8, &h, 8);
  };
  // The middle section's first id takes the number of the first section's.
  auto repeat_a_number = [&](std::string& b) {
    std::memcpy(b.data() + sections[1].first + kSdrCheckpointBodyHead, b.data() + sections[0].first + kSdrCheckpointBodyHead, 4);
    rehash(b, sections[1]);
  };
  // The middle section's first id takes the id of the first section's, under
  // its own number.
  auto repeat_an_id = [&](std::string& b) {
    const size_t id = kSdrCheckpointBodyHead + kSdrCheckpointIdFixed;
    std::memcpy(b.data() + sections[1].first + id, b.data() + sections[0].first + id, 60);
    rehash(b, sections[1]);
  };
  // The last section's entry count made one larger: it no longer parses.
  auto unparsable = [&](std::string& b, size_t i) {
    const uint32_t n = get_le<uint32_t>(b.data() + sections[i].first + 4) + 1;
    std::memcpy(b.data() + sections[i].first + 4, &n, 4);
    rehash(b, sections[i]);
  };
  auto flip_in = [&](std::string& b, size_t i) { b[sections[i].first + sections[i].second / 2] ^= 0x20; };
  // The first list's last chunk keyed above every document number: the
  // section still parses, and its checksum holds.
  auto list_past_next = [&](std::string& b) {
    size_t i = 0;
    while (get_le<uint32_t>(b.data() + sections[i].first) != kSdrCheckpointLists) ++i;
    const size_t list = sections[i].first + kSdrCheckpointBodyHead;
    const uint32_t chunks = get_le<uint32_t>(b.data() + list + 4);
    ASSERT_GT(chunks, 0u);
    size_t p = list + kSdrCheckpointListFixed, last = p;
    for (uint32_t j = 0; j < chunks; ++j) {
      last = p;
      const size_t memory = 4 * size_t{get_le<uint16_t>(b.data() + p + 2)} + get_le<uint16_t>(b.data() + p + 4) + 16;
      p = (p + kSdrCheckpointChunkFixed + kSdrCheckpointAlign - 1) / kSdrCheckpointAlign * kSdrCheckpointAlign + memory;
    }
    const uint16_t key = 0x00ff;
    std::memcpy(b.data() + last, &key, 2);
    rehash(b, sections[i]);
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"a number given twice", repeat_a_number, "is given twice"},
      {"an id given twice", repeat_an_id, "' is given twice"},
      {"a number given twice, a later section damaged",
       [&](std::string& b) {
         repeat_a_number(b);
         flip_in(b, sections.size() - 1);
       },
       "section checksum does not hold"},
      {"a middle section of ids damaged", [&](std::string& b) { flip_in(b, 1); }, "section checksum does not hold"},
      {"a middle section of ids unparsable", [&](std::string& b) { unparsable(b, 1); }, "a section does not parse"},
      {"unparsable before damaged",
       [&](std::string& b) {
         unparsable(b, 1);
         flip_in(b, 2);
       },
       "a section does not parse"},
      {"a list holding a number past the next", list_past_next, "holds a document number not below the next"},
      {"damaged and unparsable", [&](std::string& b) {
         unparsable(b, 2);
         flip_in(b, 2);
       }, "section checksum does not hold"},
  };
  for (const Case& c : cases) {
    std::string b = whole;
    c.damage(b);
    testing::spit(s.ckpt, b);
    auto cached = open(s, Env::Default());
    ASSERT_TRUE(cached->checkpoint_rejected()) << c.name;
    EXPECT_NE(cached->checkpoint_rejected()->find(c.reason), std::string::npos)
        << c.name << ": " << *cached->checkpoint_rejected();
    EXPECT_TRUE(cached->contents() == written) << c.name;
    EXPECT_FALSE(fs::exists(s.ckpt)) << c.name;
  }
}

// Under a key, a file the store's key did not make, whole or in part, is
// turned down, though every checksum holds, and the index files load: a
// header changed, the sections of another close or another place, a
// section dropped, a file of another store, a plain store's file. A file
// the key made is taken, and is the one the index rests on at a close.
TEST(SdrCheckpoint, AKeyedFileItsKeyDidNotMakeIsTurnedDown) {
  auto closes_of = [](const Store& s, const StoreKey& key, int closes) {
    std::vector<std::string> files;
    SdrIndex index(s.dir.string(), Env::Default());
    index.set_checkpoint_file(s.ckpt.string(), key);
    fill(index);
    for (int i = 0; i < closes; ++i) {
      // A change of a posted document: the file is written whole again.
      if (i) index.insert("r" + std::to_string(i), sdr_of({5, 4000}));
      EXPECT_TRUE(index.save().ok());
      EXPECT_TRUE(index.save_checkpoint().ok());
      files.push_back(testing::slurp(s.ckpt));
    }
    EXPECT_TRUE(index.rest_on_checkpoint().ok());
    return files;
  };
  const StoreKey key = std::make_shared<SecretKey>(SecretKey::random());
  Store made, other, plain;
  const std::vector<std::string> closes = closes_of(made, key, 2);
  const std::string foreign = closes_of(other, std::make_shared<SecretKey>(SecretKey::random()), 1).front();
  const std::string plain_file = closes_of(plain, nullptr, 1).front();
  const testing::CheckpointLayout layout{kSdrCheckpointHeaderSize, kSdrCheckpointTagAt, kSdrCheckpointSectionHeadSize,
                                         "holds other counts than its header says"};
  ASSERT_GE(testing::sections_of(closes[1], layout).size(), 2u);
  ASSERT_EQ(testing::sections_of(closes[0], layout).size(), testing::sections_of(closes[1], layout).size());
  std::vector<testing::Forgery> cases = testing::forgeries(closes[1], closes[0], foreign, layout);
  cases.push_back({"a plain store's file", plain_file, std::string(kNotAuthenticated)});
  const SdrIndex::Contents written = open(made, Env::Default(), false)->contents();
  {
    auto taken = open(made, Env::Default(), true, key);
    EXPECT_FALSE(taken->checkpoint_rejected());
    EXPECT_TRUE(taken->contents() == written);
  }
  for (const testing::Forgery& c : cases) {
    SCOPED_TRACE(c.name);
    testing::spit(made.ckpt, c.bytes);
    auto cached = open(made, Env::Default(), true, key);
    ASSERT_TRUE(cached->checkpoint_rejected());
    EXPECT_EQ(*cached->checkpoint_rejected(), c.reason);
    EXPECT_TRUE(cached->contents() == written);
    EXPECT_FALSE(fs::exists(made.ckpt));
  }
  testing::spit(plain.ckpt, closes[0]);
  auto cached = open(plain, Env::Default());
  ASSERT_TRUE(cached->checkpoint_rejected());
  EXPECT_EQ(*cached->checkpoint_rejected(), "authenticated, and the store has no key");
}

// A chunk whose memory is not shaped as the writer leaves it is turned down
// with its section, also with every checksum made to hold again: the coded
// bytes of every block set to 0xFF (each block's count read as 255, where a
// block holds at most 128) or to zero, a count byte out of range, a card
// the blocks do not hold, a block cut one byte short. Nothing is read
// outside the file, and the index is what its files give.
TEST(SdrCheckpoint, ChunksThatAreNotShapedAsWrittenAreTurnedDown) {
  Store s;
  const SdrIndex::Contents written = make_store(s, Env::Default());
  const std::string whole = testing::slurp(s.ckpt);
  const testing::SdrCheckpointParts parts = testing::sdr_checkpoint_parts(whole);
  ASSERT_GT(parts.chunks.size(), 20u);
  using Chunk = testing::SdrCheckpointParts::Chunk;
  auto blocks = [](const Chunk& c) { return c.memory + 4 * size_t{c.nblocks}; };
  auto offset = [&](const std::string& b, const Chunk& c, size_t i) {
    return get_le<uint16_t>(b.data() + c.memory + 4 * i + 2);
  };
  struct Case {
    const char* name;
    std::function<void(std::string&, const Chunk&)> change;  // one chunk's
    bool every_chunk;
  };
  const Case cases[] = {
      {"coded bytes 0xFF",
       [&](std::string& b, const Chunk& c) { std::memset(b.data() + blocks(c), 0xff, c.stream); }, true},
      {"coded bytes zero", [&](std::string& b, const Chunk& c) { std::memset(b.data() + blocks(c), 0, c.stream); },
       true},
      {"a count byte of 255",
       [&](std::string& b, const Chunk& c) {
         const size_t last = blocks(c) + offset(b, c, c.nblocks - 1u);
         b[last] = static_cast<char>(b[last] | 0x10);
         b[last + 1] = static_cast<char>(0xff);
       },
       false},
      {"a count byte of 0",
       [&](std::string& b, const Chunk& c) {
         const size_t last = blocks(c) + offset(b, c, c.nblocks - 1u);
         b[last] = static_cast<char>(b[last] | 0x10);
         b[last + 1] = 0;
       },
       false},
      {"a card one above the blocks'",
       [&](std::string& b, const Chunk& c) {
         const uint32_t card = get_le<uint32_t>(b.data() + c.head + 8) + 1;
         std::memcpy(b.data() + c.head + 8, &card, 4);
       },
       false},
      {"a block one byte longer than it is",
       [&](std::string& b, const Chunk& c) {
         if (c.nblocks < 2) return;
         const uint16_t later = static_cast<uint16_t>(offset(b, c, 1) + 1);
         std::memcpy(b.data() + c.memory + 4 + 2, &later, 2);
       },
       true},
  };
  for (const Case& c : cases) {
    std::string b = whole;
    for (size_t i = 0; i < parts.chunks.size(); i += c.every_chunk ? 1 : 17) c.change(b, parts.chunks[i]);
    testing::rehash_sdr_checkpoint(b);
    testing::spit(s.ckpt, b);
    auto cached = open(s, Env::Default());
    ASSERT_TRUE(cached->checkpoint_rejected()) << c.name;
    EXPECT_NE(cached->checkpoint_rejected()->find("a section does not parse"), std::string::npos)
        << c.name << ": " << *cached->checkpoint_rejected();
    EXPECT_TRUE(cached->contents() == written) << c.name;
  }
}

// The mutation test of the reader (byte_mutations.h): a checkpoint of
// lists dense (several blocks a chunk) and sparse, under two chunk keys,
// changed at random with every checksum made to hold again. Each case is
// turned down with a reason, the index then being what its files give, or
// taken; a taken index is searched, written out (its index files must read
// back), changed by every kind of change, and written out again.
TEST(SdrCheckpoint, MutatedFilesAreTurnedDownOrUsedWithinTheirBytes) {
  SdrEncoder enc;
  std::map<std::string, Record> records;
  std::unordered_map<std::string, PackedSdrBuffer> packed;
  std::mt19937 rng(43);
  const std::vector<std::string> words = {"harbor", "lantern", "copper", "meadow", "signal", "orchard",
                                          "granite", "velvet", "thunder", "marble", "quiver", "saffron"};
  // An SDR of a record: its text's positions, one in 32 of them kept, and
  // the first 16 positions (lists of a few blocks a key).
  auto sdr_of_text = [&](const std::string& text) {
    std::vector<uint16_t> ps;
    for (uint16_t p = 0; p < 16; ++p) ps.push_back(p);
    for (uint16_t p : encode_sdr(enc, text, SdrRange::General, SdrCase::Fold))
      if (p >= 16 && p % 32 == 0) ps.push_back(p);
    return std::make_shared<const Sdr>(ps);
  };
  // The file as a close writes it whole, and one with a part appended after
  // a session that added records (under a key of their own, so that the
  // part stays within its share of the file).
  for (const bool with_part : {false, true}) {
  SCOPED_TRACE(with_part ? "with an appended part" : "whole");
  Store s;
  {
    SdrIndex index(s.dir.string(), Env::Default());
    auto add = [&](const std::string& id) {
      std::string text;
      for (int w = 0; w < 6; ++w) text += words[rng() % words.size()] + " ";
      Record r;
      r.id = id;
      r.content = text;
      records[id] = r;
      const SharedSdr sdr = sdr_of_text(text);
      packed.emplace(id, PackedSdrBuffer(*sdr));
      index.insert(id, sdr);
    };
    // Numbers handed out and given up, so that the next records are under
    // the next key.
    auto skip_a_key = [&] {
      for (int i = 0; i < 65536; ++i) index.insert("gap" + std::to_string(i), sdr_of({}));
      for (int i = 0; i < 65536; ++i) index.remove("gap" + std::to_string(i), std::vector<uint16_t>{});
    };
    for (int i = 0; i < 300; ++i) add("a" + std::to_string(i));
    skip_a_key();
    for (int i = 0; i < 300; ++i) add("b" + std::to_string(i));
    index.remove("a7");
    if (with_part) skip_a_key();
    ASSERT_TRUE(index.save().ok());
    index.set_checkpoint_file(s.ckpt.string());
    ASSERT_TRUE(index.save_checkpoint().ok());
    if (with_part) {
      for (int i = 0; i < 20; ++i) add("c" + std::to_string(i));
      ASSERT_TRUE(index.save().ok());
      ASSERT_TRUE(index.save_checkpoint().ok());
    }
  }
  const std::string good = testing::slurp(s.ckpt);
  const testing::SdrCheckpointParts parts = testing::sdr_checkpoint_parts(good);
  ASSERT_EQ(parts.part_headers.size(), with_part ? 1u : 0u);
  std::vector<testing::MutationField> fields = {{64, 8}, {72, 8}, {80, 8}};
  for (size_t at : parts.part_headers) {
    fields.insert(fields.end(), {{at + 8, 8}, {at + 16, 8}, {at + 64, 8}, {at + 72, 8}, {at + 80, 8}, {at + 88, 8}});
  }
  for (const auto& sec : parts.sections) {
    fields.push_back({sec.body - kSdrCheckpointSectionHeadSize, 8});
    fields.push_back({sec.body + 4, 4});
  }
  for (size_t at : parts.list_heads) fields.insert(fields.end(), {{at, 2}, {at + 2, 2}, {at + 4, 4}});
  for (const auto& c : parts.chunks) {
    fields.insert(fields.end(), {{c.head, 2}, {c.head + 2, 2}, {c.head + 4, 2}, {c.head + 8, 4}});
    for (size_t i = 0; i < c.nblocks; ++i) {
      fields.insert(fields.end(), {{c.memory + 4 * i, 2}, {c.memory + 4 * i + 2, 2}});
      const size_t block = c.memory + 4 * size_t{c.nblocks} + get_le<uint16_t>(good.data() + c.memory + 4 * i + 2);
      fields.insert(fields.end(), {{block, 1}, {block + 1, 1}});
    }
  }
  ASSERT_GT(parts.chunks.size(), 100u);
  const size_t plain_size = open(s, Env::Default(), false)->size();
  SdrLookup sdrs = [&packed](std::string_view id) -> const PackedSdr* {
    auto it = packed.find(std::string(id));
    return it == packed.end() ? nullptr : &it->second.get();
  };
  // What the index writes out reads back as index files.
  auto written_reads_back = [](const SdrIndex& index) {
    std::string manifest, sdr_idx;
    StringSink m(&manifest), b(&sdr_idx);
    if (Status st = index.save_to(m, b); !st.ok()) return st.message();
    SdrIndex back;
    MemorySource in(sdr_idx);
    return back.load_from(manifest, in).message();
  };
  const std::vector<std::string> all = {"default"};
  size_t taken = 0;
  const size_t cases = testing::mutation_cases();
  for (size_t i = 0; i < cases; ++i) {
    const uint64_t seed = testing::mutation_seed(with_part ? "sdr.ckpt with a part" : "sdr.ckpt", i);
    std::string b = good;
    const std::string what = testing::mutate(b, seed, fields);
    SCOPED_TRACE(::testing::Message() << "case " << i << " seed " << seed << ":" << what);
    testing::rehash_sdr_checkpoint(b);
    testing::spit(s.ckpt, b);
    SdrIndex index(s.dir.string(), Env::Default());
    index.set_checkpoint_file(s.ckpt.string());
    ASSERT_TRUE(index.load().ok());
    if (index.checkpoint_rejected()) {
      ASSERT_FALSE(index.checkpoint_rejected()->empty());
      ASSERT_EQ(index.size(), plain_size);
      continue;
    }
    ++taken;
    (void)index.contents();
    for (const char* q : {"harbor lantern copper", "velvet thunder marble quiver", "saffron"})
      (void)collect_sdr(enc, index, sdrs, nullptr, record_lookup(records), q, 10, all);
    ASSERT_EQ(written_reads_back(index), "");
    index.insert("new", sdr_of({0, 1, 2, 96, 4000}));
    index.remove("a3");
    index.remove("b5", std::vector<uint16_t>{0, 1, 2, 3});
    index.remove_document(65536 + 9);
    const uint16_t under[] = {0, 5};
    index.repost("b11", sdr_of({5, 6, 64}), under);
    std::vector<std::string> many;
    for (int k = 100; k < 160; ++k) many.push_back("a" + std::to_string(k));
    index.remove_many(many);
    (void)collect_sdr(enc, index, sdrs, nullptr, record_lookup(records), "harbor signal", 10, all);
    ASSERT_EQ(written_reads_back(index), "");
  }
  // Most changes are found; some (a number of a block, say) only give
  // wrong numbers.
  EXPECT_LT(taken, cases / 2);
  }
}

// A keyed store's file changed by a writer without the key, its header's
// checksum made to hold again: whatever changed (its sections' bodies
// included, which are stored plain), it is turned down, and the index is
// what its files give; only the file as written is taken.
TEST(SdrCheckpoint, AKeyedFileChangedWithoutTheKeyIsTurnedDown) {
  Store s;
  const StoreKey key = std::make_shared<const SecretKey>(SecretKey::random());
  {
    // A small index (each case loads its files): chunks under two keys.
    SdrIndex index(s.dir.string(), Env::Default());
    index.set_checkpoint_file(s.ckpt.string(), key);
    for (uint32_t i = 0; i < 3000; ++i) {
      const uint16_t a = static_cast<uint16_t>(i % 37), b = static_cast<uint16_t>(100 + i % 11);
      index.insert("r" + std::to_string(i), sdr_of({a, b}));
    }
    for (uint32_t i = 0; i < 65536; ++i) index.insert("gap" + std::to_string(i), sdr_of({}));
    for (uint32_t i = 0; i < 65536; ++i) index.remove("gap" + std::to_string(i), std::vector<uint16_t>{});
    for (uint32_t i = 0; i < 300; ++i) index.insert("late" + std::to_string(i), sdr_of({5, 4000}));
    ASSERT_TRUE(index.save().ok());
    ASSERT_TRUE(index.save_checkpoint().ok());
  }
  const std::string good = testing::slurp(s.ckpt);
  const testing::SdrCheckpointParts parts = testing::sdr_checkpoint_parts(good);
  std::vector<testing::MutationField> fields = {{64, 8}, {72, 8}, {80, 8}};
  for (const auto& sec : parts.sections) fields.push_back({sec.body - kSdrCheckpointSectionHeadSize, 8});
  for (const auto& c : parts.chunks) {
    fields.insert(fields.end(), {{c.head, 2}, {c.head + 2, 2}, {c.head + 4, 2}, {c.head + 8, 4}});
  }
  const size_t plain_size = open(s, Env::Default(), false)->size();
  const size_t cases = testing::mutation_cases();
  for (size_t i = 0; i < cases; ++i) {
    const uint64_t seed = testing::mutation_seed("sdr.ckpt without the key", i);
    std::string b = good;
    const std::string what = testing::mutate(b, seed, fields);
    SCOPED_TRACE(::testing::Message() << "case " << i << " seed " << seed << ":" << what);
    // The sections' tags take the place of their checksums: only the
    // header's is made again.
    if (b.size() >= kSdrCheckpointHeaderSize) {
      const uint64_t h = XXH3_64bits(b.data(), kSdrCheckpointHeaderHashed);
      std::memcpy(b.data() + kSdrCheckpointHeaderHashed, &h, 8);
    }
    testing::spit(s.ckpt, b);
    auto index = open(s, Env::Default(), true, key);
    EXPECT_EQ(index->checkpoint_rejected().has_value(), b != good);
    EXPECT_EQ(index->size(), plain_size);
    if (::testing::Test::HasFailure()) return;
  }
}

// A checkpoint write that fails anywhere leaves no file, temporary or not,
// and the index files load as ever. (The file is a cache, never forced to
// the disk, so there is no force to fail.)
TEST(SdrCheckpoint, FailedWriteLeavesNoFile) {
  enum Fault { kTornWrite, kRename };
  for (Fault fault : {kTornWrite, kRename}) {
    Store s;
    testing::FaultEnv env;
    SdrIndex index(s.dir.string(), env);
    index.set_checkpoint_file(s.ckpt.string());
    fill(index);
    ASSERT_TRUE(index.save().ok());
    // The temporary file is "sdr.{uuid}.tmp".
    if (fault == kTornWrite) env.tear_writes_after("sdr.", 1000);
    if (fault == kRename) env.fail_rename("sdr.ckpt");
    EXPECT_FALSE(index.save_checkpoint().ok()) << fault;
    env.clear();
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(s.tmp.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 0u) << fault;
    auto back = open(s, env);
    EXPECT_FALSE(back->checkpoint_rejected()) << fault;
    EXPECT_EQ(back->contents(), index.contents()) << fault;
  }
}

// The lists' chunks are made on the pool's threads a block of lists ahead of
// the writer: with thousands of lists (many blocks, exact and newly made
// chunks), the file is byte for byte the one a single thread writes, and a
// write torn anywhere among the lists, while a block is being made, leaves
// no file and the index files loading as before.
TEST(SdrCheckpoint, ListsMadeAheadGiveOneThreadsBytesAndATearLeavesNoFile) {
  Store s;
  testing::FaultEnv env;
  SdrIndex index(s.dir.string(), env);
  index.set_checkpoint_file(s.ckpt.string());
  for (uint32_t i = 0; i < 150000; ++i) {
    std::vector<uint16_t> ps;
    for (uint32_t k = 0; k < 8; ++k) ps.push_back(static_cast<uint16_t>(k * 6000 + (i * (2 * k + 1)) % (700 + k * 500)));
    index.insert("r" + std::to_string(i), std::make_shared<const Sdr>(ps));
  }
  for (uint32_t i = 0; i < 150000; i += 997) index.remove("r" + std::to_string(i));
  ASSERT_TRUE(index.save().ok());
  tbb::task_arena one(1);
  ASSERT_TRUE(one.execute([&] { return index.save_checkpoint().ok(); }));
  const std::string alone = testing::slurp(s.ckpt);
  ASSERT_GT(alone.size(), size_t{4} << 20);
  fs::remove(s.ckpt);
  ASSERT_TRUE(index.save_checkpoint().ok());
  EXPECT_TRUE(testing::slurp(s.ckpt) == alone);
  for (size_t tear : {alone.size() / 2, alone.size() * 3 / 4, alone.size() - 4096}) {
    fs::remove(s.ckpt);
    env.tear_writes_after("sdr.", tear);
    EXPECT_FALSE(index.save_checkpoint().ok()) << tear;
    env.clear();
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(s.tmp.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 0u) << tear;
    auto back = open(s, env);
    EXPECT_FALSE(back->checkpoint_rejected()) << tear;
    EXPECT_TRUE(back->contents() == index.contents()) << tear;
  }
}

// Sessions that only add documents append a part each, and the file loads
// as the index files do after every one of them; a session whose new
// documents outweigh a quarter of the file writes it whole again, and so
// does one that changed a posted document. An open between the save of the
// index files and the part (a close cut short there) turns the file down.
TEST(SdrCheckpoint, SessionsThatAddDocumentsAppendParts) {
  Store s;
  make_store(s, Env::Default());
  auto parts_in = [&] { return testing::sdr_checkpoint_parts(testing::slurp(s.ckpt)).part_headers.size(); };
  struct Session {
    const char* name;
    std::function<void(SdrIndex&)> change;
    size_t parts;  // in the file after it
  };
  int added = 0;
  auto add = [&](SdrIndex& i, int n) {
    for (int k = 0; k < n; ++k, ++added) i.insert("new" + std::to_string(added), sdr_of({3, 60000}));
  };
  const Session sessions[] = {
      {"one document", [&](SdrIndex& i) { add(i, 1); }, 1},
      {"another", [&](SdrIndex& i) { add(i, 1); }, 2},
      {"a document under new positions", [&](SdrIndex& i) { i.insert("spread", sdr_of({1, 2, 9000, 65535})); }, 3},
      {"a document without positions", [&](SdrIndex& i) { i.insert("blank", sdr_of({})); }, 4},
      {"more than a quarter of the file", [&](SdrIndex& i) { add(i, 40000); }, 0},
      {"one after the whole file", [&](SdrIndex& i) { add(i, 1); }, 1},
      {"a posted document's new positions", [&](SdrIndex& i) { add(i, 1), i.insert("r3", sdr_of({4001})); }, 0},
      {"a repost", [&](SdrIndex& i) {
         add(i, 1);
         i.repost("r4", sdr_of({4002}), std::vector<uint16_t>{4, 104});
       }, 0},
  };
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    auto index = open(s, Env::Default());
    ASSERT_FALSE(index->checkpoint_rejected());
    session.change(*index);
    ASSERT_TRUE(index->save().ok());
    {
      // Killed here: the file names the index files just replaced.
      auto between = open(s, Env::Default());
      if (fs::exists(s.ckpt) || between->checkpoint_rejected()) {
        ASSERT_TRUE(between->checkpoint_rejected());
        EXPECT_EQ(*between->checkpoint_rejected(), "the index files are not the ones it was made from");
      }
      EXPECT_EQ(between->contents(), index->contents());
      if (!fs::exists(s.ckpt)) {
        // The open removed it: the close goes on and writes it whole.
        ASSERT_TRUE(index->save_checkpoint().ok());
        continue;
      }
    }
    ASSERT_TRUE(index->save_checkpoint().ok());
    EXPECT_EQ(parts_in(), session.parts);
    auto cached = open(s, Env::Default());
    auto plain = open(s, Env::Default(), false);
    EXPECT_FALSE(cached->checkpoint_rejected());
    EXPECT_EQ(cached->contents(), plain->contents());
    EXPECT_EQ(cached->contents(), index->contents());
    for (uint16_t p : {1, 3, 4001, 9000, 60000, 65535}) EXPECT_EQ(cached->postings(p), plain->postings(p)) << p;
  }
  // A document added after the save of the index files: no part can name
  // them with the index, and the file kept for one goes.
  auto index = open(s, Env::Default());
  add(*index, 1);
  ASSERT_TRUE(index->save().ok());
  add(*index, 1);
  ASSERT_TRUE(index->save_checkpoint().ok());
  EXPECT_FALSE(fs::exists(s.ckpt));
}

// A part whose write fails anywhere (a full disk, the machine stopped: the
// file cut short at any byte of the part), or whose file is not the one
// this object left, is never taken: the file is removed or turned down,
// and the index files load.
TEST(SdrCheckpoint, APartCutShortOrFailedIsTurnedDown) {
  Store s;
  make_store(s, Env::Default());
  const std::string whole = testing::slurp(s.ckpt);
  const std::string manifest = testing::slurp(s.dir / "index_manifest.json"), sdr = testing::slurp(s.dir / "sdr.idx");
  const auto sdr_time = fs::last_write_time(s.dir / "sdr.idx");
  // A session of new documents on the store as make_store() left it.
  auto session = [&](Env& env) {
    testing::spit(s.ckpt, whole);
    testing::spit(s.dir / "index_manifest.json", manifest);
    testing::spit(s.dir / "sdr.idx", sdr);
    fs::last_write_time(s.dir / "sdr.idx", sdr_time);
    auto index = open(s, env);
    EXPECT_FALSE(index->checkpoint_rejected());
    for (int k = 0; k < 50; ++k) index->insert("new" + std::to_string(k), sdr_of({3, 7, 60000}));
    EXPECT_TRUE(index->save().ok());
    return index;
  };
  // The part as written, to cut short at every kind of place.
  std::string appended;
  SdrIndex::Contents after;
  {
    auto index = session(Env::Default());
    ASSERT_TRUE(index->save_checkpoint().ok());
    appended = testing::slurp(s.ckpt);
    after = index->contents();
  }
  ASSERT_GT(appended.size(), whole.size() + kSdrCheckpointPartHeaderSize);
  std::vector<size_t> cuts = {whole.size() + 1, whole.size() + kSdrCheckpointPartHeaderSize - 1,
                              whole.size() + kSdrCheckpointPartHeaderSize,
                              whole.size() + kSdrCheckpointPartHeaderSize + kSdrCheckpointSectionHeadSize + 3,
                              appended.size() - 1};
  for (size_t cut_at : cuts) {
    SCOPED_TRACE(cut_at);
    testing::spit(s.ckpt, appended.substr(0, cut_at));
    auto back = open(s, Env::Default());
    ASSERT_TRUE(back->checkpoint_rejected());
    EXPECT_EQ(back->contents(), after);
  }
  struct Fault {
    const char* name;
    std::function<void(testing::FaultEnv&)> set;
  };
  const Fault faults[] = {
      {"the part's header not written", [](testing::FaultEnv& env) { env.tear_writes_after("sdr.ckpt", 0); }},
      {"torn in the header", [](testing::FaultEnv& env) { env.tear_writes_after("sdr.ckpt", 10); }},
      {"torn in a section", [](testing::FaultEnv& env) {
         env.tear_writes_after("sdr.ckpt", kSdrCheckpointPartHeaderSize + 40);
       }},
      {"a full disk for one write", [](testing::FaultEnv& env) {
         env.tear_one_write_after("sdr.ckpt", kSdrCheckpointPartHeaderSize);
       }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    testing::FaultEnv env;
    auto index = session(env);
    f.set(env);
    EXPECT_FALSE(index->save_checkpoint().ok());
    env.clear();
    EXPECT_FALSE(fs::exists(s.ckpt));
    auto back = open(s, Env::Default());
    EXPECT_EQ(back->contents(), index->contents());
  }
  // A file that is not the one the session left is not extended: the
  // checkpoint is written whole.
  auto index = session(Env::Default());
  testing::spit(s.ckpt, whole + std::string(kSdrCheckpointAlign, '\0'));
  ASSERT_TRUE(index->save_checkpoint().ok());
  EXPECT_TRUE(testing::sdr_checkpoint_parts(testing::slurp(s.ckpt)).part_headers.empty());
  auto back = open(s, Env::Default());
  EXPECT_FALSE(back->checkpoint_rejected());
  EXPECT_EQ(back->contents(), index->contents());
}

// Under a key, appended parts that the store's key did not make, or that
// do not extend this very file where they stand, are turned down though
// every checksum holds: a part's header changed, a part dropped from the
// middle, another store's part (of the same key) in its place, a section
// of one part in another's place, a plain store's part.
TEST(SdrCheckpoint, AKeyedFilesPartsAreBoundToIt) {
  const StoreKey key = std::make_shared<SecretKey>(SecretKey::random());
  // The files of a store after its whole write and after each of `parts`
  // sessions of new documents.
  auto files_of = [](const Store& s, const StoreKey& key, int parts) {
    std::vector<std::string> files;
    SdrIndex index(s.dir.string(), Env::Default());
    index.set_checkpoint_file(s.ckpt.string(), key);
    fill(index);
    for (int i = 0; i <= parts; ++i) {
      if (i) index.insert("more" + std::to_string(i), sdr_of({5, 4000}));
      EXPECT_TRUE(index.save().ok());
      EXPECT_TRUE(index.save_checkpoint().ok());
      files.push_back(testing::slurp(s.ckpt));
    }
    return files;
  };
  Store made, other, plain;
  const std::vector<std::string> files = files_of(made, key, 2);
  const std::vector<std::string> others = files_of(other, key, 1);
  const std::vector<std::string> plains = files_of(plain, nullptr, 1);
  const std::string& base = files[0];
  const std::string& later = files[2];
  const size_t p1 = files[0].size(), p2 = files[1].size();
  ASSERT_EQ(testing::sdr_checkpoint_parts(later).part_headers, (std::vector<size_t>{p1, p2}));
  auto rehashed = [](std::string b) {
    testing::rehash_sdr_checkpoint(b);
    return b;
  };
  auto changed = [&](size_t at) {
    std::string b = later;
    b[at] ^= 0x01;
    return rehashed(b);
  };
  const std::string part1 = later.substr(p1, p2 - p1), part2 = later.substr(p2);
  const std::string other_part = others[1].substr(others[0].size());
  const std::string plain_part = plains[1].substr(plains[0].size());
  const size_t section2 = p2 + kSdrCheckpointPartHeaderSize, section1 = p1 + kSdrCheckpointPartHeaderSize;
  const std::string not_authentic(kNotAuthenticated), section_not_authentic(kSectionNotAuthenticated);
  const std::string not_extending = "a part that does not extend this file";
  const testing::Forgery cases[] = {
      {"a part's next document number changed", changed(p2 + 64), not_authentic},
      {"a part's nonce changed", changed(p2 + kSdrCheckpointPartTagAt - 1), not_authentic},
      {"a part's tag changed", changed(p2 + kSdrCheckpointPartTagAt), not_authentic},
      {"the first part dropped", base + part2, not_extending},
      {"the parts swapped", base + part2 + part1, not_extending},
      {"another store's part", base + other_part + part2, not_extending},
      {"a plain store's part", base + plain_part, not_authentic},
      {"the first part's section in the second's place",
       later.substr(0, section2) + later.substr(section1, p2 - section1), section_not_authentic},
  };
  const SdrIndex::Contents written = open(made, Env::Default(), false)->contents();
  {
    auto taken = open(made, Env::Default(), true, key);
    EXPECT_FALSE(taken->checkpoint_rejected());
    EXPECT_EQ(taken->contents(), written);
  }
  for (const testing::Forgery& c : cases) {
    SCOPED_TRACE(c.name);
    testing::spit(made.ckpt, c.bytes);
    auto cached = open(made, Env::Default(), true, key);
    ASSERT_TRUE(cached->checkpoint_rejected());
    EXPECT_EQ(*cached->checkpoint_rejected(), c.reason);
    EXPECT_EQ(cached->contents(), written);
  }
}

}  // namespace
}  // namespace vesk
