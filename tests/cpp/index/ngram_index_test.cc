#include "index/ngram_index.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "index/ready_made_scratch.h"
#include "index/signature_buckets.h"

namespace vesk {
namespace {

class NgramFixture : public ::testing::Test {
 protected:
  void add(const std::string& id, const std::string& text, std::string ns = "default", StringMap metadata = {}) {
    Record r;
    r.id = id;
    r.content = text;
    r.namespace_ = std::move(ns);
    r.metadata = std::move(metadata);
    records[id] = r;
    index.insert(id, text);
  }
  RankedList collect(std::string_view q, size_t top_k, std::vector<std::string> ns = {"default"},
                     std::vector<size_t>* limits = nullptr) {
    return collect_ngram(index, record_lookup(records), q, top_k, ns, limits);
  }
  NgramIndex index;
  std::unordered_map<std::string, Record> records;
};

TEST_F(NgramFixture, NormalisedTextsMatchExactly) {
  add("a", "Hello, World!");
  add("b", "quarterly revenue report for the board");
  for (std::string_view q : {"hello world", "  HELLO   world ", "Hello, World!"}) {
    RankedList hits = collect(q, 5);
    ASSERT_EQ(hits.size(), 1u) << q;
    EXPECT_EQ(hits[0], (std::pair<std::string, float>{"a", 1.0f}));
  }
  EXPECT_TRUE(collect("!!! ...", 5).empty());
  EXPECT_TRUE(collect("hello world", 0).empty());
  EXPECT_TRUE(collect("hello world", 5, {}).empty());
  add("p", " ,;; ");
  EXPECT_EQ(index.size(), 2u);  // no shingles, not indexed
}

TEST_F(NgramFixture, ScoresAreMultiplesOfOneOver128AndTiesGoByTextHash) {
  add("x1", "the meeting moved to thursday afternoon");
  add("x2", "the meeting moved to thursday morning");
  add("y", "the meeting moved to thursday afternoon");
  add("z", "the meeting moved to thursday afternoon");
  RankedList hits = index.query("the meeting moved to thursday afternoon", 10);
  ASSERT_EQ(hits.size(), 4u);
  for (const auto& [id, s] : hits) EXPECT_EQ(s * 128.0f, std::floor(s * 128.0f)) << id;
  // Three equal texts at 1.0: equal hashes, so by id.
  EXPECT_EQ(hits[0].first, "x1");
  EXPECT_EQ(hits[1].first, "y");
  EXPECT_EQ(hits[2].first, "z");
  EXPECT_EQ(hits[3].first, "x2");
  EXPECT_LT(hits[3].second, 1.0f);
  // Equal scores, different texts: by the hash of the indexed text.
  NgramIndex two;
  two.insert("b", "abc");
  two.insert("a", "ABC!");  // same shingles, another text hash
  RankedList t = two.query("abc", 5);
  ASSERT_EQ(t.size(), 2u);
  const bool b_first = XXH3_64bits("abc", 3) < XXH3_64bits("ABC!", 4);
  EXPECT_EQ(t[0].first, b_first ? "b" : "a");
}

TEST_F(NgramFixture, RemoveAndReplace) {
  add("a", "pick up the dry cleaning");
  add("b", "pick up the dry cleaning today");
  index.remove("a");
  index.remove("unknown");
  for (const auto& [id, s] : collect("pick up the dry cleaning", 10)) EXPECT_NE(id, "a");
  // Re-inserting replaces the old signature: queries see exactly what a
  // fresh index with the new text sees.
  index.insert("b", "water the plants");
  NgramIndex fresh;
  fresh.insert("b", "water the plants");
  for (std::string_view q : {"pick up the dry cleaning today", "water the plants", "the plan"})
    EXPECT_EQ(collect(q, 10), collect_ngram(fresh, record_lookup(records), q, 10, std::vector<std::string>{"default"})) << q;
}

TEST_F(NgramFixture, InvisibleHitsAreSkippedAndTheLimitWidens) {
  const std::string text = "standup notes for the platform team";
  for (int i = 0; i < 1300; ++i) add("o" + std::to_string(i), text, "other");
  add("restricted", text, "default", {{"acl_visibility", "restricted"}});
  index.insert("ghost", text);  // indexed, but not in the records map
  std::vector<size_t> limits;
  EXPECT_TRUE(collect(text, 5, {"default"}, &limits).empty());
  EXPECT_EQ(limits, (std::vector<size_t>{20, 80, 320, 1280}));
  add("v", "standup notes for the platform team!");
  limits.clear();
  RankedList hits = collect(text, 5, {"default"}, &limits);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].first, "v");
  limits.clear();
  EXPECT_EQ(collect(text, 5, {"other"}, &limits).size(), 5u);
  EXPECT_EQ(limits, std::vector<size_t>{20});
}

