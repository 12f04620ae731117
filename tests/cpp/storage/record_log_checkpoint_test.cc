// The record log checkpoint: an open that loads it builds exactly the index
// a scan of the whole log builds, and any doubt about the file means a whole
// scan; writing it never fails a close.
#include "storage/record_log_checkpoint.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "base/coding.h"
#include "index/packed_text_sdr.h"
#include "index/sdr_encoder.h"
#include "storage/checkpoint_forgery.h"
#include "storage/checkpoint_format.h"
#include "storage/fault_env.h"
#include "storage/record_log_format.h"
#include "storage/record_log_purge.h"
#include "storage/section_bodies.h"
#include "storage/stale_temporaries.h"
#include "storage/test_dir.h"
#include "storage/vesk_storage.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// An entry as the store writes it: its positions those its text gives (so
// the scan keeps it in the grams form), unless `positions` says otherwise;
// with `road_packed`, handed its positions packed as the store road packs
// them (which the log's cache then keeps instead of packing its own).
LogEntry entry(std::string id, std::string text, bool core = false, std::string tier = "general",
               std::optional<std::vector<uint16_t>> positions = std::nullopt, bool road_packed = false) {
  LogEntry e;
  e.id = std::move(id);
  e.tier = std::move(tier);
  const SdrRange range = core ? SdrRange::Core : SdrRange::General;
  e.sdr = make_sdr_positions(positions ? *positions : encode_sdr(SdrEncoder{}, text, range, SdrCase::Fold));
  if (road_packed) e.packed = pack_text_sdr(SdrEncoder{}, text, range, *e.sdr);
  e.content = std::move(text);
  e.created_at = 1700000000.5;
  e.strength = 0.75f;
  e.pin_factor = 1.0f;
  e.reserved1 = 3;
  return e;
}

// Entries in every form a scan keeps: grams (general and core), positions
// the text does not give, none at all, a superseded id that was "user_core"
// once, and texts of a character or two (whose general positions may all
// lie in the core range's span); every other one handed packed as the store
// road packs it.
std::vector<LogEntry> mixed_entries(int n, const std::string& tag) {
  std::vector<LogEntry> out;
  static const char* const kShort[] = {"x", "ab", "!.", "7z", "$&", "é"};
  for (int i = 0; i < n; ++i) {
    const std::string id = tag + std::to_string(1000 + i);
    const std::string text = "the ferry " + std::to_string(i) + " leaves at dawn from pier " + tag +
                             std::to_string(i * 7) + " towards the island of " + std::to_string(i % 5);
    const bool road = i % 2 == 0;
    switch (i % 6) {
      case 0: out.push_back(entry(id, text, false, "general", std::nullopt, road)); break;
      case 1: out.push_back(entry(id, text, true, "user_core", std::nullopt, road)); break;
      case 2:
        out.push_back(entry(id, text, false, "general", std::vector<uint16_t>{9, 4100, 5000}, road));
        break;
      case 3: out.push_back(entry(id, "x", false, "general", std::vector<uint16_t>{}, road)); break;
      case 4: out.push_back(entry(id, kShort[(i / 6) % 6], (i / 6) % 2 == 1, "general", std::nullopt, road)); break;
      default: out.push_back(entry(id, text + " " + text + " and back", false, "other", std::nullopt, road)); break;
    }
  }
  // Superseded: the sticky "user_core" mark and the latest entry's fields.
  out.push_back(entry(tag + "1000", "the ferry was replaced by a bridge", false, "user_core"));
  out.push_back(entry(tag + "1001", "the core text changed", true, "general"));
  return out;
}

// Everything the index holds, in a form tests compare.
std::string index_dump(VeskStorage& s) {
  std::map<std::string, std::string> rows;
  s.for_each_id([&](std::string_view id) { rows[std::string(id)]; });
  for (auto& [id, row] : rows) {
    std::ostringstream o;
    const CachedEntryPtr e = s.cached_entry(id);
    const PackedSdr& sdr = e->sdr();
    o << *s.offset_of(id) << " core=" << s.is_user_core(id) << " tier=" << int(e->tier) << " t=" << e->created_at
      << " s=" << e->strength << " p=" << e->pin_factor << " r=" << e->reserved1 << "," << e->reserved2
      << " form=" << int(sdr.form()) << " n=" << sdr.size() << " link=" << e->linked_id().value_or("-");
    // The positions and the packed bytes themselves (but a plain form's
    // pointer), by their hashes.
    const std::vector<uint16_t> positions = sdr.positions();
    std::string bytes(reinterpret_cast<const char*>(&sdr), sdr.byte_size());
    if (sdr.form() == PackedSdr::Form::kPlain) bytes.replace(8, 8, 8, '\0');
    o << " positions=" << XXH3_64bits(positions.data(), 2 * positions.size())
      << " bytes=" << XXH3_64bits(bytes.data(), bytes.size());
    row = o.str();
  }
  std::ostringstream all;
  all << "entries=" << s.entry_count() << " ids=" << s.id_count() << "\n";
  for (const auto& [id, row] : rows) all << id << " " << row << "\n";
  return all.str();
}

