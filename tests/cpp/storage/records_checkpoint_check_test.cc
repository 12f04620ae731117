// The check of the records an open takes from records.ckpt: a file whose
// checksums hold but whose records the journal does not bear out never gets
// one of them written into the journal; the write is refused, the journal's
// copy handed back for memory, the file kept aside and the change reported.
// A file the journal bears out, or a record whose only frame is damaged,
// writes as before.
#include "storage/records_checkpoint_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/record_json.h"
#include "storage/cognitive_store.h"
#include "storage/records_checkpoint.h"
#include "storage/records_checkpoint_format.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

const std::string kCkpt = "records.ckpt";

std::string id_of(int i) {
  char buf[13];
  std::snprintf(buf, sizeof buf, "%012x", 0xb0000 + i);
  return buf;
}

Record note(int i) {
  Record r;
  r.id = id_of(i);
  r.content = "the kiln note " + std::to_string(i);
  r.created_at = r.last_activated = 1700000000.0 + i;
  r.tags = {"kiln"};
  r.metadata.insert_or_assign("k", "v" + std::to_string(i));
  return r;
}

// A journal of records written alone, in batches and in a mutation batch,
// some patched, then `padding` more, then closed with its checkpoint
// written.
void seed(const fs::path& dir, const StoreKey& key, int padding = 0) {
  auto s = CognitiveStore::open(dir, key, Env::Default());
  ASSERT_TRUE(s.ok()) << s.status().message();
  std::string json;
  for (int i = 0; i < 4; ++i) {
    json.clear();
    serialize_record(note(i), json);
    ASSERT_TRUE((*s)->append_cognitive_frame(FrameKind::kRecordInsert, json, false).ok());
  }
  ASSERT_TRUE((*s)->log_record_batch(std::vector<Record>{note(4), note(5), note(6)}).ok());
  ASSERT_TRUE((*s)->log_record_mutations(std::vector<Record>{note(7), note(8)}, {}).ok());
  RecordPatch patch;
  patch.record_id = id_of(1);
  patch.metadata["patched"] = "yes";
  patch.connections.push_back({id_of(2), 0.5f, "supports"});
  ASSERT_TRUE((*s)->log_record_patches(std::vector<RecordPatch>{patch}).ok());
  for (int i = 0; i < padding; ++i) {
    Record r = note(100 + i);
    r.content += std::string(500, 'p');
    ASSERT_TRUE((*s)->log_record_batch(std::vector<Record>{r}).ok());
  }
  ASSERT_TRUE((*s)->close().ok());
  ASSERT_TRUE((*s)->write_records_checkpoint().ok());
}

// Rewrites the checkpoint as its writer would after `change`, checksums and
// all, for the journal it was written for.
void craft(const fs::path& dir, const StoreKey& key, const std::function<void(LoadedRecordsCheckpoint&)>& change) {
  auto journal = Env::Default().open(dir / "brain.cog", OpenMode::kRead);
  ASSERT_TRUE(journal.ok());
  auto stat = Env::Default().file_stat(dir / "brain.cog");
  auto snapshot = snapshot_identity(dir / "brain.snap", Env::Default());
  auto read = read_records_checkpoint(dir / kCkpt, key.get(), **journal, *stat, *snapshot, Env::Default());
  ASSERT_TRUE(read.ok()) << read.status().message();
  for (auto& [id, r] : read->records) r.links().entries();  // decoded, before the file changes
  RecordOriginMap origins;
  origins.adopt(read->origins);
  change(*read);
  for (const auto& [id, r] : read->records) {
    if (!origins.find(id)) origins.wrote(id, origins.find(id_of(0))->whole_at);
  }
  ASSERT_TRUE(write_records_checkpoint(dir / kCkpt, key.get(), read->cover, read->records, read->removed, origins,
                                       Env::Default())
                  .ok());
}

struct Session {
  std::unique_ptr<CognitiveStore> store;
  RecordMap records;
};

Session open_session(const fs::path& dir, const StoreKey& key) {
  Session out;
  auto s = CognitiveStore::open_for_replay(dir, key, Env::Default());
  EXPECT_TRUE(s.ok());
  auto loaded = (*s)->load_cognitive_state_checkpointed();
  EXPECT_TRUE(loaded.ok());
  EXPECT_EQ((*s)->records_checkpoint_rejected(), std::nullopt) << "its checksums hold";
  EXPECT_TRUE((*s)->finish_open(*(*s)->whole_frames_end(*loaded)).ok());
  out.store = std::move(s).value();
  out.records = std::move(loaded->records);
  return out;
}

std::vector<fs::path> kept_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(kCkpt + ".damaged-")) out.push_back(e.path());
  }
  return out;
}

// The journal replayed whole in a store object of its own.
RecordMap journal_records(const fs::path& dir, const StoreKey& key) {
  auto s = CognitiveStore::open(dir, key, Env::Default());
  EXPECT_TRUE(s.ok());
  auto loaded = (*s)->load_cognitive_state();
  EXPECT_TRUE(loaded.ok());
  return std::move(loaded->records);
}

