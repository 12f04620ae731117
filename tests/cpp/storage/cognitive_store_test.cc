#include "storage/cognitive_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <set>

#include "model/record_json.h"
#include "base/coding.h"
#include "base/sha256.h"
#include "storage/cognitive_snapshot_format.h"
#include "storage/fault_env.h"
#include "storage/journal_replay.h"
#include "storage/stale_temporaries.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::slurp;
using testing::spit;
using testing::TempDir;

const std::string kPlainHeader("COG1\x02", 5);

Record rec(std::string id, std::string content = "") {
  Record r;
  r.id = std::move(id);
  r.content = content.empty() ? "text of " + r.id : std::move(content);
  r.created_at = 1700000000.5;
  r.last_activated = 1700000000.5;
  return r;
}

std::string json_of(const Record& r) {
  std::string s;
  serialize_record(r, s);
  return s;
}

uint32_t zlib_crc(std::string_view b) {
  return static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// One frame as the journal holds it; `crc` overrides the checksum.
std::string frame(uint8_t kind, std::string_view stored, std::optional<uint32_t> crc = std::nullopt) {
  std::string f(1, static_cast<char>(kind));
  put_le<uint32_t>(&f, static_cast<uint32_t>(stored.size()));
  put_le<uint32_t>(&f, crc ? *crc : zlib_crc(stored));
  f.append(stored);
  return f;
}

std::unique_ptr<CognitiveStore> open_ok(const fs::path& dir, StoreKey key = nullptr, Env& env = Env::Default()) {
  auto s = CognitiveStore::open(dir, std::move(key), env);
  EXPECT_TRUE(s.ok()) << s.status().message();
  return s.ok() ? std::move(s).value() : nullptr;
}

// Loads the journal of `dir` in a fresh store object: what the next open sees.
RecordMap reload(const fs::path& dir, StoreKey key = nullptr) {
  auto s = open_ok(dir, std::move(key));
  if (!s) return {};
  auto loaded = s->load_cognitive_state();
  EXPECT_TRUE(loaded.ok()) << loaded.status().message();
  return loaded.ok() ? std::move(loaded->records) : RecordMap{};
}

std::vector<std::string> ids(const RecordMap& m) {
  std::vector<std::string> out;
  for (const auto& [id, r] : m) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

// The kinds of the frames of a journal file, in order.
std::vector<int> frame_kinds(const std::string& file) {
  std::vector<int> kinds;
  for (size_t p = 5; p + 9 <= file.size();) {
    kinds.push_back(static_cast<uint8_t>(file[p]));
    p += 9 + get_le<uint32_t>(file.data() + p + 1);
  }
  return kinds;
}

StoreKey test_key() { return std::make_shared<const SecretKey>(SecretKey::random()); }

TEST(CognitiveStore, NewJournalAndFramesAreByteExact) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    TempDir dir;
    StoreKey key = keyed ? test_key() : nullptr;
    auto s = open_ok(dir.path(), key);
    const std::string journal = dir / "brain.cog";
    EXPECT_EQ(slurp(journal), std::string("COG1") + (keyed ? '\x03' : '\x02'));
    EXPECT_FALSE(fs::exists(dir / "brain.tmp"));

    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, "payload", false).ok());
    std::string bytes = slurp(journal);
    ASSERT_GE(bytes.size(), 14u);
    EXPECT_EQ(bytes[5], '\x02');
    uint32_t n = get_le<uint32_t>(bytes.data() + 6);
    std::string stored = bytes.substr(14);
    ASSERT_EQ(stored.size(), n) << "the whole frame reached the file before the append returned";
    EXPECT_EQ(get_le<uint32_t>(bytes.data() + 10), zlib_crc(stored)) << "the CRC covers the stored bytes";
    if (keyed) {
      EXPECT_EQ(n, 7u + 32u);
      EXPECT_EQ(stored.substr(0, 4), "AEF1");
      auto plain = unseal_payload(key.get(), stored);
      ASSERT_TRUE(plain.ok());
      EXPECT_EQ(*plain, "payload");
    } else {
      EXPECT_EQ(stored, "payload");
    }
  }
}

TEST(CognitiveStore, HeaderIsCheckedAtOpen) {
  const std::string mismatch = "Cognitive journal encryption mode mismatch; password or explicit migration required";
  const std::string unsupported = "Unsupported cognitive journal format";
  const struct {
    std::string header;
    bool keyed;
    std::string error;  // empty: opens
  } cases[] = {
      {"COG1\x02", false, ""},
      {"COG1\x03", true, ""},
      {"COG1\x02", true, mismatch},
      {"COG1\x03", false, mismatch},
      {"COG1\x01", false, unsupported},
      {"COG1\x07", true, unsupported},
      {std::string("COG0\x02", 5), false, unsupported},
      {"CO!", false, unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + (c.keyed ? " keyed" : " plain"));
    TempDir dir;
    spit(dir / "brain.cog", c.header);
    auto s = CognitiveStore::open(dir.path(), c.keyed ? test_key() : nullptr, Env::Default());
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.status().message();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.status().message(), (dir / "brain.cog").string() + ": " + c.error);
      EXPECT_EQ(s.status().kind(), ErrorKind::OS);
    }
    EXPECT_EQ(slurp(dir / "brain.cog"), c.header) << "a refused journal is left as it was";
  }
}

TEST(CognitiveStore, AJournalCutShortInItsHeaderGetsItAnew) {
  for (const std::string held : {"", "C", "COG1"}) {
    for (const bool keyed : {false, true}) {
      SCOPED_TRACE(held + (keyed ? " keyed" : " plain"));
      TempDir dir;
      spit(dir / "brain.cog", held);
      const StoreKey key = keyed ? test_key() : nullptr;
      auto s = CognitiveStore::open(dir.path(), key, Env::Default());
      ASSERT_TRUE(s.ok()) << s.status().message();
      EXPECT_EQ((*s)->header_rewritten(), std::optional<uint64_t>(held.size()));
      ASSERT_TRUE((*s)->log_record_batch(std::vector<Record>{rec("aaaaaaaaaaaa")}).ok());
      s->reset();
      auto again = CognitiveStore::open(dir.path(), key, Env::Default());
      ASSERT_TRUE(again.ok());
      EXPECT_EQ((*again)->header_rewritten(), std::nullopt);
      auto loaded = (*again)->load_cognitive_state();
      ASSERT_TRUE(loaded.ok());
      EXPECT_TRUE(loaded->records.contains("aaaaaaaaaaaa"));
    }
  }
}

TEST(CognitiveStore, ReplaySkipsDamagedFramesAndStopsAtATornOne) {
  const Record a = rec("aaaaaaaaaaaa"), b = rec("bbbbbbbbbbbb"), c = rec("cccccccccccc");
  const Record a2 = rec("aaaaaaaaaaaa", "a rewritten");
  std::string a_json = json_of(a), b_json = json_of(b), c_json = json_of(c);
  std::string patch_unknown = R"([{"i":"aaaaaaaaaaaa","m":{"k":"v"}},{"i":"zzzzzzzzzzzz"}])";
  std::string patch_ok = R"([{"i":"aaaaaaaaaaaa","m":{"k":"v"}}])";
  const struct {
    const char* name;
    std::string frames;
    std::vector<std::string> want_ids;
  } cases[] = {
      {"header only", "", {}},
      {"wrong CRC in the middle", frame(1, a_json) + frame(1, b_json, 1234) + frame(2, c_json),
       {a.id, c.id}},
      {"unknown kind", frame(7, a_json) + frame(0, b_json) + frame(1, c_json), {c.id}},
      {"kind 3 removes the id of its first 12 bytes",
       frame(1, a_json) + frame(1, b_json) + frame(3, "aaaaaaaaaaaa-and-more"), {b.id}},
      {"kind 3 shorter than an id", frame(1, a_json) + frame(3, "aaaaaaaaaaa"), {a.id}},
      {"unreadable JSON", frame(1, "{\"id\":") + frame(2, a_json + " x") + frame(2, b_json + " \n"), {b.id}},
      {"batch", frame(4, "[" + a_json + "," + b_json + "]") + frame(4, "[" + c_json + ",1]"), {a.id, b.id}},
      {"mutation: same id deleted and upserted",
       frame(1, a_json) + frame(1, b_json) + frame(6, "{\"u\":[" + json_of(a2) + "],\"d\":[\"" + a.id + "\",\"" +
                                                          b.id + "\"]}"),
       {a.id}},
      {"patch naming an unknown id", frame(1, a_json) + frame(5, patch_unknown), {a.id}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    spit(dir / "brain.cog", kPlainHeader + c.frames);
    auto s = open_ok(dir.path());
    auto loaded = s->load_cognitive_state();
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    EXPECT_EQ(loaded->offset, 5u);
    EXPECT_EQ(ids(loaded->records), c.want_ids);
  }

  // Exact contents where the case above only checked ids.
  TempDir dir;
  spit(dir / "brain.cog", kPlainHeader + frame(1, a_json) + frame(6, "{\"u\":[" + json_of(a2) + "],\"d\":[\"" +
                                                                         a.id + "\"]}") +
                              frame(5, patch_unknown));
  EXPECT_EQ(reload(dir.path()).at(a.id), a2) << "the patch naming an unknown id changed nothing";
  spit(dir / "brain.cog", kPlainHeader + frame(1, a_json) + frame(5, patch_ok) + frame(1, json_of(a2)));
  EXPECT_EQ(reload(dir.path()).at(a.id), a2) << "a later kind-1 frame replaces the record";
}

// The end of the last whole frame, taken from a load that followed the heads
// to the end of the file, is the end the heads' own walk finds; any other
// journal (a torn or damaged tail, a mismatched CRC, a replay that began
// behind a snapshot) is walked again.
TEST(CognitiveStore, ALoadThatReachedTheEndGivesTheWholeFramesEnd) {
  const std::string a = json_of(rec("aaaaaaaaaaaa")), b = json_of(rec("bbbbbbbbbbbb"));
  const std::string whole = frame(1, a) + frame(1, b);
  const struct {
    const char* name;
    std::string frames;
    bool from_load;
  } cases[] = {
      {"header only", "", false},
      {"whole frames", whole, true},
      {"a torn last frame", whole + frame(1, a).substr(0, 20), false},
      {"a few bytes behind the last frame", whole + "\x01\x02", false},
      {"an unknown kind last", whole + frame(9, a), false},
      {"a wrong CRC last", whole + frame(1, a, 77), false},
      {"a wrong CRC first", frame(1, a, 77) + frame(1, b), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    spit(dir / "brain.cog", kPlainHeader + c.frames);
    auto s = CognitiveStore::open_for_replay(dir.path(), nullptr, Env::Default());
    ASSERT_TRUE(s.ok()) << s.status().message();
    auto loaded = (*s)->load_cognitive_state();
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    EXPECT_EQ(loaded->heads_end.has_value(), c.from_load);
    auto walked = (*s)->whole_frames_end();
    auto taken = (*s)->whole_frames_end(*loaded);
    ASSERT_TRUE(walked.ok() && taken.ok());
    EXPECT_EQ(*taken, *walked);
  }
  // Behind a snapshot the load replays only the journal's tail.
  TempDir dir;
  auto s = open_ok(dir.path());
  const std::vector<Record> batch = {rec("aaaaaaaaaaaa"), rec("bbbbbbbbbbbb")};
  ASSERT_TRUE(s->log_record_batch(batch).ok());
  ASSERT_TRUE(s->compact_cognitive_store("aaaaaaaaaaaa").ok());
  ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("cccccccccccc")), false).ok());
  s.reset();
  auto reopened = CognitiveStore::open_for_replay(dir.path(), nullptr, Env::Default());
  ASSERT_TRUE(reopened.ok());
  auto loaded = (*reopened)->load_cognitive_state();
  ASSERT_TRUE(loaded.ok());
  EXPECT_GT(loaded->offset, 5u);
  EXPECT_FALSE(loaded->heads_end.has_value());
  EXPECT_EQ(*(*reopened)->whole_frames_end(*loaded), *(*reopened)->whole_frames_end());
}

