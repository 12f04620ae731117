// connect, the typed link, the links of the store road and the structural
// relation inference, on a running and a reopened store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/fixed_env.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"
#include "store/vesk_test_access.h"
#include "write/store_links.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::FixedEnv;
using testing::TempDir;

std::unique_ptr<Vesk> open_store(const fs::path& dir, Env& env) {
  auto v = Vesk::open(dir, std::nullopt, env);
  EXPECT_TRUE(v.ok()) << v.status().message();
  return v.ok() ? std::move(v).value() : nullptr;
}

std::string store(Vesk& v, std::string content, std::vector<std::string> tags = {}, StringMap metadata = {},
                  std::string ns = "default") {
  StoreRequest r;
  r.content = std::move(content);
  r.tags = std::move(tags);
  r.metadata = std::move(metadata);
  r.namespace_ = std::move(ns);
  auto id = v.store(std::move(r));
  EXPECT_TRUE(id.ok()) << id.status().message();
  return id.ok() ? *id : std::string();
}

uint64_t journal_size(const TempDir& dir) { return std::filesystem::file_size(dir / "brain.cog"); }

// The weight and type `from` holds towards `to`, or none.
std::optional<std::pair<float, std::string>> link_of(Vesk& v, const std::string& from, const std::string& to) {
  auto r = v.get(from);
  if (!r || !r->connections.contains(to)) return std::nullopt;
  return std::pair(r->connections.at(to), r->connection_type(to).value_or(""));
}

const Vesk::EntityAnchorLookup kNoEntities = [](std::string_view) { return std::optional<std::string>(); };

TEST(TypedLink, WeightTypeAndRefusals) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string a = store(*v, "first record");
  const std::string b = store(*v, "second record");
  const std::string w = store(*v, "a work record", {}, {}, "work");

  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::optional<float> weight;
    const char* type;
    float linked;
    bool structural;
  } links[] = {
      {2.0f, "mentor_of", 1.0f, false},   {std::nullopt, "mentor_of", 0.8f, false},
      {inf, "mentor_of", 1.0f, false},    {-inf, "mentor_of", 0.0f, false},
      {0.3f, "family.x", 0.3f, true},     {0.3f, "familyx", 0.3f, false},
      {0.3f, "belongs_to_project", 0.3f, true},
  };
  for (const auto& c : links) {
    auto edge = v->link_records_core(a, b, c.weight, c.type, kNoEntities);
    ASSERT_TRUE(edge.ok()) << edge.status().message();
    EXPECT_EQ(edge->weight, c.linked) << c.type;
    EXPECT_EQ(edge->structural, c.structural) << c.type;
    EXPECT_EQ(edge->namespace_, "default");
    EXPECT_EQ(link_of(*v, a, b), std::pair(c.linked, std::string(c.type)));
    EXPECT_EQ(link_of(*v, b, a), std::pair(c.linked, std::string(c.type)));
  }

  const struct {
    std::string source, target;
    std::optional<float> weight;
    const char* type;
    std::string message;
  } refused[] = {
      {a, a, 0.5f, "x", "Cannot link record to itself"},
      {a, b, 0.5f, " \u3000", "Relation type must not be empty"},
      {a, b, std::nanf(""), "x", "Relation weight must not be NaN"},
      {"nope", b, 0.5f, "x", "Source record nope not found"},
      {a, "nope", 0.5f, "x", "Target record nope not found"},
      {a, w, 0.5f, "x", "Cannot link records across namespaces: default vs work"},
  };
  const uint64_t size = journal_size(dir);
  for (const auto& c : refused) {
    auto edge = v->link_records_core(c.source, c.target, c.weight, c.type, kNoEntities);
    ASSERT_FALSE(edge.ok()) << c.message;
    EXPECT_EQ(edge.status().message(), c.message);
    EXPECT_EQ(edge.status().kind(), ErrorKind::Runtime);
  }
  EXPECT_EQ(journal_size(dir), size);
}

