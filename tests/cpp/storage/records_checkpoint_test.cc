// The records checkpoint: a load that takes it yields exactly what the
// replay of the whole journal yields, any doubt about the file means the
// whole replay, and writing it never fails a close nor leaves a partial file.
#include "storage/records_checkpoint.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <xxhash.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "base/coding.h"
#include "model/journal_patch.h"
#include "model/record_json.h"
#include "storage/atomic_file.h"
#include "storage/checkpoint_forgery.h"
#include "storage/cognitive_store.h"
#include "storage/fault_env.h"
#include "storage/records_checkpoint_format.h"
#include "storage/stale_temporaries.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::slurp;
using testing::spit;
using testing::TempDir;

const fs::path kCkpt = "records.ckpt";

StoreKey test_key() { return std::make_shared<const SecretKey>(SecretKey::random()); }

std::string hex_id(int i) {
  char buf[13];
  std::snprintf(buf, sizeof buf, "%012x", 0xa0000 + i);
  return buf;
}

// Records that use every field and every form of link the record holds: a
// canonical, a short and a long target, links holding only a weight or only
// a type, every optional set or not, odd floats.
Record varied(int i) {
  Record r;
  r.id = hex_id(i);
  r.content = "the ferry " + std::to_string(i) + " leaves at dawn \xc3\xa9t\xc3\xa9 \x01";
  r.level = static_cast<Level>(1 + i % 4);
  r.pinned = i % 3 == 0;
  r.strength = i % 5 == 0 ? 0.01f : 0.5f + 0.001f * static_cast<float>(i);
  r.activation_count = static_cast<uint32_t>(i * 7);
  r.created_at = 1700000000.123456789 + i;
  r.last_activated = i % 2 ? -0.0 : std::numeric_limits<double>::denorm_min();
  if (i % 2) r.valid_from = 1.5;
  if (i % 3) r.valid_until = 2e10;
  if (i % 4 == 1) r.superseded_at = 1700000001.0;
  for (int t = 0; t < i % 4; ++t) r.tags.push_back("tag" + std::to_string(t) + (t == 2 ? std::string(40, 'x') : ""));
  r.content_type = i % 2 ? "text" : "markdown";
  if (i % 3 != 2) {
    r.metadata.insert_or_assign("a", "1");
    r.metadata.insert_or_assign("source_" + std::to_string(i), std::string(30, 'm'));
    r.metadata.insert_or_assign("", "");
  }
  if (i % 2) r.vesk_id = "v-" + std::to_string(i);
  if (i % 5 == 1) r.caused_by_id = hex_id(i + 1);
  if (i % 2) r.caused_by_id = "";
  r.namespace_ = i % 3 ? "default" : "project_" + std::to_string(i % 7);
  r.source_type = i % 2 ? "recorded" : "inferred";
  r.semantic_type = i % 3 ? "fact" : "event";
  r.activation_velocity = -1.25f;
  r.salience = 0.3f;
  r.confidence = 0.9f;
  r.support_mass = static_cast<uint32_t>(i);
  r.conflict_mass = 3;
  r.volatility = 1e-30f;
  r.set_connection(hex_id(i + 1), 0.5f, "associative");
  r.set_connection(hex_id(i + 2), 1.0f, "supports");
  r.set_connection("short", 0.25f, "associative");
  r.set_connection("a-long-target-id-held-in-its-own-block", 0.75f, "refines");
  r.connections.insert_or_assign("weight-only", 0.125f);
  r.connections.insert_or_assign(hex_id(i + 3), 0.2f);
  r.connection_types.insert_or_assign("type-only", "contradicts");
  return r;
}

std::unique_ptr<CognitiveStore> open_store(const fs::path& dir, StoreKey key = nullptr, Env& env = Env::Default()) {
  auto s = CognitiveStore::open(dir, std::move(key), env);
  EXPECT_TRUE(s.ok()) << s.status().message();
  return s.ok() ? std::move(s).value() : nullptr;
}

// Writes the checkpoint as the close of a store does.
void close_and_checkpoint(CognitiveStore& s) {
  ASSERT_TRUE(s.close().ok());
  Status written = s.write_records_checkpoint();
  ASSERT_TRUE(written.ok()) << written.message();
}

// Frames of every kind; `removals`: also those that remove records.
void write_session(CognitiveStore& s, int from, int n, bool removals = true) {
  std::vector<Record> batch;
  for (int i = from; i < from + n; ++i) batch.push_back(varied(i));
  ASSERT_TRUE(s.log_record_batch(batch).ok());
  std::string json;
  Record changed = varied(from);
  changed.content = "written again";
  serialize_record(changed, json);
  ASSERT_TRUE(s.append_cognitive_frame(FrameKind::kRecordWrite, json, false).ok());
  RecordPatch patch;
  patch.record_id = hex_id(from + 1);
  patch.metadata["patched"] = "yes";
  patch.connections.push_back({hex_id(from + 5), 0.5f, "patched"});
  ASSERT_TRUE(s.log_record_patches(std::vector<RecordPatch>{patch}).ok());
  std::vector<std::string> gone = {hex_id(from + 2), "not-there"};
  if (!removals) gone.clear();
  ASSERT_TRUE(s.log_record_mutations(std::vector<Record>{varied(from + 3)}, gone).ok());
  if (removals) {
    ASSERT_TRUE(s.append_cognitive_frame(FrameKind::kRecordRemove, hex_id(from + 4), false).ok());
  }
  // Removed, then written again: it comes back at the end of the map.
  ASSERT_TRUE(s.log_record_batch(std::vector<Record>{varied(from + 4)}).ok());
}

// Everything an open reads of a load, in a form tests compare: the records
// in map order.
void expect_same_state(const CognitiveStore::LoadedState& a, const CognitiveStore::LoadedState& b) {
  ASSERT_EQ(a.records.size(), b.records.size());
  auto ia = a.records.begin();
  for (auto ib = b.records.begin(); ib != b.records.end(); ++ia, ++ib) {
    ASSERT_EQ(ia->first, ib->first) << "the same map order";
    EXPECT_TRUE(ia->second == ib->second) << ia->first;
  }
  EXPECT_EQ(a.removed_ids, b.removed_ids);
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.skipped_ranges, b.skipped_ranges);
  EXPECT_EQ(a.unreadable_frames, b.unreadable_frames);
  EXPECT_EQ(a.invalid_journal_records, b.invalid_journal_records);
  EXPECT_EQ(a.invalid_snapshot_records, b.invalid_snapshot_records);
}

// What an open loads with the checkpoint, and what it loads without it.
struct TwoLoads {
  CognitiveStore::LoadedState with, whole;
  std::optional<std::string> rejected;
  bool kept = false;
};
TwoLoads two_loads(const fs::path& dir, StoreKey key) {
  TwoLoads out;
  auto s = CognitiveStore::open_for_replay(dir, key, Env::Default());
  EXPECT_TRUE(s.ok());
  auto with = (*s)->load_cognitive_state_checkpointed();
  EXPECT_TRUE(with.ok()) << with.status().message();
  out.rejected = (*s)->records_checkpoint_rejected();
  // The open settles a file it did not take once it knows what it lost:
  // nothing here.
  auto settled = (*s)->settle_unused_records_checkpoint({});
  EXPECT_TRUE(settled.ok() && !*settled);
  out.kept = fs::exists(dir / kCkpt);
  auto whole = (*s)->load_cognitive_state();
  EXPECT_TRUE(whole.ok());
  if (with.ok()) out.with = std::move(with).value();
  if (whole.ok()) out.whole = std::move(whole).value();
  return out;
}