// Frames whose payload no longer matches its CRC, in a journal of several
// megabytes (the first frame, neighbours, frames far apart, the last): each
// is passed over as damage, and every other frame is replayed in order.
TEST(CognitiveStore, DamagedPayloadsInALongJournalLoseOnlyTheirFrames) {
  const std::set<size_t> cases[] = {{0, 230}, {40, 41, 230, 299}, {150}};
  for (const std::set<size_t>& damaged : cases) {
    SCOPED_TRACE("first damaged frame " + std::to_string(*damaged.begin()));
    TempDir dir;
    std::string file = kPlainHeader;
    std::vector<uint64_t> starts;
    std::vector<std::string> want;
    for (size_t i = 0; i < 300; ++i) {
      char id[13];
      std::snprintf(id, sizeof id, "r%011zu", 299 - i);  // map order is not id order
      std::string f = frame(1, json_of(rec(id, std::string(20000, static_cast<char>('a' + i % 26)))));
      if (damaged.contains(i)) {
        f[kFrameHeadSize + 5000] ^= 0x01;
      } else {
        want.push_back(id);
      }
      starts.push_back(file.size());
      file += f;
    }
    starts.push_back(file.size());
    spit(dir / "brain.cog", file);
    auto s = open_ok(dir.path());
    auto loaded = s->load_cognitive_state();
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    std::vector<std::string> in_order;
    for (const auto& [id, r] : loaded->records) in_order.push_back(id);
    EXPECT_EQ(in_order, want);
    std::vector<std::pair<uint64_t, uint64_t>> skipped;
    for (size_t i : damaged) {
      if (!skipped.empty() && skipped.back().second == starts[i]) {
        skipped.back().second = starts[i + 1];
      } else {
        skipped.emplace_back(starts[i], starts[i + 1]);
      }
    }
    // A damaged last frame has no well-formed frame behind it: its bytes are
    // the tail, not a skipped range.
    if (damaged.contains(299)) skipped.pop_back();
    EXPECT_EQ(loaded->skipped_ranges, skipped);
    EXPECT_TRUE(loaded->unreadable_frames.empty());
  }
}

TEST(CognitiveStore, EveryCutOfTheLastFrameKeepsTheFramesBeforeIt) {
  TempDir dir;
  const std::string good =
      kPlainHeader + frame(1, json_of(rec("aaaaaaaaaaaa"))) + frame(2, json_of(rec("bbbbbbbbbbbb")));
  std::string batch = json_of(rec("cccccccccccc"));
  batch.insert(batch.begin(), '[');
  batch.push_back(']');
  const std::string last = frame(4, batch);
  // Every cut inside the 9-byte head, and cuts at the start, middle and end
  // of the payload (each open forces the cut file, so not every byte).
  std::vector<size_t> cuts = {9, 10, last.size() / 2, last.size() - 1};
  for (size_t cut = 0; cut < 9; ++cut) cuts.push_back(cut);
  for (size_t cut : cuts) {
    spit(dir / "brain.cog", good + last.substr(0, cut));
    CognitiveStore* store;
    {
      auto s = CognitiveStore::open(dir.path(), nullptr, Env::Default());
      ASSERT_TRUE(s.ok()) << s.status().message();
      store = s->get();
      auto loaded = store->load_cognitive_state();
      ASSERT_TRUE(loaded.ok());
      EXPECT_EQ(ids(loaded->records), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"})) << "cut " << cut;
    }
    EXPECT_EQ(slurp(dir / "brain.cog"), good) << "open cut the torn tail back, cut " << cut;
  }
}

TEST(CognitiveStore, AFrameAppendedAfterATornTailSurvivesTheNextOpen) {
  TempDir dir;
  {
    auto s = open_ok(dir.path());
    ASSERT_TRUE(s->log_record_batch(std::vector<Record>{rec("aaaaaaaaaaaa")}).ok());
  }
  // A crash tore the next frame after its head: the length promises 500
  // bytes that never came.
  std::string torn = frame(2, std::string(500, 'x')).substr(0, 40);
  spit(dir / "brain.cog", slurp(dir / "brain.cog") + torn);
  {
    auto s = open_ok(dir.path());
    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("bbbbbbbbbbbb")), false).ok());
  }
  EXPECT_EQ(ids(reload(dir.path())), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));
}

TEST(CognitiveStore, WritersAppendTheirKindsAndEmptyListsAppendNothing) {
  TempDir dir;
  auto s = open_ok(dir.path());
  const Record a = rec("aaaaaaaaaaaa"), b = rec("bbbbbbbbbbbb");
  ASSERT_TRUE(s->log_record_batch({}).ok());
  ASSERT_TRUE(s->log_record_mutations({}, {}).ok());
  ASSERT_TRUE(s->log_record_patches({}).ok());
  EXPECT_EQ(slurp(dir / "brain.cog"), kPlainHeader);

  ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordInsert, json_of(a), false).ok());
  ASSERT_TRUE(s->log_record_batch(std::vector<Record>{b}).ok());
  ASSERT_TRUE(s->log_record_patches(std::vector<RecordPatch>{{a.id, {{"k", "v"}}, {{b.id, 0.5f, "supports"}}}}).ok());
  const std::vector<std::string> deletions = {b.id};
  ASSERT_TRUE(s->log_record_mutations({}, deletions).ok());
  EXPECT_EQ(frame_kinds(slurp(dir / "brain.cog")), (std::vector<int>{1, 4, 5, 6}));

  RecordMap map = reload(dir.path());
  ASSERT_EQ(ids(map), std::vector<std::string>{a.id});
  EXPECT_EQ(map[a.id].metadata.at("k"), "v");
  EXPECT_EQ(map[a.id].connection_types.at(b.id), "supports");

  ASSERT_TRUE(s->close().ok());
  EXPECT_TRUE(s->is_closed());
  Status st = s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(a), false);
  EXPECT_EQ(st.message(), "Cognitive store is closed");
  EXPECT_EQ(s->log_record_batch(std::vector<Record>{a}).message(), "Cognitive store is closed");
  EXPECT_TRUE(s->flush().ok()) << "flushing a closed journal does nothing";
  EXPECT_TRUE(s->close().ok());
}