// A small limit must give the head of the full ranking, ties included.
TEST(NgramQuery, LimitIsTheHeadOfTheFullRanking) {
  NgramIndex index;
  std::mt19937 rng(9);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "echo", "fox"};
  for (int i = 0; i < 500; ++i) {
    std::string t;
    for (int w = 0; w < 4; ++w) t += std::string(words[rng() % 6]) + " ";
    index.insert("n" + std::to_string(i), t);
  }
  const RankedList full = index.query("alpha beta gamma delta", 100000);
  ASSERT_GT(full.size(), 300u);
  for (size_t k : {1, 7, 20, 150}) EXPECT_EQ(index.query("alpha beta gamma delta", k), RankedList(full.begin(), full.begin() + k)) << k;
  for (size_t i = 1; i < full.size(); ++i) {
    const auto& a = full[i - 1];
    const auto& b = full[i];
    EXPECT_TRUE(ngram_hit_order(a.second, index.content_hash(a.first), a.first, b.second, index.content_hash(b.first), b.first)) << i;
  }
}

// The flat buckets must agree with a plain map of lists through adds,
// shared values, removals and the table's growth, documents in the order
// added, over document numbers that cross many 65,536 boundaries; each value
// present keeps one code, no other value present has it, and the code gives
// the value back.
TEST(SignatureBuckets, MatchAPlainModel) {
  SignatureBuckets b;
  std::map<uint32_t, std::vector<uint32_t>> model;
  std::map<uint32_t, uint32_t> code_of;
  std::mt19937 rng(5);
  for (int step = 0; step < 60000; ++step) {
    const uint32_t v = rng() % 3000 * 7919 % 2147483647, d = rng() % 400 * 40009;
    if (rng() % 3) {
      const uint32_t code = b.add(v, d);
      if (model.contains(v)) EXPECT_EQ(code, code_of[v]) << v;
      code_of[v] = code;
      model[v].push_back(d);
    } else {
      b.remove(v, d);
      if (auto it = model.find(v); it != model.end()) {
        std::erase(it->second, d);
        if (it->second.empty()) model.erase(it);
      }
    }
  }
  size_t values = 0;
  for (uint32_t v = 0; v < 3000; ++v) {
    const uint32_t value = v * 7919 % 2147483647;
    std::vector<uint32_t> got, viewed;
    b.for_each(value, [&](uint32_t d) { got.push_back(d); });
    b.documents(value).for_each([&](uint32_t d) { viewed.push_back(d); });
    auto it = model.find(value);
    EXPECT_EQ(got, it == model.end() ? std::vector<uint32_t>{} : it->second) << value;
    EXPECT_EQ(viewed, got) << value;
    EXPECT_EQ(b.documents(value).size(), got.size()) << value;
    values += !got.empty();
  }
  EXPECT_EQ(b.values(), values);
  std::set<uint32_t> codes;
  for (const auto& [value, docs] : model) {
    const uint32_t code = b.lookup(value).code;
    EXPECT_EQ(code, code_of[value]) << value;
    EXPECT_EQ(b.value_of(code), value);
    EXPECT_TRUE(codes.insert(code).second) << "code " << code << " given twice";
  }
  EXPECT_EQ(b.lookup(2147483646u).code, SignatureBuckets::kNoCode);
  // Freed codes are handed out again: no more codes than values present at once.
  EXPECT_LT(*codes.rbegin(), 3000u);
}

