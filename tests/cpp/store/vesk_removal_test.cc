// delete_record, purge_record and the layer cascade on a running and a
// reopened store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fixed_env.h"
#include "cognitive/layer_removal.h"
#include "model/reverse_link_index.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"
#include "store/vesk_test_access.h"

namespace vesk {
namespace {

using testing::FixedEnv;
using testing::TempDir;

// The store works through the directory and environment passed in, so callers declare both before
// it and they are destroyed after it. Failure is recorded with EXPECT, since ASSERT cannot be used
// in a function that returns a value, and the caller gets null.
std::unique_ptr<Vesk> open_store(const fs::path& dir, Env& env) {
  auto v = Vesk::open(dir, std::nullopt, env);
  EXPECT_TRUE(v.ok()) << v.status().message();
  return v.ok() ? std::move(v).value() : nullptr;
}

// Giving caused_by sets the record's causal parent, a kind of link that a delete has to cut as
// well as the explicit connections.
std::string store(Vesk& v, std::string content, std::optional<std::string> caused_by = std::nullopt) {
  StoreRequest r;
  r.content = std::move(content);
  r.caused_by_id = std::move(caused_by);
  auto id = v.store(std::move(r));
  EXPECT_TRUE(id.ok()) << id.status().message();
  return id.ok() ? *id : std::string();
}

// A belief of three hypotheses, one resting on `record`; a concept and a
// causal pattern built on that belief but not naming the record; a policy
// hint triggered only by that concept; and an unrelated belief, concept and
// hint that must survive.
void seed_layers(Vesk& v, const std::string& record, const std::string& other) {
  // Writes straight into the in-memory layers, past the engines that would normally build them.
  // Nothing is saved here, so a layer file that exists afterwards was written by a later step of
  // the test.
  CognitiveLayers& layers = VeskTestAccess::layers(v);
  auto belief = [](std::string id, std::string key, std::vector<std::string> hypotheses) {
    Belief b;
    b.id = std::move(id);
    b.key = std::move(key);
    b.hypothesis_ids = std::move(hypotheses);
    return b;
  };
  auto hypothesis = [](std::string id, std::string belief_id, std::string member) {
    Hypothesis h;
    h.id = std::move(id);
    h.belief_id = std::move(belief_id);
    h.prototype_record_ids = {std::move(member)};
    return h;
  };
  // The four write handles are taken in the order beliefs, concepts, causal, policies, and stay
  // alive until the function returns.
  auto beliefs = layers.beliefs.write();
  // Only h1 rests on the record, yet the cascade test expects the whole of b1 to go, along with h2
  // and h3, whose own members are not deleted.
  beliefs->beliefs["b1"] = belief("b1", "k1", {"h1", "h2", "h3"});
  beliefs->hypotheses["h1"] = hypothesis("h1", "b1", record);
  beliefs->hypotheses["h2"] = hypothesis("h2", "b1", "x1");
  beliefs->hypotheses["h3"] = hypothesis("h3", "b1", "x2");
  beliefs->beliefs["b2"] = belief("b2", "k2", {"h4"});
  beliefs->hypotheses["h4"] = hypothesis("h4", "b2", other);
  beliefs->key_index = {{"k1", "b1"}, {"k2", "b2"}};
  // The indexes are filled by hand to agree with the maps above: each member record leads to its
  // hypothesis, and each key to its belief. The cascade test compares what remains of them
  // exactly.
  beliefs->record_index = {{record, "h1"}, {"x1", "h2"}, {"x2", "h3"}, {other, "h4"}};
  auto concepts = layers.concepts.write();
  ConceptCandidate c1, c2;
  c1.id = "c1", c1.key = "ck1", c1.belief_ids = {"b1"};
  c2.id = "c2", c2.key = "ck2", c2.record_ids = {other};
  concepts->concepts["c1"] = c1;
  concepts->concepts["c2"] = c2;
  concepts->key_index = {{"ck1", "c1"}, {"ck2", "c2"}};
  auto causal = layers.causal.write();
  CausalPattern p1;
  // The pattern names b1 and no record, so it can be found only by following the removed belief.
  p1.id = "p1", p1.key = "pk1", p1.effect_belief_ids = {"b1"};
  causal->patterns["p1"] = p1;
  causal->key_index = {{"pk1", "p1"}};
  auto policies = layers.policies.write();
  PolicyHint ph1, ph2;
  // This hint is three steps from the record: the record supports b1, c1 is built on b1, and the
  // hint is triggered by c1. A removal that looked only for the record id would miss it.
  ph1.id = "ph1", ph1.key = "hk1", ph1.trigger_concept_ids = {"c1"};
  ph2.id = "ph2", ph2.key = "hk2", ph2.supporting_record_ids = {other};
  policies->hints["ph1"] = ph1;
  policies->hints["ph2"] = ph2;
  policies->key_index = {{"hk1", "ph1"}, {"hk2", "ph2"}};
}

TEST(Delete, CutsLinksJournalsAndStaysGone) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string gone = store(*v, "the record to delete");
  const std::string a = store(*v, "first linked record");
  const std::string b = store(*v, "second linked record");
  // Three kinds of link lead to the record: c names it as its cause, a connects to it with a type,
  // and b connects without one.
  const std::string c = store(*v, "a record caused by it", gone);
  ASSERT_TRUE(v->connect(a, gone, 0.7f, std::string("peer_of")).ok());
  ASSERT_TRUE(v->connect(b, gone).ok());