TEST(CognitiveStore, KeyedJournalRoundTripsAndRefusesPlainFrames) {
  TempDir dir;
  StoreKey key = test_key();
  {
    auto s = open_ok(dir.path(), key);
    ASSERT_TRUE(s->log_record_batch(std::vector<Record>{rec("aaaaaaaaaaaa"), rec("bbbbbbbbbbbb")}).ok());
  }
  EXPECT_EQ(slurp(dir / "brain.cog").find("aaaaaaaaaaaa"), std::string::npos) << "payloads are sealed";
  EXPECT_EQ(ids(reload(dir.path(), key)), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));

  // A plain frame in a keyed journal is a damaged frame: passed over and
  // listed. A journal of which no frame unseals belongs to another key.
  const uint64_t plain_at = slurp(dir / "brain.cog").size();
  spit(dir / "brain.cog", slurp(dir / "brain.cog") + frame(1, json_of(rec("cccccccccccc"))));
  auto s = open_ok(dir.path(), key);
  auto loaded = s->load_cognitive_state();
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(ids(loaded->records), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));
  EXPECT_EQ(loaded->unreadable_frames, std::vector<uint64_t>{plain_at});
  auto other = open_ok(dir.path(), test_key());
  EXPECT_EQ(other->load_cognitive_state().status().message(), "Decryption failed - invalid key or corrupted data");
}

TEST(CognitiveStore, CompactionWritesOneFramePerRecordAndAMatchingSnapshot) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    TempDir dir;
    StoreKey key = keyed ? test_key() : nullptr;
    auto s = open_ok(dir.path(), key);
    std::vector<Record> batch;
    for (int i = 0; i < 5; ++i) batch.push_back(rec(std::string(12, static_cast<char>('a' + i))));
    ASSERT_TRUE(s->log_record_batch(batch).ok());
    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("aaaaaaaaaaaa", "newer")), false).ok());
    const std::vector<std::string> deletions = {"bbbbbbbbbbbb"};
    ASSERT_TRUE(s->log_record_mutations({}, deletions).ok());

    auto compacted = s->compact_cognitive_store("cccccccccccc");
    ASSERT_TRUE(compacted.ok()) << compacted.status().message();
    const std::vector<std::string> live = {"aaaaaaaaaaaa", "dddddddddddd", "eeeeeeeeeeee"};
    EXPECT_EQ(*compacted, live.size());
    const RecordMap written = reload(dir.path(), key);
    EXPECT_EQ(ids(written), live);
    EXPECT_EQ(written.at("aaaaaaaaaaaa").content, "newer");

    // One frame per live record, then the removal of the deleted record (the
    // record log still holds it; the dropped one is purged from it too).
    std::string journal = slurp(dir / "brain.cog");
    EXPECT_EQ(frame_kinds(journal), (std::vector<int>{1, 1, 1, 3}));
    const uint64_t removals_at = journal.size() - kFrameHeadSize - (keyed ? 12 + kEncryptionOverhead + 4 : 12);
    std::string snap = slurp(dir / "brain.snap");
    ASSERT_GE(snap.size(), 17u);
    EXPECT_EQ(snap.substr(0, 4), "CSN1");
    EXPECT_EQ(snap[4], keyed ? '\x03' : '\x02');
    EXPECT_EQ(get_le<uint64_t>(snap.data() + 5), removals_at) << "the snapshot covers the records";
    EXPECT_EQ(get_le<uint32_t>(snap.data() + 13), 3u);
    EXPECT_FALSE(fs::exists(dir / "brain.tmp"));
    EXPECT_FALSE(fs::exists(dir / "brain.snap.tmp"));

    // The writer is back, after the snapshot: a load starts at the covered
    // length and replays only what came later.
    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("ffffffffffff")), false).ok());
    auto loaded = s->load_cognitive_state();
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    EXPECT_EQ(loaded->offset, removals_at);
    EXPECT_EQ(ids(loaded->records), (std::vector<std::string>{"aaaaaaaaaaaa", "dddddddddddd", "eeeeeeeeeeee",
                                                              "ffffffffffff"}));
    EXPECT_EQ(loaded->removed_ids, (StringSet{"bbbbbbbbbbbb"})) << "the removal is replayed at every load";

    // The next compaction keeps it, unless that record is purged.
    ASSERT_TRUE(s->compact_cognitive_store().ok());
    EXPECT_EQ(frame_kinds(slurp(dir / "brain.cog")), (std::vector<int>{1, 1, 1, 1, 3}));
    ASSERT_TRUE(s->compact_cognitive_store("bbbbbbbbbbbb").ok());
    EXPECT_EQ(frame_kinds(slurp(dir / "brain.cog")), (std::vector<int>{1, 1, 1, 1}));
  }
}

// A record with every kind of field a journal carries, its texts varied by
// `i` and `round`.
Record full_record(int i, int round) {
  Record r = rec("r" + std::to_string(10000000000 + i),
                 "note " + std::to_string(i) + " of round " + std::to_string(round) + ": " +
                     std::string(1000 + i % 97, static_cast<char>('a' + (i + round) % 26)));
  r.level = static_cast<Level>(i % 3);
  r.strength = 0.25f + static_cast<float>(i % 7) / 8;
  r.activation_count = static_cast<uint32_t>(i * 3 + round);
  r.tags = {"tag" + std::to_string(i % 5), "round" + std::to_string(round)};
  r.metadata.insert_or_assign("k" + std::to_string(i % 4), "v" + std::to_string(i));
  if (i % 3 == 0) r.valid_from = 1700000000.0 + i;
  if (i % 5 == 0) r.caused_by_id = "r" + std::to_string(10000000000 + i / 2);
  r.set_connection("r" + std::to_string(10000000000 + (i + 1) % 50), 0.5f, i % 2 ? "associative" : "causal");
  return r;
}

// Writes a journal with every kind of frame: inserts and a list (behind a
// compaction's snapshot), whole writes, removals and one put back, patch
// lists (one naming a record no frame wrote), mutation batches large
// enough to be read on every core and a part at a time (with deletions,
// with a record no road of the store takes, and one not in the writer's
// own form), one with its patches, and a torn tail the open cuts. Returns
// the store reopened on it.
std::unique_ptr<CognitiveStore> journal_of_every_kind(const fs::path& dir, StoreKey key, Env& env) {
  auto id = [](int i) { return "r" + std::to_string(10000000000 + i); };
  {
    auto s = open_ok(dir, key);
    for (int i = 0; i < 300; ++i) {
      EXPECT_TRUE(s->append_cognitive_frame(FrameKind::kRecordInsert, json_of(full_record(i, 0)), false).ok());
    }
    std::vector<Record> list;
    for (int i = 300; i < 400; ++i) list.push_back(full_record(i, 0));
    EXPECT_TRUE(s->log_record_batch(list).ok());
    EXPECT_TRUE(s->compact_cognitive_store().ok());
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(full_record(i, 1)), false).ok());
    }
    for (int i = 50; i < 60; ++i) EXPECT_TRUE(s->append_cognitive_frame(FrameKind::kRecordRemove, id(i), false).ok());
    EXPECT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(full_record(55, 2)), false).ok());
    std::vector<RecordPatch> patches;
    for (int i = 60; i < 80; ++i) {
      patches.push_back({id(i), {{"patched", std::to_string(i)}}, {{id(i + 1), 0.75f, "causal"}}});
    }
    EXPECT_TRUE(s->log_record_patches(patches).ok());
    EXPECT_TRUE(s->log_record_patches(std::vector<RecordPatch>{{"r99999999999", {{"k", "v"}}, {}}}).ok());
    std::vector<Record> upserts;
    for (int i = 200; i < 4400; ++i) upserts.push_back(full_record(i, 3));
    std::vector<std::string> deletions;
    for (int i = 80; i < 90; ++i) deletions.push_back(id(i));
    EXPECT_TRUE(s->log_record_mutations(upserts, deletions).ok());
    upserts.clear();
    for (int i = 4400; i < 8000; ++i) upserts.push_back(full_record(i, 5));
    upserts[1000].id = "no such id!";
    EXPECT_TRUE(s->log_record_mutations(upserts, {}).ok());
    std::string spaced;
    serialize_mutation_batch(std::span<const Record>(upserts).subspan(0, 3500), {}, spaced);
    spaced.insert(spaced.find(R"(},{"id":")", spaced.size() / 2) + 2, " ");
    EXPECT_TRUE(s->append_cognitive_frame(FrameKind::kMutationBatch, spaced, true).ok());
    const Record changed = full_record(7, 4);
    const std::vector<const Record*> whole = {&changed};
    EXPECT_TRUE(s->log_record_mutations_of(whole, std::vector<std::string>{id(91)},
                                           std::vector<RecordPatch>{{id(92), {{"late", "yes"}}, {}}})
                    .ok());
  }
  spit(dir / "brain.cog", slurp(dir / "brain.cog") + frame(2, std::string(500, 'x')).substr(0, 40));
  return open_ok(dir, std::move(key), env);
}

// The payloads of a journal's frames, or of a snapshot's entries, unsealed
// under `key`, with each frame's kind first.
std::vector<std::string> plain_payloads(const std::string& file, bool snapshot, const SecretKey* key) {
  std::vector<std::string> out;
  size_t p = snapshot ? kSnapshotHeaderSize : kJournalHeaderSize;
  while (p < file.size()) {
    const uint8_t kind = snapshot ? 1 : static_cast<uint8_t>(file[p]);
    const uint32_t n = get_le<uint32_t>(file.data() + p + (snapshot ? 0 : 1));
    p += snapshot ? 4 : kFrameHeadSize;
    auto plain = unseal_payload(key, std::string_view(file).substr(p, n));
    EXPECT_TRUE(plain.ok());
    out.push_back(std::string(1, static_cast<char>(kind)) + (plain.ok() ? *plain : ""));
    p += n;
  }
  return out;
}