// Takes a checkpoint's slots and keeps none.
struct DroppingSink final : CheckpointSlotSink {
  void begin(const CheckpointCover&, uint64_t) override {}
  Status take(std::vector<CheckpointSlot>&) override { return Status::Ok(); }
};

struct Opened {
  std::shared_ptr<VeskStorage> storage;
  std::string dump;
};

Opened open_with_grams(const fs::path& dir, StoreKey key = nullptr, Env& env = Env::Default()) {
  auto s = VeskStorage::open_locked(dir, std::move(key), env);
  EXPECT_TRUE(s.ok()) << s.status().message();
  if (!s.ok()) return {};
  Status st = (*s)->finish_open(log_sdr_grams);
  EXPECT_TRUE(st.ok()) << st.message();
  return Opened{*s, index_dump(**s)};
}

// The index a whole scan builds, from a copy of the store without its
// checkpoint.
std::string scanned_dump(const fs::path& dir, StoreKey key = nullptr) {
  TempDir copy;
  fs::copy(dir, copy.path() / "s");
  fs::remove(copy.path() / "s" / kCheckpointFileName);
  Opened o = open_with_grams(copy.path() / "s", std::move(key));
  EXPECT_FALSE(o.storage->checkpoint_use().loaded);
  EXPECT_TRUE(o.storage->close().ok());
  return o.dump;
}

void append_all(VeskStorage& s, const std::vector<LogEntry>& entries) {
  for (const LogEntry& e : entries) ASSERT_TRUE(s.append(e).ok());
}

StoreKey test_key() {
  auto k = std::make_shared<SecretKey>();
  for (size_t i = 0; i < SecretKey::size(); ++i) k->data()[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}

// A plain and a keyed store: written at close (appended entries packed as a
// scan packs them), loaded at the next open with the log scanned from L
// (entries appended with no checkpoint written since, as a process that
// died would leave them), and the index is the whole scan's each time.
TEST(RecordLogCheckpoint, LoadedIndexIsTheWholeScansIndex) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    TempDir dir;
    const StoreKey key = keyed ? test_key() : nullptr;
    {
      Opened o = open_with_grams(dir.path(), key);
      append_all(*o.storage, mixed_entries(40, "a"));
      o.storage->remap_cached_entries({{"a1002", "a1004"}});
      ASSERT_TRUE(o.storage->close().ok());
    }
    ASSERT_TRUE(fs::exists(dir.path() / kCheckpointFileName));
    const uint64_t first_length = fs::file_size(dir.path() / kLogFileName);
    {
      Opened o = open_with_grams(dir.path(), key);
      EXPECT_TRUE(o.storage->checkpoint_use().loaded);
      EXPECT_EQ(o.storage->checkpoint_use().covered, first_length);
      EXPECT_EQ(o.dump, scanned_dump(dir.path(), key));
      EXPECT_NE(o.dump.find("link=a1004"), std::string::npos);
      // The grams form where the text is plain; positions where it is sealed.
      EXPECT_EQ(o.dump.find("form=3") != std::string::npos, !keyed);
      // The SDRs of a plain store's checkpoint stay in the file's mapped
      // pages: replacing the file by rename (as the next close does) and
      // removing it (as a purge does) leaves every entry as it was.
      const fs::path ckpt = dir.path() / kCheckpointFileName;
      const std::string taken = slurp(ckpt);
      spit(dir.path() / "other", std::string(taken.size(), 'x'));
      fs::rename(dir.path() / "other", ckpt);
      EXPECT_EQ(index_dump(*o.storage), o.dump);
      fs::remove(ckpt);
      EXPECT_EQ(index_dump(*o.storage), o.dump);
      spit(ckpt, taken);
      ASSERT_TRUE(o.storage->close().ok());
    }
    // Appended by an open that writes no checkpoint (no grams form): the
    // file on disk covers less than the log.
    {
      auto s = VeskStorage::open(dir.path(), key, Env::Default());
      ASSERT_TRUE(s.ok());
      append_all(**s, mixed_entries(12, "b"));
      append_all(**s, {entry("a1003", "the latest word on a1003")});
      ASSERT_TRUE((*s)->close().ok());
    }
    Opened o = open_with_grams(dir.path(), key);
    EXPECT_TRUE(o.storage->checkpoint_use().loaded);
    EXPECT_EQ(o.storage->checkpoint_use().covered, first_length);
    EXPECT_EQ(o.dump, scanned_dump(dir.path(), key));
    EXPECT_NE(o.dump.find("b1011"), std::string::npos);
  }
}

