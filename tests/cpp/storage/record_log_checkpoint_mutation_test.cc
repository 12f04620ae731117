// The record log checkpoint's reader over damaged copies of good files, with
// every checksum made to hold again: each one is turned down with a reason
// (the open then scans the whole log), or taken, and then every entry it gave
// is counted, unpacked and read back without a read outside its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "index/sdr_count.h"
#include "index/sdr_encoder.h"
#include "storage/checkpoint_format.h"
#include "storage/mutation.h"
#include "storage/record_log_checkpoint.h"
#include "storage/record_log_format.h"
#include "storage/test_dir.h"
#include "storage/vesk_storage.h"

namespace vesk {
namespace {

using testing::ExactViewEnv;
using testing::MutableField;
using testing::slurp;
using testing::spit;
using testing::TempDir;

constexpr testing::SectionedLayout kLayout{kCheckpointHeaderSize, kCheckpointHeaderHashed};

StoreKey test_key() {
  auto k = std::make_shared<SecretKey>();
  for (size_t i = 0; i < SecretKey::size(); ++i) k->data()[i] = static_cast<uint8_t>(i * 5 + 3);
  return k;
}

std::vector<uint16_t> ascending(std::mt19937& rng, size_t n, uint32_t from, uint32_t to) {
  std::set<uint16_t> s;
  while (s.size() < n) s.insert(static_cast<uint16_t>(from + rng() % (to - from)));
  return std::vector<uint16_t>(s.begin(), s.end());
}

// Entries of every form a scan keeps (grams of the general and the core
// range, positions no text gives, none, out of order), and ids stored twice.
std::vector<LogEntry> varied_entries() {
  std::mt19937 rng(11);
  std::vector<LogEntry> out;
  for (int i = 0; i < 40; ++i) {
    LogEntry e;
    e.id = "r" + std::to_string(100 + i % 36);
    e.tier = i % 4 == 1 ? "user_core" : "general";
    e.content = "the ferry " + std::to_string(i) + " leaves the pier at dawn for island " + std::to_string(i % 5);
    std::vector<uint16_t> p;
    switch (i % 6) {
      case 0: p = encode_sdr(SdrEncoder{}, e.content, SdrRange::General, SdrCase::Fold); break;
      case 1: p = encode_sdr(SdrEncoder{}, e.content, SdrRange::Core, SdrCase::Fold); break;
      case 2: p = ascending(rng, 3000, 4096, 65536); break;
      case 3: break;
      case 4: p = {900, 12, 40000, 12}; break;
      default: p = ascending(rng, 40, 0, 65536); break;
    }
    e.sdr = make_sdr_positions(std::move(p));
    e.created_at = 1700000000.0 + i;
    e.strength = 0.5f;
    e.pin_factor = i % 7 == 0 ? kPinnedPinFactor : 1.0f;
    out.push_back(std::move(e));
  }
  return out;
}

// An entry holding `sdr` as it is packed.
CachedEntryPtr holding(std::shared_ptr<const PackedSdrBuffer> sdr) {
  LogEntry e;
  e.tier = "general";
  e.packed = std::move(sdr);
  return CachedLogEntry::make(e);
}

// Slots of every packed form, the coded and the blocks form both, whatever
// this processor packs by default: what the checkpoint's writer writes for
// them, for the log the store at `dir` holds.
void write_every_form(const fs::path& dir, const StoreKey& key) {
  std::mt19937 rng(3);
  const std::vector<uint16_t> wide = ascending(rng, 4000, 0, 65536);
  const std::vector<uint16_t> sparse = ascending(rng, 300, 0, 65536);
  std::vector<std::shared_ptr<const PackedSdrBuffer>> sdrs = {
      std::make_shared<PackedSdrBuffer>(wide, true),
      std::make_shared<PackedSdrBuffer>(wide, false),
      std::make_shared<PackedSdrBuffer>(sparse, true),
      std::make_shared<PackedSdrBuffer>(sparse, false),
      std::make_shared<PackedSdrBuffer>(std::vector<uint16_t>{7, 3, 3, 65535}),
      std::make_shared<PackedSdrBuffer>(std::vector<uint16_t>{}),
  };
  for (bool core : {false, true}) {
    const std::string text = core ? "core notes on the pier" : "the north pier of the island ferry at dawn";
    const Sdr given = encode_sdr(SdrEncoder{}, text, core ? SdrRange::Core : SdrRange::General, SdrCase::Fold);
    std::string le;
    for (uint16_t p : given) put_le<uint16_t>(&le, p);
    SdrGrams grams;
    log_sdr_grams(text, core, grams);
    ASSERT_TRUE(settle_sdr_grams(grams, le.data(), given.size()));
    sdrs.push_back(std::make_shared<PackedSdrBuffer>(SdrPacker(grams, le.data(), given.size())));
    ASSERT_EQ(sdrs.back()->get().form(), PackedSdr::Form::kGrams);
  }
  // The cover of the file the store's close wrote.
  const std::string written = slurp(dir / kCheckpointFileName);
  ASSERT_GE(written.size(), kCheckpointHeaderSize);
  const CheckpointCover cover{get_le<uint64_t>(written.data() + 24), get_le<uint64_t>(written.data() + 32),
                              get_le<uint64_t>(written.data() + 40), get_le<uint64_t>(written.data() + 48),
                              get_le<int64_t>(written.data() + 64)};
  auto writer = CheckpointWriter::open(dir / kCheckpointFileName, key.get(), cover, sdrs.size(), Env::Default());
  ASSERT_TRUE(writer.ok());
  for (size_t i = 0; i < sdrs.size(); ++i) {
    ASSERT_TRUE((*writer)->add("f" + std::to_string(i), kLogHeaderSize + i, i % 2 == 1, *holding(sdrs[i])).ok());
  }
  ASSERT_TRUE((*writer)->finish().ok());
}

// The counts, lengths and offsets of a plain image: the header's, each
// section's length and slot count, each slot's and its packed SDR's.
std::vector<MutableField> fields_of(const std::string& b) {
  std::vector<MutableField> out = {{24, 8}, {40, 8}, {48, 8}, {56, 8}};
  for (size_t at = kCheckpointHeaderSize; at + kCheckpointSectionHeadSize <= b.size();) {
    const uint64_t size = get_le<uint64_t>(b.data() + at);
    const size_t body = at + kCheckpointSectionHeadSize;
    out.push_back({at, 8});
    out.push_back({body, 4});
    const uint32_t n = get_le<uint32_t>(b.data() + body);
    size_t p = body + kCheckpointSectionBodyHead;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t k = get_le<uint16_t>(b.data() + p);
      const size_t packed = p + kCheckpointSlotFixedSize + ((k + 7) & ~size_t{7});
      for (MutableField f : {MutableField{p, 2}, {p + 2, 1}, {p + 3, 1}, {p + 4, 4}, {p + 8, 8}, {packed, 4},
                             {packed + 4, 2}, {packed + 6, 1}, {packed + 7, 1}, {packed + 8, 2}, {packed + 10, 2},
                             {packed + 12, 2}, {packed + 14, 2}, {packed + 16, 1}}) {
        out.push_back(f);
      }
      p = packed + get_le<uint32_t>(b.data() + p + 4);
    }
    at = body + size;
  }
  return out;
}

// Everything a session does with the index's entries: counts against a
// query (every code path), the positions, the pin marks, and each id's
// entry read back from the log at the offset the index holds.
void use_index(VeskStorage& s) {
  std::vector<std::string> ids;
  s.for_each_id([&](std::string_view id) { ids.emplace_back(id); });
  std::mt19937_64 rng(5);
  std::vector<uint64_t> query(1024);
  for (uint64_t& w : query) w = rng() & rng();
  SdrGramTables tables;
  for (const std::string& id : ids) {
    const CachedEntryPtr e = s.cached_entry(id);
    ASSERT_TRUE(e);
    const PackedSdr& sdr = e->sdr();
    const std::vector<uint16_t> positions = sdr.positions();
    if (sdr.form() != PackedSdr::Form::kGrams) EXPECT_EQ(positions.size(), sdr.size()) << id;
    for (bool vector_instructions : {true, false}) {
      (void)count_positions_in(query.data(), sdr, vector_instructions);
      (void)count_positions_in(query.data(), sdr, &tables, vector_instructions);
    }
    (void)s.read_entry(id);
  }
  std::vector<std::string_view> views(ids.begin(), ids.end());
  std::vector<uint8_t> marks(ids.size());
  s.pin_marks(views, kPinnedPinFactor, marks);
}

struct Base {
  const char* name;
  StoreKey key;
  fs::path dir;
  std::string image;  // the good file, sections unsealed
  std::vector<MutableField> fields;
};

// Each case: a base file changed and resealed, then the store opened on it
// with exact views (and its index used), as a session would.
TEST(RecordLogCheckpointMutation, EveryChangedFileIsTurnedDownOrUsedSafely) {
  TempDir root;
  std::vector<Base> bases;
  for (bool keyed : {false, true}) {
    for (bool every_form : {false, true}) {
      Base b{keyed ? (every_form ? "keyed, every form" : "keyed") : (every_form ? "plain, every form" : "plain"),
             keyed ? test_key() : nullptr, root.path() / std::to_string(bases.size()), {}, {}};
      {
        auto s = VeskStorage::open_locked(b.dir, b.key, Env::Default());
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE((*s)->finish_open(log_sdr_grams).ok());
        for (const LogEntry& e : varied_entries()) ASSERT_TRUE((*s)->append(e).ok());
        ASSERT_TRUE((*s)->close().ok());
      }
      if (every_form) write_every_form(b.dir, b.key);
      b.image = testing::unseal_image(slurp(b.dir / kCheckpointFileName), kLayout, b.key.get());
      b.fields = fields_of(b.image);
      bases.push_back(std::move(b));
    }
  }
  ExactViewEnv env;
  auto open = [&env](const Base& b) {
    auto s = VeskStorage::open_locked(b.dir, b.key, env);
    EXPECT_TRUE(s.ok()) << s.status().message();
    if (!s.ok()) return std::shared_ptr<VeskStorage>();
    Status st = (*s)->finish_open(log_sdr_grams);
    EXPECT_TRUE(st.ok()) << st.message();
    return st.ok() ? *s : nullptr;
  };
  // The bases as written are taken (else every case would be turned down
  // for what the changes did not touch).
  std::map<const Base*, fs::file_time_type> log_times;
  for (const Base& b : bases) {
    SCOPED_TRACE(b.name);
    spit(b.dir / kCheckpointFileName, testing::reseal(b.image, kLayout, b.key.get()));
    log_times[&b] = fs::last_write_time(b.dir / kLogFileName);
    auto s = open(b);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->checkpoint_use().loaded) << s->checkpoint_use().rejected.value_or("");
  }