// The bytes a compaction writes follow from the state it replays alone:
// for the journal above, those the compaction wrote when first built (the
// digests below), also after attempts that a full disk, for good or for a
// moment, or a failed read, failed part way (each leaving the journal as it
// was and the writer appending). A keyed store's files differ by their
// nonces only.
TEST(CognitiveStore, ACompactionWritesTheSameBytesFromEveryFrameKind) {
  const std::string journal_digest = "93b30cbf988b3fb1ce9924822c7dd1d2686473bdf9a3621c7f94e1aa33950b6b";
  const std::string snapshot_digest = "117b6d93cb1a463051d15870afe8ca51e47602319a606edbbfda733d47a3c22c";
  std::vector<std::string> plain_journal, plain_snapshot;
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    TempDir dir;
    FaultEnv env;
    const StoreKey key = keyed ? test_key() : nullptr;
    auto s = journal_of_every_kind(dir.path(), key, env);
    ASSERT_TRUE(s);
    const std::string before = slurp(dir / "brain.cog");
    // ".tmp": both temporaries, written side by side, share one budget.
    for (const char* file : {"brain.tmp", "brain.snap.tmp", ".tmp"}) {
      for (const uint64_t tear : {uint64_t{0}, uint64_t{7000}, uint64_t{1500000}}) {
        for (bool moment : {false, true}) {
          SCOPED_TRACE(std::string(file) + " torn at " + std::to_string(tear) + (moment ? ", for a moment" : ""));
          if (moment) {
            env.tear_one_write_after(file, tear);
          } else {
            env.tear_writes_after(file, tear);
          }
          EXPECT_FALSE(s->compact_cognitive_store().ok());
          env.clear();
          EXPECT_EQ(slurp(dir / "brain.cog"), before);
          EXPECT_FALSE(fs::exists(dir / "brain.tmp"));
          EXPECT_FALSE(fs::exists(dir / "brain.snap.tmp"));
        }
      }
    }
    // A read that fails in the first large batch (which a plain replay reads
    // from the file a part at a time) fails the compaction too.
    uint64_t batch_at = 0;
    for (size_t p = kJournalHeaderSize; p + kFrameHeadSize <= before.size() && !batch_at;) {
      const uint32_t n = get_le<uint32_t>(before.data() + p + 1);
      if (before[p] == 6 && n >= kJournalReplayPartedBytes) batch_at = p;
      p += kFrameHeadSize + n;
    }
    ASSERT_NE(batch_at, 0u);
    env.fail_reads("brain.cog", batch_at + 100);
    EXPECT_FALSE(s->compact_cognitive_store().ok());
    env.clear();
    EXPECT_EQ(slurp(dir / "brain.cog"), before);
    EXPECT_FALSE(fs::exists(dir / "brain.tmp"));
    ASSERT_TRUE(s->compact_cognitive_store().ok());
    ASSERT_TRUE(s->close().ok());
    const std::string journal = slurp(dir / "brain.cog");
    const std::string snapshot = slurp(dir / "brain.snap");
    const std::vector<int> kinds = frame_kinds(journal);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1), 4380 + 3599);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 3), 20) << "the removals no later frame undid";
    if (!keyed) {
      EXPECT_EQ(sha256_hex(journal), journal_digest);
      EXPECT_EQ(sha256_hex(snapshot), snapshot_digest);
      plain_journal = plain_payloads(journal, false, nullptr);
      plain_snapshot = plain_payloads(snapshot, true, nullptr);
    } else {
      EXPECT_TRUE(plain_payloads(journal, false, key.get()) == plain_journal);
      EXPECT_TRUE(plain_payloads(snapshot, true, key.get()) == plain_snapshot);
    }
  }
}

// A large batch is read from the file a few megabytes at a time, its
// records cut at the joints found as the bytes come in: a joint cut in two
// by the end of a read (or just before or after it), and records that fill
// a group of their own, load as every record was written.
TEST(CognitiveStore, ALargeBatchLoadsWhateverTheEndsOfItsReadsCut) {
  constexpr size_t kReadBytes = size_t{8} << 20;  // what the replay reads at a time
  constexpr std::string_view kJoint = R"(},{"id":")";
  for (const size_t before_end : {size_t{0}, size_t{1}, size_t{4}, size_t{8}, size_t{9}}) {
    SCOPED_TRACE("joint starting " + std::to_string(before_end) + " bytes before the end of the first read");
    std::vector<Record> records;
    for (int i = 0; i < 4200; ++i) {
      records.push_back(rec("r" + std::to_string(100000000000 + i), std::string(1900 + i % 200, 'a' + i % 26)));
    }
    const std::vector<std::string> deletions = {"dddddddddddd"};
    std::string payload;
    serialize_mutation_batch(records, deletions, payload);
    // The joint nearest below the end of the first read, moved to its place
    // by lengthening the record before it.
    const size_t joint = payload.rfind(kJoint, kReadBytes - before_end);
    ASSERT_NE(joint, std::string::npos);
    size_t index = 0;
    for (size_t p = payload.find(kJoint); p < joint; p = payload.find(kJoint, p + 1)) ++index;
    records[index].content.append(kReadBytes - before_end - joint, 'z');
    payload.clear();
    serialize_mutation_batch(records, deletions, payload);
    ASSERT_EQ(payload.compare(kReadBytes - before_end, kJoint.size(), kJoint), 0);
    ASSERT_GE(payload.size(), kJournalReplayPartedBytes);

    TempDir dir;
    auto s = open_ok(dir.path());
    ASSERT_TRUE(s->log_record_batch(std::vector<Record>{rec("dddddddddddd"), rec("eeeeeeeeeeee")}).ok());
    ASSERT_TRUE(s->log_record_mutations(records, deletions).ok());
    // Loaded as the open loads it, then as a compaction does (each record
    // read once, as it is applied) and written anew.
    for (bool compacted : {false, true}) {
      SCOPED_TRACE(compacted ? "compacted" : "loaded");
      if (compacted) ASSERT_TRUE(s->compact_cognitive_store().ok());
      ASSERT_TRUE(s->close().ok());
      const RecordMap loaded = reload(dir.path());
      ASSERT_EQ(loaded.size(), records.size() + 1);
      for (const Record& r : records) {
        const Record* got = loaded.find_value(r.id);
        ASSERT_NE(got, nullptr) << r.id;
        EXPECT_TRUE(*got == r) << r.id;
      }
      EXPECT_NE(loaded.find_value("eeeeeeeeeeee"), nullptr);
      s = open_ok(dir.path());
    }
  }
}

// The same large batch as it was written, or with one byte changed: at its
// start, in a later slice of its first read or in its last read (each
// read's slices are read and summed side by side, the sums combined). Whole,
// it loads on the quick road, its checksum holding at the first look; with
// a byte changed its checksum no longer holds, and the load passes over the
// whole frame, its deletion included.
TEST(CognitiveStore, ALargeBatchWithAByteChangedAnywhereIsPassedOver) {
  std::vector<Record> records;
  std::vector<std::string> written;
  for (int i = 0; i < 4200; ++i) {
    records.push_back(rec("r" + std::to_string(100000000000 + i), std::string(1900 + i % 200, 'a' + i % 26)));
    written.push_back(records.back().id);
  }
  written.push_back("eeeeeeeeeeee");
  std::sort(written.begin(), written.end());
  const std::vector<std::string> deletions = {"dddddddddddd"};
  std::string payload;
  serialize_mutation_batch(records, deletions, payload);
  ASSERT_GT(payload.size(), size_t{8} << 20);
  for (const std::optional<size_t> at :
       {std::optional<size_t>(), std::optional<size_t>(0), std::optional<size_t>((size_t{5} << 20) + 17),
        std::optional<size_t>(payload.size() - 10)}) {
    SCOPED_TRACE(at ? "byte " + std::to_string(*at) + " of the payload changed" : std::string("as written"));
    TempDir dir;
    {
      auto s = open_ok(dir.path());
      ASSERT_TRUE(s->log_record_batch(std::vector<Record>{rec("dddddddddddd"), rec("eeeeeeeeeeee")}).ok());
      ASSERT_TRUE(s->log_record_mutations(records, deletions).ok());
      ASSERT_TRUE(s->close().ok());
    }
    std::string journal = slurp(dir / "brain.cog");
    ASSERT_EQ(journal.compare(journal.size() - payload.size(), payload.size(), payload), 0);
    if (at) journal[journal.size() - payload.size() + *at] ^= 0x20;
    spit(dir / "brain.cog", journal);
    auto s = CognitiveStore::open_for_replay(dir.path(), nullptr, Env::Default());
    ASSERT_TRUE(s.ok());
    auto loaded = (*s)->load_cognitive_state();
    ASSERT_TRUE(loaded.ok());
    if (!at) {
      EXPECT_EQ(ids(loaded->records), written);
      EXPECT_EQ(loaded->heads_clean_to, journal.size());
    } else {
      EXPECT_EQ(ids(loaded->records), (std::vector<std::string>{"dddddddddddd", "eeeeeeeeeeee"}));
      EXPECT_FALSE(loaded->skipped_ranges.empty() && loaded->unreadable_frames.empty() && !loaded->tail_from);
    }
  }
}

