#include "storage/journal_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "base/crc32.h"
#include "storage/cognitive_journal_format.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

// What a walk gives: every frame handed out (offset, kind, size), and the
// walk's result.
struct Seen {
  std::vector<std::tuple<uint64_t, uint8_t, size_t>> frames;
  uint64_t good_end = 0;
  std::vector<std::pair<uint64_t, uint64_t>> skipped;
  JournalWalk::Tail tail = JournalWalk::Tail::None;
  bool operator==(const Seen&) const = default;
};

bool well_formed_at(const std::string& j, uint64_t p) {
  if (j.size() - p < kFrameHeadSize) return false;
  const uint8_t kind = static_cast<uint8_t>(j[p]);
  const uint64_t n = get_le<uint32_t>(j.data() + p + 1);
  if (!journal_kind_known(kind) || n == 0 || n > j.size() - p - kFrameHeadSize) return false;
  return crc32_ieee(std::string_view(j).substr(p + kFrameHeadSize, n)) == get_le<uint32_t>(j.data() + p + 5);
}

// The walk as its contract states it, one offset at a time.
Seen reference_walk(const std::string& j, uint64_t offset) {
  Seen s;
  s.good_end = offset;
  uint64_t p = offset;
  while (p < j.size()) {
    if (well_formed_at(j, p)) {
      const size_t n = get_le<uint32_t>(j.data() + p + 1);
      s.frames.emplace_back(p, static_cast<uint8_t>(j[p]), n);
      p += kFrameHeadSize + n;
      s.good_end = p;
      continue;
    }
    uint64_t q = p + 1;
    while (q < j.size() && j.size() - q >= kFrameHeadSize && !well_formed_at(j, q)) ++q;
    if (q < j.size() && j.size() - q >= kFrameHeadSize) {
      s.skipped.emplace_back(p, q);
      p = q;
      continue;
    }
    const size_t have = std::min<size_t>(j.size() - p, kFrameHeadSize);
    bool torn = journal_kind_known(static_cast<uint8_t>(j[p]));
    if (torn && have == kFrameHeadSize) torn = get_le<uint32_t>(j.data() + p + 1) > j.size() - p - kFrameHeadSize;
    s.tail = torn ? JournalWalk::Tail::Torn : JournalWalk::Tail::Damaged;
    break;
  }
  return s;
}

std::string frame(uint8_t kind, const std::string& payload) {
  std::string f(1, static_cast<char>(kind));
  put_le<uint32_t>(&f, static_cast<uint32_t>(payload.size()));
  put_le<uint32_t>(&f, crc32_ieee(payload));
  return f + payload;
}

// Random journals, damaged in the ways a disk or a crash damages them:
// random bytes over a span (some with heads that claim lengths within the
// file), zeros, a copy of a frame dropped into the damage, a head that wraps
// the frames after it with a checksum that matches, a tail cut short. The
// walk finds what the contract says, frame for frame.
TEST(JournalWalk, DamageIsPassedOverExactlyAsOffsetByOffset) {
  testing::TempDir dir;
  std::mt19937_64 rng(20261215);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::string j = "HEAD";  // what the walk starts after
    std::vector<std::string> frames;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      const size_t n = rng() % 8 == 0 ? 1 + rng() % 20000 : 1 + rng() % 300;
      frames.push_back(frame(static_cast<uint8_t>(1 + rng() % 6), bytes(n)));
      j += frames.back();
    }
    const int damages = static_cast<int>(rng() % 4);
    for (int d = 0; d < damages; ++d) {
      const size_t at = 4 + rng() % (j.size() - 4);
      const size_t len = std::min<size_t>(j.size() - at, 1 + rng() % 5000);
      switch (rng() % 5) {
        case 0: {  // random bytes, some of them plausible heads
          std::string g = bytes(len);
          for (size_t k = 0; k + kFrameHeadSize <= g.size(); k += 1 + rng() % 64) {
            g[k] = static_cast<char>(1 + rng() % 6);
            const uint32_t n = static_cast<uint32_t>(rng() % (j.size() - at));
            std::memcpy(g.data() + k + 1, &n, 4);
          }
          j.replace(at, len, g);
          break;
        }
        case 1:
          j.replace(at, len, std::string(len, '\0'));
          break;
        case 2: {  // a copy of a frame inside damage
          std::string g = bytes(len) + frames[rng() % frames.size()] + bytes(rng() % 100);
          j.replace(at, len, g);
          break;
        }
        case 3: {  // a head whose payload is what follows it, summed right
          const size_t n = std::min<size_t>(j.size() - at, 1 + rng() % 30000);
          j.insert(at, frame(static_cast<uint8_t>(1 + rng() % 6), j.substr(at, n)).substr(0, kFrameHeadSize));
          break;
        }
        default:
          j.resize(at + (rng() % kFrameHeadSize));
          break;
      }
    }
    const auto path = dir / ("j" + std::to_string(round));
    testing::spit(path, j);
    auto file = Env::Default().open(path, OpenMode::kRead);
    ASSERT_TRUE(file.ok());
    Seen got;
    auto walk = walk_journal(**file, 4, j.size(), [&](const JournalFrameView& f) {
      got.frames.emplace_back(f.offset, f.kind, f.stored.size());
    });
    ASSERT_TRUE(walk.ok()) << walk.status().message();
    got.good_end = walk->good_end;
    got.skipped = walk->skipped;
    got.tail = walk->tail;
    ASSERT_EQ(got, reference_walk(j, 4)) << "round " << round;
  }
}

// A read that fails while the walk looks past damage fails the walk: taken
// for the end of the frames, it would have the journal cut there. The
// damage holds a head that claims most of what follows, so that the search
// reads far past the damage before it knows where the next frame starts.
TEST(JournalWalk, AReadFailurePastDamageFailsTheWalk) {
  testing::TempDir dir;
  std::string j = "HEAD";
  for (int i = 0; i < 100; ++i) j += frame(static_cast<uint8_t>(1 + i % 6), std::string(40000 + i, 'a' + i % 26));
  const size_t damage = j.size() / 3;
  std::string bad(300, '\x07');
  bad[10] = 1;
  const uint32_t claim = static_cast<uint32_t>(j.size() - damage - 1000);
  std::memcpy(bad.data() + 11, &claim, 4);
  j.replace(damage, bad.size(), bad);
  testing::spit(dir / "j", j);
  testing::FaultEnv env;
  env.fail_reads("j", damage + (uint64_t{3} << 20) / 2);
  auto file = env.open(dir / "j", OpenMode::kRead);
  ASSERT_TRUE(file.ok());
  auto walk = walk_journal(**file, 4, j.size(), nullptr);
  ASSERT_FALSE(walk.ok());
  EXPECT_NE(walk.status().message().find("injected read failure"), std::string::npos) << walk.status().message();
}

}  // namespace
}  // namespace vesk
