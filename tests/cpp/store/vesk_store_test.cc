/*
 * Checks what one call to store leaves behind in the record map, the indexes, the journal and the
 * record log. Each test makes its own temporary directory, opens a store there, stores text
 * through the public calls, and then reads the inner tables to compare them. Three tests also
 * close the store and open the directory again, so that the state in memory is measured against
 * what reached the disk. Two change the normal path: one makes the journal fail through a
 * fault-injecting environment, the other supplies record ids that collide.
 */
#include <gtest/gtest.h>

#include "store/vesk_test_access.h"

#include <string>
#include <vector>

#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::TempDir;

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed open is
// reported here and comes back as nullptr.
std::unique_ptr<Vesk> open_store(const fs::path& dir, Env& env = Env::Default()) {
  auto v = Vesk::open(dir, std::nullopt, env);
  EXPECT_TRUE(v.ok()) << v.status().message();
  return v.ok() ? std::move(v).value() : nullptr;
}

StoreRequest text(std::string content) {
  StoreRequest r;
  r.content = std::move(content);
  return r;
}

// Keeps the map's own iteration order and does not sort, since that order is what the reopen test
// compares.
std::vector<std::string> ids_in_map_order(Vesk& v) {
  std::vector<std::string> ids;
  for (const auto& entry : *v.record_state().records.read()) ids.push_back(entry.first);
  return ids;
}

// The twin a scan of the record map in order finds, as the rule defines it.
std::optional<std::string> scan_for_twin(Vesk& v, const std::string& content) {
  // The probe takes the addresses of these two locals, so they have to be named objects that live
  // as long as the probe does.
  const std::optional<std::string> none;
  const StringMap no_metadata;
  DuplicateProbe probe{"default", content, "recorded", "fact", std::nullopt, std::nullopt, &none, &no_metadata};
  for (const auto& [id, r] : *v.record_state().records.read()) {
    if (is_exact_duplicate(r, probe)) return id;
  }
  return std::nullopt;
}

TEST(StoreRoad, DuplicateIsTheFirstTwinInMapOrder) {
  TempDir dir;
  auto v = open_store(dir.path());
  const std::string content = "the deploy window is friday at noon";
  std::vector<std::string> copies;
  for (int i = 0; i < 4; ++i) {
    StoreRequest r = text(content);
    // With deduplication left on, the second copy would touch the first instead of becoming a
    // record of its own, and the test needs four twins to choose from.
    r.deduplicate = false;
    r.auto_promote = false;
    copies.push_back(*v->store(std::move(r)));
  }
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(v->store(text("filler record number " + std::to_string(i))).ok());

  // Take the first two copies out of reach: one restricted, one erased and
  // stored again (it comes back at the end of the map's order).
  {
    // The block ends the write handle's life before the scan and the next store read the same map.
    auto map = VeskTestAccess::records(*v).records.write();
    map->find(copies[0])->second.metadata["acl_visibility"] = "restricted";
    // A copy, not a reference: the erase on the next line destroys the element it is taken from.
    Record moved = map->find(copies[1])->second;
    map->erase(copies[1]);
    map->insert_or_assign(moved.id, moved);
  }
  // Worked through: copies[0] is restricted, copies[1] now sits behind the fillers, so the first
  // twin left in map order is copies[2]. The ASSERT checks the set-up itself before the store's
  // choice is compared with it.
  std::optional<std::string> expected = scan_for_twin(*v, content);
  ASSERT_EQ(expected, copies[2]);
  auto touched = v->store_with_channel(text(content));
  ASSERT_TRUE(touched.ok());
  EXPECT_EQ(touched->id, *expected);
  EXPECT_EQ(touched->activation_count, 1u);
  // 4 copies and 40 fillers make 44, so the last store call touched a record and added none.
  EXPECT_EQ(v->count(), 44u);
}