TEST(TypedLink, ARepeatedLinkWritesNothingAndKeepsTheCaches) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string a = store(*v, "first record");
  const std::string b = store(*v, "second record");
  ASSERT_TRUE(v->link_records_core(a, b, 0.6f, "peer_of", kNoEntities).ok());

  const uint64_t size = journal_size(dir);
  VeskTestAccess::recall(*v).structured_cache.put("k", {});
  auto again = v->link_records_core(a, b, 0.6f, "peer_of", kNoEntities);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->relation_type, "peer_of");
  EXPECT_EQ(journal_size(dir), size);
  EXPECT_EQ(v->recall_state().structured_cache.size(), 1u);

  // One side set back by hand: only that side is written again.
  ASSERT_TRUE(v->connect(b, a, 0.2f).ok());
  const uint64_t before = journal_size(dir);
  ASSERT_TRUE(v->link_records_core(a, b, 0.6f, "peer_of", kNoEntities).ok());
  EXPECT_EQ(v->recall_state().structured_cache.size(), 0u);
  const uint64_t one_frame = journal_size(dir) - before;
  EXPECT_GT(one_frame, 0u);
  EXPECT_EQ(link_of(*v, b, a), std::pair(0.6f, std::string("peer_of")));
}

// A strong link between records of two entities links the entities' anchors,
// found by the caller's lookup; a weak one, or records of one entity, do not.
TEST(TypedLink, AStrongLinkBetweenEntitiesLinksTheirAnchors) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string anchor1 = store(*v, "entity one", {}, {{"entity_id", "e1"}});
  const std::string anchor2 = store(*v, "entity two", {}, {{"entity_id", "e2"}});
  const std::string r1 = store(*v, "a fact about one", {}, {{"entity_id", "e1"}});
  const std::string r2 = store(*v, "a fact about two", {}, {{"entity_id", "e2"}});
  const std::string r3 = store(*v, "more about one", {}, {{"entity_id", "e1"}});
  std::vector<std::string> asked;
  const std::map<std::string, std::string> anchors = {{"e1", anchor1}, {"e2", anchor2}};
  Vesk::EntityAnchorLookup anchor_of = [&](std::string_view entity) -> std::optional<std::string> {
    asked.emplace_back(entity);
    auto it = anchors.find(std::string(entity));
    return it == anchors.end() ? std::nullopt : std::optional(it->second);
  };

  ASSERT_TRUE(v->link_records_core(r1, r2, 0.5f, "mentions", anchor_of).ok());
  EXPECT_FALSE(link_of(*v, anchor1, anchor2));
  ASSERT_TRUE(v->link_records_core(r1, r3, 0.9f, "mentions", anchor_of).ok());
  EXPECT_TRUE(asked.empty());

  ASSERT_TRUE(v->link_records_core(r1, r2, std::nullopt, "mentions", anchor_of).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(link_of(*v, anchor1, anchor2), std::pair(0.8f, std::string("mentions")));
  EXPECT_EQ(link_of(*v, anchor2, anchor1), std::pair(0.8f, std::string("mentions")));
}

// A link the journal refused is not held: the call fails, and the retry
// writes it (a link left in memory would make the retry a silent no-op).
TEST(TypedLink, AFailedJournalWriteIsNotReportedByTheRetry) {
  TempDir dir;
  FixedEnv clock;
  FaultEnv env(clock);
  std::string a, b;
  {
    auto v = open_store(dir.path(), env);
    a = store(*v, "first record");
    b = store(*v, "second record");
    env.tear_writes_after("brain.cog", 0);
    EXPECT_FALSE(v->link_records(a, b, "peer_of", 0.6f).ok());
    env.clear();
    EXPECT_FALSE(link_of(*v, a, b));
    const uint64_t before = journal_size(dir);
    auto retry = v->link_records(a, b, "peer_of", 0.6f);
    ASSERT_TRUE(retry.ok()) << retry.status().message();
    EXPECT_GT(journal_size(dir), before);
    ASSERT_TRUE(v->close().ok());
  }
  auto v = open_store(dir.path(), env);
  EXPECT_EQ(link_of(*v, a, b), std::pair(0.6f, std::string("peer_of")));
  EXPECT_EQ(link_of(*v, b, a), std::pair(0.6f, std::string("peer_of")));
}

TEST(Connect, BothSidesTogetherOrNotAtAll) {
  TempDir dir;
  FixedEnv clock;
  FaultEnv env(clock);
  auto v = open_store(dir.path(), env);
  const std::string a = store(*v, "first record");
  const std::string b = store(*v, "second record");
  ASSERT_TRUE(v->connect(a, b, 0.9f, std::string("peer_of")).ok());

  // Without a relationship only the weights change; the types stay.
  ASSERT_TRUE(v->connect(a, b).ok());
  EXPECT_EQ(link_of(*v, a, b), std::pair(0.5f, std::string("peer_of")));
  EXPECT_EQ(link_of(*v, b, a), std::pair(0.5f, std::string("peer_of")));

  // The batch is forced: a failed sync changes nothing.
  env.fail_sync("brain.cog");
  EXPECT_FALSE(v->connect(a, b, 0.1f, std::string("other")).ok());
  env.clear();
  EXPECT_EQ(link_of(*v, a, b), std::pair(0.5f, std::string("peer_of")));

  ASSERT_TRUE(v->connect(a, b, 0.0f, std::string()).ok());
  ASSERT_TRUE(v->close().ok());
  auto reopened = open_store(dir.path(), env);
  EXPECT_EQ(link_of(*reopened, a, b), std::pair(0.0f, std::string()));
  EXPECT_EQ(link_of(*reopened, b, a), std::pair(0.0f, std::string()));
}