// A plain store's section is parsed while it is hashed: with any one byte
// of any section changed, the parse must stay within the bytes and the
// file be turned down, for its checksum whenever the byte lies in a
// section's body.
TEST(RecordLogCheckpoint, EveryChangedSectionByteIsTurnedDown) {
  TempDir dir;
  {
    Opened o = open_with_grams(dir.path());
    append_all(*o.storage, mixed_entries(6, "a"));
    ASSERT_TRUE(o.storage->close().ok());
  }
  Env& env = Env::Default();
  const fs::path ckpt = dir.path() / kCheckpointFileName;
  auto log = env.open(dir.path() / kLogFileName, OpenMode::kRead);
  ASSERT_TRUE(log.ok());
  auto log_stat = env.file_stat(dir.path() / kLogFileName);
  ASSERT_TRUE(log_stat.ok());
  DroppingSink sink;
  ASSERT_TRUE(read_checkpoint(ckpt, nullptr, **log, *log_stat, env, sink).ok());
  const std::string whole = slurp(ckpt);
  const std::vector<bool> in_body = testing::section_bodies(whole, kCheckpointHeaderSize, kCheckpointSectionHeadSize);
  for (size_t i = kCheckpointHeaderSize; i < whole.size(); ++i) {
    std::string changed = whole;
    changed[i] = static_cast<char>(changed[i] ^ (i % 2 ? 0x01 : 0x80));
    spit(ckpt, changed);
    auto read = read_checkpoint(ckpt, nullptr, **log, *log_stat, env, sink);
    ASSERT_FALSE(read.ok()) << "byte " << i;
    if (in_body[i]) {
      EXPECT_NE(read.status().message().find("section checksum does not hold"), std::string::npos)
          << "byte " << i << ": " << read.status().message();
    }
  }
}

// A slot of a plain checkpoint: its section, where it starts in the file,
// and its id.
struct SlotAt {
  size_t section;
  size_t at;
  std::string id;
};

std::vector<SlotAt> slots_of(const std::string& b) {
  std::vector<SlotAt> out;
  size_t section = 0;
  for (size_t at = kCheckpointHeaderSize; at < b.size(); ++section) {
    const size_t body = at + kCheckpointSectionHeadSize;
    const uint32_t n = get_le<uint32_t>(b.data() + body);
    size_t p = body + kCheckpointSectionBodyHead;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t k = get_le<uint16_t>(b.data() + p);
      out.push_back(SlotAt{section, p, b.substr(p + kCheckpointSlotFixedSize, k)});
      p += kCheckpointSlotFixedSize + ((k + 7) & ~size_t{7}) + get_le<uint32_t>(b.data() + p + 4);
    }
    at = body + get_le<uint64_t>(b.data() + at);
  }
  return out;
}

// Every section's checksum made to hold again after its bytes were changed.
void rehash_sections(std::string& b) {
  for (size_t at = kCheckpointHeaderSize; at < b.size();) {
    const uint64_t size = get_le<uint64_t>(b.data() + at);
    std::string h;
    put_le<uint64_t>(&h, XXH3_64bits(b.data() + at + kCheckpointSectionHeadSize, size));
    b.replace(at + 8, 8, h);
    at += kCheckpointSectionHeadSize + size;
  }
}

