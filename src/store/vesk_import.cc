// Vesk::import_json: records restored as they were exported, as a raw
// restore rather than a second store road.
#include <tbb/parallel_for.h>

#include <chrono>
#include <utility>
#include <vector>

#include "model/record.h"
#include "model/record_json.h"
#include "store/vesk.h"

namespace vesk {

namespace {

// The records are encoded a piece at a time, so that memory holds one
// piece's SDRs and the caller can stop the import between pieces: at most
// this many records, and no more content bytes than this once the piece has
// one record.
constexpr size_t kPieceRecords = 1024;
constexpr size_t kPieceContentBytes = size_t{4} << 20;

// How long one batch holds the record map's write lock before it lets
// recalls, other writers and the caller's interrupt check in. A replacement
// costs far more than a new record, so a count could not bound the wait.
constexpr std::chrono::milliseconds kBatchHold{20};

size_t piece_end(const std::vector<Record>& records, size_t begin) {
  size_t end = begin;
  size_t bytes = 0;
  while (end < records.size() && end - begin < kPieceRecords && (end == begin || bytes < kPieceContentBytes)) {
    bytes += records[end].content.size();
    ++end;
  }
  return end;
}

}  // namespace

Result<uint64_t> Vesk::import_json(std::string_view json_text, InterruptCheck& interrupts) {
  VESK_RETURN_IF_ERROR(check_open());
  // The whole text is read before anything changes.
  auto parsed = parse_record_list_json(json_text);
  if (!parsed.ok()) return parsed.status().as(ErrorKind::Runtime);
  std::vector<Record>& records = *parsed;
  const uint64_t count = records.size();
  // A record the open would not replay (an id or namespace out of form) is
  // refused here, with the whole array, rather than lost at the next open.
  for (size_t i = 0; i < records.size(); ++i) {
    if (Status s = validate_held_record(records[i]); !s.ok()) {
      return Status::Runtime("Record " + std::to_string(i) + " of the array: " + s.message());
    }
  }

  // In array order, a later record of an id replacing an earlier one. A
  // journal failure keeps the records before it and drops the rest; so does
  // an interrupt, which is asked only between two records, with no lock
  // held.
  for (size_t next = 0; next < records.size();) {
    if (interrupts.stop_requested()) return interrupted();
    const size_t end = piece_end(records, next);
    // The SDRs are computed before the record map is locked, side by side.
    std::vector<RecordChanges::NewRecord> restored(end - next);
    tbb::parallel_for(next, end, [&](size_t i) {
      RecordChanges::NewRecord& n = restored[i - next];
      const Record& r = records[i];
      const SdrRange range = sdr_range_for_level(r.level);
      n.sdr = std::make_shared<const Sdr>(encode_sdr(indexes_.sdr_encoder, r.content, range, SdrCase::Fold));
      n.general_sdr = range == SdrRange::General ? n.sdr
                                                 : std::make_shared<const Sdr>(encode_sdr(
                                                       indexes_.sdr_encoder, r.content, SdrRange::General,
                                                       SdrCase::Fold));
      n.pack_sdrs();
    });
    for (size_t i = next; i < end; ++i) restored[i - next].record = std::move(records[i]);

    for (size_t i = next; i < end;) {
      if (i > next && interrupts.stop_requested()) return interrupted();
      // A store closed meanwhile (by a signal handler, say) takes nothing.
      VESK_RETURN_IF_ERROR(check_open());
      Status done = changes_->apply([&](RecordChanges::Batch& batch) -> Status {
        const auto until = std::chrono::steady_clock::now() + kBatchHold;
        do {
          VESK_RETURN_IF_ERROR(batch.restore(std::move(restored[i - next])));
          ++i;
        } while (i < end && std::chrono::steady_clock::now() < until);
        return Status::Ok();
      });
      if (!done.ok()) return done.as(ErrorKind::Runtime);
    }
    next = end;
  }
  return count;
}

}  // namespace vesk