// The origins a replay notes, against a plain map of the same notes: ids
// written, patched (twice by one frame, and when missing), removed and
// written again, past several growths of the table, then a checkpoint's
// origins adopted over them.
TEST(RecordsCheckpoint, OriginsFollowEveryNoteAsAPlainMapDoes) {
  auto rid = [](int i) {
    std::string id = "r";
    id += std::to_string(i);
    return id;
  };
  RecordOriginMap origins;
  std::map<std::string, RecordOrigin> model;
  auto agree = [&](const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(origins.size(), model.size());
    for (int i = 0; i < 3000; ++i) {
      const std::string id = rid(i);
      const RecordOrigin* got = origins.find(id);
      auto want = model.find(id);
      ASSERT_EQ(got != nullptr, want != model.end()) << id;
      if (got) {
        EXPECT_EQ(got->whole_at, want->second.whole_at) << id;
        EXPECT_EQ(got->patched_at, want->second.patched_at) << id;
      }
    }
  };
  uint64_t frame = 100;
  for (int i = 0; i < 2500; ++i) {
    const std::string id = rid(i);
    origins.wrote(id, frame);
    model[id] = RecordOrigin{frame, {}};
    ++frame;
    // A frame of back links: earlier records patched, one of them twice, and
    // an id no frame wrote.
    for (const int j : {i / 2, i / 3, i / 3, 2999}) {
      const std::string linked = rid(j);
      origins.patched(linked, frame);
      auto it = model.find(linked);
      if (it != model.end() && (it->second.patched_at.empty() || it->second.patched_at.back() != frame)) {
        it->second.patched_at.push_back(frame);
      }
    }
    ++frame;
  }
  agree("written and patched");
  for (int i = 0; i < 2500; i += 7) {
    const std::string id = rid(i);
    origins.removed(id);
    model.erase(id);
    origins.patched(id, frame);  // a patch of a removed record changes nothing
  }
  origins.removed("r2999");
  agree("some removed");
  for (int i = 0; i < 2500; i += 14) {
    const std::string id = rid(i);
    origins.wrote(id, ++frame);
    model[id] = RecordOrigin{frame, {}};
  }
  agree("some written again");
  CheckpointOrigins held;
  CheckpointOrigins::Section& section = held.sections.emplace_back();
  for (const int i : {3, 7, 2600}) {
    const std::string id = rid(i);
    section.ids += id;
    section.id_ends.push_back(static_cast<uint32_t>(section.ids.size()));
    section.whole_at.push_back(static_cast<uint64_t>(i));
    section.patches.push_back(static_cast<uint64_t>(i) + 1);
    section.patches_end.push_back(static_cast<uint32_t>(section.patches.size()));
    model[id] = RecordOrigin{static_cast<uint64_t>(i), {static_cast<uint64_t>(i) + 1}};
  }
  origins.adopt(held);
  agree("a checkpoint's origins adopted");
}

TEST(RecordsCheckpoint, ALoadFromItIsTheWholeReplays) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    TempDir dir;
    StoreKey key = keyed ? test_key() : nullptr;
    {
      auto s = open_store(dir.path(), key);
      write_session(*s, 0, 40);
      ASSERT_TRUE(s->compact_cognitive_store().ok());
      write_session(*s, 100, 20);
      close_and_checkpoint(*s);
    }
    ASSERT_TRUE(fs::exists(dir / kCkpt));
    TwoLoads loads = two_loads(dir.path(), key);
    EXPECT_EQ(loads.rejected, std::nullopt);
    EXPECT_TRUE(loads.kept);
    expect_same_state(loads.with, loads.whole);
    EXPECT_GT(loads.with.offset, kJournalHeaderSize) << "the snapshot's measure is kept";
    EXPECT_EQ(loads.with.records.at(hex_id(0)).content, "written again");
    EXPECT_FALSE(loads.with.records.contains(hex_id(2)));
    EXPECT_TRUE(loads.with.records.at(hex_id(1)).metadata.contains("patched"));
    if (keyed) {
      EXPECT_EQ(slurp(dir / kCkpt).find("the ferry"), std::string::npos) << "sealed";
    }

    // Frames appended behind it by a session that never wrote another (and
    // removed nothing): only they are replayed, onto its state, and the
    // result is the same.
    {
      auto s = open_store(dir.path(), key);
      write_session(*s, 200, 10, /*removals=*/false);
      const std::vector<std::string> none;
      ASSERT_TRUE(s->log_record_mutations(std::vector<Record>{varied(7)}, none).ok());
    }
    loads = two_loads(dir.path(), key);
    EXPECT_EQ(loads.rejected, std::nullopt);
    EXPECT_TRUE(loads.kept);
    expect_same_state(loads.with, loads.whole);
    EXPECT_TRUE(loads.with.records.contains(hex_id(200)));
    EXPECT_EQ(loads.with.heads_end, fs::file_size(dir / "brain.cog")) << "the frame heads are known to lead to the end";
  }
}

// Sets the header's record count to to(count it says), with the header's
// checksum made again.
void set_record_count(const fs::path& dir, const std::function<uint64_t(uint64_t)>& to) {
  std::string b = slurp(dir / kCkpt);
  const uint64_t count = get_le<uint64_t>(b.data() + 88);
  const uint64_t now = to(count);
  ASSERT_NE(now, count);
  std::string field;
  put_le<uint64_t>(&field, now);
  b.replace(88, 8, field);
  std::string hash;
  put_le<uint64_t>(&hash, XXH3_64bits(b.data(), kRecordsCheckpointHeaderHashed));
  b.replace(kRecordsCheckpointHeaderHashed, 8, hash);
  spit(dir / kCkpt, b);
}

// Lets `change` edit the first section's body (a plain file's), with the
// section's checksum made again: bytes that pass the checksum yet do not
// parse.
void edit_first_section(const fs::path& dir, const std::function<void(std::string& body)>& change) {
  std::string b = slurp(dir / kCkpt);
  const size_t at = kRecordsCheckpointHeaderSize;
  const uint64_t size = get_le<uint64_t>(b.data() + at);
  std::string body = b.substr(at + kRecordsCheckpointSectionHeadSize, size);
  change(body);
  ASSERT_EQ(body.size(), size);
  b.replace(at + kRecordsCheckpointSectionHeadSize, size, body);
  std::string hash;
  put_le<uint64_t>(&hash, XXH3_64bits(body.data(), body.size()));
  b.replace(at + 8, 8, hash);
  spit(dir / kCkpt, b);
}

