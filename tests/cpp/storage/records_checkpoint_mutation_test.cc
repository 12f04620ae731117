// The records checkpoint's reader over damaged copies of good files, with
// every checksum made to hold again: each one is turned down with a reason
// (the load then replays the whole journal), or taken, and then every record
// it gave is read whole, its links decoded, without a read outside its
// bytes.
#include <gtest/gtest.h>

#include <map>

#include "model/record.h"
#include "model/record_json.h"
#include "storage/cognitive_store.h"
#include "storage/mutation.h"
#include "storage/records_checkpoint_format.h"
#include "storage/varied_records.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::ExactViewEnv;
using testing::MutableField;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::hex_id;
using testing::varied;

constexpr testing::SectionedLayout kLayout{kRecordsCheckpointHeaderSize, kRecordsCheckpointHeaderHashed};
const char* const kFiles[] = {"brain.cog", "brain.snap"};

// The counts, lengths and indexes of a plain image: the header's counts and
// measures, each section's length, kind, item count and table, each text's
// length, and every length, count and index of each record and removed id.
std::vector<MutableField> fields_of(const std::string& b) {
  std::vector<MutableField> out = {{24, 8}, {48, 8}, {56, 8}, {88, 8}, {96, 8}, {104, 8}};
  auto u16 = [&](size_t p) { return get_le<uint16_t>(b.data() + p); };
  auto u32 = [&](size_t p) { return get_le<uint32_t>(b.data() + p); };
  for (size_t at = kRecordsCheckpointHeaderSize; at + kRecordsCheckpointSectionHeadSize <= b.size();) {
    const size_t body = at + kRecordsCheckpointSectionHeadSize;
    const uint32_t kind = u32(body), n = u32(body + 4), table = u32(body + 8);
    out.insert(out.end(), {{at, 8}, {body, 4}, {body + 4, 4}, {body + 8, 4}, {body + table, 4}});
    size_t p = body + table + 4;
    for (uint32_t t = 0, texts = u32(body + table); t < texts; ++t) {
      out.push_back({p, 2});
      p += 2 + u16(p);
    }
    p = body + kRecordsCheckpointBodyHead;
    auto s32 = [&] {
      out.push_back({p, 4});
      p += 4 + u32(p);
    };
    for (uint32_t i = 0; i < n; ++i) {
      out.push_back({p, 2});
      p += 2 + u16(p);
      if (kind != kRecordsSectionRecords) continue;
      s32();  // content
      const uint8_t flags = static_cast<uint8_t>(b[p + 1]);
      out.insert(out.end(), {{p, 1}, {p + 1, 1}});
      p += 2 + 24;
      for (int bit = 1; bit <= 3; ++bit) p += flags & (1u << bit) ? 8 : 0;
      out.push_back({p, 4});
      const uint32_t tags = u32(p);
      p += 4;
      for (uint32_t t = 0; t < tags; ++t) s32();
      out.push_back({p, 4});  // content type
      p += 4;
      out.push_back({p, 4});
      const uint32_t entries = u32(p);
      p += 4;
      for (uint32_t e = 0; e < 2 * entries; ++e) s32();
      if (flags & (1u << 4)) s32();
      if (flags & (1u << 5)) s32();
      s32();  // namespace
      out.insert(out.end(), {{p, 4}, {p + 4, 4}});
      p += 8 + 24;
      out.push_back({p, 4});
      const uint32_t links = u32(p);
      p += 4;
      for (uint32_t l = 0; l < links; ++l) {
        out.push_back({p, 2});
        const uint16_t target = u16(p);
        p += 2 + (target == kRecordsCheckpointCanonicalTarget ? 6 : target) + 4;
        out.push_back({p, 1});
        const uint8_t sides = static_cast<uint8_t>(b[p]);
        p += 1;
        if (sides & 2) {
          out.push_back({p, 4});
          p += 4;
        }
      }
      // Where the record stands in the journal: its whole frame's offset,
      // then the count and offsets of the patch frames since.
      out.insert(out.end(), {{p, 8}, {p + 8, 4}});
      const uint32_t patches = u32(p + 8);
      p += 12;
      for (uint32_t k = 0; k < patches; ++k, p += 8) out.push_back({p, 8});
    }
    at = body + get_le<uint64_t>(b.data() + at);
  }
  return out;
}

