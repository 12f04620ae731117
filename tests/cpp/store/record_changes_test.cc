#include "store/record_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/fixed_env.h"
#include "base/one_cpu_thread.h"
#include "model/record_json.h"
#include "storage/crypto.h"
#include "storage/journal_walk.h"
#include "storage/key_file.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"
#include "store/vesk_test_access.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::FixedEnv;
using testing::TempDir;

// Everything the tables and indexes of a store say about its records, read
// through their own queries; two stores that hold the same records must
// give equal views however their tables were built.
struct View {
  std::vector<std::string> ids;  // the map's order
  std::map<std::string, std::string> records;  // as JSON
  std::map<std::string, std::vector<std::string>> by_tag;
  std::map<std::string, std::string> id_map;
  std::vector<std::string> identity_ids;
  std::map<std::string, bool> windowed;
  std::map<std::string, std::vector<std::string>> twins;
  std::map<std::string, RankedList> ngram, bm25;
  std::set<std::string> sdr_ids;
  // The records holding an entity id, and those under each value, in map
  // order, as the metadata value index answers.
  std::vector<std::string> entities;
  std::map<std::string, std::vector<std::string>> by_entity_id;
  bool operator==(const View&) const = default;
};

const std::vector<std::string> kTags = {"kiln", "glaze", "clay", "wheel"};
const std::vector<std::string> kNamespaces = {"default", "work", "home"};
const std::vector<std::string> kEntityIds = {"e1", "e2", "e3"};

std::vector<std::string> ids_of(const std::vector<const Record*>& records) {
  std::vector<std::string> ids;
  for (const Record* r : records) ids.push_back(r->id);
  return ids;
}

View view_of(Vesk& v) {
  View out;
  {
    auto map = v.record_state().records.read();
    for (const auto& [id, r] : *map) {
      out.ids.push_back(id);
      // The open pins a record its log entry calls user core (Domain and
      // Identity): a load-time repair, not a table of the seam.
      Record shown = r;
      shown.pinned = false;
      serialize_record(shown, out.records[id]);
    }
  }
  {
    auto map = v.record_state().records.read();
    auto duplicates = v.record_state().duplicates.read();
    for (const auto& [id, r] : *map) {
      auto c = duplicates->candidates(r.content);
      std::vector<std::string> ids(c.begin(), c.end());
      std::sort(ids.begin(), ids.end());
      out.twins[id] = ids;
    }
  }
  {
    auto index = v.record_state().recall_index.read();
    out.identity_ids.assign(index->identity_ids().begin(), index->identity_ids().end());
    std::sort(out.identity_ids.begin(), out.identity_ids.end());
    for (const std::string& ns : kNamespaces) out.windowed[ns] = index->has_validity_window_in(std::vector{ns});
  }
  {
    auto records = v.record_state().records.read();
    const RecordLookup lookup = record_lookup(*records);
    auto ngram = v.indexes().ngram.read();
    auto terms = v.indexes().terms.read();
    auto tags = v.indexes().tags.read();
    for (const auto& [id, r] : *records) {
      out.ngram[id] = ngram->query(r.content, 5);
      // One namespace at a time: the term index counts documents per namespace.
      for (const std::string& ns : kNamespaces) {
        RankedList hits = collect_bm25(*terms, lookup, r.content, 5, std::vector{ns});
        out.bm25[id].insert(out.bm25[id].end(), hits.begin(), hits.end());
      }
    }
    for (const std::string& t : kTags) {
      out.by_tag[t] = tags->ids_with(t);
      std::sort(out.by_tag[t].begin(), out.by_tag[t].end());
    }
  }
  {
    auto map = v.record_state().records.read();
    const MetadataValueIndex& index = v.record_state().by_metadata(map);
    out.entities = ids_of(index.records_with_key(*map, kAuditEntityIdKey));
    for (const std::string& e : kEntityIds) {
      out.by_entity_id[e] = ids_of(index.records_with_value(*map, kAuditEntityIdKey, e));
    }
    // The same as a walk of the whole map.
    std::vector<std::string> scanned;
    std::map<std::string, std::vector<std::string>> scanned_by_value;
    for (const auto& [id, r] : *map) {
      auto it = r.metadata.find(kAuditEntityIdKey);
      if (it == r.metadata.end()) continue;
      scanned.push_back(id);
      scanned_by_value[it->second].push_back(id);
    }
    EXPECT_EQ(out.entities, scanned);
    for (const std::string& e : kEntityIds) {
      EXPECT_EQ(out.by_entity_id[e], scanned_by_value[e]) << e;
      const Record* first = index.first_with_value(*map, kAuditEntityIdKey, e);
      EXPECT_EQ(first ? first->id : "", scanned_by_value[e].empty() ? "" : scanned_by_value[e].front()) << e;
    }
  }
  for (const auto& [key, id] : *v.record_state().id_map.read()) out.id_map.emplace(key, id);
  for (const auto& [id, d] : v.indexes().sdr_index->contents().id_map) out.sdr_ids.insert(id);
  return out;
}

std::unique_ptr<Vesk> open_store(const fs::path& dir, Env& env) {
  auto v = Vesk::open(dir, std::nullopt, env);
  EXPECT_TRUE(v.ok()) << v.status().message();
  return v.ok() ? std::move(v).value() : nullptr;
}

RecordChanges::NewRecord new_record(Vesk& v, std::string id, std::string content, std::mt19937& rng) {
  RecordChanges::NewRecord n;
  Record& r = n.record;
  r.id = id;
  r.vesk_id = id;
  r.content = std::move(content);
  r.namespace_ = kNamespaces[rng() % kNamespaces.size()];
  r.level = static_cast<Level>(1 + rng() % 4);
  for (const std::string& t : kTags)
    if (rng() % 3 == 0) r.tags.push_back(t);
  if (rng() % 4 == 0) r.valid_until = 4e9;
  r.created_at = r.last_activated = 1.75e9;
  n.sdr = std::make_shared<const Sdr>(encode_sdr(v.indexes().sdr_encoder, r.content,
                                                 sdr_range_for_level(r.level), SdrCase::Fold));
  n.general_sdr = n.sdr;
  return n;
}

const char* const kWords[] = {"harbour", "crane", "cable", "kiln", "glaze", "firing", "ferry", "island",
                              "noon",    "lease", "march", "garden", "gate",  "orchard", "apple", "sea"};

