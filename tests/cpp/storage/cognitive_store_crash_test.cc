// Kills a process that appends to the journal at random moments and checks,
// after each kill, that the journal opens and holds every acknowledged change,
// including those a second thread appends while a compaction runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "model/record_json.h"
#include "storage/cognitive_store.h"
#include "base/coding.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

std::string id_of(uint64_t op, int j) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010llx%02x", static_cast<unsigned long long>(op), j);
  return buf;
}

Record record_of(uint64_t op, int j) {
  Record r;
  r.id = id_of(op, j);
  r.content = "memory " + std::to_string(op) + "/" + std::to_string(j) + std::string(op % 300, '.');
  r.created_at = 1700000000.0 + static_cast<double>(op) / 7;
  r.last_activated = r.created_at;
  r.strength = 0.5f + static_cast<float>(j) / 10;
  return r;
}

// Operation `op`: mostly unforced record writes, with every other writer and
// a compaction now and then. Each is idempotent, so a child may redo the one
// a kill interrupted.
// A reserved mutation batch is written into room the journal keeps for it
// while the side thread appends behind it; one reserved for a compaction to
// write in its place is written so, with the side thread's frames landing
// behind the compaction's cut.
enum class Op { kWrite, kBatch, kMutation, kPatch, kCompact, kReserved, kCompactedInPlace };
Op op_kind(uint64_t op) {
  if (op % 97 == 96) return Op::kCompact;
  if (op % 89 == 44) return Op::kCompactedInPlace;
  if (op % 13 == 5) return Op::kBatch;
  if (op % 17 == 7) return Op::kMutation;
  if (op % 19 == 9) return Op::kPatch;
  if (op % 23 == 11) return Op::kReserved;
  return Op::kWrite;
}

// The strength every record of the main thread gets from an operation that
// rewrites them all.
float strength_of(uint64_t op) { return static_cast<float>(op % 1000) / 1000; }

// What op does to the record map.
void simulate(RecordMap& map, uint64_t op) {
  switch (op_kind(op)) {
    case Op::kWrite: map[id_of(op, 0)] = record_of(op, 0); break;
    case Op::kBatch:
      map[id_of(op, 0)] = record_of(op, 0);
      map[id_of(op, 1)] = record_of(op, 1);
      break;
    case Op::kMutation:
      if (op >= 5) map.erase(id_of(op - 5, 0));
      map[id_of(op, 0)] = record_of(op, 0);
      break;
    case Op::kPatch: {
      std::vector<RecordPatch> p = {{id_of(op - 1, 0), {{"patched", std::to_string(op)}}, {}}};
      apply_record_patches(map, p);
      break;
    }
    case Op::kCompactedInPlace:
      map.erase(id_of(op - 3, 0));
      for (auto& [id, r] : map) r.strength = strength_of(op);
      map[id_of(op, 0)] = record_of(op, 0);
      map[id_of(op, 0)].strength = strength_of(op);
      break;
    case Op::kReserved:
      map.erase(id_of(op - 3, 0));
      for (int j = 0; j < 3; ++j) map[id_of(op, j)] = record_of(op, j);
      break;
    case Op::kCompact: break;
  }
}

// The records' text in blocks of `per`, made when the write asks for them.
RecordTextBlocks record_text_blocks(std::span<const Record* const> records, size_t per) {
  RecordTextBlocks blocks;
  for (size_t at = 0; at < records.size(); at += per) {
    std::string text;
    append_record_texts(records.subspan(at, std::min(per, records.size() - at)), text);
    blocks.sizes.push_back(text.size());
  }
  blocks.make = [records, per](size_t first, size_t last, std::span<std::string> out) {
    for (size_t b = first; b < last; ++b)
      append_record_texts(records.subspan(b * per, std::min(per, records.size() - b * per)), out[b - first]);
    return true;
  };
  return blocks;
}

// The side thread's records: ids of their own, never changed after.
constexpr int kSide = 0xff;
bool is_side(std::string_view id) { return id.ends_with("ff"); }

