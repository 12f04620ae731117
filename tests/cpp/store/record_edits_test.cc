// Record edits on a running and a reopened store: what an update re-indexes,
// the supersession's one forced batch, the version chain, the validity
// window and the usefulness verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fixed_env.h"
#include "base/trace_recorder.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"
#include "store/vesk.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::FixedEnv;
using testing::TempDir;

// A failed open is recorded with EXPECT rather than ASSERT, because ASSERT returns from the
// function without a value and so compiles only where the return type is void. The null result
// then stands for the failure.
std::unique_ptr<Vesk> open_store(const fs::path& dir, Env& env) {
  auto v = Vesk::open(dir, std::nullopt, env);
  EXPECT_TRUE(v.ok()) << v.status().message();
  return v.ok() ? std::move(v).value() : nullptr;
}

// Stores one record and hands back its id, or an empty string after recording the failure.
// `caused_by` fills only the causal link of the request; it does not go through `supersede`, which
// is what the version chain test relies on.
std::string store(Vesk& v, std::string content, std::vector<std::string> tags = {},
                  std::optional<std::string> caused_by = std::nullopt) {
  StoreRequest r;
  r.content = std::move(content);
  r.tags = std::move(tags);
  r.caused_by_id = std::move(caused_by);
  auto id = v.store(std::move(r));
  EXPECT_TRUE(id.ok()) << id.status().message();
  return id.ok() ? *id : std::string();
}

// Keeps the order of the input, so a chain compared through this checks its order as well as its
// members.
std::vector<std::string> ids_of(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  for (const Record& r : records) ids.push_back(r.id);
  return ids;
}

// The handle from `read()` is a temporary that lives to the end of the full expression, so it is
// still held while `holds` runs.
bool tagged(const Vesk& v, std::string_view id, std::string_view tag) { return v.indexes().tags.read()->holds(id, tag); }

// Whether the SDR index posts the record under every position of `text`'s
// SDR in the record's range.
bool posted_as(const Vesk& v, std::string_view id, std::string_view text, Level level) {
  // An id the index has no document number for fails the check at once, before any position is
  // looked at.
  const auto doc = v.indexes().sdr_index->doc_of(id);
  if (!doc) return false;
  // The text has to be encoded with the range that belongs to the record's level; another range
  // would yield positions the record was not posted under and the check would fail for the wrong
  // reason.
  for (uint16_t p : encode_sdr(v.indexes().sdr_encoder, text, sdr_range_for_level(level), SdrCase::Fold)) {
    const std::vector<uint32_t> docs = v.indexes().sdr_index->postings(p);
    // The binary search needs the posting list in ascending document order, so this also leans on
    // `postings` returning it sorted.
    if (!std::binary_search(docs.begin(), docs.end(), *doc)) return false;
  }
  return true;
}

