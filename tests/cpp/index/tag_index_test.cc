#include "index/tag_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <span>
#include <unordered_map>

namespace vesk {
namespace {

class TagFixture : public ::testing::Test {
 protected:
  void add(const std::string& id, std::vector<std::string> tags, std::string content = "", std::string ns = "default",
           StringMap metadata = {}) {
    Record r;
    r.id = id;
    r.content = content.empty() ? id : content;
    r.tags = tags;
    r.namespace_ = std::move(ns);
    r.metadata = std::move(metadata);
    records[id] = r;
    index.add(id, tags, r.namespace_);
  }
  RankedList search(std::string_view q, size_t top_k = 10, std::vector<std::string> ns = {"default"}) {
    return collect_tags(index, record_lookup(records), q, top_k, ns);
  }
  TagIndex index;
  std::unordered_map<std::string, Record> records;
};

TEST_F(TagFixture, JaccardOfQueryWordsAndTags) {
  add("r", {"travel", "budget"});
  add("cap", {"Travel"});
  add("both", {"travel", "Travel"});
  add("ml", {"machine learning"});
  struct Case {
    std::string_view query;
    RankedList want;
  };
  const Case cases[] = {
      {"travel", {{"both", 1.0f}, {"r", 0.5f}}},
      {"Travel TRAVEL travel", {{"both", 1.0f}, {"r", 0.5f}}},
      {"travel budget hotel", {{"r", 2.0f / 3.0f}, {"both", 1.0f / 3.0f}}},
      {"travel,", {}},
      {"machine learning", {}},
      {"  \u3000 ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.query), c.want) << c.query;
  EXPECT_TRUE(search("travel", 0).empty());
  EXPECT_EQ(search("travel", 1).size(), 1u);
}

TEST_F(TagFixture, InvisibleRecordsAndRemoval) {
  add("out", {"travel"}, "", "work");
  add("locked", {"travel"}, "", "default", {{"acl_visibility", "restricted"}});
  add("odd", {"travel"}, "", "default", {{"acl_visibility", "friends"}});
  index.add("ghost", {"travel"}, "default");
  EXPECT_TRUE(search("travel").empty());
  EXPECT_EQ(search("travel", 10, {"work"}), (RankedList{{"out", 1.0f}}));
  index.remove("out");
  index.remove("unknown");
  EXPECT_TRUE(search("travel", 10, {"work"}).empty());
  EXPECT_EQ(index.ids_with("travel").size(), 3u);
}

TEST_F(TagFixture, TiesGoByContentHashThenId) {
  add("b", {"x"}, "same");
  add("a", {"x"}, "same");
  add("c", {"x"}, "different");
  RankedList got = search("x");
  ASSERT_EQ(got.size(), 3u);
  const bool same_first = content_hash("same") < content_hash("different");
  EXPECT_EQ(got[same_first ? 0 : 1].first, "a");
  EXPECT_EQ(got[same_first ? 1 : 2].first, "b");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Both indexes hold the same ids under each tag, in the same order, and
// the same under each namespace.
void expect_alike(const TagIndex& all, const TagIndex& one_by_one, std::span<const std::string> tags,
                  std::span<const std::string> namespaces) {
  EXPECT_EQ(all.size(), one_by_one.size());
  EXPECT_EQ(all.tag_count(), one_by_one.tag_count());
  for (const std::string& tag : tags) {
    ASSERT_EQ(all.ids_with(tag), one_by_one.ids_with(tag)) << tag;
    for (const std::string& n : namespaces) {
      std::vector<std::string> want, got;
      one_by_one.visit_ids_in(tag, n, [&](std::string_view id) {
        want.emplace_back(id);
        return true;
      });
      all.visit_ids_in(tag, n, [&](std::string_view id) {
        got.emplace_back(id);
        return true;
      });
      ASSERT_EQ(got, want) << tag << " in " << n;
    }
  }
}

// add_all() files the entries exactly as add() of each in turn would: tags
// that differ only in bytes its lookups do not look at first, an empty tag,
// a tag repeated within an entry, ids given again, namespaces changing from
// one entry to the next or not.
TEST(TagAddAll, FilesAsAddOfEachEntry) {
  const std::vector<std::string> pool = {"aXbYc", "aZbWc", "aQbQc", "", "x", "y", "travel", "travel ", "Travel",
                                         "a-long-tag-of-many-bytes", "a-long-tag-of-many-bytez"};
  const std::string namespaces[] = {"default", "work", "w", ""};
  std::mt19937 rng(11);
  std::vector<std::string> ids;
  std::vector<std::vector<std::string>> tags;
  std::vector<std::string> ns;
  for (int i = 0; i < 3000; ++i) {
    ids.push_back("r" + std::to_string(rng() % 2500));
    tags.emplace_back();
    for (int k = 0, n = static_cast<int>(rng() % 4); k < n; ++k) tags.back().push_back(pool[rng() % pool.size()]);
    ns.push_back(namespaces[rng() % 8 < 6 ? i / 200 % 4 : rng() % 4]);
  }
  TagIndex one_by_one, all;
  std::vector<TagIndex::Entry> entries;
  for (size_t i = 0; i < ids.size(); ++i) {
    one_by_one.add(ids[i], tags[i], ns[i]);
    entries.push_back({ids[i], &tags[i], ns[i]});
  }
  all.add_all(entries);
  expect_alike(all, one_by_one, pool, namespaces);
  // The indexes built either way change alike afterwards.
  for (size_t i = 0; i < ids.size(); i += 7) {
    one_by_one.remove(ids[i]);
    all.remove(ids[i]);
  }
  for (const std::string& tag : pool) EXPECT_EQ(all.ids_with(tag), one_by_one.ids_with(tag)) << tag;
}

// The fill of many fresh documents split among threads must file them as
// add() of each in turn: every tag's list in the same order, the namespaces
// numbered alike, and the same places for later removals. Some documents
// were filed before (and some of those removed, so numbers are reused); the
// tags mix a few popular ones, tags of one document only, a tag repeated
// within a document and the empty tag.
TEST(TagAddAll, SideBySideFillFilesAsAddOfEachEntry) {
  std::vector<std::string> pool = {"travel", "Travel", "", "x", "work item"};
  const std::string namespaces[] = {"default", "work", "w", ""};
  std::mt19937 rng(23);
  TagIndex one_by_one, all;
  for (int i = 0; i < 500; ++i) {
    const std::vector<std::string> tags = {pool[rng() % pool.size()], "early" + std::to_string(i % 7)};
    const std::string id = "e" + std::to_string(i);
    one_by_one.add(id, tags, namespaces[i % 4]);
    all.add(id, tags, namespaces[i % 4]);
  }
  for (int i = 0; i < 500; i += 3) {
    one_by_one.remove("e" + std::to_string(i));
    all.remove("e" + std::to_string(i));
  }
  std::vector<std::string> ids;
  std::vector<std::vector<std::string>> tags;
  std::vector<std::string> ns;
  for (int i = 0; i < 20000; ++i) {
    ids.push_back("r" + std::to_string(i));
    tags.emplace_back();
    for (int k = 0, n = static_cast<int>(rng() % 4); k < n; ++k) tags.back().push_back(pool[rng() % pool.size()]);
    if (rng() % 5 == 0) tags.back().push_back("own" + std::to_string(i));
    if (rng() % 9 == 0 && !tags.back().empty()) tags.back().push_back(tags.back().front());
    ns.push_back(namespaces[rng() % 8 < 6 ? i / 300 % 4 : rng() % 4]);
  }
  std::vector<TagIndex::Entry> entries;
  for (size_t i = 0; i < ids.size(); ++i) {
    one_by_one.add(ids[i], tags[i], ns[i]);
    entries.push_back({ids[i], &tags[i], ns[i]});
  }
  all.add_all(entries);
  for (int i = 0; i < 7; ++i) pool.push_back("early" + std::to_string(i));
  for (int i = 0; i < 20000; i += 97) pool.push_back("own" + std::to_string(i));
  expect_alike(all, one_by_one, pool, namespaces);
  for (size_t i = 0; i < ids.size(); i += 5) {
    one_by_one.remove(ids[i]);
    all.remove(ids[i]);
  }
  one_by_one.add("late", {"travel", "new"}, "work");
  all.add("late", {"travel", "new"}, "work");
  pool.push_back("new");
  expect_alike(all, one_by_one, pool, namespaces);
}

// Removals take an id out of its tags' lists by its remembered places. After
// random adds (new tags for indexed ids too) and removals over a few popular
// tags, every tag's ids must be what finding the id in the list and moving
// the last one into its place leaves, in that order; and each namespace's
// visit must be that list with the ids last added under other namespaces
// left out.
TEST(TagRemoval, LeavesTheListsOfFindingEachId) {
  std::map<std::string, std::vector<std::string>> model;  // tag -> ids
  std::map<std::string, std::vector<std::string>> held;   // id -> tags
  std::map<std::string, std::string> namespace_of;        // id -> namespace of its last add with tags
  const std::string namespaces[] = {"default", "work", "w"};
  TagIndex index;
  std::mt19937 rng(5);
  for (int step = 0; step < 20000; ++step) {
    const std::string id = "r" + std::to_string(rng() % 600);
    if (rng() % 4 == 0) {
      index.remove(id);
      for (const std::string& tag : held[id]) {
        auto& ids = model[tag];
        *std::find(ids.begin(), ids.end(), id) = ids.back();
        ids.pop_back();
        if (ids.empty()) model.erase(tag);
      }
      held.erase(id);
      continue;
    }
    std::vector<std::string> tags;
    for (int k = 0, n = static_cast<int>(rng() % 3); k < n; ++k) tags.push_back("t" + std::to_string(rng() % 6));
    const std::string& ns = namespaces[rng() % 3];
    index.add(id, tags, ns);
    if (!tags.empty()) namespace_of[id] = ns;
    for (const std::string& tag : tags) {
      auto& mine = held[id];
      if (std::find(mine.begin(), mine.end(), tag) != mine.end()) continue;
      mine.push_back(tag);
      model[tag].push_back(id);
    }
    if (held[id].empty()) held.erase(id);
  }
  EXPECT_EQ(index.size(), held.size());
  EXPECT_EQ(index.tag_count(), model.size());
  for (int t = 0; t < 6; ++t) {
    const std::string tag = "t" + std::to_string(t);
    EXPECT_EQ(index.ids_with(tag), model[tag]) << tag;
    for (const std::string& ns : namespaces) {
      std::vector<std::string> want, got;
      for (const std::string& id : model[tag])
        if (namespace_of[id] == ns) want.push_back(id);
      index.visit_ids_in(tag, ns, [&](std::string_view id) {
        got.emplace_back(id);
        return true;
      });
      EXPECT_EQ(got, want) << tag << " " << ns;
    }
  }
  // A namespace never filed has no ids; a visit stops when told to.
  size_t seen = 0;
  index.visit_ids_in("t0", "none", [&](std::string_view) { return ++seen, true; });
  EXPECT_EQ(seen, 0u);
  index.visit_ids_in("t0", "default", [&](std::string_view) { return ++seen, false; });
  EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace vesk