  auto outcome = v->delete_record(gone);
  ASSERT_TRUE(outcome.ok()) << outcome.status().message();
  ASSERT_TRUE(outcome->has_value());
  // No layer was seeded, so the delete succeeds with all counts at zero. This differs from the
  // empty optional below, which means there was no such record.
  EXPECT_EQ(**outcome, LayerRemovalCounts{});
  EXPECT_FALSE(v->get(gone));
  auto again = v->delete_record(gone);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());

  // Reopening rebuilds the state from disk, so a link that had been cut only in memory would come
  // back here.
  ASSERT_TRUE(v->close().ok());
  auto reopened = open_store(dir.path(), env);
  EXPECT_FALSE(reopened->get(gone));
  for (const std::string& id : {a, b, c}) {
    auto r = reopened->get(id);
    ASSERT_TRUE(r) << id;
    EXPECT_FALSE(r->connections.contains(gone)) << id;
    EXPECT_FALSE(r->connection_types.contains(gone)) << id;
    EXPECT_NE(r->caused_by_id, std::optional(gone)) << id;
  }
  // The record log keeps the entry until a purge rewrites it.
  EXPECT_TRUE(reopened->storage().offset_of(gone));
}

// The close drops the reverse link index a cycle built, and the record SDRs
// it encoded; a store used again after a close that failed past that point
// must still cut every link at a delete, and cycle as before.
TEST(Delete, CutsEveryLinkAfterTheCloseDroppedWhatACycleKept) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string gone = store(*v, "the record to delete");
  const std::string a = store(*v, "first linked record");
  const std::string b = store(*v, "second linked record");
  ASSERT_TRUE(v->connect(a, gone, 0.7f, std::string("peer_of")).ok());
  // The first cycle builds both things the drop discards, the record SDRs and the reverse link
  // index. The two assertions below make sure there is something to lose.
  const MaintenanceReport first = v->run_maintenance();
  ASSERT_GT(first.hotspots.sdr_vectors_built, 0u);
  ASSERT_TRUE(VeskTestAccess::records(*v).reverse_links_unguarded().built()) << "the cycle builds it";

  VeskTestAccess::drop_what_only_later_passes_use(*v);
  // This link is made while the index is dropped, so the next build has to pick it up from the
  // records themselves.
  ASSERT_TRUE(v->connect(b, gone).ok());
  const MaintenanceReport second = v->run_maintenance();
  // Nothing could be reused after the drop, so the number computed must equal the number built.
  EXPECT_EQ(second.hotspots.sdr_vectors_reused, 0u);
  EXPECT_EQ(second.hotspots.sdr_vectors_computed, second.hotspots.sdr_vectors_built);
  VeskTestAccess::drop_what_only_later_passes_use(*v);
  // The second drop puts the links in three different positions: a was linked before the first
  // drop, b between the two, and c after the last one with no cycle following. The delete must
  // find all three.
  const std::string c = store(*v, "a record linked after the drop");
  ASSERT_TRUE(v->connect(c, gone, 0.4f, std::string("peer_of")).ok());

  auto outcome = v->delete_record(gone);
  ASSERT_TRUE(outcome.ok()) << outcome.status().message();
  for (const std::string& id : {a, b, c}) {
    auto r = v->get(id);
    ASSERT_TRUE(r) << id;
    EXPECT_FALSE(r->connections.contains(gone)) << id;
    EXPECT_FALSE(r->connection_types.contains(gone)) << id;
  }
}