// Replaces both content and tags in one update, then looks into the tag index, the SDR postings,
// the held SDR and the embeddings in turn. A second update without an embedding function follows,
// and a reopen shows what was persisted.
TEST(Update, NewContentAndTagsReachEveryIndexButTheRecordLog) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  std::vector<std::string> embedded;
  // The vector carries the text length as its first component, so it tells which text it was made
  // from: the 30 characters of the old text give {30, 1} and the 32 of the new one give {32, 1}.
  // `embedded` is captured by reference and logs each text passed in.
  v->set_embedding_fn(std::make_shared<const EmbeddingFn>([&](std::string_view text) {
    embedded.emplace_back(text);
    return std::optional<std::vector<float>>(std::vector<float>{text.size() * 1.0f, 1.0f});
  }));
  const std::string id = store(*v, "the harbour crane was repaired", {"alpha"});
  const std::string new_text = "zebra crossings painted downtown";

  RecordUpdate change;
  change.content = new_text;
  change.tags = std::vector<std::string>{"zulu"};
  auto updated = v->update(id, change);
  ASSERT_TRUE(updated.ok()) << updated.status().message();
  // Two layers are checked: the first assertion covers the call's status, this one the value
  // inside it, which the next line dereferences.
  ASSERT_TRUE(*updated);
  EXPECT_EQ((*updated)->content, new_text);

  EXPECT_TRUE(tagged(*v, id, "zulu"));
  EXPECT_FALSE(tagged(*v, id, "alpha"));
  EXPECT_TRUE(posted_as(*v, id, new_text, Level::Working));
  {
    // No list of a position only the old text had names the record.
    const auto doc = v->indexes().sdr_index->doc_of(id);
    const Sdr fresh = encode_sdr(v->indexes().sdr_encoder, new_text, SdrRange::General, SdrCase::Fold);
    size_t old_only = 0;
    for (uint16_t p : encode_sdr(v->indexes().sdr_encoder, "the harbour crane was repaired", SdrRange::General,
                                 SdrCase::Fold)) {
      // Positions shared by both texts must keep the record, so only those missing from the new
      // SDR are examined.
      if (std::find(fresh.begin(), fresh.end(), p) != fresh.end()) continue;
      ++old_only;
      const std::vector<uint32_t> docs = v->indexes().sdr_index->postings(p);
      EXPECT_FALSE(std::binary_search(docs.begin(), docs.end(), *doc)) << p;
    }
    // Without at least one old-only position the loop above would pass without having checked
    // anything.
    EXPECT_GT(old_only, 0u);
  }
  {
    // The block ends the read handle's lifetime before the store is updated again further down.
    auto sdrs = v->indexes().record_sdrs.read();
    const RecordSdr* held = sdrs->find(id);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held->get(), encode_sdr(v->indexes().sdr_encoder, new_text, SdrRange::General, SdrCase::Fold));
  }
  EXPECT_EQ(embedded.back(), new_text);
  EXPECT_EQ(v->indexes().embeddings->vector(id), (std::vector<float>{float(new_text.size()), 1.0f}));

  // Without an embedding function a new content drops the stale vector.
  v->set_embedding_fn(nullptr);
  // Resetting the whole request also clears its tags, so the next update carries content alone.
  // The tag `zulu` therefore has to survive it, which the last line of the test checks after the
  // reopen.
  change = {};
  change.content = "a third text altogether";
  ASSERT_TRUE(v->update(id, change).ok());
  EXPECT_FALSE(v->indexes().embeddings->vector(id));

  ASSERT_TRUE(v->close().ok());
  auto reopened = open_store(dir.path(), env);
  EXPECT_EQ(reopened->get(id)->content, "a third text altogether");
  EXPECT_EQ(reopened->get(id)->tags, std::vector<std::string>{"zulu"});
}

// Which records the saved SDR index posts under each position.
std::map<uint16_t, std::set<std::string>> saved_postings(const fs::path& dir, Env& env) {
  // Reads the index from a freshly opened store, so the result reflects what was saved at close
  // and not the memory of the session that did the edits.
  auto v = open_store(dir, env);
  const SdrIndex::Contents c = v->indexes().sdr_index->contents();
  std::map<uint16_t, std::set<std::string>> out;
  for (const auto& [p, docs] : c.bitmaps)
    for (uint32_t d : docs) out[p].insert(c.reverse.at(d));
  // Document numbers are translated to record ids through `reverse`, since two stores may number
  // the same records differently. Closing matters too: the directory is left in a closed state for
  // the caller.
  EXPECT_TRUE(v->close().ok());
  return out;
}