// Everything an open and a session read of the records: each whole, its
// links decoded, written as JSON and read back.
void use_records(const CognitiveStore::LoadedState& state) {
  for (const auto& [id, r] : state.records) {
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id, r.id);
    size_t typed = 0;
    for (const LinkEntry& e : r.links().entries()) typed += (e.bits & LinkEntry::kTypeBit) != 0;
    std::string json;
    serialize_record(r, json);
    auto back = decode_record_payload(json);
    EXPECT_TRUE(back.ok()) << id << " " << back.status().message() << " " << json;
    (void)validate_held_record(r);
    (void)typed;
  }
}

struct Base {
  const char* name;
  StoreKey key;
  fs::path dir;
  std::string image;  // the good file, sections unsealed
  std::vector<MutableField> fields;
  std::map<std::string, fs::file_time_type> times;
};

TEST(RecordsCheckpointMutation, EveryChangedFileIsTurnedDownOrUsedSafely) {
  TempDir root;
  std::vector<Base> bases;
  for (bool keyed : {false, true}) {
    for (int records : {40, 1100}) {
      Base b{keyed ? (records > 1024 ? "keyed, two sections" : "keyed") : (records > 1024 ? "plain, two sections" : "plain"),
             keyed ? std::make_shared<const SecretKey>(SecretKey::random()) : nullptr,
             root.path() / std::to_string(bases.size()),
             {},
             {},
             {}};
      fs::create_directories(b.dir);
      {
        auto s = CognitiveStore::open(b.dir, b.key, Env::Default());
        ASSERT_TRUE(s.ok());
        std::vector<Record> batch;
        for (int i = 0; i < records; ++i) batch.push_back(varied(i));
        ASSERT_TRUE((*s)->log_record_batch(batch).ok());
        const std::vector<std::string> gone = {hex_id(5), hex_id(6)};
        ASSERT_TRUE((*s)->log_record_mutations(std::vector<Record>{varied(3)}, gone).ok());
        // A snapshot, then frames behind it: a removal and a write.
        ASSERT_TRUE((*s)->compact_cognitive_store().ok());
        ASSERT_TRUE((*s)->append_cognitive_frame(FrameKind::kRecordRemove, hex_id(7), false).ok());
        std::string json;
        serialize_record(varied(records + 1), json);
        ASSERT_TRUE((*s)->append_cognitive_frame(FrameKind::kRecordWrite, json, false).ok());
        ASSERT_TRUE((*s)->close().ok());
        ASSERT_TRUE((*s)->write_records_checkpoint().ok());
      }
      b.image = testing::unseal_image(slurp(b.dir / kRecordsCheckpointFileName), kLayout, b.key.get());
      b.fields = fields_of(b.image);
      for (const char* f : kFiles) b.times[f] = fs::last_write_time(b.dir / f);
      bases.push_back(std::move(b));
    }
  }
  ExactViewEnv env;
  // Opens the store at `b` as it was with the checkpoint `stored`: true when
  // the load took it.
  auto load = [&env](const Base& b, const std::string& stored) {
    spit(b.dir / kRecordsCheckpointFileName, stored);
    for (const auto& [f, t] : b.times) fs::last_write_time(b.dir / f, t);
    auto s = CognitiveStore::open_for_replay(b.dir, b.key, env);
    EXPECT_TRUE(s.ok()) << s.status().message();
    if (!s.ok()) return false;
    auto state = (*s)->load_cognitive_state_checkpointed();
    EXPECT_TRUE(state.ok()) << state.status().message();
    if (!state.ok()) return false;
    use_records(*state);
    const std::optional<std::string>& rejected = (*s)->records_checkpoint_rejected();
    if (rejected) {
      EXPECT_FALSE(rejected->empty());
      // With no record lost, a file the open did not take goes.
      auto settled = (*s)->settle_unused_records_checkpoint({});
      EXPECT_TRUE(settled.ok() && !*settled);
      EXPECT_FALSE(fs::exists(b.dir / kRecordsCheckpointFileName));
    }
    return !rejected.has_value();
  };
  for (const Base& b : bases) {
    SCOPED_TRACE(b.name);
    ASSERT_TRUE(load(b, testing::reseal(b.image, kLayout, b.key.get()))) << "the base as written is taken";
  }

  const size_t cases = testing::mutation_cases();
  size_t taken = 0;
  for (size_t n = 0; n < cases; ++n) {
    const uint64_t seed = testing::mutation_seed("records.ckpt", n);
    // The bases of two sections, whose records take longer to read, one
    // case in four.
    const Base& b = bases[2 * ((seed >> 1) % 2) + (seed % 4 == 0 ? 1 : 0)];
    testing::Mutator mutator(seed, b.fields, kRecordsCheckpointHeaderSize);
    std::string image = b.image;
    const std::string what = mutator.mutate(image);
    SCOPED_TRACE("case " + std::to_string(n) + ", seed " + std::to_string(seed) + ", " + b.name + ": " + what);
    env.set_mapped(mutator.rng()() % 2 == 0);
    taken += load(b, testing::reseal(image, kLayout, b.key.get()));
    if (::testing::Test::HasFailure()) return;
  }
  if (cases >= 200) {
    EXPECT_GT(taken, 0u);
  }
}

