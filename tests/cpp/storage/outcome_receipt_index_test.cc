// The receipt index of the audit journal against a full read of the files:
// always the same answer, and no read of the files while only the journal
// wrote to them.
#include "storage/outcome_receipt_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "audit/audit_entry.h"
#include "audit/outcome_receipt_integrity.h"
#include "base/hex.h"
#include "storage/audit_journal_format.h"
#include "storage/crypto.h"
#include "storage/audit_journal.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// Counts the audit files opened for reading, and runs a hook once, in the
// middle of the next read of a file whose path contains a given text.
class WatchingEnv : public FaultEnv {
 public:
  // Only successful opens in read mode are counted and wrapped; a failed open or another mode
  // passes through unchanged. So `reads` counts files opened, not read_at() calls, and a test
  // proves that nothing was read again by comparing the count before and after.
  Result<std::unique_ptr<File>> open(const fs::path& path, OpenMode mode) override {
    auto f = FaultEnv::open(path, mode);
    if (!f.ok() || mode != OpenMode::kRead) return f;
    ++reads;
    return std::unique_ptr<File>(new HookedFile(this, path.string(), std::move(f).value()));
  }
  // A second call replaces a hook that has not run yet. Nothing guards the two members, so set the
  // hook before the load that should meet it, on the same thread.
  void during_read_of(std::string match, std::function<void()> hook) {
    hook_match_ = std::move(match);
    hook_ = std::move(hook);
  }

  std::atomic<int> reads{0};

 private:
  class HookedFile : public File {
   public:
    HookedFile(WatchingEnv* env, std::string path, std::unique_ptr<File> base)
        : env_(env), path_(std::move(path)), base_(std::move(base)) {}
    Result<size_t> read_at(uint64_t o, char* d, size_t n) override {
      // The hook is taken out of the member before it is called, so a matching read made from
      // inside the hook does not run it again. It runs ahead of the base read, so the bytes
      // returned are those the file holds after the hook.
      if (env_->hook_ && path_.find(env_->hook_match_) != std::string::npos) std::exchange(env_->hook_, {})();
      return base_->read_at(o, d, n);
    }
    Status write_at(uint64_t o, std::string_view d) override { return base_->write_at(o, d); }
    Status sync() override { return base_->sync(); }
    Status truncate(uint64_t s) override { return base_->truncate(s); }
    Result<uint64_t> size() override { return base_->size(); }
    Result<FileStat> stat() override { return base_->stat(); }
    Status close() override { return base_->close(); }

   private:
    // Not owned: the environment must outlive each file it opened for reading. The tests declare
    // the environment before the journal, so it is destroyed after it.
    WatchingEnv* env_;
    std::string path_;
    std::unique_ptr<File> base_;
  };

  std::string hook_match_;
  std::function<void()> hook_;
};

// A receipt of task `task` that passes every check.
OutcomeReceipt sealed_receipt(const std::string& task, uint64_t ms, std::string lineage = "l1") {
  OutcomeReceipt r;
  r.task_id = task;
  r.lineage_id = std::move(lineage);
  r.attempt_id = "a1";
  r.candidate_record_ids = {"aaaaaaaaaaaa"};
  r.selected_record_ids = {"aaaaaaaaaaaa"};
  r.namespace_ = "default";
  r.provenance = {"test"};
  r.recorded_at_ms = ms;
  // The id comes from the namespace, task and attempt, so these must be set by now. The digest is
  // computed last because a field changed after it no longer matches, which is how the tampered
  // receipt below is made.
  r.receipt_id = outcome_receipt_id(1, r.namespace_, r.task_id, r.attempt_id);
  r.integrity_digest = outcome_receipt_integrity_digest(r).value();
  return r;
}

// The plain form of a line, with its line feed. A keyed store expects it sealed first, and refuses
// it as it stands here.
std::string receipt_line(const OutcomeReceipt& r) {
  return serialize_audit_entry(AuditEntry{r.recorded_at_ms, "2024-01-01T00:00:00Z", AuditAction::OutcomeReceipt{r},
                                          std::nullopt, "session_1"}) +
         "\n";
}

