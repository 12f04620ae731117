// The administrative record changes (JSON import, namespace move, promotion,
// salience) on a journal that fails, and the tables an import keeps in step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "base/interrupt_check.h"
#include "model/record_json.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::TempDir;

class RecordAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Vesk::open(dir_.path(), std::nullopt, env_);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    store_ = std::move(*opened);
  }
  std::string store(std::string content, std::string ns = "default") {
    StoreRequest r;
    r.content = std::move(content);
    r.namespace_ = std::move(ns);
    auto id = store_->store(std::move(r));
    EXPECT_TRUE(id.ok()) << id.status().message();
    return id.ok() ? *id : std::string();
  }
  // Wraps a single record in brackets, since the import reads an array.
  static std::string json_of(const Record& r) {
    std::string out = "[";
    serialize_record(r, out);
    return out + "]";
  }

  TempDir dir_;
  FaultEnv env_;
  std::unique_ptr<Vesk> store_;
};

TEST_F(RecordAdminTest, AnImportReplacesEveryTableEntryOfTheRecordItReplaces) {
  Record r;
  // Both imports use this id, while text, tags and vesk_id all differ, so an entry left over from
  // the first would show in one of the tables.
  r.id = "aaaaaaaaaaaa";
  r.content = "apricot orchard";
  r.tags = {"fruit"};
  r.vesk_id = "old-name";
  ASSERT_TRUE(store_->import_json(json_of(r)).ok());
  r.content = "walnut grove";
  r.tags = {"nut"};
  r.vesk_id = "new-name";
  // A replaced record counts as imported, so the result is 1.
  ASSERT_EQ(*store_->import_json(json_of(r)), 1u);

  const SearchIndexes& ix = store_->indexes();
  EXPECT_TRUE(ix.tags.read()->ids_with("fruit").empty());
  EXPECT_EQ(ix.tags.read()->ids_with("nut"), std::vector<std::string>{"aaaaaaaaaaaa"});
  // A size of one in each index means the old text's entry was replaced, not joined by a second.
  EXPECT_EQ(ix.ngram.read()->size(), 1u);
  EXPECT_EQ(ix.terms.read()->size(), 1u);
  EXPECT_EQ(ix.sdr_index->size(), 1u);
  EXPECT_EQ(ix.record_sdrs.read()->size(), 1u);
  auto ids = store_->record_state().id_map.read();
  EXPECT_EQ(ids->find("old-name"), nullptr);
  ASSERT_NE(ids->find("new-name"), nullptr);
  EXPECT_EQ(*ids->find("new-name"), "aaaaaaaaaaaa");
}

TEST_F(RecordAdminTest, AFailedJournalWriteChangesNothing) {
  const std::string a = store("the record that would move");
  const std::string b = store("the record linked to it");
  // The link is made while the journal still works, so the checks at the end can tell whether the
  // failed move cut either end of it.
  ASSERT_TRUE(store_->connect(a, b).ok());
  Record imported;
  imported.id = "bbbbbbbbbbbb";
  imported.content = "an imported record";

  // The fault stays armed through all four calls. The same failure is reported as OS by the move
  // and the promotion, but as Runtime by the salience mark and the import.
  env_.tear_writes_after("brain.cog", 0);
  auto moved = store_->move_record(a, "work");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.status().kind(), ErrorKind::OS);
  auto promoted = store_->promote_record(a);
  ASSERT_FALSE(promoted.ok());
  EXPECT_EQ(promoted.status().kind(), ErrorKind::OS);
  auto marked = store_->mark_record_salience(a, 0.5, "why");
  ASSERT_FALSE(marked.ok());
  EXPECT_EQ(marked.status().kind(), ErrorKind::Runtime);
  auto count = store_->import_json(json_of(imported));
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.status().kind(), ErrorKind::Runtime);
  env_.clear();

  // A copy taken after the failures: each field below is one that a call above would have changed.
  const Record held = *store_->get(a);
  EXPECT_EQ(held.namespace_, "default");
  EXPECT_EQ(held.level, Level::Working);
  EXPECT_EQ(held.salience, 0.0f);
  EXPECT_FALSE(held.metadata.contains("salience_marked_at"));
  EXPECT_TRUE(held.connections.contains(b));
  EXPECT_TRUE(store_->get(b)->connections.contains(a));
  EXPECT_FALSE(store_->get("bbbbbbbbbbbb"));
  // Only the two stored records are indexed; the refused import left no entry behind.
  EXPECT_EQ(store_->indexes().ngram.read()->size(), 2u);
}

