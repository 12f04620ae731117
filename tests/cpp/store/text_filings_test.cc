#include "store/text_filings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "index/checkpoint_bytes.h"
#include "store/search_indexes.h"

namespace vesk {
namespace {

// The three indexes' checkpoint bytes, with the places of the ids in id
// order (the same for two index sets that hold the same ids). The indexes
// are read first: the ids of filings still waiting have no number yet.
std::vector<std::string> checkpoints(SearchIndexes& s, const std::vector<std::string>& ids) {
  auto ngram = s.ngram.read();
  auto terms = s.terms.read();
  auto substrings = s.substrings.read();
  std::vector<uint32_t> places(s.record_ids->limit(), DocIds::kNoPlace);
  uint32_t place = 0;
  for (const std::string& id : ids) {
    if (const auto t = s.record_ids->find(id)) places[*t] = place++;
  }
  CheckpointSink n, t, u;
  ngram->save_checkpoint(n, places);
  terms->save_checkpoint(t, places);
  substrings->save_checkpoint(u, places);
  return {std::string(n.bytes()), std::string(t.bytes()), std::string(u.bytes())};
}

// Filings handed over, with removals and replacements made through the
// indexes between them, leave each index as filing every record at once
// does: the same checkpoint bytes. Whether the thread or the caller files
// them, and whatever the thread got to first.
TEST(TextFilings, LeaveTheIndexesAsFilingAtOnceDoes) {
  std::mt19937 rng(41);
  const char* words[] = {"ferry", "dawn", "north", "kiln", "glaze", "chart", "bridge", "mile", "Ärger", "草"};
  struct Step {
    std::string id, text, ns;
    bool remove = false;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 600; ++i) {
    std::string text;
    for (int w = 0; w < 3 + static_cast<int>(rng() % 6); ++w) text += std::string(words[rng() % 10]) + " ";
    // Ids come back: a filing replaces an earlier one, a removal may name
    // an id still waiting.
    const std::string id = "r" + std::to_string(rng() % 250);
    steps.push_back({id, i % 41 == 0 ? " ;; " : text, i % 3 ? "default" : "work", i % 9 == 4});
  }
  enum class Filer { kThread, kStopped, kStores };
  for (Filer filer : {Filer::kThread, Filer::kStopped, Filer::kStores}) {
    SCOPED_TRACE(filer == Filer::kThread    ? "filing thread"
                 : filer == Filer::kStopped ? "thread stopped: callers file"
                                            : "stores file the n-gram lane beside themselves");
    SearchIndexes at_once, aside;
    TextFilings filings(aside);
    ASSERT_TRUE(filings.start(/*force=*/true));
    if (filer == Filer::kStopped) filings.stop();
    std::optional<TextFilings::NgramFiledByStores> by_stores;
    if (filer == Filer::kStores) by_stores.emplace(filings);
    std::map<std::string, std::string> held;  // id -> text, of both sets
    auto remove = [&](const std::string& id) {
      auto it = held.find(id);
      if (it == held.end()) return;
      for (SearchIndexes* x : {&at_once, &aside}) {
        x->ngram.write()->remove(id);
        x->terms.write()->remove(id);
        x->substrings.write()->remove(id, it->second);
      }
      held.erase(it);
    };
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      // A store never files an id the map holds: a record is removed
      // before its id comes back.
      remove(s.id);
      if (s.remove) continue;
      at_once.ngram.write()->insert(s.id, s.text);
      at_once.substrings.write()->insert(s.id, s.text);
      at_once.terms.write()->insert(s.id, s.text, s.ns);
      NgramIndex::TextSignature signature;
      NgramIndex::sign(s.text, signature);
      filings.add(s.id, s.text, s.ns, i % 2 ? &signature : nullptr);
      held[s.id] = s.text;
      // As a store's pieces file the n-gram lane, now and then.
      if (by_stores && i % 3 == 0) filings.file_ngram_lane();
      // Now and then a reader, which catches the lanes it reads up.
      if (i % 53 == 0) {
        const size_t filed = aside.terms.read()->size();
        EXPECT_EQ(filed, at_once.terms.read()->size());
      }
    }
    std::vector<std::string> ids;
    for (const auto& [id, text] : held) ids.push_back(id);
    const std::vector<std::string> got = checkpoints(aside, ids), want = checkpoints(at_once, ids);
    const char* names[] = {"n-gram", "term", "substring"};
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "the " << names[i] << " index";
    const auto found = aside.ngram.read()->query("ferry dawn north", 20);
    EXPECT_EQ(found, at_once.ngram.read()->query("ferry dawn north", 20));
  }
}

// A reader on another thread sees every filing handed over before it
// asked, in each index, while the filing thread and the bound on waiting
// filings (the writer catching up itself) file the rest.
TEST(TextFilings, AReaderSeesEveryRecordHandedOverBeforeItAsked) {
  SearchIndexes indexes;
  TextFilings filings(indexes);
  ASSERT_TRUE(filings.start(/*force=*/true));
  constexpr int kRecords = 3000;
  std::atomic<int> handed_over{0};
  std::atomic<bool> short_seen{false};
  std::thread reader([&] {
    for (int seen = 0; seen < kRecords;) {
      seen = handed_over.load(std::memory_order_acquire);
      const size_t n = static_cast<size_t>(seen);
      // One index's lock at a time.
      const size_t ngram = indexes.ngram.read()->size();
      const size_t terms = indexes.terms.read()->size();
      const size_t substrings = indexes.substrings.read()->size();
      if (ngram < n || terms < n || substrings < n) short_seen = true;
    }
  });
  for (int i = 0; i < kRecords; ++i) {
    filings.add("id" + std::to_string(i), "note number " + std::to_string(i) + " about the harbour ferry", "default",
                nullptr);
    handed_over.store(i + 1, std::memory_order_release);
  }
  reader.join();
  EXPECT_FALSE(short_seen.load());
  filings.catch_up_all();
  EXPECT_EQ(indexes.ngram.read()->size(), size_t{kRecords});
  EXPECT_EQ(indexes.substrings.read()->size(), size_t{kRecords});
  EXPECT_EQ(indexes.terms.read()->size(), size_t{kRecords});
  // Stopped, the queue still files what callers hand over when read.
  filings.stop();
  filings.add("late", "a note after the thread stopped", "default", nullptr);
  EXPECT_EQ(indexes.terms.read()->size(), size_t{kRecords} + 1);
}

// A store's novelty check asked of the queue, which searches the index as
// filed and compares the texts still waiting one by one, answers as the
// caught-up index does: at every bound on the shared positions (a text
// sharing exactly the bound with one waiting included), for ids filed
// again while still waiting or indexed, and with more texts waiting than
// it compares (it then catches up).
TEST(TextFilings, TheNoveltyCheckAnswersAsTheCaughtUpIndex) {
  std::mt19937 rng(7);
  std::vector<std::string> words;
  const char* syllables[] = {"ka", "ro", "mi", "tse", "lu", "van", "dor", "pe"};
  for (int i = 0; i < 64; ++i) words.push_back(std::string(syllables[i % 8]) + syllables[i / 8] + "n");
  auto text = [&] {
    std::vector<std::string> t;
    for (int w = 0; w < 4 + static_cast<int>(rng() % 5); ++w) t.push_back(words[rng() % words.size()]);
    return t;
  };
  auto join = [](const std::vector<std::string>& t) {
    std::string out;
    for (const std::string& w : t) out += w + " ";
    return out;
  };
  for (bool thread : {true, false}) {
    SCOPED_TRACE(thread ? "filing thread" : "thread stopped");
    SearchIndexes at_once, aside;
    TextFilings filings(aside);
    ASSERT_TRUE(filings.start(/*force=*/true));
    if (!thread) filings.stop();
    std::vector<std::vector<std::string>> recent;
    std::string last_id;
    int checked = 0, matched = 0;
    for (int i = 0; i < 300; ++i) {
      // Ids come back, now and then without a removal first (the last id
      // again, for one filed twice while it waits).
      const bool again = rng() % 8 == 0 && !last_id.empty();
      const std::string id = again ? last_id : std::string("r") + std::to_string(rng() % 60);
      last_id = id;
      if (!again && rng() % 4 != 0) {
        at_once.ngram.write()->remove(id);
        aside.ngram.write()->remove(id);
      }
      const std::vector<std::string> words_of = text();
      const std::string t = i % 37 == 0 ? " ;; " : join(words_of);
      recent.push_back(words_of);
      at_once.ngram.write()->insert(id, t);
      NgramIndex::TextSignature signature;
      NgramIndex::sign(t, signature);
      filings.add(id, t, "default", i % 2 ? &signature : nullptr);
      // Several waiting at once, now and then more than the check compares.
      if (rng() % (i % 60 < 30 ? 2 : 14) != 0) continue;
      // A text stored before (lately, or any: it may have been replaced
      // since) with a word or two changed, or a new one.
      const size_t back = rng() % 2 ? rng() % std::min<size_t>(recent.size(), 12) : rng() % recent.size();
      std::vector<std::string> q_words = rng() % 4 ? recent[recent.size() - 1 - back] : text();
      for (int change = static_cast<int>(rng() % 3); change > 0; --change) q_words[rng() % q_words.size()] = words[rng() % words.size()];
      NgramIndex::TextSignature q;
      NgramIndex::sign(join(q_words), q);
      // Out of 1..128 it catches up: those last.
      std::vector<int> bounds;
      for (int positions = 1; positions <= 128; ++positions) bounds.push_back(positions);
      bounds.insert(bounds.end(), {0, -1, 129});
      for (int positions : bounds) {
        const bool want = at_once.ngram.read()->has_match_of_at_least(q, positions);
        ASSERT_EQ(filings.ngram_has_match_of_at_least(q, positions), want) << "step " << i << ", " << positions;
        ++checked;
        matched += want;
      }
      if (rng() % 3 == 0) filings.file_ngram_lane();
    }
    // The answers were not all the same.
    EXPECT_GT(matched, checked / 10);
    EXPECT_LT(matched, checked * 9 / 10);
  }
  // A text replaced by a filing still waiting, indexed or waiting itself,
  // is no match once caught up.
  const std::string old_text = "harbour ferry leaves at dawn", new_text = "kiln glaze chart, north mile";
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "replaced text indexed" : "replaced text waiting");
    SearchIndexes indexes;
    TextFilings filings(indexes);
    ASSERT_TRUE(filings.start(/*force=*/true));
    filings.stop();
    filings.add("x", old_text, "default", nullptr);
    if (indexed) filings.file_ngram_lane();
    filings.add("x", new_text, "default", nullptr);
    NgramIndex::TextSignature q;
    NgramIndex::sign(old_text, q);
    EXPECT_FALSE(filings.ngram_has_match_of_at_least(q, 64));
    NgramIndex::sign(new_text, q);
    EXPECT_TRUE(filings.ngram_has_match_of_at_least(q, 128));
  }
}

}  // namespace
}  // namespace vesk