  const size_t cases = testing::mutation_cases();
  size_t taken = 0;
  for (size_t n = 0; n < cases; ++n) {
    const uint64_t seed = testing::mutation_seed("brain.ckpt", n);
    const Base& b = bases[seed % bases.size()];
    testing::Mutator mutator(seed, b.fields, kCheckpointHeaderSize);
    std::string image = b.image;
    const std::string what = mutator.mutate(image);
    SCOPED_TRACE("case " + std::to_string(n) + ", seed " + std::to_string(seed) + ", " + b.name + ": " + what);
    spit(b.dir / kCheckpointFileName, testing::reseal(image, kLayout, b.key.get()));
    fs::last_write_time(b.dir / kLogFileName, log_times[&b]);
    env.set_mapped(mutator.rng()() % 2 == 0);
    auto s = open(b);
    ASSERT_TRUE(s);
    const VeskStorage::CheckpointUse& use = s->checkpoint_use();
    if (use.loaded) {
      ++taken;
    } else {
      ASSERT_TRUE(use.rejected.has_value());
      EXPECT_FALSE(use.rejected->empty());
      EXPECT_FALSE(fs::exists(b.dir / kCheckpointFileName));
    }
    use_index(*s);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Some changes touch only what no reader can check (a strength, a time).
  if (cases >= 200) {
    EXPECT_GT(taken, 0u);
  }
}

// A keyed store's file changed by a writer without the key, its checksums
// made to hold again: whatever changed, it is turned down, and the open
// scans the whole log; only the file as written is taken.
TEST(RecordLogCheckpointMutation, AKeyedFileChangedWithoutTheKeyIsTurnedDown) {
  TempDir root;
  const StoreKey key = test_key();
  const fs::path dir = root.path() / "keyed";
  {
    auto s = VeskStorage::open_locked(dir, key, Env::Default());
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE((*s)->finish_open(log_sdr_grams).ok());
    for (const LogEntry& e : varied_entries()) ASSERT_TRUE((*s)->append(e).ok());
    ASSERT_TRUE((*s)->close().ok());
  }
  const std::string stored = slurp(dir / kCheckpointFileName);
  const fs::file_time_type log_time = fs::last_write_time(dir / kLogFileName);
  // The header's counts and each section's length.
  std::vector<MutableField> fields = {{24, 8}, {40, 8}, {48, 8}, {56, 8}};
  for (size_t at = kCheckpointHeaderSize; at + kCheckpointSectionHeadSize <= stored.size();) {
    fields.push_back({at, 8});
    at += kCheckpointSectionHeadSize + get_le<uint64_t>(stored.data() + at);
  }
  ExactViewEnv env;
  const size_t cases = testing::mutation_cases();
  for (size_t n = 0; n < cases; ++n) {
    const uint64_t seed = testing::mutation_seed("brain.ckpt without the key", n);
    testing::Mutator mutator(seed, fields, kCheckpointHeaderSize);
    std::string changed = stored;
    const std::string what = mutator.mutate(changed);
    changed = testing::rechecksum(std::move(changed), kLayout);
    SCOPED_TRACE("case " + std::to_string(n) + ", seed " + std::to_string(seed) + ": " + what);
    spit(dir / kCheckpointFileName, changed);
    fs::last_write_time(dir / kLogFileName, log_time);
    auto s = VeskStorage::open_locked(dir, key, env);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE((*s)->finish_open(log_sdr_grams).ok());
    EXPECT_EQ((*s)->checkpoint_use().loaded, changed == stored);
    EXPECT_NE((*s)->checkpoint_use().loaded, (*s)->checkpoint_use().rejected.has_value());
    if (::testing::Test::HasFailure()) return;
  }
}

// Each packed SDR's bytes behind its header set to 0xFF, or to 0x00, one
// slot at a time, its header kept and the checksums made to hold: a form
// whose counts then disagree with its bytes (the coded form's code, the
// grams form's list widths) is turned down, one whose bytes are positions
// whatever they hold is taken, and neither reads outside its bytes.
TEST(RecordLogCheckpointMutation, PackedBytesOfAllOnesOrZerosAreTurnedDownOrUsedSafely) {
  TempDir root;
  ExactViewEnv env;
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    const StoreKey key = keyed ? test_key() : nullptr;
    const fs::path dir = root.path() / (keyed ? "keyed" : "plain");
    {
      auto s = VeskStorage::open_locked(dir, key, Env::Default());
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE((*s)->finish_open(log_sdr_grams).ok());
      for (const LogEntry& e : varied_entries()) ASSERT_TRUE((*s)->append(e).ok());
      ASSERT_TRUE((*s)->close().ok());
    }
    write_every_form(dir, key);
    const std::string image = testing::unseal_image(slurp(dir / kCheckpointFileName), kLayout, key.get());
    const fs::file_time_type log_time = fs::last_write_time(dir / kLogFileName);
    // Each slot's packed SDR: where its bytes start and end in the image.
    struct Packed {
      size_t at, end;
      PackedSdr::Form form;
    };
    std::vector<Packed> packed;
    const size_t body = kCheckpointHeaderSize + kCheckpointSectionHeadSize;
    size_t p = body + kCheckpointSectionBodyHead;
    for (uint32_t i = 0, n = get_le<uint32_t>(image.data() + body); i < n; ++i) {
      const size_t k = get_le<uint16_t>(image.data() + p);
      const size_t at = p + kCheckpointSlotFixedSize + ((k + 7) & ~size_t{7});
      const size_t size = get_le<uint32_t>(image.data() + p + 4);
      packed.push_back({at, at + size, static_cast<PackedSdr::Form>(image[at + 6])});
      p = at + size;
    }
    ASSERT_EQ(packed.size(), 8u);
    for (const Packed& slot : packed) {
      for (char fill : {'\xff', '\0'}) {
        SCOPED_TRACE("form " + std::to_string(int(slot.form)) + (fill ? ", 0xFF" : ", 0x00"));
        std::string changed = image;
        std::fill(changed.begin() + static_cast<ptrdiff_t>(slot.at + PackedSdr::kHeaderSize),
                  changed.begin() + static_cast<ptrdiff_t>(slot.end), fill);
        if (changed == image) continue;  // no positions
        spit(dir / kCheckpointFileName, testing::reseal(changed, kLayout, key.get()));
        fs::last_write_time(dir / kLogFileName, log_time);
        auto s = VeskStorage::open_locked(dir, key, env);
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE((*s)->finish_open(log_sdr_grams).ok());
        const VeskStorage::CheckpointUse& use = (*s)->checkpoint_use();
        if (slot.form == PackedSdr::Form::kCoded || slot.form == PackedSdr::Form::kGrams) {
          EXPECT_EQ(use.rejected.value_or(""), "a section does not parse");
        }
        EXPECT_NE(use.loaded, use.rejected.has_value());
        use_index(**s);
      }
    }
  }
}

}  // namespace
}  // namespace vesk
