#include "base/env.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::TempDir;

TEST(EnvLock, SecondHolderIsRefusedInThisProcess) {
  TempDir dir;
  Env& env = Env::Default();
  auto first = env.lock(dir / "brain.lock");
  ASSERT_TRUE(first.ok());
  // Another spelling of the same file is the same file.
  auto second = env.lock(dir.path() / "." / "brain.lock");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().message(), "Resource temporarily unavailable");
  first->reset();
  EXPECT_TRUE(env.lock(dir / "brain.lock").ok());
}

TEST(Env, FileSizeComesFromMetadata) {
  TempDir dir;
  Env& env = Env::Default();
  testing::spit(dir / "f", "12345");
  ASSERT_TRUE(env.file_size(dir / "f").ok());
  EXPECT_EQ(*env.file_size(dir / "f"), 5u);
  auto missing = env.file_size(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "No such file or directory");
}

TEST(Env, DirectoriesOneAtATimeAndErrorsKeepTheirNumber) {
  TempDir dir;
  Env& env = Env::Default();
  ASSERT_TRUE(env.create_dir(dir / "d").ok());
  Status again = env.create_dir(dir / "d");
  EXPECT_EQ(again.message(), "File exists");
  EXPECT_EQ(again.os_errno(), EEXIST);
  EXPECT_EQ(env.create_dir(dir / "missing/d").os_errno(), ENOENT);
  testing::spit(dir / "d/f", "x");
  EXPECT_EQ(env.remove_dir(dir / "d").os_errno(), ENOTEMPTY);
  ASSERT_TRUE(env.remove(dir / "d/f").ok());
  EXPECT_TRUE(env.remove_dir(dir / "d").ok());
  EXPECT_FALSE(env.exists(dir / "d"));
  EXPECT_EQ(env.open(dir / "none", OpenMode::kRead).status().os_errno(), ENOENT);
  // A failure that did not come from a system call carries no number.
  EXPECT_EQ(Status::OS("text").os_errno(), 0);
}

// A named pipe would make the open wait for its other end (for good, in
// place of a store's file), and it cannot serve reads at offsets: every way
// of opening it is turned down at once. A device is turned down when it is
// to be read, and still opened to be written, and written.
TEST(Env, PipesAndDevicesToReadAreTurnedDownWithoutWaiting) {
  TempDir dir;
  Env& env = Env::Default();
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite, OpenMode::kReadWriteCreate, OpenMode::kWriteTruncate}) {
    auto f = env.open(fifo, mode);
    ASSERT_FALSE(f.ok()) << static_cast<int>(mode);
    EXPECT_EQ(message_with_errno(f.status()), "Is a pipe or a socket, not a regular file (os error 29)");
  }
  auto view = env.view_file(fifo);
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.status().os_errno(), ESPIPE);

  auto null = env.open("/dev/null", OpenMode::kWriteTruncate);
  ASSERT_TRUE(null.ok()) << null.status().message();
  EXPECT_TRUE((*null)->write_at(0, "kept").ok());

  // A device opened to be read is turned down too: read whole, /dev/zero
  // would never end.
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kReadWrite, OpenMode::kReadWriteCreate}) {
    auto zero = env.open("/dev/zero", mode);
    ASSERT_FALSE(zero.ok()) << static_cast<int>(mode);
    EXPECT_EQ(message_with_errno(zero.status()), "Is a device, not a regular file (os error 19)");
  }
  EXPECT_EQ(env.read_file("/dev/zero").status().os_errno(), ENODEV);
  EXPECT_EQ(env.view_file("/dev/zero").status().os_errno(), ENODEV);
}

TEST(EnvLock, SecondHolderIsRefusedInAnotherProcess) {
  TempDir dir;
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child holds the lock until the parent has tried to take it.
    auto held = Env::Default().lock(dir / "brain.lock");
    char c = held.ok() ? 'y' : 'n';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(Env::Default().lock(dir / "brain.lock").ok());
  (void)!write(to_child[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(Env::Default().lock(dir / "brain.lock").ok()) << "released when the holder exits";
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}


// A mapped view gives back the pages wholly inside a range, and only those.
// Seen through the view's private copy: a byte written to a page stays
// until the page is given back, which reads it from the file again.
TEST(Env, ViewReleasesTheWholePagesOfARange) {
  TempDir dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string bytes(8 * page, 'f');
  testing::spit(dir / "f", bytes);
  auto view = Env::Default().view_file(dir / "f");
  ASSERT_TRUE(view.ok());
  struct Case {
    size_t offset, n;
    std::vector<size_t> released;  // pages
  };
  const Case cases[] = {
      {page / 2, 3 * page, {1, 2}},  // pages 0 and 3 straddle the ends
      {4 * page, 2 * page, {4, 5}},  // exactly two pages
      {7 * page + 1, 10 * page, {}},  // the last page straddles the start
      {9 * page, page, {}},           // past the end
  };
  for (const Case& c : cases) {
    for (size_t p = 0; p < 8; ++p) (*view)->data()[p * page + 9] = 'w';
    (*view)->release_pages(c.offset, c.n);
    for (size_t p = 0; p < 8; ++p) {
      const bool gone = std::find(c.released.begin(), c.released.end(), p) != c.released.end();
      EXPECT_EQ((*view)->data()[p * page + 9], gone ? 'f' : 'w') << c.offset << " page " << p;
    }
  }
}

}  // namespace
}  // namespace vesk
