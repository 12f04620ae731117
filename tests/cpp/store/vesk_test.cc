/*
 * Checks opening, repairing, flushing and closing a store, mostly by preparing or damaging its
 * files and then looking at what the next open makes of them. Helpers write journal frames and
 * record log entries with no store open, and others take the raw files apart again to count and
 * locate what they hold. A store locks its directory, so each test closes or drops one handle
 * before it expects another open to succeed. Recovery is judged in two ways: by the records and
 * indexes that come back, and by the events in the startup report. Snapshot file naming and the
 * recall index are tested at the end.
 */
#include "store/vesk.h"

#include <gtest/gtest.h>

#include "store/vesk_test_access.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audit/audit_action.h"
#include "audit/audit_entry.h"
#include "base/coding.h"
#include "base/crc32.h"
#include "index/sdr_encoder.h"
#include "model/record_json.h"
#include "recall/context_block.h"
#include "recall/record_validity.h"
#include "storage/fault_env.h"
#include "storage/snapshot_files.h"
#include "storage/test_dir.h"
#include "store/load_repairs.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::slurp;
using testing::TempDir;

// Gives an empty content the text "text of " and the id, which the flush tests later recall by.
// The times are fixed, so records made here differ only where a test changes them.
Record rec(std::string id, std::string content = "") {
  Record r;
  r.id = std::move(id);
  r.content = content.empty() ? "text of " + r.id : std::move(content);
  r.created_at = 1700000000.5;
  r.last_activated = 1700000000.5;
  return r;
}

// Writes the records into the journal as kind-1 frames, as the store road
// does, with no store open.
void seed_journal(const fs::path& dir, const std::vector<Record>& records, StoreKey key = nullptr) {
  fs::create_directories(dir);
  // The directory has to exist before the journal is opened in it. A failed ASSERT in this helper
  // returns only from the helper, and the calling test goes on.
  auto journal = CognitiveStore::open(dir, key, Env::Default());
  ASSERT_TRUE(journal.ok()) << journal.status().message();
  for (const Record& r : records) {
    std::string json;
    serialize_record(r, json);
    ASSERT_TRUE((*journal)->append_cognitive_frame(FrameKind::kRecordInsert, json, false).ok());
  }
  // Closed here so that the test can open a store on the same directory afterwards.
  ASSERT_TRUE((*journal)->close().ok());
}

// Record log entries: the SDR and the tier/pin factor a record was stored with.
void seed_log(const fs::path& dir, const std::vector<LogEntry>& entries) {
  auto storage = VeskStorage::open(dir, nullptr, Env::Default());
  ASSERT_TRUE(storage.ok()) << storage.status().message();
  for (const LogEntry& e : entries) ASSERT_TRUE((*storage)->append(e).ok());
  ASSERT_TRUE((*storage)->close().ok());
}

// The SDR positions are chosen by the test and have nothing to do with the content "text". A
// posting at one of these positions therefore shows that it was taken from the log and not encoded
// from the record's text.
LogEntry log_entry(std::string id, std::vector<uint16_t> sdr, std::string tier = "general", float pin = 1.0f) {
  LogEntry e;
  e.id = std::move(id);
  e.tier = std::move(tier);
  e.sdr = make_sdr_positions(std::move(sdr));
  e.content = "text";
  e.pin_factor = pin;
  return e;
}

// (kind, payload) of every frame of a plain journal.
std::vector<std::pair<int, std::string>> frames(const fs::path& journal) {
  // A plain journal starts with 5 bytes of header. Each frame then has a kind byte, a 4-byte
  // payload length, 4 further bytes that are skipped here, and the payload. With a payload of 20
  // bytes the first frame starts at 5, its payload at 14, and the next frame at 5 + 9 + 20 = 34.
  // The loop stops when fewer than 9 bytes are left.
  std::string bytes = slurp(journal);
  std::vector<std::pair<int, std::string>> out;
  size_t at = 5;
  while (at + 9 <= bytes.size()) {
    uint32_t n;
    std::memcpy(&n, bytes.data() + at + 1, 4);
    out.emplace_back(static_cast<unsigned char>(bytes[at]), bytes.substr(at + 9, n));
    at += 9 + n;
  }
  return out;
}

// Finds each object that begins with an id key. The marker is 7 characters long, and the 12 after
// it are taken as the id, so this works only for ids of exactly 12 characters, as the seeded ones
// are.
std::vector<std::string> ids_of_batch(const std::string& payload) {
  std::vector<std::string> ids;
  for (size_t at = 0; (at = payload.find("{\"id\":\"", at)) != std::string::npos; at += 7) {
    ids.push_back(payload.substr(at + 7, 12));
  }
  return ids;
}

TEST(VeskOpen, EmptyDirectoryOpensPlainAndLocksUntilClosed) {
  TempDir tmp;
  // The directory itself does not exist yet, so the open has to create it.
  fs::path dir = tmp / "store";
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  // The length is given explicitly so that the comparison covers exactly the five header bytes: a
  // new store's journal holds a header and no frame.
  EXPECT_EQ(slurp(dir / "brain.cog"), std::string("COG1\x02", 5));
  EXPECT_FALSE((*v)->is_encrypted());
  EXPECT_EQ((*v)->security_profile(), SecurityProfile::Balanced);
  EXPECT_EQ((*v)->config().store_path(), dir);
  EXPECT_EQ(VeskTestAccess::credibility(**v).read()->defaults.size(), 43u);
  {
    // Holds the report as a local value, so the reference to its first event below stays valid for
    // the whole block.
    auto report = std::make_optional((*v)->startup_report());
    ASSERT_FALSE(report->events.empty());
    const StartupValidationEvent& first = report->events.front();
    EXPECT_EQ(first.surface, "records");
    EXPECT_EQ(first.path, dir.string());
    EXPECT_EQ(first.status, "loaded");
    EXPECT_EQ(first.detail, "loaded 0 records");
    EXPECT_FALSE(first.recovered);
  }

  // The first handle is still open, so this open has to fail on the directory's lock, within the
  // same process too.
  auto second = Vesk::open(dir, std::nullopt);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().kind(), ErrorKind::OS);

  ASSERT_TRUE((*v)->close().ok());
  ASSERT_TRUE((*v)->close().ok());  // a second close does nothing new
  // The first object still exists at this point. It is the close, not the destructor, that has
  // freed the directory.
  EXPECT_TRUE(Vesk::open(dir, std::nullopt).ok());
}

TEST(VeskOpen, KeyFileFailuresEndTheOpenWithTheDirectoryUnlocked) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  {
    auto v = Vesk::open(dir, "secret");
    ASSERT_TRUE(v.ok()) << v.status().message();
    EXPECT_TRUE((*v)->is_encrypted());
    ASSERT_TRUE((*v)->close().ok());
  }
  // The passwords are string literals, so the views held in this table stay valid throughout the
  // loop.
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
      {"wrong", "Unable to unlock memory: invalid password or damaged key file"},
      {std::nullopt, "Password required for encrypted memory"},
  };
  for (const auto& [password, message] : cases) {
    auto v = Vesk::open(dir, password);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.status().kind(), ErrorKind::OS);
    EXPECT_EQ(v.status().message(), message);
  }
  // A failed open that kept the lock would make this one fail too, even with the right password.
  EXPECT_TRUE(Vesk::open(dir, "secret").ok());
}

