// reflect(), decay(), decay_by_route_state() and consolidate() on a whole
// store: what a failing journal batch leaves, what demotion keeps for a
// record that comes back, what the compaction after many archivals keeps,
// and where a merged record's tags and links go.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fixed_env.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"
#include "store/vesk_test_access.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::TempDir;

std::unique_ptr<Vesk> open_store(const fs::path& dir, Env& env,
                                 std::optional<std::string_view> password = std::nullopt) {
  auto v = Vesk::open(dir, password, env);
  EXPECT_TRUE(v.ok()) << v.status().message();
  return v.ok() ? std::move(v).value() : nullptr;
}

std::string store_text(Vesk& v, std::string content, std::vector<std::string> tags = {},
                       Level level = Level::Working) {
  StoreRequest r;
  r.content = std::move(content);
  r.level = level;
  r.tags = std::move(tags);
  r.auto_promote = false;
  Result<std::string> id = v.store(std::move(r));
  EXPECT_TRUE(id.ok()) << id.status().message();
  return id.ok() ? *id : std::string();
}

// What a pass may change, as the store shows it.
struct Visible {
  std::map<std::string, Record> records;
  std::vector<std::string> order;  // the ids in map order
  std::vector<std::string> tagged;
  size_t terms = 0;
  size_t record_sdrs = 0;
  size_t identity_ids = 0;
  std::string journal;

  bool operator==(const Visible&) const = default;
};

Visible visible(Vesk& v, const fs::path& dir) {
  Visible out;
  for (const auto& [id, r] : *v.record_state().records.read()) {
    out.records.emplace(id, r);
    out.order.push_back(id);
  }
  out.tagged = v.indexes().tags.read()->ids_with("kiln");
  out.terms = v.indexes().terms.read()->size();
  out.record_sdrs = v.indexes().record_sdrs.read()->size();
  out.identity_ids = v.count(Level::Identity);
  out.journal = testing::slurp(dir / "brain.cog");
  return out;
}