// Each damage or mismatch: the checkpoint is turned down with its reason
// and removed, and the index is the whole scan's.
TEST(RecordLogCheckpoint, AnyDoubtMeansAWholeScan) {
  auto flip = [](const fs::path& p, uint64_t at) {
    std::string b = slurp(p);
    b[at] ^= 0x20;
    spit(p, b);
  };
  auto cut = [](const fs::path& p, uint64_t size) { fs::resize_file(p, size); };
  auto rehash_header = [](std::string& b) {
    std::string h;
    put_le<uint64_t>(&h, XXH3_64bits(b.data(), kCheckpointHeaderHashed));
    b.replace(kCheckpointHeaderHashed, 8, h);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& ckpt)> damage;
    const char* reason;
  };
  // A slot of section `section` given the id of an earlier slot of the
  // same length (of the first section unless `across`): an id the file
  // holds twice, found while the sections after it are still being read.
  auto id_twice = [](std::string& b, size_t section, bool across) {
    const std::vector<SlotAt> slots = slots_of(b);
    for (const SlotAt& late : slots) {
      if (late.section != section) continue;
      for (const SlotAt& early : slots) {
        if (early.at >= late.at || early.id.size() != late.id.size() || (across && early.section == section)) continue;
        b.replace(late.at + kCheckpointSlotFixedSize, early.id.size(), early.id);
        return;
      }
    }
    FAIL() << "no two ids of one length";
  };
  auto slot_offset = [](std::string& b, const SlotAt& slot, uint64_t offset) {
    std::string o;
    put_le<uint64_t>(&o, offset);
    b.replace(slot.at + 8, 8, o);
  };
  auto edited = [](const fs::path& c, const std::function<void(std::string&)>& edit) {
    std::string b = slurp(c);
    edit(b);
    spit(c, b);
  };
  const char* const not_as_scanned = "an id or an offset is not what a scan gives";
  const Case cases[] = {
      {"empty", [&](auto&, auto& c) { cut(c, 0); }, "shorter than its header"},
      {"cut in the header", [&](auto&, auto& c) { cut(c, 40); }, "shorter than its header"},
      {"cut in a section head", [&](auto&, auto& c) { cut(c, kCheckpointHeaderSize + 5); }, "cut short"},
      {"cut in a section", [&](auto&, auto& c) { cut(c, fs::file_size(c) - 1); }, "cut short"},
      {"cut after the first section", [&](auto&, auto& c) {
         std::string b = slurp(c);
         cut(c, kCheckpointHeaderSize + kCheckpointSectionHeadSize + get_le<uint64_t>(b.data() + kCheckpointHeaderSize));
       }, "holds another number of slots than its header says"},
      {"flipped header byte", [&](auto&, auto& c) { flip(c, 30); }, "header checksum does not hold"},
      {"flipped magic", [&](auto&, auto& c) { flip(c, 2); }, "not a checkpoint"},
      {"flipped byte in the first section", [&](auto&, auto& c) { flip(c, kCheckpointHeaderSize + 40); },
       "section checksum does not hold"},
      {"flipped byte in the last section", [&](auto&, auto& c) { flip(c, fs::file_size(c) - 3); },
       "section checksum does not hold"},
      {"flipped section length", [&](auto&, auto& c) { flip(c, kCheckpointHeaderSize + 1); }, nullptr},
      {"flipped byte in a middle section", [&](auto&, auto& c) {
         const std::vector<SlotAt> slots = slots_of(slurp(c));
         flip(c, slots[slots.size() / 2].at + 12);
       }, "section checksum does not hold"},
      // Slots that are not what a scan gives, in sections that hash and
      // parse: found by the filing, in the first section or after others
      // were filed.
      {"an id twice in the last section", [&](auto&, auto& c) {
         edited(c, [&](std::string& b) {
           id_twice(b, slots_of(b).back().section, true);
           rehash_sections(b);
         });
       }, not_as_scanned},
      {"an offset at L", [&](auto&, auto& c) {
         edited(c, [&](std::string& b) {
           slot_offset(b, slots_of(b).back(), get_le<uint64_t>(b.data() + 24));
           rehash_sections(b);
         });
       }, not_as_scanned},
      {"an offset in the log's header", [&](auto&, auto& c) {
         edited(c, [&](std::string& b) {
           slot_offset(b, slots_of(b).front(), kLogHeaderSize - 1);
           rehash_sections(b);
         });
       }, not_as_scanned},
      // A section that fails, or the slot count, is the reason given even
      // when an earlier section's slots were turned down first.
      {"an id twice, then a section damaged", [&](auto&, auto& c) {
         edited(c, [&](std::string& b) {
           id_twice(b, 0, false);
           rehash_sections(b);
           b[b.size() - 3] ^= 0x20;
         });
       }, "section checksum does not hold"},
      {"an id twice, then a section that does not parse", [&](auto&, auto& c) {
         edited(c, [&](std::string& b) {
           id_twice(b, 0, false);
           b[slots_of(b).back().at + 2] = 2;  // the flags byte
           rehash_sections(b);
         });
       }, "a section does not parse"},
      {"an id twice, and one slot fewer in the header", [&](auto&, auto& c) {
         edited(c, [&](std::string& b) {
           id_twice(b, 0, false);
           rehash_sections(b);
           std::string ids;
           put_le<uint64_t>(&ids, get_le<uint64_t>(b.data() + 56) - 1);
           b.replace(56, 8, ids);
           rehash_header(b);
         });
       }, "holds another number of slots than its header says"},
      {"another version", [&](auto&, auto& c) {
         std::string b = slurp(c);
         b[8] = 7;
         rehash_header(b);
         spit(c, b);
       }, "format version 7"},
      // An earlier version's header, laid out otherwise, has its checksum
      // elsewhere.
      {"an earlier version", [&](auto&, auto& c) {
         std::string b = slurp(c);
         b[8] = 2;
         spit(c, b);
       }, "format version 2"},
      {"another layout", [&](auto&, auto& c) {
         std::string b = slurp(c);
         b[16] ^= 0x40;
         rehash_header(b);
         spit(c, b);
       }, "another layout"},
      {"log shorter than L", [&](auto& d, auto&) { cut(d / kLogFileName, fs::file_size(d / kLogFileName) - 100); },
       nullptr},
      {"log changed in place", [&](auto& d, auto&) { flip(d / kLogFileName, 1000); },
       "the record log was changed since it was written"},
      {"log changed in the window, then grown", [&](auto& d, auto&) {
         const fs::path log = d / kLogFileName;
         flip(log, fs::file_size(log) - 10);
         spit(log, slurp(log) + std::string(30, 'x'));  // a torn tail behind
       }, "the record log is not the one it was written for"},
      {"log rewritten", [&](auto& d, auto&) {
         // The same entries in a new file (a new creation time), longer.
         auto s = VeskStorage::open(d, nullptr, Env::Default());
         ASSERT_TRUE(s.ok());
         ASSERT_TRUE((*s)->drop_checkpoint().ok());
         const std::string kept = slurp(d / (std::string(kCheckpointFileName) + ".kept"));
         ASSERT_TRUE(rewrite_record_log(**s).ok());
         append_all(**s, mixed_entries(3, "z"));
         ASSERT_TRUE((*s)->close().ok());
         spit(d / kCheckpointFileName, kept);
       }, nullptr},
  };
  // A store of several sections, copied for each case: entries whose
  // thousands of positions no text gives take a few kilobytes each.
  TempDir made;
  {
    Opened o = open_with_grams(made.path());
    append_all(*o.storage, mixed_entries(20, "a"));
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
      std::vector<uint16_t> positions(3000);
      for (uint16_t& p : positions) p = static_cast<uint16_t>(4096 + rng() % (65536 - 4096));
      std::sort(positions.begin(), positions.end());
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      append_all(*o.storage, {entry("w" + std::to_string(i), "wide " + std::to_string(i), false, "general", positions)});
    }
    ASSERT_TRUE(o.storage->close().ok());
  }
  // Three sections at least, the middle one neither first nor last.
  {
    const std::vector<SlotAt> slots = slots_of(slurp(made.path() / kCheckpointFileName));
    const size_t middle = slots[slots.size() / 2].section;
    ASSERT_TRUE(middle > 0 && middle < slots.back().section);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::copy(made.path(), dir.path());
    // As it was: a log whose time changed at its length was changed in place.
    fs::last_write_time(dir.path() / kLogFileName, fs::last_write_time(made.path() / kLogFileName));
    const fs::path ckpt = dir.path() / kCheckpointFileName;
    fs::copy_file(ckpt, dir.path() / (std::string(kCheckpointFileName) + ".kept"));
    c.damage(dir.path(), ckpt);
    fs::remove(dir.path() / (std::string(kCheckpointFileName) + ".kept"));
    const std::string scanned = scanned_dump(dir.path());
    Opened o = open_with_grams(dir.path());
    const VeskStorage::CheckpointUse& use = o.storage->checkpoint_use();
    EXPECT_FALSE(use.loaded);
    ASSERT_TRUE(use.rejected.has_value());
    if (c.reason) EXPECT_EQ(*use.rejected, c.reason);
    EXPECT_FALSE(fs::exists(ckpt));
    EXPECT_EQ(o.dump, scanned);
    // The close writes a good one again.
    ASSERT_TRUE(o.storage->close().ok());
    Opened again = open_with_grams(dir.path());
    EXPECT_TRUE(again.storage->checkpoint_use().loaded);
    EXPECT_EQ(again.dump, scanned);
  }
}