// Stores (with their associative back links and causal parents), explicit
// connections, content updates, recalls that co-activate their results in a
// session, session ends, deletes and reopens: after each step the reverse
// link index names every record that links to a held or deleted id, in map
// order, exactly as a walk of the map finds it, and no record holds a link
// to a deleted one.
TEST(Delete, ReverseLinksFollowEveryWriterAndReopen) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  // The fixed seed makes each run draw the same operations, so a step number in a failure message
  // can be reproduced.
  std::mt19937 rng(3);
  const std::vector<std::string> words = {"kiln", "glaze", "ferry", "harbour", "invoice", "ledger", "orchard"};
  auto text = [&] {
    std::string t;
    // Four words drawn from a list of seven make the texts overlap often, which gives stores and
    // recalls plenty of related records to link.
    for (int k = 0; k < 4; ++k) t += words[rng() % words.size()] + " ";
    return t;
  };
  std::vector<std::string> held;
  std::vector<std::string> deleted;
  auto any_held = [&] { return held[rng() % held.size()]; };
  // Compares the index with a plain walk over all records. The write handle is held throughout, so
  // the map cannot change between the two.
  auto check = [&](int step) {
    RecordState& state = VeskTestAccess::records(*v);
    auto map = state.records.write();
    ReverseLinkIndex& index = state.reverse_links(map);
    std::vector<std::string> targets = held;
    // Deleted ids are checked too: for them the walk and the index should both come back empty.
    targets.insert(targets.end(), deleted.begin(), deleted.end());
    for (const std::string& target : targets) {
      std::vector<std::string> want;
      for (const auto& [id, r] : *map)
        if (id != target && links_to(r, target)) want.push_back(id);
      std::vector<std::string> got;
      for (const Record* r : index.linkers(*map, target)) got.push_back(r->id);
      // Compared unsorted, because linkers() has to give the records in map order as well as the
      // right set.
      ASSERT_EQ(got, want) << "step " << step << " target " << target;
      // The raw index view may contain the target itself, which the walk leaves out, so it is
      // erased first. Only the expected list is sorted afterwards, so this view must already be in
      // ascending id order.
      std::vector<std::string> indexed = index.indexed_linkers(*map, target);
      std::erase(indexed, target);
      std::sort(want.begin(), want.end());
      ASSERT_EQ(indexed, want) << "step " << step << " target " << target;
    }
    for (const std::string& gone : deleted)
      for (const auto& [id, r] : *map) ASSERT_FALSE(links_to(r, gone)) << "step " << step << ": " << id << " -> " << gone;
  };
  for (int step = 0; step < 240; ++step) {
    // With fewer than six records held, the step is always a store. This also keeps any_held()
    // from drawing on an empty list, where the modulo would divide by zero.
    const int op = held.size() < 6 ? 0 : static_cast<int>(rng() % 8);
    // Two of the eight draws are stores and one is a delete, so the set of records tends to grow
    // over the run.
    if (op <= 1) {
      std::optional<std::string> parent;
      if (!held.empty() && rng() % 3 == 0) parent = any_held();
      held.push_back(store(*v, text() + std::to_string(step), parent));
    } else if (op == 2) {
      const std::string a = any_held(), b = any_held();
      // The two draws can pick the same record, in which case the step makes no connection.
      if (a != b) ASSERT_TRUE(v->connect(a, b, 0.6f, std::string("peer_of")).ok());
    } else if (op == 3) {
      RecordUpdate change;
      change.content = text() + "updated " + std::to_string(step);
      ASSERT_TRUE(v->update(any_held(), change).ok());
    } else if (op == 4) {
      (void)v->recall(words[rng() % words.size()], std::nullopt, 0.0f, true, std::string("s"));
    } else if (op == 5) {
      (void)v->end_session("s");
    } else if (op == 6) {
      const std::string gone = any_held();
      auto outcome = v->delete_record(gone);
      ASSERT_TRUE(outcome.ok() && outcome->has_value()) << gone;
      // The id moves from held to deleted, so later steps no longer use it but every later check
      // still looks for links to it.
      std::erase(held, gone);
      deleted.push_back(gone);
    } else {
      ASSERT_TRUE(v->close().ok());
      // The old store is destroyed before the directory is opened again, and the checks that
      // follow run against state rebuilt from disk.
      v.reset();
      v = open_store(dir.path(), env);
      ASSERT_TRUE(v);
    }
    check(step);
    // An ASSERT inside check leaves only the lambda, so without this line the loop would carry on
    // after a failure.
    if (HasFatalFailure()) return;
  }
}