TEST(VeskOpen, RepairsArePersistedAsOneBatchAndNotRepeated) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  // Three records cover the three outcomes: the inferred one still has the general default of 0.9
  // and is lowered to 0.6, the recorded one already has its right value, and the retrieved one has
  // a confidence of its own that must not be replaced.
  Record inferred = rec("aaaaaaaaaaa1");
  inferred.source_type = "inferred";
  Record recorded = rec("aaaaaaaaaaa2");  // 0.9 is right for "recorded"
  Record retrieved = rec("aaaaaaaaaaa3");
  retrieved.source_type = "retrieved";
  retrieved.confidence = 0.42f;  // not the default: left alone
  seed_journal(dir, {inferred, recorded, retrieved});

  {
    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok()) << v.status().message();
    // Declared after v, so the read handle is released before the store it belongs to is
    // destroyed.
    auto records = (*v)->record_state().records.read();
    EXPECT_FLOAT_EQ(records->at("aaaaaaaaaaa1").confidence, 0.6f);
    EXPECT_FLOAT_EQ(records->at("aaaaaaaaaaa2").confidence, 0.9f);
    EXPECT_FLOAT_EQ(records->at("aaaaaaaaaaa3").confidence, 0.42f);
  }
  auto after_first = frames(dir / "brain.cog");
  // Three seeded frames and one batch make 4. Naming just the changed record in the batch shows
  // that the open does not write back records it left alone.
  ASSERT_EQ(after_first.size(), 4u);
  EXPECT_EQ(after_first.back().first, 4);
  EXPECT_EQ(ids_of_batch(after_first.back().second), std::vector<std::string>{"aaaaaaaaaaa1"});

  // The repaired state is what replays now: nothing more to write.
  ASSERT_TRUE(Vesk::open(dir, std::nullopt).ok());
  EXPECT_EQ(frames(dir / "brain.cog").size(), 4u);
}

TEST(VeskOpen, AFailedRepairFrameFailsTheOpenAndReleasesTheLock) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  Record inferred = rec("aaaaaaaaaaa1");
  inferred.source_type = "inferred";
  seed_journal(dir, {inferred});
  FaultEnv env;
  // The inferred record still has a confidence of 0.9, so this open must write a repair frame, and
  // the sync of that frame is what fails.
  env.fail_sync("brain.cog");
  auto v = Vesk::open(dir, std::nullopt, env);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().kind(), ErrorKind::OS);
  EXPECT_EQ(v.status().message(), "failed to persist recovered legacy record state");
  env.clear();
  // Succeeds only if the failed open has let go of the lock. The repair is still due at this
  // point, so it is tried again with the disk working.
  EXPECT_TRUE(Vesk::open(dir, std::nullopt, env).ok());
}

TEST(VeskOpen, DamagedLayerAndEmbeddingFilesOpenWithRecoveryEvents) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  // The store is a temporary that is destroyed at the end of the statement, which frees the
  // directory for the damage and the next open.
  ASSERT_TRUE(Vesk::open(dir, std::nullopt).ok());  // created, then dropped
  testing::spit(dir / "beliefs.cog", "{not json");
  testing::spit(dir / "embeddings.cog", "damaged");
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  auto report = std::make_optional((*v)->startup_report());
  EXPECT_TRUE(report->has_recovery_warnings);
  // Returns a pointer into the local report, valid for as long as that report is not changed. A
  // surface without an event gives nullptr, which the callers assert against.
  auto find = [&](std::string_view surface) -> const StartupValidationEvent* {
    for (const auto& e : report->events)
      if (e.surface == surface) return &e;
    return nullptr;
  };
  const StartupValidationEvent* belief = find("belief");
  ASSERT_NE(belief, nullptr);
  EXPECT_EQ(belief->status, "load_error_fallback");
  EXPECT_TRUE(belief->recovered);
  EXPECT_EQ(belief->path, (dir / "beliefs.cog").string());
  const StartupValidationEvent* embeddings = find("embeddings");
  ASSERT_NE(embeddings, nullptr);
  EXPECT_EQ(embeddings->status, "load_error_fallback");
  EXPECT_TRUE(embeddings->recovered);
  // One fallback for each of the two damaged files, so neither failure hides the other.
  EXPECT_EQ(report->recovered_fallbacks, 2u);
  EXPECT_EQ(report->events.back().surface, "embeddings");
  EXPECT_EQ((*v)->indexes().embeddings->size(), 0u);
}

// What the store road writes for one record, in an encrypted store: the log
// entry, the journal frame and the audit line. No store file may then hold
// the record's text in plain bytes.
TEST(VeskOpen, AnEncryptedStoreKeepsNoPlainText) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  // The marker at the end is what the raw files are searched for, so it must be part of every
  // piece of text written below.
  const std::string secret_text = "the vault code is 4711-plain-marker";
  {
    auto v = Vesk::open(dir, "pw");
    ASSERT_TRUE(v.ok()) << v.status().message();
    Record r = rec("cccccccccccc", secret_text);
    LogEntry e = log_entry(r.id, {5, 6});
    e.content = secret_text;
    ASSERT_TRUE(VeskTestAccess::storage(**v).append(e).ok());
    std::string json;
    serialize_record(r, json);
    ASSERT_TRUE(VeskTestAccess::journal(**v).append_cognitive_frame(FrameKind::kRecordInsert, json, false).ok());
    // The text has 35 characters, so the cut at 50 keeps all of it and the audit line carries the
    // marker too.
    ASSERT_TRUE(VeskTestAccess::audit(**v)->append_audit_entry(AuditAction::Store{r.id, secret_text.substr(0, 50)}).ok());
    VeskTestAccess::records(**v).records.write()->emplace(r.id, r);
    // A pending id gives the close a further batch frame to write, so that path is covered by the
    // search as well.
    VeskTestAccess::recall(**v).pending_activations.restore({r.id});
    ASSERT_TRUE((*v)->close().ok());
  }
  {
    auto v = Vesk::open(dir, "pw");
    ASSERT_TRUE(v.ok()) << v.status().message();
    // Reading the text back shows that it really is in the files. Without this check the search
    // below would also pass for a store that had written nothing.
    EXPECT_EQ((*v)->record_state().records.read()->at("cccccccccccc").content, secret_text);
  }
  int files = 0;
  // Walks subdirectories too, because the index files are kept in one of their own.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string bytes = slurp(entry.path());
    EXPECT_EQ(bytes.find("4711-plain-marker"), std::string::npos) << entry.path();
  }
  // A lower bound on the files searched, so that the loop cannot pass just by finding next to
  // nothing to look at.
  EXPECT_GE(files, 6);  // key, lock, log, journal, audit, index files
}

// Runs the load-time repairs on a map built by hand, against a real record log, with no store
// opened. The three log entries stand on either side of the pin rule: one has the user_core tier,
// one a pin factor of 100, and one a factor of 99 that is just too low.
class LoadRepairs : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_log(tmp_.path(), {log_entry("core00000001", {1}, "user_core"), log_entry("pinf00000001", {1}, "general", 100.0f),
                           log_entry("pinf00000002", {1}, "general", 99.0f)});
    auto storage = VeskStorage::open(tmp_.path(), nullptr, Env::Default());
    ASSERT_TRUE(storage.ok());
    storage_ = std::move(*storage);
  }
  std::vector<std::string> repair(RecordMap& map) { return apply_load_time_repairs(map, *storage_); }

  // Members are destroyed in reverse order, so the log is let go before the temporary directory
  // under it is removed.
  TempDir tmp_;
  std::shared_ptr<VeskStorage> storage_;
};

