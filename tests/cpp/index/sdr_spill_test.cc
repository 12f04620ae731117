// The SDR index moves the chunks that appends no longer reach into a mapped
// file once a new chunk key is well under way: the lists answer as before,
// every change still reaches them, and a failure leaves them in the heap.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/sdr_index.h"
#include "storage/fault_env.h"
#include "storage/stale_temporaries.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

SharedSdr sdr_of(std::initializer_list<uint16_t> ps) { return std::make_shared<const Sdr>(ps); }

// Enough documents that the second chunk key is kSpillLag deep, each posted
// to both indexes alike.
constexpr uint32_t kDocs = 65536 + SdrIndex::kSpillLag + 500;

void fill(std::initializer_list<SdrIndex*> indexes) {
  std::mt19937 rng(5);
  for (uint32_t i = 0; i < kDocs; ++i) {
    std::set<uint16_t> ps{static_cast<uint16_t>(i % 37), static_cast<uint16_t>(60000 + i % 3)};
    for (int k = 0; k < 4; ++k) ps.insert(static_cast<uint16_t>(rng() % 2000));
    const auto sdr = std::make_shared<const Sdr>(ps.begin(), ps.end());
    for (SdrIndex* index : indexes) index->insert("r" + std::to_string(i), sdr);
  }
}

// Changes of every kind, several reaching documents of the first key, whose
// chunks lie in the file.
void change(std::initializer_list<SdrIndex*> indexes) {
  const uint16_t old_positions[] = {8, 60002};
  std::vector<std::string> many;
  for (int i = 100; i < 3000; i += 7) many.push_back("r" + std::to_string(i));
  for (SdrIndex* index : indexes) {
    index->remove("r5");
    index->remove("r40000", std::vector<uint16_t>{1});
    index->insert("r7", sdr_of({4000, 1}));
    index->repost("r8", sdr_of({9, 4001}), old_positions);
    index->remove_many(many);
    index->insert("late", sdr_of({5, 4000, 65535}));
  }
}

size_t files_in(const fs::path& dir) {
  size_t n = 0;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// Breaks on command, and maps the files it views as the store's own Env
// does (the spill is taken only from a mapping); notes the files opened to
// be written.
class SpillEnv : public testing::FaultEnv {
 public:
  SpillEnv() {
    on_open([this](const fs::path& p, OpenMode mode) {
      std::lock_guard l(mu_);
      if (mode != OpenMode::kRead) written_.push_back(p);
    });
  }
  ~SpillEnv() override { on_open(nullptr); }
  Result<std::unique_ptr<FileView>> view_file(const fs::path& path) override {
    return Env::Default().view_file(path);
  }
  std::vector<fs::path> spill_names() {
    std::lock_guard l(mu_);
    std::vector<fs::path> out;
    for (const fs::path& p : written_)
      if (p.filename().string().starts_with("sdr_spill.")) out.push_back(p);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<fs::path> written_;
};

TEST(SdrSpill, FinishedChunksLeaveTheHeapAndTheListsAnswerAlike) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "index";
  SpillEnv env;
  SdrIndex spilled(dir.string(), env);
  SdrIndex plain;  // in memory only: never spills
  fill({&spilled, &plain});
  spilled.set_checkpoint_file((tmp / "sdr.ckpt").string());
  ASSERT_EQ(spilled.contents(), plain.contents());
  // The poster thread may have moved them already (this waits for it to
  // end); once per key is all there is.
  spilled.spill_finished();
  EXPECT_GT(spilled.spilled_bytes(), uint64_t{0});
  EXPECT_EQ(spilled.spill_finished(), 0u);
  // Written under a temporary name, which the next open's sweep would
  // remove had a kill left it, and gone as soon as it was mapped.
  const auto names = env.spill_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(has_uuid_temp_suffix(names[0].filename().string(), ".tmp"));
  EXPECT_EQ(files_in(dir), 0u);
  EXPECT_EQ(spilled.contents(), plain.contents());

  change({&spilled, &plain});
  const auto want = plain.contents();
  EXPECT_EQ(spilled.contents(), want);
  for (uint16_t p : {0, 1, 5, 8, 9, 36, 500, 4000, 60002}) EXPECT_EQ(spilled.postings(p), plain.postings(p)) << p;

  // Saved, checkpointed and rested on the checkpoint: the files hold the
  // lists, and a new index loads them.
  ASSERT_TRUE(spilled.save().ok());
  ASSERT_TRUE(spilled.save_checkpoint().ok());
  ASSERT_TRUE(spilled.rest_on_checkpoint().ok());
  EXPECT_EQ(spilled.contents(), want);
  SdrIndex from_files(dir.string(), env);
  ASSERT_TRUE(from_files.load().ok());
  EXPECT_EQ(from_files.contents(), want);
  SdrIndex from_checkpoint(dir.string(), env);
  from_checkpoint.set_checkpoint_file((tmp / "sdr.ckpt").string());
  ASSERT_TRUE(from_checkpoint.load().ok());
  EXPECT_FALSE(from_checkpoint.checkpoint_rejected());
  EXPECT_EQ(from_checkpoint.contents(), want);
}

// A spill that cannot be written (no room, no right to create the file)
// keeps the chunks in the heap, leaves no file, and is not tried again for
// the same key.
TEST(SdrSpill, AFailedSpillKeepsTheChunksWhereTheyWere) {
  enum Fault { kNoRoom, kTornLate, kNoCreate };
  for (Fault fault : {kNoRoom, kTornLate, kNoCreate}) {
    testing::TempDir tmp;
    const fs::path dir = tmp / "index";
    SpillEnv env;
    if (fault == kNoRoom) env.tear_writes_after("sdr_spill.", 0);
    if (fault == kTornLate) env.tear_writes_after("sdr_spill.", 20000);
    if (fault == kNoCreate) env.fail_open_for_write("sdr_spill.");
    SdrIndex spilled(dir.string(), env);
    SdrIndex plain;
    fill({&spilled, &plain});
    (void)spilled.contents();
    EXPECT_EQ(spilled.spill_finished(), 0u) << fault;
    env.clear();
    EXPECT_EQ(spilled.spill_finished(), 0u) << fault;
    EXPECT_EQ(spilled.spilled_bytes(), uint64_t{0}) << fault;
    EXPECT_EQ(env.spill_names().size(), 1u) << fault;
    EXPECT_EQ(files_in(dir), 0u) << fault;
    change({&spilled, &plain});
    EXPECT_EQ(spilled.contents(), plain.contents()) << fault;
  }
}

}  // namespace
}  // namespace vesk
