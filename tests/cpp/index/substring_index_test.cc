#include "index/substring_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/unicode_case.h"

namespace vesk {
namespace {

std::vector<std::string> ids_containing(const SubstringIndex& index, std::string_view lowered_query) {
  std::vector<std::string> ids;
  for (uint32_t doc : index.docs_containing(lowered_query)) ids.push_back(index.id(doc));
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(SubstringIndex, FindsExactlyTheContainingTexts) {
  SubstringIndex index;
  const SubstringIndex::Entry entries[] = {
      {"a", "The Harbour Crane needs new cables"},
      {"b", "abcXbcd"},  // both trigrams of "abcd", not the text
      {"c", "ÉCOLE du Soir"},
      {"d", "a harbour"},
  };
  index.insert_all(entries);
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"harbour", {"a", "d"}},
      {"harbour crane", {"a"}},
      {"abcd", {}},
      {"école", {"c"}},  // lower-cased by the full mapping
      {"zzz", {}},       // a trigram no text holds
      {"bc", {"b"}},     // shorter than a trigram: every text tested
      {"", {"a", "b", "c", "d"}},
      {"a ", {"d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_containing(index, c.query), c.want) << c.query;
  // A visitor that has had enough stops the search, on either road.
  for (const char* query : {"", "harbour"}) {
    size_t visits = 0;
    index.visit_containing(query, [&](uint32_t) { return ++visits < 1; });
    EXPECT_EQ(visits, 1u) << query;
  }
  EXPECT_GT(index.memory_bytes(), 0u);
}

TEST(SubstringIndex, FollowsReplacementsAndRemovals) {
  SubstringIndex index;
  index.insert("a", "old lantern text");
  index.insert("b", "another lantern");
  index.insert("a", "fresh words");  // replaces
  EXPECT_EQ(ids_containing(index, "lantern"), std::vector<std::string>{"b"});
  EXPECT_EQ(ids_containing(index, "fresh"), std::vector<std::string>{"a"});
  index.remove("b");
  index.remove("nobody");
  EXPECT_EQ(ids_containing(index, "lantern"), std::vector<std::string>{});
  EXPECT_EQ(index.size(), 1u);
  index.insert("c", "a lantern again");  // takes the freed number
  EXPECT_EQ(ids_containing(index, "lantern"), std::vector<std::string>{"c"});
  EXPECT_EQ(index.lowered(*index.doc_of("c")), "a lantern again");
}

// A new text for an indexed id changes only the trigrams the texts do not
// share: every answer and number must be what removing the id and inserting
// it again leaves, and every answer what testing each held text gives, over
// texts that share many trigrams (sets emptied and their numbers reused).
TEST(SubstringIndex, ReplacingATextLeavesWhatRemoveThenInsertLeaves) {
  SubstringIndex in_place, twice;
  std::map<std::string, std::string> held;  // id -> lower-cased text
  std::mt19937 rng(7);
  const char* words[] = {"lantern", "harbour", "Crane", "école", "ab", "bca", "cab"};
  auto text = [&] {
    std::string t;
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k) t += std::string(words[rng() % 7]) + (rng() % 2 ? " " : "");
    return t;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::string id = "r" + std::to_string(rng() % 40);
    if (rng() % 5 == 0) {
      in_place.remove(id);
      twice.remove(id);
      held.erase(id);
      continue;
    }
    const std::string t = text();
    held[id] = to_lower_full(t);
    in_place.insert(id, t);
    twice.remove(id);
    twice.insert(id, t);
  }
  for (const char* query : {"lantern", "an", "abc", "bcab", "harbour crane", "école", "rane", "e", "ncr"}) {
    EXPECT_EQ(in_place.docs_containing(query), twice.docs_containing(query)) << query;
    std::vector<std::string> want;
    for (const auto& [id, t] : held)
      if (t.find(query) != std::string::npos) want.push_back(id);
    EXPECT_EQ(ids_containing(in_place, query), want) << query;
  }
  EXPECT_EQ(in_place.size(), twice.size());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(in_place.doc_of("r" + std::to_string(i)), twice.doc_of("r" + std::to_string(i)));
  // The sets hold each text's trigrams and nothing its texts lost.
  size_t trigrams = 0;
  for (const auto& [id, t] : held) trigrams += text_trigrams(t).size();
  EXPECT_EQ(in_place.postings(), trigrams);
  EXPECT_EQ(twice.postings(), trigrams);
}

// Sets of many numbers collect their changes and apply them in batches:
// every answer, between and after the batches, must be what testing each
// held text gives, over one shared word (large sets of both container
// kinds) and words held by a few texts.
TEST(SubstringIndex, BatchedChangesOfLargeSetsAnswerLikeTheTexts) {
  SubstringIndex index;
  std::vector<std::string> held(9000);  // by id number, lower-cased; empty: not held
  std::mt19937 rng(11);
  auto name = [](size_t i) { return "r" + std::to_string(i); };
  auto text = [&](size_t i) {
    std::string t = "note " + std::to_string(rng() % 50);
    if (rng() % 3 == 0) t += " common words";
    if (i % 7 == 0 || rng() % 4 == 0) t += " rare" + std::to_string(rng() % 5);
    return t;
  };
  std::vector<SubstringIndex::Entry> entries;
  std::vector<std::string> first(held.size());
  for (size_t i = 0; i < held.size(); ++i) {
    first[i] = held[i] = text(i);
    entries.push_back({"", first[i]});
  }
  std::vector<std::string> names(held.size());
  for (size_t i = 0; i < held.size(); ++i) names[i] = name(i), entries[i].id = names[i];
  index.insert_all(entries);
  auto check = [&](int round) {
    for (const char* query : {"common words", "rare3", "note 4", "e 1", "ommo", "rare", "zz"}) {
      std::vector<std::string> want;
      for (size_t i = 0; i < held.size(); ++i)
        if (!held[i].empty() && held[i].find(query) != std::string::npos) want.push_back(name(i));
      std::sort(want.begin(), want.end());
      ASSERT_EQ(ids_containing(index, query), want) << query << " round " << round;
    }
  };
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 3000; ++step) {
      const size_t i = rng() % held.size();
      if (rng() % 6 == 0) {
        index.remove(name(i));
        held[i].clear();
        continue;
      }
      held[i] = text(i);
      index.insert(name(i), held[i]);
    }
    check(round);
  }
  size_t trigrams = 0;
  for (const std::string& t : held) trigrams += text_trigrams(t).size();
  EXPECT_EQ(index.postings(), trigrams);
}

}  // namespace
}  // namespace vesk