// Whether any SDR list still holds the document number.
bool posted_anywhere(const SdrIndex& index, uint32_t doc) {
  // Walks the list of every position rather than those the record's text would give, so a posting
  // left in an unexpected place is found. The binary search relies on each list being in ascending
  // order.
  for (const auto& [position, docs] : index.contents().bitmaps)
    if (std::binary_search(docs.begin(), docs.end(), doc)) return true;
  return false;
}

// A delete takes the record out of the SDR lists its content, its updated
// content and its logged SDR name, in the running store and after a reopen,
// and leaves the other records' postings; a posting outside those lists
// (which no search resolves once the id is gone) is swept by a purge.
TEST(Delete, LeavesNoSdrPostingAndPurgeSweepsStrayOnes) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string updated = store(*v, "kiln glaze firing schedule for friday");
  const std::string reopened = store(*v, "harbour crane cable lease in march");
  const std::string stray = store(*v, "orchard apple ledger draft review");
  const std::string kept = store(*v, "supplier invoice window shelf batch");
  RecordUpdate change;
  change.content = "ferry island noon gate garden";
  // The update replaces the whole text, so the delete has to clear positions that come from the
  // old content as well as the new.
  ASSERT_TRUE(v->update(updated, change).ok());
  SdrIndex& index = *VeskTestAccess::indexes(*v).sdr_index;
  // A copy, not a view: it keeps the postings as they were before the delete for the comparison
  // further down.
  const SdrIndex::Contents before = index.contents();
  const uint32_t kept_doc = *index.doc_of(kept);

  auto delete_leaves_nothing = [&](Vesk& store_object, const std::string& id) {
    SdrIndex& sdr = *VeskTestAccess::indexes(store_object).sdr_index;
    // The document number has to be read before the delete, because afterwards the id no longer
    // resolves to it and the lists could not be searched.
    const std::optional<uint32_t> doc = sdr.doc_of(id);
    ASSERT_TRUE(doc) << id;
    auto outcome = store_object.delete_record(id);
    ASSERT_TRUE(outcome.ok() && outcome->has_value()) << id;
    EXPECT_FALSE(sdr.doc_of(id)) << id;
    EXPECT_FALSE(posted_anywhere(sdr, *doc)) << id;
  };
  delete_leaves_nothing(*v, updated);
  // For each position that existed before, the surviving record must be listed now exactly if it
  // was listed then. This catches a delete that clears too much, which the helper would not
  // notice.
  for (const auto& [position, docs] : before.bitmaps) {
    const bool had = std::binary_search(docs.begin(), docs.end(), kept_doc);
    const std::vector<uint32_t> now = index.postings(position);
    EXPECT_EQ(std::binary_search(now.begin(), now.end(), kept_doc), had) << position;
  }

  ASSERT_TRUE(v->close().ok());
  v = open_store(dir.path(), env);
  // The helper fetches the index from the store it is given; the reference taken earlier belonged
  // to the store that the reopen replaced.
  delete_leaves_nothing(*v, reopened);

  // A posting under a position the record's texts do not give.
  SdrIndex& sdr = *VeskTestAccess::indexes(*v).sdr_index;
  const uint32_t stray_doc = *sdr.doc_of(stray);
  // Ends up as the last position whose list lacks the stray record, so the insert below adds a
  // posting that its own text does not account for.
  uint16_t odd = 0;
  for (const auto& [position, docs] : sdr.contents().bitmaps)
    if (!std::binary_search(docs.begin(), docs.end(), stray_doc)) odd = position;
  sdr.insert(stray, std::make_shared<const Sdr>(Sdr{odd}));
  // The narrow Active scope is enough to sweep the stray posting; no rewrite of the record log is
  // asked for.
  ASSERT_TRUE(v->purge_record(stray, PurgeScope::Active).ok());
  EXPECT_FALSE(sdr.doc_of(stray));
  EXPECT_FALSE(posted_anywhere(sdr, stray_doc));
}