TEST(RecordsCheckpoint, AnyDoubtMeansTheWholeReplay) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> damage;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"cut in the header", [](const fs::path& d) { spit(d / kCkpt, slurp(d / kCkpt).substr(0, 100)); },
       "shorter than its header"},
      {"cut in a section",
       [](const fs::path& d) {
         const std::string b = slurp(d / kCkpt);
         spit(d / kCkpt, b.substr(0, b.size() - 9));
       },
       "cut short"},
      // Orders the bytes break, each checksum holding: a metadata key
      // ("a", made "t") above the one after it ("source_..."), and a link to
      // the same canonical id as the link before it.
      {"metadata keys out of order",
       [](const fs::path& d) {
         edit_first_section(d, [](std::string& body) {
           const std::string entry("\x01\0\0\0a\x01\0\0\0" "1", 10);
           const size_t at = body.find(entry);
           ASSERT_NE(at, std::string::npos);
           body[at + 4] = 't';
         });
       },
       "a section does not parse"},
      {"a link target twice",
       [](const fs::path& d) {
         edit_first_section(d, [](std::string& body) {
           // Two canonical links with both sides, one behind the other: the
           // second takes the first's number.
           constexpr size_t kLink = 2 + 6 + 4 + 1 + 4;
           size_t at = 0;
           while ((at = body.find("\xff\xff", at)) != std::string::npos &&
                  !(at + 2 * kLink <= body.size() && body[at + 12] == 3 &&
                    body.compare(at + kLink, 2, "\xff\xff") == 0 && body[at + kLink + 12] == 3)) {
             ++at;
           }
           ASSERT_NE(at, std::string::npos);
           body.replace(at + kLink + 2, 6, body.substr(at + 2, 6));
         });
       },
       "a section does not parse"},
      {"byte flipped in the header",
       [](const fs::path& d) {
         std::string b = slurp(d / kCkpt);
         b[30] ^= 1;
         spit(d / kCkpt, b);
       },
       "header checksum does not hold"},
      {"byte flipped in a section",
       [](const fs::path& d) {
         std::string b = slurp(d / kCkpt);
         b[b.size() / 2] ^= 1;
         spit(d / kCkpt, b);
       },
       "section checksum does not hold"},
      // A header (its checksum made anew) that counts one record more, or
      // as many as the journal could hold, far more than the file could.
      {"one record more in the header",
       [](const fs::path& d) { set_record_count(d, [](uint64_t n) { return n + 1; }); },
       "holds another number of records than its header says"},
      {"more records in the header than the file could hold",
       [](const fs::path& d) {
         const uint64_t claimed = fs::file_size(d / "brain.cog") / 2;
         ASSERT_GT(claimed, fs::file_size(d / kCkpt) / 16);
         set_record_count(d, [claimed](uint64_t) { return claimed; });
       },
       "holds another number of records than its header says"},
      {"journal changed in place",
       [](const fs::path& d) {
         // The same bytes written again: only its time tells.
         const auto t = fs::last_write_time(d / "brain.cog");
         spit(d / "brain.cog", slurp(d / "brain.cog"));
         fs::last_write_time(d / "brain.cog", t + std::chrono::seconds(1));
       },
       "the journal was changed since it was written"},
      {"journal cut short",
       [](const fs::path& d) {
         const std::string b = slurp(d / "brain.cog");
         const uint64_t first = kJournalHeaderSize + kFrameHeadSize + get_le<uint32_t>(b.data() + 6);
         spit(d / "brain.cog", b.substr(0, first));
       },
       "covers more than the journal holds"},
      {"journal rewritten and grown",
       [](const fs::path& d) {
         auto s = open_store(d);
         ASSERT_TRUE(s->log_record_batch(std::vector<Record>{varied(900)}).ok());
         const std::string ckpt = slurp(d / kCkpt);  // the compaction removes it
         ASSERT_TRUE(s->compact_cognitive_store().ok());
         for (int i = 0; i < 40; ++i) ASSERT_TRUE(s->log_record_batch(std::vector<Record>{varied(i)}).ok());
         spit(d / kCkpt, ckpt);
       },
       "the snapshot is not the one it was written with"},
      {"snapshot gone", [](const fs::path& d) { fs::remove(d / "brain.snap"); },
       "the snapshot is not the one it was written with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      auto s = open_store(dir.path());
      write_session(*s, 0, 30);
      ASSERT_TRUE(s->compact_cognitive_store().ok());
      write_session(*s, 50, 5);
      close_and_checkpoint(*s);
    }
    c.damage(dir.path());
    TwoLoads loads = two_loads(dir.path(), nullptr);
    EXPECT_EQ(loads.rejected, c.reason);
    EXPECT_FALSE(loads.kept) << "a file not taken goes";
    expect_same_state(loads.with, loads.whole);
  }
}

// Under a key, a file the store's key did not make, whole or in part, is
// turned down, though every checksum holds, and the load is the whole
// replay's: a header changed, the sections of another close or another
// place, a section dropped, a file of another store. So is a file whose
// sealing differs from the store's.
TEST(RecordsCheckpoint, AKeyedFileItsKeyDidNotMakeIsTurnedDown) {
  auto closes_of = [](const fs::path& dir, const StoreKey& key, int sessions) {
    std::vector<std::string> files;
    for (int i = 0; i < sessions; ++i) {
      auto s = open_store(dir, key);
      write_session(*s, 5000 * i, i == 0 ? 2100 : 5);
      close_and_checkpoint(*s);
      files.push_back(slurp(dir / kCkpt));
    }
    return files;
  };
  const StoreKey key = test_key();
  TempDir made, other, plain;
  const std::vector<std::string> closes = closes_of(made.path(), key, 2);
  const std::string foreign = closes_of(other.path(), test_key(), 1).front();
  const std::string plain_file = closes_of(plain.path(), nullptr, 1).front();
  const testing::CheckpointLayout layout{kRecordsCheckpointHeaderSize, kRecordsCheckpointTagAt,
                                         kRecordsCheckpointSectionHeadSize, "cut short"};
  ASSERT_GE(testing::sections_of(closes[1], layout).size(), 3u);
  ASSERT_EQ(testing::sections_of(closes[0], layout).size(), testing::sections_of(closes[1], layout).size());
  std::vector<testing::Forgery> cases = testing::forgeries(closes[1], closes[0], foreign, layout);
  cases.push_back({"a plain store's file", plain_file, "not sealed under the store key"});
  for (const testing::Forgery& c : cases) {
    SCOPED_TRACE(c.name);
    spit(made / kCkpt, c.bytes);
    TwoLoads loads = two_loads(made.path(), key);
    EXPECT_EQ(loads.rejected, c.reason);
    EXPECT_FALSE(loads.kept);
    expect_same_state(loads.with, loads.whole);
  }
  spit(plain / kCkpt, closes[0]);
  EXPECT_EQ(two_loads(plain.path(), nullptr).rejected, "sealed, and the store has no key");
}

TEST(RecordsCheckpoint, RemovalsAndCompactionsDropItAndTheCloseChoosesToKeepOrRewrite) {
  TempDir dir;
  auto fresh = [&] {
    auto s = open_store(dir.path());
    write_session(*s, 0, 200);
    close_and_checkpoint(*s);
    ASSERT_TRUE(fs::exists(dir / kCkpt));
  };
  using Step = std::function<void(CognitiveStore&)>;
  const std::vector<std::pair<const char*, Step>> removals = {
      {"mutation batch", [](CognitiveStore& s) { ASSERT_TRUE(s.log_record_mutations({}, std::vector<std::string>{hex_id(9)}).ok()); }},
      {"removal frame", [](CognitiveStore& s) { ASSERT_TRUE(s.append_cognitive_frame(FrameKind::kRecordRemove, hex_id(9), true).ok()); }},
      {"compaction", [](CognitiveStore& s) { ASSERT_TRUE(s.compact_cognitive_store().ok()); }},
      {"purge", [](CognitiveStore& s) { ASSERT_TRUE(s.compact_cognitive_store(hex_id(9)).ok()); }},
  };
  for (const auto& [name, remove] : removals) {
    SCOPED_TRACE(name);
    fresh();
    auto s = CognitiveStore::open_for_replay(dir.path(), nullptr, Env::Default());
    ASSERT_TRUE((*s)->load_cognitive_state_checkpointed().ok());
    ASSERT_TRUE((*s)->finish_open(*(*s)->whole_frames_end()).ok());
    remove(**s);
    EXPECT_FALSE(fs::exists(dir / kCkpt)) << "gone before the removal returns";
    close_and_checkpoint(**s);
    TwoLoads loads = two_loads(dir.path(), nullptr);
    EXPECT_EQ(loads.rejected, std::nullopt);
    expect_same_state(loads.with, loads.whole);
    EXPECT_EQ(loads.with.records.contains(hex_id(9)), std::string_view(name) == "compaction");
  }

  // A session that appended nothing or a little keeps the file the open took
  // (the next open replays the tail); one that appended much writes it anew.
  for (int appended : {0, 1, 100}) {
    SCOPED_TRACE(appended);
    fresh();
    const std::string before = slurp(dir / kCkpt);
    auto s = CognitiveStore::open_for_replay(dir.path(), nullptr, Env::Default());
    ASSERT_TRUE((*s)->load_cognitive_state_checkpointed().ok());
    ASSERT_TRUE((*s)->finish_open(*(*s)->whole_frames_end()).ok());
    for (int i = 0; i < appended; ++i) ASSERT_TRUE((*s)->log_record_batch(std::vector<Record>{varied(300 + i)}).ok());
    close_and_checkpoint(**s);
    EXPECT_EQ(slurp(dir / kCkpt) == before, appended < 100);
    TwoLoads loads = two_loads(dir.path(), nullptr);
    EXPECT_EQ(loads.rejected, std::nullopt);
    expect_same_state(loads.with, loads.whole);
  }
}