std::string sentence(std::mt19937& rng) {
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

// The open's one pass for the structural roles and the metadata values
// leaves both indexes as their own rebuilds do, for a map large enough to be
// read on the worker threads (with erased slots) and for a small one.
TEST(RecordChanges, RolesAndMetadataReadTogetherAsEachIndexRebuilds) {
  const char* contents[] = {"my sister Ann", "a plain note about the harbour crane", "My Dad drives",
                            "the army son", "nothing"};
  const char* tags[] = {"user-profile", "research-project", "misc"};
  const char* namespaces[] = {"default", "work", "personal"};
  for (int records : {300, 12000}) {
    SCOPED_TRACE(records);
    std::mt19937 rng(static_cast<unsigned>(records));
    RecordMap map;
    for (int i = 0; i < records; ++i) {
      Record r;
      r.id = "r" + std::to_string(i);
      r.content = contents[rng() % std::size(contents)];
      r.namespace_ = namespaces[rng() % std::size(namespaces)];
      if (rng() % 2) r.tags.push_back(tags[rng() % std::size(tags)]);
      if (rng() % 3 == 0) r.metadata["project_id"] = "p" + std::to_string(rng() % 4);
      if (rng() % 5 == 0) r.metadata["family_relation"] = rng() % 2 ? "family.cousin" : "cousin";
      if (rng() % 4 == 0) r.metadata[std::string(kIndexedMetadataKeys[rng() % std::size(kIndexedMetadataKeys)])] =
          "v" + std::to_string(rng() % 30);
      std::string id = r.id;
      map.insert_or_assign(std::move(id), std::move(r));
    }
    for (int i = 0; i < records; i += 7) map.erase("r" + std::to_string(i));

    StructuralRelationIndex structural, structural_alone;
    MetadataValueIndex by_metadata(kIndexedMetadataKeys), by_metadata_alone(kIndexedMetadataKeys);
    rebuild_roles_and_metadata(map, structural, by_metadata);
    structural_alone.rebuild(map);
    by_metadata_alone.rebuild(map);

    using Held = std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>;
    auto held = [](const MetadataValueIndex& index) {
      Held out;
      index.for_each_held([&](std::string_view key, std::string_view value, std::span<const std::string> ids) {
        out.emplace_back(std::string(key), std::string(value), std::vector<std::string>(ids.begin(), ids.end()));
      });
      return out;
    };
    EXPECT_EQ(held(by_metadata), held(by_metadata_alone));
    EXPECT_FALSE(held(by_metadata).empty());
    for (const char* ns : namespaces) {
      EXPECT_EQ(structural.relatives(ns), structural_alone.relatives(ns)) << ns;
      EXPECT_EQ(structural.memberships(map, ns), structural_alone.memberships(map, ns)) << ns;
      EXPECT_EQ(structural.user_profile(map, ns), structural_alone.user_profile(map, ns)) << ns;
      EXPECT_EQ(structural.unsettled_relatives(ns, ""), structural_alone.unsettled_relatives(ns, "")) << ns;
      EXPECT_FALSE(structural.relatives(ns).empty()) << ns;
    }
  }
}

// Inserts, replacements of every kind and erasures through the seam leave
// each table exactly as a store rebuilt from the journal (the reopen) has it.
TEST(RecordChanges, EveryTableFollowsTheMapThroughInsertReplaceAndErase) {
  TempDir dir;
  FixedEnv env;
  std::mt19937 rng(7);
  View live;
  {
    auto v = open_store(dir.path(), env);
    RecordChanges& changes = VeskTestAccess::changes(*v);
    std::vector<std::string> ids;
    for (int i = 0; i < 60; ++i) {
      char id[13];
      std::snprintf(id, sizeof id, "%012x", i + 1);
      ids.push_back(id);
      // Some records share a content: the duplicates table lists them together.
      std::string content = i % 10 == 9 ? "the harbour crane needs new cables today" : sentence(rng);
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.insert(new_record(*v, id, content, rng)); })
                      .ok());
    }
    auto change = [&](Record& next) {
      switch (rng() % 8) {
        case 6:
          if (rng() % 3 == 0 && !next.connections.empty()) {
            next.connections.erase(next.connections.begin());
          } else {
            next.connections[ids[rng() % ids.size()]] = 0.5f;
          }
          break;
        case 0: next.content = sentence(rng); break;
        case 1: next.tags = {kTags[rng() % kTags.size()]}; break;
        case 2: next.namespace_ = kNamespaces[rng() % kNamespaces.size()]; break;
        case 3: next.level = next.level == Level::Identity ? Level::Working : Level::Identity; break;
        case 4: next.valid_from = next.valid_from ? std::nullopt : std::optional<double>(1e9); break;
        case 5:
          if (rng() % 3 == 0) {
            next.metadata.erase(std::string(kAuditEntityIdKey));
          } else {
            next.metadata[std::string(kAuditEntityIdKey)] = kEntityIds[rng() % kEntityIds.size()];
          }
          break;
        default: next.strength *= 0.5f; break;
      }
    };
    for (int i = 0; i < 40; ++i) {
      const std::string& id = ids[rng() % ids.size()];
      Status s = changes.apply([&](RecordChanges::Batch& b) -> Status {
        const Record* held = b.find(id);
        if (!held) return Status::Ok();
        Record next = *held;
        change(next);
        return b.replace(std::move(next));
      });
      ASSERT_TRUE(s.ok()) << s.message();
    }
    // A pass on a copy changes many records the same ways at once (its
    // tables follow side by side, some found unchanged before the lock),
    // one of them changed by a writer too after the comparison.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> removed;
      const Status s = changes.rewrite_from_copy(
          [&](RecordMap& copy) {
            for (auto& [id, r] : copy)
              if (rng() % 2 == 0) change(r);
            return std::vector<std::string>{};
          },
          true,
          [&](const RecordMap&) {
            if (round == 0) return;
            Status written = changes.apply([&](RecordChanges::Batch& b) -> Status {
              Record next = *b.find(ids[3]);
              next.metadata[std::string(kAuditEntityIdKey)] = kEntityIds[0];
              return b.replace(std::move(next));
            });
            ASSERT_TRUE(written.ok()) << written.message();
          },
          removed);
      ASSERT_TRUE(s.ok()) << s.message();
      (void)view_of(*v);
      // The reverse link index names what a walk of the map finds.
      changes.apply([&](RecordChanges::Batch& b) {
        for (const auto& [id, r] : b.map()) {
          std::vector<std::string> walked, found;
          for (const auto& [other_id, other] : b.map()) {
            if (other_id != id && (other.connections.find(id) != other.connections.end() ||
                                   other.connection_types.find(id) != other.connection_types.end() ||
                                   (other.caused_by_id && *other.caused_by_id == id))) {
              walked.push_back(other_id);
            }
          }
          for (const Record* linker : b.linkers(id)) found.push_back(linker->id);
          EXPECT_EQ(found, walked) << id;
        }
      });
    }
    for (int i = 0; i < 12; ++i) {
      const std::string id = ids[rng() % ids.size()];
      Status s = changes.apply([&](RecordChanges::Batch& b) -> Status {
        return b.find(id) ? b.erase(id) : Status::Ok();
      });
      ASSERT_TRUE(s.ok()) << s.message();
    }
    live = view_of(*v);
    EXPECT_LT(live.ids.size(), 60u);
    ASSERT_TRUE(v->close().ok());
  }
  auto reopened = open_store(dir.path(), env);
  const View rebuilt = view_of(*reopened);
  EXPECT_EQ(live.ids, rebuilt.ids);
  EXPECT_EQ(live.records, rebuilt.records);
  EXPECT_EQ(live.by_tag, rebuilt.by_tag);
  EXPECT_EQ(live.id_map, rebuilt.id_map);
  EXPECT_EQ(live.identity_ids, rebuilt.identity_ids);
  EXPECT_EQ(live.windowed, rebuilt.windowed);
  EXPECT_EQ(live.twins, rebuilt.twins);
  EXPECT_EQ(live.ngram, rebuilt.ngram);
  EXPECT_EQ(live.bm25, rebuilt.bm25);
  EXPECT_EQ(live.sdr_ids, rebuilt.sdr_ids);
  EXPECT_EQ(live.entities, rebuilt.entities);
  EXPECT_EQ(live.by_entity_id, rebuilt.by_entity_id);
  EXPECT_FALSE(live.entities.empty());
  // The SDR index is saved, not rebuilt, at close: it must name exactly the
  // records held.
  EXPECT_EQ(live.sdr_ids, std::set<std::string>(live.ids.begin(), live.ids.end()));
}