TEST(Connect, Refusals) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string a = store(*v, "first record");
  const std::string b = store(*v, "second record");
  const std::string w = store(*v, "a work record", {}, {}, "work");
  const std::string distinct = "Connections require distinct records and a finite weight in [0, 1]";
  const struct {
    std::string id_a, id_b;
    std::optional<float> weight;
    std::string message;
  } cases[] = {
      {a, a, std::nullopt, distinct},
      {a, b, 1.5f, distinct},
      {a, b, -0.1f, distinct},
      {a, b, std::nanf(""), distinct},
      {a, b, std::numeric_limits<float>::infinity(), distinct},
      {"nope", "gone", std::nullopt, "Record nope not found"},
      {a, "gone", std::nullopt, "Record gone not found"},
      {a, w, 2.0f, "Cannot connect records across namespaces ('default' vs 'work')"},
  };
  for (const auto& c : cases) {
    Status s = v->connect(c.id_a, c.id_b, c.weight);
    EXPECT_EQ(s.message(), c.message);
    EXPECT_EQ(s.kind(), ErrorKind::Runtime);
  }
  EXPECT_TRUE(v->get(a)->connections.empty());
  EXPECT_TRUE(v->connect(a, b, 1.0f).ok());
}

// Both halves of the causal and associative links are journaled with the new
// record: a reopened store, and one whose journal was compacted, hold them.
TEST(StoreLinks, BothHalvesOfEveryLinkSurviveAReopen) {
  TempDir dir;
  FixedEnv env;
  std::string parent, child, tagged;
  std::map<std::string, Record> live;
  {
    auto v = open_store(dir.path(), env);
    parent = store(*v, "the parent", {"x"});
    for (int i = 0; i < 3; ++i) store(*v, "tagged " + std::to_string(i), {"x", "y"});
    StoreRequest r;
    r.content = "the child";
    r.caused_by_id = parent;
    child = *v->store(std::move(r));
    tagged = store(*v, "tagged late", {"y"});
    for (const auto& [id, rec] : *v->record_state().records.read()) live[id] = rec;
    EXPECT_EQ(link_of(*v, parent, child), std::pair(0.7f, std::string("causal")));
    EXPECT_EQ(v->get(tagged)->connections.size(), 3u);
    ASSERT_TRUE(v->close().ok());
  }
  auto v = open_store(dir.path(), env);
  for (const auto& [id, rec] : live) {
    auto held = v->get(id);
    ASSERT_TRUE(held) << id;
    EXPECT_EQ(held->connections, rec.connections) << id;
    EXPECT_EQ(held->connection_types, rec.connection_types) << id;
  }
  ASSERT_TRUE(VeskTestAccess::journal(*v).compact_cognitive_store().ok());
  ASSERT_TRUE(v->close().ok());
  auto compacted = open_store(dir.path(), env);
  EXPECT_EQ(compacted->get(parent)->connections, live.at(parent).connections);
}

// A store whose record and back links cannot be written stores nothing and
// leaves the neighbours as they were.
TEST(StoreLinks, AFailedWriteLeavesTheNeighboursAlone) {
  TempDir dir;
  FixedEnv clock;
  FaultEnv env(clock);
  auto v = open_store(dir.path(), env);
  const std::string old = store(*v, "an old record", {"x"});
  env.tear_writes_after("brain.cog", 0);
  StoreRequest r;
  r.content = "a new record";
  r.tags = {"x"};
  EXPECT_FALSE(v->store(std::move(r)).ok());
  env.clear();
  EXPECT_EQ(v->count(), 1u);
  EXPECT_TRUE(v->get(old)->connections.empty());
}

// Ids drawn from a counter, so that a test knows the next one.
std::string counted_id(uint64_t n) {
  char id[13];
  std::snprintf(id, sizeof id, "%012llx", static_cast<unsigned long long>(n));
  return id;
}

