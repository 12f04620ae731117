#include "index/substring_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/substring_trigrams.h"
#include "model/unicode_case.h"

namespace vesk {
namespace {

// The texts an index was given, by id, as a store's record map holds them.
using Texts = std::map<std::string, std::string, std::less<>>;

SubstringIndex::TextsOf text_of(const SubstringIndex& index, const Texts& texts) {
  return [&](std::span<const uint32_t> docs, std::span<const std::string*> out) {
    EXPECT_LE(docs.size(), SubstringIndex::kTextBatch);
    for (size_t i = 0; i < docs.size(); ++i) {
      auto it = texts.find(index.id(docs[i]));
      out[i] = it == texts.end() ? nullptr : &it->second;
    }
  };
}

std::vector<uint32_t> docs_containing(const SubstringIndex& index, const Texts& texts, std::string_view lowered_query) {
  return index.docs_containing(lowered_query, text_of(index, texts));
}

std::vector<std::string> ids_containing(const SubstringIndex& index, const Texts& texts,
                                        std::string_view lowered_query) {
  std::vector<std::string> ids;
  for (uint32_t doc : docs_containing(index, texts, lowered_query)) ids.emplace_back(index.id(doc));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The ids whose text, lower-cased whole, contains the query: the plain test.
std::vector<std::string> plain_ids_containing(const Texts& texts, std::string_view lowered_query) {
  std::vector<std::string> ids;
  for (const auto& [id, t] : texts)
    if (to_lower_full(t).find(lowered_query) != std::string::npos) ids.push_back(id);
  return ids;
}

TEST(SubstringIndex, FindsExactlyTheContainingTexts) {
  const Texts texts = {
      {"a", "The Harbour Crane needs new cables"},
      {"b", "abcXbcd"},  // both trigrams of "abcd", not the text
      {"c", "ÉCOLE du Soir"},
      {"d", "a harbour"},
      // Case mappings that change a character's length: the index and the
      // test must both lower the whole text by the full mapping.
      {"e", "İSTANBUL"},       // "i̇stanbul": a dot follows the i
      {"f", "GROẞE Straße"},   // ẞ (3 bytes) lowers to ß (2)
      {"g", "5 \u212A apart"},  // the Kelvin sign lowers to an ASCII k
      {"h", "ΟΔΟΣ ΣΟΦΟΣ"},     // a final capital sigma lowers to ς
  };
  std::vector<SubstringIndex::Entry> entries;
  for (const auto& [id, t] : texts) entries.push_back({id, t});
  // Also filed from trigrams listed beforehand, as the store files a new
  // record.
  SubstringIndex bulk, one_by_one, listed;
  bulk.insert_all(entries);
  for (const auto& [id, t] : texts) one_by_one.insert(id, t);
  for (const auto& [id, t] : texts) {
    FoldedTrigrams grams;
    grams.fill(t);
    listed.insert(id, grams);
  }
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
      {"", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"a ", {"d"}},
      {"i\u0307stanbul", {"e"}},
      {"istanbul", {}},
      {"große", {"f"}},
      {"5 k a", {"g"}},
      {"k", {"g"}},
      {"οδος σοφος", {"h"}},
      {"οδοσ", {}},
  };
  for (const SubstringIndex* index : {&bulk, &one_by_one, &listed}) {
    for (const Case& c : cases) {
      EXPECT_EQ(ids_containing(*index, texts, c.query), c.want) << c.query;
      EXPECT_EQ(plain_ids_containing(texts, c.query), c.want) << c.query;
    }
    // A visitor that has had enough stops the search, on either road.
    for (const char* query : {"", "harbour"}) {
      size_t visits = 0;
      index->visit_containing(query, text_of(*index, texts), [&](uint32_t) { return ++visits < 1; });
      EXPECT_EQ(visits, 1u) << query;
    }
    EXPECT_GT(index->memory_bytes(), 0u);
  }
  EXPECT_EQ(bulk.postings(), one_by_one.postings());
}

// A bulk build over more texts than one of its blocks holds, and past the
// 65536 numbers of a bitmap container (random words, ASCII and beyond,
// texts of every length), files what inserting each text in turn files:
// the same numbers, the same answers, the plain test's ids.
TEST(SubstringIndex, BulkBuildFilesWhatInsertsFile) {
  const std::vector<std::string> pieces = {"lan", "tern", "Har", "bour", " ", "cr", "ANE", "é", "İ", "ẞ", "Σ", "中", "\xff", "q"};
  std::mt19937 rng(5);
  Texts texts;
  for (int i = 0; i < 70000; ++i) {
    std::string t;
    for (size_t k = 0, m = rng() % 12; k < m; ++k) t += pieces[rng() % pieces.size()];
    texts["r" + std::to_string(i)] = t;
  }
  std::vector<SubstringIndex::Entry> entries;
  for (const auto& [id, t] : texts) entries.push_back({id, t});
  SubstringIndex bulk, one_by_one;
  bulk.insert_all(entries);
  for (const auto& [id, t] : texts) one_by_one.insert(id, t);
  for (const char* query : {"lantern", "ern har", "rbour", "é中", "i\u0307q", "σ\xffq", "ane crane", "qq", "ßla"}) {
    EXPECT_EQ(docs_containing(bulk, texts, query), docs_containing(one_by_one, texts, query)) << query;
    EXPECT_EQ(ids_containing(bulk, texts, query), plain_ids_containing(texts, query)) << query;
  }
  EXPECT_EQ(bulk.postings(), one_by_one.postings());
  for (const char* id : {"r0", "r9999", "r69999"}) EXPECT_EQ(bulk.doc_of(id), one_by_one.doc_of(id));
}

// The in-place test of an ASCII text against the test of the text lowered
// whole, over every substring of a few texts, in several cases.
TEST(SubstringIndex, FoldedTestAgreesWithLoweringTheText) {
  const std::string texts[] = {"Harbour CRANE, 42 cables!",
                               "aAaAb",
                               "",
                               "ÉCOLE Soir",
                               "İSTANBUL",
                               "\xff\xfe ab",
                               "The Lantern of the Harbour: a LONG text, read sixteen bytes at a time. Zz!"};
  for (const std::string& text : texts) {
    const std::string lowered = to_lower_full(text);
    std::vector<std::string> queries = {"", "zz", "é", "\xff"};
    for (size_t i = 0; i < lowered.size(); ++i)
      for (size_t n = 1; i + n <= lowered.size() && n <= 20; ++n) queries.push_back(lowered.substr(i, n));
    for (const std::string& q : queries) {
      EXPECT_EQ(folded_text_contains(text, q), lowered.find(q) != std::string::npos) << text << " / " << q;
      const std::string changed = q + "q";
      EXPECT_EQ(folded_text_contains(text, changed), lowered.find(changed) != std::string::npos) << text << " / " << changed;
    }
  }
}

// One object refilled with texts long and short (its table shrinks and grows
// between fills), ASCII and beyond, with length-changing case mappings:
// each fill lists every trigram of the lowered text once, in order of first
// occurrence, and answers membership exactly. The bulk build's marks list
// the same.
TEST(SubstringIndex, FoldedTrigramsListEachTrigramOnce) {
  const std::vector<std::string> pieces = {"a", "b", "A", "B", "Z", "0", " ", "İ", "ẞ", "\u212a", "Σ", "é", "中", "\xff"};
  std::mt19937 rng(3);
  FoldedTrigrams grams;
  TrigramMarks marks;
  for (int t = 0; t < 500; ++t) {
    std::string text;
    for (size_t k = 0, m = t % 3 == 0 ? rng() % 4 : rng() % 200; k < m; ++k) text += pieces[rng() % pieces.size()];
    grams.fill(text);
    const std::string lowered = to_lower_full(text);
    std::vector<uint32_t> first_seen;
    for (size_t i = 0; i + 3 <= lowered.size(); ++i) {
      const uint32_t g = text_trigrams(lowered.substr(i, 3)).front();
      if (std::find(first_seen.begin(), first_seen.end(), g) == first_seen.end()) first_seen.push_back(g);
    }
    EXPECT_EQ(std::vector<uint32_t>(grams.grams().begin(), grams.grams().end()), first_seen) << text;
    marks.fill(text);
    EXPECT_EQ(std::vector<uint32_t>(marks.grams().begin(), marks.grams().end()), first_seen) << text;
    for (uint32_t g : text_trigrams(lowered)) EXPECT_TRUE(grams.contains(g));
    for (uint32_t g : {0x616161u, 0x7a7a7au, 0u, 0xffffffu})
      EXPECT_EQ(grams.contains(g), std::find(first_seen.begin(), first_seen.end(), g) != first_seen.end());
  }
}

TEST(SubstringIndex, FollowsReplacementsAndRemovals) {
  SubstringIndex index;
  Texts texts;
  auto put = [&](const std::string& id, const std::string& t) {
    if (auto it = texts.find(id); it != texts.end()) {
      index.replace(id, it->second, t);
    } else {
      index.insert(id, t);
    }
    texts[id] = t;
  };
  auto drop = [&](const std::string& id) {
    if (auto it = texts.find(id); it != texts.end()) {
      index.remove(id, it->second);
      texts.erase(it);
    }
  };
  put("a", "old lantern text");
  put("b", "another lantern");
  put("a", "fresh words");  // replaces
  EXPECT_EQ(ids_containing(index, texts, "lantern"), std::vector<std::string>{"b"});
  EXPECT_EQ(ids_containing(index, texts, "fresh"), std::vector<std::string>{"a"});
  drop("b");
  index.remove("nobody", "lantern");
  EXPECT_EQ(ids_containing(index, texts, "lantern"), std::vector<std::string>{});
  EXPECT_EQ(index.size(), 1u);
  put("c", "a lantern again");  // takes the freed number
  EXPECT_EQ(ids_containing(index, texts, "lantern"), std::vector<std::string>{"c"});
  // A text that changes only in case or in a character whose lowering is
  // longer keeps or changes its trigrams as the lowered texts do.
  put("c", "A LANTERN AGAIN");
  put("a", "İnk");
  EXPECT_EQ(ids_containing(index, texts, "lantern"), std::vector<std::string>{"c"});
  EXPECT_EQ(ids_containing(index, texts, "i\u0307nk"), std::vector<std::string>{"a"});
  put("a", "ink");
  EXPECT_EQ(ids_containing(index, texts, "i\u0307nk"), std::vector<std::string>{});
  EXPECT_EQ(index.postings(), text_trigrams("a lantern again").size() + text_trigrams("ink").size());
}

// A new text for an indexed id changes only the trigrams the texts do not
// share: every answer and number must be what removing the id and inserting
// it again leaves, and every answer what testing each held text gives, over
// texts that share many trigrams (sets emptied and their numbers reused).
TEST(SubstringIndex, ReplacingATextLeavesWhatRemoveThenInsertLeaves) {
  SubstringIndex in_place, twice;
  Texts held;
  std::mt19937 rng(7);
  const char* words[] = {"lantern", "harbour", "Crane", "école", "ab", "bca", "cab", "İB", "GROẞ"};
  auto text = [&] {
    std::string t;
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k) t += std::string(words[rng() % 9]) + (rng() % 2 ? " " : "");
    return t;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::string id = "r" + std::to_string(rng() % 40);
    const auto it = held.find(id);
    if (rng() % 5 == 0) {
      if (it != held.end()) {
        in_place.remove(id, it->second);
        twice.remove(id, it->second);
        held.erase(it);
      }
      continue;
    }
    const std::string t = text();
    if (it != held.end()) {
      in_place.replace(id, it->second, t);
      twice.remove(id, it->second);
    } else {
      in_place.insert(id, t);
    }
    twice.insert(id, t);
    held[id] = t;
  }
  for (const char* query : {"lantern", "an", "abc", "bcab", "harbour crane", "école", "rane", "e", "ncr", "i\u0307b", "ßc"}) {
    EXPECT_EQ(docs_containing(in_place, held, query), docs_containing(twice, held, query)) << query;
    EXPECT_EQ(ids_containing(in_place, held, query), plain_ids_containing(held, query)) << query;
  }
  EXPECT_EQ(in_place.size(), twice.size());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(in_place.doc_of("r" + std::to_string(i)), twice.doc_of("r" + std::to_string(i)));
  // The sets hold each text's trigrams and nothing its texts lost.
  size_t trigrams = 0;
  for (const auto& [id, t] : held) trigrams += text_trigrams(to_lower_full(t)).size();
  EXPECT_EQ(in_place.postings(), trigrams);
  EXPECT_EQ(twice.postings(), trigrams);
}

// Sets of many numbers collect their changes and apply them in batches:
// every answer, between and after the batches, must be what testing each
// held text gives, over one shared word (large sets of both container
// kinds) and words held by a few texts.
TEST(SubstringIndex, BatchedChangesOfLargeSetsAnswerLikeTheTexts) {
  SubstringIndex index;
  Texts held;
  std::mt19937 rng(11);
  auto name = [](size_t i) { return "r" + std::to_string(i); };
  auto text = [&](size_t i) {
    std::string t = "Note " + std::to_string(rng() % 50);
    if (rng() % 3 == 0) t += " common words";
    if (i % 7 == 0 || rng() % 4 == 0) t += " rare" + std::to_string(rng() % 5);
    return t;
  };
  constexpr size_t kIds = 9000;
  for (size_t i = 0; i < kIds; ++i) held[name(i)] = text(i);
  std::vector<SubstringIndex::Entry> entries;
  for (const auto& [id, t] : held) entries.push_back({id, t});
  index.insert_all(entries);
  auto check = [&](int round) {
    for (const char* query : {"common words", "rare3", "note 4", "e 1", "ommo", "rare", "zz"})
      ASSERT_EQ(ids_containing(index, held, query), plain_ids_containing(held, query)) << query << " round " << round;
  };
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 3000; ++step) {
      const size_t i = rng() % kIds;
      const std::string id = name(i);
      const auto it = held.find(id);
      if (rng() % 6 == 0) {
        if (it != held.end()) {
          index.remove(id, it->second);
          held.erase(it);
        }
        continue;
      }
      const std::string t = text(i);
      if (it != held.end()) {
        index.replace(id, it->second, t);
      } else {
        index.insert(id, t);
      }
      held[id] = t;
    }
    check(round);
  }
  size_t trigrams = 0;
  for (const auto& [id, t] : held) trigrams += text_trigrams(to_lower_full(t)).size();
  EXPECT_EQ(index.postings(), trigrams);
}