// The threshold question answers exactly what the best query hit says, for
// every bound, on texts whose neighbours score on both sides of it.
TEST(NgramIndex, MatchBoundAgreesWithTheBestHit) {
  std::mt19937 rng(11);
  std::vector<std::string> words(200);
  for (std::string& w : words) {
    for (int i = 0; i < 4 + static_cast<int>(rng() % 4); ++i) w += static_cast<char>('a' + rng() % 26);
  }
  auto sentence = [&] {
    std::string t;
    for (int i = 0; i < 4 + static_cast<int>(rng() % 6); ++i) t += words[rng() % words.size()] + " ";
    return t;
  };
  // A twin filed through signatures made beforehand (as the store road
  // files a text it signed for its novelty check) answers the same.
  NgramIndex index, signed_twin;
  NgramIndex::TextSignature sig;
  for (int i = 0; i < 300; ++i) {
    const std::string id = "d" + std::to_string(i), text = i % 50 == 7 ? " !? " : sentence();
    index.insert(id, text);
    NgramIndex::sign(text, sig);
    signed_twin.insert(id, text, sig);
  }
  for (int i = 0; i < 300; i += 3) {
    index.remove("d" + std::to_string(i));
    signed_twin.remove("d" + std::to_string(i));
  }
  ASSERT_EQ(signed_twin.size(), index.size());
  int near = 0, far = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string q = sentence();
    RankedList best = index.query(q, 1);
    EXPECT_EQ(signed_twin.query(q, 50), index.query(q, 50));
    const int count = best.empty() ? 0 : static_cast<int>(best[0].second * 128.0f + 0.5f);
    (count >= 26 ? near : far)++;
    NgramIndex::sign(q, sig);
    for (int bound : {1, 13, 26, 64, 128}) {
      for (size_t budget : {size_t{0}, size_t{1}, size_t{40}, NgramIndex::kCompareBudget}) {
        EXPECT_EQ(index.has_match_of_at_least(q, bound, budget), count >= bound) << q << " bound " << bound;
        EXPECT_EQ(index.has_match_of_at_least(sig, bound, budget), count >= bound) << q << " bound " << bound;
      }
    }
  }
  EXPECT_GT(near, 20);
  EXPECT_GT(far, 20);
  EXPECT_FALSE(NgramIndex().has_match_of_at_least("anything at all", 26));
  EXPECT_FALSE(index.has_match_of_at_least("", 1));
  NgramIndex::sign("", sig);
  EXPECT_FALSE(sig.has_shingles);
  EXPECT_FALSE(index.has_match_of_at_least(sig, 1));
}

// The check may pass over the longest lists and compare only the documents
// counted often enough in the others. A neighbour at the bound is found
// wherever its matches lie: all in the lists a crowd makes long (which its
// own postings make the longest), all in short ones, or split; one a match
// short is not, nor are decoys a match short that crowd the count. Every
// budget of phase one answers the same.
TEST(NgramIndex, MatchBoundHoldsWhereverTheMatchesLie) {
  constexpr int kCrowded = 40;  // positions whose text value the crowd shares
  NgramIndex::TextSignature text;
  text.has_shingles = true;
  for (int p = 0; p < kMinHashPermutations; ++p) text.sig[p] = 1000 + p;
  uint32_t fresh = 1000000;
  // `crowded` matches among the crowded positions and `other` among the
  // rest, from `from` on; every other value is the document's own.
  auto signature = [&](int crowded, int other, int from) {
    NgramIndex::TextSignature s;
    s.has_shingles = true;
    for (int p = 0; p < kMinHashPermutations; ++p) s.sig[p] = fresh++;
    for (int i = 0; i < crowded; ++i) s.sig[(from + i) % kCrowded] = text.sig[(from + i) % kCrowded];
    for (int i = 0; i < other; ++i) {
      const int p = kCrowded + (from + i) % (kMinHashPermutations - kCrowded);
      s.sig[p] = text.sig[p];
    }
    return s;
  };
  struct Case {
    int crowded, other;
  };
  const Case cases[] = {{26, 0}, {25, 0}, {0, 26}, {0, 25}, {13, 13}, {13, 12},
                        {25, 1}, {24, 1}, {1, 25}, {1, 24}, {40, 0}, {30, 30}};
  for (const Case& c : cases) {
    for (int crowd : {0, 400}) {
      for (int decoys : {0, 60}) {
        NgramIndex index;
        int id = 0;
        auto add = [&](const NgramIndex::TextSignature& s) {
          const std::string name = "d" + std::to_string(id++);
          index.insert(name, name, s);
        };
        for (int i = 0; i < crowd; ++i) add(signature(10, 0, 7 * i));
        for (int j = 0; j < decoys; ++j) add(signature(12 + j % 13, 13 - j % 13, 3 * j));
        add(signature(c.crowded, c.other, 5));
        for (int j = 0; j < decoys; ++j) add(signature(24 - j % 13, 1 + j % 13, 11 * j));
        const bool near = c.crowded + c.other >= 26;
        for (size_t budget : {size_t{0}, size_t{1}, size_t{8}, NgramIndex::kCompareBudget, size_t{100000}}) {
          EXPECT_EQ(index.has_match_of_at_least(text, 26, budget), near)
              << c.crowded << " + " << c.other << " crowd " << crowd << " decoys " << decoys << " budget " << budget;
        }
      }
    }
  }
}