// A load leaves the records' links in the file, to be decoded when first
// used: by several threads at once, after the file was replaced and removed
// (as a close's rewrite and a removal do), they read as the whole replay's;
// and a checkpoint written from records whose links are still in the file
// has the bytes of one written from decoded records.
TEST(RecordsCheckpoint, LinksLeftInTheFileReadAndWriteAsDecodedOnes) {
  TempDir dir;
  {
    auto s = open_store(dir.path());
    write_session(*s, 0, 300);
    close_and_checkpoint(*s);
  }
  TwoLoads loads = two_loads(dir.path(), nullptr);
  ASSERT_EQ(loads.rejected, std::nullopt);
  size_t left = 0;
  for (const auto& [id, r] : loads.with.records) left += r.links().pending();
  EXPECT_GT(left, 250u);

  const RecordsCheckpointCover cover{};
  RecordOriginMap origins;
  for (const auto& [id, r] : loads.with.records) origins.wrote(id, kJournalHeaderSize);
  const fs::path from_left = dir / "from-left.ckpt", from_decoded = dir / "from-decoded.ckpt";
  ASSERT_TRUE(write_records_checkpoint(from_left, nullptr, cover, loads.with.records, loads.with.removed_ids, origins,
                                       Env::Default()).ok());
  ASSERT_TRUE(write_records_checkpoint(from_decoded, nullptr, cover, loads.whole.records, loads.whole.removed_ids,
                                       origins, Env::Default()).ok());
  EXPECT_EQ(slurp(from_left), slurp(from_decoded));
  size_t still = 0;
  for (const auto& [id, r] : loads.with.records) still += r.links().pending();
  EXPECT_EQ(still, left) << "written without a decode";

  spit(dir / "other", std::string(fs::file_size(dir / kCkpt), 'x'));
  fs::rename(dir / "other", dir / kCkpt);
  fs::remove(dir / kCkpt);
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      // Each thread meets the records in another order.
      std::vector<const Record*> order;
      for (const auto& [id, r] : loads.with.records) order.push_back(&r);
      if (t % 2) std::reverse(order.begin(), order.end());
      for (const Record* r : order) (void)r->connections.begin();
    });
  }
  for (std::thread& t : readers) t.join();
  expect_same_state(loads.with, loads.whole);
}

// A file written anew in part from the one there and the changes behind it
// has the bytes of one written from the whole state they make (under a key,
// the same records, removed ids and origins), whichever sections the
// changes reach; and where the file cannot serve so, nothing is written.
TEST(RecordsCheckpoint, AWriteInPartIsAWriteFromTheWholeState) {
  // The records the tail leaves, as a change applied to a map and told to
  // a sink.
  struct Change {
    std::function<void(RecordMap&, RecordOriginSink&, uint64_t frame)> apply;
  };
  auto rewrite = [](int i) {
    return Change{[i](RecordMap& m, RecordOriginSink& o, uint64_t frame) {
      Record r = varied(i);
      r.content = "written again " + std::to_string(i);
      r.activation_count += 1;
      o.wrote(r.id, frame);
      std::string id = r.id;
      m.insert_or_assign(std::move(id), std::move(r));
    }};
  };
  auto patch = [](std::vector<std::string> ids) {
    return Change{[ids](RecordMap& m, RecordOriginSink& o, uint64_t frame) {
      std::vector<RecordPatch> patches;
      for (const std::string& id : ids) {
        RecordPatch p;
        p.record_id = id;
        p.metadata["patched"] = "yes";
        p.connections.push_back({hex_id(1), 0.5f, "patched"});
        patches.push_back(std::move(p));
      }
      if (apply_record_patches(m, patches)) {
        for (const RecordPatch& p : patches) o.patched(p.record_id, frame);
      } else {
        for (const RecordPatch& p : patches) o.patch_passed_over(p.record_id);
      }
    }};
  };
  auto news = [&](int from, int n) {
    std::vector<Change> out;
    for (int i = from; i < from + n; ++i) out.push_back(rewrite(i));
    return out;
  };
  auto join = [](std::vector<Change> a, const std::vector<Change>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  constexpr int kHeld = 2100;  // sections of 1024, 1024 and 52 records
  struct Case {
    const char* name;
    std::vector<Change> tail;
    bool serves = true;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {}},
      {"new records join the last section and fill more", news(5000, 1500)},
      {"a record of the first section and one of the last", {rewrite(3), rewrite(2090)}},
      {"patches across sections, and a list naming a missing record",
       join({patch({hex_id(10), hex_id(1500)}), patch({hex_id(20), "not-there"})}, news(5000, 3))},
      {"a record of every section", {rewrite(0), rewrite(1024), rewrite(2048), rewrite(1023)}},
      {"a removal", {Change{[](RecordMap& m, RecordOriginSink& o, uint64_t) {
                       o.removed(hex_id(7));
                       m.erase(hex_id(7));
                     }}},
       false},
  };
  for (bool keyed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(keyed ? "keyed: " : "plain: ") + c.name);
      TempDir dir;
      StoreKey key = keyed ? test_key() : nullptr;
      // A journal of L0 bytes the file covers, grown to L1 behind it.
      const fs::path journal_path = dir / "journal";
      spit(journal_path, "VESK1" + std::string(40000, 'j'));
      auto cover_now = [&](uint64_t length) {
        auto f = Env::Default().open(journal_path, OpenMode::kRead);
        RecordsCheckpointCover cover;
        cover.journal_length = length;
        cover.window_hash = *journal_window_hash(**f, length);
        cover.journal_modified_ns = Env::Default().file_stat(journal_path)->modified_ns;
        cover.replay_start = kJournalHeaderSize;
        cover.unsealed_frames = length / 100;
        return cover;
      };
      RecordMap held, whole;
      RecordOriginMap origins;
      StringSet removed = {hex_id(9000), hex_id(9001)};
      for (int i = 0; i < kHeld; ++i) {
        std::string id = hex_id(i);
        origins.wrote(id, kJournalHeaderSize + i);
        if (i % 5 == 0) origins.patched(id, 20000 + i);
        held.insert_or_assign(id, varied(i));
        whole.insert_or_assign(std::move(id), varied(i));
      }
      const fs::path path = dir / kCkpt;
      ASSERT_TRUE(write_records_checkpoint(path, key.get(), cover_now(30000), held, removed, origins,
                                           Env::Default()).ok());
      const std::string before = slurp(path);
      // The whole state the tail makes, and its origins.
      for (const Change& change : c.tail) change.apply(whole, origins, 35000);
      const RecordsCheckpointCover grown = cover_now(40005);
      const fs::path expected_path = dir / "expected.ckpt";
      if (c.serves) {
        ASSERT_TRUE(write_records_checkpoint(expected_path, key.get(), grown, whole, removed, origins,
                                             Env::Default()).ok());
      }

      auto journal = Env::Default().open(journal_path, OpenMode::kRead);
      const FileStat stat = *Env::Default().file_stat(journal_path);
      int replays = 0;
      auto tail = [&](const RecordsCheckpointCover& from, RecordMap& records,
                      RecordOriginSink& sink) -> Result<RecordsCheckpointCover> {
        EXPECT_EQ(from.journal_length, 30000u);
        ++replays;
        for (const Change& change : c.tail) change.apply(records, sink, 35000);
        return grown;
      };
      Result<bool> wrote = rewrite_records_checkpoint(path, key.get(), **journal, stat, SnapshotIdentity{}, tail,
                                                      Env::Default());
      ASSERT_TRUE(wrote.ok()) << wrote.status().message();
      EXPECT_EQ(*wrote, c.serves);
      if (!c.serves) {
        EXPECT_EQ(slurp(path), before) << "nothing written";
        continue;
      }
      EXPECT_EQ(replays, 2);
      if (!keyed) {
        EXPECT_EQ(slurp(path), slurp(expected_path));
        continue;
      }
      auto got = read_records_checkpoint_unbound(path, key.get(), Env::Default());
      auto want = read_records_checkpoint_unbound(expected_path, key.get(), Env::Default());
      ASSERT_TRUE(got.ok() && want.ok());
      EXPECT_EQ(got->cover.journal_length, want->cover.journal_length);
      ASSERT_EQ(got->records.size(), want->records.size());
      for (auto a = got->records.begin(), b = want->records.begin(); a != got->records.end(); ++a, ++b) {
        ASSERT_EQ(a->first, b->first) << "the same order";
        EXPECT_TRUE(a->second == b->second) << a->first;
      }
      EXPECT_EQ(got->removed, want->removed);
      ASSERT_EQ(got->origins.sections.size(), want->origins.sections.size());
      for (size_t i = 0; i < got->origins.sections.size(); ++i) {
        EXPECT_EQ(got->origins.sections[i].whole_at, want->origins.sections[i].whole_at);
        EXPECT_EQ(got->origins.sections[i].patches, want->origins.sections[i].patches);
        EXPECT_EQ(got->origins.sections[i].fingerprints, want->origins.sections[i].fingerprints);
      }
    }
  }
}