TEST_F(LoadRepairs, PinsFromTheRecordLog) {
  RecordMap map;
  for (const char* id : {"core00000001", "pinf00000001", "pinf00000002", "nolog0000001"}) map[id] = rec(id);
  auto repaired = repair(map);
  // Sorted so that the test does not depend on the order in which repaired ids are returned.
  std::sort(repaired.begin(), repaired.end());
  EXPECT_EQ(repaired, (std::vector<std::string>{"core00000001", "pinf00000001"}));
  EXPECT_TRUE(map["core00000001"].pinned);
  EXPECT_TRUE(map["pinf00000001"].pinned);
  EXPECT_FALSE(map["pinf00000002"].pinned);
  EXPECT_FALSE(map["nolog0000001"].pinned);
}

TEST_F(LoadRepairs, ConfidenceFollowsTheSourceTypeDefault) {
  // Only a confidence at the old default of 0.9 is replaced, with some room for rounding: 0.9005
  // counts as the default and becomes 0.5, while 0.89 is a value of its own and stays. An unknown
  // source type such as "other" is treated like "generated".
  const std::vector<std::tuple<std::string, float, float>> cases = {
      {"recorded", 0.9f, 0.9f},   {"retrieved", 0.9f, 0.75f}, {"inferred", 0.9f, 0.6f},
      {"generated", 0.9f, 0.5f},  {"other", 0.9005f, 0.5f},   {"inferred", 0.89f, 0.89f},
      {"inferred", 0.7f, 0.7f},
  };
  for (const auto& [source, before, after] : cases) {
    RecordMap map;
    Record r = rec("aaaaaaaaaaaa");
    r.source_type = source;
    r.confidence = before;
    map[r.id] = r;
    auto repaired = repair(map);
    EXPECT_FLOAT_EQ(map[r.id].confidence, after) << source << " " << before;
    // A value that is already right must not be reported, or each open would write it to the
    // journal again.
    EXPECT_EQ(repaired.size(), before == after ? 0u : 1u) << source << " " << before;
  }
}

TEST_F(LoadRepairs, IncompleteSupersedesAreLinkedOrReopened) {
  RecordMap map;
  // Nothing names this record as its cause, so no successor can be found. The repair then takes
  // the supersede back: the pending mark and both end times go, and the metadata records that this
  // was done.
  Record orphan = rec("orphan000001");
  orphan.metadata["superseded_by"] = "pending";
  orphan.valid_until = 5.0;
  orphan.superseded_at = 5.0;
  Record old = rec("old000000001");
  old.metadata["superseded_by"] = "pending";
  // Two successors created at the same time: the smaller id wins; one in
  // another namespace does not count, even though it is earlier.
  Record b = rec("succ0000000b");
  b.caused_by_id = old.id;
  b.created_at = 200.0;
  b.valid_from = 150.0;
  Record a = rec("succ0000000a");
  a.caused_by_id = old.id;
  a.created_at = 200.0;
  a.valid_from = 180.0;
  Record elsewhere = rec("succ00000000");
  elsewhere.caused_by_id = old.id;
  elsewhere.created_at = 100.0;
  elsewhere.namespace_ = "other";
  // A finished supersede whose times were lost.
  Record named = rec("named0000001");
  named.metadata["superseded_by"] = a.id;
  Record dangling = rec("dangling0001");
  dangling.metadata["superseded_by"] = "nosuchrecord";
  // The order puts b in front of a, so a is linked because of its smaller id and not because it
  // was met first.
  for (const Record& r : {orphan, old, b, a, elsewhere, named, dangling}) map[r.id] = r;

  auto repaired = repair(map);
  std::sort(repaired.begin(), repaired.end());
  EXPECT_EQ(repaired, (std::vector<std::string>{"named0000001", "old000000001", "orphan000001"}));

  const Record& o = map["orphan000001"];
  EXPECT_FALSE(o.metadata.contains("superseded_by"));
  EXPECT_EQ(o.metadata.at("supersede_recovery"), "reopened_incomplete_pending");
  EXPECT_FALSE(o.valid_until);
  EXPECT_FALSE(o.superseded_at);

  const Record& l = map["old000000001"];
  EXPECT_EQ(l.metadata.at("superseded_by"), "succ0000000a");
  EXPECT_EQ(l.metadata.at("supersede_recovery"), "linked_pending_successor");
  // The old record's validity ends where the successor's begins, at 180, while superseded_at takes
  // the time the successor was created, 200.
  EXPECT_EQ(l.valid_until, 180.0);  // the successor's valid_from
  EXPECT_EQ(l.superseded_at, 200.0);

  // Here the successor was already named and only the times were missing. Both are taken from its
  // created_at of 200, so valid_until differs from the linked case above although the successor is
  // the same record.
  EXPECT_EQ(map["named0000001"].valid_until, 200.0);
  EXPECT_EQ(map["named0000001"].superseded_at, 200.0);
  // The named successor does not exist, so there is no time to take over. The record is left as it
  // is and is not among the repaired ids.
  EXPECT_FALSE(map["dangling0001"].valid_until);
}

// The tables an open builds are those of the repaired records: the metadata
// index answers with the successor a pending supersede was linked to.
TEST(VeskOpen, TablesHoldTheRepairedRecords) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  Record old = rec("old000000001");
  old.metadata["superseded_by"] = "pending";
  Record succ = rec("succ00000001");
  succ.caused_by_id = old.id;
  succ.created_at = 200.0;
  seed_journal(dir, {old, succ});
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  auto records = (*v)->record_state().records.read();
  const MetadataValueIndex& by_metadata = (*v)->record_state().by_metadata(records);
  // An index built before the repairs would still list the old record under "pending" and have
  // nothing under the successor's id.
  EXPECT_TRUE(by_metadata.records_with_value(*records, "superseded_by", "pending").empty());
  auto linked = by_metadata.records_with_value(*records, "superseded_by", succ.id);
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0]->id, old.id);
}

TEST(VeskOpen, WeakUnprotectedRecordsStayOutOfMemory) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  // The limit is a strength of 0.05, and a record exactly at it stays. Below it, a pin or the tag
  // "person" still keeps a record in memory, even at a strength of 0. Only the first record is
  // both weak and unprotected.
  Record weak = rec("weak00000001");
  weak.strength = 0.04f;
  Record pinned = rec("weak00000002");
  pinned.strength = 0.04f;
  pinned.pinned = true;
  Record tagged = rec("weak00000003");
  tagged.strength = 0.0f;
  tagged.tags = {"person"};
  Record strong = rec("strong000001");
  strong.strength = 0.05f;
  seed_journal(dir, {weak, pinned, tagged, strong});

  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  {
    auto records = (*v)->record_state().records.read();
    EXPECT_FALSE(records->contains("weak00000001"));
    EXPECT_EQ(records->size(), 3u);
  }
  EXPECT_EQ((*v)->indexes().tags.read()->ids_with("person"), std::vector<std::string>{"weak00000003"});
  auto report = std::make_optional((*v)->startup_report());
  ASSERT_GE(report->events.size(), 2u);
  const StartupValidationEvent& cold = report->events[1];
  EXPECT_EQ(cold.surface, "cold_records");
  EXPECT_EQ(cold.path, (dir / "brain.cog").string());
  EXPECT_EQ(cold.status, "excluded_from_active_indexes");
  EXPECT_EQ(cold.detail, "kept 1 demoted records in the durable journal");
  // The count is of records read from the journal, before the weak one is left out: 4 loaded, 1
  // kept out, 3 in the map.
  EXPECT_EQ(report->events[0].detail, "loaded 4 records");
}

