#include "cognitive/layer_save_order.h"

#include <gtest/gtest.h>

#include "cognitive/layer_file_save.h"
#include "cognitive/surface_loaders.h"
#include "cognitive/surface_savers.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::slurp;
using testing::TempDir;

// Two texts of one layer file: "older" took its ticket first (a cycle's text
// made under the layer's lock), "newer" after it (a correction made under the
// lock once the cycle let go). They reach the disk in either order, the newer
// one's write failing or not.
TEST(LayerSaveOrder, TheTextThatLandsLastIsFromTheLatestState) {
  struct Case {
    const char* name;
    bool newer_first;
    bool newer_fails;
    const char* want;
  } cases[] = {
      {"in order", false, false, "newer"},
      {"newer written first: the older is dropped", true, false, "newer"},
      {"newer failed: the older is the newest on disk", true, true, "older"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const PersistenceTarget target{dir.path(), nullptr};
    const PersistenceTarget copy = target;  // copies share the order
    const LayerSaveTicket older = target.saves->ticket();
    const LayerSaveTicket newer = copy.saves->ticket();
    FaultEnv failing;
    failing.fail_rename("beliefs.cog");
    Env& newer_env = c.newer_fails ? static_cast<Env&>(failing) : Env::Default();
    auto save_older = [&] { return save_layer_text(target, "beliefs.cog", "older", older, Env::Default()); };
    auto save_newer = [&] { return save_layer_text(copy, "beliefs.cog", "newer", newer, newer_env); };
    if (c.newer_first) {
      EXPECT_EQ(save_newer().ok(), !c.newer_fails);
      EXPECT_TRUE(save_older().ok());
    } else {
      EXPECT_TRUE(save_older().ok());
      EXPECT_TRUE(save_newer().ok());
    }
    EXPECT_EQ(slurp(dir / "beliefs.cog"), c.want);

    // Each file keeps its own order: the older ticket still lands in another.
    EXPECT_TRUE(save_layer_text(target, "concepts.cog", "older", older, Env::Default()).ok());
    EXPECT_EQ(slurp(dir / "concepts.cog"), "older");
  }
}

// The co-recall graph's copy, saved by a cycle after its lock is let go, does
// not bring back what a purge saved in between.
TEST(LayerSaveOrder, AnOlderGraphCopyDoesNotOverwriteAPurge) {
  TempDir dir;
  const PersistenceTarget target{dir.path(), nullptr};
  Topology before;
  before.edges[1] = {Edge{2, 0.5f}};
  const LayerSaveTicket cycle = target.saves->ticket();
  ASSERT_TRUE(save_topology(target, Topology{}, Env::Default()).ok());  // the purge, under the lock
  ASSERT_TRUE(save_topology(target, before, cycle, Env::Default()).ok());
  EXPECT_EQ(slurp(dir / kTopologyFile), R"({"edges":{}})");
}

}  // namespace
}  // namespace vesk