// Where the file there, or the frames behind it, are not what the first
// look found, the write in part writes nothing and says so: the caller
// writes from the whole state.
TEST(RecordsCheckpoint, AWriteInPartTurnsDownWhatItCannotVouchFor) {
  TempDir dir;
  const fs::path journal_path = dir / "journal";
  spit(journal_path, "VESK1" + std::string(40000, 'j'));
  auto journal = Env::Default().open(journal_path, OpenMode::kRead);
  const FileStat stat = *Env::Default().file_stat(journal_path);
  RecordsCheckpointCover cover;
  cover.journal_length = 30000;
  cover.window_hash = *journal_window_hash(**journal, 30000);
  cover.replay_start = kJournalHeaderSize;
  RecordMap held;
  RecordOriginMap origins;
  for (int i = 0; i < 2048; ++i) {
    std::string id = hex_id(i);
    origins.wrote(id, kJournalHeaderSize + i);
    held.insert_or_assign(std::move(id), varied(i));
  }
  const fs::path path = dir / kCkpt;
  auto write_held = [&] {
    ASSERT_TRUE(write_records_checkpoint(path, nullptr, cover, held, {}, origins, Env::Default()).ok());
  };
  RecordsCheckpointCover grown = cover;
  grown.journal_length = 40000;
  grown.window_hash = *journal_window_hash(**journal, 40000);
  // Writes one record anew; on the second replay, `second` instead.
  auto tail_of = [&](std::string first, std::string second) {
    return [&, first, second, calls = 0](const RecordsCheckpointCover&, RecordMap& records,
                                          RecordOriginSink& sink) mutable -> Result<RecordsCheckpointCover> {
      Record r = varied(1);
      r.id = ++calls == 1 ? first : second;
      sink.wrote(r.id, 35000);
      std::string id = r.id;
      records.insert_or_assign(std::move(id), std::move(r));
      return grown;
    };
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    ReplayCheckpointTail tail;
  };
  const std::vector<Case> cases = {
      {"a section's bytes changed", [&] {
         std::string b = slurp(path);
         b[b.size() - 100] ^= 1;
         spit(path, b);
       }, tail_of(hex_id(3), hex_id(3))},
      {"another journal", [&] { cover.window_hash ^= 1; write_held(); cover.window_hash ^= 1; },
       tail_of(hex_id(3), hex_id(3))},
      {"the frames changed between the replays", [] {}, tail_of(hex_id(3), hex_id(1400))},
      {"a header claiming another number of records",
       [&] { set_record_count(dir.path(), [](uint64_t n) { return n * 10; }); }, tail_of(hex_id(3), hex_id(3))},
      {"an id twice", [&] {
         // The sections written twice over: every id twice.
         write_held();
         std::string b = slurp(path);
         const std::string sections = b.substr(kRecordsCheckpointHeaderSize);
         b += sections;
         std::string field;
         put_le<uint64_t>(&field, 4096);
         b.replace(88, 8, field);
         field.clear();
         put_le<uint64_t>(&field, 4);
         b.replace(104, 8, field);
         field.clear();
         put_le<uint64_t>(&field, XXH3_64bits(b.data(), kRecordsCheckpointHeaderHashed));
         b.replace(kRecordsCheckpointHeaderHashed, 8, field);
         spit(path, b);
       }, tail_of(hex_id(3), hex_id(3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_held();
    c.change();
    const std::string before = slurp(path);
    Result<bool> wrote = rewrite_records_checkpoint(path, nullptr, **journal, stat, SnapshotIdentity{}, c.tail,
                                                    Env::Default());
    ASSERT_TRUE(wrote.ok()) << wrote.status().message();
    EXPECT_FALSE(*wrote);
    EXPECT_EQ(slurp(path), before);
  }
  // A tail the caller cannot use: its error, nothing written.
  write_held();
  const std::string before = slurp(path);
  Result<bool> failed = rewrite_records_checkpoint(
      path, nullptr, **journal, stat, SnapshotIdentity{},
      [](const RecordsCheckpointCover&, RecordMap&, RecordOriginSink&) -> Result<RecordsCheckpointCover> {
        return Status::Runtime("the journal's replay passes over damage");
      },
      Env::Default());
  EXPECT_EQ(failed.status().message(), "the journal's replay passes over damage");
  EXPECT_EQ(slurp(path), before);
}

// The close of a session behind a checkpoint the open took writes the file
// anew in part: with the bytes of the file written from the whole replay of
// the same journal (under a key, its records and origins); and a file or a
// journal changed behind the store's back between the open and the close
// still gets a file that is right, or none.
TEST(RecordsCheckpoint, TheCloseWritesInPartWhatTheWholeReplayWouldWrite) {
  using Step = std::function<void(CognitiveStore&, const fs::path& dir)>;
  using Behind = std::function<void(const fs::path& dir, const StoreKey& key)>;
  auto news = [](CognitiveStore& s, int from, int n) {
    std::vector<Record> batch;
    for (int i = from; i < from + n; ++i) batch.push_back(varied(i));
    ASSERT_TRUE(s.log_record_batch(batch).ok());
  };
  auto patch = [](CognitiveStore& s, std::vector<std::string> ids) {
    std::vector<RecordPatch> patches;
    for (std::string& id : ids) {
      RecordPatch p;
      p.record_id = std::move(id);
      p.metadata["patched"] = "yes";
      patches.push_back(std::move(p));
    }
    ASSERT_TRUE(s.log_record_patches(patches).ok());
  };
  struct Case {
    const char* name;
    Step session;
    Behind behind;  // between the session and the close's write
  };
  const Behind nothing = [](const fs::path&, const StoreKey&) {};
  const std::vector<Case> cases = {
      {"new records", [&](CognitiveStore& s, const fs::path&) { news(s, 5000, 1500); }, nothing},
      {"records rewritten and patched across sections",
       [&](CognitiveStore& s, const fs::path&) {
         Record r = varied(3);
         r.content = "written again";
         ASSERT_TRUE(s.log_record_batch(std::vector<Record>{r, varied(1500)}).ok());
         patch(s, {hex_id(10), hex_id(2050)});
         patch(s, {hex_id(20), "not-there"});
         news(s, 5000, 100);
       },
       nothing},
      {"the file replaced by an older one",
       [&](CognitiveStore& s, const fs::path&) { news(s, 5000, 100); },
       [](const fs::path& dir, const StoreKey& key) {
         // The file of an earlier close, which covers less of the journal.
         fs::rename(dir / "first.ckpt", dir / kCkpt);
       }},
      {"a section of the file changed",
       [&](CognitiveStore& s, const fs::path&) { news(s, 5000, 100); },
       [](const fs::path& dir, const StoreKey& key) {
         std::string b = slurp(dir / kCkpt);
         b[kRecordsCheckpointHeaderSize + 100] ^= 1;
         spit(dir / kCkpt, b);
       }},
      {"a record removed by a frame appended behind the store",
       [&](CognitiveStore& s, const fs::path&) { news(s, 5000, 100); },
       [](const fs::path& dir, const StoreKey& key) {
         // The closed store's journal taken over by another writer, and the
         // file it removed put back.
         fs::copy_file(dir / kCkpt, dir / "kept.ckpt");
         auto other = open_store(dir, key);
         ASSERT_TRUE(other->append_cognitive_frame(FrameKind::kRecordRemove, hex_id(7), true).ok());
         ASSERT_TRUE(other->close().ok());
         fs::rename(dir / "kept.ckpt", dir / kCkpt);
       }},
      {"a frame of the session changed on disk",
       [&](CognitiveStore& s, const fs::path&) { news(s, 5000, 100); },
       [](const fs::path& dir, const StoreKey& key) {
         std::string j = slurp(dir / "brain.cog");
         j[j.size() - 50] ^= 1;
         spit(dir / "brain.cog", j);
       }},
  };
  for (bool keyed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(keyed ? "keyed: " : "plain: ") + c.name);
      TempDir dir;
      StoreKey key = keyed ? test_key() : nullptr;
      {
        auto s = open_store(dir.path(), key);
        write_session(*s, 0, 1000);
        close_and_checkpoint(*s);
        fs::copy_file(dir / kCkpt, dir / "first.ckpt");
      }
      {
        auto s = open_store(dir.path(), key);
        write_session(*s, 1000, 1100, /*removals=*/false);
        close_and_checkpoint(*s);
      }
      auto s = CognitiveStore::open_for_replay(dir.path(), key, Env::Default());
      ASSERT_TRUE((*s)->load_cognitive_state_checkpointed().ok());
      ASSERT_EQ((*s)->records_checkpoint_rejected(), std::nullopt);
      ASSERT_TRUE((*s)->finish_open(*(*s)->whole_frames_end()).ok());
      c.session(**s, dir.path());
      ASSERT_TRUE((*s)->close().ok());
      c.behind(dir.path(), key);
      const Status written = (*s)->write_records_checkpoint();
      if (!fs::exists(dir / kCkpt)) {
        EXPECT_FALSE(written.ok()) << "none, and said so";
        EXPECT_EQ(std::string(c.name), "a frame of the session changed on disk") << "only for damage";
        continue;
      }
      ASSERT_TRUE(written.ok()) << written.message();
      // The same store's file written from the whole replay of its journal.
      fs::rename(dir / kCkpt, dir / "part.ckpt");
      ASSERT_TRUE((*s)->write_records_checkpoint().ok());
      if (!keyed) {
        EXPECT_EQ(slurp(dir / "part.ckpt"), slurp(dir / kCkpt));
      } else {
        auto got = read_records_checkpoint_unbound(dir / "part.ckpt", key.get(), Env::Default());
        auto want = read_records_checkpoint_unbound(dir / kCkpt, key.get(), Env::Default());
        ASSERT_TRUE(got.ok() && want.ok());
        EXPECT_EQ(got->cover.journal_length, want->cover.journal_length);
        EXPECT_EQ(got->cover.unsealed_frames, want->cover.unsealed_frames);
        ASSERT_EQ(got->origins.sections.size(), want->origins.sections.size());
        for (size_t i = 0; i < got->origins.sections.size(); ++i) {
          EXPECT_EQ(got->origins.sections[i].ids, want->origins.sections[i].ids);
          EXPECT_EQ(got->origins.sections[i].fingerprints, want->origins.sections[i].fingerprints);
          EXPECT_EQ(got->origins.sections[i].whole_at, want->origins.sections[i].whole_at);
          EXPECT_EQ(got->origins.sections[i].patches, want->origins.sections[i].patches);
        }
        EXPECT_EQ(got->removed, want->removed);
      }
      fs::rename(dir / "part.ckpt", dir / kCkpt);
      TwoLoads loads = two_loads(dir.path(), key);
      EXPECT_EQ(loads.rejected, std::nullopt);
      expect_same_state(loads.with, loads.whole);
    }
  }
}

// The same two files, read under the store's key: a keyed file's bytes
// differ by its nonce alone.
void expect_same_file(const fs::path& got_path, const fs::path& want_path, const StoreKey& key) {
  if (!key) {
    EXPECT_TRUE(slurp(got_path) == slurp(want_path)) << "the same bytes";
    return;
  }
  auto got = read_records_checkpoint_unbound(got_path, key.get(), Env::Default());
  auto want = read_records_checkpoint_unbound(want_path, key.get(), Env::Default());
  ASSERT_TRUE(got.ok() && want.ok());
  EXPECT_EQ(got->cover.journal_length, want->cover.journal_length);
  EXPECT_EQ(got->cover.replay_start, want->cover.replay_start);
  EXPECT_EQ(got->cover.unsealed_frames, want->cover.unsealed_frames);
  EXPECT_TRUE(got->cover.snapshot == want->cover.snapshot);
  ASSERT_EQ(got->origins.sections.size(), want->origins.sections.size());
  for (size_t i = 0; i < got->origins.sections.size(); ++i) {
    EXPECT_EQ(got->origins.sections[i].ids, want->origins.sections[i].ids);
    EXPECT_EQ(got->origins.sections[i].fingerprints, want->origins.sections[i].fingerprints);
    EXPECT_EQ(got->origins.sections[i].whole_at, want->origins.sections[i].whole_at);
    EXPECT_EQ(got->origins.sections[i].patches, want->origins.sections[i].patches);
  }
  EXPECT_EQ(got->removed, want->removed);
}

// Records taken one at a time, many groups of sections of them (each group
// written on a thread of its own while the next gathers), make the bytes of
// the write from the whole map; a disk full in a later group fails the
// write and leaves nothing of it.
TEST(RecordsCheckpoint, AWriterTakingRecordsInTurnWritesTheWholeMapsBytes) {
  TempDir dir;
  RecordMap records;
  RecordOriginMap origins;
  StringSet removed;
  for (int i = 0; i < 17000; ++i) {
    Record r = varied(i);
    origins.wrote(r.id, kJournalHeaderSize + 10 * static_cast<uint64_t>(i));
    std::string id = r.id;
    records.insert_or_assign(std::move(id), std::move(r));
  }
  for (int i = 20000; i < 20003; ++i) removed.insert(hex_id(i));
  const RecordsCheckpointCover cover{};
  const fs::path whole = dir / "whole.ckpt";
  ASSERT_TRUE(write_records_checkpoint(whole, nullptr, cover, records, removed, origins, Env::Default()).ok());
  // The whole write encodes a group of sections while it writes the one
  // before: on one thread (each group encoded when waited for) it gives the
  // same bytes, and torn in any group it leaves nothing.
  {
    const fs::path alone = dir / "alone.ckpt";
    tbb::task_arena one(1);
    ASSERT_TRUE(one.execute([&] {
      return write_records_checkpoint(alone, nullptr, cover, records, removed, origins, Env::Default()).ok();
    }));
    EXPECT_TRUE(slurp(alone) == slurp(whole)) << "the same bytes on one thread";
    fs::remove(alone);
    for (const uint64_t tear : {fs::file_size(whole) / 4, fs::file_size(whole) * 3 / 4}) {
      FaultEnv env;
      env.tear_writes_after(".tmp", tear);
      EXPECT_FALSE(write_records_checkpoint(dir / "torn-whole.ckpt", nullptr, cover, records, removed, origins, env).ok());
      EXPECT_FALSE(fs::exists(dir / "torn-whole.ckpt")) << tear;
    }
  }
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "full disk" : "written");
    FaultEnv env;
    if (full_disk) env.tear_writes_after(".tmp", fs::file_size(whole) * 3 / 4);
    const fs::path in_turn = dir / (full_disk ? "torn.ckpt" : "in-turn.ckpt");
    Status st = [&]() -> Status {
      auto writer = RecordsCheckpointWriter::begin(in_turn, nullptr, cover, records.size(), removed, env);
      if (!writer.ok()) return writer.status();
      for (const auto& [id, r] : records) {
        VESK_RETURN_IF_ERROR((*writer)->add(Record(r), RecordOrigin(*origins.find(id))));
      }
      return (*writer)->finish();
    }();
    EXPECT_EQ(st.ok(), !full_disk) << st.message();
    if (!full_disk) EXPECT_TRUE(slurp(in_turn) == slurp(whole)) << "the same bytes";
    if (full_disk) EXPECT_FALSE(fs::exists(in_turn));
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << "nothing left of a write given up";
    }
  }
}

