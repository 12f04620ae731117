// The close writes the SDR index's files, the record log's checkpoint and
// the journal's close side by side, then the text and records checkpoints:
// a failure of one writer is reported when it must be, and leaves every
// other file written and taken by the next open.
#include <gtest/gtest.h>

#include <functional>
#include <string>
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

}  // namespace
}  // namespace vesk