TEST(StoreRoad, ReopenKeepsTheMapOrder) {
  TempDir dir;
  std::vector<std::string> order;
  {
    auto v = open_store(dir.path());
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(v->store(text("record number " + std::to_string(i) + " of thirty")).ok());
    // A touch rewrites a record in place; it keeps its place.
    ASSERT_TRUE(v->store(text("record number 3 of thirty")).ok());
    // Taken after the touch, so a touch that moved its record to the end would show as number 3
    // missing from position 3 below.
    order = ids_in_map_order(*v);
    ASSERT_TRUE(v->close().ok());
  }
  auto v = open_store(dir.path());
  EXPECT_EQ(ids_in_map_order(*v), order);
  EXPECT_EQ(v->get(order[3])->activation_count, 1u);
}

TEST(StoreRoad, FailedJournalAppendLeavesNoIndexEntry) {
  TempDir dir;
  FaultEnv env;
  std::string kept;
  {
    auto v = open_store(dir.path(), env);
    StoreRequest first = text("kept: the first record of the store");
    first.tags = std::vector<std::string>{"keep"};
    kept = *v->store(std::move(first));

    // One part at a time: a handle lives to the end of its statement.
    auto sizes = [&] {
      std::vector<size_t> n;
      n.push_back(v->indexes().ngram.read()->size());
      n.push_back(v->indexes().terms.read()->size());
      n.push_back(v->indexes().tags.read()->size());
      n.push_back(v->record_state().id_map.read()->size());
      n.push_back(v->indexes().sdr_index->size());
      n.push_back(v->storage().id_count());
      n.push_back(v->record_state().duplicates.read()->size());
      n.push_back(v->count());
      return n;
    };
    const std::vector<size_t> before = sizes();
    // A limit of 0 bytes makes the next journal write fail at once. The sizes were taken just
    // before, so a difference can come only from the refused record.
    env.tear_writes_after("brain.cog", 0);
    StoreRequest lost = text("lost: the journal refuses this record");
    lost.tags = std::vector<std::string>{"lost"};
    EXPECT_FALSE(v->store(std::move(lost)).ok());
    EXPECT_EQ(sizes(), before);
    // Equal sizes alone would not show an entry of the lost record that had taken the place of
    // another, so the tag and the text are asked for as well.
    EXPECT_TRUE(v->indexes().tags.read()->ids_with("lost").empty());
    for (const auto& [id, score] : v->indexes().ngram.read()->query("lost: the journal refuses this record", 5)) {
      EXPECT_EQ(id, kept);
    }
    env.clear();
    ASSERT_TRUE(v->close().ok());
  }
  // Opened without the fault environment, so the count comes from what is really on disk.
  auto v = open_store(dir.path());
  EXPECT_EQ(v->count(), 1u);
  EXPECT_TRUE(v->get(kept).has_value());
}