TEST(CognitiveStore, UnusableSnapshotsAreIgnored) {
  TempDir dir;
  std::vector<Record> records = {rec("aaaaaaaaaaaa"), rec("bbbbbbbbbbbb"), rec("cccccccccccc")};
  {
    auto s = open_ok(dir.path());
    ASSERT_TRUE(s->log_record_batch(records).ok());
    ASSERT_TRUE(s->compact_cognitive_store().ok());
  }
  const std::string journal = slurp(dir / "brain.cog");
  const std::string snap = slurp(dir / "brain.snap");
  // A snapshot the journal does not contain: its record would show up if it
  // were used.
  auto snapshot_of = [](uint64_t covered, const std::vector<std::string>& entries) {
    std::string s("CSN1\x02", 5);
    put_le<uint64_t>(&s, covered);
    put_le<uint32_t>(&s, static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
      put_le<uint32_t>(&s, static_cast<uint32_t>(e.size()));
      s += e;
    }
    return s;
  };
  const std::string ghost = json_of(rec("gggggggggggg"));
  const std::vector<std::string> journal_ids = {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"};
  // A snapshot of some megabytes, read a piece at a time (the next piece
  // read while one is decoded): whole, cut short in a later piece, or with a
  // later piece that does not unseal.
  std::vector<std::string> many, many_ids;
  for (int i = 0; i < 2500; ++i) {
    many_ids.push_back("g" + std::to_string(10000000000 + i));
    many.push_back(json_of(rec(many_ids.back(), std::string(9000, 'a' + i % 26))));
  }
  std::vector<std::string> many_sealed_late = many;
  many_sealed_late[2300] = "AEF1" + std::string(40, 'x');
  const std::string many_snap = snapshot_of(journal.size(), many);
  const struct {
    const char* name;
    std::string snap;
    uint64_t want_offset;
    std::vector<std::string> want_ids;
  } cases[] = {
      {"covers exactly the journal", snapshot_of(journal.size(), {ghost}), journal.size(), {"gggggggggggg"}},
      {"covers more than the journal", snapshot_of(journal.size() + 1, {ghost}), 5, journal_ids},
      {"foreign magic", "XSN1" + snapshot_of(journal.size(), {ghost}).substr(4), 5, journal_ids},
      {"cut short", snapshot_of(journal.size(), {ghost, ghost}).substr(0, 17 + 4 + ghost.size() + 2), 5, journal_ids},
      {"count beyond the file", snapshot_of(journal.size(), {ghost}).substr(0, 13) + std::string("\xff\xff\xff\x7f", 4),
       5, journal_ids},
      {"sealed entry in a plain store", snapshot_of(journal.size(), {"AEF1" + std::string(40, 'x')}), 5, journal_ids},
      {"third entry is not JSON",
       snapshot_of(journal.size(), {json_of(rec("xxxxxxxxxxxx")), json_of(rec("yyyyyyyyyyyy")), "{nope",
                                    ghost}),
       journal.size(), {"gggggggggggg", "xxxxxxxxxxxx", "yyyyyyyyyyyy"}},
      {"the compaction's own", snap, journal.size(), journal_ids},
      {"pieces, whole", many_snap, journal.size(), many_ids},
      {"pieces, cut short in a later one", many_snap.substr(0, many_snap.size() - 30000), 5, journal_ids},
      {"pieces, a later one not unsealing", snapshot_of(journal.size(), many_sealed_late), 5, journal_ids},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir / "brain.snap", c.snap);
    auto s = open_ok(dir.path());
    auto loaded = s->load_cognitive_state();
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    EXPECT_EQ(loaded->offset, c.want_offset);
    EXPECT_EQ(ids(loaded->records), c.want_ids);
  }
}

TEST(CognitiveStore, AFailedAppendLeavesNoBytesBehind) {
  TempDir dir;
  FaultEnv env;
  auto s = open_ok(dir.path(), nullptr, env);
  const std::string a = json_of(rec("aaaaaaaaaaaa"));
  ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, a, false).ok());
  const std::string before = slurp(dir / "brain.cog");

  // A torn write, then a failed sync of a forced frame: both are cut back and
  // the journal stays usable.
  env.tear_writes_after("brain.cog", 20);
  EXPECT_FALSE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("bbbbbbbbbbbb")), false).ok());
  env.clear();
  EXPECT_EQ(slurp(dir / "brain.cog"), before);
  env.fail_sync("brain.cog");
  EXPECT_EQ(s->log_record_batch(std::vector<Record>{rec("cccccccccccc")}).message(), "injected sync failure");
  env.clear();
  EXPECT_EQ(slurp(dir / "brain.cog"), before);
  ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("dddddddddddd")), false).ok());

  // When the cut-back fails too, the journal closes rather than append behind
  // the partial frame; the next open cuts it away.
  env.tear_writes_after("brain.cog", 20);
  env.fail_truncate("brain.cog");
  EXPECT_FALSE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("eeeeeeeeeeee")), false).ok());
  env.clear();
  EXPECT_TRUE(s->is_closed());
  EXPECT_EQ(s->append_cognitive_frame(FrameKind::kRecordWrite, a, false).message(), "Cognitive store is closed");
  s.reset();
  EXPECT_EQ(ids(reload(dir.path())), (std::vector<std::string>{"aaaaaaaaaaaa", "dddddddddddd"}));
}

// flush() and a compaction's cut force the journal with the writer's mutex
// let go: a frame appended while the force runs lands behind it, and the
// next open finds it (after a compaction, copied behind the new journal).
TEST(CognitiveStore, AFrameAppendedWhileTheJournalIsForcedIsKept) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compaction" : "flush");
    TempDir dir;
    FaultEnv env;
    auto s = open_ok(dir.path(), nullptr, env);
    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("aaaaaaaaaaaa")), false).ok());
    bool appended = false;
    env.on_sync([&](const fs::path& p) {
      if (appended || p.filename() != "brain.cog") return;
      appended = true;
      EXPECT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("bbbbbbbbbbbb")), false).ok());
    });
    if (compact) {
      auto compacted = s->compact_cognitive_store(std::nullopt);
      ASSERT_TRUE(compacted.ok()) << compacted.status().message();
    } else {
      ASSERT_TRUE(s->flush().ok());
    }
    env.on_sync(nullptr);
    EXPECT_TRUE(appended);
    ASSERT_TRUE(s->close().ok());
    s.reset();
    EXPECT_EQ(ids(reload(dir.path())), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));
  }
}

// flush() forces the journal through a handle of its own: a force that
// fails there, or a handle that cannot be had, is flush()'s error, never a
// success; the journal stays open, and the next flush() forces what the
// failed one did not.
TEST(CognitiveStore, AFlushWhoseForceFailsSaysSoAndTheJournalGoesOn) {
  struct Case {
    const char* name;
    void (*arm)(FaultEnv&);
    const char* message;
  };
  const Case cases[] = {
      {"force fails", [](FaultEnv& e) { e.fail_sync_once("brain.cog"); }, "injected sync failure"},
      {"no handle", [](FaultEnv& e) { e.fail_open_for_write("brain.cog"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FaultEnv env;
    auto s = open_ok(dir.path(), nullptr, env);
    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("aaaaaaaaaaaa")), false).ok());
    c.arm(env);
    const Status failed = s->flush();
    env.clear();
    ASSERT_FALSE(failed.ok());
    if (c.message) EXPECT_EQ(failed.message(), c.message);
    EXPECT_FALSE(s->is_closed());
    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("bbbbbbbbbbbb")), false).ok());
    env.watch_syncs("brain.cog");
    ASSERT_TRUE(s->flush().ok());
    EXPECT_EQ(env.watched_syncs(), 1u);
    s.reset();
    EXPECT_EQ(ids(reload(dir.path())), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));
  }
}

// A batch of records held elsewhere is written as it is made, its head
// last: the file gets the bytes the same batch gets in one piece, a failed
// write or force leaves nothing behind, and a frame cut short where nothing
// could take it back reads as a torn tail, cut at the next open.
TEST(CognitiveStore, AStreamedBatchIsTheSameFrameAndACutOneIsATornTail) {
  std::vector<Record> records;
  for (int i = 0; i < 300; ++i) {
    Record r = rec("r" + std::to_string(100000000000 + i));
    r.connections["r100000000000"] = 0.5f;
    records.push_back(std::move(r));
  }
  std::vector<const Record*> pointers;
  for (const Record& r : records) pointers.push_back(&r);
  const std::vector<std::string> deletions = {"gonegonegone"};

  TempDir whole_dir, dir;
  {
    auto whole = open_ok(whole_dir.path());
    ASSERT_TRUE(whole->log_record_mutations(records, deletions).ok());
  }
  FaultEnv env;
  auto s = open_ok(dir.path(), nullptr, env);
  const std::string empty = slurp(dir / "brain.cog");
  for (const uint64_t tear : {uint64_t{0}, uint64_t{5}, uint64_t{20}, uint64_t{40000}}) {
    env.tear_writes_after("brain.cog", tear);
    EXPECT_FALSE(s->log_record_mutations_of(pointers, deletions).ok()) << tear;
    env.clear();
    EXPECT_EQ(slurp(dir / "brain.cog"), empty) << tear;
  }
  env.fail_sync("brain.cog");
  EXPECT_EQ(s->log_record_mutations_of(pointers, deletions).message(), "injected sync failure");
  env.clear();
  EXPECT_EQ(slurp(dir / "brain.cog"), empty);

  ASSERT_TRUE(s->log_record_mutations_of(pointers, deletions).ok());
  const std::string written = slurp(dir / "brain.cog");
  EXPECT_EQ(written, slurp(whole_dir / "brain.cog"));
  EXPECT_EQ(reload(dir.path()).size(), records.size());

  env.tear_writes_after("brain.cog", 40000);
  env.fail_truncate("brain.cog");
  EXPECT_FALSE(s->log_record_mutations_of(pointers, deletions).ok());
  env.clear();
  EXPECT_TRUE(s->is_closed());
  s.reset();
  EXPECT_GT(slurp(dir / "brain.cog").size(), written.size());
  EXPECT_EQ(reload(dir.path()).size(), records.size());
  s = open_ok(dir.path());
  EXPECT_EQ(slurp(dir / "brain.cog"), written);
}

