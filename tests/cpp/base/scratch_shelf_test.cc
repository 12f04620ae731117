#include "base/scratch_shelf.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace vesk {
namespace {

struct Buffers {
  std::vector<int> room;
  int prepared = 0;
};
struct Other {
  int x = 0;
};

// Stocking tops the shelf up to the count asked (trimming a fuller one),
// prepares every object it keeps, the ones it held too; takers get the
// prepared objects before new ones; clearing empties every kind of shelf.
TEST(ScratchShelf, StockTakeAndClear) {
  using Shelf = ScratchShelf<Buffers>;
  clear_scratch_shelves();
  auto size_to = [](size_t n) {
    return [n](Buffers& b) {
      b.room.resize(n);
      ++b.prepared;
    };
  };
  Shelf::stock(3, size_to(10));
  EXPECT_EQ(Shelf::size(), 3u);
  std::unique_ptr<Buffers> one = Shelf::take();
  EXPECT_EQ(one->room.size(), 10u);
  EXPECT_EQ(one->prepared, 1);
  Shelf::stock(2, size_to(20));  // the two held are sized again
  EXPECT_EQ(Shelf::size(), 2u);
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<Buffers> b = Shelf::take();
    EXPECT_EQ(b->room.size(), 20u);
    EXPECT_EQ(b->prepared, 2);
  }
  EXPECT_TRUE(Shelf::take()->room.empty());  // a new one once the shelf is bare
  Shelf::stock(4, size_to(5));
  Shelf::stock(1, size_to(5));
  EXPECT_EQ(Shelf::size(), 1u);
  ScratchShelf<Other>::stock(2, [](Other& o) { o.x = 7; });
  clear_scratch_shelves();
  EXPECT_EQ(Shelf::size(), 0u);
  EXPECT_EQ(ScratchShelf<Other>::size(), 0u);
}

// Threads taking at once each get an object of their own.
TEST(ScratchShelf, ConcurrentTakersGetDistinctObjects) {
  using Shelf = ScratchShelf<Buffers>;
  clear_scratch_shelves();
  Shelf::stock(4, [](Buffers& b) { b.room.assign(3, 1); });
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<Buffers>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&got, t] { got[t] = Shelf::take(); });
  for (std::thread& t : threads) t.join();
  std::set<const Buffers*> distinct;
  int ready = 0;
  for (const auto& b : got) {
    distinct.insert(b.get());
    ready += b->room.size() == 3;
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(ready, 4);
  EXPECT_EQ(Shelf::size(), 0u);
}

}  // namespace
}  // namespace vesk