TEST(VeskOpen, RecordsMissingFromTheSavedSdrIndexAreIndexedFromTheRecordLog) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  // Stored, but the store died before its SDR index was saved.
  seed_log(dir, {log_entry("aaaaaaaaaaa1", {3, 70, 900}), log_entry("aaaaaaaaaaa2", {3, 71})});
  Record vid = rec("aaaaaaaaaaa2");
  vid.vesk_id = "vid-2";
  // The third record has no log entry, so there is no SDR to index it from. That is why the index
  // is expected to hold 2 ids and not 3.
  seed_journal(dir, {rec("aaaaaaaaaaa1"), vid, rec("journalonly1")});
  {
    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok()) << v.status().message();
    SdrIndex::Contents c = (*v)->indexes().sdr_index->contents();
    EXPECT_EQ(c.id_map.size(), 2u);
    EXPECT_TRUE(c.id_map.contains("aaaaaaaaaaa1"));
    // Position 3 is in both log entries, so its bitmap holds two records.
    EXPECT_EQ(c.bitmaps.at(3).size(), 2u);
    EXPECT_EQ((*v)->record_state().id_map.read()->at("vid-2"), "aaaaaaaaaaa2");
    ASSERT_TRUE((*v)->close().ok());
  }
  // Saved at close: the next open reads them from the files.
  SdrIndex saved((dir / "index").string(), Env::Default());
  ASSERT_TRUE(saved.load().ok());
  EXPECT_EQ(saved.size(), 2u);
}

// A saved index of as many ids as there are records, one of them no
// record's: the record it lacks is still found and indexed.
TEST(VeskOpen, ARecordMissingFromAnSdrIndexOfAsManyIdsIsIndexed) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  seed_log(dir, {log_entry("aaaaaaaaaaa1", {3, 70}), log_entry("aaaaaaaaaaa2", {3, 71})});
  seed_journal(dir, {rec("aaaaaaaaaaa1"), rec("aaaaaaaaaaa2")});
  {
    SdrIndex saved((dir / "index").string(), Env::Default());
    // The saved index has 2 ids and the journal 2 records, so comparing the counts would find
    // nothing missing. The ids themselves have to be compared.
    saved.insert("aaaaaaaaaaa1", std::make_shared<const Sdr>(Sdr{3, 70}));
    saved.insert("notarecord01", std::make_shared<const Sdr>(Sdr{5}));
    ASSERT_TRUE(saved.save().ok());
  }
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  const SdrIndex::Contents c = (*v)->indexes().sdr_index->contents();
  EXPECT_TRUE(c.id_map.contains("aaaaaaaaaaa2"));
  EXPECT_TRUE(c.id_map.contains("aaaaaaaaaaa1"));
  // Position 71 appears only in the second record's log entry, so a bitmap of one shows that its
  // real SDR was indexed and not just its id.
  EXPECT_EQ(c.bitmaps.at(71).size(), 1u);
}

TEST(VeskOpen, ADamagedSdrIndexIsRebuiltFromTheRecordLogAndReported) {
  TempDir tmp;
  fs::path dir = tmp / "store";
  seed_log(dir, {log_entry("aaaaaaaaaaa1", {3, 70, 900}), log_entry("aaaaaaaaaaa2", {3, 71, 901}),
                 log_entry("aaaaaaaaaaa3", {4, 72})});
  seed_journal(dir, {rec("aaaaaaaaaaa1"), rec("aaaaaaaaaaa2"), rec("aaaaaaaaaaa3")});
  // The state before the damage, kept as the measure for the rebuilt index.
  SdrIndex::Contents whole;
  {
    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok()) << v.status().message();
    whole = (*v)->indexes().sdr_index->contents();
    ASSERT_TRUE((*v)->close().ok());
  }
  // Cut inside the last bitmap: the records before the cut would load, the
  // postings after it would be lost for records the manifest still names.
  const fs::path sdr_idx = dir / "index" / "sdr.idx";
  // Takes 3 bytes off the end while the manifest and the rest of the index stay as the close wrote
  // them, so the loss is only noticed if the file is checked against them or for its own
  // completeness.
  fs::resize_file(sdr_idx, fs::file_size(sdr_idx) - 3);

  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  EXPECT_EQ((*v)->indexes().sdr_index->contents().bitmaps, whole.bitmaps);
  auto report = std::make_optional((*v)->startup_report());
  auto it = std::find_if(report->events.begin(), report->events.end(),
                         [](const StartupValidationEvent& e) { return e.surface == "sdr_index"; });
  ASSERT_NE(it, report->events.end());
  const StartupValidationEvent& e = *it;
  EXPECT_EQ(e.path, (dir / "index").string());
  EXPECT_EQ(e.status, "load_error_fallback");
  ASSERT_TRUE(e.detail);
  EXPECT_TRUE(e.detail->starts_with("rebuilt from the record log: ")) << *e.detail;
  EXPECT_TRUE(e.recovered);
  // The SDR index checkpoint the close wrote stands for the whole file: it
  // is turned down as well, and said so.
  EXPECT_TRUE(std::any_of(report->events.begin(), report->events.end(), [](const StartupValidationEvent& e) {
    return e.surface == "checkpoint" && e.path.ends_with("sdr.ckpt");
  }));
  EXPECT_EQ(report->recovered_fallbacks, 2u);
}

// The journal's frames: (offset, length) of each, in order.
std::vector<std::pair<size_t, size_t>> frame_spans(const std::string& bytes) {
  // Steps by the same layout as frames() but reads nothing except the length, so it can be used on
  // an encrypted journal as well, where the payload cannot be read.
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 5; at + 9 <= bytes.size();) {
    uint32_t n;
    std::memcpy(&n, bytes.data() + at + 1, 4);
    out.emplace_back(at, 9 + n);
    at += 9 + n;
  }
  return out;
}

TEST(VeskOpen, ADirectoryThatCannotBeWrittenIsNotCalledOpenElsewhere) {
  TempDir tmp;
  FaultEnv env;
  // The lock file itself cannot be opened here, which is a different failure from a lock held by
  // another handle. The message has to name the permission, so that nobody goes looking for a
  // second process.
  env.fail_open_for_write("brain.lock");
  auto v = Vesk::open(tmp / "store", std::nullopt, env);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().message(), "Vesk brain at " + (tmp / "store").string() +
                                      " cannot be opened for writing (Permission denied): the store directory must "
                                      "be writable");
}

// The record log's entries: (offset, length) of each, in order.
std::vector<std::pair<size_t, size_t>> log_spans(const std::string& bytes) {
  // The log has a 64-byte header. Each entry has 79 fixed bytes, with a 16-bit count of 2-byte
  // items at offset 72 and a 32-bit payload length at offset 74. With 3 items and 10 payload bytes
  // an entry takes 79 + 6 + 10 = 95 bytes, so the second one would start at 159.
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 64; at + 79 <= bytes.size();) {
    uint16_t b;
    uint32_t n;
    std::memcpy(&b, bytes.data() + at + 72, 2);
    std::memcpy(&n, bytes.data() + at + 74, 4);
    out.emplace_back(at, 79 + 2 * size_t{b} + n);
    at += 79 + 2 * size_t{b} + n;
  }
  return out;
}

