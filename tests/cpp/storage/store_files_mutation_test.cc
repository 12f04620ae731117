// The readers of the record log, the cognitive journal and its snapshot over
// damaged copies of good files, plain and keyed, with the journal's frame
// checksums made to hold again and keyed payloads sealed anew: the open cuts,
// repairs or passes over what it must (or fails with an error), and what it
// loads is read whole without a read outside its bytes.
#include <gtest/gtest.h>

#include <functional>

#include "base/crc32.h"
#include "index/sdr_encoder.h"
#include "model/journal_patch.h"
#include "model/record_json.h"
#include "storage/cognitive_journal_format.h"
#include "storage/cognitive_snapshot_format.h"
#include "storage/cognitive_store.h"
#include "storage/mutation.h"
#include "storage/record_log_format.h"
#include "storage/test_dir.h"
#include "storage/varied_records.h"
#include "storage/vesk_storage.h"

namespace vesk {
namespace {

using testing::ExactViewEnv;
using testing::hex_id;
using testing::MutableField;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::varied;

// One of the files, as the test changes it: a plain image (payloads
// unsealed), the fields of its layout, and the stored form of an image.
struct FileKind {
  const char* name;
  std::string (*image)(const std::string& stored, const SecretKey* key);
  std::vector<MutableField> (*fields)(const std::string& image);
  std::string (*stored)(const std::string& image, const SecretKey* key);
};

std::string as_is(const std::string& b, const SecretKey*) { return b; }

// The record log: no checksum, texts sealed by the writer (left as they are).
std::vector<MutableField> log_fields(const std::string& b) {
  std::vector<MutableField> out = {{8, 8}};
  for (size_t p = kLogHeaderSize; p + kEntryFixedSize <= b.size();) {
    out.insert(out.end(), {{p, 1}, {p + 31, 1}, {p + 72, 2}, {p + 74, 4}, {p + 78, 1}});
    p += kEntryFixedSize + 2 * size_t{get_le<uint16_t>(b.data() + p + 72)} + get_le<uint32_t>(b.data() + p + 74);
  }
  return out;
}

// The journal's frames, walked by their lengths: each payload unsealed, or
// sealed anew and its CRC made again; what follows a frame whose length
// runs past the end is kept as it is.
std::string walk_frames(const std::string& b, const std::function<std::string(std::string_view)>& payload) {
  std::string out = b.substr(0, std::min(b.size(), kJournalHeaderSize));
  size_t p = kJournalHeaderSize;
  while (p < b.size()) {
    const uint32_t n = b.size() - p >= kFrameHeadSize ? get_le<uint32_t>(b.data() + p + 1) : 0;
    if (n == 0 || n > b.size() - p - kFrameHeadSize) {
      out.append(b, p);
      break;
    }
    const std::string stored = payload(std::string_view(b).substr(p + kFrameHeadSize, n));
    out.push_back(b[p]);
    put_le<uint32_t>(&out, static_cast<uint32_t>(stored.size()));
    put_le<uint32_t>(&out, crc32_ieee(stored));
    out += stored;
    p += kFrameHeadSize + n;
  }
  return out;
}
std::string journal_image(const std::string& b, const SecretKey* key) {
  return walk_frames(b, [key](std::string_view s) { return *unseal_payload(key, s); });
}
std::string journal_stored(const std::string& b, const SecretKey* key) {
  return walk_frames(b, [key](std::string_view s) { return *seal_payload(key, s); });
}
std::vector<MutableField> journal_fields(const std::string& b) {
  std::vector<MutableField> out;
  for (size_t p = kJournalHeaderSize; p + kFrameHeadSize <= b.size(); p += kFrameHeadSize + get_le<uint32_t>(b.data() + p + 1)) {
    out.insert(out.end(), {{p, 1}, {p + 1, 4}});
  }
  return out;
}

// The snapshot's entries, walked by their lengths likewise.
std::string walk_entries(const std::string& b, const std::function<std::string(std::string_view)>& entry) {
  std::string out = b.substr(0, std::min(b.size(), kSnapshotHeaderSize));
  size_t p = kSnapshotHeaderSize;
  while (p < b.size()) {
    const uint32_t m = b.size() - p >= 4 ? get_le<uint32_t>(b.data() + p) : 0;
    if (m == 0 || m > b.size() - p - 4) {
      out.append(b, p);
      break;
    }
    const std::string stored = entry(std::string_view(b).substr(p + 4, m));
    put_le<uint32_t>(&out, static_cast<uint32_t>(stored.size()));
    out += stored;
    p += 4 + m;
  }
  return out;
}
std::string snapshot_image(const std::string& b, const SecretKey* key) {
  return walk_entries(b, [key](std::string_view s) { return *unseal_payload(key, s); });
}
std::string snapshot_stored(const std::string& b, const SecretKey* key) {
  return walk_entries(b, [key](std::string_view s) { return *seal_payload(key, s); });
}
std::vector<MutableField> snapshot_fields(const std::string& b) {
  std::vector<MutableField> out = {{5, 8}, {13, 4}};
  for (size_t p = kSnapshotHeaderSize; p + 4 <= b.size(); p += 4 + get_le<uint32_t>(b.data() + p)) out.push_back({p, 4});
  return out;
}

const FileKind kKinds[] = {
    {"brain.vesk", &as_is, &log_fields, &as_is},
    {"brain.cog", &journal_image, &journal_fields, &journal_stored},
    {"brain.snap", &snapshot_image, &snapshot_fields, &snapshot_stored},
};

// A store of both halves: log entries of every form, journal frames of
// every kind behind a compaction's snapshot.
void write_store(const fs::path& dir, const StoreKey& key) {
  {
    auto s = VeskStorage::open_locked(dir, key, Env::Default());
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE((*s)->finish_open(log_sdr_grams).ok());
    for (int i = 0; i < 30; ++i) {
      LogEntry e;
      e.id = hex_id(i % 25);
      e.tier = i % 4 == 1 ? "user_core" : "general";
      e.content = "the ferry " + std::to_string(i) + " leaves the pier";
      e.sdr = make_sdr_positions(i % 3 == 2 ? std::vector<uint16_t>{7, 3, 9000}
                                            : encode_sdr(SdrEncoder{}, e.content, SdrRange::General, SdrCase::Fold));
      ASSERT_TRUE((*s)->append(e).ok());
    }
    ASSERT_TRUE((*s)->close().ok());
  }
  fs::remove(dir / "brain.ckpt");
  auto s = CognitiveStore::open(dir, key, Env::Default());
  ASSERT_TRUE(s.ok());
  std::vector<Record> batch;
  for (int i = 0; i < 25; ++i) batch.push_back(varied(i));
  ASSERT_TRUE((*s)->log_record_batch(batch).ok());
  ASSERT_TRUE((*s)->compact_cognitive_store().ok());
  std::string json;
  serialize_record(varied(30), json);
  ASSERT_TRUE((*s)->append_cognitive_frame(FrameKind::kRecordWrite, json, false).ok());
  RecordPatch patch;
  patch.record_id = hex_id(1);
  patch.metadata["patched"] = "yes";
  ASSERT_TRUE((*s)->log_record_patches(std::vector<RecordPatch>{patch}).ok());
  const std::vector<std::string> gone = {hex_id(2)};
  ASSERT_TRUE((*s)->log_record_mutations(std::vector<Record>{varied(3)}, gone).ok());
  ASSERT_TRUE((*s)->append_cognitive_frame(FrameKind::kRecordRemove, hex_id(4), false).ok());
  ASSERT_TRUE((*s)->close().ok());
}

// Opens both halves of the store at `dir` and reads what they load.
void open_and_use(const fs::path& dir, const StoreKey& key, Env& env) {
  {
    auto s = VeskStorage::open_locked(dir, key, env);
    ASSERT_TRUE(s.ok()) << s.status().message();
    // A read error or a header no open takes fails the open; nothing else.
    Status opened = (*s)->finish_open(log_sdr_grams);
    if (opened.ok()) {
      std::vector<std::string> ids;
      (*s)->for_each_id([&](std::string_view id) { ids.emplace_back(id); });
      for (const std::string& id : ids) {
        (void)(*s)->cached_entry(id)->sdr().positions();
        auto read = (*s)->read_entry(id);
        if (read.ok() && *read) {
          EXPECT_EQ((*read)->id, id);
        }
      }
    } else {
      EXPECT_FALSE(opened.message().empty());
    }
  }
  auto s = CognitiveStore::open(dir, key, env);
  if (!s.ok()) {
    EXPECT_FALSE(s.status().message().empty());
    return;
  }
  auto state = (*s)->load_cognitive_state();
  if (!state.ok()) {
    EXPECT_FALSE(state.status().message().empty());
    return;
  }
  for (const auto& [id, r] : state->records) {
    EXPECT_EQ(id, r.id);
    (void)r.links().entries();
    std::string json;
    serialize_record(r, json);
    EXPECT_TRUE(decode_record_payload(json).ok()) << id;
  }
}

TEST(StoreFilesMutation, EveryChangedFileIsCutRepairedOrLoadedSafely) {
  TempDir root;
  struct Base {
    StoreKey key;
    fs::path dir;
    std::vector<std::string> images;  // by kind
    std::vector<std::vector<MutableField>> fields;
  };
  std::vector<Base> bases;
  for (bool keyed : {false, true}) {
    Base b{keyed ? std::make_shared<const SecretKey>(SecretKey::random()) : nullptr,
           root.path() / (keyed ? "keyed" : "plain"), {}, {}};
    write_store(b.dir, b.key);
    for (const FileKind& k : kKinds) {
      b.images.push_back(k.image(slurp(b.dir / k.name), b.key.get()));
      b.fields.push_back(k.fields(b.images.back()));
      ASSERT_EQ(k.stored(b.images.back(), b.key.get()).size(), fs::file_size(b.dir / k.name)) << k.name;
    }
    bases.push_back(std::move(b));
  }
  ExactViewEnv env;
  const size_t cases = testing::mutation_cases() / 2;
  const fs::path dir = root.path() / "case";
  for (size_t n = 0; n < cases; ++n) {
    const uint64_t seed = testing::mutation_seed("store files", n);
    const Base& b = bases[seed % 2];
    const size_t kind = (seed >> 1) % std::size(kKinds);
    const FileKind& k = kKinds[kind];
    testing::Mutator mutator(seed, b.fields[kind], 0);
    std::string image = b.images[kind];
    const std::string what = mutator.mutate(image);
    SCOPED_TRACE("case " + std::to_string(n) + ", seed " + std::to_string(seed) + ", " + (b.key ? "keyed " : "plain ") +
                 k.name + ": " + what);
    fs::remove_all(dir);
    fs::copy(b.dir, dir);
    spit(dir / k.name, k.stored(image, b.key.get()));
    open_and_use(dir, b.key, env);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace vesk