// Keeps the set's listing order, so comparing two results checks the order of the receipts as well
// as which ones there are.
std::vector<std::string> tasks(const std::vector<OutcomeReceipt>& rs) {
  std::vector<std::string> out;
  for (const OutcomeReceipt& r : rs) out.push_back(r.task_id);
  return out;
}

// What a full read of the directory gives, as the listing of its tasks, or
// the failure's message.
std::vector<std::string> full_read(const fs::path& dir, const SecretKey* key = nullptr) {
  // Goes through Env::Default(), not the test's own environment, so this reference read neither
  // adds to WatchingEnv's count nor meets its hook or injected failures.
  auto files = audit_file_states(dir, Env::Default());
  EXPECT_TRUE(files.ok()) << files.status().message();
  auto read = read_outcome_receipts(dir, *files, nullptr, key, Env::Default());
  EXPECT_TRUE(read.ok()) << read.status().message();
  // A failure found in the files becomes a list of one message. loaded() does the same, so one
  // comparison covers both answers and failures.
  if (!read->failure.ok()) return {read->failure.message()};
  return tasks(read->receipts.list());
}

// The journal's answer in the same form.
std::vector<std::string> loaded(AuditJournal& j) {
  std::vector<std::string> out;
  // The names are copied out inside the callback, so nothing refers to the set once the load
  // returns.
  Status st = j.load_outcome_receipts([&](const OutcomeReceiptSet& set) { out = tasks(set.list()); });
  if (!st.ok()) return {st.message()};
  return out;
}

std::unique_ptr<AuditJournal> open_journal(const fs::path& dir, StoreKey key, Env& env, uint64_t rotate_bytes) {
  AuditJournalOptions o;
  o.rotate_bytes = rotate_bytes;
  auto j = open_audit_session(dir, std::move(key), env, o);
  EXPECT_TRUE(j.ok()) << j.status().message();
  return std::move(j).value();
}

// Moves a file's modification time well away from now, as an edit made at
// another moment would, whatever the file system's clock tick.
void age(const fs::path& p) {
  // With the size kept the same, the modification time is what tells an edit apart, and an edit
  // made within the same clock tick as the journal's last write could leave that unchanged too.
  fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
}

// Changes one digit of the first receipt digest of a file, keeping its
// size.
void alter_digest(const fs::path& file) {
  std::string bytes = slurp(file);
  const size_t at = bytes.find("\"integrity_digest\":\"");
  ASSERT_NE(at, std::string::npos);
  // The text searched for is 20 characters long, so this is the first digit of the digest. A '0'
  // becomes '1' and anything else becomes '0', so the byte does change. It works on plain files
  // only, as a sealed line does not show the field name.
  char& digit = bytes[at + 20];
  digit = digit == '0' ? '1' : '0';
  spit(file, bytes);
  age(file);
}

// The names come in the order audit_file_states() lists them, without the current file. The edits
// below take front() as the rotated file to damage or remove, so the list must not be empty there.
std::vector<std::string> rotated_names(const fs::path& dir) {
  std::vector<std::string> out;
  const std::vector<AuditFileState> files = audit_file_states(dir, Env::Default()).value();
  for (const auto& f : files) {
    if (f.name != "brain.audit") out.push_back(f.name);
  }
  return out;
}