// A checkpoint sealed under another key, or not sealed where the store has
// a key, or sealed where it has none, is turned down.
TEST(RecordLogCheckpoint, SealingMustMatchTheStoresKey) {
  const StoreKey other = std::make_shared<SecretKey>(SecretKey::random());
  struct Case {
    StoreKey written, read;
  };
  for (const Case& c : {Case{test_key(), other}, Case{nullptr, test_key()}, Case{test_key(), nullptr}}) {
    TempDir dir;
    {
      Opened o = open_with_grams(dir.path(), c.written);
      append_all(*o.storage, mixed_entries(10, "a"));
      ASSERT_TRUE(o.storage->close().ok());
    }
    // The log holds no sealed bytes but its entries' payloads, which the
    // scan does not open: it reads under either key.
    Opened o = open_with_grams(dir.path(), c.read);
    EXPECT_FALSE(o.storage->checkpoint_use().loaded);
    EXPECT_TRUE(o.storage->checkpoint_use().rejected.has_value());
  }
}

// Under a key, a file the store's key did not make, whole or in part, is
// turned down, though every checksum holds: a header changed, the sections
// of another close or another place, a section dropped, a file of another
// store. So is a file whose sealing differs from the store's.
TEST(RecordLogCheckpoint, AKeyedFileItsKeyDidNotMakeIsTurnedDown) {
  // Entries whose thousands of positions no text gives, a few kilobytes
  // each: two sections or more.
  auto wide = [](const std::string& tag, int n) {
    std::mt19937 rng(11);
    std::vector<LogEntry> out;
    for (int i = 0; i < n; ++i) {
      std::vector<uint16_t> positions(2000);
      for (uint16_t& p : positions) p = static_cast<uint16_t>(4096 + rng() % (65536 - 4096));
      std::sort(positions.begin(), positions.end());
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      out.push_back(entry(tag + std::to_string(i), "wide " + std::to_string(i), false, "general", positions));
    }
    return out;
  };
  auto closed_store = [&](const fs::path& dir, const StoreKey& key,
                          const std::vector<std::vector<LogEntry>>& sessions) {
    std::vector<std::string> files;
    for (const auto& entries : sessions) {
      Opened o = open_with_grams(dir, key);
      append_all(*o.storage, entries);
      EXPECT_TRUE(o.storage->close().ok());
      files.push_back(slurp(dir / kCheckpointFileName));
    }
    return files;
  };
  const StoreKey key = test_key();
  TempDir made;
  // The second session appends enough for its close to write the file anew.
  const std::vector<std::string> closes = closed_store(made.path(), key, {wide("a", 3000), wide("b", 500)});
  TempDir other;
  const std::string foreign = closed_store(other.path(), std::make_shared<SecretKey>(SecretKey::random()),
                                           {wide("a", 3000)}).front();
  TempDir plain;
  const std::string plain_file = closed_store(plain.path(), nullptr, {wide("a", 3000)}).front();
  const testing::CheckpointLayout layout{kCheckpointHeaderSize, kCheckpointTagAt, kCheckpointSectionHeadSize,
                                         "holds another number of slots than its header says"};
  ASSERT_GE(testing::sections_of(closes[1], layout).size(), 2u);
  ASSERT_EQ(testing::sections_of(closes[0], layout).size(), testing::sections_of(closes[1], layout).size());
  std::vector<testing::Forgery> cases = testing::forgeries(closes[1], closes[0], foreign, layout);
  cases.push_back({"a plain store's file", plain_file, "not sealed under the store key"});

  Env& env = Env::Default();
  const fs::path ckpt = made.path() / kCheckpointFileName;
  auto log = env.open(made.path() / kLogFileName, OpenMode::kRead);
  ASSERT_TRUE(log.ok());
  auto log_stat = env.file_stat(made.path() / kLogFileName);
  ASSERT_TRUE(log_stat.ok());
  DroppingSink sink;
  ASSERT_TRUE(read_checkpoint(ckpt, key.get(), **log, *log_stat, env, sink).ok());
  for (const testing::Forgery& c : cases) {
    SCOPED_TRACE(c.name);
    spit(ckpt, c.bytes);
    auto read = read_checkpoint(ckpt, key.get(), **log, *log_stat, env, sink);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().message(), c.reason);
  }
  // And a keyed store's file where the store has no key.
  auto plain_log = env.open(plain.path() / kLogFileName, OpenMode::kRead);
  ASSERT_TRUE(plain_log.ok());
  auto plain_stat = env.file_stat(plain.path() / kLogFileName);
  ASSERT_TRUE(plain_stat.ok());
  spit(plain.path() / kCheckpointFileName, closes[0]);
  auto read = read_checkpoint(plain.path() / kCheckpointFileName, nullptr, **plain_log, *plain_stat, env, sink);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.status().message(), "sealed, and the store has no key");
}