// A keyed store's file changed by a writer without the key, its checksums
// made to hold again: whatever changed, it is turned down, and the load is
// the whole replay's; only the file as written is taken.
TEST(RecordsCheckpointMutation, AKeyedFileChangedWithoutTheKeyIsTurnedDown) {
  TempDir root;
  const StoreKey key = std::make_shared<const SecretKey>(SecretKey::random());
  const fs::path dir = root.path() / "keyed";
  fs::create_directories(dir);
  {
    auto s = CognitiveStore::open(dir, key, Env::Default());
    ASSERT_TRUE(s.ok());
    std::vector<Record> batch;
    for (int i = 0; i < 1100; ++i) batch.push_back(varied(i));
    ASSERT_TRUE((*s)->log_record_batch(batch).ok());
    const std::vector<std::string> gone = {hex_id(5), hex_id(6)};
    ASSERT_TRUE((*s)->log_record_mutations(std::vector<Record>{varied(3)}, gone).ok());
    ASSERT_TRUE((*s)->close().ok());
    ASSERT_TRUE((*s)->write_records_checkpoint().ok());
  }
  const std::string stored = slurp(dir / kRecordsCheckpointFileName);
  const fs::file_time_type journal_time = fs::last_write_time(dir / "brain.cog");
  // The header's counts and measures and each section's length.
  std::vector<MutableField> fields = {{24, 8}, {48, 8}, {56, 8}, {88, 8}, {96, 8}, {104, 8}};
  for (size_t at = kRecordsCheckpointHeaderSize; at + kRecordsCheckpointSectionHeadSize <= stored.size();) {
    fields.push_back({at, 8});
    at += kRecordsCheckpointSectionHeadSize + get_le<uint64_t>(stored.data() + at);
  }
  ASSERT_GE(fields.size(), 9u) << "three sections";
  ExactViewEnv env;
  const size_t cases = testing::mutation_cases();
  for (size_t n = 0; n < cases; ++n) {
    const uint64_t seed = testing::mutation_seed("records.ckpt without the key", n);
    testing::Mutator mutator(seed, fields, kRecordsCheckpointHeaderSize);
    std::string changed = stored;
    const std::string what = mutator.mutate(changed);
    changed = testing::rechecksum(std::move(changed), kLayout);
    SCOPED_TRACE("case " + std::to_string(n) + ", seed " + std::to_string(seed) + ": " + what);
    spit(dir / kRecordsCheckpointFileName, changed);
    fs::last_write_time(dir / "brain.cog", journal_time);
    auto s = CognitiveStore::open_for_replay(dir, key, env);
    ASSERT_TRUE(s.ok()) << s.status().message();
    auto state = (*s)->load_cognitive_state_checkpointed();
    ASSERT_TRUE(state.ok()) << state.status().message();
    EXPECT_EQ(!(*s)->records_checkpoint_rejected().has_value(), changed == stored);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace vesk