// Texts stored one at a time past the first 65,536 document numbers, so
// that fresh numbers are appended across bitmap containers of both kinds
// (a trigram of nearly every text, one of a few hundred), with removals and
// new texts between: every answer is what testing each held text gives,
// and the sets hold each text's trigrams once.
TEST(SubstringIndex, StoredOneByOnePastAContainerAnswersLikeTheTexts) {
  SubstringIndex index;
  Texts held;
  std::mt19937 rng(13);
  auto text = [&] {
    std::string t = "memo " + std::to_string(rng() % 300);
    if (rng() % 2) t += " shared";
    return t;
  };
  for (size_t i = 0; i < 70000; ++i) {
    const std::string id = "r" + std::to_string(i);
    held[id] = text();
    index.insert(id, held[id]);
    if (i % 9 == 4) {
      const std::string gone = "r" + std::to_string(rng() % (i + 1));
      if (auto it = held.find(gone); it != held.end()) {
        index.remove(gone, it->second);
        held.erase(it);
      }
    } else if (i % 9 == 7) {
      const std::string changed = "r" + std::to_string(rng() % (i + 1));
      if (auto it = held.find(changed); it != held.end()) {
        const std::string t = text();
        index.replace(changed, it->second, t);
        it->second = t;
      }
    }
  }
  for (const char* query : {"memo 12", "shared", "o 29", "mo 7 sh", "memo 299 shared"})
    EXPECT_EQ(ids_containing(index, held, query), plain_ids_containing(held, query)) << query;
  size_t trigrams = 0;
  for (const auto& [id, t] : held) trigrams += text_trigrams(t).size();
  EXPECT_EQ(index.postings(), trigrams);
}

