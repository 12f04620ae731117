#include "storage/journal_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "base/coding.h"
#include "base/crc32.h"
#include "model/journal_patch.h"
#include "model/json_codec.h"
#include "model/record_json.h"
#include "storage/cognitive_journal_format.h"
#include "storage/cognitive_store.h"
#include "storage/journal_walk.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

struct Frame {
  uint8_t kind;
  uint64_t offset;
  std::string stored;
};

std::string json_of(const Record& r) {
  std::string s;
  serialize_record(r, s);
  return s;
}

// What a replay leaves: the map in its order, the removed ids, the frames
// it could not use and the unsealing outcome.
struct Outcome {
  std::vector<std::string> records;  // each record's JSON, in map order
  std::vector<std::string> removed;  // sorted
  std::vector<uint64_t> unreadable;
  uint64_t unsealed = 0;
  std::string unseal_error;

  bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(const RecordMap& records, const StringSet& removed) {
  Outcome o;
  for (const auto& [id, r] : records) o.records.push_back(id + "=" + json_of(r));
  o.removed.assign(removed.begin(), removed.end());
  std::sort(o.removed.begin(), o.removed.end());
  return o;
}

// The plain form: each frame unsealed, read and applied before the next.
Outcome apply_one_by_one(const std::vector<Frame>& frames, const SecretKey* key) {
  RecordMap records;
  StringSet removed;
  Outcome o;
  Status first_error;
  for (const Frame& f : frames) {
    std::string plain = f.stored;
    if (key) {
      auto unsealed = unseal_payload(key, f.stored);
      if (!unsealed.ok()) {
        if (first_error.ok()) first_error = unsealed.status();
        o.unreadable.push_back(f.offset);
        continue;
      }
      ++o.unsealed;
      plain = *unsealed;
    }
    bool ok = true;
    switch (static_cast<FrameKind>(f.kind)) {
      case FrameKind::kRecordInsert:
      case FrameKind::kRecordWrite: {
        auto r = decode_record_payload(plain);
        if ((ok = r.ok())) records.insert_or_assign(r->id, *r);
        break;
      }
      case FrameKind::kRecordRemove:
        if ((ok = plain.size() >= kFrameIdSize)) {
          records.erase(plain.substr(0, kFrameIdSize));
          removed.insert(plain.substr(0, kFrameIdSize));
        }
        break;
      case FrameKind::kRecordBatch: {
        auto list = json_parse<std::vector<Record>>(plain);  // on one thread
        if ((ok = list.ok()))
          for (Record& r : *list) records.insert_or_assign(r.id, r);
        break;
      }
      case FrameKind::kRecordPatches: {
        auto patches = parse_record_patches(plain);
        if ((ok = patches.ok())) apply_record_patches(records, *patches);
        break;
      }
      case FrameKind::kMutationBatch: {
        auto batch = json_parse<CognitiveMutationBatch>(plain);  // on one thread
        if ((ok = batch.ok())) {
          removed.insert(batch->deletions.begin(), batch->deletions.end());
          apply_mutation_batch(records, *batch);
        }
        break;
      }
    }
    if (!ok) o.unreadable.push_back(f.offset);
  }
  Outcome whole = outcome_of(records, removed);
  whole.unreadable = o.unreadable;
  whole.unsealed = o.unsealed;
  whole.unseal_error = first_error.message();
  return whole;
}

Outcome replay(const std::vector<Frame>& frames, const SecretKey* key) {
  RecordMap records;
  StringSet removed;
  JournalReplay r(records, removed, key);
  for (const Frame& f : frames) {
    // A large payload comes in a buffer of its own, as the journal's walk
    // hands it over.
    std::string own = f.stored.size() > (size_t{1} << 20) ? f.stored : std::string();
    r.add(own.empty() ? JournalFrameView{f.kind, f.offset, f.stored}
                      : JournalFrameView{f.kind, f.offset, own, 0, &own});
  }
  r.finish();
  Outcome o = outcome_of(records, removed);
  o.unreadable = r.unreadable();
  o.unsealed = r.unsealed();
  o.unseal_error = r.unseal_error().message();
  return o;
}

// A journal of every frame kind over a few dozen ids, so that later frames
// replace, patch and remove what earlier ones wrote; large texts make it
// span many batches. Some frames do not read as their kind's form, and in a
// keyed journal some do not unseal. Three are a maintenance pass's batch,
// large enough to be applied a part at a time: one whole, one whose middle
// record is not in the writer's form (read on one thread) and one whose
// middle does not read at all.
std::vector<Frame> random_journal(uint32_t seed, const SecretKey* key) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto id_of = [&] {
    std::string id = "rec" + std::to_string(pick(40));
    id.resize(kFrameIdSize, 'x');
    return id;
  };
  auto record = [&] {
    Record r;
    r.id = id_of();
    r.content = std::string(1000 + pick(20000), static_cast<char>('a' + pick(26))) + " v" + std::to_string(rng());
    r.created_at = 1700000000.0 + pick(1000);
    r.strength = static_cast<float>(pick(100)) / 100.0f;
    r.metadata.insert_or_assign("k" + std::to_string(pick(3)), std::to_string(pick(9)));
    for (int i = pick(4); i > 0; --i) r.set_connection(id_of(), 0.5f, "associative");
    return r;
  };
  std::vector<Frame> frames;
  uint64_t offset = kJournalHeaderSize;
  for (int i = 0; i < 700; ++i) {
    Frame f;
    f.kind = static_cast<uint8_t>(1 + pick(6));
    const bool large = i == 100 || i == 250 || i == 400;  // a maintenance pass's batch, of megabytes
    if (large) f.kind = static_cast<uint8_t>(FrameKind::kMutationBatch);
    std::string payload;
    switch (static_cast<FrameKind>(f.kind)) {
      case FrameKind::kRecordInsert:
      case FrameKind::kRecordWrite:
        serialize_record(record(), payload);
        break;
      case FrameKind::kRecordRemove:
        payload = id_of();
        break;
      case FrameKind::kRecordBatch: {
        std::vector<Record> list(1 + pick(3));
        for (Record& r : list) r = record();
        serialize_record_array(list, payload);
        break;
      }
      case FrameKind::kRecordPatches: {
        std::vector<RecordPatch> patches(1 + pick(2));
        for (RecordPatch& p : patches) {
          p.record_id = id_of();
          p.metadata.insert_or_assign("patched", std::to_string(i));
          p.connections.push_back(TypedConnectionPatch{id_of(), 0.25f, "family"});
        }
        serialize_record_patches(patches, payload);
        break;
      }
      case FrameKind::kMutationBatch: {
        std::vector<Record> upserts(large ? 600 : pick(3));
        for (Record& r : upserts) r = record();
        std::vector<std::string> deletions(pick(3));
        for (std::string& d : deletions) d = id_of();
        serialize_mutation_batch(std::span<const Record>(upserts), deletions, payload);
        if (i == 250) payload.insert(payload.find(R"(},{"id":")", payload.size() / 2) + 2, " ");
        if (i == 400) payload[payload.size() / 2] = '\x01';
        break;
      }
    }
    if (pick(25) == 0) payload = payload.substr(0, payload.size() / 2);  // does not read as its kind
    if (key) {
      auto sealed = seal_payload(key, payload);
      EXPECT_TRUE(sealed.ok());
      f.stored = *sealed;
      if (pick(40) == 0) f.stored[f.stored.size() / 2] ^= 1;  // does not unseal
    } else {
      f.stored = std::move(payload);
    }
    f.offset = offset;
    offset += kFrameHeadSize + f.stored.size();
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST(JournalReplay, LeavesWhatApplyingEachFrameInTurnLeaves) {
  const SecretKey secret = SecretKey::random();
  struct Case {
    const char* name;
    const SecretKey* key;
    int threads;  // 1: the caller reads every batch; few: the walk waits on the pool
  };
  for (const Case& c : {Case{"plain", nullptr, 8}, Case{"plain, one thread", nullptr, 1},
                        Case{"plain, two threads", nullptr, 2}, Case{"keyed", &secret, 4}}) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      const std::vector<Frame> frames = random_journal(seed, c.key);
      const Outcome expected = apply_one_by_one(frames, c.key);
      ASSERT_FALSE(expected.records.empty());
      ASSERT_FALSE(expected.removed.empty());
      ASSERT_FALSE(expected.unreadable.empty());
      ASSERT_TRUE(std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.stored.size() > (size_t{4} << 20); }));
      tbb::task_arena arena(c.threads);
      arena.execute([&] { EXPECT_EQ(replay(frames, c.key), expected); });
    }
  }
}