// A pass's records changed only in metadata or typed links follow its
// batch as a patch list, in the same write: replay applies the batch, then
// the patches, and a write or force that fails leaves neither frame behind.
TEST(CognitiveStore, PatchesFollowTheirBatchInTheSameWrite) {
  Record a = rec("aaaaaaaaaaaa"), b = rec("bbbbbbbbbbbb"), c = rec("cccccccccccc");
  a.set_connection(b.id, 0.5f, "associative");
  Record b_next = b;
  b_next.strength = 0.5f;
  const std::vector<const Record*> whole = {&b_next};
  const std::vector<std::string> deletions = {c.id};
  const std::vector<RecordPatch> patches = {{a.id, {{"k", "v"}}, {{b.id, 0.25f, "associative"}}}};
  Record a_next = a;
  apply_record_patch(a_next, patches[0]);

  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    const StoreKey key = keyed ? test_key() : nullptr;
    TempDir whole_dir, dir;
    {
      auto w = open_ok(whole_dir.path(), key);
      ASSERT_TRUE(w->log_record_batch(std::vector<Record>{a, b, c}).ok());
      ASSERT_TRUE(w->log_record_mutations_of(whole, deletions, patches).ok());
    }
    const std::string written = slurp(whole_dir / "brain.cog");
    EXPECT_EQ(frame_kinds(written), (std::vector<int>{4, 6, 5}));
    RecordMap replayed = reload(whole_dir.path(), key);
    ASSERT_EQ(ids(replayed), (std::vector<std::string>{a.id, b.id}));
    EXPECT_TRUE(replayed[a.id] == a_next);
    EXPECT_TRUE(replayed[b.id] == b_next);

    FaultEnv env;
    auto s = open_ok(dir.path(), key, env);
    ASSERT_TRUE(s->log_record_batch(std::vector<Record>{a, b, c}).ok());
    const std::string before = slurp(dir / "brain.cog");
    // Torn in the batch, and in the patch list behind it.
    for (const uint64_t tear : {uint64_t{20}, uint64_t{written.size() - before.size() - 10}}) {
      env.tear_writes_after("brain.cog", tear);
      EXPECT_FALSE(s->log_record_mutations_of(whole, deletions, patches).ok()) << tear;
      env.clear();
      EXPECT_EQ(slurp(dir / "brain.cog"), before) << tear;
    }
    env.fail_sync("brain.cog");
    EXPECT_FALSE(s->log_record_mutations_of(whole, deletions, patches).ok());
    env.clear();
    EXPECT_EQ(slurp(dir / "brain.cog"), before);
    ASSERT_TRUE(s->log_record_mutations_of(whole, deletions, patches).ok());
    EXPECT_EQ(frame_kinds(slurp(dir / "brain.cog")), (std::vector<int>{4, 6, 5}));
    // Patches alone are the patch list alone.
    ASSERT_TRUE(s->log_record_mutations_of({}, {}, patches).ok());
    EXPECT_EQ(frame_kinds(slurp(dir / "brain.cog")), (std::vector<int>{4, 6, 5, 5}));
  }
}

TEST(CognitiveStore, FailedCompactionKeepsTheOldJournal) {
  TempDir dir;
  FaultEnv env;
  auto s = open_ok(dir.path(), nullptr, env);
  ASSERT_TRUE(s->log_record_batch(std::vector<Record>{rec("aaaaaaaaaaaa"), rec("bbbbbbbbbbbb")}).ok());
  const std::string before = slurp(dir / "brain.cog");

  // Failing before the writer closes changes nothing.
  env.fail_sync("brain.cog");
  EXPECT_FALSE(s->compact_cognitive_store().ok());
  env.clear();
  EXPECT_FALSE(s->is_closed());

  env.fail_rename("brain.cog");
  auto r = s->compact_cognitive_store("aaaaaaaaaaaa");
  env.clear();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "injected rename failure");
  EXPECT_TRUE(s->is_closed());
  EXPECT_EQ(slurp(dir / "brain.cog"), before);
  EXPECT_EQ(ids(reload(dir.path())), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));
}

// Damage at rest: whatever is damaged is passed over, every whole frame
// stays (on disk too), and nothing is cut without a copy unless it is the
// start of a frame a crash cut short.
TEST(CognitiveStore, DamageIsPassedOverAndOnlyATornTailIsCutWithoutACopy) {
  // Ten frames of ten records, then a case's change of the bytes.
  std::string whole = kPlainHeader;
  std::vector<size_t> starts;
  for (int i = 0; i < 10; ++i) {
    starts.push_back(whole.size());
    whole += frame(1, json_of(rec(std::string(11, 'a') + static_cast<char>('0' + i))));
  }
  const std::vector<std::string> all = {"aaaaaaaaaaa0", "aaaaaaaaaaa1", "aaaaaaaaaaa2", "aaaaaaaaaaa3",
                                        "aaaaaaaaaaa4", "aaaaaaaaaaa5", "aaaaaaaaaaa6", "aaaaaaaaaaa7",
                                        "aaaaaaaaaaa8", "aaaaaaaaaaa9"};
  auto without = [&](std::initializer_list<int> gone) {
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i)
      if (std::find(gone.begin(), gone.end(), i) == gone.end()) out.push_back(all[i]);
    return out;
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    std::vector<std::string> kept;
    bool copied;  // a damaged copy is kept and the file rewritten
  } cases[] = {
      {"zeroed bytes across frames 3 and 4",
       [&](std::string b) { std::fill(b.begin() + starts[3] + 20, b.begin() + starts[5] - 3, '\0'); return b; },
       without({3, 4}), true},
      {"a flipped length byte in frame 5",
       [&](std::string b) { b[starts[5] + 1] ^= 0x40; return b; }, without({5}), true},
      {"a payload byte flipped in frame 6 (its head is fine)",
       [&](std::string b) { b[starts[6] + 30] ^= 1; return b; }, without({6}), false},
      {"nine zero bytes at the end", [&](std::string b) { return b + std::string(9, '\0'); }, all, true},
      {"a torn last frame", [&](std::string b) { return b.substr(0, b.size() - 17); }, without({9}), false},
      {"a head cut short at the end", [&](std::string b) { return b + std::string("\x01\x10\x00", 3); }, all, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string damaged = c.damage(whole);
    spit(dir / "brain.cog", damaged);
    auto s = open_ok(dir.path());
    ASSERT_TRUE(s);
    auto loaded = s->load_cognitive_state();
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    EXPECT_EQ(ids(loaded->records), c.kept);
    const CognitiveStore::Repair& repair = s->repair();
    EXPECT_EQ(!repair.damaged_copy.empty(), c.copied);
    if (c.copied) {
      EXPECT_EQ(slurp(repair.damaged_copy), damaged) << "the copy holds the file as it was";
      EXPECT_THAT(repair.damaged_copy.filename().string(), ::testing::StartsWith("brain.cog.damaged-"));
    }
    // Appending goes on behind the last whole frame, and the next open loads
    // everything kept plus the new frame, with nothing left to repair.
    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordInsert, json_of(rec("bbbbbbbbbbbb")), true).ok());
    s.reset();
    auto again = open_ok(dir.path());
    EXPECT_TRUE(again->repair().damaged_copy.empty());
    auto reloaded = again->load_cognitive_state();
    ASSERT_TRUE(reloaded.ok());
    std::vector<std::string> want = c.kept;
    want.push_back("bbbbbbbbbbbb");
    EXPECT_EQ(ids(reloaded->records), want);
  }
}

// A repair copies the journal a piece at a time, both into the copy it keeps
// and into the rewritten journal: in one piece each, a journal larger than
// the memory could not be repaired.
TEST(CognitiveStore, ARepairOfALargeJournalWritesAPieceAtATime) {
  TempDir dir;
  std::string whole = kPlainHeader;
  std::vector<size_t> starts;
  std::vector<std::string> kept;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "raaaaaaaaa" + std::to_string(10 + i);
    starts.push_back(whole.size());
    whole += frame(1, json_of(rec(id, std::string(100000, static_cast<char>('a' + i % 26)))));
    if (i != 20) kept.push_back(id);
  }
  std::fill(whole.begin() + starts[20], whole.begin() + starts[20] + 400, '\0');
  spit(dir / "brain.cog", whole);
  FaultEnv env;
  env.watch_writes("brain.");
  auto s = open_ok(dir.path(), nullptr, env);
  ASSERT_TRUE(s);
  auto loaded = s->load_cognitive_state();
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(ids(loaded->records), kept);
  EXPECT_TRUE(slurp(s->repair().damaged_copy) == whole) << "the copy holds the file as it was";
  EXPECT_TRUE(slurp(dir / "brain.cog") == whole.substr(0, starts[20]) + whole.substr(starts[21]));
  EXPECT_LE(env.largest_watched_write(), uint64_t{1} << 20);
}