std::vector<std::string> store_notes(const fs::path& dir, int n) {
  auto v = Vesk::open(dir, std::nullopt);
  EXPECT_TRUE(v.ok()) << v.status().message();
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    StoreRequest r;
    // The number makes each text different, so that n calls give n records. The ids are returned
    // in the order of storing, which is what lets the tests match ids[i] to the i-th entry or
    // frame in a file.
    r.content = "note number " + std::to_string(i) + " about the kiln and its glaze";
    ids.push_back(*(*v)->store(std::move(r)));
  }
  EXPECT_TRUE((*v)->close().ok());
  return ids;
}

TEST(VeskOpen, ADamagedEmbeddingFrameCostsItsVectorAndIsReported) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  const std::vector<std::string> ids = store_notes(dir, 3);
  std::string log;
  std::vector<uint64_t> at;
  for (const std::string& id : ids) {
    const std::string text = "{\"id\":\"" + id + "\",\"v\":[1,2]}";
    at.push_back(log.size());
    // A frame is the length of its text, the CRC of the text, and the text. The CRC is computed
    // before the byte is flipped below, so only the second frame fails the check.
    put_le<uint32_t>(&log, static_cast<uint32_t>(text.size()));
    put_le<uint32_t>(&log, crc32_ieee(text));
    log += text;
  }
  // 8 bytes of length and CRC plus 4 characters of text. The length field stays whole, so the
  // reader can still step over this frame to the third one.
  log[at[1] + 12] ^= 0x01;  // inside the second frame's text
  testing::spit(dir / "embeddings.log", log);
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  const EmbeddingStore& embeddings = *(*v)->indexes().embeddings;
  EXPECT_TRUE(embeddings.vector(ids[0]));
  EXPECT_FALSE(embeddings.vector(ids[1]));
  EXPECT_TRUE(embeddings.vector(ids[2])) << "the frame behind the damaged one is kept";
  // A copy of the event, so it does not depend on how long the report returned here lives.
  const StartupValidationEvent last = (*v)->startup_report().events.back();
  EXPECT_EQ(last.surface, "embeddings");
  EXPECT_EQ(last.path, (dir / "embeddings.log").string());
  EXPECT_EQ(last.status, "load_error_fallback");
  EXPECT_EQ(last.detail, "embeddings.log: skipped 1 damaged frames, at offsets " + std::to_string(at[1]));
  EXPECT_TRUE(last.recovered);
}

TEST(VeskOpen, ADamagedRecordLogKeepsItsWholeEntriesAndTheJournalRestoresTheRest) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  const std::vector<std::string> ids = store_notes(dir, 200);
  // One flipped length byte at the start of entry 100: its payload length
  // now runs far past the end, with 100 entries behind it.
  std::string bytes = slurp(dir / "brain.vesk");
  const auto spans = log_spans(bytes);
  ASSERT_EQ(spans.size(), 200u);
  // Offset 77 is the highest byte of the length at 74, so the flip adds 0x40000000, about a
  // billion bytes. The 100 entries behind it can then be found only by searching for the next
  // whole entry, not by stepping over this one.
  bytes[spans[99].first + 77] ^= 0x40;
  testing::spit(dir / "brain.vesk", bytes);

  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  EXPECT_EQ((*v)->count(), 200u);
  for (const std::string& id : ids) {
    EXPECT_TRUE((*v)->get(id)) << id;
    // Every record has its log entry again, and with it its SDR postings.
    EXPECT_TRUE((*v)->storage().cached_entry(id)) << id;
    EXPECT_TRUE((*v)->indexes().sdr_index->doc_of(id)) << id;
  }
  ASSERT_TRUE((*v)->close().ok());
  const std::string now = slurp(dir / "brain.vesk");
  // The header is left out of the comparison. The 99 entries in front of the damage must keep
  // their offsets and bytes, so the repair may only change what comes after them.
  EXPECT_EQ(now.substr(64, spans[99].first - 64), bytes.substr(64, spans[99].first - 64))
      << "entries 1 to 99 stay where they were";
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("brain.vesk.damaged-")) {
      ++copies;
      // The copy must be of the damaged file as found, so it has to be made before the repair
      // changes the log.
      EXPECT_EQ(slurp(entry.path()), bytes);
    }
  }
  EXPECT_EQ(copies, 1);
  // A torn tail (part of an entry a crash left) is still cut without a word.
  testing::spit(dir / "brain.vesk", now + now.substr(64, 120));
  auto reopened = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(reopened.ok());
  for (const auto& e : (*reopened)->startup_report().events) EXPECT_NE(e.status, "load_error_fallback") << e.surface;
  ASSERT_TRUE((*reopened)->close().ok());
  // Byte for byte the log from before the tail was added, so the cut removed just the tail.
  EXPECT_EQ(slurp(dir / "brain.vesk"), now);
}

// A log cut to its header, closed with a checkpoint of that (as a session
// of a store that did not complete it left it): the checkpoint is taken, and
// the count in the log's header still shows the entries it lost.
TEST(VeskOpen, ALogCheckpointedWhileItLackedEntriesIsStillCompleted) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  const std::vector<std::string> ids = store_notes(dir, 50);
  // Leaves exactly the 64-byte header, which still carries the count of the 50 entries that are
  // gone.
  std::filesystem::resize_file(dir / "brain.vesk", 64);
  {
    // Opens and closes the log alone, without the journal, so nothing notices the missing entries
    // and the close writes a checkpoint that matches the shortened file.
    auto log = VeskStorage::open_locked(dir, nullptr, Env::Default());
    ASSERT_TRUE(log.ok()) << log.status().message();
    ASSERT_TRUE((*log)->finish_open(log_sdr_grams).ok());
    ASSERT_TRUE((*log)->close().ok());
  }
  ASSERT_TRUE(fs::exists(dir / "brain.ckpt"));

  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  // Makes sure the test covers the intended case: the checkpoint was accepted, so its rejection
  // cannot be what led to the completion.
  EXPECT_TRUE((*v)->storage().checkpoint_use().loaded);
  std::vector<std::string> fallbacks;
  for (const auto& e : (*v)->startup_report().events) {
    if (e.status == "load_error_fallback") fallbacks.push_back(e.surface + ": " + e.detail.value_or(""));
  }
  // Comparing the whole list also rules out any second fallback event.
  EXPECT_EQ(fallbacks, std::vector<std::string>{"record_log: brain.vesk: lacked entries for 50 records that the "
                                                "journal holds; an entry for each was appended, made from the "
                                                "journal's record"});
  for (const std::string& id : ids) {
    EXPECT_TRUE((*v)->storage().cached_entry(id)) << id;
    EXPECT_TRUE((*v)->indexes().sdr_index->doc_of(id)) << id;
  }
  ASSERT_TRUE((*v)->close().ok());
  EXPECT_EQ(log_spans(slurp(dir / "brain.vesk")).size(), 50u);

  // The completion must be finished after one open. A further open that reported it again would
  // mean that the count or the entries had not been written.
  auto again = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(again.ok());
  for (const auto& e : (*again)->startup_report().events) EXPECT_NE(e.status, "load_error_fallback") << e.surface;
}

