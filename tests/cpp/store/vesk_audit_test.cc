/*
 * Drives a store's audit entities through annotation, status changes, links and the graph build,
 * and reads back the store lines of the audit log, comparing exact values and messages. Each test
 * opens a store in its own temporary directory on a fixed clock that the test advances itself, so
 * recorded times can be checked for equality. Records are stored first, because annotation works
 * on an existing record; status changes and links then find the entity by record id or entity id.
 * States these calls cannot produce are written straight into a record through VeskTestAccess, and
 * failed writes come from a FaultEnv laid over the fixed clock.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audit/audit_entity.h"
#include "audit/audit_entry.h"
#include "base/utc_time.h"
#include "base/fixed_env.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"
#include "store/vesk_test_access.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::FixedEnv;
using testing::TempDir;

// Whole seconds and offsets such as 2.5 are exact in a double at this size, so the times below are
// compared with plain equality and no tolerance.
constexpr double kStart = 1'750'000'000.0;  // FixedEnv's clock

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function. A
// failed open is recorded as a failure and gives a null pointer.
std::unique_ptr<Vesk> open_store(const fs::path& dir, Env& env) {
  auto v = Vesk::open(dir, std::nullopt, env);
  EXPECT_TRUE(v.ok()) << v.status().message();
  return v.ok() ? std::move(v).value() : nullptr;
}

// Returns the new record's id, which the tests use to name the record from then on, or an empty
// string after recording a failure.
std::string stored(Vesk& v, std::string content, std::string ns = "default") {
  StoreRequest r;
  r.content = std::move(content);
  r.namespace_ = std::move(ns);
  auto id = v.store(std::move(r));
  EXPECT_TRUE(id.ok()) << id.status().message();
  return id.ok() ? *id : "";
}

// Every record of the map, in map order.
std::vector<Record> records_of(Vesk& v) {
  // The records are copied out, so a snapshot taken before a change still holds the old values
  // when it is compared afterwards.
  std::vector<Record> out;
  for (const auto& [id, r] : *v.record_state().records.read()) out.push_back(r);
  return out;
}

// Renders the graph as of time t to text, so that graphs from two sessions of a store can be
// compared as a whole.
std::string graph_json(Vesk& v, double t) {
  auto g = v.audit_graph(std::nullopt, t);
  EXPECT_TRUE(g.ok()) << g.status().message();
  return g.ok() ? json_to_string(*g) : "";
}

TEST(VeskAudit, AnnotationStampsTheClockAndAnswersTheNode) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string rid = stored(*v, "the kiln reaches 1240 degrees");
  // Moves the clock between store and annotation so the two times differ: the record keeps kStart
  // as its creation time, while the status is recorded at kStart + 2.5.
  env.advance(2.5);
  auto node = v->annotate_audit_entity(rid, AuditEntityKind::Claim, AuditEntityStatus::Accepted);
  ASSERT_TRUE(node.ok()) << node.status().message();
  EXPECT_EQ(node->entity_id, rid);
  EXPECT_EQ(node->status_recorded_at, kStart + 2.5);
  EXPECT_EQ(node->record_created_at, kStart);
  // Pins the stored text itself, not only its parsed form: one event holding the status and the
  // time it was recorded, with no end.
  EXPECT_EQ(v->get(rid)->metadata.at(std::string(kAuditStatusEventsKey)), R"([{"s":"accepted","r":1750000002.5}])");

  // The same again adds nothing; a chosen id may only repeat the one held.
  env.advance(1);
  ASSERT_TRUE(v->annotate_audit_entity(rid, AuditEntityKind::Claim, AuditEntityStatus::Accepted, rid).ok());
  EXPECT_EQ(read_audit_status_events(*v->get(rid))->size(), 1u);
  EXPECT_EQ(v->annotate_audit_entity(rid, AuditEntityKind::Claim, AuditEntityStatus::Accepted, "c9").status().message(),
            "audit entity ID is immutable ('" + rid + "' != 'c9')");

  // A chosen id is found by either name; another record cannot take it.
  const std::string other = stored(*v, "the glaze batch is ready");
  ASSERT_TRUE(v->annotate_audit_entity(other, AuditEntityKind::Decision, AuditEntityStatus::Decided, "d1").ok());
  // Looks the entity up by its chosen id "d1" and expects the record id behind it, which shows
  // that the chosen name leads back to the same record.
  EXPECT_EQ(v->annotate_audit_entity("d1", AuditEntityKind::Decision, AuditEntityStatus::Completed)->record_id, other);
  const std::string third = stored(*v, "a third record");
  EXPECT_EQ(
      v->annotate_audit_entity(third, AuditEntityKind::Claim, AuditEntityStatus::Accepted, "d1").status().message(),
      "audit entity ID is already assigned: d1");
  EXPECT_EQ(v->annotate_audit_entity("nothing", AuditEntityKind::Claim, AuditEntityStatus::Accepted).status().message(),
            "record or audit entity not found: nothing");
}

// A status is answered as it is at the later of now and its start; an event
// whose window has already ended is stored, and answered by the status still
// in effect, or refused after the fact when there is none.
TEST(VeskAudit, StatusWindowsAnswerAsTheyWillBe) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string rid = stored(*v, "the deploy window is friday");
  ASSERT_TRUE(v->annotate_audit_entity(rid, AuditEntityKind::Claim, AuditEntityStatus::Accepted).ok());

  auto later = v->set_audit_entity_status(rid, AuditEntityStatus::Rejected, kStart + 3600);
  ASSERT_TRUE(later.ok()) << later.status().message();
  EXPECT_EQ(later->status, AuditEntityStatus::Rejected);
  // With no time given the graph is taken at the clock, still kStart, so the rejection an hour
  // ahead does not show yet. Asked at exactly kStart + 3600 it does: a window includes its start.
  EXPECT_EQ(v->audit_graph(std::nullopt)->nodes.at(0).status, AuditEntityStatus::Accepted);
  EXPECT_EQ(v->audit_graph(std::nullopt, kStart + 3600)->nodes.at(0).status, AuditEntityStatus::Rejected);

  // The window ran from kStart - 20 to kStart - 10, so the later of now and its start is kStart.
  // There the blocked event is over and the rejection has not begun, which leaves the open
  // accepted event as the answer.
  auto ended = v->set_audit_entity_status(rid, AuditEntityStatus::Blocked, kStart - 20, kStart - 10);
  ASSERT_TRUE(ended.ok()) << ended.status().message();
  EXPECT_EQ(ended->status, AuditEntityStatus::Accepted);
  // Accepted, rejected and blocked: the ended event is kept although it never became the answer.
  EXPECT_EQ(read_audit_status_events(*v->get(rid))->size(), 3u);

  // Annotation always leaves an open event, so only metadata written around
  // it can leave an entity with nothing in effect.
  const std::string lone = stored(*v, "a record whose only status has ended");
  ASSERT_TRUE(v->annotate_audit_entity(lone, AuditEntityKind::Memory, AuditEntityStatus::Observed, "lone").ok());
  ASSERT_TRUE(VeskTestAccess::changes(*v)
                  .apply([&](RecordChanges::Batch& b) {
                    Record next = *b.find(lone);
                    // Replaces the open event with one that ended long before kStart, so nothing
                    // is in effect at the clock's time.
                    next.metadata[std::string(kAuditStatusEventsKey)] = R"([{"s":"observed","r":1,"u":2}])";
                    return b.replace(std::move(next));
                  })
                  .ok());
  EXPECT_EQ(v->set_audit_entity_status("lone", AuditEntityStatus::Blocked, kStart - 20, kStart - 10).status().message(),
            "audit entity was not visible after status update: lone");
  // The call above returned an error, yet its event was added to the one written by hand: the
  // visibility check comes after the change is applied, so this error does not mean that nothing
  // was stored.
  EXPECT_EQ(read_audit_status_events(*v->get(lone))->size(), 2u);

  EXPECT_EQ(v->set_audit_entity_status("x", AuditEntityStatus::Blocked).status().message(),
            "audit entity not found: x");
  // A record that exists but was never annotated gets a different message from a name that matches
  // nothing.
  const std::string plain = stored(*v, "plain");
  EXPECT_EQ(v->set_audit_entity_status(plain, AuditEntityStatus::Blocked).status().message(),
            "record '" + plain + "' is not an audit entity");
}

// A change whose frame cannot be written leaves the map (and with it every
// record's metadata and connections) and the recall caches as they were.
TEST(VeskAudit, AChangeThatCannotBeJournaledChangesNothing) {
  TempDir dir;
  FixedEnv clock;
  // Takes its time from the fixed clock and adds the write faults.
  FaultEnv env(clock);
  auto v = open_store(dir.path(), env);
  const std::string claim = stored(*v, "the clay is ready");
  const std::string memory = stored(*v, "we wedged the clay yesterday");
  ASSERT_TRUE(v->annotate_audit_entity(claim, AuditEntityKind::Claim, AuditEntityStatus::Accepted).ok());
  ASSERT_TRUE(v->annotate_audit_entity(memory, AuditEntityKind::Memory, AuditEntityStatus::Observed).ok());

  const struct {
    const char* name;
    // Each change is run twice, first under the fault and then without it, so it must be one that
    // still has something to add the second time.
    std::function<Status()> change;
  } cases[] = {
      {"annotate",
       [&] { return v->annotate_audit_entity(claim, AuditEntityKind::Claim, AuditEntityStatus::Rejected).status(); }},
      {"status", [&] { return v->set_audit_entity_status(memory, AuditEntityStatus::Verified).status(); }},
      {"link",
       [&] { return v->link_audit_entities(memory, claim, AuditRelationKind::Supports).status(); }},
  };
  for (const auto& c : cases) {
    const std::vector<Record> before = records_of(*v);
    // A marker entry: a change that goes through empties this cache, so the entry's survival shows
    // the failed one did not touch it. It is put back for each case because the successful run of
    // the case before cleared it.
    VeskTestAccess::recall(*v).structured_cache.put("k", {});
    env.tear_writes_after("brain.cog", 0);
    Status s = c.change();
    // The fault is lifted before anything is checked, so that the second run of the same change
    // can be written.
    env.clear();
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(records_of(*v), before) << c.name;
    EXPECT_EQ(v->recall_state().structured_cache.size(), 1u) << c.name;
    // The same change now succeeds, so the failed attempt neither left part of itself behind that
    // blocks a repeat nor stopped the store from taking writes.
    EXPECT_TRUE(c.change().ok()) << c.name;
    EXPECT_EQ(v->recall_state().structured_cache.size(), 0u) << c.name;
  }
}

// Each stored record gets its store line once the store is done, in store
// order, stamped with the clock; a store whose journal frame cannot be
// written gets none. The session's open and the close add none of these.
TEST(VeskAudit, EachStoreWritesItsLineInOrder) {
  TempDir dir;
  FixedEnv clock;
  FaultEnv env(clock);
  auto v = open_store(dir.path(), env);
  std::vector<std::string> ids;
  ids.push_back(stored(*v, "the kiln reaches 1240 degrees"));
  env.tear_writes_after("brain.cog", 0);
  StoreRequest lost;
  lost.content = "a store that cannot be journaled";
  EXPECT_FALSE(v->store(std::move(lost)).ok());
  env.clear();
  // Gives the second line a time of its own: 1,750,000,000 s plus 1.25 s is 1,750,000,001,250 ms
  // in the log.
  clock.advance(1.25);
  ids.push_back(stored(*v, "the \"glaze\" batch is ready"));

  std::vector<AuditEntry> stores;
  // The log is read while the store is still open, so the lines must reach the file without
  // waiting for a close.
  std::istringstream in(testing::slurp(dir / "brain.audit"));
  for (std::string line; std::getline(in, line);) {
    auto entry = parse_audit_entry(line);
    ASSERT_TRUE(entry.ok()) << entry.status().message();
    // Other kinds of entry, such as those of the session, are parsed as well but left out of the
    // count.
    if (std::holds_alternative<AuditAction::Store>(entry->action.value)) stores.push_back(*entry);
  }
  // Fatal on purpose: the loop below indexes the two ids and the two expected rows by position.
  ASSERT_EQ(stores.size(), 2u);
  const struct {
    const char* preview;
    uint64_t ms;
  } expected[] = {{"the kiln reaches 1240 degrees", 1'750'000'000'000}, {"the \"glaze\" batch is ready", 1'750'000'001'250}};
  for (size_t i = 0; i < stores.size(); ++i) {
    const auto& store = std::get<AuditAction::Store>(stores[i].action.value);
    EXPECT_EQ(store.id, ids[i]);
    EXPECT_EQ(store.text_preview, expected[i].preview);
    EXPECT_EQ(stores[i].timestamp, expected[i].ms);
    // The division drops the milliseconds, so 1,750,000,001,250 is expected as the ISO time of
    // second 1,750,000,001.
    EXPECT_EQ(stores[i].time_iso, time_iso(expected[i].ms / 1000));
  }
}

TEST(VeskAudit, LinksAreStoredOnceAndConnectBothRecords) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string claim = stored(*v, "the kiln fires at 1240");
  const std::string memory = stored(*v, "last firing reached 1238");
  ASSERT_TRUE(v->annotate_audit_entity(claim, AuditEntityKind::Claim, AuditEntityStatus::Accepted, "c1").ok());
  ASSERT_TRUE(v->annotate_audit_entity(memory, AuditEntityKind::Memory, AuditEntityStatus::Observed).ok());
  // An earlier connection of any type between the two is replaced.
  ASSERT_TRUE(VeskTestAccess::changes(*v)
                  .apply([&](RecordChanges::Batch& b) {
                    Record next = *b.find(memory);
                    // Weight 0.3 and type "mentions" differ from what a link sets, so the checks
                    // on both records below would show a leftover.
                    next.set_connection(claim, 0.3f, "mentions");
                    return b.replace(std::move(next));
                  })
                  .ok());

  auto first = v->link_audit_entities(memory, "c1", AuditRelationKind::Supports, kStart - 5, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_EQ(first->from_record_id, memory);
  EXPECT_EQ(first->to_entity_id, "c1");
  EXPECT_EQ(first->to_record_id, claim);
  EXPECT_EQ(first->valid_from, kStart - 5);
  env.advance(0.0004);  // an unrounded time comes back as stored
  // Names the target by record id where the first call used "c1". Both resolve to the same entity,
  // so this counts as the same link and answers with the first one's recorded time.
  auto again = v->link_audit_entities(memory, claim, AuditRelationKind::Supports, kStart - 5, std::nullopt);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->recorded_at, first->recorded_at);
  // Another relation between the same two entities is a link of its own, recorded at the advanced
  // clock.
  auto other = v->link_audit_entities(memory, claim, AuditRelationKind::Refutes);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->recorded_at, kStart + 0.0004);
  // Two edges from three calls. The second has no "f" because no start was given for it.
  EXPECT_EQ(v->get(memory)->metadata.at(std::string(kAuditEdgesKey)),
            R"([{"r":"supports","t":"c1","k":1750000000.0,"f":1749999995.0},)"
            R"({"r":"refutes","t":"c1","k":1750000000.0004}])");
  // Both directions carry full weight and the type of the latest link: "mentions" gave way to
  // "supports", and that to "refutes".
  for (const auto& [from, to] : {std::pair{memory, claim}, std::pair{claim, memory}}) {
    const Record r = *v->get(from);
    EXPECT_EQ(r.connections.at(to), 1.0f);
    EXPECT_EQ(r.connection_types.at(to), "refutes");
  }
  // The record id and "c1" name one entity, so the self-link is caught after both names are
  // resolved, not by comparing the names.
  EXPECT_EQ(v->link_audit_entities(claim, "c1", AuditRelationKind::Supports).status().message(),
            "self-referential audit edges are not allowed");
  EXPECT_EQ(v->link_audit_entities(claim, memory, AuditRelationKind::DerivedFrom).status().message(),
            "relation 'derived_from' is invalid for claim -> memory");
  const std::string elsewhere = stored(*v, "kept at home", "home");
  ASSERT_TRUE(v->annotate_audit_entity(elsewhere, AuditEntityKind::Memory, AuditEntityStatus::Observed).ok());
  EXPECT_EQ(v->link_audit_entities(elsewhere, claim, AuditRelationKind::Supports).status().message(),
            "cannot link audit entities across namespaces ('home' vs 'default')");
  EXPECT_EQ(v->link_audit_entities("nope", claim, AuditRelationKind::Supports).status().message(),
            "audit source not found: nope");
  EXPECT_EQ(v->link_audit_entities(claim, "nope", AuditRelationKind::Supports).status().message(),
            "audit target not found: nope");
}

// The patches are replayed at the next open: the graph and the connections
// come back as they were.
TEST(VeskAudit, TheGraphSurvivesAReopen) {
  TempDir dir;
  FixedEnv env;
  std::string graph, claim, memory;
  std::vector<Record> records;
  {
    auto v = open_store(dir.path(), env);
    claim = stored(*v, "the kiln fires at 1240");
    memory = stored(*v, "last firing reached 1238");
    ASSERT_TRUE(v->annotate_audit_entity(claim, AuditEntityKind::Claim, AuditEntityStatus::Accepted, "c1").ok());
    ASSERT_TRUE(v->annotate_audit_entity(memory, AuditEntityKind::Memory, AuditEntityStatus::Observed).ok());
    env.advance(1);
    // Starts at kStart + 10, so the graph taken at kStart + 20 includes the verified status and
    // the reopened store has to bring back the window's start too.
    ASSERT_TRUE(v->set_audit_entity_status("c1", AuditEntityStatus::Verified, kStart + 10).ok());
    ASSERT_TRUE(v->link_audit_entities(memory, "c1", AuditRelationKind::Supports).ok());
    graph = graph_json(*v, kStart + 20);
    // Snapshots are taken before the close, and the store is gone at the end of this block, so the
    // second open must rebuild everything from the directory.
    records = records_of(*v);
    ASSERT_TRUE(v->close().ok());
  }
  auto v = open_store(dir.path(), env);
  EXPECT_EQ(graph_json(*v, kStart + 20), graph);
  EXPECT_EQ(records_of(*v), records);
  // Checked from the claim's side, the target of the link, since the connection is kept on both
  // records.
  EXPECT_EQ(v->get(claim)->connection_types.at(memory), "supports");
}

// Entity ids are kept unique by annotation, but metadata written around it
// can share one: every build then fails, and a resolution takes the first
// record in map order.
TEST(VeskAudit, TwoRecordsSharingAnEntityIdFailTheBuild) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string first = stored(*v, "first record");
  const std::string second = stored(*v, "second record");
  ASSERT_TRUE(v->annotate_audit_entity(first, AuditEntityKind::Claim, AuditEntityStatus::Accepted, "shared").ok());
  // Annotated under its own id first, since annotation would refuse "shared" here; only the entity
  // id is then overwritten.
  ASSERT_TRUE(v->annotate_audit_entity(second, AuditEntityKind::Claim, AuditEntityStatus::Accepted).ok());
  ASSERT_TRUE(VeskTestAccess::changes(*v)
                  .apply([&](RecordChanges::Batch& b) {
                    Record next = *b.find(second);
                    next.metadata[std::string(kAuditEntityIdKey)] = "shared";
                    return b.replace(std::move(next));
                  })
                  .ok());
  EXPECT_EQ(v->audit_graph(std::nullopt).status().message(), "duplicate audit entity ID: shared");
  EXPECT_EQ(v->set_audit_entity_status("shared", AuditEntityStatus::Rejected).status().message(),
            "duplicate audit entity ID: shared");
  // The status change reported the duplicate, but its event is already on the first record: the
  // name was resolved and the change applied before the graph that provides the answer was built.
  EXPECT_EQ(read_audit_status_events(*v->get(first))->back().status, AuditEntityStatus::Rejected);
}

}  // namespace
}  // namespace vesk