// Content updates over two sessions (the second reposting records the first
// saved) leave the same postings, by record, as a store that was given the
// final contents directly; a core-range record stays in its range.
TEST(Update, SavedSdrIndexMatchesAStoreOfTheFinalContents) {
  // The Identity record is the core-range case; the three others are Working.
  const std::vector<std::pair<std::string, Level>> first = {
      {"the harbour crane was repaired", Level::Working},
      {"my name is Ada and I write programs", Level::Identity},
      {"quarterly planning review moved", Level::Working},
      {"notes about memory and recall", Level::Working}};
  // Each pair is a place in `first` and its new text. Record 0 changes twice in the first session
  // and once more in the second, record 1 only in the first, record 2 only in the second, and
  // record 3 never, so it shows that untouched postings stay put.
  const std::vector<std::vector<std::pair<size_t, std::string>>> sessions = {
      {{0, "zebra crossings painted downtown"}, {1, "my name is Ada Lovelace"}, {0, "a second text for the crane"}},
      {{0, "the crane again, third text"}, {2, "planning review is on Thursday"}}};
  std::vector<std::string> final_texts;
  for (const auto& [text, level] : first) final_texts.push_back(text);

  TempDir edited, direct;
  FixedEnv env;
  std::vector<std::string> ids;
  {
    auto v = open_store(edited.path(), env);
    for (const auto& [text, level] : first) {
      StoreRequest r;
      r.content = text;
      r.level = level;
      auto id = v->store(std::move(r));
      ASSERT_TRUE(id.ok()) << id.status().message();
      ids.push_back(*id);
    }
    ASSERT_TRUE(v->close().ok());
  }
  for (const auto& session : sessions) {
    auto v = open_store(edited.path(), env);
    for (const auto& [at, text] : session) {
      ASSERT_TRUE(v->update(ids[at], RecordUpdate{.content = text}).ok());
      // Later edits overwrite earlier ones, so record 0 ends as "the crane again, third text", and
      // that is the text the direct store receives.
      final_texts[at] = text;
    }
    ASSERT_TRUE(v->close().ok());
  }
  std::vector<std::string> direct_ids;
  {
    auto v = open_store(direct.path(), env);
    for (size_t i = 0; i < first.size(); ++i) {
      StoreRequest r;
      // Same order and same levels as the edited store, so place `i` means the same record on both
      // sides.
      r.content = final_texts[i];
      r.level = first[i].second;
      auto id = v->store(std::move(r));
      ASSERT_TRUE(id.ok()) << id.status().message();
      direct_ids.push_back(*id);
    }
    ASSERT_TRUE(v->close().ok());
  }
  auto got = saved_postings(edited.path(), env);
  auto want = saved_postings(direct.path(), env);
  // Records are named by their place in `first` on both sides.
  auto by_place = [](std::map<uint16_t, std::set<std::string>>& postings, const std::vector<std::string>& names) {
    // Ids differ between the two stores, so each is replaced by its index in `names`. An id not
    // found there becomes "4", the size of the list, which matches no real record and makes the
    // comparison fail.
    for (auto& [p, set] : postings) {
      std::set<std::string> placed;
      for (const std::string& id : set)
        placed.insert(std::to_string(std::find(names.begin(), names.end(), id) - names.begin()));
      set = std::move(placed);
    }
  };
  by_place(got, ids);
  by_place(want, direct_ids);
  // A position only old contents were posted under stays as an empty bitmap.
  std::erase_if(got, [](const auto& e) { return e.second.empty(); });
  EXPECT_EQ(got, want);
}

// Each of the five bad changes is tried against a real id and an unknown one. Both must give the
// same message, which means the change is validated before a missing record can affect the answer.
TEST(Update, RefusalsChangeNothing) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string id = store(*v, "a record to keep as it is", {"alpha"});
  const Record before = *v->get(id);
  const struct {
    RecordUpdate change;
    std::string message;
  } cases[] = {
      {{.source_type = "mine"}, "Invalid source_type"},
      {{.metadata = StringMap{{"vesk.audit.v1.kind", "claim"}}},
       "vesk.audit.v1.* metadata is reserved; use the audit entity APIs"},
      {{.tags = std::vector<std::string>{"ok", "consequence-support"}},
       "tag consequence-support is reserved for captured consequences; use capture_consequence()"},
      {{.metadata = StringMap{{"kind", "consequence_unit"}}},
       "metadata key kind is reserved for captured consequences; use capture_consequence()"},
      {{.strength = std::numeric_limits<float>::quiet_NaN()}, "strength must not be NaN"},
  };
  for (const auto& c : cases) {
    for (std::string_view target : {std::string_view(id), std::string_view("nope")}) {
      auto r = v->update(target, c.change);
      ASSERT_FALSE(r.ok()) << c.message;
      EXPECT_EQ(r.status().kind(), ErrorKind::Runtime);
      // Only the start of the message is compared, so the store may append detail after it.
      EXPECT_TRUE(r.status().message().starts_with(c.message)) << r.status().message();
    }
  }
  // Compares the whole record with the copy taken before the ten refused calls, so a change to any
  // compared field would show.
  EXPECT_EQ(*v->get(id), before);
}