// Stores a record and checks that it, and the records that link back to
// it, hold just the links that a visit without the tag-link cache, made on
// the store as it stood just before, gives. Returns the stored record.
Record store_as_a_fresh_visit_links(Vesk& v, uint64_t next_id, const std::string& content,
                                    const std::vector<std::string>& tags, const std::string& ns) {
  Record fresh;
  fresh.id = counted_id(next_id);
  fresh.tags = tags;
  fresh.namespace_ = ns;
  BackLinks back(fresh.id);
  {
    auto map = VeskTestAccess::records(v).records.read();
    auto index = VeskTestAccess::indexes(v).tags.read();
    link_associative_records(fresh, *index, *map, back);
  }
  const std::string id = store(v, content, tags, {}, ns);
  EXPECT_EQ(id, fresh.id);
  const std::optional<Record> held = v.get(id);
  if (!held) return Record{};
  EXPECT_EQ(held->connections, fresh.connections) << content;
  EXPECT_EQ(held->connection_types, fresh.connection_types) << content;
  std::map<std::string, float> linked_back;
  for (const auto& [other, r] : *VeskTestAccess::records(v).records.read())
    if (other != id && r.connections.contains(id)) linked_back[other] = r.connections.at(id);
  std::map<std::string, float> expected_back;
  for (const RecordPatch& p : back.patches()) expected_back[p.record_id] = p.connections.front().weight;
  EXPECT_EQ(linked_back, expected_back) << content;
  return *held;
}

// Through every kind of change a store sees beside new records (a store
// that failed, a delete that cuts a full record's link, a delete of a
// record linked, a tag update, a move to another namespace, recall's
// co-activation links, a rollback, a cycle, a decay, a reopen), each new
// record's links are those of a fresh visit, and the cache serves records
// again after each. The changes are made to records the cache's last answer
// linked, so a cache that outlived one would give other links.
TEST(StoreLinks, TheTagLinkCacheGivesTheLinksOfAFreshVisitThroughEveryChange) {
  TempDir dir;
  FixedEnv clock;
  FaultEnv env(clock);
  uint64_t next_id = 1;
  std::unique_ptr<Vesk> v;
  auto open = [&] {
    v = open_store(dir.path(), env);
    v->set_record_id_source([&next_id]() -> Result<std::string> { return counted_id(next_id++); });
  };
  open();
  int n = 0;
  auto step = [&](std::vector<std::string> tags, std::string ns = "default") {
    return store_as_a_fresh_visit_links(*v, next_id, "note number " + std::to_string(n++), tags, ns);
  };
  // A few records of each kind, so that the cache is asked for them all.
  auto steps = [&] {
    step({"x"});
    step({"x", "z"});
    step({"x", "x", "y"});
    step({"y", "x"}, "work");
    return step({"x", "y"});
  };
  for (int i = 0; i < 240; ++i) {
    std::vector<std::string> tags = {i % 3 == 2 ? "y" : "x"};
    if (i % 2) tags.push_back(i % 4 == 1 ? "z" : "y");
    step(tags, i % 5 == 4 ? "work" : "default");
    if (i == 60) ASSERT_TRUE(v->snapshot("early").ok());
  }
  const uint64_t filled = VeskTestAccess::changes(*v).tag_link_hits();
  EXPECT_GT(filled, 50u);

  // Stores records until the cache serves one of first tag x (after a
  // change that left records linked below the limit, they first fill up
  // again), then returns the records it hands such a record.
  auto cached_answer = [&] {
    const uint64_t before = VeskTestAccess::changes(*v).tag_link_hits();
    for (int i = 0; i < 400 && VeskTestAccess::changes(*v).tag_link_hits() == before; ++i) step({"x", "y"});
    EXPECT_GT(VeskTestAccess::changes(*v).tag_link_hits(), before);
    std::vector<std::string> ids;
    for (const auto& [id, w] : steps().connections) ids.push_back(id);
    return ids;
  };
  std::vector<std::string> cached = cached_answer();
  ASSERT_EQ(cached.size(), kMaxConnections);

  // A store whose frames cannot be written changes nothing, the cache
  // included.
  env.tear_writes_after("brain.cog", 0);
  StoreRequest lost;
  lost.content = "a record never written";
  lost.tags = {"x"};
  EXPECT_FALSE(v->store(std::move(lost)).ok());
  env.clear();
  cached = cached_answer();

  // A full record linked loses a link: it takes one back again.
  {
    const Record full = *v->get(cached[0]);
    std::string cut;
    for (const auto& [id, w] : full.connections)
      if (std::find(cached.begin(), cached.end(), id) == cached.end()) cut = id;
    ASSERT_FALSE(cut.empty());
    ASSERT_TRUE(v->delete_record(cut).ok());
    const Record r = step({"x"});
    EXPECT_TRUE(v->get(cached[0])->connections.contains(r.id));
  }
  cached = cached_answer();
  ASSERT_TRUE(v->delete_record(cached[1]).ok());
  cached = cached_answer();
  RecordUpdate retag;
  retag.tags = std::vector<std::string>{"z"};
  ASSERT_TRUE(v->update(cached[2], retag).ok());
  cached = cached_answer();
  retag.tags = std::vector<std::string>{"x", "q"};
  ASSERT_TRUE(v->update(cached[3], retag).ok());
  step({"x", "q"});
  cached = cached_answer();
  ASSERT_TRUE(v->move_record(cached[4], "work").ok());
  cached = cached_answer();
  (void)v->recall("note number 7");
  (void)v->recall("note number 250", std::nullopt, std::nullopt, std::nullopt, std::string("s1"));
  ASSERT_TRUE(v->end_session("s1").ok());
  cached = cached_answer();
  ASSERT_TRUE(v->rollback("early").ok());
  cached = cached_answer();
  v->run_maintenance();
  cached = cached_answer();
  ASSERT_TRUE(v->decay().ok());
  cached = cached_answer();
  ASSERT_TRUE(v->close().ok());
  open();
  cached_answer();
}