// Under a key, neither the texts nor the ids are in the file in clear.
TEST(RecordLogCheckpoint, KeyedCheckpointHoldsNoIdOrTextInClear) {
  TempDir dir;
  {
    Opened o = open_with_grams(dir.path(), test_key());
    append_all(*o.storage, {entry("secretid0001", "a plaintext marker sentence"), entry("secretid0002", "x")});
    ASSERT_TRUE(o.storage->close().ok());
  }
  const std::string bytes = slurp(dir.path() / kCheckpointFileName);
  EXPECT_EQ(bytes.find("secretid"), std::string::npos);
  EXPECT_EQ(bytes.find("plaintext"), std::string::npos);
  EXPECT_EQ(bytes.find("general"), std::string::npos);
}

// Forgetting an entry removes the checkpoint at once; the close writes it
// again holding the forgotten entries as the log still does (a scan builds
// them), with an id forgotten and stored again keeping its sticky
// "user_core" mark. A purge's rewrite of the log forgets them for good.
TEST(RecordLogCheckpoint, ForgottenEntriesComeBackAsAScanBuildsThem) {
  TempDir dir;
  const fs::path ckpt = dir.path() / kCheckpointFileName;
  {
    Opened o = open_with_grams(dir.path());
    append_all(*o.storage, mixed_entries(10, "a"));
    ASSERT_TRUE(o.storage->close().ok());
  }
  {
    Opened o = open_with_grams(dir.path());
    ASSERT_TRUE(fs::exists(ckpt));
    o.storage->remove_entry("a1003");  // read from the checkpoint
    EXPECT_FALSE(fs::exists(ckpt));
    append_all(*o.storage, mixed_entries(2, "b"));
    o.storage->remove_entry("b1001");  // appended in this session
    o.storage->remove_entry("a1001");  // "user_core", stored again below
    append_all(*o.storage, {entry("a1001", "the core text moved on", false, "general")});
    o.storage->remove_entry("no-such-id");
    ASSERT_TRUE(o.storage->close().ok());
    EXPECT_TRUE(fs::exists(ckpt));
  }
  {
    Opened o = open_with_grams(dir.path());
    EXPECT_TRUE(o.storage->checkpoint_use().loaded);
    EXPECT_NE(o.dump.find("a1003"), std::string::npos);  // the log still holds it
    EXPECT_NE(o.dump.find("b1001"), std::string::npos);
    EXPECT_EQ(o.dump, scanned_dump(dir.path()));
    o.storage->remove_entry("a1003");
    ASSERT_TRUE(o.storage->flush().ok());
    ASSERT_TRUE(rewrite_record_log(*o.storage).ok());
    ASSERT_TRUE(o.storage->close().ok());
  }
  Opened o = open_with_grams(dir.path());
  EXPECT_TRUE(o.storage->checkpoint_use().loaded);
  EXPECT_EQ(o.dump.find("a1003"), std::string::npos);
  EXPECT_EQ(o.dump, scanned_dump(dir.path()));
}