// A change that cannot be journaled leaves the map, every table, the record
// log's entries and the caches as they were.
TEST(RecordChanges, AChangeThatCannotBeJournaledChangesNothing) {
  TempDir dir;
  FixedEnv clock;
  FaultEnv env(clock);
  std::mt19937 rng(11);
  auto v = open_store(dir.path(), env);
  RecordChanges& changes = VeskTestAccess::changes(*v);
  for (const char* id : {"aaaaaaaaaaa1", "aaaaaaaaaaa2"}) {
    ASSERT_TRUE(
        changes.apply([&](RecordChanges::Batch& b) { return b.insert(new_record(*v, id, sentence(rng), rng)); }).ok());
  }
  VeskTestAccess::recall(*v).structured_cache.put("k", {});

  const View before = view_of(*v);
  const uint64_t log_ids = v->storage().id_count();
  struct Case {
    const char* name;
    std::function<Status(RecordChanges::Batch&)> change;
  } cases[] = {
      {"insert", [&](RecordChanges::Batch& b) { return b.insert(new_record(*v, "aaaaaaaaaaa3", "a new one", rng)); }},
      {"replace",
       [&](RecordChanges::Batch& b) {
         Record next = *b.find("aaaaaaaaaaa1");
         next.content = "another text";
         next.tags = {"clay"};
         return b.replace(std::move(next));
       }},
      {"insert with back links",
       [&](RecordChanges::Batch& b) {
         RecordChanges::NewRecord n = new_record(*v, "aaaaaaaaaaa3", "a linked one", rng);
         n.record.set_connection("aaaaaaaaaaa1", 0.7f, "causal");
         n.back_links = {{"aaaaaaaaaaa1", {}, {{"aaaaaaaaaaa3", 0.7f, "causal"}}}};
         return b.insert(std::move(n));
       }},
      {"replace together",
       [&](RecordChanges::Batch& b) {
         std::vector<Record> next = {*b.find("aaaaaaaaaaa1"), *b.find("aaaaaaaaaaa2")};
         next[0].set_connection(next[1].id, 0.5f, "peer_of");
         next[1].set_connection(next[0].id, 0.5f, "peer_of");
         return b.replace_together(std::move(next));
       }},
      {"erase", [&](RecordChanges::Batch& b) { return b.erase("aaaaaaaaaaa2"); }},
      {"patch",
       [&](RecordChanges::Batch& b) {
         std::vector<Record> next = {*b.find("aaaaaaaaaaa1"), *b.find("aaaaaaaaaaa2")};
         next[0].metadata[std::string(kAuditEntityIdKey)] = "e1";
         next[1].set_connection(next[0].id, 1.0f, "supports");
         const RecordPatch patches[] = {{next[0].id, {{std::string(kAuditEntityIdKey), "e1"}}, {}},
                                        {next[1].id, {}, {{next[0].id, 1.0f, "supports"}}}};
         return b.patch(std::move(next), patches);
       }},
      {"change and remove",
       [&](RecordChanges::Batch& b) {
         Record next = *b.find("aaaaaaaaaaa1");
         next.tags = {"glaze"};
         const std::string removed[] = {"aaaaaaaaaaa2"};
         return b.change_and_remove({std::move(next)}, removed);
       }},
  };
  for (const Case& c : cases) {
    env.tear_writes_after("brain.cog", 0);
    Status s = changes.apply(c.change);
    env.clear();
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(view_of(*v), before) << c.name;
    EXPECT_EQ(v->storage().id_count(), log_ids) << c.name;
    EXPECT_EQ(v->recall_state().structured_cache.size(), 1u) << c.name;
  }
  {
    // A pass made on a copy: the same, and it names nothing as removed.
    env.tear_writes_after("brain.cog", 0);
    std::vector<std::string> removed;
    Status s = changes.rewrite_from_copy(
        [](RecordMap& records) {
          for (auto& [id, r] : records) r.strength = 0.5f;
          records.erase("aaaaaaaaaaa2");
          return std::vector<std::string>{"aaaaaaaaaaa2"};
        },
        true, {}, removed);
    env.clear();
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(view_of(*v), before);
  }
  // Unknown ids and a taken id are refused the same way, before any write.
  EXPECT_EQ(changes.apply([](RecordChanges::Batch& b) { return b.erase("bbbbbbbbbbbb"); }).message(),
            "Record not found: bbbbbbbbbbbb");
  EXPECT_EQ(changes
                .apply([](RecordChanges::Batch& b) {
                  const std::string removed[] = {"aaaaaaaaaaa2", "bbbbbbbbbbbb"};
                  return b.change_and_remove({}, removed);
                })
                .message(),
            "Record not found: bbbbbbbbbbbb");
  EXPECT_EQ(
      changes.apply([&](RecordChanges::Batch& b) { return b.insert(new_record(*v, "aaaaaaaaaaa1", "x", rng)); }).message(),
      "Record id already in use: aaaaaaaaaaa1");
  EXPECT_EQ(view_of(*v), before);
}

// A pass made on a copy changes the records as the same pass made under the
// lock does when nobody writes meanwhile; a writer that comes between the
// copy and the apply keeps what it wrote: a record it stored is not part of
// the pass, and one it changed or removed is left out of it. The journal
// says the same as memory: a reopen shows the same records and tables (the
// search indexes of the removed records are the caller's to refresh).
TEST(RecordChanges, APassOnACopyLeavesOutWhatAWriterDidMeanwhile) {
  // Halves every strength, removes the last two records.
  const auto pass = [](RecordMap& records) {
    for (auto& [id, r] : records) r.strength *= 0.5f;
    std::vector<std::string> removed = {"aaaaaaaaaaa7", "aaaaaaaaaaa8"};
    for (const std::string& id : removed) records.erase(id);
    return removed;
  };
  const auto fill = [](Vesk& v, RecordChanges& changes) {
    std::mt19937 rng(5);
    for (int i = 1; i <= 8; ++i) {
      const std::string id = "aaaaaaaaaaa" + std::to_string(i);
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.insert(new_record(v, id, sentence(rng), rng)); })
                      .ok());
    }
  };

  // Nobody writes: a copy and the lock give the same records and tables.
  View under_lock;
  {
    TempDir dir;
    FixedEnv env;
    auto v = open_store(dir.path(), env);
    RecordChanges& changes = VeskTestAccess::changes(*v);
    fill(*v, changes);
    ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.rewrite_all(pass, true); }).ok());
    under_lock = view_of(*v);
  }
  {
    TempDir dir;
    FixedEnv env;
    auto v = open_store(dir.path(), env);
    RecordChanges& changes = VeskTestAccess::changes(*v);
    fill(*v, changes);
    // One record per hold of the lock to copy, four to compare.
    changes.set_copy_parts({1, {}});
    std::vector<std::string> removed;
    ASSERT_TRUE(changes.rewrite_from_copy(pass, true, {}, removed).ok());
    EXPECT_EQ(removed, (std::vector<std::string>{"aaaaaaaaaaa7", "aaaaaaaaaaa8"}));
    EXPECT_EQ(view_of(*v), under_lock);
  }

  // A writer between the copy and the apply (the pass's own callback runs
  // with no lock held).
  TempDir dir;
  FixedEnv env;
  View live;
  {
    auto v = open_store(dir.path(), env);
    RecordChanges& changes = VeskTestAccess::changes(*v);
    fill(*v, changes);
    std::mt19937 rng(9);
    std::vector<std::string> removed;
    const Status s = changes.rewrite_from_copy(pass, true, [&](const RecordMap& copy) {
      EXPECT_FALSE(copy.contains("aaaaaaaaaaa8"));
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
        RecordChanges::NewRecord n = new_record(*v, "bbbbbbbbbbb1", "a record stored during the pass", rng);
        n.record.set_connection("aaaaaaaaaaa3", 0.5f, "peer_of");
        return b.insert(std::move(n));
      }).ok());
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
        Record next = *b.find("aaaaaaaaaaa1");
        next.content = "a record changed during the pass";
        next.set_connection("aaaaaaaaaaa4", 0.5f, "peer_of");
        return b.replace(std::move(next));
      }).ok());
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.erase("aaaaaaaaaaa2"); }).ok());
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
        Record next = *b.find("aaaaaaaaaaa7");
        next.tags = {"kiln"};
        return b.replace(std::move(next));
      }).ok());
    }, removed);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(removed, (std::vector<std::string>{"aaaaaaaaaaa8"}));
    {
      auto map = v->record_state().records.read();
      EXPECT_EQ(map->find_value("bbbbbbbbbbb1")->strength, 1.0f);
      EXPECT_EQ(map->find_value("aaaaaaaaaaa1")->strength, 1.0f);
      EXPECT_EQ(map->find_value("aaaaaaaaaaa1")->content, "a record changed during the pass");
      EXPECT_FALSE(map->contains("aaaaaaaaaaa2"));
      EXPECT_EQ(map->find_value("aaaaaaaaaaa3")->strength, 0.5f);
      EXPECT_EQ(map->find_value("aaaaaaaaaaa6")->strength, 0.5f);
      EXPECT_EQ(map->find_value("aaaaaaaaaaa7")->strength, 1.0f);
      EXPECT_FALSE(map->contains("aaaaaaaaaaa8"));
      // The reverse link index the open left to be built at its first
      // answer was built beside the pass and follows the writer's links.
      EXPECT_TRUE(v->record_state().reverse_links_built(map));
    }
    changes.apply([&](RecordChanges::Batch& b) {
      EXPECT_EQ(b.linkers("aaaaaaaaaaa3").size(), 1u);
      EXPECT_EQ(b.linkers("aaaaaaaaaaa3").at(0)->id, "bbbbbbbbbbb1");
      EXPECT_EQ(b.linkers("aaaaaaaaaaa4").size(), 1u);
      EXPECT_EQ(b.linkers("aaaaaaaaaaa4").at(0)->id, "aaaaaaaaaaa1");
    });
    live = view_of(*v);
    ASSERT_TRUE(v->close().ok());
  }
  auto reopened = open_store(dir.path(), env);
  const View rebuilt = view_of(*reopened);
  EXPECT_EQ(live.ids, rebuilt.ids);
  EXPECT_EQ(live.records, rebuilt.records);
  EXPECT_EQ(live.by_tag, rebuilt.by_tag);
  EXPECT_EQ(live.twins, rebuilt.twins);
}

