// The close writes the SDR index's files, the record log's checkpoint and
// the journal's close side by side, then the text and records checkpoints:
// a failure of one writer is reported when it must be, and leaves every
// other file written and taken by the next open. Writers on other threads
// meanwhile are either done before the close writes anything, and kept, or
// refused with nothing changed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::TempDir;

constexpr const char* kCheckpoints[] = {"sdr.ckpt", "text.ckpt", "records.ckpt", "brain.ckpt"};
constexpr const char* kQueries[] = {"kiln glaze", "note number 7", "harbour crane"};

void store_notes(Vesk& v, int n) {
  for (int i = 0; i < n; ++i) {
    StoreRequest r;
    r.content = "note number " + std::to_string(i) + " about the kiln and its glaze, seen from the harbour crane";
    r.tags = {i % 2 ? "kiln" : "harbour"};
    ASSERT_TRUE(v.store(std::move(r)).ok());
  }
}

std::vector<std::string> answers(Vesk& v) {
  std::vector<std::string> out;
  for (const char* q : kQueries) out.push_back(v.recall(q));
  out.push_back(std::to_string(v.count()));
  return out;
}

bool has_temporaries(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().filename().string().ends_with(".tmp")) return true;
  return false;
}

// The answers of a copy of the store with no checkpoint: everything read
// from the record log, the journal and the SDR index's files.
std::vector<std::string> answers_without_checkpoints(const fs::path& dir) {
  const fs::path copy = dir.string() + "-plain";
  fs::copy(dir, copy, fs::copy_options::recursive);
  for (const char* name : kCheckpoints) fs::remove(copy / name);
  auto v = Vesk::open(copy, std::nullopt);
  EXPECT_TRUE(v.ok());
  std::vector<std::string> out = answers(**v);
  EXPECT_TRUE((*v)->close().ok());
  fs::remove_all(copy);
  return out;
}

TEST(VeskClose, AWriterThatFailsLeavesTheOthersWrittenAndTaken) {
  struct Case {
    const char* name;
    std::function<void(FaultEnv&)> fault;
    const char* lost;         // the checkpoint the fault keeps from the disk
    const char* close_error;  // the close's error, or none
  };
  const std::vector<Case> cases = {
      {"SDR index file not renamed", [](FaultEnv& e) { e.fail_rename("sdr.idx"); }, "sdr.ckpt",
       "failed to save the SDR index: injected rename failure"},
      {"SDR checkpoint torn", [](FaultEnv& e) { e.tear_writes_after("store/sdr.", 1000); }, "sdr.ckpt", nullptr},
      {"SDR checkpoint not renamed", [](FaultEnv& e) { e.fail_rename("sdr.ckpt"); }, "sdr.ckpt", nullptr},
      {"text checkpoint torn", [](FaultEnv& e) { e.tear_writes_after("store/text.", 1000); }, "text.ckpt", nullptr},
      {"records checkpoint torn", [](FaultEnv& e) { e.tear_writes_after("store/records.", 1000); }, "records.ckpt",
       nullptr},
      {"record log checkpoint not renamed", [](FaultEnv& e) { e.fail_rename("brain.ckpt"); }, "brain.ckpt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path dir = tmp / "store";
    FaultEnv env;
    {
      auto v = Vesk::open(dir, std::nullopt, env);
      ASSERT_TRUE(v.ok());
      store_notes(**v, 40);
      c.fault(env);
      const Status closed = (*v)->close();
      if (c.close_error) {
        EXPECT_EQ(closed.message(), c.close_error);
      } else {
        EXPECT_TRUE(closed.ok()) << closed.message();
      }
      EXPECT_TRUE((*v)->journal().is_closed());
    }
    env.clear();
    for (const char* name : kCheckpoints) EXPECT_EQ(fs::exists(dir / name), name != std::string(c.lost)) << name;
    EXPECT_FALSE(has_temporaries(dir));
    const std::vector<std::string> expected = answers_without_checkpoints(dir);
    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok()) << v.status().message();
    // Every checkpoint there is taken (one turned down is reported).
    for (const StartupValidationEvent& e : (*v)->startup_report().events)
      EXPECT_NE(e.surface, "checkpoint") << e.path << ": " << e.detail.value_or("");
    EXPECT_EQ(answers(**v), expected);
    EXPECT_EQ((*v)->count(), 40u);
    ASSERT_TRUE((*v)->close().ok());
  }
}

// What a store holds of each id: none, or the fields the writers below change.
using Held = std::map<std::string, std::optional<std::pair<std::string, uint32_t>>>;
Held held(Vesk& v, const std::vector<std::string>& ids) {
  Held out;
  for (const std::string& id : ids) {
    std::optional<Record> r = v.get(id);
    out[id] = r ? std::optional(std::pair(r->content, r->activation_count)) : std::nullopt;
  }
  return out;
}

// Every kind of write, once each, on a thread of its own; what each was
// told.
struct Writes {
  std::optional<std::string> stored;
  bool updated = false;
  bool deleted = false;
  bool session_ended = false;
  bool flushed = false;
};
Writes write_each_kind(Vesk& v, const std::string& to_update, const std::string& to_delete) {
  Writes w;
  StoreRequest r;
  r.content = "a note stored beside the close, about the kiln";
  if (Result<std::string> id = v.store(std::move(r)); id.ok()) w.stored = *id;
  RecordUpdate change;
  change.content = "an update beside the close, about the kiln";
  Result<std::optional<Record>> updated = v.update(to_update, change);
  w.updated = updated.ok() && updated->has_value();
  Result<std::optional<LayerRemovalCounts>> deleted = v.delete_record(to_delete);
  w.deleted = deleted.ok() && deleted->has_value();
  (void)v.recall("kiln glaze", std::nullopt, 0.0f, true, std::string("beside"));
  w.session_ended = v.end_session("beside").ok();
  w.flushed = v.flush().ok();
  return w;
}

