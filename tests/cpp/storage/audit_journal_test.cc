/*
 * Drives the audit journal through sessions, sealed lines, rotation, threads and injected faults,
 * and compares the files it leaves behind. Most tests stop the clock, so times, session ids and
 * rotated file names are known in advance and whole lines can be compared byte by byte. A session
 * opens the file, appends lines to it and adds a close line when it is closed or dropped, so
 * counts of lines include that one wherever the journal has ended. The clock or fault environment
 * is declared before the journal because the journal still uses it while closing.
 */
#include "storage/audit_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "audit/audit_entry.h"
#include "base/utc_time.h"
#include "base/fixed_env.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::FaultEnv;
using testing::FixedEnv;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A line feed at the end adds no empty line, and a last line without one still counts.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(slurp(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The test helper returns a value, so it cannot use ASSERT; it reports a failed open with its
// message and hands back null. The environment is passed by reference, which lets a test move the
// clock or set a fault while the journal is open.
std::unique_ptr<AuditJournal> open_ok(const fs::path& dir, StoreKey key, Env& env, AuditJournalOptions o = {}) {
  auto j = open_audit_session(dir, std::move(key), env, std::move(o));
  EXPECT_TRUE(j.ok()) << j.status().message();
  return j.ok() ? std::move(j).value() : nullptr;
}

// A clock stopped at Unix milliseconds `ms`.
FixedEnv clock_at(uint64_t ms) { return FixedEnv(UtcInstant{static_cast<int64_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1'000'000}); }

// A small limit makes a test rotate after a few lines.
AuditJournalOptions rotating_at(uint64_t rotate_bytes) {
  AuditJournalOptions o;
  o.rotate_bytes = rotate_bytes;
  return o;
}

// One or two seconds later the date becomes 1 March, so advancing the clock also checks the step
// over a leap day.
constexpr uint64_t kLeapSecond = 1709251199000;  // 2024-02-29T23:59:59Z

TEST(AuditJournal, LinesAreByteExactAndDroppingAppendsClose) {
  TempDir dir;
  FixedEnv clock = clock_at(kLeapSecond);
  auto j = open_ok(dir.path(), nullptr, clock);
  EXPECT_EQ(j->session_id(), "session_1709251199000");
  ASSERT_TRUE(j->append_audit_entry(AuditAction::Retrieve{"tea?", 3}).ok());
  ASSERT_TRUE(j->append_audit_entry(AuditAction::Delete{"aaaaaaaaaaaa"}, "user asked").ok());
  EXPECT_EQ(lines_of(dir / "brain.audit").size(), 2u) << "each line is in the file when the append returns";
  // Dropping the journal is what writes the third line, the close entry. The context field appears
  // just in the line that was given one.
  j.reset();
  EXPECT_EQ(slurp(dir / "brain.audit"),
            R"({"timestamp":1709251199000,"time_iso":"2024-02-29T23:59:59Z",)"
            R"("action":{"retrieve":{"query_preview":"tea?","results_count":3}},"session_id":"session_1709251199000"})"
            "\n"
            R"({"timestamp":1709251199000,"time_iso":"2024-02-29T23:59:59Z","action":{"delete":{"id":"aaaaaaaaaaaa"}},)"
            R"("context":"user asked","session_id":"session_1709251199000"})"
            "\n"
            R"({"timestamp":1709251199000,"time_iso":"2024-02-29T23:59:59Z","action":"close",)"
            R"("session_id":"session_1709251199000"})"
            "\n");
}

// A line made ahead carries the time it was made at and is written where
// it is appended; once the journal is closed it is not written.
TEST(AuditJournal, LinesMadeAheadKeepTheirTimeAndLandWhereAppended) {
  TempDir dir;
  FixedEnv clock = clock_at(kLeapSecond);
  auto j = open_ok(dir.path(), nullptr, clock);
  // The time is fixed here, when the line is made, although the line is appended after a later
  // entry. Timestamps in the file can therefore run backwards, and a reader must not rely on their
  // order.
  auto early = j->make_line(AuditAction::Store{"aaaaaaaaaaaa", "made first"});
  ASSERT_TRUE(early.ok()) << early.status().message();
  clock.advance(2);
  ASSERT_TRUE(j->append_audit_entry(AuditAction::Delete{"bbbbbbbbbbbb"}).ok());
  ASSERT_TRUE(j->append_line(*early).ok());
  // Made while the journal is open, so that the append below fails to write because of the close
  // and not for want of a line.
  auto late = j->make_line(AuditAction::Flush{});
  ASSERT_TRUE(late.ok());
  ASSERT_TRUE(j->close().ok());
  // The append reports success but adds nothing, so the close entry stays the last line of the
  // session.
  ASSERT_TRUE(j->append_line(*late).ok());
  EXPECT_THAT(lines_of(dir / "brain.audit"),
              ElementsAre(R"({"timestamp":1709251201000,"time_iso":"2024-03-01T00:00:01Z",)"
                          R"("action":{"delete":{"id":"bbbbbbbbbbbb"}},"session_id":"session_1709251199000"})",
                          R"({"timestamp":1709251199000,"time_iso":"2024-02-29T23:59:59Z",)"
                          R"("action":{"store":{"id":"aaaaaaaaaaaa","text_preview":"made first"}},)"
                          R"("session_id":"session_1709251199000"})",
                          R"({"timestamp":1709251201000,"time_iso":"2024-03-01T00:00:01Z","action":"close",)"
                          R"("session_id":"session_1709251199000"})"));
}

TEST(AuditJournal, SessionsFollowTheClock) {
  TempDir dir;
  FixedEnv clock = clock_at(kLeapSecond);
  const uint64_t before = kLeapSecond;
  std::string first_session;
  {
    auto j = open_ok(dir.path(), nullptr, clock);
    first_session = j->session_id();
    ASSERT_TRUE(j->append_audit_entry(AuditAction::Store{"aaaaaaaaaaaa", "hello"}).ok());
  }
  // Session ids come from the clock in milliseconds. Without this step of 2 milliseconds both
  // sessions would get the same id.
  clock.advance(0.002);
  { auto j = open_ok(dir.path(), nullptr, clock); }
  const uint64_t after = kLeapSecond + 2;

  auto lines = lines_of(dir / "brain.audit");
  // The lines are a store and a close from the first session, then a close from the second, which
  // appended nothing itself.
  ASSERT_EQ(lines.size(), 3u) << "the second session appends behind the first";
  std::vector<std::string> sessions;
  for (const auto& line : lines) {
    auto e = parse_audit_entry(line);
    ASSERT_TRUE(e.ok()) << e.status().message();
    EXPECT_GE(e->timestamp, before);
    EXPECT_LE(e->timestamp, after);
    // The ISO text is made from whole seconds, so the 2 milliseconds between the sessions do not
    // show in it.
    EXPECT_EQ(e->time_iso, time_iso(e->timestamp / 1000));
    sessions.push_back(e->session_id);
  }
  EXPECT_EQ(sessions[0], first_session);
  EXPECT_EQ(sessions[1], first_session);
  EXPECT_NE(sessions[2], first_session);
  EXPECT_THAT(sessions[2], StartsWith("session_"));
}

TEST(AuditJournal, KeyedLinesAreSealedHex) {
  TempDir dir;
  StoreKey key = std::make_shared<const SecretKey>(SecretKey::random());
  {
    FixedEnv clock = clock_at(kLeapSecond);
    auto j = open_ok(dir.path(), key, clock);
    ASSERT_TRUE(j->append_audit_entry(AuditAction::Store{"aaaaaaaaaaaa", "secret text"}).ok());
  }
  auto lines = lines_of(dir / "brain.audit");
  // The stored entry and the close entry, which is sealed as well.
  ASSERT_EQ(lines.size(), 2u);
  const std::string close_json =
      R"({"timestamp":1709251199000,"time_iso":"2024-02-29T23:59:59Z","action":"close","session_id":"session_1709251199000"})";
  EXPECT_THAT(lines[1], StartsWith("AEF1:41454631"));
  // Five characters of prefix, then two hex digits for each sealed byte; sealing makes the JSON 32
  // bytes longer.
  EXPECT_EQ(lines[1].size(), 5 + 2 * (close_json.size() + 32));
  EXPECT_EQ(lines[0].find("secret"), std::string::npos);
  EXPECT_EQ(audit_line_json(key.get(), lines[1]).value(), close_json);
  EXPECT_THAT(audit_line_json(key.get(), lines[0]).value(), StartsWith(R"({"timestamp":1709251199000,)"));

  // A mismatch between key and line is an error in both directions: plain text is not accepted
  // under a key, and a sealed line is not passed on without one.
  EXPECT_EQ(audit_line_json(key.get(), close_json).status().message(),
            "Plaintext payload in encrypted memory; explicit migration required");
  EXPECT_EQ(audit_line_json(nullptr, lines[1]).status().message(), "Password required for encrypted memory");
  // Dropping the last character leaves an odd number of hex digits, which cannot be whole bytes.
  EXPECT_FALSE(audit_line_json(key.get(), lines[1].substr(0, lines[1].size() - 1)).ok());
}

TEST(AuditJournal, RotatesOnlyPastTheLimitUnderUniqueNames) {
  TempDir dir;
  // The exact flush line under the stopped clock. It gives both the rotation limit and the
  // expected file contents.
  const std::string line = R"({"timestamp":1709251199000,"time_iso":"2024-02-29T23:59:59Z","action":"flush",)"
                           R"("session_id":"session_1709251199000"})"
                           "\n";
  // The limit is exactly two lines: the second line fills the file without
  // rotating it, the third takes it past and is the last of the rotated file.
  FixedEnv clock = clock_at(kLeapSecond);
  auto j = open_ok(dir.path(), nullptr, clock, rotating_at(2 * line.size()));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(j->append_audit_entry(AuditAction::Flush{}).ok());
  EXPECT_EQ(slurp(dir / "brain.audit").size(), 2 * line.size());
  // At exactly the limit no rotation has happened, so the size must exceed it.
  EXPECT_FALSE(fs::exists(dir / "brain.audit.1709251199000"));

  ASSERT_TRUE(j->append_audit_entry(AuditAction::Flush{}).ok());
  EXPECT_EQ(slurp(dir / "brain.audit.1709251199000"), line + line + line);
  // The append that rotates also starts the new file, so the journal exists even before its next
  // line.
  EXPECT_EQ(slurp(dir / "brain.audit"), "");

  // A second rotation in the same millisecond takes the next free number.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(j->append_audit_entry(AuditAction::Flush{}).ok());
  // The first rotated file is checked again, since a rename onto its name would have replaced it.
  // The stopped clock offers the same name twice, and the second rotation moves on to the one
  // ending in 001.
  EXPECT_EQ(slurp(dir / "brain.audit.1709251199000"), line + line + line);
  EXPECT_EQ(slurp(dir / "brain.audit.1709251199001"), line + line + line);
  ASSERT_TRUE(j->append_audit_entry(AuditAction::Flush{}).ok());
  EXPECT_EQ(slurp(dir / "brain.audit"), line);
}

TEST(AuditJournal, ConcurrentAppendsAndRotationsLoseNoLine) {
  TempDir dir;
  AuditJournalOptions o;
  // A line takes roughly 150 bytes, so 1,200 of them come to about 180,000 and pass this limit
  // several times while the threads compete.
  o.rotate_bytes = 20000;
  auto j = open_ok(dir.path(), nullptr, Env::Default(), o);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Failures are counted in an atomic and checked after the threads have joined. The thread
        // number and the loop index make each entry distinct.
        if (!j->append_audit_entry(AuditAction::Store{std::to_string(t), std::to_string(i)}).ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The journal may be dropped just after the join, since the threads use it until then. Dropping
  // it writes the close line counted below.
  j.reset();
  EXPECT_EQ(failures.load(), 0);
  size_t total = 0;
  auto names = Env::Default().list_dir(dir.path());
  ASSERT_TRUE(names.ok());
  // More than two names means the live file and at least two rotated ones.
  EXPECT_GT(names->size(), 2u) << "the test rotated the journal more than once";
  for (const auto& name : *names) {
    auto lines = lines_of(dir / name);
    total += lines.size();
    for (const auto& l : lines) EXPECT_TRUE(parse_audit_entry(l).ok()) << name << ": " << l;
    if (name != "brain.audit") {
      // A file is rotated after the line that takes it past the limit, so a rotated file is larger
      // than the limit.
      EXPECT_GT(fs::file_size(dir / name), 20000u) << name;
    }
  }
  // Four threads with 300 lines each, plus the close line: 1,201.
  EXPECT_EQ(total, 4u * 300u + 1u) << "no line lost, none replaced by a rotation";
}

TEST(AuditJournal, AFailedRotationKeepsAuditing) {
  TempDir dir;
  FixedEnv clock = clock_at(kLeapSecond);
  FaultEnv env(clock);
  // A single line is longer than the limit of 10 bytes, so each append here tries to rotate.
  auto j = open_ok(dir.path(), nullptr, env, rotating_at(10));
  // The dot at the end matches the rotated names but not the live file, so writing goes on
  // working.
  env.fail_rename("brain.audit.");
  // The append returns the rotation error although its line is already in the file. A caller that
  // repeated the append on this error would write the entry twice.
  EXPECT_EQ(j->append_audit_entry(AuditAction::Flush{}).message(), "injected rename failure");
  EXPECT_EQ(j->append_audit_entry(AuditAction::Flush{}).message(), "injected rename failure");
  EXPECT_EQ(lines_of(dir / "brain.audit").size(), 2u) << "both lines written to the old file";
  env.clear();
  // The size is still past the limit, so this append rotates at last and takes the two earlier
  // lines along with its own.
  ASSERT_TRUE(j->append_audit_entry(AuditAction::Flush{}).ok());
  EXPECT_EQ(lines_of(dir / "brain.audit.1709251199000").size(), 3u);
  ASSERT_TRUE(j->append_audit_entry(AuditAction::Flush{}).ok());
  // The clock has not moved, so the name ending in 000 is taken and this rotation uses the next
  // number.
  EXPECT_EQ(lines_of(dir / "brain.audit.1709251199001").size(), 1u);
}

TEST(AuditJournal, TornLinesAreTakenBack) {
  TempDir dir;
  FixedEnv clock = clock_at(kLeapSecond);
  FaultEnv env(clock);
  // A crash left a line without its line feed: the next session cuts it.
  spit(dir / "brain.audit", "{\"timestamp\":1}\n{\"timesta");
  auto j = open_ok(dir.path(), nullptr, env);
  // The cut is made on opening, before anything is appended; otherwise the next entry would be
  // joined to the torn one. The finished line before it is kept.
  EXPECT_EQ(slurp(dir / "brain.audit"), "{\"timestamp\":1}\n");

  // Lets 10 bytes of the next line reach the file before the write fails.
  env.tear_writes_after("brain.audit", 10);
  EXPECT_FALSE(j->append_audit_entry(AuditAction::Flush{}).ok());
  env.clear();
  // The partial line was removed within the failing append, so the file is back at its last
  // finished line.
  EXPECT_EQ(slurp(dir / "brain.audit"), "{\"timestamp\":1}\n") << "the partial line was taken back";
  // The journal stays usable after a torn write; no new session is needed, and the new entry
  // starts on a line of its own.
  ASSERT_TRUE(j->append_audit_entry(AuditAction::Flush{}).ok());
  auto lines = lines_of(dir / "brain.audit");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(parse_audit_entry(lines[1]).ok());

  // An ordinary file stands where the store directory should be.
  spit(dir / "other", "");
  auto bad = open_audit_session(dir / "other", nullptr, Env::Default());
  EXPECT_FALSE(bad.ok()) << "a store directory that is a file cannot hold the journal";
}

}  // namespace
}  // namespace vesk