// Makes the sync of the log fail during one supersession, checks that neither the old record nor
// its tagged neighbour changed, then repeats the same call without the fault.
TEST(Supersede, AFailedBatchChangesNothingAndASuccessfulOneSurvivesReopen) {
  TempDir dir;
  FixedEnv clock;
  FaultEnv env(clock);
  auto v = open_store(dir.path(), env);
  const std::string a = store(*v, "the meeting is on Monday", {"meeting"});
  const std::string peer = store(*v, "the agenda for the meeting", {"meeting"});
  const Record a_before = *v->get(a), peer_before = *v->get(peer);

  // The fault must be armed after both stores and cleared before the retry, otherwise the setup or
  // the second supersession would fail as well.
  env.fail_sync("brain.cog");
  auto failed = v->supersede(a, "the meeting moved to Thursday", std::nullopt, std::nullopt, std::nullopt, 1.8e9);
  env.clear();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "failed to atomically persist superseding version");
  EXPECT_NE(failed.status().cause(), nullptr);
  // Two means just the original and its peer: the unsaved successor must not be visible in memory
  // either.
  EXPECT_EQ(v->count(), 2u);
  EXPECT_EQ(*v->get(a), a_before);
  EXPECT_EQ(*v->get(peer), peer_before);

  auto b = v->supersede(a, "the meeting moved to Thursday", std::nullopt, std::nullopt, std::nullopt, 1.8e9);
  ASSERT_TRUE(b.ok()) << b.status().message();
  // Takes the store as a parameter so that the same expectations run on the live store and again
  // on the reopened one.
  auto check = [&](const Vesk& s) {
    const Record old = *s.get(a), next = *s.get(*b), linked = *s.get(peer);
    EXPECT_EQ(old.metadata.at("superseded_by"), *b);
    // The effective time 1.8e9 closes the old version's window and, below, opens the new one's, so
    // the two windows meet without a gap.
    EXPECT_EQ(old.valid_until, 1.8e9);
    EXPECT_TRUE(old.superseded_at);
    EXPECT_EQ(old.connections.at(*b), 0.7f);
    EXPECT_EQ(old.connection_type(*b), "causal");
    EXPECT_EQ(next.connections.at(a), 0.7f);
    EXPECT_EQ(next.connection_type(a), "causal");
    EXPECT_EQ(next.caused_by_id, a);
    EXPECT_EQ(next.vesk_id, *b);
    EXPECT_EQ(next.valid_from, 1.8e9);
    // No tags were passed to `supersede`, so the successor has taken over those of the old
    // version.
    EXPECT_EQ(next.tags, std::vector<std::string>{"meeting"});
    EXPECT_EQ(next.metadata.at("source"), "agent");
    EXPECT_EQ(linked.connection_type(*b), "associative");
    // The peer also gains a link to the successor, of another type and weaker than the 0.7 causal
    // link between the two versions.
    EXPECT_FLOAT_EQ(linked.connections.at(*b), 0.35f);
    EXPECT_EQ(ids_of(s.version_chain(a)), (std::vector<std::string>{a, *b}));
    EXPECT_EQ(ids_of(s.version_chain(*b)), (std::vector<std::string>{a, *b}));
  };
  check(*v);
  EXPECT_TRUE(tagged(*v, *b, "meeting"));
  EXPECT_TRUE(posted_as(*v, *b, "the meeting moved to Thursday", Level::Working));
  ASSERT_TRUE(v->close().ok());
  auto reopened = open_store(dir.path(), env);
  check(*reopened);
}