TEST(OutcomeReceiptIndex, FollowsTheJournalsAppendsAndRotationsWithoutReading) {
  TempDir dir;
  StoreKey key = std::make_shared<const SecretKey>(SecretKey::random());
  WatchingEnv env;
  auto j = open_journal(dir.path(), key, env, 3000);
  // Receipts before the first load are read; the ones after are followed.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(j->append_audit_entry(AuditAction::OutcomeReceipt{sealed_receipt("r" + std::to_string(i), 100 - i)}).ok());
  // The recorded times fall from 100 to 97 while the receipts are appended, and later ones repeat
  // (i = 6 and i = 27 both give 56), so the two listings must also agree where append order and
  // time order differ.
  EXPECT_EQ(loaded(*j), full_read(dir.path(), key.get()));
  const int reads = env.reads.load();
  EXPECT_GT(reads, 0);
  for (int i = 4; i < 40; ++i) {
    AuditAction action = i % 3 ? AuditAction(AuditAction::Store{"aaaaaaaaaaaa", std::string(100, 'x')})
                               : AuditAction(AuditAction::OutcomeReceipt{sealed_receipt("r" + std::to_string(i), 50 + i % 7)});
    ASSERT_TRUE(j->append_audit_entry(action).ok()) << i;
    // Compared after each append, so a wrong answer shows at the very entry that caused it, such
    // as the first one after a rotation.
    ASSERT_EQ(loaded(*j), full_read(dir.path(), key.get())) << i;
  }
  EXPECT_GE(rotated_names(dir.path()).size(), 3u) << "the test rotated the journal";
  EXPECT_EQ(env.reads.load(), reads) << "no audit file was read again";
  // Four receipts came before the first load, and the multiples of 3 from 6 to 39 add twelve: 16
  // in all.
  EXPECT_EQ(loaded(*j).size(), 16u);
}

TEST(OutcomeReceiptIndex, ReadsAgainWhenTheFilesChangeBehindItsBack) {
  struct Edit {
    const char* what;
    std::function<void(const fs::path& dir)> edit;
    // False where the edit must not cost a read: a stray name beside the audit files leaves the
    // index valid.
    bool read_again = true;
  };
  const Edit edits[] = {
      {"a digest altered in place in a rotated file",
       [](const fs::path& dir) { alter_digest(dir / rotated_names(dir).front()); }},
      {"a digest altered in place in the current file", [](const fs::path& dir) { alter_digest(dir / "brain.audit"); }},
      {"a rotated file removed", [](const fs::path& dir) { fs::remove(dir / rotated_names(dir).front()); }},
      {"an earlier rotated file added",
       [](const fs::path& dir) { spit(dir / "brain.audit.1", receipt_line(sealed_receipt("planted", 1))); }},
      {"a name that is no audit file added", [](const fs::path& dir) { spit(dir / "brain.audit.x", "garbage\n"); },
       false},
      {"the current file's last line cut away",
       [](const fs::path& dir) {
         std::string bytes = slurp(dir / "brain.audit");
         ASSERT_FALSE(bytes.empty());
         // Dropping the final line feed first makes rfind() find the one that ends the line
         // before. If the file holds a single line there is none, and the file becomes empty.
         bytes.pop_back();
         const size_t lf = bytes.rfind('\n');
         bytes.resize(lf == std::string::npos ? 0 : lf + 1);
         spit(dir / "brain.audit", bytes);
       }},
      {"the current file renamed away",
       [](const fs::path& dir) { fs::rename(dir / "brain.audit", dir / "brain.audit.9999999999999"); }},
  };
  // Either the next load meets the edit, or an append of the journal does.
  for (const bool append_first : {false, true}) {
    for (const Edit& e : edits) {
      SCOPED_TRACE(std::string(e.what) + (append_first ? ", then an append" : ""));
      // Each edit gets a fresh directory and journal, so no edit is judged on files that an
      // earlier one changed.
      TempDir dir;
      WatchingEnv env;
      auto j = open_journal(dir.path(), nullptr, env, 600);
      // Two receipt lines fill a file: the seventh stays in the current one.
      for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(
            j->append_audit_entry(AuditAction::OutcomeReceipt{sealed_receipt("r" + std::to_string(i), i)}).ok());
      }
      ASSERT_EQ(loaded(*j).size(), 7u);
      ASSERT_FALSE(rotated_names(dir.path()).empty());
      // Taken after the first load has filled the index and before the edit, so the check below
      // covers reads made by the append as well as by the load.
      const int reads = env.reads.load();
      e.edit(dir.path());
      // (The rotation of a file renamed away fails; the line is written.)
      if (append_first) (void)j->append_audit_entry(AuditAction::Flush{});
      EXPECT_EQ(loaded(*j), full_read(dir.path()));
      // Checked in both directions: an edit that matters must cause a read, and one that does not
      // must cause none.
      EXPECT_EQ(env.reads.load() > reads, e.read_again);
      // And the index goes on from there.
      (void)j->append_audit_entry(AuditAction::OutcomeReceipt{sealed_receipt("later", 99)});
      EXPECT_EQ(loaded(*j), full_read(dir.path()));
    }
  }
}

