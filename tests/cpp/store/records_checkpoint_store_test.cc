// The records checkpoint at the store's edges the Python tests cannot reach
// (its sections rewritten with their checksums, sealed ones included): a
// file whose checksums hold but whose copy of a record's text differs from
// the journal's never puts that text into the journal, whatever the session
// does with the record; the store answers with the journal's copy once a
// write met it, and says so in the startup report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "storage/key_file.h"
#include "storage/records_checkpoint.h"
#include "storage/test_dir.h"
#include "store/vesk.h"

namespace vesk {
namespace {

using testing::slurp;
using testing::TempDir;

const std::string kForged = "zebra text the journal never held";

Result<std::unique_ptr<Vesk>> open(const fs::path& dir, const char* password) {
  return password ? Vesk::open(dir, password) : Vesk::open(dir, std::nullopt);
}

// The store's records.ckpt with the content of record `id` changed, written
// again as the writer does: every checksum holds, sealed sections sealed.
void forge_text(const fs::path& dir, const char* password, const std::string& id) {
  Result<StoreKey> key = password ? open_store_key(dir, password, Env::Default()) : Result<StoreKey>(StoreKey());
  ASSERT_TRUE(key.ok());
  auto journal = Env::Default().open(dir / "brain.cog", OpenMode::kRead);
  ASSERT_TRUE(journal.ok());
  auto stat = Env::Default().file_stat(dir / "brain.cog");
  auto snapshot = snapshot_identity(dir / "brain.snap", Env::Default());
  auto read = read_records_checkpoint(dir / "records.ckpt", key->get(), **journal, *stat, *snapshot, Env::Default());
  ASSERT_TRUE(read.ok()) << read.status().message();
  for (auto& [rid, r] : read->records) r.links().entries();
  RecordOriginMap origins;
  origins.adopt(read->origins);
  read->records.find_value(id)->content = kForged;
  ASSERT_TRUE(write_records_checkpoint(dir / "records.ckpt", key->get(), read->cover, read->records, read->removed,
                                       origins, Env::Default())
                  .ok());
}

std::vector<std::string> checkpoint_events(const Vesk& v) {
  std::vector<std::string> out;
  for (const StartupValidationEvent& e : v.startup_report().events) {
    if (e.surface == "checkpoint") out.push_back(e.detail.value_or(""));
  }
  return out;
}

TEST(RecordsCheckpointStore, AForgedTextNeverReachesTheJournal) {
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    // What the session does with the forged record: a recall's activations
    // (journaled by the close), or an update, refused once and then made
    // on the journal's copy.
    for (bool update : {false, true}) {
      SCOPED_TRACE(std::string(password ? "encrypted" : "plain") + (update ? ", update" : ", recall"));
      TempDir tmp;
      const fs::path dir = tmp / "store";
      std::string id;
      {
        auto v = open(dir, password);
        ASSERT_TRUE(v.ok());
        for (int i = 0; i < 30; ++i) {
          StoreRequest r;
          r.content = "note number " + std::to_string(i) + " about the kiln and its glaze";
          auto stored = (*v)->store(std::move(r));
          ASSERT_TRUE(stored.ok());
          if (i == 7) id = *stored;
        }
        ASSERT_TRUE((*v)->close().ok());
      }
      forge_text(dir, password, id);
      {
        auto v = open(dir, password);
        ASSERT_TRUE(v.ok());
        EXPECT_TRUE(checkpoint_events(**v).empty()) << "its checksums hold";
        if (update) {
          RecordUpdate change;
          change.tags = std::vector<std::string>{"edited"};
          auto refused = (*v)->update(id, change);
          ASSERT_FALSE(refused.ok());
          EXPECT_THAT(refused.status().message(), ::testing::HasSubstr("does not bear out"));
          EXPECT_EQ((*v)->get(id)->content, "note number 7 about the kiln and its glaze");
          ASSERT_TRUE((*v)->update(id, change).ok());
          EXPECT_EQ((*v)->get(id)->tags, std::vector<std::string>{"edited"});
          EXPECT_EQ(checkpoint_events(**v).size(), 1u);
        } else {
          (void)(*v)->recall("zebra");
          (void)(*v)->recall("note number 7");
        }
        ASSERT_TRUE((*v)->close().ok());
        EXPECT_EQ(checkpoint_events(**v).size(), 1u);
        EXPECT_THAT(checkpoint_events(**v)[0], ::testing::StartsWith("records.ckpt: 1 record it gave the journal "
                                                                     "does not bear out (the first: " + id + ")"));
      }
      if (!password) {
        EXPECT_EQ(slurp(dir / "brain.cog").find("zebra"), std::string::npos);
      }
      // The next open, with a checkpoint the close wrote from the journal,
      // and without it, holds the journal's text.
      for (bool whole : {false, true}) {
        if (whole) fs::remove(dir / "records.ckpt");
        auto v = open(dir, password);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ((*v)->get(id)->content, "note number 7 about the kiln and its glaze");
        EXPECT_TRUE(checkpoint_events(**v).empty());
        ASSERT_TRUE((*v)->close().ok());
      }
    }
  }
}

}  // namespace
}  // namespace vesk