// Every kind of write made while a pass on a copy runs keeps what it wrote,
// whether the pass's batch is written, torn as by a kill or a full disk, or
// not forced: a record stored, replaced, removed, patched or touched by
// recall's bookkeeping is as the writer left it, in memory and after a
// reopen. The writes come between the copy and the apply, or once the
// apply has reserved the batch's room in the journal and let the locks go,
// before its payload is written there; or between two holds of the record
// map's lock while the pass copies the map (the first record copied, the
// others not yet) or compares its copy with it, or once the lists of the
// apply are made ahead of its lock, which is as between the copy and the
// apply.
//
// Before the apply, only the records nobody touched take the pass's change,
// and none does when the batch fails; a record put back as the copy holds it
// is the pass's again. After the reservation the writers work on the pass's
// records; when the payload cannot be written the pass is undone but for the
// records they touched, which keep the writer's form. And the files as a
// kill would leave them once the room is reserved, or with part of the
// payload in it, open with the pass's batch passed over and every write made
// behind it applied.
TEST(RecordChanges, WritesMadeDuringAPassOnACopySurviveItsApplyAndItsFailure) {
  struct Fault {
    const char* name;
    std::function<void(FaultEnv&)> arm;  // null: the batch is written
    bool heals;                          // writes land again before the pass returns
  } faults[] = {
      {"written", nullptr, true},
      {"torn at its first byte", [](FaultEnv& e) { e.tear_writes_after("brain.cog", 0); }, false},
      {"torn within", [](FaultEnv& e) { e.tear_writes_after("brain.cog", 700); }, false},
      {"a disk full for a moment", [](FaultEnv& e) { e.tear_one_write_after("brain.cog", 300); }, true},
      {"not forced", [](FaultEnv& e) { e.fail_sync_once("brain.cog"); }, true},
  };
  const auto id = [](int i) { return "aaaaaaaaaaa" + std::to_string(i); };
  // The pass's batch passed over, every write made before the kill there.
  const auto check_killed = [&](const fs::path& image, Env& env) {
    auto v = open_store(image, env);
    ASSERT_NE(v, nullptr);
    auto map = v->record_state().records.read();
    ASSERT_NE(map->find_value("bbbbbbbbbbb1"), nullptr);
    EXPECT_EQ(map->find_value(id(1))->content, "a record updated during the pass");
    EXPECT_FALSE(map->contains(id(2)));
    EXPECT_EQ(map->find_value(id(3))->metadata.at(std::string(kAuditEntityIdKey)), "e2");
    EXPECT_EQ(map->find_value(id(6))->strength, 1.0f);
    EXPECT_FALSE(map->find_value(id(6))->connections.contains(id(7)));
    EXPECT_FALSE(map->find_value(id(7))->metadata.contains("phase"));
    EXPECT_TRUE(map->contains(id(8)));
  };
  struct Moment {
    const char* name;
    int hold;  // writes before this call between two holds of the lock; 0: no such call
    bool after_reservation;
  } moments[] = {
      // One record copied per hold, four compared: seven calls as the map
      // is copied, the eighth as the copy is compared, the ninth once the
      // apply's lists are made, before its lock.
      {"writes between two holds of the copy", 1, false},
      {"writes between two holds of the comparison", 8, false},
      {"writes once the apply's lists are made", 9, false},
      {"writes before the apply", 0, false},
      {"writes after the reservation", 0, true},
  };
  for (const Moment& moment : moments) {
    const bool after_reservation = moment.after_reservation;
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(fault.name) + ", " + moment.name);
      TempDir dir, killed;
      FixedEnv clock;
      FaultEnv env(clock);
      std::mt19937 rng(21);
      View live;
      bool wrote = false;
      {
        auto v = open_store(dir.path(), env);
        RecordChanges& changes = VeskTestAccess::changes(*v);
        for (int i = 1; i <= 8; ++i) {
          ASSERT_TRUE(changes
                          .apply([&](RecordChanges::Batch& b) {
                            return b.insert(new_record(*v, id(i), sentence(rng), rng));
                          })
                          .ok());
        }
        const auto replace = [&](const std::string& which, const std::function<void(Record&)>& edit) {
          ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
            Record next = *b.find(which);
            edit(next);
            return b.replace(std::move(next));
          }).ok());
        };
        const auto write = [&] {
          wrote = true;
          ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
            return b.insert(new_record(*v, "bbbbbbbbbbb1", "a note stored during the pass", rng));
          }).ok());
          replace(id(1), [](Record& r) { r.content = "a record updated during the pass"; });
          ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.remove(id(2)); }).ok());
          ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
            std::vector<Record> next = {*b.find(id(3))};
            next[0].metadata[std::string(kAuditEntityIdKey)] = "e2";
            const RecordPatch patches[] = {{id(3), {{std::string(kAuditEntityIdKey), "e2"}}, {}}};
            return b.patch(std::move(next), patches);
          }).ok());
          {
            // Recall's bookkeeping, journaled by the next flush.
            RecordState& state = VeskTestAccess::records(*v);
            auto map = state.records.write();
            state.find_for_link_change(map, id(4))->activation_count += 3;
          }
          const std::string touched[] = {id(4)};
          VeskTestAccess::recall(*v).pending_activations.note_ids(touched);
          std::string was;
          replace(id(5), [&](Record& r) {
            was = r.content;
            r.content = "changed for a moment";
          });
          replace(id(5), [&](Record& r) { r.content = was; });
          // After the apply the pass has removed it already.
          if (!after_reservation) ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.remove(id(8)); }).ok());
        };
        int calls = 0;
        if (moment.hold > 0) {
          changes.set_copy_parts({1, [&] {
                                    if (++calls != moment.hold) return;
                                    write();
                                    if (fault.arm) fault.arm(env);
                                  }});
        }
        if (after_reservation) {
          env.on_write_after_allocate([&](const fs::path&) {
            env.on_write_after_allocate(nullptr);
            write();
            // As a kill would leave the files now: the room reserved, the
            // writes behind it.
            fs::copy(dir.path(), killed.path() / "s", fs::copy_options::recursive);
            if (fault.arm) fault.arm(env);
          });
        }
        std::vector<std::string> removed;
        const Status s = changes.rewrite_from_copy(
            [](RecordMap& records) {
              // Halves every strength but the seventh's, which only gets a
              // metadata entry (a patch behind the batch), links the sixth
              // to it, removes the last one.
              for (auto& [rid, r] : records)
                if (rid != "aaaaaaaaaaa7") r.strength *= 0.5f;
              records.find_value("aaaaaaaaaaa7")->metadata["phase"] = "fired";
              records.find_value("aaaaaaaaaaa6")->set_connection("aaaaaaaaaaa7", 0.5f, "peer_of");
              records.erase("aaaaaaaaaaa8");
              return std::vector<std::string>{"aaaaaaaaaaa8"};
            },
            true,
            [&](const RecordMap& copy) {
              if (moment.hold == 1) {
                // Copied as the map was when the copy began, though the
                // writes came before most of it.
                ASSERT_TRUE(copy.contains(id(2)));
                EXPECT_NE(copy.find_value(id(1))->content, "a record updated during the pass");
                const auto& meta = copy.find_value(id(3))->metadata;
                EXPECT_FALSE(meta.contains(std::string(kAuditEntityIdKey)) &&
                             meta.at(std::string(kAuditEntityIdKey)) == "e2");
                EXPECT_FALSE(copy.contains("bbbbbbbbbbb1"));
              }
              if (after_reservation || moment.hold > 0) return;
              write();
              if (fault.arm) fault.arm(env);
            },
            removed);
        ASSERT_TRUE(wrote);
        if (after_reservation && !fault.heals) {
          // As a kill would leave them with part of the payload written.
          fs::copy(dir.path(), killed.path() / "torn", fs::copy_options::recursive);
        }
        env.clear();
        const bool applied = fault.arm == nullptr;
        EXPECT_EQ(s.ok(), applied) << s.message();
        EXPECT_EQ(removed.empty(), !(applied && after_reservation));
        {
          auto map = v->record_state().records.read();
          const float passed = applied ? 0.5f : 1.0f;
          // What a writer changed after the apply was the pass's already.
          const float touched = after_reservation ? 0.5f : 1.0f;
          ASSERT_NE(map->find_value("bbbbbbbbbbb1"), nullptr);
          EXPECT_EQ(map->find_value("bbbbbbbbbbb1")->strength, 1.0f);
          EXPECT_EQ(map->find_value(id(1))->content, "a record updated during the pass");
          EXPECT_EQ(map->find_value(id(1))->strength, touched);
          EXPECT_FALSE(map->contains(id(2)));
          EXPECT_EQ(map->find_value(id(3))->metadata.at(std::string(kAuditEntityIdKey)), "e2");
          EXPECT_EQ(map->find_value(id(3))->strength, touched);
          EXPECT_EQ(map->find_value(id(4))->strength, touched);
          EXPECT_EQ(map->find_value(id(5))->strength, after_reservation ? 0.5f : passed);
          EXPECT_EQ(map->find_value(id(6))->strength, passed);
          EXPECT_EQ(map->find_value(id(6))->connections.contains(id(7)), applied);
          EXPECT_EQ(map->find_value(id(7))->metadata.contains("phase"), applied);
          // Removed by the pass, or by the writer before the apply.
          EXPECT_EQ(map->contains(id(8)), after_reservation && !applied);
        }
        ASSERT_TRUE(v->flush().ok());
        live = view_of(*v);
        ASSERT_TRUE(v->close().ok());
      }
      if (after_reservation) {
        check_killed(killed.path() / "s", env);
        if (!fault.heals) check_killed(killed.path() / "torn", env);
      }
      // A disk that stays broken takes the records the writers touched
      // again with it: their writes are journaled, the pass's part of them
      // is not.
      if (after_reservation && !fault.heals) continue;
      auto reopened = open_store(dir.path(), env);
      const View rebuilt = view_of(*reopened);
      EXPECT_EQ(live.ids, rebuilt.ids);
      EXPECT_EQ(live.records, rebuilt.records);
    }
  }
}