// Touches of exact duplicates (which may add tags) and the links a relation
// inference sets replace held records on the store road, and the tag-link
// cache follows them instead of being cleared: each new record's links stay
// those of a fresh visit whether the record replaced is one the cache's
// answer links, one it does not, or one of another namespace early in the
// first tag's list (whose place there the list's last id, a record of the
// answer's namespace, takes); and a replacement that no answer reaches
// leaves the cache serving.
TEST(StoreLinks, TheTagLinkCacheFollowsTheRecordsTheStoreRoadReplaces) {
  TempDir dir;
  FixedEnv clock;
  FaultEnv env(clock);
  uint64_t next_id = 1;
  auto v = open_store(dir.path(), env);
  v->set_record_id_source([&next_id]() -> Result<std::string> { return counted_id(next_id++); });
  std::map<std::string, std::string> content_of;
  int n = 0;
  auto step = [&](std::vector<std::string> tags, std::string ns = "default") {
    const std::string content = "a note of the cache test, number " + std::to_string(n++);
    Record r = store_as_a_fresh_visit_links(*v, next_id, content, tags, ns);
    content_of[r.id] = content;
    return r;
  };
  std::string profile, early_work, late_default;
  for (int i = 0; i < 240; ++i) {
    std::vector<std::string> tags = {i % 3 == 2 ? "y" : "x"};
    if (i % 2) tags.push_back(i % 4 == 1 ? "z" : "y");
    if (i == 3) tags.push_back("user-profile");
    const std::string ns = i % 5 == 4 ? "work" : "default";
    const std::string id = step(tags, ns).id;
    if (i == 3) profile = id;
    if (i == 4) early_work = id;  // the first record of "work" filed under x
    if (tags.front() == "x" && ns == "default") late_default = id;
  }
  auto hits = [&] { return VeskTestAccess::changes(*v).tag_link_hits(); };
  // As in the test above: the records the cache hands a record of first
  // tag x in "default", once it serves one again.
  auto cached_answer = [&] {
    const uint64_t before = hits();
    for (int i = 0; i < 400 && hits() == before; ++i) step({"x", "y"});
    EXPECT_GT(hits(), before);
    std::vector<std::string> ids;
    for (const auto& [id, w] : step({"x", "z"}).connections) ids.push_back(id);
    return ids;
  };
  // A twin of the record stored as `id`, with `tags`: the record is touched.
  auto touch = [&](const std::string& id, std::vector<std::string> tags, std::string ns = "default") {
    EXPECT_EQ(store(*v, content_of.at(id), std::move(tags), {}, std::move(ns)), id);
  };
  std::vector<std::string> cached = cached_answer();
  ASSERT_EQ(cached.size(), kMaxConnections);
  ASSERT_EQ(std::count(cached.begin(), cached.end(), late_default), 0);
  ASSERT_EQ(std::count(cached.begin(), cached.end(), profile), 1);

  // Replacements no answer reaches: the next record takes the cached links.
  const struct {
    std::string id;
    std::vector<std::string> tags;
  } unreached[] = {
      {late_default, {"x", "q"}},  // a tag added, the record after the stop
      {cached[0], {"x"}},          // linked, but no tag added
  };
  for (const auto& [id, tags] : unreached) {
    touch(id, tags);
    const uint64_t before = hits();
    step({"x", "y"});
    EXPECT_EQ(hits(), before + 1) << id;
  }

  // A touch whose frame cannot be written changes nothing.
  const std::vector<std::string> tags_before = v->get(cached[2])->tags;
  env.tear_writes_after("brain.cog", 0);
  StoreRequest twin;
  twin.content = content_of.at(cached[2]);
  twin.tags = {"q"};
  EXPECT_FALSE(v->store(std::move(twin)).ok());
  env.clear();
  EXPECT_EQ(v->get(cached[2])->tags, tags_before);
  cached = cached_answer();

  // Replacements that make the answer wrong, each followed by stores
  // checked against fresh visits until the cache serves again: a linked
  // record takes a tag; a record of "work" before the stop in x's list
  // takes one (so the newest record under x, of "default", takes its
  // place); the profile, which the answer links, takes a family link.
  touch(cached[1], {"q"});
  EXPECT_EQ(v->get(cached[1])->tags.back(), "q");
  cached = cached_answer();
  touch(early_work, {"q"}, "work");
  cached = cached_answer();
  ASSERT_EQ(std::count(cached.begin(), cached.end(), profile), 1);
  const std::string relative =
      store(*v, "my cousin took the late train again", {"y"}, {{"family_relation", "family.cousin"}});
  EXPECT_EQ(link_of(*v, profile, relative), std::pair(0.95f, std::string("family.cousin")));
  cached_answer();
}