TEST(OutcomeReceiptIndex, AFailureInTheFilesStandsUntilTheyChange) {
  OutcomeReceipt tampered = sealed_receipt("tampered", 5);
  // Changed after sealing, so the digest no longer matches. The receipt id does not depend on the
  // time, so the expected message can still name it.
  tampered.recorded_at_ms = 6;
  OutcomeReceipt v3 = sealed_receipt("v3", 5);
  // Also changed after sealing, yet the expected failure names the schema version, not the digest.
  v3.schema_version = 3;
  const std::string mismatch = "outcome receipt integrity mismatch: " + tampered.receipt_id;
  const struct {
    const char* what;
    bool keyed;
    std::string rotated;  // brain.audit.1
    std::string current;  // brain.audit, before the journal opens
    // Either the tasks listed or a single failure message, as loaded() and full_read() return
    // them. Where both files hold a failure, the one in the rotated file is expected, as it is
    // read before the current file.
    std::vector<std::string> expected;
  } cases[] = {
      {"garbage is skipped without a key", false, "not json\n{\"timestamp\":1}\n",
       receipt_line(sealed_receipt("kept", 5)), {"kept"}},
      {"a line that is not UTF-8", false, "\xff\xfe\n", receipt_line(sealed_receipt("kept", 5)), {"kept"}},
      {"torn and foreign lines are skipped", false, "{\"timestamp\":1,\"action\":{\"outcome_receipt\"\n",
       "AEF1\n[1,2]\n" + receipt_line(sealed_receipt("kept", 5)), {"kept"}},
      {"a tampered receipt", false, "", receipt_line(sealed_receipt("kept", 5)) + receipt_line(tampered), {mismatch}},
      {"the first failure in reading order", false, receipt_line(v3), receipt_line(tampered),
       {"unsupported outcome receipt schema version 3"}},
      {"a plain line in a keyed store", true, "", receipt_line(sealed_receipt("kept", 5)),
       {"plaintext audit entry in encrypted memory"}},
      {"a sealed line in a plain store", false, "", "AEF1:4145463100\n", {"Password required for encrypted memory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // An empty text means that the case has no rotated file, not an empty one.
    if (!c.rotated.empty()) spit(dir / "brain.audit.1", c.rotated);
    spit(dir / "brain.audit", c.current);
    StoreKey key = c.keyed ? std::make_shared<const SecretKey>(SecretKey::random()) : nullptr;
    WatchingEnv env;
    // The limit of 1 MiB is far above what these cases write, so no rotation takes part in the
    // result.
    auto j = open_journal(dir.path(), key, env, 1 << 20);
    EXPECT_EQ(loaded(*j), c.expected);
    EXPECT_EQ(full_read(dir.path(), key.get()), c.expected);
    // The journal's own appends, receipts included, change nothing of it.
    const int reads = env.reads.load();
    ASSERT_TRUE(j->append_audit_entry(AuditAction::OutcomeReceipt{sealed_receipt("later", 9)}).ok());
    // Compared with a new full read, not with c.expected: where lines were only skipped, "later"
    // now joins "kept", while a failure stays the whole answer.
    EXPECT_EQ(loaded(*j), full_read(dir.path(), key.get()));
    EXPECT_EQ(env.reads.load(), reads);
  }
}

TEST(OutcomeReceiptIndex, LinesThatDoNotReadAreSkippedAndCounted) {
  const std::string kept = receipt_line(sealed_receipt("kept", 5));
  const std::string other = receipt_line(sealed_receipt("other", 6));
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    const StoreKey key = keyed ? std::make_shared<const SecretKey>(SecretKey::random()) : nullptr;
    // A line as the store writes it: sealed and hex-encoded with a key.
    auto stored = [&](const std::string& line) {
      if (!keyed) return line;
      // Sealing covers the line without its line feed, which is put back after the hex text. The
      // line passed in must therefore end in one, or its last character is lost.
      auto sealed = seal_payload(key.get(), line.substr(0, line.size() - 1));
      EXPECT_TRUE(sealed.ok());
      return std::string(kAuditSealedPrefix) + hex_encode(*sealed) + "\n";
    };
    std::string altered = stored(kept);
    // With a key, the middle of the line falls in its hex digits, and swapping in 'a' or 'b' keeps
    // it valid hex. So the line still decodes and fails only when it is opened. Without a key this
    // text is not used.
    altered[altered.size() / 2] = altered[altered.size() / 2] == 'a' ? 'b' : 'a';
    // The cut and unbalanced entries are damaged before they are sealed, so with a key they open
    // properly and fail only as entries. The line that is not UTF-8 is stored raw in both modes.
    const struct {
      const char* what;
      std::string line;
    } cases[] = {
        {"not UTF-8", "\xff\xfe{}\n"},
        {"a receipt line cut short", stored(kept.substr(0, kept.size() / 2) + "\n")},
        {"an entry cut short", stored("{\"timestamp\":1,\"action\":{\"flush\":{}\n")},
        {"a string left open", stored("{\"timestamp\":1,\"context\":\"}\n")},
        {"a string left open by an escaped quote", stored("{\"timestamp\":1,\"context\":\"a text that ends \\\"}\n")},
        {"a brace after the object", stored("{\"timestamp\":1,\"context\":\"an escaped backslash \\\\\"}\"}\n")},
        {"one byte changed", keyed ? altered : "{\"timestamp\":1}}\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      // The damaged line stands before a good one here and between good ones in the current file,
      // so reading must go on behind it in both.
      spit(dir / "brain.audit.1", c.line + stored(kept));
      // A last line without its line feed is the journal's to cut, not damage.
      // A line that reads, its strings holding escaped quotes and
      // backslashes beside braces.
      const std::string escapes = stored(
          "{\"timestamp\":1797338343950,\"time_iso\":\"2026-12-15T12:39:03Z\",\"action\":{\"store\":{\"id\":"
          "\"218f0fa97b8d\",\"text_preview\":\"a quote \\\"} and a backslash \\\\\"}},\"session_id\":\"s\"}\n");
      const std::string current = stored(other) + c.line + escapes + stored(other).substr(0, 20);
      spit(dir / "brain.audit", current);
      auto files = audit_file_states(dir.path(), Env::Default());
      ASSERT_TRUE(files.ok());
      auto read = read_outcome_receipts(dir.path(), *files, nullptr, key.get(), Env::Default());
      ASSERT_TRUE(read.ok());
      ASSERT_TRUE(read->failure.ok()) << read->failure.message();
      EXPECT_EQ(tasks(read->receipts.list()), (std::vector<std::string>{"kept", "other"}));
      // The damaged line once in each file, plus the 20-byte tail of the current file. The line
      // with the escapes reads, so it is not among them.
      EXPECT_EQ(read->skipped_lines, 3u);
      auto file = Env::Default().open(dir / "brain.audit", OpenMode::kRead);
      ASSERT_TRUE(file.ok());
      auto counted = count_unreadable_audit_lines(**file, current.size(), key.get());
      ASSERT_TRUE(counted.ok());
      // Only the damaged line: unlike skipped_lines above, this count leaves out the tail that has
      // no line feed.
      EXPECT_EQ(*counted, 1u);
      // The journal answers the same, and its appends go on behind them.
      auto j = open_journal(dir.path(), key, Env::Default(), 1 << 20);
      ASSERT_TRUE(j->append_audit_entry(AuditAction::OutcomeReceipt{sealed_receipt("later", 9)}).ok());
      // "later" is found only if its line starts on its own. Written straight behind the torn
      // tail, it would be part of an unreadable line.
      EXPECT_EQ(loaded(*j), (std::vector<std::string>{"kept", "other", "later"}));
    }
  }
}

TEST(OutcomeReceiptIndex, FileSystemErrorsAreNotRemembered) {
  TempDir dir;
  WatchingEnv env;
  // The limit is small so that the four receipts leave rotated files behind, since the failure is
  // injected for names with a dot after "brain.audit".
  auto j = open_journal(dir.path(), nullptr, env, 400);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(j->append_audit_entry(AuditAction::OutcomeReceipt{sealed_receipt("r" + std::to_string(i), i)}).ok());
  env.fail_reads("brain.audit.");
  EXPECT_EQ(loaded(*j), (std::vector<std::string>{"injected read failure"}));
  env.clear();
  // No file changed between the two loads, so a remembered failure would come back here. This
  // differs from a failure in the files' contents, which stands until they change.
  EXPECT_EQ(loaded(*j), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
}

TEST(OutcomeReceiptIndex, AppendsDuringAFullReadAreKept) {
  TempDir dir;
  WatchingEnv env;
  auto j = open_journal(dir.path(), nullptr, env, 500);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(j->append_audit_entry(AuditAction::OutcomeReceipt{sealed_receipt("r" + std::to_string(i), i)}).ok());
  // With two or more rotated files, there is still one left to read when the hook runs in the
  // first, so the appends fall within the full read and not at its end.
  ASSERT_GE(rotated_names(dir.path()).size(), 2u);
  // While the first rotated file is read, the journal appends (and rotates).
  env.during_read_of("brain.audit.", [&] {
    // This runs on the loading thread, inside load_outcome_receipts(), so an append must be able
    // to finish while the load is still reading. If the load held a lock that appends need, the
    // test would hang.
    for (int i = 5; i < 9; ++i) {
      ASSERT_TRUE(j->append_audit_entry(AuditAction::OutcomeReceipt{sealed_receipt("r" + std::to_string(i), i)}).ok());
    }
  });
  const std::vector<std::string> first = loaded(*j);
  EXPECT_EQ(first, full_read(dir.path()));
  // Five receipts from before the load and four from the hook, each once: one appended during the
  // read must be neither lost nor listed twice.
  EXPECT_EQ(first.size(), 9u);
  const int reads = env.reads.load();
  EXPECT_EQ(loaded(*j), first);
  EXPECT_EQ(env.reads.load(), reads) << "the appends made during the read need no second read";
}

TEST(OutcomeReceiptIndex, ConcurrentAppendsAndLoadsAgreeWithAFullRead) {
  TempDir dir;
  auto j = open_journal(dir.path(), nullptr, Env::Default(), 20000);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // One entry in four is a receipt. The task t * 1000 + i is unique across threads, while
        // the recorded time i is shared by all three, so receipts with equal times are part of the
        // test.
        AuditAction a = i % 4 ? AuditAction(AuditAction::Store{std::to_string(t), std::string(60, 'x')})
                              : AuditAction(AuditAction::OutcomeReceipt{sealed_receipt(std::to_string(t * 1000 + i), i)});
        // Failures are counted and checked after the joins, as a fatal assertion would only return
        // from this thread's function.
        if (!j->append_audit_entry(a).ok()) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      if (!j->load_outcome_receipts([](const OutcomeReceiptSet&) {}).ok()) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  // Set only once the writers have finished, so the loads overlap the appends, and before the
  // reader is joined, as its loop ends on nothing else.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  // Three threads with 200 entries each, one in four a receipt: 3 * 50 = 150.
  EXPECT_EQ(loaded(*j).size(), 150u);
  EXPECT_EQ(loaded(*j), full_read(dir.path()));
}

}  // namespace
}  // namespace vesk
