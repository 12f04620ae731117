#include "store/record_log_completion.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/sdr_encoder.h"
#include "model/level.h"
#include "storage/record_log_format.h"

namespace vesk {

bool log_lost_entries(const VeskStorage& log) {
  const VeskStorage::Repair& repair = log.repair();
  return log.header_rewritten() || !repair.damaged_copy.empty() || repair.torn_tail > 0 ||
         log.header_entry_count() > log.entry_count();
}

LogCoverage compare_log_with_records(const VeskStorage& log, const RecordMap& records, const StringSet& removed) {
  const size_t logged = log.id_count();
  const bool lost_entries = log_lost_entries(log);
  if (logged <= records.size() && !lost_entries) return {};
  // The log's ids, listed under its read lock, then looked up in the
  // records on the worker threads. Nothing changes the log meanwhile: the
  // open has not appended to it yet.
  std::vector<std::string_view> ids;
  ids.reserve(logged);
  log.for_each_id([&](std::string_view id) { ids.push_back(id); });
  struct Outside {
    size_t records = 0;  // ids that are no record
    size_t lost = 0;     // of those, ids no removal frame took out
  };
  Outside outside;
  tbb::this_task_arena::isolate([&] {
    outside = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, ids.size(), 4096), Outside{},
        [&](const tbb::blocked_range<size_t>& r, Outside n) {
          for (size_t i = r.begin(); i != r.end(); ++i) {
            if (records.contains(ids[i])) continue;
            ++n.records;
            n.lost += !removed.contains(ids[i]);
          }
          return n;
        },
        [](Outside a, const Outside& b) {
          a.records += b.records;
          a.lost += b.lost;
          return a;
        });
  });
  // Of the log's ids, ids.size() - outside.records are records; the other
  // records have no entry.
  return LogCoverage{outside.lost, lost_entries ? records.size() - (ids.size() - outside.records) : 0};
}

Result<size_t> complete_record_log(const RecordMap& records, size_t lacking, VeskStorage& log) {
  if (lacking == 0) return size_t{0};
  VESK_RETURN_IF_ERROR(log.announce_entries(log.entry_count() + lacking));
  // The records without an entry, in map order: the map is read a block of
  // ranks at a time on the worker threads, each block's ids looked up in
  // the log under one take of its lock.
  constexpr size_t kBlock = 4096;
  const size_t end = records.rank_end();
  const size_t blocks = (end + kBlock - 1) / kBlock;
  std::vector<std::vector<const Record*>> missing(blocks);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& range) {
      std::vector<const Record*> held;
      std::vector<std::string_view> ids;
      std::vector<CachedEntryPtr> entries;
      for (size_t b = range.begin(); b != range.end(); ++b) {
        held.clear();
        ids.clear();
        const auto last = records.from_rank(std::min(end, (b + 1) * kBlock));
        for (auto it = records.from_rank(b * kBlock); it != last; ++it) {
          held.push_back(&it->second);
          ids.push_back(it->first);
        }
        entries.assign(ids.size(), nullptr);
        log.cached_entries(ids, entries);
        for (size_t i = 0; i < held.size(); ++i) {
          if (!entries[i]) missing[b].push_back(held[i]);
        }
      }
    });
  });

  // The entries a batch at a time: their SDRs encoded on the worker
  // threads (most of the work), then appended in map order.
  const SdrEncoder encoder{};
  size_t appended = 0;
  std::vector<LogEntry> batch;
  for (const std::vector<const Record*>& block : missing) {
    if (block.empty()) continue;
    batch.assign(block.size(), LogEntry{});
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, block.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          const Record& record = *block[i];
          LogEntry& entry = batch[i];
          entry.id = record.id;
          entry.tier = std::string(level_dna(record.level));
          entry.sdr = make_sdr_positions(
              encode_sdr(encoder, record.content, sdr_range_for_level(record.level), SdrCase::Fold));
          entry.content = record.content;
          entry.created_at = record.created_at;
          entry.strength = record.strength;
          entry.pin_factor = record.pinned ? kPinnedPinFactor : 1.0f;
        }
      });
    });
    for (const LogEntry& entry : batch) {
      if (auto at = log.append(entry); !at.ok()) return at.status();
      ++appended;
    }
  }
  VESK_RETURN_IF_ERROR(log.flush());
  return appended;
}

}  // namespace vesk
