// The digest phases as a cycle runs them: the switches, the background
// worker state's lines, the counts and hotspots, and what a batch that
// cannot be written leaves. The store's own seam is tested on a whole store
// (store/digest_phases_store_test.cc).
#include "maintenance/digest_phases.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fixed_env.h"
#include "model/reverse_link_index.h"
#include "storage/test_dir.h"
#include "store/lock_order.h"

namespace vesk {
namespace {

using testing::FixedEnv;
using testing::TempDir;

constexpr int64_t kDay = 86400;
constexpr UtcInstant kNow{1'932'897'600, 0};  // 2031-04-02 12:00:00 UTC

// The seam as the phases see it: a change that fails leaves the map alone.
class FakeScope final : public RecordPassScope {
 public:
  // The scope keeps a reference, so the map has to outlive it and a test can inspect the same map
  // after a run.
  explicit FakeScope(RecordMap& map) : map_(map) {}
  const RecordMap& map() const override { return map_; }
  // Rebuilding the index on each call is slow but always matches the map, so the fake has no index
  // to keep in step after a change.
  std::vector<const Record*> linkers(std::string_view id) override {
    ReverseLinkIndex index;
    index.rebuild(map_);
    return index.linkers(map_, id);
  }
  // The request is noted before the failure check, so a test can see what was asked for even when
  // nothing is applied. A failure returns before the first write, which leaves the map whole.
  // Replacements go in before the erasures, and at() expects each of them to be in the map
  // already.
  Status change_and_remove(std::vector<Record> next, std::span<const std::string> gone) override {
    removed.assign(gone.begin(), gone.end());
    if (fail) return Status::Runtime("disk full");
    for (Record& r : next) map_.at(r.id) = std::move(r);
    for (const std::string& id : gone) map_.erase(id);
    return Status::Ok();
  }
  bool fail = false;
  std::vector<std::string> removed;

 private:
  RecordMap& map_;
};

// Members are built in declaration order and destroyed in reverse, so the order matters: env comes
// before cycle and journal, dir before the journal opened in it, and map before the scope that
// refers to it. The guarded records stay empty; the phases reach the test's records through scope,
// which is why add writes to map.
struct DigestPhases : ::testing::Test {
  FixedEnv env{kNow};
  CycleContext cycle{MaintenanceConfig{}, TagTaxonomy{}, 0, env, {}, {}};
  Guarded<RecordMap> records{lock_order::kRecords};
  Backlogged<NgramIndex> ngram{lock_order::kNgram};
  Guarded<TagIndex> tags{lock_order::kTags};
  Guarded<FlatStringMap<std::string>> id_map{lock_order::kIdMap};
  BackgroundWorkerState background{lock_order::kCrossConnectionLines};
  TempDir dir;
  std::unique_ptr<CognitiveStore> journal = CognitiveStore::open(dir.path(), nullptr, env).value();
  RecordMap map;
  FakeScope scope{map};

  // Content equals the id, so the expected lines and reminders can be spelled with ids. The age is
  // subtracted from the fixed clock.
  void add(std::string id, std::vector<std::string> tag_list, double days_old, std::vector<std::string> links = {},
           StringMap metadata = {}) {
    Record r;
    r.id = id;
    r.content = id;
    r.tags = std::move(tag_list);
    r.created_at = static_cast<double>(kNow.seconds) - days_old * kDay;
    for (const std::string& t : links) r.connections[t] = 0.5f;
    r.metadata = std::move(metadata);
    map[id] = std::move(r);
  }
  // The last part stands in for the store's own seam: it calls the phases at once with the fake
  // scope, without taking a lock. A null state means no background worker state is installed.
  DigestPhasesOutcome run(BackgroundWorkerState* state) {
    DigestPhaseParts parts{records, ngram, tags, id_map, *journal, state, {},
                           [&](const std::function<void(RecordPassScope&)>& phases) { phases(scope); }};
    return maintenance_digest_phases(parts, cycle);
  }
};

// Only a - b - c makes a line, and it replaces the stale one instead of joining it. The cached
// search result is three days old and is archived, so five records become four.
TEST_F(DigestPhases, CountsLinesRemindersAndArchivalsIntoTheOutcomeAndHotspots) {
  add("a", {}, 0, {"b"});
  add("b", {}, 0, {"c"});
  add("c", {}, 0);
  add("old", {"web-search-cache"}, 3);
  add("task", {"scheduled-task"}, 0, {}, {{"status", "active"}, {"due_date", "2031-04-02"}});
  *background.cross_connection_lines.write() = {"stale"};

  const DigestPhasesOutcome out = run(&background);
  EXPECT_EQ(out.cross_connections, 1u);
  EXPECT_EQ(*background.cross_connection_lines.read(), std::vector<std::string>{"a \u2190 b \u2192 c (indirect connection)"});
  EXPECT_EQ(out.task_reminders, std::vector<std::string>{"Due today: task"});
  EXPECT_EQ(out.records_archived, 1u);
  EXPECT_EQ(out.changed_ids, std::vector<std::string>{"old"});
  EXPECT_EQ(cycle.hotspots.cross_connections_found, 1u);
  EXPECT_EQ(cycle.hotspots.task_reminders_found, 1u);
  EXPECT_EQ(cycle.hotspots.records_after_cycle, 4u);
}

// The records are ones that would give a line and an archival if the switches were on, so the
// zeros come from the switches. With synthesis off, the earlier lines are kept, not cleared.
TEST_F(DigestPhases, SwitchesOffLeaveLinesAndRecordsAlone) {
  add("a", {}, 0, {"b"});
  add("b", {}, 0, {"c"});
  add("c", {}, 0);
  add("old", {"web-search-cache"}, 3);
  *background.cross_connection_lines.write() = {"earlier"};
  cycle.config.synthesis_enabled = false;
  cycle.config.archival_enabled = false;

  const DigestPhasesOutcome out = run(&background);
  EXPECT_EQ(out.cross_connections, 0u);
  EXPECT_EQ(*background.cross_connection_lines.read(), std::vector<std::string>{"earlier"});
  EXPECT_EQ(out.records_archived, 0u);
  EXPECT_TRUE(out.changed_ids.empty());
  EXPECT_EQ(map.size(), 4u);

  // Without an installed state the lines are dropped; the count stays.
  cycle.config.synthesis_enabled = true;
  EXPECT_EQ(run(nullptr).cross_connections, 1u);
}

// Archiving old would also take the link out of linked, and both belong to one batch. When that
// batch fails, the record and the link must both remain, and the outcome must not claim an
// archival. Reminders do not depend on the batch, so the task due the day before is still
// reported.
TEST_F(DigestPhases, ABatchThatCannotBeWrittenUndoesTheArchivalButKeepsTheReminders) {
  add("old", {"web-search-cache"}, 3);
  add("linked", {}, 0, {"old"});
  add("task", {"scheduled-task"}, 0, {}, {{"status", "active"}, {"due_date", "2031-04-01"}});
  scope.fail = true;

  const DigestPhasesOutcome out = run(nullptr);
  EXPECT_EQ(scope.removed, std::vector<std::string>{"old"});  // it was asked for
  EXPECT_EQ(out.records_archived, 0u);
  EXPECT_TRUE(out.changed_ids.empty());
  EXPECT_EQ(out.task_reminders, std::vector<std::string>{"Overdue: task (was due 2031-04-01)"});
  EXPECT_EQ(map.size(), 3u);
  EXPECT_TRUE(map.at("linked").connections.contains("old"));
  // The hotspot has to follow the map as it really is: all three records, not the two a successful
  // batch would have left.
  EXPECT_EQ(cycle.hotspots.records_after_cycle, 3u);
}

}  // namespace
}  // namespace vesk