TEST(MaintenancePasses, AFailingJournalBatchLeavesEveryRecordAndIndexAsBefore) {
  struct Case {
    const char* name;
    std::function<Status(Vesk&)> run;
  };
  const Case cases[] = {
      {"reflect", [](Vesk& v) { return v.reflect().status(); }},
      {"decay", [](Vesk& v) { return v.decay().status(); }},
      {"decay_by_route_state", [](Vesk& v) { return v.decay_by_route_state().status(); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FaultEnv env;
    auto v = open_store(dir.path(), env);
    const std::string weak = store_text(*v, "the old kiln shelf", {"kiln"});
    const std::string busy = store_text(*v, "the kiln runs on tuesdays", {"kiln", "schedule"});
    store_text(*v, "glaze batch seven came out matte", {"glaze"});
    {
      // A state every pass changes: a weak record to remove, a record to
      // promote, links to fade.
      auto records = VeskTestAccess::records(*v).records.write();
      records->find_value(weak)->strength = 0.045f;
      Record& b = *records->find_value(busy);
      b.activation_count = 30;
      b.level = Level::Domain;
      b.connections[weak] = 0.5f;
    }
    const Visible before = visible(*v, dir.path());

    env.fail_sync("brain.cog");
    const Status failed = c.run(*v);
    env.clear();
    EXPECT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.kind(), ErrorKind::Runtime) << c.name;
    EXPECT_TRUE(before == visible(*v, dir.path())) << c.name;

    EXPECT_TRUE(c.run(*v).ok()) << c.name;
    EXPECT_FALSE(before == visible(*v, dir.path())) << c.name << ": the same pass goes through on a sound disk";
    EXPECT_TRUE(v->close().ok());
  }
}

TEST(MaintenancePasses, ADemotedRecordComesBackAtTheNextOpenWithItsEmbedding) {
  TempDir dir;
  testing::FixedEnv env({1'750'000'000, 0});
  std::string id;
  {
    auto v = open_store(dir.path(), env);
    id = store_text(*v, "the kiln shelf cracked", {"kiln"});
    ASSERT_TRUE(v->store_embedding(id, std::vector<float>{1.0f, 0.0f}).ok());
    for (int i = 0; i < 13; ++i) ASSERT_EQ(v->decay().value(), (std::pair<uint64_t, uint64_t>{1, 0}));
    EXPECT_EQ(v->decay_by_route_state().value(), (std::pair<uint64_t, uint64_t>{1, 1}));
    EXPECT_EQ(v->count(), 0u);
    EXPECT_TRUE(v->indexes().tags.read()->ids_with("kiln").empty());
    EXPECT_TRUE(v->recall_structured("kiln shelf").empty());
    EXPECT_TRUE(v->close().ok());
  }
  auto v = open_store(dir.path(), env);
  const std::optional<Record> back = v->get(id);
  ASSERT_TRUE(back);
  EXPECT_GE(back->strength, 0.05f) << "the journal holds the strength of before the demotion";
  EXPECT_TRUE(v->indexes().embeddings->vector(id));
}

TEST(MaintenancePasses, TheCompactionAfterManyArchivalsKeepsRecordsHeldOnlyInTheJournal) {
  TempDir dir;
  testing::FixedEnv env({1'750'000'000, 0});
  std::string demoted;
  {
    auto v = open_store(dir.path(), env);
    demoted = store_text(*v, "a record the route decay demotes");
    // Decisions records fade slower by level, so the route decay demotes
    // only the first; then decay() archives all 101 of them at once.
    for (int i = 0; i < 101; ++i) store_text(*v, "decision note " + std::to_string(i), {}, Level::Decisions);
    for (int i = 0; i < 13; ++i) ASSERT_EQ(v->decay().value(), (std::pair<uint64_t, uint64_t>{102, 0}));
    ASSERT_EQ(v->decay_by_route_state().value(), (std::pair<uint64_t, uint64_t>{102, 1}));
    for (int i = 0; i < 13; ++i) ASSERT_EQ(v->decay().value(), (std::pair<uint64_t, uint64_t>{101, 0}));
    const uint64_t journal_before = fs::file_size(dir.path() / "brain.cog");
    ASSERT_EQ(v->decay().value(), (std::pair<uint64_t, uint64_t>{101, 101}));
    EXPECT_LT(fs::file_size(dir.path() / "brain.cog"), journal_before / 10) << "compacted";
    EXPECT_TRUE(v->close().ok());
  }
  auto v = open_store(dir.path(), env);
  EXPECT_EQ(v->count(), 1u);
  EXPECT_TRUE(v->get(demoted));
}

// The compaction after a pass rewrites the journal while stores go on: a
// store made during the rewrite (here from the rewrite's own open of the new
// snapshot) is in the new journal, and the next open has it.
TEST(MaintenancePasses, AStoreMadeWhileTheJournalIsRewrittenIsThereAtTheNextOpen) {
  TempDir dir;
  FaultEnv env;
  std::string late;
  Record stored;
  {
    auto v = open_store(dir.path(), env);
    for (int i = 0; i < 101; ++i) store_text(*v, "note number " + std::to_string(i));
    for (int i = 0; i < 13; ++i) ASSERT_EQ(v->decay().value(), (std::pair<uint64_t, uint64_t>{101, 0}));
    env.on_open([&](const fs::path& path, OpenMode) {
      if (late.empty() && path.filename() == "brain.snap.tmp") late = store_text(*v, "stored during the rewrite");
    });
    ASSERT_EQ(v->decay().value(), (std::pair<uint64_t, uint64_t>{101, 101}));  // and a compaction
    env.on_open(nullptr);
    ASSERT_FALSE(late.empty());
    stored = v->get(late).value();
    EXPECT_TRUE(v->close().ok());
  }
  auto loaded = CognitiveStore::open(dir.path(), nullptr, Env::Default());
  ASSERT_TRUE(loaded.ok());
  auto state = (*loaded)->load_cognitive_state();
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(state->records.size(), 1u);
  EXPECT_TRUE(state->records.begin()->second == stored);
  loaded->reset();
  auto v = open_store(dir.path(), env);
  EXPECT_EQ(v->count(), 1u);
  EXPECT_EQ(v->get(late).value().content, "stored during the rewrite");
}

// A compaction that fails before or after the new journal is in place: the
// call fails, and the decay with its journalled archivals stays.
TEST(MaintenancePasses, AFailedCompactionKeepsTheDecay) {
  for (const char* failing : {"brain.tmp", "brain.snap.tmp"}) {
    TempDir dir;
    FaultEnv env;
    {
      auto v = open_store(dir.path(), env);
      for (int i = 0; i < 101; ++i) store_text(*v, "note " + std::to_string(i));
      store_text(*v, "kept", {}, Level::Identity);
      for (int i = 0; i < 13; ++i) ASSERT_TRUE(v->decay().ok()) << failing;
      env.fail_open_for_write(failing);
      const auto failed = v->decay();
      env.clear();
      EXPECT_EQ(failed.status().kind(), ErrorKind::Runtime) << failing;
      EXPECT_EQ(v->count(), 1u) << failing;
      (void)v->close();
    }
    auto v = open_store(dir.path(), env);
    EXPECT_EQ(v->count(), 1u) << failing;
  }
}

// The survivor is found under the absorbed tags, no record names the merged
// one (in memory and after a reopen), and a merge that cannot be journaled
// leaves the store as it was.
TEST(MaintenancePasses, ConsolidationFoldsADuplicateIntoItsSurvivorEverywhere) {
  TempDir dir;
  FaultEnv env;
  std::string survivor, merged, other;
  {
    auto v = open_store(dir.path(), env);
    survivor = store_text(*v, "Fire the glaze kiln on Friday at noon.", {"kiln"});
    merged = store_text(*v, "fire the glaze kiln on friday at noon", {"glaze", "studio"});
    other = store_text(*v, "the studio closes early on mondays", {"studio"});
    ASSERT_TRUE(v->connect(other, merged, 0.6f, std::string("mentions")).ok());
    VeskTestAccess::records(*v).records.write()->find_value(merged)->strength = 0.5f;
    const Visible before = visible(*v, dir.path());
    const std::optional<uint32_t> merged_doc = v->indexes().sdr_index->doc_of(merged);
    ASSERT_TRUE(merged_doc);

    env.fail_sync("brain.cog");
    EXPECT_EQ(v->consolidate(), (StringKeyMap<uint64_t>{{"merged", 0}, {"checked", 1}}));
    env.clear();
    EXPECT_TRUE(before == visible(*v, dir.path()));

    EXPECT_EQ(v->consolidate(), (StringKeyMap<uint64_t>{{"merged", 1}, {"checked", 1}}));
    EXPECT_EQ(v->count(), 2u);
    EXPECT_FALSE(v->get(merged));
    const auto& tags = *v->indexes().tags.read();
    EXPECT_EQ(tags.ids_with("glaze"), std::vector<std::string>{survivor});
    std::vector<std::string> studio = tags.ids_with("studio");
    std::sort(studio.begin(), studio.end());
    std::vector<std::string> want{survivor, other};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(studio, want);
    EXPECT_FALSE(v->get(other)->connections.contains(merged));
    EXPECT_FALSE(v->get(survivor)->connections.contains(merged));
    EXPECT_EQ(v->get(survivor)->strength, 1.0f);
    // The SDR index lists the merged record under none of its positions.
    EXPECT_FALSE(v->indexes().sdr_index->doc_of(merged));
    for (SdrRange range : {SdrRange::Core, SdrRange::General}) {
      for (uint16_t p : encode_sdr(v->indexes().sdr_encoder, "fire the glaze kiln on friday at noon", range,
                                   SdrCase::Fold)) {
        const std::vector<uint32_t> docs = v->indexes().sdr_index->postings(p);
        EXPECT_FALSE(std::binary_search(docs.begin(), docs.end(), *merged_doc)) << p;
      }
    }
    EXPECT_EQ(v->consolidate(), (StringKeyMap<uint64_t>{{"merged", 0}, {"checked", 0}}));
    EXPECT_TRUE(v->close().ok());
  }
  auto v = open_store(dir.path(), env);
  EXPECT_EQ(v->count(), 2u);
  EXPECT_FALSE(v->get(merged));
  EXPECT_EQ(v->get(survivor)->tags, (std::vector<std::string>{"kiln", "glaze", "studio"}));
  EXPECT_FALSE(v->get(other)->connections.contains(merged));
  EXPECT_FALSE(v->get(other)->connection_types.contains(merged));
}

// The merges of a pass are journaled in one write, forced once; a journal
// that refuses that write gets them one by one. Either way the journal
// holds the same bytes and the store the same records and indexes, with
// merges that meet records an earlier merge changed: the second survivor
// lost a link in the first merge, and a third record loses a link in each.
// A keyed store seals the joint write as one payload: its journal differs
// only by nonces, so there the records and indexes are compared, in memory
// and after a reopen that has to open the sealed frames.
TEST(MaintenancePasses, MergesJournaledTogetherLeaveWhatMergesOneByOneLeave) {
  struct Run {
    Visible seen;
    StringKeyMap<uint64_t> result;
    uint64_t syncs = 0;
    std::map<std::string, Record> reopened;
  };
  const auto run = [](bool refuse_joint_write, std::optional<std::string_view> password) {
    TempDir dir;
    testing::FixedEnv fixed;
    FaultEnv env(fixed);
    Run out;
    {
      auto v = open_store(dir.path(), env, password);
      const std::string a1 = store_text(*v, "Fire the glaze kiln on Friday at noon.", {"kiln"});
      const std::string a2 = store_text(*v, "fire the glaze kiln on friday at noon", {"glaze"});
      const std::string b1 = store_text(*v, "The studio closes early on Mondays in winter.", {"studio"});
      const std::string b2 = store_text(*v, "the studio closes early on mondays in winter", {"hours"});
      const std::string c = store_text(*v, "order more clay before the spring term", {"clay"});
      EXPECT_TRUE(v->connect(c, a2, 0.6f, std::string("mentions")).ok());
      EXPECT_TRUE(v->connect(c, b2, 0.4f, std::nullopt).ok());
      EXPECT_TRUE(v->connect(b1, a2, 0.5f, std::string("mentions")).ok());
      {
        auto records = VeskTestAccess::records(*v).records.write();
        records->find_value(a2)->strength = 0.5f;
        records->find_value(b2)->strength = 0.5f;
      }
      env.watch_syncs("brain.cog");
      if (refuse_joint_write) env.fail_sync_once("brain.cog");
      out.result = v->consolidate();
      out.syncs = env.watched_syncs();
      out.seen = visible(*v, dir.path());
      EXPECT_TRUE(v->close().ok());
    }
    auto v = open_store(dir.path(), env, password);
    for (const auto& [id, r] : *VeskTestAccess::records(*v).records.read()) out.reopened.emplace(id, r);
    return out;
  };
  for (const std::optional<std::string_view> password :
       {std::optional<std::string_view>(), std::optional<std::string_view>("secret")}) {
    SCOPED_TRACE(password ? "keyed" : "plain");
    Run together = run(false, password);
    Run one_by_one = run(true, password);
    EXPECT_EQ(together.result, (StringKeyMap<uint64_t>{{"merged", 2}, {"checked", 2}}));
    EXPECT_EQ(one_by_one.result, together.result);
    // One forced write for both merges, against the refused one and then one
    // per merge (the pass forces the journal once more either way).
    EXPECT_EQ(one_by_one.syncs, together.syncs + 2);
    EXPECT_EQ(together.reopened, together.seen.records);
    EXPECT_EQ(one_by_one.reopened, one_by_one.seen.records);
    if (password) {
      // Sealed: no text of a record in the clear.
      EXPECT_EQ(together.seen.journal.find("glaze"), std::string::npos);
      together.seen.journal.clear();
      one_by_one.seen.journal.clear();
    }
    EXPECT_TRUE(together.seen == one_by_one.seen);
  }
}

TEST(MaintenancePasses, ACycleConsolidatesOnlyWhenSwitchedOn) {
  for (const bool enabled : {false, true}) {
    TempDir dir;
    testing::FixedEnv env({1'750'000'000, 0});
    auto v = open_store(dir.path(), env);
    store_text(*v, "Fire the glaze kiln on Friday at noon.");
    store_text(*v, "fire the glaze kiln on friday at noon");
    MaintenanceConfig config;
    config.consolidation_enabled = enabled;
    v->configure_maintenance(config);
    const MaintenanceReport report = v->run_maintenance();
    EXPECT_EQ(report.consolidation, (ConsolidationReport{.native_merged = enabled ? 1u : 0u})) << enabled;
    EXPECT_EQ(v->count(), enabled ? 1u : 2u) << enabled;
    EXPECT_EQ(v->indexes().ngram.read()->size(), enabled ? 1u : 2u) << enabled;
  }
}

}  // namespace
}  // namespace vesk