TEST(VeskClose, WritesBesideEachStepAreKeptOrRefused) {
  // The files the close opens for writing, in order: one step each.
  std::vector<std::string> steps;
  {
    TempDir tmp;
    FaultEnv env;
    auto v = Vesk::open(tmp / "store", std::nullopt, env);
    ASSERT_TRUE(v.ok());
    store_notes(**v, 40);
    std::mutex mu;
    env.on_open([&](const fs::path& p, OpenMode mode) {
      std::lock_guard<std::mutex> g(mu);
      if (mode != OpenMode::kRead) steps.push_back(p.filename().string());
    });
    ASSERT_TRUE((*v)->close().ok());
    env.on_open(nullptr);
  }
  ASSERT_GE(steps.size(), 4u);
  for (size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE("writers start as the close opens " + steps[step]);
    TempDir tmp;
    const fs::path dir = tmp / "store";
    FaultEnv env;
    Held before, at_close;
    Writes told;
    std::vector<std::string> ids;
    {
      auto v = Vesk::open(dir, std::nullopt, env);
      ASSERT_TRUE(v.ok());
      for (int i = 0; i < 40; ++i) {
        StoreRequest r;
        r.content = "note number " + std::to_string(i) + " about the kiln and its glaze, seen from the harbour crane";
        Result<std::string> id = (*v)->store(std::move(r));
        ASSERT_TRUE(id.ok());
        ids.push_back(*id);
      }
      (void)(*v)->recall("harbour crane");  // activations pending for the close's flush
      std::atomic<size_t> opened{0};
      std::thread writer;
      env.on_open([&](const fs::path&, OpenMode mode) {
        if (mode == OpenMode::kRead || opened++ != step) return;
        writer = std::thread([&] { told = write_each_kind(**v, ids[1], ids[2]); });
      });
      ASSERT_TRUE((*v)->close().ok());
      env.on_open(nullptr);
      ASSERT_TRUE(writer.joinable());
      writer.join();
      if (told.stored) ids.push_back(*told.stored);
      at_close = held(**v, ids);
    }
    // Refused: the store was closing. Kept: the reopen shows it.
    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok()) << v.status().message();
    const Held reopened = held(**v, ids);
    for (const std::string& id : ids) EXPECT_EQ(reopened.at(id), at_close.at(id)) << id;
    if (told.stored) EXPECT_TRUE(reopened.at(*told.stored));
    if (told.updated) EXPECT_EQ(reopened.at(ids[1])->first, "an update beside the close, about the kiln");
    if (told.deleted) EXPECT_FALSE(reopened.at(ids[2]));
    // Every checkpoint the close wrote says what the files say.
    std::vector<std::string> expected = answers_without_checkpoints(dir);
    EXPECT_EQ(answers(**v), expected);
    ASSERT_TRUE((*v)->close().ok());
  }
}

// A write under way when the close begins is finished first and kept whole,
// its embedding (stored once the record is in) included.
TEST(VeskClose, AWriteUnderWayIsFinishedBeforeTheCloseWrites) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  std::thread closer;
  Status closed;
  {
    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok());
    Vesk& store = **v;
    store.set_embedding_fn(std::make_shared<const EmbeddingFn>([&](std::string_view) {
      if (!closer.joinable()) closer = std::thread([&] { closed = store.close(); });
      return std::optional<std::vector<float>>(std::vector<float>{1.0f, 0.0f, 0.5f});
    }));
    StoreRequest r;
    r.content = "the note whose embedding starts the close";
    ASSERT_TRUE(store.store(std::move(r)).ok());
    closer.join();
    ASSERT_TRUE(closed.ok()) << closed.message();
    store.set_embedding_fn(nullptr);
  }
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)->count(), 1u);
  EXPECT_TRUE((*v)->has_embeddings());
  ASSERT_TRUE((*v)->close().ok());
}

// A close that fails lets writers in again, and the next close keeps what
// they wrote.
TEST(VeskClose, AFailedCloseLetsWritersInAgain) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  FaultEnv env;
  {
    auto v = Vesk::open(dir, std::nullopt, env);
    ASSERT_TRUE(v.ok());
    store_notes(**v, 3);
    env.fail_sync_once("brain.cog");
    ASSERT_FALSE((*v)->close().ok());
    EXPECT_FALSE((*v)->is_closed());
    for (const char* text : {"stored after the failed close", "and another one after it"}) {
      StoreRequest r;
      r.content = text;
      EXPECT_TRUE((*v)->store(std::move(r)).ok());
    }
    EXPECT_TRUE((*v)->end_session("none").ok());
    ASSERT_TRUE((*v)->close().ok());
    StoreRequest r;
    r.content = "after the close";
    EXPECT_EQ((*v)->store(std::move(r)).status().message(), "Storage is closed");
  }
  auto v = Vesk::open(dir, std::nullopt);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)->count(), 5u);
  ASSERT_TRUE((*v)->close().ok());
}

}  // namespace
}  // namespace vesk
