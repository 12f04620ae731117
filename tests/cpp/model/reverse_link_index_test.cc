#include "model/reverse_link_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// What a walk of the whole map finds, in map order.
std::vector<std::string> scan(const RecordMap& map, std::string_view target) {
  std::vector<std::string> ids;
  for (const auto& [id, r] : map) {
    if (id != target && links_to(r, target)) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> ids_of(const std::vector<const Record*>& records) {
  std::vector<std::string> ids;
  for (const Record* r : records) ids.push_back(r->id);
  return ids;
}

std::vector<std::string> texts(const std::vector<LinkTargetText>& targets) {
  return {targets.begin(), targets.end()};
}

TEST(ReverseLinkIndex, LinkTargetsMergeEveryKindOfLink) {
  Record r;
  r.connections = {{"b", 0.5f}, {"d", 0.1f}, {"00000000000f", 0.2f}};
  r.connection_types = {{"a", "causal"}, {"b", "associative"}, {"a-long-target-id", "causal"}};
  r.caused_by_id = "c";
  EXPECT_EQ(texts(link_targets(r)), (std::vector<std::string>{"00000000000f", "a", "a-long-target-id", "b", "c", "d"}));
  r.caused_by_id = "b";
  EXPECT_EQ(texts(link_targets(r)), (std::vector<std::string>{"00000000000f", "a", "a-long-target-id", "b", "d"}));
  r.caused_by_id = "000000000010";
  EXPECT_EQ(texts(link_targets(r)),
            (std::vector<std::string>{"00000000000f", "000000000010", "a", "a-long-target-id", "b", "d"}));
  EXPECT_TRUE(link_targets(Record{}).empty());
}

// Insertions, replacements that add, move and drop links of every kind,
// links added in place (announced, as recall does, or one by one, as the
// back links of a new record are), removals, and a rebuild: for every id,
// held or not, the index answers as a walk of the map would, in map order,
// and keeps no linker that no longer links.
TEST(ReverseLinkIndex, AnswersAsAWalkOfTheMapWould) {
  ReverseLinkIndex index;
  RecordMap map;
  std::mt19937 rng(11);
  int next_id = 0;
  std::vector<std::string> universe;
  auto any_id = [&] { return universe[rng() % universe.size()]; };
  auto random_links = [&](Record& r) {
    r.connections.clear();
    r.connection_types.clear();
    r.caused_by_id.reset();
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) r.connections.insert_or_assign(any_id(), 0.5f);
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) r.connection_types.insert_or_assign(any_id(), "causal");
    if (rng() % 3 == 0) r.caused_by_id = any_id();
  };
  auto held_id = [&] {
    auto it = map.begin();
    std::advance(it, rng() % map.size());
    return it->first;
  };
  for (int step = 0; step < 4000; ++step) {
    const int op = map.empty() ? 0 : static_cast<int>(rng() % 6);
    if (op == 0 || universe.size() < 4) {
      Record r;
      r.id = "r" + std::to_string(next_id++);
      universe.push_back(r.id);
      random_links(r);
      index.note_insert(r);
      map.insert_or_assign(r.id, r);
    } else if (op == 1) {
      Record& held = map.at(held_id());
      Record next = held;
      random_links(next);
      if (rng() % 2) next.connections.insert_or_assign(any_id(), 0.25f);  // keep some, add one
      index.note_replace(held, next);
      held = std::move(next);
    } else if (op == 2) {
      Record& held = map.at(held_id());
      index.note_links_changed(held);
      held.connections.insert_or_assign(any_id(), 0.05f);
      held.connection_types.try_emplace(any_id(), "coactivation");
    } else if (op == 3) {
      Record& held = map.at(held_id());
      const std::string target = any_id();
      held.set_connection(target, 0.3f, "associative");
      index.note_link_added(held.id, target);
    } else if (op == 4) {
      const std::string id = held_id();
      index.note_remove(map.at(id));
      map.erase(id);
    } else if (rng() % 40 == 0) {
      index.rebuild(map);
    }
    if (step % 97 == 0 || step == 3999) {
      for (const std::string& target : universe) {
        const std::vector<std::string> want = scan(map, target);
        ASSERT_EQ(ids_of(index.linkers(map, target)), want) << "step " << step << " target " << target;
        std::vector<std::string> indexed = index.indexed_linkers(map, target);
        std::erase(indexed, target);
        std::vector<std::string> sorted = want;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(indexed, sorted) << "step " << step << " target " << target;
      }
    }
  }
}