// The frames of a journal, each kind with its payload unsealed.
std::vector<std::pair<uint8_t, std::string>> journal_frames(const fs::path& dir, const char* password) {
  std::vector<std::pair<uint8_t, std::string>> out;
  Result<StoreKey> key = open_store_key(dir, password ? std::optional<std::string_view>(password) : std::nullopt,
                                        Env::Default());
  EXPECT_TRUE(key.ok());
  auto file = Env::Default().open(dir / "brain.cog", OpenMode::kRead);
  EXPECT_TRUE(file.ok());
  const uint64_t size = *(*file)->size();
  Result<JournalWalk> walk = walk_journal(**file, kJournalHeaderSize, size, [&](const JournalFrameView& f) {
    Result<std::string> plain = unseal_payload(key->get(), f.stored);
    EXPECT_TRUE(plain.ok());
    out.emplace_back(f.kind, plain.ok() ? *plain : "");
  });
  EXPECT_TRUE(walk.ok());
  EXPECT_TRUE(walk->skipped.empty());
  EXPECT_EQ(walk->tail, JournalWalk::Tail::None);
  return out;
}

// With no writer meanwhile, a pass's batch written into room reserved for it
// leaves the journal as the batch written whole under the locks does (as
// where the file system cannot reserve room): the same bytes in a plain
// store, the same frames and payloads in a keyed one.
TEST(RecordChanges, APassWrittenIntoReservedRoomLeavesTheJournalAsWrittenWhole) {
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    SCOPED_TRACE(password ? "keyed" : "plain");
    std::vector<std::vector<std::pair<uint8_t, std::string>>> frames;
    std::vector<std::string> bytes;
    for (const bool reserve : {true, false}) {
      TempDir dir;
      FixedEnv clock;
      FaultEnv env(clock);
      int reserved = 0;
      env.on_write_after_allocate([&](const fs::path&) { ++reserved; });
      if (!reserve) env.fail_allocate("brain.cog", EOPNOTSUPP);
      {
        auto opened = Vesk::open(dir.path(), password ? std::optional<std::string_view>(password) : std::nullopt, env);
        ASSERT_TRUE(opened.ok()) << opened.status().message();
        Vesk& v = **opened;
        RecordChanges& changes = VeskTestAccess::changes(v);
        std::mt19937 rng(4);
        for (int i = 1; i <= 1200; ++i) {
          ASSERT_TRUE(changes
                          .apply([&](RecordChanges::Batch& b) {
                            char id[13];
                            std::snprintf(id, sizeof id, "r%011d", i);
                            return b.insert(new_record(v, id, sentence(rng), rng));
                          })
                          .ok());
        }
        std::vector<std::string> removed;
        ASSERT_TRUE(changes
                        .rewrite_from_copy(
                            [](RecordMap& records) {
                              // Whole records in more than one round of blocks, patches,
                              // removals.
                              std::vector<std::string> gone;
                              int i = 0;
                              for (auto& [rid, r] : records) {
                                if (++i % 3 == 0) {
                                  r.metadata["phase"] = "fired";
                                } else {
                                  r.strength *= 0.5f;
                                }
                                if (i % 50 == 0) gone.push_back(rid);
                              }
                              for (const std::string& g : gone) records.erase(g);
                              return gone;
                            },
                            true, {}, removed)
                        .ok());
        EXPECT_EQ(removed.size(), 24u);
        ASSERT_TRUE(v.close().ok());
      }
      EXPECT_EQ(reserved, reserve ? 1 : 0);
      frames.push_back(journal_frames(dir.path(), password));
      bytes.push_back(Env::Default().read_file(dir.path() / "brain.cog").value());
    }
    ASSERT_GT(frames[0].size(), 1200u);
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(bytes[0].size(), bytes[1].size());
    if (!password) EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

// A pass that the caller has the journal compacted after, once grown: the
// compaction made in place of a batch that takes the journal past the line
// writes the journal and the snapshot byte for byte as the batch and the
// compaction after it do (the same frames in a keyed store, whose seals
// differ), and reserves no room for the batch. The pass writes whole
// records, patches, and removals, one of a record the journal holds and
// memory does not.
TEST(RecordChanges, APassCompactedInPlaceOfItsBatchLeavesTheFilesOfBoth) {
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    SCOPED_TRACE(password ? "keyed" : "plain");
    std::vector<std::vector<std::pair<uint8_t, std::string>>> frames;
    std::vector<std::string> journals, snapshots;
    for (const bool in_place : {true, false}) {
      SCOPED_TRACE(in_place ? "in place" : "batch, then compaction");
      TempDir dir;
      FixedEnv clock;
      FaultEnv env(clock);
      int reserved = 0;
      env.on_write_after_allocate([&](const fs::path&) { ++reserved; });
      {
        auto opened = Vesk::open(dir.path(), password ? std::optional<std::string_view>(password) : std::nullopt, env);
        ASSERT_TRUE(opened.ok()) << opened.status().message();
        Vesk& v = **opened;
        RecordChanges& changes = VeskTestAccess::changes(v);
        std::mt19937 rng(4);
        for (int i = 1; i <= 1200; ++i) {
          char id[13];
          std::snprintf(id, sizeof id, "r%011d", i);
          // Large enough for the first pass's batch to be replayed a part
          // at a time.
          RecordChanges::NewRecord n = new_record(v, id, sentence(rng), rng);
          n.record.metadata["note"] = std::string(4000, static_cast<char>('a' + i % 26));
          ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.insert(std::move(n)); }).ok());
        }
        CognitiveStore& journal = VeskTestAccess::journal(v);
        ASSERT_TRUE(journal.compact_cognitive_store().ok());
        // A record the journal holds and memory does not: the compaction
        // keeps it, in its place.
        VeskTestAccess::records(v).records.write()->erase("r00000000007");
        std::vector<std::string> removed;
        ASSERT_TRUE(changes
                        .rewrite_from_copy(
                            [](RecordMap& records) {
                              for (auto& [rid, r] : records) r.strength *= 0.5f;
                              return std::vector<std::string>{};
                            },
                            true, {}, removed)
                        .ok());
        ASSERT_EQ(reserved, 1);
        ASSERT_EQ(*journal.compact_if_grown(1199), false);
        ASSERT_TRUE(changes
                        .rewrite_from_copy(
                            [](RecordMap& records) {
                              std::vector<std::string> gone;
                              int i = 0;
                              for (auto& [rid, r] : records) {
                                if (++i % 3 == 0) {
                                  r.metadata["phase"] = "fired";
                                } else {
                                  r.level = Level::Decisions;
                                }
                                if (i % 50 == 0) gone.push_back(rid);
                              }
                              for (const std::string& g : gone) records.erase(g);
                              return gone;
                            },
                            true, {}, removed, /*compacts_after=*/in_place)
                        .ok());
        EXPECT_EQ(removed.size(), 23u);
        EXPECT_EQ(reserved, in_place ? 1 : 2);
        EXPECT_EQ(*journal.compact_if_grown(1199 - 23), !in_place);
        journals.push_back(Env::Default().read_file(dir.path() / "brain.cog").value());
        snapshots.push_back(Env::Default().read_file(dir.path() / "brain.snap").value());
        frames.push_back(journal_frames(dir.path(), password));
        ASSERT_TRUE(v.close().ok());
      }
      // The records a reopen finds.
      if (!password) {
        auto reopened = open_store(dir.path(), env);
        ASSERT_NE(reopened, nullptr);
        auto map = reopened->record_state().records.read();
        EXPECT_EQ(map->size(), 1200u - 23u);
        EXPECT_EQ(map->find_value("r00000000003")->metadata.at("phase"), "fired");
        EXPECT_EQ(map->find_value("r00000000001")->level, Level::Decisions);
        EXPECT_EQ(map->find_value("r00000000007")->strength, 1.0f);
        EXPECT_EQ(map->find_value("r00000000008")->strength, 0.5f);
      }
    }
    // One frame per record and the removals' frames.
    EXPECT_EQ(frames[0].size(), 1200u - 23u + 23u);
    EXPECT_EQ(frames[0], frames[1]);
    if (!password) {
      EXPECT_TRUE(journals[0] == journals[1]);
      EXPECT_TRUE(snapshots[0] == snapshots[1]);
    }
  }
}