// Pin marks after an open that loads the checkpoint are each id's own
// (user-core, or a pin factor reaching the threshold), wherever the one
// marked entry lies: in the checkpoint, in the log after it, or nowhere
// (where the marks can be told without a lookup).
TEST(RecordLogCheckpoint, PinMarksReachEntriesOfTheCheckpointAndOfTheLogAfterIt) {
  struct Case {
    const char* name;
    bool in_checkpoint;
    const char* tier;
    float pin_factor;
  };
  const Case cases[] = {{"none marked", true, "general", 99.5f},
                        {"user-core in the checkpoint", true, "user_core", 1.0f},
                        {"pinned in the checkpoint", true, "general", 100.0f},
                        {"user-core after it", false, "user_core", 1.0f},
                        {"pinned after it", false, "general", 150.0f}};
  // Unmarked entries (general, pin factor 1) beside the one that may be.
  auto plain_entries = [](const std::string& tag) {
    std::vector<LogEntry> out;
    for (int i = 0; i < 6; ++i) out.push_back(entry(tag + std::to_string(i), "the ferry leaves pier " + tag));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogEntry marked = entry("m1", "the one entry that may be marked");
    marked.tier = c.tier;
    marked.pin_factor = c.pin_factor;
    {
      Opened o = open_with_grams(dir.path());
      append_all(*o.storage, plain_entries("a"));
      if (c.in_checkpoint) append_all(*o.storage, {marked});
      ASSERT_TRUE(o.storage->close().ok());
    }
    {
      // Appended by an open that writes no checkpoint.
      auto s = VeskStorage::open(dir.path(), nullptr, Env::Default());
      ASSERT_TRUE(s.ok());
      append_all(**s, plain_entries("b"));
      if (!c.in_checkpoint) append_all(**s, {marked});
      ASSERT_TRUE((*s)->close().ok());
    }
    Opened o = open_with_grams(dir.path());
    EXPECT_TRUE(o.storage->checkpoint_use().loaded);
    std::vector<std::string_view> asked{"m1", "nobody"};
    o.storage->for_each_id([&](std::string_view id) { asked.push_back(id); });
    std::vector<uint8_t> marks(asked.size(), 7);
    o.storage->pin_marks(asked, 100.0f, marks);
    ASSERT_EQ(asked.size(), 2u + 13u);  // m1 twice
    const bool m1_marked = c.pin_factor >= 100.0f || std::string_view(c.tier) == "user_core";
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(marks[i], asked[i] == "m1" && m1_marked) << asked[i];
  }
}