// The completion of a log whose header was written anew (count 0) stops
// part way, on a failed write (the open fails; the log is flushed as the
// open lets it go, the disk writing again) or as a killed open stops: the
// count it announced in the header first makes the next open complete the
// rest.
TEST(VeskOpen, ACompletionCutShortIsFinishedByTheNextOpen) {
  for (bool writes_again : {true, false}) {
    SCOPED_TRACE(writes_again ? "the disk writes again" : "killed");
    TempDir tmp;
    const fs::path dir = tmp / "store";
    const std::vector<std::string> ids = store_notes(dir, 50);
    // Cuts into the 64-byte header itself, so the old count is lost and the open has to write a
    // new header.
    std::filesystem::resize_file(dir / "brain.vesk", 30);
    {
      FaultEnv env;
      // The new header, the announced count, then a few entries.
      if (writes_again) {
        // The limit is the 64-byte header, 8 bytes for the count and 40,000 bytes of entries,
        // which runs out part way through the 50. In this case only one write is torn and later
        // ones work, while in the other case the writes go on failing.
        env.tear_one_write_after("brain.vesk", 64 + 8 + 40000);
      } else {
        env.tear_writes_after("brain.vesk", 64 + 8 + 40000);
      }
      auto v = Vesk::open(dir, std::nullopt, env);
      ASSERT_FALSE(v.ok());
    }
    const size_t left = log_spans(slurp(dir / "brain.vesk")).size();
    // Both bounds are needed: with no entry left or all 50 written, the open would not have
    // stopped part way and the test would check something else.
    ASSERT_GT(left, 0u);
    ASSERT_LT(left, 50u);

    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok()) << v.status().message();
    std::vector<std::string> fallbacks;
    for (const auto& e : (*v)->startup_report().events) {
      if (e.status == "load_error_fallback") fallbacks.push_back(e.surface + ": " + e.detail.value_or(""));
    }
    // The event counts only what was still missing. If 20 entries had been written, it would name
    // 30 records.
    EXPECT_EQ(fallbacks, std::vector<std::string>{"record_log: brain.vesk: lacked entries for " +
                                                  std::to_string(50 - left) +
                                                  " records that the journal holds; an entry for each was "
                                                  "appended, made from the journal's record"});
    for (const std::string& id : ids) EXPECT_TRUE((*v)->storage().cached_entry(id)) << id;
    ASSERT_TRUE((*v)->close().ok());
    auto again = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(again.ok());
    for (const auto& e : (*again)->startup_report().events) EXPECT_NE(e.status, "load_error_fallback") << e.surface;
  }
}

TEST(VeskOpen, TemporariesLeftByWritersThatDiedAreRemoved) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  // Creates the store first, because some of the names below lie in its index directory.
  store_notes(dir, 1);
  const std::string uuid = "0f1e2d3c-0000-4000-8000-000000000000";
  // Names that are removed have either a known stem with a full lower-case UUID or a fixed name of
  // their own, in the store directory and in the index directory.
  const std::vector<std::string> removed = {
      "embeddings." + uuid + ".tmp", "beliefs." + uuid + ".tmp", "brain.vesk." + uuid + ".purge.tmp",
      "brain.audit." + uuid + ".purge.tmp", "brain.tmp", "brain.snap.tmp", "temporal.tmp",
      "index/sdr.idx.tmp", "index/index_manifest.json.tmp", "index/sdr." + uuid + ".tmp"};
  // Each of these misses the pattern in one point: an unknown stem, a shortened id, capital
  // letters, the ending .bak, or something after .tmp. The cleanup must not delete by ending
  // alone.
  const std::vector<std::string> kept = {
      "unrelated.tmp", "beliefs.0f1e2d3c.tmp", "beliefs.0F1E2D3C-0000-4000-8000-000000000000.tmp",
      "brain.vesk." + uuid + ".purge.bak", "beliefs." + uuid + ".tmp.x"};
  for (const auto& names : {removed, kept}) {
    for (const std::string& name : names) testing::spit(dir / name, std::string(4096, 'x'));
  }
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_EQ((*v)->count(), 1u);
}

TEST(VeskOpen, AMissingJournalBesideARecordLogIsReportedNotOpenedAsNew) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  store_notes(dir, 200);
  fs::remove(dir / "brain.cog");
  // With the journal and its snapshot both gone, the records have no source to be replayed from.
  // Removing a file that does not exist is not an error, so this line holds whether or not a
  // snapshot was written.
  fs::remove(dir / "brain.snap");
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  // The records are not brought back by themselves. The report has to say where they can still be
  // found, since an empty store would otherwise look like a new one.
  EXPECT_EQ((*v)->count(), 0u);
  std::vector<std::string> details;
  for (const auto& e : (*v)->startup_report().events) {
    if (e.status == "load_error_fallback" && e.detail) details.push_back(*e.detail);
  }
  // The records checkpoint the close wrote holds them all: kept aside, not
  // thrown away.
  ASSERT_EQ(details.size(), 1u);
  EXPECT_TRUE(details[0].starts_with(
      "the journal lacks 200 records that the record log holds entries for; records.ckpt holds 200 of them and is "
      "kept as records.ckpt.damaged-"))
      << details[0];
  // The file name is the last word of the message, so everything after the last space is taken as
  // the name. Text added behind it would break this check.
  EXPECT_TRUE(fs::exists(dir / details[0].substr(details[0].rfind(' ') + 1)));
}

// The records checkpoint is kept aside by a rename: one that fails fails the
// open with the file where it was, and the next open keeps it aside.
TEST(VeskOpen, ACheckpointThatCannotBeKeptAsideFailsTheOpenAndStays) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  store_notes(dir, 20);
  // The checkpoint's bytes before anything goes wrong, to compare with the file after the failed
  // open and with the copy after the good one.
  const std::string held = testing::slurp(dir / "records.ckpt");
  fs::remove(dir / "brain.cog");
  testing::FaultEnv env;
  env.fail_rename("records.ckpt.damaged-");
  auto failed = Vesk::open(dir, std::nullopt, env);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "injected rename failure");
  // The checkpoint may be the last file that holds the records, so an open that cannot move it
  // must stop before writing a new one over it.
  EXPECT_EQ(testing::slurp(dir / "records.ckpt"), held);
  env.clear();
  auto v = Vesk::open(dir, std::nullopt, env);
  ASSERT_TRUE(v.ok()) << v.status().message();
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("records.ckpt.damaged-")) kept = testing::slurp(e.path()) == held;
  }
  EXPECT_TRUE(kept);
}