// A compaction made in place of a pass's batch that fails before its new
// journal is in place undoes the pass, as a failed write of the batch does;
// one that fails after keeps it. Either way a store made while it ran (the
// record map free, the journal's writer too) is kept, and the files as a
// kill would leave them while it runs open to the store as it was before
// the pass, with that store.
TEST(RecordChanges, APassCompactedInPlaceOfItsBatchIsUndoneIfItsJournalIsNotInPlace) {
  struct Fault {
    const char* name;
    std::function<void(FaultEnv&)> arm;
    bool applied;
  } faults[] = {
      {"none", nullptr, true},
      {"the new journal torn", [](FaultEnv& e) { e.tear_writes_after("brain.tmp", 2000); }, false},
      {"the new snapshot not forced", [](FaultEnv& e) { e.fail_sync("brain.snap.tmp"); }, false},
      {"the new journal not renamed", [](FaultEnv& e) { e.fail_rename("brain.cog"); }, false},
      {"the new snapshot not renamed", [](FaultEnv& e) { e.fail_rename("brain.snap"); }, true},
  };
  const auto id = [](int i) {
    char buf[13];
    std::snprintf(buf, sizeof buf, "r%011d", i);
    return std::string(buf);
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempDir dir, killed;
    FixedEnv clock;
    FaultEnv env(clock);
    auto v = open_store(dir.path(), env);
    RecordChanges& changes = VeskTestAccess::changes(*v);
    std::mt19937 rng(4);
    for (int i = 1; i <= 600; ++i) {
      ASSERT_TRUE(
          changes.apply([&](RecordChanges::Batch& b) { return b.insert(new_record(*v, id(i), sentence(rng), rng)); })
              .ok());
    }
    CognitiveStore& journal = VeskTestAccess::journal(*v);
    ASSERT_TRUE(journal.compact_cognitive_store().ok());
    std::vector<std::string> removed;
    const auto halve = [](RecordMap& records) {
      for (auto& [rid, r] : records) r.strength *= 0.5f;
      return std::vector<std::string>{};
    };
    ASSERT_TRUE(changes.rewrite_from_copy(halve, true, {}, removed).ok());
    bool stored = false;
    env.on_open([&](const fs::path& path, OpenMode) {
      if (stored || path.filename() != "brain.tmp") return;
      stored = true;
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
        return b.insert(new_record(*v, "bbbbbbbbbbb1", "a note stored during the compaction", rng));
      }).ok());
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
        Record next = *b.find(id(1));
        next.content = "a record updated during the compaction";
        return b.replace(std::move(next));
      }).ok());
      fs::copy(dir.path(), killed.path() / "s", fs::copy_options::recursive);
      if (fault.arm) fault.arm(env);
    });
    const Status s = changes.rewrite_from_copy(
        [](RecordMap& records) {
          for (auto& [rid, r] : records) r.strength = 0.125f;
          records.erase("r00000000600");
          return std::vector<std::string>{"r00000000600"};
        },
        true, {}, removed, /*compacts_after=*/true);
    env.on_open(nullptr);
    env.clear();
    ASSERT_TRUE(stored);
    EXPECT_EQ(s.ok(), fault.applied) << s.message();
    View live;
    {
      auto map = v->record_state().records.read();
      ASSERT_NE(map->find_value("bbbbbbbbbbb1"), nullptr);
      EXPECT_EQ(map->find_value("bbbbbbbbbbb1")->strength, 1.0f);
      EXPECT_EQ(map->find_value(id(1))->content, "a record updated during the compaction");
      EXPECT_EQ(map->find_value(id(1))->strength, 0.125f);  // the writer's form: the pass's
      EXPECT_EQ(map->find_value(id(2))->strength, fault.applied ? 0.125f : 0.5f);
      EXPECT_EQ(map->contains(id(600)), !fault.applied);
    }
    ASSERT_TRUE(v->flush().ok());
    live = view_of(*v);
    ASSERT_TRUE(v->close().ok());
    auto reopened = open_store(dir.path(), env);
    const View rebuilt = view_of(*reopened);
    EXPECT_EQ(live.ids, rebuilt.ids);
    EXPECT_EQ(live.records, rebuilt.records);
    // Killed while the compaction ran: the store before the pass, with the
    // store made meanwhile.
    auto at_kill = open_store(killed.path() / "s", env);
    ASSERT_NE(at_kill, nullptr);
    auto map = at_kill->record_state().records.read();
    EXPECT_TRUE(map->contains("bbbbbbbbbbb1"));
    EXPECT_TRUE(map->contains(id(600)));
    EXPECT_EQ(map->find_value(id(1))->content, "a record updated during the compaction");
    EXPECT_EQ(map->find_value(id(2))->strength, 0.5f);
  }
}

