#include "index/page_touch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/env.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::spit;
using testing::TempDir;

// Whether the page holding `p` is mapped into the process now.
bool mapped(const void* p) {
  const int fd = ::open("/proc/self/pagemap", O_RDONLY);
  if (fd < 0) return false;
  uint64_t entry = 0;
  const off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(p) / 4096 * 8);
  const bool read = ::pread(fd, &entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry);
  ::close(fd);
  return read && (entry >> 63) != 0;
}

// Pieces a mebibyte apart in a mapped file, so that the fault of one maps
// none of the others: cold, every piece is mapped after the touch, and so
// it is when an earlier search mapped the first pieces of the list only.
TEST(TouchPieces, MapsEveryPieceOfAListMappedInPartOrNotAtAll) {
  TempDir dir;
  constexpr size_t kPieces = 24, kApart = size_t{1} << 20;
  spit(dir / "file", std::string(kPieces * kApart, 'x'));
  auto view = Env::Default().view_file(dir / "file");
  ASSERT_TRUE(view.ok()) << view.status().message();
  ASSERT_TRUE((*view)->mapped());
  const char* base = (*view)->data();
  auto piece = [&](size_t i) { return std::pair<const void*, size_t>(base + i * kApart, 100); };
  for (const size_t mapped_first : {size_t{0}, size_t{16}}) {
    SCOPED_TRACE(mapped_first);
    (*view)->release_pages();
    volatile char sink = 0;
    for (size_t i = 0; i < mapped_first; ++i) sink = sink + base[i * kApart];
    ASSERT_FALSE(mapped(base + (kPieces - 1) * kApart));
    touch_pieces(kPieces, piece);
    for (size_t i = 0; i < kPieces; ++i) EXPECT_TRUE(mapped(base + i * kApart)) << i;
  }
}

}  // namespace
}  // namespace vesk
