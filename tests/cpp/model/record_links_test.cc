#include "model/record_links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/json_codec.h"
#include "model/record.h"
#include "model/record_json.h"

namespace vesk {
namespace {

// A target id of any form: canonical ids (12 lower-case hex digits, some
// sharing long prefixes), and texts held otherwise that sort among them.
std::string random_key(std::mt19937& rng) {
  static const std::string kOdd[] = {"",           "0",           "0000000000ff0", "00000000001",
                                     "00000000001g", "00000000001F", "abcdefg",       "abcdefgh",
                                     "fffffffffffff", "\xff",       "k7",            "0000000000a"};
  switch (rng() % 4) {
    case 0: {
      static const char kHex[] = "0123456789abcdef";
      std::string id(10, '0');
      id.push_back(kHex[rng() % 3]);
      id.push_back(kHex[rng() % 16]);
      return id;
    }
    case 1:
      return kOdd[rng() % std::size(kOdd)];
    default: {
      std::string key(rng() % 2 ? "k" : "a-much-longer-target-id-");
      return key.append(std::to_string(rng() % 40));
    }
  }
}

// The two views of one set of links against two independent ordered maps fed
// the same random edits: each view lists, counts and finds exactly what its
// map holds, whatever the other side does, over keys of every form.
TEST(RecordLinks, ViewsAgreeWithTwoIndependentMapsOnRandomEdits) {
  std::mt19937 rng(11);
  Record r;
  std::map<std::string, float> weights;
  std::map<std::string, std::string> types;
  const std::string kinds[] = {"associative", "causal", "", "a-relation-type-longer-than-inline"};
  auto check = [&](int step) {
    ASSERT_EQ(r.connections.size(), weights.size()) << step;
    ASSERT_EQ(r.connection_types.size(), types.size()) << step;
    auto w = weights.begin();
    for (const auto& [k, v] : r.connections) {
      ASSERT_EQ(k.view(), w->first) << step;
      ASSERT_EQ(v, w->second) << step;
      ++w;
    }
    auto t = types.begin();
    for (const auto& [k, v] : r.connection_types) {
      ASSERT_EQ(k.view(), t->first) << step;
      ASSERT_EQ(v.view(), t->second) << step;
      ++t;
    }
    // Each entry holds at least one side; no entry outlives both.
    std::map<std::string, int> keys;
    for (const auto& [k, v] : weights) keys[k];
    for (const auto& [k, v] : types) keys[k];
    ASSERT_EQ(r.links().size(), keys.size()) << step;
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string key = random_key(rng);
    const float v = static_cast<float>(rng() % 100) / 100.0f;
    const std::string& kind = kinds[rng() % 4];
    switch (rng() % 16) {
      case 0:
        r.connections.insert_or_assign(key, v);
        weights.insert_or_assign(key, v);
        break;
      case 1:
        EXPECT_EQ(r.connections.try_emplace(key, v).second, weights.try_emplace(key, v).second);
        break;
      case 2:
        EXPECT_EQ(r.connections.erase(key), weights.erase(key));
        break;
      case 3:
        r.connections[key] += 0.25f;
        weights[key] += 0.25f;
        break;
      case 4:
        r.connection_types.insert_or_assign(key, kind);
        types.insert_or_assign(key, kind);
        break;
      case 5:
        EXPECT_EQ(r.connection_types.try_emplace(key, kind).second, types.try_emplace(key, kind).second);
        break;
      case 6:
        EXPECT_EQ(r.connection_types.erase(key), types.erase(key));
        break;
      case 7: {
        // Appended above every key held, or not ("z10" < "z9").
        const std::string last = "z" + std::to_string(step % 97);
        r.connections.append_or_assign(last, v);
        weights.insert_or_assign(last, v);
        r.connection_types.append_or_assign(last, kind);
        types.insert_or_assign(last, kind);
        break;
      }
      case 8:
        for (auto&& [k, w] : r.connections) w *= 0.5f;
        for (auto& [k, w] : weights) w *= 0.5f;
        break;
      case 9: {
        auto odd = [](const auto& e) { return e.first.size() % 2 == 1; };
        EXPECT_EQ(erase_if(r.connections, odd), std::erase_if(weights, odd));
        break;
      }
      case 10: {
        auto causal = [](const auto& e) { return e.second == "causal"; };
        EXPECT_EQ(erase_if(r.connection_types, causal), std::erase_if(types, causal));
        break;
      }
      case 11: {
        auto it = r.connections.find(key);
        EXPECT_EQ(it != r.connections.end(), weights.contains(key));
        if (it != r.connections.end()) {
          EXPECT_EQ(it->second, weights.at(key));
          r.connections.erase(it);
          weights.erase(key);
        }
        auto t = r.connection_types.find(key);
        EXPECT_EQ(t != r.connection_types.end(), types.contains(key));
        if (t != r.connection_types.end()) {
          EXPECT_EQ(t->second.view(), types.at(key));
        }
        break;
      }
      case 14:
        r.connection_types[key] = kind;  // added as the empty type, then set
        types[key] = kind;
        EXPECT_TRUE(r.connection_types[key] == kind);
        break;
      case 12: {
        // Both sides at once (one search); above every key held, appended.
        const std::string target = rng() % 2 ? key : "z" + std::to_string(step % 97);
        EXPECT_TRUE(r.set_connection(target, v, kind));
        weights.insert_or_assign(target, v);
        types.insert_or_assign(target, kind);
        break;
      }
      case 13:
        if (rng() % 8 == 0) {
          r.connections.clear();
          weights.clear();
        }
        break;
      default:
        if (rng() % 8 == 0) {
          r.connection_types.clear();
          types.clear();
        }
    }
    check(step);
    if (step % 1000 == 999) {
      // A copy lists what the record lists; a moved record keeps it.
      Record copy = r;
      ASSERT_EQ(copy, r) << step;
      Record moved = std::move(copy);
      ASSERT_TRUE(std::equal(moved.connections.begin(), moved.connections.end(), weights.begin(), weights.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }))
          << step;
    }
  }
}

// Copies and moves carry the links, and each record's views stay its own.
TEST(RecordLinks, CopiedAndMovedRecordsKeepTheirOwnViews) {
  Record a;
  a.set_connection("b", 0.5f, "causal");
  a.connections.insert_or_assign("w-only", 0.25f);
  a.connection_types.insert_or_assign("t-only", InternedString("x"));
  Record copy = a;
  EXPECT_EQ(copy, a);
  copy.connections.erase("b");
  EXPECT_EQ(a.connections.size(), 2u);
  EXPECT_EQ(copy.connections.size(), 1u);
  EXPECT_NE(copy, a);
  Record moved = std::move(copy);
  EXPECT_EQ(moved.connections.size(), 1u);
  EXPECT_EQ(moved.connection_types.size(), 2u);
  EXPECT_TRUE(copy.connections.empty());  // NOLINT: a moved-from record has no links
  EXPECT_TRUE(copy.connection_types.empty());
  copy = a;
  EXPECT_EQ(copy, a);
  moved.connections = a.connections;  // copies one side, leaves the other
  EXPECT_EQ(moved.connections, a.connections);
  EXPECT_EQ(moved.connection_types, (ConnectionTypeMap{{"b", "causal"}, {"t-only", "x"}}));
}

// Links left encoded: a source that decodes each token to its own links,
// counting the decodes and the holds let go of.
class CountingSource final : public PendingLinkSource {
 public:
  void decode(uint64_t token, std::vector<LinkEntry>& into) const override {
    decodes.fetch_add(1);
    for (uint64_t i = 0; i < token; ++i) {
      std::string name = "t";
      name += std::to_string(100 + i);
      into.push_back(LinkEntry{LinkTarget(name), 0.5f,
                               LinkEntry::kWeightBit | (i % 2 ? LinkEntry::kTypeBit | InternedString("x").number() : 0)});
    }
  }
  void release() noexcept override { releases.fetch_add(1); }
  mutable std::atomic<int> decodes{0};
  std::atomic<int> releases{0};
};

void leave(Record& r, CountingSource& source, uint64_t token) {
  r.links().set_pending(&source, token, static_cast<uint32_t>(token), static_cast<uint32_t>(token / 2));
}

// The links of a record as plain maps, read through const views only.
struct LinksSeen {
  std::map<std::string, float> weights;
  std::map<std::string, std::string> types;
  friend bool operator==(const LinksSeen&, const LinksSeen&) = default;
};
LinksSeen seen(const Record& r) {
  LinksSeen out;
  for (const auto& [k, w] : r.connections) out.weights.emplace(k.str(), w);
  for (const auto& [k, t] : r.connection_types) out.types.emplace(k.str(), std::string(t.view()));
  return out;
}

// A copy shares its links' entries with the record it was copied from until
// one of the two changes them, through whichever way in: each edit, made on
// the copy or on the original (plain, or with its links still encoded),
// changes that one alone, as it changes a record that never shared; and
// reads, however reached, leave the entries shared.
TEST(RecordLinks, CopiesShareEntriesUntilEitherChangesThem) {
  const std::string kLong = "a-target-id-held-in-a-heap-block";
  auto fill = [&](Record& r) {
    r.set_connection("00000000000a", 0.5f, "causal");
    r.set_connection("00000000000b", 0.25f, "associative");
    r.connections.insert_or_assign(kLong, 0.75f);
    r.connection_types.insert_or_assign("t-only", InternedString("contradicts"));
  };
  // The same links left encoded.
  class FilledSource final : public PendingLinkSource {
   public:
    explicit FilledSource(std::function<void(Record&)> fill) : fill_(std::move(fill)) {}
    void decode(uint64_t, std::vector<LinkEntry>& into) const override {
      Record r;
      fill_(r);
      into = r.links().entries();
    }
    void release() noexcept override {}

   private:
    std::function<void(Record&)> fill_;
  } source(fill);
  auto make = [&](Record& r, bool encoded) {
    if (encoded) {
      r.links().set_pending(&source, 1, 3, 3);
    } else {
      fill(r);
    }
  };
  struct Edit {
    const char* name;
    std::function<void(Record&)> apply;
  };
  const std::vector<Edit> edits = {
      {"set", [](Record& r) { r.set_connection("00000000000c", 0.125f, "causal"); }},
      {"set over a held link", [](Record& r) { r.set_connection("00000000000a", 0.875f, "associative"); }},
      {"insert_or_assign a weight", [](Record& r) { r.connections.insert_or_assign("00000000000b", 1.0f); }},
      {"insert_or_assign a type", [](Record& r) { r.connection_types.insert_or_assign("new", InternedString("x")); }},
      {"try_emplace", [](Record& r) { r.connections.try_emplace("fresh", 0.5f); }},
      {"operator[] of a weight", [](Record& r) { r.connections["00000000000a"] += 0.25f; }},
      {"operator[] of a type", [](Record& r) { r.connection_types["00000000000b"] = InternedString("x"); }},
      {"erase a weight", [](Record& r) { r.connections.erase("00000000000a"); }},
      {"erase a long target", [&](Record& r) { r.connections.erase(kLong); }},
      {"erase through an iterator a const read found",
       [](Record& r) { r.connections.erase(std::as_const(r).connections.find("00000000000b")); }},
      {"erase a type through an iterator",
       [](Record& r) { r.connection_types.erase(r.connection_types.find("t-only")); }},
      {"erase_if on weights", [](Record& r) { erase_if(r.connections, [](const auto& e) { return e.second < 0.6f; }); }},
      {"erase_if on types (drop of a type)",
       [](Record& r) { erase_if(r.connection_types, [](const auto& e) { return e.second == "causal"; }); }},
      {"clear the weights", [](Record& r) { r.connections.clear(); }},
      {"clear the types", [](Record& r) { r.connection_types.clear(); }},
      {"a weight assigned through an iterator", [](Record& r) {
         for (auto&& [k, w] : r.connections) w *= 0.5f;
       }},
      {"a weight assigned through find", [](Record& r) { r.connections.find("00000000000b")->second = 0.0f; }},
      {"assign the weights of another record", [](Record& r) {
         Record other;
         other.connections.insert_or_assign("other", 0.5f);
         r.connections = other.connections;
       }},
      {"assign another record", [](Record& r) { r = Record(); }},
  };
  for (const bool encoded : {false, true}) {
    for (const bool edit_the_copy : {true, false}) {
      for (const Edit& edit : edits) {
        SCOPED_TRACE(std::string(edit.name) + (edit_the_copy ? ", on the copy" : ", on the original") +
                     (encoded ? ", encoded" : ""));
        Record original;
        make(original, encoded);
        const LinksSeen before = seen(original);
        Record copy = original;
        ASSERT_TRUE(copy.links().shares_entries_with(original.links()));
        // The same edit on a record that never shared.
        Record alone;
        make(alone, encoded);
        edit.apply(alone);
        edit.apply(edit_the_copy ? copy : original);
        const Record& edited = edit_the_copy ? copy : original;
        const Record& other = edit_the_copy ? original : copy;
        EXPECT_EQ(seen(other), before);
        EXPECT_EQ(seen(edited), seen(alone));
        EXPECT_EQ(edited, alone);
        EXPECT_FALSE(copy.links().shares_entries_with(original.links()));
      }
    }
  }

  // Reads of every kind, and edits that change nothing, leave the entries
  // shared, and a copy of the copy shares them too.
  Record original;
  fill(original);
  Record copy = original;
  const Record& read = copy;
  EXPECT_EQ(read.connections.at("00000000000a"), 0.5f);
  EXPECT_TRUE(read.connections.contains(kLong));
  EXPECT_EQ(read.connection_types.find("t-only")->second, "contradicts");
  EXPECT_EQ(read.connection_types.count("absent"), 0u);
  EXPECT_EQ(std::distance(read.connections.begin(), read.connections.end()), 3);
  EXPECT_EQ(read.links().entries().size(), 4u);
  EXPECT_EQ(copy.connections.erase("absent"), 0u);
  EXPECT_EQ(copy.connection_types.erase("absent"), 0u);
  EXPECT_EQ(erase_if(copy.connections, [](const auto& e) { return e.second > 2.0f; }), 0u);
  EXPECT_EQ(copy, original);
  copy.links().shrink_to_fit();
  Record third = copy;
  EXPECT_TRUE(copy.links().shares_entries_with(original.links()));
  EXPECT_TRUE(third.links().shares_entries_with(original.links()));
  Record moved = std::move(copy);
  EXPECT_TRUE(moved.links().shares_entries_with(original.links()));
  original.connections.erase("00000000000a");
  EXPECT_TRUE(moved.links().shares_entries_with(third.links()));
  EXPECT_EQ(moved.connections.size(), 3u);
}

// Copies of one record made, edited and let go of on several threads at
// once: each thread's copies see only their own edits, and the record
// keeps its links.
TEST(RecordLinks, SharedEntriesAreCopiedAndLetGoOfOnManyThreads) {
  Record original;
  for (int i = 0; i < 40; ++i) original.set_connection("t" + std::to_string(100 + i), 0.5f, "associative");
  const LinksSeen before = seen(original);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string mine = "mine-";
      mine += std::to_string(t);
      for (int round = 0; round < 500; ++round) {
        Record copy = original;
        Record second = copy;
        copy.connections.insert_or_assign(mine, static_cast<float>(round));
        if (copy.connections.size() != 41 || second.connections.size() != 40 ||
            copy.connections.at(mine) != static_cast<float>(round))
          ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(seen(original), before);
}

// Each record holding encoded links lets go of its hold exactly once, whether
// it decodes them, is copied, moved, assigned over or destroyed; counts are
// known before the decode, which many readers at once run once.
TEST(RecordLinks, LinksLeftEncodedAreDecodedOnceAndLetGoOfOnce) {
  CountingSource source;
  {
    Record a, b, c, d;
    leave(a, source, 4);
    leave(b, source, 3);
    leave(c, source, 2);
    leave(d, source, 5);
    EXPECT_EQ(a.connections.size(), 4u);
    EXPECT_EQ(a.connection_types.size(), 2u);
    EXPECT_EQ(source.decodes, 0) << "counts without a decode";
    Record copy = a;  // decodes a
    EXPECT_EQ(source.decodes, 1);
    EXPECT_EQ(source.releases, 1);
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.connections.at("t103"), 0.5f);
    Record moved = std::move(b);  // the hold moves with the links
    EXPECT_EQ(source.releases, 1);
    moved = copy;  // assigned over: let go of undecoded
    EXPECT_EQ(source.decodes, 1);
    EXPECT_EQ(source.releases, 2);
    EXPECT_EQ(moved.connections.size(), 4u);
    c = Record();  // likewise
    EXPECT_EQ(source.releases, 3);

    std::vector<std::thread> readers;
    std::atomic<size_t> seen{0};
    for (int t = 0; t < 8; ++t) {
      readers.emplace_back([&] { seen += std::distance(d.connection_types.begin(), d.connection_types.end()); });
    }
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(seen, 8u * 2u);
    EXPECT_EQ(source.decodes, 2);
    EXPECT_EQ(source.releases, 4);
    Record e;
    leave(e, source, 1);
  }
  EXPECT_EQ(source.decodes, 2);
  EXPECT_EQ(source.releases, 5) << "destroyed undecoded";
}

// A record whose weights and types name different targets (a file may hold
// either side alone) reads back and writes the very bytes it was read from.
TEST(RecordLinks, RecordJsonWithDifferingKeySetsRoundTrips) {
  Record r;
  r.id = "abc";
  r.connections.insert_or_assign("both", 0.5f);
  r.connections.insert_or_assign("weight-only-with-a-long-id", 0.125f);
  r.connection_types.insert_or_assign("both", InternedString("associative"));
  r.connection_types.insert_or_assign("a-type-only", InternedString(""));
  // Canonical ids among other texts: an upper-case one, an empty one.
  r.connections.insert_or_assign("0000000000A0", 0.75f);
  r.connections.insert_or_assign("00000000000a", 0.25f);
  r.connection_types.insert_or_assign("00000000000a", InternedString("causal"));
  r.connection_types.insert_or_assign("", InternedString("causal"));
  std::string json;
  serialize_record(r, json);
  EXPECT_NE(
      json.find(
          R"("connections":{"00000000000a":0.25,"0000000000A0":0.75,"both":0.5,"weight-only-with-a-long-id":0.125})"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("connection_types":{"":"causal","00000000000a":"causal","a-type-only":"","both":"associative"})"),
            std::string::npos)
      << json;
  auto back = json_parse<Record>(json);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, r);
  std::string again;
  serialize_record(*back, again);
  EXPECT_EQ(again, json);
}

}  // namespace
}  // namespace vesk