// A pass's batch is made and written a round of blocks at a time, with no
// lock held. A write that fails in its last round, or a block that can no
// longer be made in the pass's form (every record changed at once
// meanwhile), fails the pass, which is undone; the files as they are then,
// which a kill after the first rounds would leave too, pass the batch over
// and apply the store made behind its room.
TEST(RecordChanges, APassWhoseBatchFailsAfterItsFirstRoundIsUndone) {
  for (const bool torn : {true, false}) {
    SCOPED_TRACE(torn ? "torn in its last round" : "a block that can no longer be made");
    TempDir dir, killed;
    FixedEnv clock;
    FaultEnv env(clock);
    auto v = open_store(dir.path(), env);
    RecordChanges& changes = VeskTestAccess::changes(*v);
    std::mt19937 rng(4);
    for (int i = 1; i <= 1200; ++i) {
      char id[13];
      std::snprintf(id, sizeof id, "r%011d", i);
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.insert(new_record(*v, id, sentence(rng), rng)); })
                      .ok());
    }
    std::vector<Record> entries;
    uint64_t payload = 0;  // about: the records' text once the pass halved their strengths
    for (const auto& [id, r] : *v->record_state().records.read()) {
      entries.push_back(r);
      Record halved = r;
      halved.strength *= 0.5f;
      std::string json;
      serialize_record(halved, json);
      payload += json.size() + 1;
    }
    env.on_write_after_allocate([&](const fs::path&) {
      env.on_write_after_allocate(nullptr);
      // A rollback to the records as they were before the pass.
      if (!torn) changes.restore_all(entries);
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
        return b.insert(new_record(*v, "bbbbbbbbbbb1", "a note stored during the write", rng));
      }).ok());
      if (torn) env.tear_one_write_after("brain.cog", payload - payload / 20);
    });
    const View before = view_of(*v);
    std::vector<std::string> removed;
    const Status s = changes.rewrite_from_copy(
        [](RecordMap& records) {
          for (auto& [rid, r] : records) r.strength *= 0.5f;
          return std::vector<std::string>{};
        },
        true, {}, removed);
    EXPECT_FALSE(s.ok());
    fs::copy(dir.path(), killed.path() / "s", fs::copy_options::recursive);
    const View live = view_of(*v);
    {
      auto map = v->record_state().records.read();
      EXPECT_EQ(map->size(), 1201u);
      for (const auto& [id, r] : *map)
        if (id != "bbbbbbbbbbb1") EXPECT_EQ(r.strength, 1.0f) << id;
    }
    EXPECT_EQ(std::vector<std::string>(live.ids.begin(), live.ids.end() - 1), before.ids);
    ASSERT_TRUE(v->close().ok());
    for (const fs::path& at : {dir.path(), killed.path() / "s"}) {
      auto reopened = open_store(at, env);
      const View rebuilt = view_of(*reopened);
      EXPECT_EQ(live.ids, rebuilt.ids) << at;
      EXPECT_EQ(live.records, rebuilt.records) << at;
    }
  }
}

// A rollback puts a snapshot's records in place with every table that stands
// in for a scan of the map rebuilt from them, exactly as they were when the
// snapshot was taken; the term index and the SDR index are left as they are.
// A pass that removes a few records takes them out of the reverse links one
// by one; one that removes much of the store has the index built again at
// its next answer. Either way the answer is a walk of the map's.
TEST(RecordChanges, ReverseLinksAfterAPassThatRemovesFewOrMany) {
  for (int removing : {10, 1100}) {
    SCOPED_TRACE(removing);
    TempDir dir;
    FixedEnv env;
    auto v = open_store(dir.path(), env);
    RecordChanges& changes = VeskTestAccess::changes(*v);
    std::mt19937 rng(3);
    const std::string target = "ffffffffffff";
    ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.insert(new_record(*v, target, "the target", rng)); })
                    .ok());
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) {
      char id[13];
      std::snprintf(id, sizeof id, "%012x", i + 1);
      ids.push_back(id);
      RecordChanges::NewRecord n = new_record(*v, id, sentence(rng), rng);
      if (i % 2 == 0) n.record.set_connection(target, 0.5f, "related");
      ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.insert(std::move(n)); }).ok());
    }
    // The index is built by its first answer.
    ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
                  EXPECT_EQ(b.linkers(target).size(), 600u);
                  return Status::Ok();
                }).ok());
    std::vector<std::string> removed;
    ASSERT_TRUE(changes
                    .rewrite_from_copy(
                        [&](RecordMap& records) {
                          std::vector<std::string> out(ids.begin() + 50, ids.begin() + 50 + removing);
                          for (const std::string& id : out) records.erase(id);
                          return out;
                        },
                        /*journal_removals=*/true, {}, removed)
                    .ok());
    ASSERT_EQ(removed.size(), static_cast<size_t>(removing));
    std::vector<std::string> walked, answered;
    for (const auto& [id, r] : *v->record_state().records.read()) {
      if (id != target && r.connections.contains(target)) walked.push_back(id);
    }
    ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) {
                  for (const Record* r : b.linkers(target)) answered.push_back(r->id);
                  EXPECT_EQ(answered, walked);
                  EXPECT_EQ(walked.size(), 600u - (removing / 2));
                  return Status::Ok();
                }).ok());
  }
}

TEST(RecordChanges, RestoreAllRebuildsTheTablesOfTheMap) {
  TempDir dir;
  FixedEnv env;
  std::mt19937 rng(5);
  auto v = open_store(dir.path(), env);
  RecordChanges& changes = VeskTestAccess::changes(*v);
  auto insert = [&](int n) {
    char id[13];
    std::snprintf(id, sizeof id, "%012x", n);
    std::string content = n % 7 == 6 ? "the harbour crane needs new cables today" : sentence(rng);
    RecordChanges::NewRecord r = new_record(*v, id, content, rng);
    if (n % 3 == 0) r.record.metadata[std::string(kAuditEntityIdKey)] = kEntityIds[n % 2];
    ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.insert(std::move(r)); }).ok());
  };
  for (int i = 1; i <= 30; ++i) insert(i);
  const View at_snapshot = view_of(*v);
  std::vector<Record> entries;
  for (const auto& [id, r] : *v->record_state().records.read()) entries.push_back(r);
  // An older version of a record earlier in the file: the later entry wins,
  // its tags, text and vesk_id with it.
  Record older = entries[3];
  older.content = "an older text of the record";
  older.tags = {"wheel"};
  older.vesk_id = "older-vesk-id";
  entries.insert(entries.begin(), older);

  for (int i = 31; i <= 40; ++i) insert(i);
  for (int i = 0; i < 10; ++i) {
    const std::string id = entries[1 + rng() % 30].id;
    ASSERT_TRUE(changes
                    .apply([&](RecordChanges::Batch& b) -> Status {
                      if (!b.find(id)) return Status::Ok();
                      if (i % 2) return b.erase(id);
                      Record next = *b.find(id);
                      next.content = sentence(rng);
                      next.tags = {"kiln"};
                      next.level = Level::Identity;
                      next.metadata[std::string(kAuditEntityIdKey)] = "e3";
                      return b.replace(std::move(next));
                    })
                    .ok());
  }
  const View before = view_of(*v);
  VeskTestAccess::recall(*v).structured_cache.put("k", {});

  changes.restore_all(entries);
  const View after = view_of(*v);
  EXPECT_EQ(after.records, at_snapshot.records);
  EXPECT_EQ(after.by_tag, at_snapshot.by_tag);
  EXPECT_EQ(after.id_map, at_snapshot.id_map);
  EXPECT_EQ(after.identity_ids, at_snapshot.identity_ids);
  EXPECT_EQ(after.windowed, at_snapshot.windowed);
  EXPECT_EQ(after.twins, at_snapshot.twins);
  EXPECT_EQ(after.ngram, at_snapshot.ngram);
  EXPECT_EQ(after.entities, at_snapshot.entities);
  EXPECT_EQ(after.by_entity_id, at_snapshot.by_entity_id);
  // The record of two entries keeps the place of its first.
  EXPECT_EQ(after.ids.front(), older.id);
  EXPECT_EQ(after.sdr_ids, before.sdr_ids);
  EXPECT_EQ(v->recall_state().structured_cache.size(), 0u);
}

// The ids of the records whose content holds `word`, as the substring index
// answers.
std::set<std::string> substring_hits(const SubstringIndex& index, const RecordMap& records, std::string_view word) {
  auto texts_of = [&](std::span<const uint32_t> docs, std::span<const std::string*> texts) {
    for (size_t i = 0; i < docs.size(); ++i) {
      auto it = records.find(index.id(docs[i]));
      texts[i] = it == records.end() ? nullptr : &it->second.content;
    }
  };
  std::set<std::string> out;
  for (uint32_t doc : index.docs_containing(word, texts_of)) out.emplace(index.id(doc));
  return out;
}