// With no file there, beside a snapshot, the close writes the file a piece
// at a time: with the bytes of the file written from the whole replayed
// state, for frames behind the snapshot of every kind, keyed and plain.
// Where it cannot vouch for that (a snapshot entry holding another's id,
// frames naming many of the snapshot's records) it writes nothing, and the
// close writes the file from the whole state; where the whole state gives no
// file (a snapshot entry that does not read), neither way does.
TEST(RecordsCheckpoint, AWriteInPiecesBesideTheSnapshotIsAWriteFromTheWholeState) {
  using Way = CognitiveStore::CheckpointWrite;
  using Step = std::function<void(CognitiveStore&)>;
  using Behind = std::function<void(const fs::path& dir)>;
  auto news = [](CognitiveStore& s, int from, int n) {
    std::vector<Record> batch;
    for (int i = from; i < from + n; ++i) batch.push_back(varied(i));
    ASSERT_TRUE(s.log_record_batch(batch).ok());
  };
  auto rewritten = [](int i) {
    Record r = varied(i);
    r.content = "written again " + std::to_string(i);
    r.strength = 0.125f;
    return r;
  };
  auto remove = [](CognitiveStore& s, int i) {
    ASSERT_TRUE(s.append_cognitive_frame(FrameKind::kRecordRemove, hex_id(i), false).ok());
  };
  // The snapshot's entries, rewritten through `edit` (each entry's JSON, by
  // its number), the lengths kept.
  auto edit_snapshot = [](const fs::path& dir, const std::function<void(size_t, std::string&)>& edit) {
    std::string snap = slurp(dir / "brain.snap");
    const uint32_t count = get_le<uint32_t>(snap.data() + 13);
    size_t at = 17;
    for (uint32_t e = 0; e < count; ++e) {
      const uint32_t m = get_le<uint32_t>(snap.data() + at);
      std::string entry = snap.substr(at + 4, m);
      edit(e, entry);
      ASSERT_EQ(entry.size(), m);
      snap.replace(at + 4, m, entry);
      at += 4 + m;
    }
    spit(dir / "brain.snap", snap);
  };
  const Behind nothing = [](const fs::path&) {};
  struct Case {
    const char* name;
    Step tail;      // frames behind the snapshot
    Behind behind;  // between the close and the writes
    bool in_pieces;
    bool written;
    bool plain_only = false;  // edits the snapshot's text
  };
  const std::vector<Case> cases = {
      {"the snapshot alone", [](CognitiveStore&) {}, nothing, true, true},
      {"new records", [&](CognitiveStore& s) { news(s, 5000, 700); }, nothing, true, true},
      {"records written whole again",
       [&](CognitiveStore& s) {
         ASSERT_TRUE(s.log_record_batch(std::vector<Record>{rewritten(3), rewritten(1500)}).ok());
         std::string json;
         serialize_record(rewritten(2100), json);
         ASSERT_TRUE(s.append_cognitive_frame(FrameKind::kRecordWrite, json, false).ok());
       },
       nothing, true, true},
      {"patches, one list passed over",
       [&](CognitiveStore& s) {
         for (const std::vector<std::string>& ids :
              {std::vector<std::string>{hex_id(10), hex_id(2050)}, {hex_id(20), "not-there"}, {hex_id(10)}}) {
           std::vector<RecordPatch> patches;
           for (const std::string& id : ids) {
             RecordPatch p;
             p.record_id = id;
             p.metadata["patched"] = "yes";
             p.connections.push_back({hex_id(1), 0.5f, "patched"});
             patches.push_back(std::move(p));
           }
           ASSERT_TRUE(s.log_record_patches(patches).ok());
         }
       },
       nothing, true, true},
      {"removals",
       [&](CognitiveStore& s) {
         remove(s, 7);
         remove(s, 2999);
         ASSERT_TRUE(s.log_record_mutations(std::vector<Record>{rewritten(1200)},
                                            std::vector<std::string>{hex_id(1100), "not-there"})
                         .ok());
       },
       nothing, true, true},
      {"records removed and written again",
       [&](CognitiveStore& s) {
         remove(s, 30);
         news(s, 5000, 2);
         ASSERT_TRUE(s.log_record_batch(std::vector<Record>{rewritten(30)}).ok());
         remove(s, 5000);
         news(s, 5000, 1);
         ASSERT_TRUE(s.log_record_mutations(std::vector<Record>{varied(1300)}, std::vector<std::string>{hex_id(1300)})
                         .ok());
       },
       nothing, true, true},
      {"every kind of frame", [](CognitiveStore& s) { write_session(s, 2900, 200); }, nothing, true, true},
      {"frames naming many records", [&](CognitiveStore& s) { news(s, 0, 1000); }, nothing, false, true},
      {"a snapshot entry holding another's id", [](CognitiveStore&) {},
       [&](const fs::path& dir) {
         std::string id;
         edit_snapshot(dir, [&](size_t e, std::string& entry) {
           ASSERT_TRUE(entry.starts_with("{\"id\":\""));
           if (e == 40) id = entry.substr(7, 12);
           if (e == 41) entry.replace(7, 12, id);
         });
       },
       false, true, true},
      {"a snapshot entry that does not read", [](CognitiveStore&) {},
       [&](const fs::path& dir) {
         edit_snapshot(dir, [](size_t e, std::string& entry) {
           if (e == 1500) entry[entry.size() / 2] = '\x01';
         });
       },
       false, false, true},
  };
  for (bool keyed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(keyed ? "keyed: " : "plain: ") + c.name);
      if (keyed && c.plain_only) continue;
      TempDir dir;
      StoreKey key = keyed ? test_key() : nullptr;
      auto s = open_store(dir.path(), key);
      write_session(*s, 0, 3000);
      ASSERT_TRUE(s->compact_cognitive_store().ok());
      c.tail(*s);
      ASSERT_TRUE(s->close().ok());
      c.behind(dir.path());
      ASSERT_FALSE(fs::exists(dir / kCkpt));
      const Status in_pieces = s->write_records_checkpoint(Way::kInPiecesOnly);
      EXPECT_EQ(in_pieces.ok(), c.in_pieces) << in_pieces.message();
      EXPECT_EQ(fs::exists(dir / kCkpt), c.in_pieces);
      for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << "nothing left of a write given up";
      }
      if (in_pieces.ok()) fs::rename(dir / kCkpt, dir / "pieces.ckpt");
      const Status whole = s->write_records_checkpoint(Way::kWholeOnly);
      ASSERT_EQ(whole.ok(), c.written) << whole.message();
      if (!c.written) {
        // The close says what the whole replay says, and leaves no file.
        const Status either = s->write_records_checkpoint();
        EXPECT_EQ(either.message(), whole.message());
        EXPECT_FALSE(fs::exists(dir / kCkpt));
        continue;
      }
      if (c.in_pieces) {
        expect_same_file(dir / "pieces.ckpt", dir / kCkpt, key);
      } else {
        // The close falls back on the whole state.
        fs::rename(dir / kCkpt, dir / "whole.ckpt");
        ASSERT_TRUE(s->write_records_checkpoint().ok());
        expect_same_file(dir / kCkpt, dir / "whole.ckpt", key);
        continue;
      }
      fs::rename(dir / "pieces.ckpt", dir / kCkpt);
      TwoLoads loads = two_loads(dir.path(), key);
      EXPECT_EQ(loads.rejected, std::nullopt);
      expect_same_state(loads.with, loads.whole);
    }
  }
}