TEST(RecordsCheckpointCheck, WhatTheJournalDoesNotBearOutIsNeverWrittenIntoIt) {
  struct Case {
    const char* name;
    std::function<void(LoadedRecordsCheckpoint&)> change;
    int written;  // the record the session then journals whole from memory
    bool refused;
    bool reloaded = refused;  // the journal's copy of some record is handed back
  };
  const std::vector<Case> cases = {
      {"as written", [](LoadedRecordsCheckpoint&) {}, 5, false},
      {"text of a record written alone",
       [](LoadedRecordsCheckpoint& c) { c.records.find_value(id_of(2))->content = "zebra forged text"; }, 2, true},
      {"level of a record of a batch",
       [](LoadedRecordsCheckpoint& c) { c.records.find_value(id_of(5))->level = Level::Identity; }, 5, true},
      {"metadata of a patched record",
       [](LoadedRecordsCheckpoint& c) { c.records.find_value(id_of(1))->metadata.insert_or_assign("patched", "no"); },
       1, true},
      {"a link of a record of a mutation batch",
       [](LoadedRecordsCheckpoint& c) { c.records.find_value(id_of(8))->set_connection(id_of(3), 1.0f, "supports"); },
       8, true},
      // Another record of the same frame is checked with the one written.
      {"a record beside the one written",
       [](LoadedRecordsCheckpoint& c) { c.records.find_value(id_of(6))->strength = 0.25f; }, 4, false, true},
      {"a record the journal never held",
       [](LoadedRecordsCheckpoint& c) {
         Record r = note(50);
         r.content = "zebra invented";
         c.records.insert_or_assign(r.id, r);
       },
       50, true},
      // Told to look at another record's frame: the replay bears it out.
      {"an origin naming another frame",
       [](LoadedRecordsCheckpoint& c) {
         Record r = *c.records.find_value(id_of(3));
         c.records.erase(id_of(3));
         c.records.insert_or_assign(r.id, r);
       },
       3, false},
  };
  for (bool keyed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (keyed ? ", keyed" : ", plain"));
      TempDir dir;
      const StoreKey key = keyed ? std::make_shared<const SecretKey>(SecretKey::random()) : nullptr;
      seed(dir.path(), key);
      const RecordMap before = journal_records(dir.path(), key);
      craft(dir.path(), key, c.change);
      Session s = open_session(dir.path(), key);

      // The session writes the record whole from memory, as a recall's
      // activations are journaled.
      Record from_memory = *s.records.find_value(id_of(c.written));
      from_memory.activation_count += 1;
      Status written = s.store->log_record_batch(std::vector<Record>{from_memory});
      EXPECT_EQ(written.ok(), !c.refused) << written.message();
      std::vector<CognitiveStore::Notice> notices = s.store->notices();
      if (!c.reloaded) {
        EXPECT_TRUE(notices.empty());
        EXPECT_FALSE(s.store->reload_pending());
        continue;
      }
      if (c.refused) {
        EXPECT_THAT(written.message(),
                    ::testing::StartsWith("records.ckpt gave a record the journal does not bear out"));
        // Refused until memory holds the journal's copies.
        EXPECT_FALSE(s.store->log_record_batch(std::vector<Record>{from_memory}).ok());
      }
      std::optional<CognitiveStore::Reload> reload = s.store->take_reload();
      ASSERT_TRUE(reload);
      if (c.written == 50) {
        EXPECT_EQ(reload->gone, std::vector<std::string>{id_of(50)});
      } else {
        ASSERT_FALSE(reload->records.empty());
        for (const Record& r : reload->records) EXPECT_TRUE(r == *before.find_value(r.id)) << r.id;
      }
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].surface, "checkpoint");
      const std::vector<fs::path> kept = kept_aside(dir.path());
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_FALSE(fs::exists(dir / kCkpt));
      EXPECT_THAT(notices[0].detail, ::testing::HasSubstr("; the file, kept as " + kept[0].filename().string() +
                                                          ", is not taken again, and the journal's copies were "
                                                          "loaded in their place"));
      s.store->reloaded_from_journal();
      for (const Record& r : reload->records) EXPECT_TRUE(s.store->log_record_batch(std::vector<Record>{r}).ok());
      ASSERT_TRUE(s.store->close().ok());
      // The journal holds what it held and what the session wrote, nothing
      // of the file's own.
      const RecordMap after = journal_records(dir.path(), key);
      EXPECT_FALSE(after.contains(id_of(50)));
      EXPECT_EQ(after.size(), before.size());
      for (const auto& [id, r] : after) {
        EXPECT_TRUE(r == (written.ok() && id == from_memory.id ? from_memory : *before.find_value(id))) << id;
      }
      if (!keyed) EXPECT_EQ(slurp(dir / "brain.cog").find("zebra"), std::string::npos);
    }
  }
}

// Bit rot in the only frame of a record after the file was written: the
// journal has no copy to compare with, and memory's stands.
TEST(RecordsCheckpointCheck, ARecordWhoseFrameIsDamagedKeepsMemorysCopy) {
  TempDir dir;
  seed(dir.path(), nullptr, 200);
  std::string bytes = slurp(dir / "brain.cog");
  ASSERT_GT(bytes.size() - bytes.find("the kiln note 2"), size_t{64} << 10) << "before the window the file hashes";
  const auto t = fs::last_write_time(dir / "brain.cog");
  bytes[bytes.find("the kiln note 2")] ^= 0x20;
  spit(dir / "brain.cog", bytes);
  fs::last_write_time(dir / "brain.cog", t);
  Session s = open_session(dir.path(), nullptr);
  Record from_memory = *s.records.find_value(id_of(2));
  EXPECT_EQ(from_memory.content, "the kiln note 2");
  EXPECT_TRUE(s.store->log_record_batch(std::vector<Record>{from_memory}).ok());
  EXPECT_TRUE(s.store->notices().empty());
  ASSERT_TRUE(s.store->close().ok());
  EXPECT_EQ(journal_records(dir.path(), nullptr).find_value(id_of(2))->content, "the kiln note 2");
}

}  // namespace
}  // namespace vesk