// A disk that fills while the damaged journal is copied fails the open and
// leaves neither the journal changed nor a partial copy taking the space; the
// open on a healed disk keeps one whole copy.
TEST(CognitiveStore, ADamagedCopyCutShortIsRemovedAndTheJournalLeftAsItWas) {
  for (const bool tear : {true, false}) {
    SCOPED_TRACE(tear ? "write cut short" : "sync fails");
    TempDir dir;
    std::string whole = kPlainHeader;
    size_t damaged_at = 0;
    for (int i = 0; i < 6; ++i) {
      if (i == 3) damaged_at = whole.size();
      whole += frame(1, json_of(rec("raaaaaaaaa" + std::to_string(10 + i), std::string(300000, 'a' + i))));
    }
    std::fill(whole.begin() + damaged_at, whole.begin() + damaged_at + 64, '\0');
    spit(dir / "brain.cog", whole);
    auto named = [&](std::string_view part) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().find(part) != std::string::npos) names.push_back(e.path().string());
      }
      return names;
    };
    auto copies = [&] { return named("brain.cog.damaged-"); };
    // The copy is the first file the open creates new: the fault is set on it.
    // It is made under a name the next open removes, so that a kill during
    // the copy leaves no copy cut short under a copy's name either.
    FaultEnv env;
    std::string created;
    env.on_open([&](const fs::path& p, OpenMode mode) {
      if (mode != OpenMode::kWriteCreateNew) return;
      created = p.filename().string();
      if (tear) {
        env.tear_writes_after(p.string(), 1500000);
      } else {
        env.fail_sync(p.string());
      }
    });
    EXPECT_FALSE(CognitiveStore::open(dir.path(), nullptr, env).ok());
    env.on_open(nullptr);
    EXPECT_TRUE(has_uuid_temp_suffix(created, ".tmp")) << created;
    EXPECT_TRUE(copies().empty());
    EXPECT_TRUE(named(".tmp").empty());
    EXPECT_TRUE(slurp(dir / "brain.cog") == whole);

    env.clear();
    auto s = open_ok(dir.path(), nullptr, env);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->load_cognitive_state().ok());
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_TRUE(slurp(copies()[0]) == whole);
  }
}

TEST(CognitiveStore, AZeroTailOfAKeyedJournalIsDamageNotAFailedLoad) {
  TempDir dir;
  StoreKey key = test_key();
  {
    auto s = open_ok(dir.path(), key);
    ASSERT_TRUE(s->log_record_batch(std::vector<Record>{rec("aaaaaaaaaaaa"), rec("bbbbbbbbbbbb")}).ok());
  }
  spit(dir / "brain.cog", slurp(dir / "brain.cog") + std::string(9, '\0'));
  auto s = open_ok(dir.path(), key);
  auto loaded = s->load_cognitive_state();
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ(ids(loaded->records), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));
  EXPECT_FALSE(s->repair().damaged_copy.empty());
}

// Passes that rewrite every record add a batch of them each: once the journal
// holds more than twice what the records take, it is compacted. A compaction
// nobody asked for that fails leaves the journal open for appending, with
// nothing lost.
TEST(CognitiveStore, SelfCompactionBoundsTheJournalAndSurvivesItsFailure) {
  TempDir dir;
  FaultEnv env;
  auto s = open_ok(dir.path(), nullptr, env);
  std::vector<Record> records;
  for (int i = 0; i < 10; ++i) records.push_back(rec("r" + std::to_string(100000000000 + i), "a note of some length"));
  ASSERT_TRUE(s->log_record_mutations(records, {}).ok());
  EXPECT_EQ(*s->compact_if_grown(records.size()), false);  // one copy: nothing to do
  ASSERT_TRUE(s->log_record_mutations(records, {}).ok());
  ASSERT_TRUE(s->log_record_mutations(records, {}).ok());
  const uint64_t grown = slurp(dir / "brain.cog").size();

  env.fail_rename("brain.cog");
  Result<bool> failed = s->compact_if_grown(records.size());
  env.clear();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "injected rename failure");
  EXPECT_FALSE(s->is_closed());
  ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordInsert, json_of(rec("zzzzzzzzzzzz")), true).ok());
  EXPECT_EQ(reload(dir.path()).size(), records.size() + 1);

  EXPECT_EQ(*s->compact_if_grown(records.size() + 1), true);
  EXPECT_LT(slurp(dir / "brain.cog").size(), grown / 2);
  EXPECT_EQ(*s->compact_if_grown(records.size() + 1), false);  // measured by what it just wrote
  ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordInsert, json_of(rec("yyyyyyyyyyyy")), true).ok());
  s.reset();
  EXPECT_EQ(reload(dir.path()).size(), records.size() + 2);
}

// A compaction after a batch that wrote as many records as the store holds
// reads what the journal held before that batch as ids alone, and checks
// after the load that each was written whole again. The new journal and
// snapshot are byte for byte those of a compaction that reads everything,
// whether the batch named every record or not, with or without a snapshot
// below, and with removals, patches and writes around the batch.
TEST(CognitiveStore, CompactionAfterAWholeBatchWritesWhatAWholeReadWrites) {
  using Ops = std::function<void(CognitiveStore&, std::vector<Record>& batch, std::vector<std::string>& deleted)>;
  auto write = [](CognitiveStore& s, const Record& r) {
    ASSERT_TRUE(s.append_cognitive_frame(FrameKind::kRecordWrite, json_of(r), false).ok());
  };
  auto remove = [](CognitiveStore& s, const std::string& id) {
    ASSERT_TRUE(s.append_cognitive_frame(FrameKind::kRecordRemove, id, false).ok());
  };
  auto patch = [](CognitiveStore& s, const std::string& id) {
    ASSERT_TRUE(s.log_record_patches(std::vector<RecordPatch>{{id, {{"k", "v"}}, {}}}).ok());
  };
  auto leave_out = [](std::vector<Record>& batch, const std::string& id) {
    std::erase_if(batch, [&](const Record& r) { return r.id == id; });
  };
  const auto nothing = [](CognitiveStore&, std::vector<Record>&, std::vector<std::string>&) {};
  const struct Case {
    const char* name;
    Ops before;  // after the stores, before the batch
    Ops after;   // behind the batch
  } cases[] = {
      {"the batch names every record", nothing, nothing},
      {"a record the batch leaves out", [&](CognitiveStore&, std::vector<Record>& b,
                                            std::vector<std::string>&) { leave_out(b, "r10000000003"); },
       nothing},
      {"removed, then written again by the batch",
       [&](CognitiveStore& s, std::vector<Record>&, std::vector<std::string>&) { remove(s, "r10000000002"); }, nothing},
      {"removed, and not in the batch",
       [&](CognitiveStore& s, std::vector<Record>& b, std::vector<std::string>&) {
         remove(s, "r10000000004");
         leave_out(b, "r10000000004");
       },
       nothing},
      {"deleted by the batch",
       [&](CognitiveStore&, std::vector<Record>& b, std::vector<std::string>& d) {
         leave_out(b, "r10000000006");
         d.push_back("r10000000006");
       },
       nothing},
      {"patched before the batch",
       [&](CognitiveStore& s, std::vector<Record>&, std::vector<std::string>&) { patch(s, "r10000000001"); }, nothing},
      {"patched after the batch, which leaves it out",
       [&](CognitiveStore&, std::vector<Record>& b, std::vector<std::string>&) { leave_out(b, "r10000000003"); },
       [&](CognitiveStore& s, std::vector<Record>&, std::vector<std::string>&) { patch(s, "r10000000003"); }},
      {"a smaller batch behind it", nothing,
       [&](CognitiveStore& s, std::vector<Record>&, std::vector<std::string>&) {
         const Record later = rec("r10000000002", "a later phase's");
         const Record* const upserts[] = {&later};
         ASSERT_TRUE(s.log_record_mutations_of(upserts, {}, {}).ok());
       }},
      {"written and stored behind the batch", nothing,
       [&](CognitiveStore& s, std::vector<Record>&, std::vector<std::string>&) {
         write(s, rec("r10000000005", "written behind"));
         write(s, rec("r10000000077", "new behind"));
       }},
  };
  for (const Case& c : cases) {
    for (const bool snapshot : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (snapshot ? ", over a snapshot" : ""));
      // The same store twice: one compacted as a pass's batch has it
      // compacted, the other by a compaction that reads everything.
      std::string files[2][2];
      for (int way = 0; way < 2; ++way) {
        TempDir dir;
        auto s = open_ok(dir.path());
        for (int round = 0; round < 4; ++round) {
          if (round == 1 && snapshot) ASSERT_TRUE(s->compact_cognitive_store().ok());
          for (int i = 0; i < 10; ++i) {
            write(*s, rec("r" + std::to_string(10000000000 + i), "round " + std::to_string(round)));
          }
        }
        std::vector<Record> batch;
        for (int i = 0; i < 10; ++i) batch.push_back(rec("r" + std::to_string(10000000000 + i), "the batch's"));
        std::vector<std::string> deleted;
        c.before(*s, batch, deleted);
        std::vector<const Record*> upserts;
        for (const Record& r : batch) upserts.push_back(&r);
        ASSERT_TRUE(s->log_record_mutations_of(upserts, deleted, {}).ok());
        c.after(*s, batch, deleted);
        if (way == 0) {
          Result<bool> compacted = s->compact_if_grown(batch.size());
          ASSERT_TRUE(compacted.ok()) << compacted.status().message();
          ASSERT_TRUE(*compacted);
        } else {
          ASSERT_TRUE(s->compact_cognitive_store().ok());
        }
        s.reset();
        files[way][0] = slurp(dir / "brain.cog");
        files[way][1] = slurp(dir / "brain.snap");
      }
      EXPECT_TRUE(files[0][0] == files[1][0]);
      EXPECT_TRUE(files[0][1] == files[1][1]);
    }
  }
}

