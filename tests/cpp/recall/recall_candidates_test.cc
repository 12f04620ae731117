/*
 * Checks the view that recall takes of the store at one moment: which records are valid, which of
 * those lie in the wanted namespaces, and whether nothing is left out. Expected answers come from
 * a plain scan of the map or from looking up one id at a time, so the index and the batch path are
 * held to the simple path. The comparisons depend on the map and the index being fed the same
 * records.
 */
#include "recall/recall_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "recall/record_validity.h"

namespace vesk {
namespace {

constexpr double kNow = 1000.0;

Record rec(std::string id, std::string ns, std::optional<double> from = std::nullopt,
           std::optional<double> until = std::nullopt) {
  Record r;
  r.id = std::move(id);
  r.content = "content of " + r.id;
  r.namespace_ = std::move(ns);
  r.valid_from = from;
  r.valid_until = until;
  return r;
}

// Ids must be distinct: a repeated id would replace the record in the map while the index is told
// of a second insert.
struct Store {
  RecordMap map;
  RecallRecordIndex index;
  explicit Store(const std::vector<Record>& records) {
    for (const Record& r : records) {
      map.insert_or_assign(r.id, r);
      index.note_insert(r);
    }
  }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every view answers as a scan of the map does: the records valid now, and
// of those the ones in the namespaces, tested one by one or listed.
TEST(RecallCandidates, AreTheRecordsValidNowInTheNamespaces) {
  // b starts just after kNow, c ends exactly at kNow and d starts exactly at kNow, so both edges
  // of the window are compared with record_valid_at.
  const Store s({rec("a", "work"), rec("b", "work", kNow + 1), rec("c", "work", std::nullopt, kNow),
                 rec("d", "home", kNow), rec("e", "home"), rec("f", "default")});
  // The repeated "work" must not list an id twice: sorted keeps duplicates, so the comparison
  // would fail.
  const std::vector<std::vector<std::string>> lists = {
      {"work"}, {"home"}, {"work", "home", "work"}, {"default"}, {"elsewhere"}, {}};
  for (const auto& names : lists) {
    const RecallCandidates view(s.map, s.index, names, kNow);
    std::vector<std::string> want, tested, listed;
    for (const auto& [id, r] : s.map) {
      const bool valid = record_valid_at(r, kNow);
      EXPECT_EQ(view.lookup()(id) != nullptr, valid) << id;
      if (valid && std::find(names.begin(), names.end(), r.namespace_) != names.end()) want.push_back(id);
      if (view.in_namespaces(id)) tested.push_back(id);
    }
    view.for_each_in_namespaces([&](std::string_view id) { listed.emplace_back(id); });
    EXPECT_EQ(sorted(tested), sorted(want)) << names.size();
    EXPECT_EQ(sorted(listed), sorted(want)) << names.size();
    // Only an upper bound is expected here, so it may exceed the true count but not fall below it.
    EXPECT_GE(view.in_namespaces_at_most(), want.size());
    EXPECT_FALSE(view.in_namespaces("missing"));
  }
}

// The batch lookup finds what the lookup of one id finds, in the order
// asked, over batches longer than its slices: random validity windows and
// creation times, a creation cutoff or none, ids missing and repeated.
TEST(RecallCandidates, BatchLookupIsTheLookupOfEachId) {
  std::mt19937 rng(11);
  std::vector<Record> records;
  for (int i = 0; i < 400; ++i) {
    // Kind 1 has not started at kNow, kind 2 ends exactly then, and kinds 0 and 3 have no window.
    const int kind = static_cast<int>(rng() % 4);
    Record r = rec("r" + std::to_string(i), "work", kind == 1 ? std::optional<double>(kNow + 1) : std::nullopt,
                   kind == 2 ? std::optional<double>(kNow) : std::nullopt);
    // About a third get NaN as creation time; the rest fall from 0 to 1999, on both sides of the
    // cutoff at 1000.
    r.created_at = rng() % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(rng() % 2000);
    records.push_back(r);
  }
  const Store s(records);
  const std::vector<std::string> names = {"work"};
  for (const std::optional<double> created_by : {std::optional<double>(), std::optional<double>(kNow)}) {
    const RecallCandidates view(s.map, s.index, names, kNow, created_by);
    for (size_t n : {0, 1, 63, 64, 65, 300}) {
      std::vector<std::string> ids;
      for (size_t i = 0; i < n; ++i) ids.push_back(i % 9 == 4 ? "missing" + std::to_string(i) : "r" + std::to_string(rng() % 400));
      // The views point into the strings of ids, so ids must be complete before this and unchanged
      // after.
      const std::vector<std::string_view> views(ids.begin(), ids.end());
      // The slots start with a non-null pointer outside the store's own copies, so one that the
      // batch leaves unwritten cannot pass for a correct answer.
      std::vector<const Record*> got(n, &records[0]);
      view.batch_lookup()(views, got);
      size_t found = 0;
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(got[i], view.lookup()(ids[i])) << ids[i];
        found += got[i] != nullptr;
      }
      // Without this, lookups that found nothing at all would agree with each other and pass.
      if (n >= 63) EXPECT_GT(found, 0u);
    }
  }
}

// The whole store can be ranked as it stands only when the namespaces hold
// every record and none of them has a validity window.
TEST(RecallCandidates, CoverEveryRecordOnlyWhenNothingIsLeftOut) {
  const std::vector<Record> plain = {rec("a", "default"), rec("b", "default")};
  const std::vector<Record> two_namespaces = {rec("a", "default"), rec("b", "work")};
  const std::vector<Record> windowed = {rec("a", "default"), rec("b", "default", kNow - 1)};
  // The windowed record is valid at kNow, yet having a window is enough for false. An empty store
  // counts as covered because there is nothing to leave out.
  const struct {
    std::string name;
    std::vector<Record> records;
    std::vector<std::string> names;
    double now;
    bool covers;
  } cases[] = {
      {"one namespace", plain, {"default"}, kNow, true},
      {"named twice", plain, {"default", "default"}, kNow, true},
      {"another namespace left out", two_namespaces, {"default"}, kNow, false},
      {"both namespaces", two_namespaces, {"work", "default"}, kNow, true},
      {"a validity window, even one that holds", windowed, {"default"}, kNow, false},
      {"no namespace", plain, {}, kNow, false},
      {"a time that is not finite", plain, {"default"}, std::numeric_limits<double>::quiet_NaN(), false},
      {"an empty store", {}, {"default"}, kNow, true},
  };
  for (const auto& c : cases) {
    const Store s(c.records);
    EXPECT_EQ(RecallCandidates(s.map, s.index, c.names, c.now).covers_every_record(), c.covers) << c.name;
  }
}

}  // namespace
}  // namespace vesk