Status perform(CognitiveStore& s, uint64_t op) {
  switch (op_kind(op)) {
    case Op::kWrite: {
      std::string json;
      serialize_record(record_of(op, 0), json);
      return s.append_cognitive_frame(FrameKind::kRecordWrite, json, false);
    }
    case Op::kBatch: return s.log_record_batch(std::vector<Record>{record_of(op, 0), record_of(op, 1)});
    case Op::kMutation: {
      std::vector<std::string> dels;
      if (op >= 5) dels.push_back(id_of(op - 5, 0));
      return s.log_record_mutations(std::vector<Record>{record_of(op, 0)}, dels);
    }
    case Op::kPatch:
      return s.log_record_patches(std::vector<RecordPatch>{{id_of(op - 1, 0), {{"patched", std::to_string(op)}}, {}}});
    case Op::kReserved: {
      const std::vector<Record> records = {record_of(op, 0), record_of(op, 1), record_of(op, 2)};
      const std::vector<const Record*> upserts = {&records[0], &records[1], &records[2]};
      const std::vector<std::string> dels = {id_of(op - 3, 0)};
      std::unique_ptr<CognitiveStore::ReservedBatch> reserved;
      VESK_RETURN_IF_ERROR(s.reserve_record_mutations_of(upserts, record_text_blocks(upserts, 2), dels, {}, reserved));
      if (!reserved) return Status::Runtime("no room reserved");
      return reserved->complete();
    }
    case Op::kCompactedInPlace: {
      // Every record rewritten twice, so that the journal grows past the
      // line: once in a batch, then by a compaction in place of the same
      // batch. The side thread's records are written as they are.
      Result<CognitiveStore::LoadedState> loaded = s.load_cognitive_state();
      if (!loaded.ok()) return loaded.status();
      const std::vector<std::string> dels = {id_of(op - 3, 0)};
      std::vector<Record> records;
      for (const auto& [id, r] : loaded->records) {
        if (id == dels[0]) continue;
        records.push_back(r);
        if (!is_side(id)) records.back().strength = strength_of(op);
      }
      records.push_back(record_of(op, 0));
      records.back().strength = strength_of(op);
      std::vector<const Record*> upserts;
      for (const Record& r : records) upserts.push_back(&r);
      VESK_RETURN_IF_ERROR(s.log_record_mutations_of(upserts, dels));
      CognitiveStore::CompactInstead instead;
      instead.lend = [&](std::span<const size_t> at, const std::function<void(std::span<const Record* const>)>& use) {
        std::vector<const Record*> lent;
        for (size_t k : at) lent.push_back(upserts[k]);
        use(lent);
        return true;
      };
      std::unique_ptr<CognitiveStore::ReservedBatch> reserved;
      VESK_RETURN_IF_ERROR(
          s.reserve_record_mutations_of(upserts, record_text_blocks(upserts, 2), dels, {}, reserved, instead));
      if (!reserved) return Status::Runtime("nothing reserved");
      return reserved->complete();
    }
    case Op::kCompact:
      // Every other one as the store compacts a grown journal by itself (with
      // no live records counted, any journal beyond its header has grown).
      if (op % 2 == 0) return s.compact_if_grown(0).status();
      return s.compact_cognitive_store().status();
  }
  return Status::Ok();
}


// While a compaction runs, the side thread appends up to this many records.
constexpr int kSideFramesPerCompaction = 40;

struct Shared {
  std::atomic<uint64_t> acked;       // operations whose call returned success
  std::atomic<uint64_t> side_acked;  // side records whose append returned success
};