TEST(Delete, FailedFrameKeepsRecordEmbeddingAndLayers) {
  TempDir dir;
  FixedEnv clock;
  testing::FaultEnv env(clock);
  auto v = open_store(dir.path(), env);
  const std::string id = store(*v, "a record whose delete fails");
  const std::string other = store(*v, "another record");
  seed_layers(*v, id, other);
  EmbeddingStore& embeddings = *VeskTestAccess::indexes(*v).embeddings;
  const std::vector<float> vec{1.0f, 0.0f};
  ASSERT_TRUE(embedding_store_put(embeddings, id, vec).ok());
  // Measured after all the setup writes, so a difference later can come only from the failed
  // delete.
  const uint64_t journal = std::filesystem::file_size(dir.path() / "brain.cog");

  // Failing the sync of the journal stops the delete at its first durable step, before the record,
  // its embedding or the layers have been touched.
  env.fail_sync("brain.cog");
  EXPECT_FALSE(v->delete_record(id).ok());
  env.clear();
  EXPECT_TRUE(v->get(id));
  EXPECT_TRUE(embeddings.vector(id));
  EXPECT_TRUE(v->layers().beliefs.read()->beliefs.contains("b1"));
  // The failed frame must leave no bytes behind. The missing beliefs.cog below shows that the
  // cascade never got as far as saving a layer.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "brain.cog"), journal);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "beliefs.cog"));

  // With the fault cleared, the same delete goes through, so the failure left the store usable and
  // the record still deletable.
  auto outcome = v->delete_record(id);
  ASSERT_TRUE(outcome.ok() && outcome->has_value());
  EXPECT_FALSE(embeddings.vector(id));
}

TEST(Delete, AFailedLaterStepSaysTheRecordIsRemoved) {
  // Both faults strike after the delete has been journalled. The record is gone by then, so the
  // error has to say so and name the step that failed.
  const struct {
    const char* fails;
    void (*inject)(testing::FaultEnv&);
    std::string step;
  } cases[] = {
      {"the layer save", [](testing::FaultEnv& env) { env.fail_rename("beliefs.cog"); },
       "taking it out of the cognitive layers"},
      {"the audit line", [](testing::FaultEnv& env) { env.tear_writes_after("brain.audit", 0); }, "the audit entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fails);
    TempDir dir;
    FixedEnv clock;
    testing::FaultEnv env(clock);
    auto v = open_store(dir.path(), env);
    const std::string id = store(*v, "a record whose delete fails late");
    // The seeding matters for the first case: a record that no layer names causes no layer save,
    // and the injected rename failure would never be reached.
    seed_layers(*v, id, store(*v, "another record"));
    c.inject(env);
    auto outcome = v->delete_record(id);
    env.clear();
    ASSERT_FALSE(outcome.ok());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The underlying cause follows the prefix and is left open.
    EXPECT_EQ(outcome.status().message().rfind("Record '" + id + "' removed; " + c.step + " failed: ", 0), 0u)
        << outcome.status().message();
    EXPECT_FALSE(v->get(id));
    // A purge retried completes.
    auto report = v->purge_record(id, PurgeScope::CurrentStorage);
    ASSERT_TRUE(report.ok()) << report.status().message();
    // False because the failed delete had already removed the record; the purge only completes
    // what was left.
    EXPECT_FALSE(report->active_record_removed);
  }
}

TEST(Delete, CascadeRemovesWhatRestsOnTheRecord) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string id = store(*v, "the evidence record");
  const std::string other = store(*v, "unrelated evidence");
  seed_layers(*v, id, other);
  {
    // The topology is plain data guarded by this mutex, so the lock is held while it is edited,
    // and the inner block releases it before the delete runs.
    std::unique_lock<std::shared_mutex> g(VeskTestAccess::layers(*v).plasticity.mu);
    Topology& t = VeskTestAccess::layers(*v).plasticity.topology;
    const uint64_t n = record_key(id), a = record_key("a"), b = record_key("b"), c = record_key("c");
    // The edges cover each outcome of removing n: n has its own entry, a points to n and to b, c
    // points only to n, and b has an empty entry from the start.
    t.edges[n] = {{a, 0.5f}};
    t.edges[a] = {{n, 0.5f}, {b, 0.5f}};
    t.edges[c] = {{n, 0.5f}};
    t.edges[b] = {};
  }

  auto outcome = v->delete_record(id);
  ASSERT_TRUE(outcome.ok() && outcome->has_value()) << outcome.status().message();
  // Each of the four layers loses one entry, namely b1, c1, p1 and ph1, and the flag is true
  // because the topology changed as well.
  EXPECT_EQ(**outcome, (LayerRemovalCounts{1, 1, 1, 1, true}));

  const BeliefEngine beliefs = v->layers().beliefs.copy();
  EXPECT_EQ(beliefs.beliefs.size(), 1u);
  // Only h4 is left, since the three hypotheses of b1 go together with their belief.
  EXPECT_EQ(beliefs.hypotheses.size(), 1u);
  EXPECT_EQ(beliefs.record_index, (StringMap{{other, "h4"}}));
  EXPECT_EQ(beliefs.key_index, (StringMap{{"k2", "b2"}}));
  EXPECT_EQ(v->layers().concepts.read()->concepts.size(), 1u);
  EXPECT_TRUE(v->layers().causal.read()->patterns.empty());
  EXPECT_TRUE(v->layers().policies.read()->hints.contains("ph2"));
  {
    const Topology& t = VeskTestAccess::layers(*v).plasticity.topology;
    EXPECT_EQ(t.edges.size(), 2u);  // a keeps its edge to b; c went; b had none and stays
    ASSERT_TRUE(t.edges.contains(record_key("a")));
    EXPECT_EQ(t.edges.at(record_key("a")).size(), 1u);
    EXPECT_TRUE(t.edges.contains(record_key("b")));
  }
  // None of these files was written by the seeding, so their presence shows that the cascade saved
  // each layer it changed.
  for (const char* file : {"beliefs.cog", "concepts.cog", "causal.cog", "policies.cog", "topology.cog"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / file)) << file;
  }

  // A record no layer names: no layer file is written again.
  const auto stamp = std::filesystem::last_write_time(dir.path() / "beliefs.cog");
  // The file is dated back an hour so that a rewrite is sure to show; otherwise one made within
  // the same clock tick could leave the time looking unchanged.
  std::filesystem::last_write_time(dir.path() / "beliefs.cog", stamp - std::chrono::hours(1));
  const std::string plain = store(*v, "a record no layer names");
  auto quiet = v->delete_record(plain);
  ASSERT_TRUE(quiet.ok() && quiet->has_value());
  EXPECT_EQ(**quiet, LayerRemovalCounts{});
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() / "beliefs.cog"), stamp - std::chrono::hours(1));
}