// A compaction rewrites the journal with its writer free: frames appended
// while it runs (here from the compaction's own file opens: a large batch
// while the new snapshot is written, copied with the writer free, and a
// small write during that copy, copied under the writer's lock) follow the
// rewritten records in the new journal. Whatever fails, every acknowledged
// frame is in the journal the path names, and the writer appends on.
TEST(CognitiveStore, FramesAppendedDuringACompactionFollowItsRecords) {
  struct Case {
    const char* name;
    std::function<void(FaultEnv&, uint64_t grown)> fault;  // set before the compaction
    const char* error;                                     // empty: it succeeds
    bool closed;                                           // the writer is gone after it
    bool rewritten;                                        // the new journal is in place
  };
  const Case cases[] = {
      {"no fault", [](FaultEnv&, uint64_t) {}, "", false, true},
      {"the rename fails", [](FaultEnv& env, uint64_t) { env.fail_rename("brain.cog"); }, "injected rename failure",
       false, false},
      {"the copy of appended frames fails",
       [](FaultEnv& env, uint64_t grown) { env.fail_reads("brain.cog", grown); }, "injected read failure", false,
       false},
      // An append whose cut-back fails drops the writer: the old journal may
      // end in part of a frame, so the compaction puts nothing in its place.
      {"the writer goes meanwhile", [](FaultEnv&, uint64_t) {}, "Cognitive store is closed", true, false},
      // The new snapshot is put in place last: without it a load replays the
      // whole new journal.
      {"the snapshot's rename fails", [](FaultEnv& env, uint64_t) { env.fail_rename("brain.snap"); },
       "injected rename failure", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FaultEnv env;
    auto s = open_ok(dir.path(), nullptr, env);
    std::vector<Record> records;
    for (int i = 0; i < 10; ++i) records.push_back(rec("r" + std::to_string(100000000000 + i), "a note"));
    for (int copy = 0; copy < 3; ++copy) ASSERT_TRUE(s->log_record_mutations(records, {}).ok());
    const uint64_t grown = slurp(dir / "brain.cog").size();

    std::vector<Record> big;
    for (int i = 0; i < 4; ++i) big.push_back(rec("b" + std::to_string(100000000000 + i), std::string(300000, 'x')));
    const bool drop_writer = c.closed;
    bool batch_done = false, write_done = false;
    env.on_open([&](const fs::path& path, OpenMode mode) {
      if (!batch_done && path.filename() == "brain.snap.tmp") {
        batch_done = true;
        EXPECT_TRUE(s->log_record_batch(big).ok());
        if (drop_writer) {
          env.tear_writes_after("brain.cog", 20);
          env.fail_truncate("brain.cog");
          EXPECT_FALSE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("cccccccccccc")), false).ok());
          env.clear();
        }
      } else if (!write_done && path.filename() == "brain.tmp" && mode == OpenMode::kReadWrite) {
        write_done = true;
        EXPECT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("late00000000")), false).ok());
      }
    });
    c.fault(env, grown);
    Result<bool> compacted = s->compact_if_grown(records.size());
    env.on_open(nullptr);
    env.clear();
    EXPECT_TRUE(batch_done);
    EXPECT_FALSE(fs::exists(dir / "brain.tmp"));
    EXPECT_FALSE(fs::exists(dir / "brain.snap.tmp"));
    EXPECT_EQ(s->is_closed(), c.closed);

    std::vector<std::string> want = ids(reload(dir.path()));
    if (*c.error) {
      ASSERT_FALSE(compacted.ok());
      EXPECT_EQ(compacted.status().message(), c.error);
    } else {
      ASSERT_TRUE(compacted.ok()) << compacted.status().message();
      EXPECT_TRUE(*compacted);
    }
    EXPECT_EQ(fs::exists(dir / "brain.snap"), c.rewritten && !*c.error);
    if (c.rewritten) {
      EXPECT_TRUE(write_done);
      // Ten record frames, then the batch and the write as they were appended.
      std::vector<int> kinds(10, 1);
      kinds.push_back(4);
      kinds.push_back(2);
      EXPECT_EQ(frame_kinds(slurp(dir / "brain.cog")), kinds);
    }
    std::vector<std::string> acked;
    for (const Record& r : records) acked.push_back(r.id);
    for (const Record& r : big) acked.push_back(r.id);
    if (write_done) acked.push_back("late00000000");
    std::sort(acked.begin(), acked.end());
    EXPECT_EQ(want, acked);
    if (!c.closed) {
      ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, json_of(rec("zzzzzzzzzzzz")), false).ok());
      s.reset();
      EXPECT_EQ(reload(dir.path()).count("zzzzzzzzzzzz"), 1u);
    }
  }
}


// The paths of the "brain.cog.damaged-*" copies in `dir`.
std::vector<fs::path> damaged_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("brain.cog.damaged-")) out.push_back(e.path());
  }
  return out;
}

// Damage that came after the open (bit rot under a session that loaded its
// records otherwise): every road of compaction keeps the journal as it was,
// reports it, and writes the records the session holds from memory, so
// that none it serves is dropped. Without a copy kept, nothing changes.
TEST(CognitiveStore, ACompactionThatMeetsDamageKeepsACopyAndTheSessionsRecords) {
  using Compact = std::function<Status(CognitiveStore&)>;
  const std::vector<std::pair<const char*, Compact>> roads = {
      {"beside appends", [](CognitiveStore& s) { return s.compact_cognitive_store().status(); }},
      {"purge", [](CognitiveStore& s) { return s.compact_cognitive_store("r100000000009").status(); }},
      {"grown", [](CognitiveStore& s) {
         s.note_compacted_length(kJournalHeaderSize + 1);
         Result<bool> done = s.compact_if_grown(1);
         if (done.ok() && !*done) return Status::Runtime("not compacted");
         return done.status();
       }},
  };
  for (const auto& [name, compact] : roads) {
    for (bool held : {true, false}) {
      SCOPED_TRACE(std::string(name) + (held ? ", records held" : ", none held"));
      TempDir dir;
      auto s = open_ok(dir.path());
      std::vector<Record> memory;
      for (int i = 0; i < 10; ++i) memory.push_back(rec("r" + std::to_string(100000000000 + i)));
      for (const Record& r : memory) {
        ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordInsert, json_of(r), false).ok());
      }
      ASSERT_TRUE(s->flush().ok());
      if (held) {
        s->set_held_records([&](const RecordMap& replayed) {
          EXPECT_FALSE(replayed.contains("r100000000003"));
          return memory;
        });
      }
      std::string bytes = slurp(dir / "brain.cog");
      bytes[bytes.find("text of r100000000003")] ^= 0x20;
      spit(dir / "brain.cog", bytes);

      ASSERT_TRUE(compact(*s).ok());
      const std::vector<fs::path> copies = damaged_copies(dir.path());
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(slurp(copies[0]), bytes) << "the journal as it was";
      const std::vector<CognitiveStore::Notice> notices = s->notices();
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].surface, "records");
      EXPECT_EQ(notices[0].file, dir / "brain.cog");
      EXPECT_THAT(notices[0].detail, ::testing::StartsWith("brain.cog: a compaction passed over damaged bytes "));
      EXPECT_THAT(notices[0].detail,
                  ::testing::EndsWith("; the whole journal as it was is kept in " + copies[0].filename().string() +
                                      "; the records this session holds were written from memory, " +
                                      (held ? "1 record" : "0 records") + " the journal lacked among them"));
      ASSERT_TRUE(s->close().ok());
      const RecordMap after = reload(dir.path());
      EXPECT_EQ(after.contains("r100000000003"), held);
      EXPECT_EQ(after.contains("r100000000009"), std::string_view(name) != "purge");
      EXPECT_EQ(after.size(), 9u + held - (std::string_view(name) == "purge"));
    }
  }

  // A copy that cannot be written (its rename refused, a full disk) fails
  // the compaction with the journal as it was and nothing reported.
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full disk" : "rename refused");
    TempDir dir;
    FaultEnv env;
    auto s = open_ok(dir.path(), nullptr, env);
    ASSERT_TRUE(s->log_record_batch(std::vector<Record>{rec("aaaaaaaaaaaa"), rec("bbbbbbbbbbbb")}).ok());
    std::string bytes = slurp(dir / "brain.cog");
    bytes[bytes.find("text of aaaaaaaaaaaa")] ^= 0x20;
    spit(dir / "brain.cog", bytes);
    if (full) {
      env.tear_writes_after(".tmp", 100);
    } else {
      env.fail_rename("damaged");
    }
    EXPECT_FALSE(s->compact_cognitive_store().ok());
    env.clear();
    EXPECT_EQ(slurp(dir / "brain.cog"), bytes);
    EXPECT_TRUE(damaged_copies(dir.path()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";
    EXPECT_TRUE(s->notices().empty());
    EXPECT_TRUE(s->log_record_batch(std::vector<Record>{rec("cccccccccccc")}).ok()) << "the writer appends on";
  }
}

}  // namespace
}  // namespace vesk
