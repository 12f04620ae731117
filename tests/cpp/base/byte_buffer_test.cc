#include "base/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// Bytes written into the room stay through growth and a carry to the front;
// a buffer moved from is empty and fills again.
TEST(ByteBuffer, KeepsWhatWasCommittedAcrossGrowthAndMoves) {
  ByteBuffer b;
  std::string want;
  for (int i = 0; i < 200; ++i) {
    const std::string piece(static_cast<size_t>(i * 37 % 500 + 1), static_cast<char>('a' + i % 26));
    char* room = b.room(piece.size() + 100);  // more room than is used
    piece.copy(room, piece.size());
    b.commit(piece.size());
    want += piece;
    ASSERT_EQ(b.view(), want) << i;
  }
  b.truncate(1000);
  EXPECT_EQ(b.view(), want.substr(0, 1000));
  ByteBuffer carry;
  carry.assign(b.view().substr(990));
  b.swap(carry);
  EXPECT_EQ(b.view(), want.substr(990, 10));
  EXPECT_EQ(carry.view(), want.substr(0, 1000));

  ByteBuffer moved(std::move(carry));
  EXPECT_EQ(moved.view(), want.substr(0, 1000));
  EXPECT_EQ(carry.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  carry.assign("after the move");
  EXPECT_EQ(carry.view(), "after the move");
  moved = std::move(carry);
  EXPECT_EQ(moved.view(), "after the move");
  EXPECT_EQ(carry.size(), 0u);  // NOLINT(bugprone-use-after-move)
  carry.room(64)[0] = 'x';
  carry.commit(1);
  EXPECT_EQ(carry.view(), "x");
}

}  // namespace
}  // namespace vesk