TEST(RecordsCheckpoint, DamageInTheJournalMeansNoFileAndAFailedWriteLeavesNone) {
  // A frame that does not read is reported at every open: no file while the
  // journal holds it (a compaction writes the journal clean).
  TempDir dir;
  {
    auto s = open_store(dir.path());
    write_session(*s, 0, 10);
    ASSERT_TRUE(s->append_cognitive_frame(FrameKind::kRecordWrite, "{not a record", false).ok());
    ASSERT_TRUE(s->close().ok());
    EXPECT_EQ(s->write_records_checkpoint().message(), "the journal's replay passes over damage");
  }
  EXPECT_FALSE(fs::exists(dir / kCkpt));

  // Nor beside a snapshot the load passed over (it covers more than the
  // journal holds): a longer journal would have it taken.
  TempDir snap_dir;
  {
    auto s = open_store(snap_dir.path());
    write_session(*s, 0, 10);
    ASSERT_TRUE(s->compact_cognitive_store().ok());
  }
  std::string snap = slurp(snap_dir / "brain.snap");
  std::string covered;
  put_le<uint64_t>(&covered, fs::file_size(snap_dir / "brain.cog") + 100000);
  snap.replace(5, 8, covered);
  spit(snap_dir / "brain.snap", snap);
  {
    auto s = open_store(snap_dir.path());
    ASSERT_TRUE(s->close().ok());
    EXPECT_EQ(s->write_records_checkpoint().message(), "the load passed over the snapshot");
  }
  EXPECT_FALSE(fs::exists(snap_dir / kCkpt));

  // A write torn part way (as a kill leaves it: the temporary, never the
  // file; or a full disk), a failed rename, or a read of the journal that
  // fails part way through the replay (read ahead on the pool): no file,
  // and the store loads as before. So too for a write in part from the file an open took, and
  // for one a piece at a time beside a snapshot (torn in its first group of
  // sections, and in its last).
  enum class From { kWhole, kPart, kPieces };
  struct Fault {
    const char* name;
    From from;
    double tear_at;  // of the file's bytes (a share of the whole file's when below 1); 0: the rename fails
    int snapshot_records = 50;
    bool journal_read_fails = false;  // instead: reads of the journal's second half fail
  };
  const std::vector<Fault> faults = {
      {"torn", From::kWhole, 3000},
      {"rename", From::kWhole, 0},
      {"torn, in part", From::kPart, 3000},
      {"rename, in part", From::kPart, 0},
      {"torn, in pieces", From::kPieces, 3000},
      {"rename, in pieces", From::kPieces, 0},
      {"torn in the last group, in pieces", From::kPieces, 0.9, 25000},
      {"journal read fails", From::kWhole, 0, 50, true},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    const bool in_part = f.from == From::kPart, in_pieces = f.from == From::kPieces;
    TempDir d;
    FaultEnv env;
    if (in_part) {
      auto first = open_store(d.path(), nullptr, env);
      write_session(*first, 1000, 1100, /*removals=*/false);
      close_and_checkpoint(*first);
    }
    auto s = open_store(d.path(), nullptr, env);
    write_session(*s, 0, 50, /*removals=*/!in_part);
    if (in_pieces) {
      write_session(*s, 100, f.snapshot_records);
      ASSERT_TRUE(s->compact_cognitive_store().ok());
      write_session(*s, 100, 5);
    }
    if (f.journal_read_fails) {
      ASSERT_TRUE(s->flush().ok());
      env.fail_reads("brain.cog", fs::file_size(d / "brain.cog") / 2);
    } else if (f.tear_at > 0 && f.tear_at < 1) {
      // As far into the file as asked: the whole file's size learnt from a
      // write that went through.
      TempDir copy;
      ASSERT_TRUE(s->flush().ok());
      fs::copy(d.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      auto other = open_store(copy.path());
      close_and_checkpoint(*other);
      env.tear_writes_after(".tmp", static_cast<uint64_t>(f.tear_at * static_cast<double>(fs::file_size(copy / kCkpt))));
    } else if (f.tear_at > 0) {
      env.tear_writes_after(".tmp", static_cast<uint64_t>(f.tear_at));
    } else {
      env.fail_rename(std::string(kCkpt));
    }
    ASSERT_TRUE(s->close().ok());
    EXPECT_FALSE(s->write_records_checkpoint().ok());
    env.clear();
    EXPECT_FALSE(fs::exists(d / kCkpt));
    // A leftover temporary of a writer that died goes at the next open.
    spit(atomic_temp_path(d / kCkpt, "0f0e0d0c-0b0a-4908-8706-050403020100"), "VESKRCKP partial");
    remove_stale_store_temporaries(d.path(), Env::Default());
    for (const auto& e : fs::directory_iterator(d.path())) {
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    }
    TwoLoads loads = two_loads(d.path(), nullptr);
    EXPECT_EQ(loads.rejected, std::nullopt);
    expect_same_state(loads.with, loads.whole);
    EXPECT_EQ(loads.with.records.size(),
              in_part ? 50u + 1100u : in_pieces ? 48u + f.snapshot_records : 50u - 1u);
  }
}

}  // namespace
}  // namespace vesk
