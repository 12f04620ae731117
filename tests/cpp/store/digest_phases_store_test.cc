// Archival by rule through a whole store's cycle: what leaves the map, every
// table and the journal, and what a batch that cannot be written leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fixed_env.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"
#include "store/vesk_test_access.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::FixedEnv;
using testing::TempDir;

constexpr UtcInstant kStart{1'577'836'800, 0};  // 2020-01-01
constexpr double kDay = 86400;

// Returns null after recording the failure. ASSERT_TRUE would not compile here, because it returns
// from the function without a value.
std::unique_ptr<Vesk> open_store(const fs::path& dir, Env& env) {
  auto v = Vesk::open(dir, std::nullopt, env);
  EXPECT_TRUE(v.ok()) << v.status().message();
  return v.ok() ? std::move(v).value() : nullptr;
}

std::string store_text(Vesk& v, std::string content, std::vector<std::string> tags) {
  StoreRequest r;
  r.content = std::move(content);
  r.tags = std::move(tags);
  r.auto_promote = false;
  Result<std::string> id = v.store(std::move(r));
  EXPECT_TRUE(id.ok()) << id.status().message();
  return id.ok() ? *id : std::string();
}

// Only the digest phases change records: the core phases' switches off.
MaintenanceConfig archival_only() {
  MaintenanceConfig c;
  c.decay_enabled = c.reflect_enabled = c.insights_enabled = false;
  c.consolidation_enabled = c.synthesis_enabled = false;
  // With this rule a record two days old is archived and one stored just before the cycle stays,
  // as the first test below shows.
  c.archival_rules = {{"web-search-cache", 1, 0}};
  return c;
}

// Looks in the in-memory record map itself, so a removal is seen there apart from the tag index
// and the journal, which the tests check on their own.
bool holds(Vesk& v, const std::string& id) { return VeskTestAccess::records(v).records.read()->contains(id); }

TEST(DigestPhasesStore, ArchivedRecordsLeaveTheMapTheTablesAndTheJournal) {
  TempDir dir;
  FixedEnv env(kStart);
  auto v = open_store(dir.path(), env);
  v->configure_maintenance(archival_only());
  const std::string old = store_text(*v, "cached page about glaze recipes", {"web-search-cache"});
  // The clock moves between the two stores, so the cycle sees one tagged record two days old and
  // one of age zero. Their tag is the same, which leaves age as the difference that decides.
  env.advance(2 * kDay);
  const std::string fresh = store_text(*v, "cached page about kiln shelves", {"web-search-cache"});

  MaintenanceReport r = v->run_maintenance();
  EXPECT_EQ(r.records_archived, 1u);
  EXPECT_EQ(r.hotspots.records_after_cycle, 1u);
  EXPECT_FALSE(holds(*v, old));
  EXPECT_TRUE(holds(*v, fresh));
  // The tag index is a separate table from the record map: an id left behind here would not show
  // in the two checks above.
  EXPECT_EQ(VeskTestAccess::indexes(*v).tags.read()->ids_with("web-search-cache"),
            std::vector<std::string>{fresh});
  // The duplicates table let go of it too: the same text is a new record.
  const std::string again = store_text(*v, "cached page about glaze recipes", {"web-search-cache"});
  EXPECT_NE(again, old);
  EXPECT_TRUE(v->close().ok());

  // The new store opens before the assignment destroys the old object, so the explicit close above
  // has to come first. The two records counted after it are fresh and again; an archival missing
  // from the journal would bring old back and make three.
  v = open_store(dir.path(), env);
  EXPECT_FALSE(holds(*v, old));
  EXPECT_EQ(v->count(), 2u);
}

TEST(DigestPhasesStore, TheInstalledBackgroundStateReceivesTheLines) {
  TempDir dir;
  FixedEnv env(kStart);
  auto v = open_store(dir.path(), env);
  MaintenanceConfig config = archival_only();
  config.synthesis_enabled = true;
  v->configure_maintenance(config);
  const std::string a = store_text(*v, "the kiln was fired on monday", {});
  const std::string b = store_text(*v, "porcelain slip needs sieving twice", {});
  const std::string c = store_text(*v, "our gallery opens in the spring", {});
  // The links form a chain, a to b to c, with no direct link between a and c. That leaves one
  // indirect pair, reported once from each end, hence two cross connections.
  ASSERT_TRUE(v->connect(a, b, 0.5f, std::nullopt).ok());
  ASSERT_TRUE(v->connect(b, c, 0.5f, std::nullopt).ok());
  // Must precede the cycle: the lines are read from the background state, which has to be
  // installed by the time they are produced.
  v->start_background();

  const MaintenanceReport r = v->run_maintenance();
  EXPECT_EQ(r.cross_connections, 2u);
  // The middle content is cut to its first 30 bytes.
  const auto state = *VeskTestAccess::maintenance(*v).background.read();
  // Only the middle is cut. The gallery sentence is 31 bytes long and still appears whole at
  // either end.
  EXPECT_EQ(*state->cross_connection_lines.read(),
            (std::vector<std::string>{
                "the kiln was fired on monday \u2190 porcelain slip needs sieving t \u2192 our gallery opens in "
                "the spring (indirect connection)",
                "our gallery opens in the spring \u2190 porcelain slip needs sieving t \u2192 the kiln was fired on "
                "monday (indirect connection)"}));
}

TEST(DigestPhasesStore, ABatchThatCannotBeWrittenKeepsEveryRecord) {
  TempDir dir;
  FixedEnv clock(kStart);
  FaultEnv env(clock);
  auto v = open_store(dir.path(), env);
  MaintenanceConfig config = archival_only();
  // Archival stays off for the first cycle, so that the record, already old enough by then,
  // survives until the failing sync is armed.
  config.archival_enabled = false;
  v->configure_maintenance(config);
  const std::string old = store_text(*v, "cached page about glaze recipes", {"web-search-cache"});
  const std::string linked = store_text(*v, "notes on the glaze test tiles", {});
  {
    // The link is written straight into the map, and the inner block ends the write access before
    // the cycle needs the same records.
    auto records = VeskTestAccess::records(*v).records.write();
    records->find_value(linked)->connections[old] = 0.5f;
  }
  clock.advance(3 * kDay);
  // A cycle that archives nothing settles whatever the core phases change.
  (void)v->run_maintenance();
  (void)v->flush();

  config.archival_enabled = true;
  v->configure_maintenance(config);
  // Armed after the settling cycle and the flush, so that the one failure falls on the archival
  // batch and is not used up by earlier writes.
  env.fail_sync_once("brain.cog");
  MaintenanceReport r = v->run_maintenance();
  // A failed batch counts nothing as archived and changes nothing in memory: both the record and
  // the link pointing at it are still there.
  EXPECT_EQ(r.records_archived, 0u);
  EXPECT_TRUE(holds(*v, old));
  EXPECT_TRUE(VeskTestAccess::records(*v).records.read()->find_value(linked)->connections.contains(old));

  // The fault was good for one sync, so the same rule succeeds on the next cycle with no new
  // setup. Archiving old also removes the link to it from the surviving record.
  r = v->run_maintenance();
  EXPECT_EQ(r.records_archived, 1u);
  EXPECT_FALSE(holds(*v, old));
  EXPECT_FALSE(VeskTestAccess::records(*v).records.read()->find_value(linked)->connections.contains(old));
}

}  // namespace
}  // namespace vesk