// Builds a chain of three versions plus a record that is merely caused by the first one, and asks
// for chains from the middle, from that outsider and from an unknown id.
TEST(VersionChain, StepsBackOnlyToTheParentThatNamesTheRecord) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string a = store(*v, "version one of the plan");
  auto b = v->supersede(a, "version two of the plan", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(b.ok());
  env.advance(1.0);
  auto c = v->supersede(*b, "version three of the plan", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.ok());
  // Caused by a superseded record, but not one of its versions.
  const std::string effect = store(*v, "an effect of the first plan", {}, a);

  // Asked from the middle version, the chain must run back to `a` and forward to `c`, oldest
  // first.
  EXPECT_EQ(ids_of(v->version_chain(*b)), (std::vector<std::string>{a, *b, *c}));
  // The effect names `a` as its cause, but `a` is superseded by `b`, so the step back is refused
  // and the record forms a chain of its own.
  EXPECT_EQ(ids_of(v->version_chain(effect)), std::vector<std::string>{effect});
  EXPECT_TRUE(v->version_chain("nope").empty());
  EXPECT_EQ(v->superseded_by(a), *b);
  // The newest version has no successor, which is reported as an empty optional.
  EXPECT_EQ(v->superseded_by(*c), std::nullopt);
}

// Sets a validity window and gives three verdicts, then reads everything from a reopened store, so
// each mark must have been persisted and not just held in memory.
TEST(RecordMarks, ValidityAndFeedbackAreJournaled) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string id = store(*v, "a record marked by the caller");
  ASSERT_TRUE(v->set_temporal_validity(id, 10.0, 20.0).ok());
  ASSERT_TRUE(*v->feedback(id, false));
  ASSERT_TRUE(*v->feedback(id, false));
  ASSERT_TRUE(*v->feedback(id, true));
  // An unknown id is no error here: the call succeeds and its value is false.
  EXPECT_FALSE(*v->feedback("nope", true));
  ASSERT_TRUE(v->close().ok());

  auto reopened = open_store(dir.path(), env);
  const Record r = *reopened->get(id);
  EXPECT_EQ(r.valid_from, 10.0);
  EXPECT_EQ(r.valid_until, 20.0);
  // One useful verdict, two that were not, and the net score 1 - 2 = -1.
  EXPECT_EQ(reopened->feedback_stats(id), std::tuple(1u, 2u, -1));
  EXPECT_FLOAT_EQ(r.strength, 0.8f);
  // The clock was never advanced, so the stamp is the fixed environment's starting time, written
  // as text with three decimals.
  EXPECT_EQ(r.metadata.at("feedback_last"), "1750000000.000");
}

TEST(RecordEdits, SupersedeAndFeedbackRunInTheirSpans) {
  TempDir dir;
  FixedEnv env;
  auto v = open_store(dir.path(), env);
  const std::string a = store(*v, "the depot opens at eight");
  auto recorder = std::make_shared<testing::TraceRecorder>();
  // Installed only after the first record is stored, so the recorder sees just the supersessions
  // and the feedback call.
  trace::set_receiver(recorder);
  auto b = v->supersede(a, "the depot opens at nine", Level::Domain, std::vector<std::string>{"depot"}, std::nullopt,
                        std::nullopt);
  // With an effective time given the call runs without the span.
  env.advance(1.0);
  // The time passed equals the current clock, so it is the presence of the argument and not its
  // value that makes this call differ from the first.
  auto c = v->supersede(*b, "the depot opens at ten", std::nullopt, std::nullopt, std::nullopt, env.now_seconds());
  ASSERT_TRUE(v->feedback(a, true).ok());
  trace::set_receiver(nullptr);
  ASSERT_TRUE(b.ok() && c.ok());
  // Comparing with a one-element list also proves that the second supersession opened no such
  // span. The namespace was not given and shows as a question mark.
  EXPECT_EQ(recorder->starting("enter supersede"),
            std::vector<std::string>{"enter supersede vesk::vesk in - old_id=\"" + a +
                                     "\" level=\"DOMAIN\" tags=\"[\"depot\"]\" namespace=?"});
  // The verdict goes to `a`, which has been superseded by then, so old versions still accept
  // feedback.
  EXPECT_EQ(recorder->starting("enter feedback"),
            std::vector<std::string>{"enter feedback vesk::vesk in - record_id=\"" + a + "\" useful=true"});
}

}  // namespace
}  // namespace vesk