TEST(Purge, FailedLogSwapLeavesTheLogWhole) {
  TempDir dir;
  FixedEnv clock;
  testing::FaultEnv env(clock);
  auto v = open_store(dir.path(), env);
  const std::string gone = store(*v, "the record to purge from the log");
  const std::string kept = store(*v, "a record the log keeps");
  ASSERT_TRUE(v->flush().ok());

  // The fault is matched on the temporary file being renamed, so the rewritten log is produced but
  // cannot take the place of the old one.
  env.fail_rename_from(".purge.tmp");
  auto failed = v->purge_record(gone, PurgeScope::CurrentStorage);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(),
            "Record '" + gone + "' removed; purging it from the record log failed: injected rename failure");
  env.clear();
  // The failed purge has to remove its own temporary file, whatever its exact name, so any entry
  // containing ".purge." counts as a leftover.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".purge."), std::string::npos) << entry.path();
  }
  // The log still works: it is read, appended to and reopened whole.
  EXPECT_TRUE(VeskTestAccess::storage(*v).read_entry(kept).ok());
  // Appending now shows that the store still writes to the log that remained in place; the reopen
  // at the end must find this record.
  const std::string later = store(*v, "stored after the failed swap");

  // A failed purge can be repeated.
  auto report = v->purge_record(gone, PurgeScope::CurrentStorage);
  ASSERT_TRUE(report.ok()) << report.status().message();
  EXPECT_FALSE(report->active_record_removed);
  // The list still includes "active" although the first attempt had already removed the record: it
  // names the surfaces the purge covers, not what this call changed.
  EXPECT_EQ(report->removed_surfaces, (std::vector<std::string>{"active", "derived", "current_storage"}));
  ASSERT_TRUE(v->close().ok());
  auto reopened = open_store(dir.path(), env);
  // After a plain delete the log would still have an offset for the id; the purge has rewritten
  // the log without it, while both other records survive.
  EXPECT_FALSE(reopened->storage().offset_of(gone));
  EXPECT_TRUE(reopened->get(kept));
  EXPECT_TRUE(reopened->get(later));
}

}  // namespace
}  // namespace vesk