// The rebuild sorts each target's linkers by their bytes, as the one-by-one
// inserts and removals after it expect: ids that are prefixes of others,
// share their first eight bytes, hold a NUL or bytes past 0x7f.
TEST(ReverseLinkIndex, ARebuildOrdersLinkersByTheirBytes) {
  const std::vector<std::string> ids = {"r1", "r10", "r2", "0000000000", "00000000001", "000000000010",
                                        "00000000000f", "ab", std::string("ab\0", 3),
                                        std::string("ab\0\0\0\0\0\0\x01", 9), "abcdefgh", "abcdefghi",
                                        "abcdefgg\xff", "\xc3\xa9t\xc3\xa9", "a-long-shared-head-1",
                                        "a-long-shared-head-10", "a-long-shared-head-2", "~"};
  std::vector<std::string> shuffled = ids;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  RecordMap map;
  for (const std::string& id : shuffled) {
    Record r;
    r.id = id;
    r.connections.insert_or_assign("hub", 0.5f);
    map.insert_or_assign(id, r);
  }
  ReverseLinkIndex index;
  index.rebuild(map);
  std::vector<std::string> want = ids;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(index.indexed_linkers(map, "hub"), want);
  // An insert and a removal after it land where the sorted list has them.
  Record late;
  late.id = "abcdefgh0";
  late.connections.insert_or_assign("hub", 0.5f);
  index.note_insert(late);
  map.insert_or_assign(late.id, late);
  index.note_remove(map.at("r10"));
  map.erase("r10");
  std::erase(want, "r10");
  want.push_back("abcdefgh0");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(index.indexed_linkers(map, "hub"), want);
  EXPECT_EQ(ids_of(index.linkers(map, "hub")).size(), want.size());
}

// Lists long enough to keep their dropped linkers aside (a few targets
// linked by hundreds of records): removals, replacements that drop, keep
// or bring back a link, links added in place and new records, read back
// now and then, some targets more often than others.
TEST(ReverseLinkIndex, LongListsAnswerAsAWalkOfTheMapWould) {
  ReverseLinkIndex index;
  RecordMap map;
  std::mt19937 rng(7);
  const std::vector<std::string> hubs = {"hub-a", "hub-b", "hub-c"};
  int next_id = 0;
  auto add_record = [&] {
    Record r;
    // Short ids and ids of eight bytes and more, whose order the lists'
    // sorts read from their first eight bytes.
    r.id = (next_id % 3 == 0 ? "record-" : "r") + std::to_string(next_id);
    ++next_id;
    for (const std::string& hub : hubs)
      if (rng() % 4 != 0) r.connections.insert_or_assign(hub, 0.5f);
    index.note_insert(r);
    map.insert_or_assign(r.id, r);
  };
  auto held_id = [&] {
    auto it = map.begin();
    std::advance(it, rng() % map.size());
    return it->first;
  };
  // Enough records for the rebuild to read them in several blocks.
  for (int i = 0; i < 9000; ++i) add_record();
  index.rebuild(map);
  for (int step = 0; step < 3000; ++step) {
    const std::string& hub = hubs[rng() % hubs.size()];
    switch (rng() % 5) {
      case 0: {
        const std::string id = held_id();
        index.note_remove(map.at(id));
        map.erase(id);
        break;
      }
      case 1: {
        Record& held = map.at(held_id());
        Record next = held;
        if (next.connections.contains(hub)) {
          next.connections.erase(hub);
        } else {
          next.connections.insert_or_assign(hub, 0.25f);
        }
        index.note_replace(held, next);
        held = std::move(next);
        break;
      }
      case 2: {
        Record& held = map.at(held_id());
        held.set_connection(hub, 0.3f, "associative");
        index.note_link_added(held.id, hub);
        break;
      }
      case 3:
        add_record();
        break;
      default:
        break;
    }
    // hub-a is read often, hub-c only at the end.
    for (const std::string& target : hubs) {
      if ((target == "hub-a" && step % 29 == 0) || (target == "hub-b" && step % 211 == 0) || step == 2999) {
        const std::vector<std::string> want = scan(map, target);
        ASSERT_EQ(ids_of(index.linkers(map, target)), want) << "step " << step << " " << target;
        std::vector<std::string> sorted = want;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(index.indexed_linkers(map, target), sorted) << "step " << step << " " << target;
      }
    }
  }
}

}  // namespace
}  // namespace vesk
