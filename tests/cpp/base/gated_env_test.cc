/*
 * Shuts a GatedEnv over the default Env while one file handle is still open, then checks that each
 * attempted change fails with the same status, leaves the files as they were, and that reads still
 * succeed.
 */
#include "base/gated_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::TempDir;

TEST(GatedEnv, ShutRefusesEveryChangeAndKeepsReads) {
  TempDir dir;
  GatedEnv env(Env::Default());
  testing::spit(dir / "kept", "12345");
  auto held = env.open(dir / "held", OpenMode::kReadWriteCreate);  // opened while the gate is open
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE((*held)->write_at(0, "abc").ok());
  env.shut();

  // The lambdas run only in the loop below, after the shut. Their paths suit each operation, so an
  // ungated call would succeed rather than fail for a reason of its own.
  const std::vector<std::pair<std::string, std::function<Status()>>> changes = {
      {"open for writing", [&] { return env.open(dir / "new", OpenMode::kWriteTruncate).status(); }},
      {"open existing read-write", [&] { return env.open(dir / "kept", OpenMode::kReadWrite).status(); }},
      {"rename", [&] { return env.rename(dir / "kept", dir / "moved"); }},
      {"remove", [&] { return env.remove(dir / "kept"); }},
      {"create_dirs", [&] { return env.create_dirs(dir / "a/b"); }},
      {"create_dir", [&] { return env.create_dir(dir / "a"); }},
      {"hard_link", [&] { return env.hard_link(dir / "kept", dir / "link"); }},
      {"lock", [&] { return env.lock(dir / "brain.lock").status(); }},
      {"write through a held handle", [&] { return (*held)->write_at(3, "def"); }},
      {"two-part write through a held handle", [&] { return (*held)->write_at(3, "d", "ef"); }},
      {"truncate through a held handle", [&] { return (*held)->truncate(0); }},
  };
  for (const auto& [what, change] : changes) {
    Status s = change();
    EXPECT_EQ(s.message(), "Storage is closed") << what;
    EXPECT_EQ(s.kind(), ErrorKind::Runtime) << what;
  }
  // A leaked write at offset 3 would leave "abcdef" here, and a leaked truncate an empty file.
  EXPECT_EQ(testing::slurp(dir / "held"), "abc");
  EXPECT_EQ(testing::slurp(dir / "kept"), "12345");
  EXPECT_FALSE(env.exists(dir / "new"));
  // Covers both directory calls, since creating a/b would also create a.
  EXPECT_FALSE(env.exists(dir / "a"));

  // What only reads keeps working.
  auto read = env.read_file(dir / "kept");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "12345");
  char buf[3];
  ASSERT_TRUE((*held)->read_exact_at(0, buf, 3).ok());
  // The buffer has no terminating zero, so the length is given.
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_TRUE(env.list_dir(dir.path()).ok());
  EXPECT_EQ(*env.file_size(dir / "kept"), 5u);
}

}  // namespace
}  // namespace vesk