TEST(StoreRoad, CollidingIdIsDrawnAgain) {
  TempDir dir;
  auto v = open_store(dir.path());
  const std::string taken = *v->store(text("the record that owns the id"));
  const Record original = *v->get(taken);
  // Two draws collide and the third is free. The lambda uses up the list by reference, so the
  // store has to draw again after each collision and stop at the third id.
  std::vector<std::string> draws = {taken, taken, "0123456789ab"};
  v->set_record_id_source([&]() -> Result<std::string> {
    std::string id = draws.front();
    draws.erase(draws.begin());
    return id;
  });
  auto stored = v->store_with_channel(text("a newcomer drawing a taken id"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->id, "0123456789ab");
  EXPECT_EQ(stored->vesk_id, "0123456789ab");
  // The whole record is compared, because a collision that was not noticed would overwrite the
  // owner of the id.
  EXPECT_EQ(*v->get(taken), original);
  EXPECT_EQ(v->count(), 2u);
  EXPECT_EQ(v->indexes().ngram.read()->size(), 2u);
  EXPECT_EQ(v->indexes().sdr_index->size(), 2u);
}

TEST(StoreRoad, LogEntryCarriesTierAndPinFactor) {
  TempDir dir;
  auto v = open_store(dir.path());
  struct Case {
    Level level;
    bool pin;
    std::string tier;
    float pin_factor;
  };
  // Level and pin change together here, so the cases fix the tier and pin factor of each pair but
  // do not tell which of the two inputs decides them.
  for (const Case& c : std::vector<Case>{{Level::Working, false, "general", 1.0f},
                                         {Level::Domain, true, "user_core", 100.0f}}) {
    StoreRequest r = text("log entry of level " + std::to_string(level_value(c.level)));
    r.level = c.level;
    r.pin = c.pin;
    r.auto_promote = false;
    auto stored = v->store_with_channel(std::move(r));
    ASSERT_TRUE(stored.ok());
    auto entry = VeskTestAccess::storage(*v).read_entry(stored->id);
    ASSERT_TRUE(entry.ok() && entry->has_value());
    EXPECT_EQ((*entry)->tier, c.tier);
    EXPECT_EQ((*entry)->pin_factor, c.pin_factor);
    EXPECT_EQ((*entry)->content, stored->content);
    // The per-record SDR is in the general range whatever the level.
    EXPECT_EQ(*v->indexes().record_sdrs.read()->at(stored->id).get(),
              encode_sdr(v->indexes().sdr_encoder, stored->content, SdrRange::General, SdrCase::Fold));
  }
}

// A new record's log entry caches its SDR as a reopened store caches it:
// the same form and size (the grams form for a text of some length, about
// a third of the coded form), and the same positions.
TEST(StoreRoad, CachedSdrIsTheFormTheReopenedStoreCaches) {
  TempDir dir;
  struct Case {
    std::string content;
    Level level;
  };
  const std::vector<Case> cases = {
      {"Kira moved the nightly deploy of the billing service from Jenkins to Buildkite after the 2024-05-01 outage; "
       "the rollback runbook now lives in the ops wiki and the on-call rotation changes on Mondays.",
       Level::Working},
      {"ok", Level::Working},
      {"\u4eca\u65e5\u306f\u826f\u3044\u5929\u6c17 caf\u00e9 cr\u00e8me 12345.67 EUR", Level::Working},
      {"The team's domain rule: every invoice above 10,000 EUR needs a second approver before payment.",
       Level::Domain},
  };
  // The defaulted comparison covers all three fields, so two entries with equal positions still
  // differ if their form or size does.
  struct Held {
    PackedSdr::Form form;
    size_t bytes;
    std::vector<uint16_t> positions;
    bool operator==(const Held&) const = default;
  };
  // Copies the values out of the cached entry, so they can still be compared after the store that
  // held it is closed. A missing entry is reported and gives an empty Held.
  auto held = [](const Vesk& v, const std::string& id) {
    const CachedEntryPtr entry = v.storage().cached_entry(id);
    EXPECT_TRUE(entry) << id;
    return entry ? Held{entry->sdr().form(), entry->sdr().byte_size(), entry->sdr().positions()} : Held{};
  };
  std::vector<std::string> ids;
  std::vector<Held> before;
  {
    auto v = open_store(dir.path());
    for (const Case& c : cases) {
      StoreRequest r = text(c.content);
      r.level = c.level;
      r.auto_promote = false;
      auto stored = v->store_with_channel(std::move(r));
      ASSERT_TRUE(stored.ok()) << stored.status().message();
      ids.push_back(stored->id);
      before.push_back(held(*v, stored->id));
      // The log entry's SDR uses the range of the record's level, unlike record_sdrs in the test
      // above, which stays in the general range.
      EXPECT_EQ(before.back().positions, encode_sdr(v->indexes().sdr_encoder, stored->content,
                                                    sdr_range_for_level(c.level), SdrCase::Fold));
    }
    EXPECT_EQ(before[0].form, PackedSdr::Form::kGrams);
    ASSERT_TRUE(v->close().ok());
  }
  auto v = open_store(dir.path());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(held(*v, ids[i]), before[i]) << cases[i].content;
}

}  // namespace
}  // namespace vesk