// A scripted run of inserts, replacements and removals over texts ASCII and
// not, through many settlings of the pending changes: sets of a few
// numbers that stay few, outgrow kFew, shrink back and empty, and sets
// that fill containers. The checkpoint bytes (every set, the few lists,
// the pending changes and ceilings) are pinned to those the index wrote
// before its settling and filing took shortcuts: a shortcut must leave
// exactly the state the general path leaves.
TEST(SubstringIndex, ScriptedChangesLeaveTheSameCheckpointBytes) {
  SubstringIndex index;
  Texts held;
  std::mt19937 rng(29);
  const std::vector<std::string> words = {"Straße", "école", "ΣΊΣΥΦΟΣ", "naïve", "日本語", "Ünïcode", "harbour",
                                          "ferry", "kiln", "glaze", "north", "dawn", "chart", "bridge"};
  auto text = [&] {
    std::string t;
    for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k) t += words[rng() % words.size()] + " ";
    // A rare trigram or two: most sets hold a handful of numbers.
    t += "q" + std::to_string(rng() % 4000) + " z" + std::to_string(rng() % 700);
    return t;
  };
  auto name = [](size_t i) { return "m" + std::to_string(i); };
  constexpr size_t kIds = 3000;
  for (int step = 0; step < 40000; ++step) {
    const std::string id = name(rng() % kIds);
    const auto it = held.find(id);
    const uint32_t roll = rng() % 8;
    if (roll == 0) {
      if (it != held.end()) {
        index.remove(id, it->second);
        held.erase(it);
      }
    } else if (roll == 1 && it != held.end()) {
      const std::string t = text();
      index.replace(id, it->second, t);
      it->second = t;
    } else if (it == held.end()) {
      held[id] = text();
      index.insert(id, held[id]);
    }
  }
  for (const char* query : {"straße", "q12", "z7", "ferry kiln", "σίσυφος"})
    ASSERT_EQ(ids_containing(index, held, to_lower_full(query)), plain_ids_containing(held, to_lower_full(query)))
        << query;
  std::vector<uint32_t> places(index.shared_ids()->limit());
  for (uint32_t i = 0; i < places.size(); ++i) places[i] = i;
  CheckpointSink out;
  index.save_checkpoint(out, places);
  uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  for (const char c : out.bytes()) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3u;
  EXPECT_EQ(out.bytes().size(), 352402u);
  EXPECT_EQ(h, 10220376990943728137u);
}

}  // namespace
}  // namespace vesk
