#include "index/doc_ids.h"

#include <memory>
#include <set>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// A plain model of the numbering: a map from id to number, numbers freed by
// a release handed out again last freed first, new numbers counting up.
struct PlainIds {
  std::map<std::string, uint32_t> map;
  std::vector<uint32_t> free;
  uint32_t next = 0;
  uint32_t intern(const std::string& id) {
    if (auto it = map.find(id); it != map.end()) return it->second;
    uint32_t d = next;
    if (!free.empty()) {
      d = free.back();
      free.pop_back();
    } else {
      ++next;
    }
    map[id] = d;
    return d;
  }
};

// Random interns, finds and releases over a few thousand ids (enough for
// the table to grow several times and for runs of collisions to form and be
// shifted back on release) give the numbers of the plain model.
TEST(DocIds, NumbersFollowThePlainModel) {
  std::mt19937 rng(9);
  DocIds ids;
  PlainIds plain;
  std::vector<std::string> pool;
  for (int i = 0; i < 3000; ++i) pool.push_back(i % 7 == 0 ? std::string(i % 40, 'x') + std::to_string(i) : "id" + std::to_string(i));
  pool.push_back("");
  for (int step = 0; step < 60000; ++step) {
    const std::string& id = pool[rng() % pool.size()];
    switch (rng() % 4) {
      case 0:
      case 1:
        ASSERT_EQ(ids.intern(id), plain.intern(id)) << "step " << step;
        break;
      case 2: {
        auto it = plain.map.find(id);
        auto got = ids.find(id);
        ASSERT_EQ(got.has_value(), it != plain.map.end()) << "step " << step;
        if (got) ASSERT_EQ(*got, it->second);
        break;
      }
      case 3:
        if (auto it = plain.map.find(id); it != plain.map.end()) {
          ids.release(it->second);
          plain.free.push_back(it->second);
          plain.map.erase(it);
          ASSERT_FALSE(ids.find(id)) << "step " << step;
        }
        break;
    }
    ASSERT_EQ(ids.size(), plain.map.size());
  }
  for (const auto& [id, d] : plain.map) {
    EXPECT_TRUE(ids.in_use(d));
    EXPECT_EQ(ids.id(d), id);
  }
  for (uint32_t d : plain.free) EXPECT_FALSE(ids.in_use(d));
  EXPECT_EQ(ids.limit(), plain.next);
}

// Indexes sharing one table number their documents exactly as each would
// alone: four holders driven by random interns, releases and retirements
// (numbers kept taken, recycled later) and lists interned at once (repeats
// and held ids among them), each beside an unshared twin given the same
// calls one id at a time. The table holds each id held by any of them once, and
// nothing once they are gone.
TEST(DocIds, SharedTableKeepsEachIndexsNumbering) {
  std::mt19937 rng(21);
  auto table = std::make_shared<RecordIdTable>();
  std::vector<std::string> pool;
  // Long ids live outside the 16-byte strings; enough ids to fill several
  // of the table's segments.
  for (int i = 0; i < 5000; ++i) pool.push_back(i % 5 == 0 ? "a-long-record-id-" + std::to_string(i) : std::to_string(i));
  pool.push_back("");
  {
    std::vector<DocIds> shared(4), alone(4);
    for (DocIds& ids : shared) ids.share(table);
    std::vector<std::vector<uint32_t>> retired(4);
    for (int step = 0; step < 80000; ++step) {
      const size_t h = rng() % 4;
      const std::string& id = pool[rng() % pool.size()];
      switch (rng() % 6) {
        case 0:
        case 1:
          ASSERT_EQ(shared[h].intern(id), alone[h].intern(id)) << "step " << step;
          break;
        case 5: {
          std::vector<std::string_view> list(rng() % 40);
          for (auto& one : list) one = pool[rng() % pool.size()];
          if (!list.empty()) list.back() = list.front();
          std::vector<uint32_t> got(list.size());
          shared[h].intern_all(list, got.data());
          for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(got[i], alone[h].intern(list[i])) << "step " << step;
          break;
        }
        case 2:
          ASSERT_EQ(shared[h].find(id), alone[h].find(id)) << "step " << step;
          break;
        case 3:
          if (auto d = alone[h].find(id)) {
            if (rng() % 2) {
              alone[h].release(*d);
              shared[h].release(*d);
            } else {
              alone[h].retire(*d);
              shared[h].retire(*d);
              retired[h].push_back(*d);
            }
          }
          break;
        case 4:
          for (uint32_t d : retired[h]) {
            alone[h].recycle(d);
            shared[h].recycle(d);
          }
          retired[h].clear();
          break;
      }
    }
    std::set<std::string> held;
    for (size_t h = 0; h < 4; ++h) {
      ASSERT_EQ(shared[h].limit(), alone[h].limit());
      ASSERT_EQ(shared[h].size(), alone[h].size());
      for (uint32_t d = 0; d < alone[h].limit(); ++d) {
        ASSERT_EQ(shared[h].in_use(d), alone[h].in_use(d));
        if (!alone[h].in_use(d)) continue;
        ASSERT_EQ(shared[h].id(d), alone[h].id(d));
        held.insert(std::string(alone[h].id(d)));
      }
    }
    EXPECT_EQ(table->size(), held.size());
    // A holder moved away and replaced lets go of what it held.
    DocIds moved = std::move(shared[0]);
    shared[0] = DocIds();
    EXPECT_EQ(moved.size(), alone[0].size());
    EXPECT_THROW(moved.share(table), std::logic_error);
  }
  EXPECT_EQ(table->size(), 0u);
}

// Lists long enough that the shared table looks their ids up in parallel
// before it takes them, with ids other holders hold, new ones and repeats
// among them: numbered as interned one at a time, each holder counted (the
// table keeps what a holder still holds, and empties when all let go).
TEST(DocIds, LongListsInternedIntoASharedTableAsOneAtATime) {
  std::mt19937 rng(5);
  auto table = std::make_shared<RecordIdTable>();
  std::vector<std::string> pool;
  for (int i = 0; i < 60000; ++i) pool.push_back(i % 5 == 0 ? "a-long-record-id-" + std::to_string(i) : std::to_string(i));
  {
    std::vector<DocIds> shared(3), alone(3);
    for (DocIds& ids : shared) ids.share(table);
    for (size_t h = 0; h < 3; ++h) {
      // Each holder's ids drawn from a wider part of the pool than the last.
      std::vector<std::string_view> list(30000);
      for (auto& one : list) one = pool[rng() % (20000 * (h + 1))];
      std::vector<uint32_t> got(list.size());
      shared[h].intern_all(list, got.data());
      for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(got[i], alone[h].intern(list[i])) << h << " " << i;
    }
    std::set<std::string> held;
    for (size_t h = 0; h < 3; ++h)
      for (uint32_t d = 0; d < alone[h].limit(); ++d)
        if (alone[h].in_use(d)) held.insert(std::string(alone[h].id(d)));
    EXPECT_EQ(table->size(), held.size());
    for (size_t h = 0; h < 2; ++h)
      for (uint32_t d = 0; d < alone[h].limit(); ++d)
        if (alone[h].in_use(d)) shared[h].release(d);
    EXPECT_EQ(table->size(), shared[2].size());
    for (uint32_t d = 0; d < alone[2].limit(); ++d)
      if (alone[2].in_use(d)) EXPECT_EQ(shared[2].id(d), alone[2].id(d));
  }
  EXPECT_EQ(table->size(), 0u);
}

}  // namespace
}  // namespace vesk
