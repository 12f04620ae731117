// The text index checkpoint at the store's edges the Python tests cannot
// reach: a write that fails at the close fails nothing and leaves the file
// that was there, a file that cannot be read is built over and reported,
// a build at the close waits for the SDR index's save, and the indexes the
// close rests on the file answer as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"
#include "store/vesk_test_access.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::TempDir;

constexpr const char* kQueries[] = {"kiln glaze", "note number 7", "harbour crane"};

void store_notes(Vesk& v, int from, int n) {
  for (int i = from; i < from + n; ++i) {
    StoreRequest r;
    r.content = "note number " + std::to_string(i) + " about the kiln and its glaze";
    ASSERT_TRUE(v.store(std::move(r)).ok());
  }
}

std::vector<std::string> answers(Vesk& v) {
  std::vector<std::string> out;
  for (const char* q : kQueries) out.push_back(v.recall(q));
  return out;
}

// The answers of a copy of the store without the file: the indexes built.
std::vector<std::string> built_answers(const fs::path& dir) {
  const fs::path copy = dir.string() + "-built";
  fs::copy(dir, copy, fs::copy_options::recursive);
  fs::remove(copy / "text.ckpt");
  auto v = Vesk::open(copy, std::nullopt);
  EXPECT_TRUE(v.ok());
  std::vector<std::string> out = answers(**v);
  EXPECT_TRUE((*v)->close().ok());
  fs::remove_all(copy);
  return out;
}

std::vector<std::string> text_checkpoint_events(const Vesk& v) {
  std::vector<std::string> out;
  for (const StartupValidationEvent& e : v.startup_report().events)
    if (e.surface == "checkpoint" && e.path.ends_with("text.ckpt")) out.push_back(e.detail.value_or(""));
  return out;
}

bool has_temporaries(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().ends_with(".tmp")) return true;
  return false;
}

TEST(TextCheckpointStore, AFailedWriteAtTheCloseFailsNothing) {
  const std::vector<std::pair<const char*, void (*)(FaultEnv&)>> faults = {
      {"torn write", [](FaultEnv& env) { env.tear_writes_after("/text.", 1000); }},
      {"failed rename", [](FaultEnv& env) { env.fail_rename("text.ckpt"); }},
      {"refused open", [](FaultEnv& env) { env.fail_open_for_write("/text."); }},
  };
  for (const auto& [name, fault] : faults) {
    TempDir tmp;
    const fs::path dir = tmp / "store";
    {
      auto v = Vesk::open(dir, std::nullopt);
      ASSERT_TRUE(v.ok());
      store_notes(**v, 0, 30);
      ASSERT_TRUE((*v)->close().ok());
    }
    ASSERT_TRUE(fs::exists(dir / "text.ckpt")) << name;
    const std::string before = testing::slurp(dir / "text.ckpt");
    FaultEnv env;
    {
      auto v = Vesk::open(dir, std::nullopt, env);
      ASSERT_TRUE(v.ok());
      // Records only added leave the file as it is.
      store_notes(**v, 30, 3);
      EXPECT_EQ(testing::slurp(dir / "text.ckpt"), before) << name;
      fault(env);
      EXPECT_TRUE((*v)->close().ok()) << name;
    }
    // The file of the first 30 records stands, which the next open reads
    // for those, indexing the 3 added after them.
    EXPECT_EQ(testing::slurp(dir / "text.ckpt"), before) << name;
    EXPECT_FALSE(has_temporaries(dir)) << name;
    {
      auto v = Vesk::open(dir, std::nullopt);
      ASSERT_TRUE(v.ok());
      EXPECT_EQ(text_checkpoint_events(**v), std::vector<std::string>{}) << name;
      EXPECT_EQ((*v)->count(), 33u) << name;
      EXPECT_EQ(answers(**v), built_answers(dir)) << name;
      ASSERT_TRUE((*v)->close().ok());
    }
    // That close wrote it; an open takes it and answers as a build.
    ASSERT_TRUE(fs::exists(dir / "text.ckpt")) << name;
    const std::vector<std::string> built = built_answers(dir);
    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(answers(**v), built) << name;
  }
}

TEST(TextCheckpointStore, AFileThatCannotBeReadIsBuiltOverAndReported) {
  TempDir tmp;
  const fs::path dir = tmp / "store";
  {
    auto v = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(v.ok());
    store_notes(**v, 0, 30);
    ASSERT_TRUE((*v)->close().ok());
  }
  const std::vector<std::string> expected = built_answers(dir);
  FaultEnv env;
  env.fail_reads("text.ckpt");
  auto v = Vesk::open(dir, std::nullopt, env);
  ASSERT_TRUE(v.ok());
  const std::vector<std::string> events = text_checkpoint_events(**v);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with("text.ckpt: ")) << events[0];
  EXPECT_TRUE(events[0].ends_with("; the text indexes were built from the records")) << events[0];
  EXPECT_EQ(answers(**v), expected);
}

// Maps files as the default Env does; from its `spoil_from`-th view of the
// text index checkpoint on, refuses the view or, with `flip`, maps a copy
// with one byte flipped halfway instead, as a failing disk might read it.
class MappingEnv : public FaultEnv {
 public:
  explicit MappingEnv(int spoil_from = -1, bool flip = false) : spoil_from_(spoil_from), flip_(flip) {}
  Result<std::unique_ptr<FileView>> view_file(const fs::path& path) override {
    if (spoil_from_ < 0 || path.filename() != "text.ckpt" || views_++ < spoil_from_) {
      return Env::Default().view_file(path);
    }
    if (!flip_) return Status::OS("view of text.ckpt refused");
    const fs::path copy = path.parent_path().parent_path() / "text.ckpt.flipped";
    std::string bytes = testing::slurp(path);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    return Env::Default().view_file(copy);
  }