// A failure anywhere in writing the checkpoint (its temporary file torn, or
// the rename) fails no close and leaves neither a temporary file nor the
// older checkpoint; the next open scans the whole log.
TEST(RecordLogCheckpoint, AFailedWriteLeavesNoCheckpointAndAGoodStore) {
  for (bool tear : {true, false}) {
    SCOPED_TRACE(tear ? "torn write" : "failed rename");
    TempDir dir;
    FaultEnv env;
    {
      Opened o = open_with_grams(dir.path(), nullptr, env);
      append_all(*o.storage, mixed_entries(20, "a"));
      ASSERT_TRUE(o.storage->close().ok());
    }
    ASSERT_TRUE(fs::exists(dir.path() / kCheckpointFileName));
    {
      Opened o = open_with_grams(dir.path(), nullptr, env);
      append_all(*o.storage, mixed_entries(5, "b"));
      if (tear) {
        env.on_open([&env](const fs::path& p, OpenMode) {
          const std::string name = p.filename().string();
          if (name.starts_with("brain.") && has_uuid_temp_suffix(name, ".tmp")) env.tear_writes_after(p.string(), 100);
        });
      } else {
        env.fail_rename(std::string(kCheckpointFileName));
      }
      EXPECT_TRUE(o.storage->close().ok());
      env.on_open(nullptr);
      env.clear();
    }
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir.path())) names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"brain.lock", "brain.vesk", "temporal.bin"}));
    const std::string scanned = scanned_dump(dir.path());
    Opened o = open_with_grams(dir.path());
    EXPECT_FALSE(o.storage->checkpoint_use().loaded);
    EXPECT_FALSE(o.storage->checkpoint_use().rejected.has_value());
    EXPECT_EQ(o.dump, scanned);
    EXPECT_NE(o.dump.find("b1004"), std::string::npos);
  }
}

// An open whose index is the checkpoint's and that appended nothing leaves
// the file as it is; a temporary file of a writer that died is taken away by
// the next open.
TEST(RecordLogCheckpoint, UnchangedStoreKeepsItsFileAndStaleTemporariesGo) {
  TempDir dir;
  const fs::path ckpt = dir.path() / kCheckpointFileName;
  {
    Opened o = open_with_grams(dir.path());
    append_all(*o.storage, mixed_entries(10, "a"));
    ASSERT_TRUE(o.storage->close().ok());
  }
  const auto written = fs::last_write_time(ckpt);
  const std::string bytes = slurp(ckpt);
  {
    Opened o = open_with_grams(dir.path());
    ASSERT_TRUE(o.storage->close().ok());
  }
  EXPECT_EQ(fs::last_write_time(ckpt), written);
  EXPECT_EQ(slurp(ckpt), bytes);

  const fs::path temp = dir.path() / "brain.0b6e9d7c-3c3a-4a4e-9a4e-7c2b1d0e5f6a.tmp";
  spit(temp, "partial");
  remove_stale_store_temporaries(dir.path(), Env::Default());
  EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace vesk