// The journal file of `frames`: a header, then each frame's head (kind,
// length, CRC of the stored payload) and payload.
std::string journal_file_of(const std::vector<Frame>& frames) {
  std::string bytes(kJournalHeaderSize, '\0');
  for (const Frame& f : frames) {
    EXPECT_EQ(f.offset, bytes.size());
    bytes.push_back(static_cast<char>(f.kind));
    put_le<uint32_t>(&bytes, static_cast<uint32_t>(f.stored.size()));
    put_le<uint32_t>(&bytes, crc32_ieee(f.stored));
    bytes += f.stored;
  }
  return bytes;
}

// A journal file replayed as a load replays it: the heads walked (the file
// read ahead, the payloads taken where they lie), the CRCs checked on the
// pool, and from a frame whose CRC does not match on, frame by frame past
// the damage.
Outcome replay_file(const fs::path& path, const SecretKey* key, bool leave_large_unread) {
  auto file = Env::Default().open(path, OpenMode::kRead);
  EXPECT_TRUE(file.ok());
  const uint64_t size = *(*file)->size();
  RecordMap records;
  StringSet removed;
  JournalReplay r(records, removed, key, nullptr, file->get());
  auto heads = walk_journal_heads(
      **file, kJournalHeaderSize, size,
      [&](const JournalFrameView& f) {
        r.add(f, /*check_crc=*/true);
        return !r.stopped();
      },
      leave_large_unread ? static_cast<uint8_t>(FrameKind::kMutationBatch) : 0,
      leave_large_unread ? kJournalReplayPartedBytes : UINT64_MAX);
  r.finish();
  EXPECT_TRUE(heads.ok());
  EXPECT_TRUE(r.read_error().ok());
  if (const uint64_t from = r.mismatch().value_or(*heads); from < size) {
    r.resume();
    auto walk = walk_journal(**file, from, size, [&](const JournalFrameView& f) { r.add(f); });
    r.finish();
    EXPECT_TRUE(walk.ok());
  }
  Outcome o = outcome_of(records, removed);
  o.unreadable = r.unreadable();
  o.unsealed = r.unsealed();
  o.unseal_error = r.unseal_error().message();
  return o;
}