TEST(CognitiveStoreCrash, KilledAppendersLoseNoAcknowledgedChange) {
  TempDir dir;
  auto* shared = static_cast<Shared*>(
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  new (shared) Shared{};

  std::mt19937 rng(20240229);
  RecordMap sim;  // the state after `done` operations
  uint64_t done = 0;
  uint64_t side_appended = 0;
  int torn_tails = 0;
  for (int trial = 0; trial < 60; ++trial) {
    shared->acked.store(done);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto s = CognitiveStore::open(dir.path(), nullptr, Env::Default());
      if (!s.ok()) ::_exit(2);
      // The side thread appends plain writes while the main thread compacts,
      // so that frames land behind the compaction's cut.
      std::atomic<int> side_budget{0};
      std::thread side([&] {
        for (uint64_t k = shared->side_acked.load();;) {
          if (side_budget.load() <= 0) {
            std::this_thread::yield();
            continue;
          }
          std::string json;
          serialize_record(record_of(k, kSide), json);
          if (!(*s)->append_cognitive_frame(FrameKind::kRecordWrite, json, false).ok()) ::_exit(4);
          shared->side_acked.store(++k);
          side_budget.fetch_sub(1);
        }
      });
      side.detach();
      for (uint64_t op = done;; ++op) {
        if (op_kind(op) == Op::kCompact || op_kind(op) == Op::kReserved || op_kind(op) == Op::kCompactedInPlace) {
          side_budget.store(kSideFramesPerCompaction);
        }
        if (!perform(**s, op).ok()) ::_exit(3);
        side_budget.store(0);
        shared->acked.store(op + 1);
      }
    }
    // Half the kills fall at a random time (during an open, a compaction or
    // a forced write, which take longest), half right after a random number
    // of acknowledged operations (mostly between unforced writes).
    if (trial % 2 == 0) {
      ::usleep(std::uniform_int_distribution<int>(0, 6000)(rng));
    } else {
      const uint64_t target = done + std::uniform_int_distribution<uint64_t>(1, 40)(rng);
      for (int spins = 0; shared->acked.load() < target && spins < 200000; ++spins) ::usleep(1);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed on its own, exit " << WEXITSTATUS(status);

    const uint64_t acked = shared->acked.load();
    ASSERT_GE(acked, done);
    for (; done < acked; ++done) simulate(sim, done);
    RecordMap one_more = sim;  // the operation in flight may have landed
    simulate(one_more, acked);

    auto s = CognitiveStore::open(dir.path(), nullptr, Env::Default());
    ASSERT_TRUE(s.ok()) << "trial " << trial << ": " << s.status().message();
    auto loaded = (*s)->load_cognitive_state();
    ASSERT_TRUE(loaded.ok()) << "trial " << trial << ": " << loaded.status().message();
    RecordMap main_records;
    const uint64_t side_acked = shared->side_acked.load();
    for (const auto& [id, r] : loaded->records) {
      if (!is_side(id)) {
        main_records.insert_or_assign(id, r);
        continue;
      }
      const uint64_t k = std::stoull(id.substr(0, 10), nullptr, 16);
      ASSERT_LE(k, side_acked) << "trial " << trial << ": a side record that was never appended";
      ASSERT_TRUE(r == record_of(k, kSide)) << "trial " << trial << ": side record " << k;
    }
    // Every acknowledged side record, and perhaps the one in flight.
    for (uint64_t k = 0; k < side_acked; ++k) {
      ASSERT_TRUE(loaded->records.contains(id_of(k, kSide))) << "trial " << trial << ": side record " << k << " lost";
    }
    side_appended = side_acked;
    ASSERT_TRUE(main_records == sim || main_records == one_more)
        << "trial " << trial << ": " << acked << " operations acknowledged, " << main_records.size()
        << " records loaded, " << sim.size() << " expected";
    s->reset();

    // Now and then the machine tears the last write instead: a frame head
    // promising more bytes than follow. The next child appends behind it.
    if (trial % 4 == 3) {
      std::string torn(1, '\x02');
      put_le<uint32_t>(&torn, 100000);
      put_le<uint32_t>(&torn, 0);
      torn += std::string(std::uniform_int_distribution<int>(0, 64)(rng), 'x');
      spit(dir / "brain.cog", slurp(dir / "brain.cog") + torn);
      ++torn_tails;
    }
  }
  std::printf("%llu operations and %llu side records over 60 kills, %d torn tails\n",
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(side_appended), torn_tails);
  EXPECT_GT(done, 60u) << "the children got little done; the test proves little";
  ::munmap(shared, sizeof(Shared));
}

}  // namespace
}  // namespace vesk