// The open builds the n-gram, term and substring indexes beside the record
// log's scan when it keeps every record, and after the weak records are out
// when it does not. Either way they answer as indexes filled from the map
// it keeps, one record at a time, and share one id table with the tag index.
TEST(RecordChanges, TheOpenIndexesTheTextsOfExactlyTheRecordsItKeeps) {
  for (const bool with_weak : {false, true}) {
    SCOPED_TRACE(with_weak ? "a weak record" : "no weak record");
    TempDir dir;
    FixedEnv env;
    std::mt19937 rng(11);
    {
      auto v = open_store(dir.path(), env);
      RecordChanges& changes = VeskTestAccess::changes(*v);
      for (int i = 1; i <= 50; ++i) {
        char id[13];
        std::snprintf(id, sizeof id, "%012x", i);
        RecordChanges::NewRecord n = new_record(*v, id, sentence(rng), rng);
        if (with_weak && i == 7) {
          n.record.strength = 0.01f;
          n.record.tags.clear();
          n.record.level = Level::Working;
          n.record.valid_until.reset();
        }
        ASSERT_TRUE(changes.apply([&](RecordChanges::Batch& b) { return b.insert(std::move(n)); }).ok());
      }
      ASSERT_TRUE(v->close().ok());
    }
    auto v = open_store(dir.path(), env);
    auto records = v->record_state().records.read();
    EXPECT_EQ(records->size(), with_weak ? 49u : 50u);
    NgramIndex ngram;
    SubstringIndex substrings;
    for (const auto& [id, r] : *records) {
      ngram.insert(id, r.content);
      substrings.insert(id, r.content);
    }
    const Bm25Index terms = bm25_index_from_records(*records);
    const RecordLookup lookup = record_lookup(*records);
    auto opened_ngram = v->indexes().ngram.read();
    auto opened_terms = v->indexes().terms.read();
    auto opened_tags = v->indexes().tags.read();
    auto opened_substrings = v->indexes().substrings.read();
    EXPECT_EQ(opened_terms->size(), records->size());
    EXPECT_EQ(opened_substrings->size(), records->size());
    for (const auto& [id, r] : *records) {
      EXPECT_EQ(opened_ngram->query(r.content, 5), ngram.query(r.content, 5)) << id;
      for (const std::string& ns : kNamespaces) {
        EXPECT_EQ(collect_bm25(*opened_terms, lookup, r.content, 5, std::vector{ns}),
                  collect_bm25(terms, lookup, r.content, 5, std::vector{ns}))
            << id;
      }
      EXPECT_TRUE(v->indexes().record_ids->find(id)) << id;
    }
    for (const char* word : kWords) {
      EXPECT_EQ(substring_hits(*opened_substrings, *records, word), substring_hits(substrings, *records, word))
          << word;
    }
    for (const std::string& t : kTags) EXPECT_FALSE(opened_tags->ids_with(t).empty()) << t;
    EXPECT_EQ(v->indexes().record_ids->find("000000000007").has_value(), !with_weak);
  }
}

// Every file of a store directory, by its path inside it.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), dir).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// A store takes part of its inserts on a side thread. The same stores made
// with it and without it (a storing thread restricted to one processor gets
// none) leave equal tables, equal recall answers and byte-identical files,
// across a reopen.
TEST(RecordChanges, StoresWithASideThreadEqualStoresWithoutOne) {
  struct Built {
    View view;
    std::vector<std::string> answers;
    std::map<std::string, std::string> files;
    size_t promoted = 0, kept = 0;
  };
  auto build = [](const fs::path& dir, bool one_cpu) {
    Built out;
    testing::on_thread(one_cpu, [&] {
      FixedEnv env(UtcInstant{1'750'000'000, 0}, 5);
      std::mt19937 rng(3);
      for (int round = 0; round < 2; ++round) {
        auto v = open_store(dir, env);
        ASSERT_TRUE(v);
        for (int i = 0; i < 150; ++i) {
          StoreRequest r;
          // Repeated texts exercise the duplicate touch and the n-gram novelty check.
          // Every fifth text is of random letters, with no near neighbour
          // (promoted as novel).
          r.content = i % 17 == 16 ? "the harbour crane needs new cables today" : sentence(rng);
          if (i % 5 == 2) {
            r.content.clear();
            for (int c = 0; c < 48; ++c) r.content += c % 8 == 7 ? ' ' : char('a' + rng() % 26);
          }
          r.tags = std::vector<std::string>{kTags[rng() % kTags.size()]};
          r.namespace_ = kNamespaces[rng() % kNamespaces.size()];
          StringMap m;
          m["topic"] = kEntityIds[rng() % kEntityIds.size()];
          r.metadata = m;
          auto id = v->store(std::move(r));
          ASSERT_TRUE(id.ok()) << id.status().message();
          env.advance(1.0);
        }
        if (round == 1) {
          out.view = view_of(*v);
          out.promoted = v->count(Level::Decisions);
          out.kept = v->count(Level::Working);
          for (const char* q : {"harbour crane", "kiln glaze firing", "orchard apple sea", "ferry island noon"})
            out.answers.push_back(v->recall(q));
        }
        ASSERT_TRUE(v->close().ok());
      }
    });
    out.files = files_of(dir);
    return out;
  };
  TempDir serial_dir, side_dir;
  const Built serial = build(serial_dir.path(), true);
  const Built side = build(side_dir.path(), false);
  EXPECT_TRUE(serial.view == side.view);
  EXPECT_EQ(serial.answers, side.answers);
  ASSERT_EQ(serial.files.size(), side.files.size());
  for (const auto& [name, bytes] : serial.files) {
    auto it = side.files.find(name);
    ASSERT_NE(it, side.files.end()) << name;
    // The checkpoints record the modification times of the files they
    // stand for, which are the file system's, not the store's clock.
    if (name == "brain.ckpt" || name == "sdr.ckpt" || name == "records.ckpt") continue;
    EXPECT_TRUE(bytes == it->second) << name;
  }
  EXPECT_GE(serial.view.ids.size(), 280u);
  // The n-gram novelty verdict went both ways: some records were promoted
  // as novel, some kept their level beside a near neighbour.
  EXPECT_GT(serial.promoted, 0u);
  EXPECT_GT(serial.kept, 0u);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The level a store settles, with the side thread and without: automatic
// promotion by the n-gram novelty verdict (the side thread's piece, or the
// storing thread's when it has not begun it), from the working level and
// from a requested level into the core range, and no promotion asked; the
// reopened store holds the same levels.
TEST(RecordChanges, AStoreSettlesTheSameLevelWithAndWithoutASideThread) {
  struct Case {
    const char* content;
    std::optional<Level> requested;
    bool auto_promote;
    Level settled;
  };
  const Case cases[] = {
      {"qzvx kplm wrtn bfgh", std::nullopt, true, Level::Decisions},    // novel: promoted
      {"qzvx kplm wrtn bfgh jd", Level::Working, true, Level::Working},  // near the first
      {"yyoq zzrm plxq vvtb", Level::Decisions, true, Level::Domain},    // into the core range
      {"yyoq zzrm plxq vvtb ck", Level::Decisions, true, Level::Decisions},
      {"ffkd qqwz mmnb ttrp", std::nullopt, false, Level::Working},      // no promotion asked
  };
  for (bool one_cpu : {false, true}) {
    testing::on_thread(one_cpu, [&] {
      TempDir dir;
      FixedEnv env;
      std::vector<std::string> ids;
      {
        auto v = open_store(dir.path(), env);
        ASSERT_TRUE(v);
        for (int i = 0; i < 6; ++i) {
          StoreRequest r;
          r.content = "filler record number " + std::to_string(i) + " about the harbour crane";
          r.auto_promote = false;
          ASSERT_TRUE(v->store(std::move(r)).ok());
        }
        for (const Case& c : cases) {
          StoreRequest r;
          r.content = c.content;
          r.level = c.requested;
          r.auto_promote = c.auto_promote;
          auto id = v->store(std::move(r));
          ASSERT_TRUE(id.ok()) << id.status().message();
          EXPECT_EQ(v->get(*id)->level, c.settled) << c.content << (one_cpu ? ", one processor" : "");
          ids.push_back(*id);
        }
        ASSERT_TRUE(v->close().ok());
      }
      // The journal and the record log agree with the running store.
      auto reopened = open_store(dir.path(), env);
      ASSERT_TRUE(reopened);
      for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(reopened->get(ids[i])->level, cases[i].settled) << i;
      ASSERT_TRUE(reopened->close().ok());
    });
  }
}

}  // namespace
}  // namespace vesk