// The first check of an index starts with the documents listed under the
// text's first values, compared by their values, before the full search.
// Its answer is the full search's whatever those documents are: a witness
// at the bound, one a match short, a removed witness (still in the lists
// until a sweep), a document with few matches among the first positions
// (a witness or one short), one listed after more than a batch of others, decoys a match short; with
// the codes in the rows and with most codes kept aside.
TEST(NgramIndex, FirstListedDocumentsAnswerAsTheFullSearch) {
  NgramIndex::TextSignature text;
  text.has_shingles = true;
  for (int p = 0; p < kMinHashPermutations; ++p) text.sig[p] = 1000 + p;
  struct Doc {
    std::vector<std::pair<int, int>> matches;  // (first position, count) runs
    bool removed = false;
  };
  auto many = [](int n, const Doc& d) { return std::vector<Doc>(static_cast<size_t>(n), d); };
  auto with = [](std::vector<Doc> docs, std::initializer_list<Doc> more) {
    docs.insert(docs.end(), more);
    return docs;
  };
  const Doc at_bound{{{0, 26}}}, short_one{{{0, 25}}}, crowd{{{0, 10}}};
  const struct Case {
    const char* name;
    std::vector<Doc> docs;
  } cases[] = {
      {"witness at the bound", {at_bound}},
      {"a match short", {short_one}},
      {"removed witness", {{{{0, 26}}, true}}},
      {"removed witness then a live one", {{{{0, 26}}, true}, at_bound}},
      {"few matches among the first positions", {{{{0, 1}, {100, 25}}}}},
      {"one short, few among the first positions", {{{{0, 1}, {100, 24}}}}},
      {"witness after a crowd", with(many(20, crowd), {at_bound})},
      {"one short after a crowd", with(many(20, crowd), {short_one})},
      {"decoys a match short", many(20, short_one)},
      {"decoys then a witness past the first positions", with(many(20, short_one), {{{{8, 26}}}})},
  };
  uint32_t fresh = 1000000;
  for (const Case& c : cases) {
    for (uint16_t narrow : {NgramIndex::kWideCode, uint16_t{2}}) {
      NgramIndex index(narrow);
      bool near = false;
      for (size_t i = 0; i < c.docs.size(); ++i) {
        NgramIndex::TextSignature s;
        s.has_shingles = true;
        for (int p = 0; p < kMinHashPermutations; ++p) s.sig[p] = fresh++;
        int same = 0;
        for (const auto& [from, count] : c.docs[i].matches) {
          for (int p = from; p < from + count; ++p) s.sig[p] = text.sig[p];
          same += count;
        }
        const std::string id = "d" + std::to_string(i);
        index.insert(id, id, s);
        if (c.docs[i].removed) {
          index.remove(id);
        } else {
          near |= same >= 26;
        }
      }
      EXPECT_EQ(index.has_match_of_at_least(text, 26), near) << c.name << " narrow " << narrow;
    }
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Bulk insertion answers every query as one insert() per entry would: later
// entries for an id replace earlier ones, texts without shingles stay out,
// and ids indexed before the call are replaced too; into an empty index (the
// open) as into one that holds documents.
TEST(NgramBulkInsert, MatchesInsertingOneByOne) {
  std::mt19937 rng(3);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa", "rho"};
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 600; ++i) {
    std::string text;
    for (int w = 0; w < 6; ++w) text += std::string(words[rng() % 8]) + " ";
    entries.emplace_back("id" + std::to_string(rng() % 400), i % 50 == 0 ? "  !! " : text);
  }
  for (const bool held_before : {true, false}) {
  std::map<std::string, std::string> live;
  if (held_before) live = {{"id1", "kept from before the call unless replaced"}, {"old", "kept from before the call"}};
  for (const auto& [id, text] : entries) live[id] = text;
  std::vector<NgramIndex::Entry> views;
  for (const auto& [id, text] : entries) views.push_back({id, text});
  std::vector<std::string> queries = {"kept from before the call", "alpha beta gamma", "omega sigma kappa rho"};
  for (int i = 0; i < 20; ++i) queries.push_back(entries[rng() % entries.size()].second);

  // Codes in the rows, and (a bound of 3) nearly all kept aside.
  for (uint16_t narrow : {NgramIndex::kWideCode, uint16_t{3}}) {
    NgramIndex one_by_one(narrow), bulk(narrow);
    for (NgramIndex* idx : {&one_by_one, &bulk}) {
      if (!held_before) continue;
      idx->insert("id1", "kept from before the call unless replaced");
      idx->insert("old", "kept from before the call");
    }
    for (const auto& [id, text] : entries) one_by_one.insert(id, text);
    bulk.insert_all(views);

    ASSERT_EQ(bulk.size(), one_by_one.size());
    for (const auto& [id, text] : entries) EXPECT_EQ(bulk.content_hash(id), one_by_one.content_hash(id)) << id;
    for (const std::string& q : queries) EXPECT_EQ(bulk.query(q, 1000), one_by_one.query(q, 1000)) << q;
    // Each indexed document's signature reads back as its text's.
    for (const NgramIndex* idx : {&one_by_one, &bulk}) {
      size_t seen = 0;
      idx->visit_signatures([&](std::string_view id, const CompactSignature& s) {
        CompactSignature want;
        compact_signature(shingle_text(live.at(std::string(id))), want);
        EXPECT_EQ(s, want) << id << " narrow " << narrow;
        ++seen;
      });
      EXPECT_EQ(seen, idx->size());
    }
  }
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The query against a model that compares every indexed signature with the
// query's: a short query over a small alphabet meets most documents, a
// query over a large one few; both must give the head of the model's ranking.
TEST(NgramQuery, MatchesComparingEverySignature) {
  struct Corpus {
    std::string name;
    int alphabet;
    int size;
  };
  // The large corpus spans three blocks of 65,536 documents, which a query
  // that meets most documents counts side by side.
  for (const Corpus& c :
       {Corpus{"dense", 3, 400}, Corpus{"sparse", 26, 400}, Corpus{"dense, three blocks", 3, 140000}}) {
    NgramIndex index;
    std::map<std::string, std::string> texts;
    std::mt19937 rng(5);
    for (int i = 0; i < c.size; ++i) {
      std::string t;
      for (int j = 0; j < 30; ++j) t += static_cast<char>('a' + rng() % c.alphabet);
      const std::string id = "d" + std::to_string(i);
      texts[id] = t;
      index.insert(id, t);
    }
    for (int i = 0; i < c.size; i += 9) {
      index.remove("d" + std::to_string(i));
      texts.erase("d" + std::to_string(i));
    }
    for (const std::string& q : {texts.begin()->second.substr(0, 8), texts.begin()->second}) {
      CompactSignature qs;
      compact_signature(shingle_text(q), qs);
      std::vector<std::tuple<float, std::optional<uint64_t>, std::string>> model;
      for (const auto& [id, t] : texts) {
        CompactSignature s;
        compact_signature(shingle_text(t), s);
        int same = 0;
        for (int p = 0; p < kMinHashPermutations; ++p) same += s[p] == qs[p];
        if (same) model.emplace_back(static_cast<float>(same) / kMinHashPermutations, index.content_hash(id), id);
      }
      std::sort(model.begin(), model.end(), [](const auto& a, const auto& b) {
        return ngram_hit_order(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<0>(b), std::get<1>(b),
                               std::get<2>(b));
      });
      for (size_t limit : {1, 10, 50, 1000}) {
        RankedList want;
        for (size_t i = 0; i < std::min(limit, model.size()); ++i)
          want.emplace_back(std::get<2>(model[i]), std::get<0>(model[i]));
        EXPECT_EQ(index.query(q, limit), want) << c.name << " query " << q << " limit " << limit;
      }
    }
  }
}

// The lists of growing limits read from one count are those of a query of
// each limit, and the counts are left clear for the next query, also when
// the reader stops by throwing.
TEST(NgramQuery, EachLimitFromOneCountIsTheQueryOfThatLimit) {
  for (int alphabet : {3, 26}) {  // most documents met, and few
    NgramIndex index;
    std::vector<std::string> texts;
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
      std::string t;
      for (int j = 0; j < 24; ++j) t += static_cast<char>('a' + rng() % alphabet);
      texts.push_back(t);
      index.insert("d" + std::to_string(i), t);
    }
    for (int i = 0; i < 3000; i += 7) index.remove("d" + std::to_string(i));
    for (const std::string& q : {texts[1], texts[2].substr(0, 6), std::string("zzzz")}) {
      std::vector<std::pair<size_t, RankedList>> seen;
      index.query_limits(q, 2, [&](RankedList& hits, size_t limit) -> size_t {
        seen.emplace_back(limit, hits);
        return limit < 4000 ? 5 * limit : 0;
      });
      ASSERT_EQ(seen.size(), 6u);
      for (const auto& [limit, hits] : seen)
        EXPECT_EQ(hits, index.query(q, limit)) << alphabet << " " << q << " limit " << limit;
      const RankedList whole = index.query(q, 100);
      EXPECT_THROW(index.query_limits(q, 3, [](RankedList&, size_t) -> size_t { throw std::runtime_error("stop"); }),
                   std::runtime_error);
      EXPECT_EQ(index.query(q, 100), whole) << alphabet << " " << q;
    }
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Inserts, re-inserts under new texts and removals, many more removals than
// the retired numbers allowed before a sweep, over texts that share one of
// three sentences (long shared bucket lists): the queries and the match
// bound must give what comparing every live document's signature gives.
TEST(NgramRemoval, QueriesMatchComparingEveryLiveSignature) {
  // The last runs keep most codes aside (a bound of 4), or every code (0).
  for (const auto& [seed, narrow] : {std::pair<unsigned, uint16_t>{1u, NgramIndex::kWideCode},
                                     {2u, NgramIndex::kWideCode}, {3u, NgramIndex::kWideCode}, {4u, 4}, {5u, 0}}) {
    std::mt19937 rng(seed);
    std::vector<std::string> words(200);
    for (std::string& w : words)
      for (int i = 0; i < 4 + static_cast<int>(rng() % 4); ++i) w += static_cast<char>('a' + rng() % 26);
    auto words_of = [&](int n) {
      std::string t;
      for (int i = 0; i < n; ++i) t += words[rng() % words.size()] + " ";
      return t;
    };
    const std::vector<std::string> shared = {words_of(12), words_of(12), words_of(12)};
    auto text = [&] { return shared[rng() % 3] + words_of(1 + static_cast<int>(rng() % 4)); };

    NgramIndex index(narrow);
    std::map<std::string, std::string> live;
    std::map<std::string, CompactSignature> sigs;
    auto signature = [&](const std::string& t) {
      if (auto it = sigs.find(t); it != sigs.end()) return it->second;
      CompactSignature s;
      compact_signature(shingle_text(t), s);
      return sigs[t] = s;
    };
    auto check = [&](int step) {
      ASSERT_EQ(index.size(), live.size()) << "seed " << seed << " step " << step;
      std::vector<std::string> queries = {shared[0], words_of(6), live.empty() ? words_of(3) : live.begin()->second};
      for (const std::string& q : queries) {
        const CompactSignature qs = signature(q);
        std::vector<std::tuple<float, std::optional<uint64_t>, std::string>> model;
        int best = 0;
        for (const auto& [id, t] : live) {
          const CompactSignature s = signature(t);
          int same = 0;
          for (int p = 0; p < kMinHashPermutations; ++p) same += s[p] == qs[p];
          best = std::max(best, same);
          if (same) model.emplace_back(static_cast<float>(same) / kMinHashPermutations, XXH3_64bits(t.data(), t.size()), id);
        }
        std::sort(model.begin(), model.end(), [](const auto& a, const auto& b) {
          return ngram_hit_order(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<0>(b), std::get<1>(b),
                                 std::get<2>(b));
        });
        for (size_t limit : {1, 25, 1000}) {
          RankedList want;
          for (size_t i = 0; i < std::min(limit, model.size()); ++i)
            want.emplace_back(std::get<2>(model[i]), std::get<0>(model[i]));
          ASSERT_EQ(index.query(q, limit), want) << "seed " << seed << " step " << step << " limit " << limit;
        }
        for (int bound : {1, 40, std::max(best, 1), best + 1})
          for (size_t budget : {size_t{0}, size_t{8}, NgramIndex::kCompareBudget})
            ASSERT_EQ(index.has_match_of_at_least(q, bound, budget), best >= bound)
                << "seed " << seed << " step " << step << " bound " << bound;
      }
    };
    for (int step = 0; step < 6000; ++step) {
      const std::string id = "d" + std::to_string(rng() % 400);
      if (rng() % 5 < 2) {
        index.remove(id);
        live.erase(id);
      } else {
        const std::string t = text();
        index.insert(id, t);
        live[id] = t;
        EXPECT_EQ(index.content_hash(id), XXH3_64bits(t.data(), t.size()));
      }
      if (step % 300 == 0 || step == 5999) check(step);
    }
    for (auto it = live.begin(); it != live.end();) {
      index.remove(it->first);
      it = live.erase(it);
    }
    check(6000);
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Texts of random letters hold a different value at a position nearly
// every time, so the codes of the values pass one byte: two documents whose
// codes agree in the low byte and not the high one must not count as equal
// there, neither in the novelty check nor in the pairs.
TEST(NgramCodes, CodesPastOneByteCountOnlyWhenWhole) {
  std::mt19937 rng(17);
  auto letters = [&](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += static_cast<char>('a' + rng() % 26);
    return t;
  };
  auto mutate = [&](std::string t, int changes) {
    for (int c = 0; c < changes; ++c) t[rng() % t.size()] = static_cast<char>('a' + rng() % 26);
    return t;
  };
  NgramIndex index;
  std::vector<std::pair<std::string, CompactSignature>> docs;
  auto signature = [](const std::string& t) {
    CompactSignature s;
    compact_signature(shingle_text(t), s);
    return s;
  };
  std::vector<std::string> bases;
  for (int i = 0; i < 1500; ++i) {
    const std::string t = i % 3 == 0 || bases.empty() ? letters(36) : mutate(bases[rng() % bases.size()], 1 + rng() % 6);
    if (i % 3 == 0) bases.push_back(t);
    const std::string id = "d" + std::to_string(i);
    index.insert(id, t);
    docs.emplace_back(id, signature(t));
  }
  std::set<uint32_t> at_first;
  for (const auto& [id, s] : docs) at_first.insert(s[0]);
  ASSERT_GT(at_first.size(), 512u);

  for (int qi = 0; qi < 60; ++qi) {
    const std::string q = qi % 4 == 0 ? letters(36) : mutate(bases[rng() % bases.size()], 1 + rng() % 8);
    const CompactSignature qs = signature(q);
    int best = 0;
    for (const auto& [id, s] : docs) {
      int same = 0;
      for (int p = 0; p < kMinHashPermutations; ++p) same += s[p] == qs[p];
      best = std::max(best, same);
    }
    for (int bound : {std::max(best - 1, 1), std::max(best, 1), best + 1})
      for (size_t budget : {size_t{0}, size_t{8}, NgramIndex::kCompareBudget})
        ASSERT_EQ(index.has_match_of_at_least(q, bound, budget), best >= bound)
            << q << " bound " << bound << " budget " << budget;
  }

  for (int min_equal : {20, 60}) {
    std::vector<std::tuple<std::string, std::string, uint32_t>> want, got;
    for (size_t i = 0; i < docs.size(); ++i)
      for (size_t j = i + 1; j < docs.size(); ++j) {
        uint32_t same = 0;
        for (int p = 0; p < kMinHashPermutations; ++p) same += docs[i].second[p] == docs[j].second[p];
        if (static_cast<int>(same) >= min_equal) want.emplace_back(docs[i].first, docs[j].first, same);
      }
    for (const auto& p : index.similar_pairs(min_equal)) got.emplace_back(p.first, p.second, p.equal_positions);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "min_equal " << min_equal;
    EXPECT_FALSE(want.empty());
  }
}

TEST_F(NgramFixture, ReadyMadeScratchFindsTheSame) {
  const char* const words[] = {"alpha", "beta", "gamma", "delta", "echo", "fox"};
  const std::vector<std::string> texts = texts_of_words(300, words, 4, 32);
  for (size_t i = 0; i < texts.size(); ++i) add("n" + std::to_string(i), texts[i]);
  const char* const queries[] = {"alpha beta gamma delta", "fox echo", "nothing like it at all"};
  expect_ready_made_scratch_finds_the_same(
      queries, {0, 1, 150, 300, 1200}, [](size_t n) { NgramIndex::stock_query_scratch(n); },
      [&](const char* q) { return collect(q, 20); });
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// An insert shared between threads leaves the index exactly as insert()
// does: the same checkpoint bytes (numbers, rows, bucket tables and lists,
// codes aside) and the same answers, whichever thread files which blocks.
TEST(NgramSharedInsert, LeavesTheIndexAsInsertDoes) {
  std::mt19937 rng(29);
  const char* words[] = {"ferry", "dawn", "north", "kiln", "glaze", "chart", "bridge", "mile"};
  // Inserts in order: new ids, near-copies sharing long lists, ids
  // replaced by another text and by one without shingles, texts without
  // shingles for new ids.
  std::vector<std::pair<std::string, std::string>> inserts;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (int w = 0; w < 5 + static_cast<int>(rng() % 4); ++w) text += std::string(words[rng() % 8]) + " ";
    const std::string id = "n" + std::to_string(rng() % 300);
    inserts.emplace_back(id, i % 37 == 0 ? " ,;; " : text);
  }
  enum class Mode { kOwnerAlone, kHelperFirst, kHelperThread };
  for (uint16_t narrow : {NgramIndex::kWideCode, uint16_t{3}}) {
    for (Mode mode : {Mode::kOwnerAlone, Mode::kHelperFirst, Mode::kHelperThread}) {
      SCOPED_TRACE(testing::Message() << "narrow " << narrow << " mode " << static_cast<int>(mode));
      auto table = std::make_shared<RecordIdTable>();
      NgramIndex plain(narrow), shared(narrow);
      plain.share_ids(table);
      shared.share_ids(table);
      for (const auto& [id, text] : inserts) {
        plain.insert(id, text);
        NgramIndex::TextSignature signed_text;
        NgramIndex::sign(text, signed_text);
        NgramIndex::SharedInsert share;
        switch (mode) {
          case Mode::kOwnerAlone:
            share.begin(shared, id, text, signed_text);
            share.finish();
            break;
          case Mode::kHelperFirst:
            share.begin(shared, id, text, signed_text);
            share.help();
            share.finish();
            break;
          case Mode::kHelperThread: {
            // Started before begin(): the helper waits for it, or for the
            // word that there is nothing to file.
            std::thread helper([&share] { share.help(); });
            share.begin(shared, id, text, signed_text);
            share.finish();
            helper.join();
            break;
          }
        }
      }
      ASSERT_EQ(shared.size(), plain.size());
      std::vector<uint32_t> places(table->limit(), DocIds::kNoPlace);
      uint32_t place = 0;
      for (const auto& [id, text] : std::map<std::string, std::string>(inserts.begin(), inserts.end()))
        if (const auto t = table->find(id)) places[*t] = place++;
      CheckpointSink want, got;
      plain.save_checkpoint(want, places);
      shared.save_checkpoint(got, places);
      EXPECT_TRUE(want.bytes() == got.bytes());

      std::vector<std::string> queries = {"ferry dawn north kiln", "glaze chart", "nothing of the kind"};
      for (int q = 0; q < 20; ++q) queries.push_back(inserts[rng() % inserts.size()].second);
      for (const std::string& q : queries) {
        EXPECT_EQ(shared.query(q, 50), plain.query(q, 50)) << q;
        for (int bound : {40, 100, 128})
          EXPECT_EQ(shared.has_match_of_at_least(q, bound), plain.has_match_of_at_least(q, bound)) << q;
      }
      auto pairs = [](const NgramIndex& index) {
        std::vector<std::tuple<std::string, std::string, uint32_t>> out;
        for (const auto& p : index.similar_pairs(60)) out.emplace_back(p.first, p.second, p.equal_positions);
        return out;
      };
      EXPECT_EQ(pairs(shared), pairs(plain));
      EXPECT_FALSE(pairs(plain).empty());
    }
  }
}

}  // namespace
}  // namespace vesk