TEST(VeskOpen, DamageInTheJournalLosesOnlyTheDamagedFramesAndIsReported) {
  // The cast gives both elements the type const char*, without which the list's type could not be
  // deduced.
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    SCOPED_TRACE(password ? "encrypted" : "plain");
    TempDir tmp;
    const fs::path dir = tmp / "store";
    std::vector<std::string> ids;
    {
      // Two separate calls, because a null pointer must not be turned into a string_view: no
      // password is passed as nullopt.
      auto v = password ? Vesk::open(dir, password) : Vesk::open(dir, std::nullopt);
      ASSERT_TRUE(v.ok()) << v.status().message();
      for (int i = 0; i < 200; ++i) {
        StoreRequest r;
        r.content = "note number " + std::to_string(i) + " about the kiln and its glaze";
        auto stored = (*v)->store(std::move(r));
        ASSERT_TRUE(stored.ok());
        ids.push_back(*stored);
      }
      ASSERT_TRUE((*v)->close().ok());
    }
    // 4,096 zero bytes over the middle, and a zero tail as a power loss
    // leaves it: every frame wholly outside the zeroed bytes must come back.
    std::string bytes = slurp(dir / "brain.cog");
    const auto spans = frame_spans(bytes);
    ASSERT_EQ(spans.size(), 200u);
    const size_t from = bytes.size() / 2, to = from + 4096;
    std::fill(bytes.begin() + from, bytes.begin() + to, '\0');
    // 9 zero bytes are as long as a frame's header and would read as a frame of kind 0 with an
    // empty payload, so the tail has to be recognised as not being a frame.
    bytes += std::string(9, '\0');
    testing::spit(dir / "brain.cog", bytes);
    std::vector<std::string> kept;
    for (size_t i = 0; i < spans.size(); ++i) {
      // A frame counts as kept if it ends at or before the first zeroed byte or starts at or after
      // the end of the range. One of 100 bytes that starts at from - 100 ends exactly at from and
      // must come back.
      if (spans[i].first + spans[i].second <= from || spans[i].first >= to) kept.push_back(ids[i]);
    }

    auto v = password ? Vesk::open(dir, password) : Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok()) << v.status().message();
    EXPECT_EQ((*v)->count(), kept.size());
    for (const std::string& id : kept) EXPECT_TRUE((*v)->get(id)) << id;
    EXPECT_LT(kept.size(), 200u);

    // A local copy, since the pointers collected below refer to its events.
    StartupValidationReport report = (*v)->startup_report();
    std::vector<const StartupValidationEvent*> losses;
    for (const auto& e : report.events)
      if (e.status == "load_error_fallback") losses.push_back(&e);
    // The damage itself, and the records the record log still names.
    ASSERT_EQ(losses.size(), 2u);
    for (const StartupValidationEvent* e : losses) {
      EXPECT_EQ(e->surface, "records");
      EXPECT_EQ(e->path, (dir / "brain.cog").string());
      EXPECT_TRUE(e->recovered);
      ASSERT_TRUE(e->detail);
    }
    EXPECT_NE(losses[0]->detail->find("brain.cog.damaged-"), std::string::npos) << *losses[0]->detail;
    // The records come from the repaired journal, which has no damage left
    // to pass over.
    EXPECT_EQ(losses[0]->detail->find("passed over"), std::string::npos) << *losses[0]->detail;
    // The same number has to turn up twice: as the records the journal lacks, and as those the
    // checkpoint can still supply. Only the missing ones are counted, not all 200.
    const std::string lost = std::to_string(200 - kept.size());
    EXPECT_TRUE(losses[1]->detail->starts_with("the journal lacks " + lost +
                                               " records that the record log holds entries for; records.ckpt holds " +
                                               lost + " of them and is kept as records.ckpt.damaged-"))
        << *losses[1]->detail;
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with("brain.cog.damaged-")) {
        ++copies;
        EXPECT_EQ(slurp(entry.path()), bytes) << "the copy holds the damaged journal as it was";
      }
    }
    EXPECT_EQ(copies, 1);
  }
}

// Opens a store on three seeded records through a fault environment, so each test can let a chosen
// write fail and then clear the fault. The ids are seeded in the order 2, 1, 3, which means that a
// batch in map order would not pass for a sorted one.
class VeskFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "store";
    seed_journal(dir_, {rec("bbbbbbbbbbb2"), rec("bbbbbbbbbbb1"), rec("bbbbbbbbbbb3")});
    auto v = Vesk::open(dir_, std::nullopt, env_);
    ASSERT_TRUE(v.ok()) << v.status().message();
    v_ = std::move(*v);
  }
  void note(std::initializer_list<const char*> ids) {
    // Puts the ids into the pending set directly, so a test can note ids without a recall,
    // including ones that no record has.
    VeskTestAccess::recall(*v_).pending_activations.restore(std::vector<std::string>(ids.begin(), ids.end()));
  }

  TempDir tmp_;
  fs::path dir_;
  FaultEnv env_;
  // Declared last so that it is destroyed first: the store goes before the environment it was
  // opened with and the directory it writes to.
  std::unique_ptr<Vesk> v_;
};

TEST_F(VeskFlush, PendingActivationsBecomeOneSortedFrame) {
  ASSERT_TRUE(v_->flush().ok());
  EXPECT_EQ(frames(dir_ / "brain.cog").size(), 3u);  // nothing pending, nothing written

  note({"bbbbbbbbbbb3", "bbbbbbbbbbb1", "deleted00001", "bbbbbbbbbbb2"});
  ASSERT_TRUE(v_->flush().ok());
  auto f = frames(dir_ / "brain.cog");
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f.back().first, 4);
  // Four ids were noted and three are written. The one without a record is dropped, does not fail
  // the flush, and is not left pending either, as the next check shows.
  EXPECT_EQ(ids_of_batch(f.back().second),
            (std::vector<std::string>{"bbbbbbbbbbb1", "bbbbbbbbbbb2", "bbbbbbbbbbb3"}));
  EXPECT_TRUE(v_->recall_state().pending_activations.size() == 0);
}

TEST_F(VeskFlush, AfterCloseOnlyPendingActivationsFailAndCloseDoesNothing) {
  ASSERT_TRUE(v_->close().ok());
  // With nothing pending there is nothing to write, so a flush succeeds even on a closed journal.
  EXPECT_TRUE(v_->flush().ok());
  // A recall after close only answers; ids noted all the same cannot be written.
  v_->recall("text of bbbbbbbbbbb1");
  EXPECT_TRUE(v_->flush().ok());
  note({"bbbbbbbbbbb1"});
  Status s = v_->flush();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "failed to persist recall activation state");
  // The ids stay pending after a failed flush, so the failure loses nothing that a later attempt
  // could still write.
  EXPECT_TRUE(v_->recall_state().pending_activations.contains("bbbbbbbbbbb1"));
  EXPECT_TRUE(v_->close().ok()) << "closed once, a store stays closed";
  // The directory was released by the first close; the audit journal's last
  // line was written then, and a later handle's lines stay whole when the
  // first object goes away.
  auto other = Vesk::open(dir_, std::nullopt);
  ASSERT_TRUE(other.ok());
  (*other)->recall("text of bbbbbbbbbbb2");
  // Destroys the closed first object while the second is open. If its destructor wrote to the
  // audit journal again, a line could be added twice or land inside another.
  v_.reset();
  ASSERT_TRUE((*other)->close().ok());
  const std::string audit = slurp(dir_ / "brain.audit");
  size_t closes = 0;
  for (size_t at = 0; (at = audit.find("\"action\":\"close\"", at)) != std::string::npos; ++at) ++closes;
  // One line for each of the two handles, although close was called twice on the first and it was
  // destroyed afterwards.
  EXPECT_EQ(closes, 2u);
  EXPECT_EQ(audit.back(), '\n');
  for (size_t start = 0; start < audit.size();) {
    size_t end = audit.find('\n', start);
    // Each line has to parse by itself, which a line torn or run into its neighbour would not.
    EXPECT_TRUE(parse_audit_entry(audit.substr(start, end - start)).ok()) << audit.substr(start, end - start);
    start = end + 1;
  }
}