 private:
  const int spoil_from_;
  const bool flip_;
  int views_ = 0;
};

// What a closed store answers through the text indexes: its text recalls,
// and the ids and scores of its structured ones.
std::vector<std::string> closed_store_answers(Vesk& v) {
  std::vector<std::string> out = answers(v);
  for (const char* q : {"kiln glaze", "harbour crane at dusk", "number 123"}) {
    std::string line;
    for (const ScoredRecord& r : v.recall_structured(q)) line += r.record.id + " " + std::to_string(r.score) + "; ";
    out.push_back(line);
  }
  return out;
}

// The close writes the text checkpoint beside the SDR index's save when it
// writes it from the indexes; when it must build the indexes from the
// records instead (a record was removed), the build's temporaries would sit
// beside the SDR index's lists, so the build starts only once the SDR
// index's files and checkpoint are written.
TEST(TextCheckpointStore, ABuildAtTheCloseWaitsForTheSdrIndex) {
  for (const bool remove : {false, true}) {
    TempDir tmp;
    const fs::path dir = tmp / "store";
    FaultEnv env;
    auto v = Vesk::open(dir, std::nullopt, env);
    ASSERT_TRUE(v.ok());
    store_notes(**v, 0, 60);
    if (remove) {
      auto id = (*v)->store(StoreRequest{.content = "a note that goes again"});
      ASSERT_TRUE(id.ok());
      ASSERT_TRUE((*v)->delete_record(*id).ok());
    }
    int opened = 0;
    bool after_sdr = false;
    // The file is staged as text.<uuid>.tmp.
    env.on_open([&](const fs::path& p, OpenMode mode) {
      const std::string name = p.filename().string();
      if (mode == OpenMode::kRead || !name.starts_with("text.") || !name.ends_with(".tmp")) return;
      ++opened;
      after_sdr = fs::exists(dir / "sdr.ckpt");
    });
    ASSERT_TRUE((*v)->close().ok()) << remove;
    env.on_open(nullptr);
    EXPECT_EQ(opened, 1) << remove;
    if (remove) EXPECT_TRUE(after_sdr);
    v->reset();
    auto reopened = Vesk::open(dir, std::nullopt);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(text_checkpoint_events(**reopened), std::vector<std::string>{}) << remove;
    EXPECT_EQ(answers(**reopened), built_answers(dir)) << remove;
  }
}

TEST(TextCheckpointStore, TheCloseRestsTheIndexesOnTheFileItWroteFromThem) {
  struct Case {
    const char* name;
    std::optional<std::string_view> password;
    int spoil_from;  // MappingEnv's; -2: a FaultEnv, which reads files into memory
    bool flip;
    bool rests;
  };
  // The first view of the file is the check that the Env maps; the second
  // is the read back.
  const Case cases[] = {
      {"plain file, mapped", std::nullopt, -1, false, true},
      {"sealed file", "a passphrase", -1, false, false},
      {"files read into memory", std::nullopt, -2, false, false},
      {"read back refused", std::nullopt, 1, false, false},
      {"read back with a byte flipped", std::nullopt, 1, true, false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp / "store";
    MappingEnv mapping(c.spoil_from, c.flip);
    FaultEnv reading;
    Env& env = c.spoil_from == -2 ? static_cast<Env&>(reading) : mapping;
    auto v = Vesk::open(dir, c.password, env);
    ASSERT_TRUE(v.ok()) << c.name;
    store_notes(**v, 0, 150);
    for (int i = 0; i < 50; ++i) {
      StoreRequest r;
      r.content = "the harbour crane lifted crate " + std::to_string(i) + " at dusk";
      r.namespace_ = i % 2 ? "default" : "work";
      ASSERT_TRUE((*v)->store(std::move(r)).ok());
    }
    const std::vector<std::string> before = closed_store_answers(**v);
    const TextCheckpointFile::Stamps stamps = VeskTestAccess::indexes(**v).text_stamps();
    ASSERT_TRUE((*v)->close().ok()) << c.name;
    ASSERT_TRUE(fs::exists(dir / "text.ckpt")) << c.name;
    // Rested, the three are new index objects (new stamps), read from the file.
    EXPECT_EQ(VeskTestAccess::indexes(**v).text_stamps() != stamps, c.rests) << c.name;
    EXPECT_EQ(closed_store_answers(**v), before) << c.name;
    // Stored after the close, nothing reaches them.
    StoreRequest late;
    late.content = "one more note";
    EXPECT_FALSE((*v)->store(std::move(late)).ok()) << c.name;
    EXPECT_EQ(closed_store_answers(**v), before) << c.name;
    v->reset();
    auto reopened = Vesk::open(dir, c.password);
    ASSERT_TRUE(reopened.ok()) << c.name;
    EXPECT_EQ((*reopened)->count(), 200u) << c.name;
    EXPECT_EQ(answers(**reopened), std::vector<std::string>(before.begin(), before.begin() + 3)) << c.name;
  }
}

}  // namespace
}  // namespace vesk