TEST(StructuralRelations, FamilyLinksFollowTheProfileAndAreSetBack) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string before_profile = store(*v, "my brother Tom plays chess");
  EXPECT_TRUE(v->get(before_profile)->connections.empty());  // no profile, no family link

  const std::string profile = store(*v, "I am the user, my brother is Tom", {"user-profile"});
  store(*v, "a second profile", {"user-profile"});
  // The profile's store linked the relative stored before it.
  EXPECT_EQ(link_of(*v, profile, before_profile), std::pair(0.95f, std::string("family.brother")));
  EXPECT_FALSE(link_of(*v, profile, profile));

  const std::string sister = store(*v, "my sister Ann likes green tea", {}, {{"family_relation", "family.cousin"}});
  EXPECT_EQ(link_of(*v, sister, profile), std::pair(0.95f, std::string("family.cousin")));
  EXPECT_EQ(link_of(*v, profile, sister), std::pair(0.95f, std::string("family.cousin")));

  // connect changes the link; the next store sets it back, and a store with
  // nothing to change writes only its own frames.
  ASSERT_TRUE(v->connect(profile, sister, 0.1f).ok());
  store(*v, "an unrelated note");
  EXPECT_EQ(link_of(*v, profile, sister), std::pair(0.95f, std::string("family.cousin")));

  const uint64_t before = journal_size(dir);
  store(*v, "another unrelated note");
  const uint64_t one_store = journal_size(dir) - before;
  store(*v, "a third unrelated note");
  EXPECT_EQ(journal_size(dir) - before, 2 * one_store);
}

TEST(StructuralRelations, MembersLinkTheLaterAnchorOfTheirNamespace) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string member = store(*v, "a finding", {}, {{"project_id", "p1"}});
  const std::string stranger = store(*v, "elsewhere", {}, {{"project_id", "p1"}}, "work");
  const std::string first = store(*v, "project one", {"research-project"}, {{"project_id", "p1"}});
  EXPECT_EQ(link_of(*v, member, first), std::pair(0.92f, std::string("belongs_to_project")));
  EXPECT_EQ(link_of(*v, first, member), std::pair(0.92f, std::string("belongs_to_project")));

  const std::string second = store(*v, "project one again", {"research-project"}, {{"project_id", "p1"}});
  EXPECT_EQ(link_of(*v, member, second), std::pair(0.92f, std::string("belongs_to_project")));
  EXPECT_FALSE(link_of(*v, stranger, second));
  // The two anchors share a tag, nothing more.
  EXPECT_EQ(link_of(*v, first, second)->second, "associative");
}

}  // namespace
}  // namespace vesk