// Says stop once `stop_at` records are held, asking the store itself: a
// check made with a lock of the store held would never return.
class StopAtCount final : public InterruptCheck {
 public:
  StopAtCount(const Vesk& store, size_t stop_at) : store_(store), stop_at_(stop_at) {}
  // A stop_at of 0 is met by an empty store, so such a check stops the import the first time it is
  // asked.
  bool stop_requested() override { return store_.count() >= stop_at_; }

 private:
  const Vesk& store_;
  size_t stop_at_;
};

TEST_F(RecordAdminTest, AnInterruptedImportKeepsWholeRecordsUpToItsStop) {
  // The import writes its records in batches (of a time's worth, so their
  // size depends on the machine) and asks the check between them: the stop
  // falls at the first batch boundary at or past 1,000 records.
  std::vector<Record> records(2500);
  for (size_t i = 0; i < records.size(); ++i) {
    char id[16];
    // One letter and eleven zero-padded digits make twelve characters, which fit the buffer with
    // the terminator.
    std::snprintf(id, sizeof id, "r%011zu", i);
    records[i].id = id;
    records[i].content = "imported record number " + std::to_string(i);
    records[i].tags = {"t" + std::to_string(i % 5)};
  }
  std::string text;
  serialize_record_array(records, text);

  // The check is asked before the first batch is written, so nothing is kept and the same text can
  // be imported afresh below.
  StopAtCount at_once(*store_, 0);
  EXPECT_EQ(store_->import_json(text, at_once).status().message(), "Interrupted");
  EXPECT_EQ(store_->count(), 0u);

  StopAtCount after_first_piece(*store_, 1000);
  Result<uint64_t> stopped = store_->import_json(text, after_first_piece);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.status().message(), "Interrupted");
  // False for a missing record as well as for one whose text or tags differ, so a half-written
  // record cannot pass as held.
  const auto held_as_imported = [&](size_t i) {
    std::optional<Record> held = store_->get(records[i].id);
    return held && held->content == records[i].content && held->tags == records[i].tags;
  };
  const size_t kept = store_->count();
  EXPECT_GE(kept, 1000u);
  EXPECT_LT(kept, records.size());
  // Records are taken in the order of the array, so exactly the first `kept` of them are there,
  // with no gap and none beyond.
  for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(held_as_imported(i), i < kept) << i;
  EXPECT_EQ(store_->indexes().ngram.read()->size(), kept);
  // Tag "t0" is on indexes 0, 5, 10 and so on, so its count is kept / 5 rounded up: 1,000 kept
  // gives 200, and 1,001 gives 201 because index 1,000 has it too.
  EXPECT_EQ(store_->indexes().tags.read()->ids_with("t0").size(), (kept + 4) / 5);

  // What an interrupted import kept, the journal kept.
  ASSERT_TRUE(store_->close().ok());
  store_.reset();
  auto reopened = Vesk::open(dir_.path(), std::nullopt, env_);
  ASSERT_TRUE(reopened.ok());
  store_ = std::move(*reopened);
  EXPECT_EQ(store_->count(), kept);
  // The same prefix must come back from disk, not merely the same number of records.
  for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(held_as_imported(i), i < kept) << i;
}

TEST_F(RecordAdminTest, ANanSalienceIsRefusedBeforeAnyChange) {
  const std::string a = store("a record of some salience");
  // NaN compares false with every number, so a plain range comparison cannot be relied on to catch
  // it. No fault is armed here: the error comes from the value alone.
  auto marked = store_->mark_record_salience(a, std::nan(""));
  ASSERT_FALSE(marked.ok());
  EXPECT_EQ(marked.status().kind(), ErrorKind::Runtime);
  // A mark would leave this entry in the metadata; its absence shows that the refusal came first.
  EXPECT_FALSE(store_->get(a)->metadata.contains("salience_marked_at"));
}

}  // namespace
}  // namespace vesk