TEST_F(VeskFlush, AFailedJournalForceLeavesTheStoreOpenAndCloseable) {
  note({"bbbbbbbbbbb1"});
  // The close has to force the pending batch to disk first. When that fails it must stop there,
  // with the journal open and the directory locked, so that it can be called again.
  env_.fail_sync("brain.cog");
  ASSERT_FALSE(v_->close().ok());
  EXPECT_TRUE(v_->recall_state().pending_activations.contains("bbbbbbbbbbb1"));  // its forced batch failed
  EXPECT_FALSE(v_->journal().is_closed());
  EXPECT_FALSE(Vesk::open(dir_, std::nullopt).ok());  // still locked
  env_.clear();
  // The second attempt writes the batch that was kept, and only then are the pending set emptied
  // and the journal closed.
  ASSERT_TRUE(v_->close().ok());
  EXPECT_TRUE(v_->recall_state().pending_activations.size() == 0);
  EXPECT_TRUE(v_->journal().is_closed());
  EXPECT_TRUE(Vesk::open(dir_, std::nullopt).ok());
}

TEST_F(VeskFlush, AFailedSdrIndexSaveEndsTheCloseAndIsReported) {
  // Unlike a failed journal force, this failure does not keep the store open. The index can be
  // made again from the record log, so the close goes through and only reports the error.
  env_.fail_rename("sdr.idx");
  Status s = v_->close();
  EXPECT_EQ(s.message(), "failed to save the SDR index: injected rename failure");
  EXPECT_EQ(s.kind(), ErrorKind::Runtime);
  EXPECT_TRUE(v_->journal().is_closed());
  env_.clear();
  // Closed all the same: the directory is free, and nothing was lost.
  auto reopened = Vesk::open(dir_, std::nullopt);
  ASSERT_TRUE(reopened.ok()) << reopened.status().message();
  EXPECT_EQ((*reopened)->count(), 3u);
}

TEST(SnapshotFiles, NamesFollowTheStoreStemBesideTheStore) {
  // Only the last extension is dropped, so "a.b.c" keeps "a.b". A leading dot does not start an
  // extension, and a trailing slash is ignored. A path without a parent gets "." as its directory,
  // while its file name is left without a prefix.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/data/mem.db", "/data", "/data/mem_snapshot_nightly.json"},
      {"/data/mem", "/data", "/data/mem_snapshot_nightly.json"},
      {"/data/mem/", "/data", "/data/mem_snapshot_nightly.json"},
      {"/data/a.b.c", "/data", "/data/a.b_snapshot_nightly.json"},
      {"/data/.hidden", "/data", "/data/.hidden_snapshot_nightly.json"},
      {"mem", ".", "mem_snapshot_nightly.json"},
      {"/", ".", "./_snapshot_nightly.json"},
  };
  for (const auto& [store, dir, file] : cases) {
    EXPECT_EQ(snapshot_dir(store).string(), dir) << store;
    EXPECT_EQ(snapshot_path(store, "nightly").string(), file) << store;
  }
}

TEST(SnapshotFiles, ListingKeepsMatchingNamesSorted) {
  TempDir tmp;
  // The label is what stands between "mem_snapshot_" and ".json". It may be empty, but the
  // underscore in front of it is required, so "mem_snapshotx.json" does not count, and neither do
  // another stem or ending.
  for (const char* name : {"mem_snapshot_b.json", "mem_snapshot_a.json", "mem_snapshot_.json", "mem_snapshot_ab.json",
                           "mem_snapshot_c.txt", "other_snapshot_d.json", "mem_snapshotx.json"}) {
    testing::spit(tmp / name, "[]");
  }
  EXPECT_EQ(list_snapshot_labels(tmp / "mem.db", Env::Default()), (std::vector<std::string>{"", "a", "ab", "b"}));
  // A directory that does not exist gives an empty list and not an error.
  EXPECT_TRUE(list_snapshot_labels(tmp / "missing" / "mem", Env::Default()).empty());
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The recall index against the scans it replaces, after load-time repairs and
// pruning, store-road inserts, a duplicate touch, and a reopen.
TEST(VeskOpen, RecallIndexAnswersAsTheScansOfTheRecordMap) {
  using Names = std::optional<std::vector<std::string>>;
  TempDir tmp;
  fs::path dir = tmp / "store";
  Record reopened = rec("pending00001");  // its window is taken back at open
  reopened.namespace_ = "work";
  reopened.valid_until = 1700000100.0;
  reopened.metadata["superseded_by"] = "pending";
  Record weak = rec("weak00000001");  // pruned at open
  weak.namespace_ = "home";
  weak.valid_from = 1600000000.0;
  weak.strength = 0.01f;
  Record fact = rec("fact00000001", "my name is Ada");
  fact.level = Level::Identity;
  seed_journal(dir, {reopened, weak, fact});

  auto check = [](Vesk& v, const std::string& step) {
    // The filters cover no namespace list, one name, several names, and a list that is present but
    // empty. The last is a different value from nullopt, and the index has to treat it just as the
    // scan does.
    const Names queries[] = {std::nullopt, Names{{"work"}}, Names{{"home"}}, Names{{"home", "work"}},
                             Names{std::vector<std::string>{}}};
    auto records = v.record_state().records.read();
    for (const Names& q : queries) EXPECT_EQ(v.has_temporal_validity(q), has_temporal_validity(*records, q)) << step;
    const std::vector<std::string> ns = {"default", "home", "work"};
    const StringSet kept;
    auto index = v.record_state().recall_index.read();
    // Both calls get the same namespaces and the same empty set, and differ only in where the
    // candidates come from: the ids held by the index or a walk over all records.
    EXPECT_EQ(identity_facts(*records, index->identity_ids(), ns, Env::Default().now_seconds(), kept),
              identity_facts(*records, ns, Env::Default().now_seconds(), kept))
        << step;
  };

  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  check(**v, "opened");
  // The "work" window was taken back by the repair and the "home" record was pruned. An index
  // built before either step would still answer true here.
  EXPECT_FALSE((*v)->has_temporal_validity(Names{{"home", "work"}}));

  auto store = [&](std::string content, std::string ns, Level level, std::optional<double> until) -> std::string {
    StoreRequest r;
    r.content = std::move(content);
    r.namespace_ = std::move(ns);
    r.level = level;
    r.valid_until = until;
    r.auto_promote = false;
    auto stored = (*v)->store(std::move(r));
    EXPECT_TRUE(stored.ok()) << stored.status().message();
    return stored.ok() ? *stored : "";
  };
  // The end of validity lies an hour ahead, so this record gives "home" a window that the open had
  // not found there.
  store("the lease on the workshop ends in march", "home", Level::Working, Env::Default().now_seconds() + 3600);
  const std::string grew_up = store("I grew up by the sea in a fishing town", "default", Level::Identity, std::nullopt);
  check(**v, "stored");
  EXPECT_TRUE((*v)->has_temporal_validity(Names{{"home"}}));
  // The same text in the same namespace touches the stored record and returns its id. The count of
  // 2 is this record and the seeded fact, so the touch has added no second identity entry.
  EXPECT_EQ(store("I grew up by the sea in a fishing town", "default", Level::Identity, std::nullopt), grew_up);
  EXPECT_EQ((*v)->count(Level::Identity), 2u);
  check(**v, "touched");

  ASSERT_TRUE((*v)->close().ok());
  // The new store is opened before the assignment destroys the old one. That works because the
  // close above has already released the directory.
  v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok()) << v.status().message();
  check(**v, "reopened");
  EXPECT_TRUE((*v)->has_temporal_validity(Names{{"home"}}));
}

}  // namespace
}  // namespace vesk