TEST(JournalReplay, AJournalFileReadAheadLeavesWhatApplyingEachFrameInTurnLeaves) {
  // The file is read ahead in chunks of a mebibyte: frames lie within one,
  // across two, or are longer than one (the large batches, when not left
  // unread). A frame whose CRC does not match (one lying across two chunks)
  // is passed over, and nothing else.
  const SecretKey secret = SecretKey::random();
  struct Case {
    const char* name;
    const SecretKey* key;
    int threads;
    bool leave_large_unread;
  };
  constexpr uint64_t kChunk = uint64_t{1} << 20;
  for (const Case& c : {Case{"plain", nullptr, 8, true}, Case{"plain, one thread", nullptr, 1, true},
                        Case{"plain, two threads, large batches read", nullptr, 2, false},
                        Case{"keyed", &secret, 4, true}}) {
    const std::vector<Frame> frames = random_journal(3, c.key);
    const std::string bytes = journal_file_of(frames);
    // The first frame after the fourth chunk's start whose payload spans it.
    size_t damaged = 0;
    while (frames[damaged].offset + kFrameHeadSize > kJournalHeaderSize + 4 * kChunk ||
           frames[damaged].offset + kFrameHeadSize + frames[damaged].stored.size() <= kJournalHeaderSize + 4 * kChunk) {
      ++damaged;
    }
    for (const bool damage : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (damage ? ", a damaged frame" : ""));
      std::vector<Frame> applied = frames;
      std::string file = bytes;
      if (damage) {
        applied.erase(applied.begin() + static_cast<std::ptrdiff_t>(damaged));
        file[kJournalHeaderSize + 4 * kChunk] ^= 0x20;
      }
      testing::TempDir dir;
      testing::spit(dir / "j", file);
      const Outcome expected = apply_one_by_one(applied, c.key);
      tbb::task_arena arena(c.threads);
      arena.execute([&] { EXPECT_EQ(replay_file(dir / "j", c.key, c.leave_large_unread), expected); });
    }
  }
}

}  // namespace
}  // namespace vesk
