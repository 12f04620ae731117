// The record log measured against the records the journal holds, at open,
// and completed when it lost entries.
//
// A record the store road stored has an entry in the record log (appended
// and written out before its journal frame), and the SDR search scores a
// record by the SDR its entry keeps (the SDR index is filled from the
// entries too). A record an import restored has none: an import does not
// write the log, so such a record is not an SDR hit and its tier does not
// pin it. The ids alone cannot tell a record the log lost from one it
// never had, so the log's own signs of loss decide (log_lost_entries()):
// a header written anew, damage cut away, a torn tail cut, or fewer
// entries than its header counts (a log cut at an entry boundary, or a
// completion that did not end). When the log shows one of them, every
// record of the journal without an entry gets one, as the store road would
// have made it from the record the journal holds (an imported record among
// them included: nothing tells it apart any more). Without a sign, the
// open looks for no record without an entry, so the open of a whole store
// pays no pass over its records for it.
//
// What the entry of a record changed since it was stored held cannot come
// back: the log keeps a record as it was stored (its content, level and pin
// at that time), the journal only as it is now. A completed entry carries
// the record as it is now; so a record whose content was updated is scored
// by the SDR search by its present text, and one whose level moved into or
// out of the user_core tier (Domain and Identity) gets that tier, and with
// it the pin the open's repairs give that tier. (Pinning a record the
// intact log would have left unpinned keeps it from decaying; the reverse
// could let it be archived.)
#pragma once

#include <cstddef>

#include "base/status.h"
#include "base/string_hash.h"
#include "model/record_map.h"
#include "storage/vesk_storage.h"

namespace vesk {

// Whether the open found signs that the log lost entries (see above).
bool log_lost_entries(const VeskStorage& log);

// The log's ids against the journal's records.
struct LogCoverage {
  // Ids the log holds entries for that are no record of the journal and
  // that no removal frame took out: records the journal lost.
  size_t lost = 0;
  // Records of the journal that the log holds no entry for, counted only
  // when the log lost entries.
  size_t lacking = 0;
};

// Compares the ids of `log` with `records` (every record the journal holds,
// weak ones included), `removed` being the ids the journal's removal frames
// took out. The ids are compared one by one, on the worker threads, only
// when the log holds more ids than there are records (some of them then
// are no record) or when it lost entries.
LogCoverage compare_log_with_records(const VeskStorage& log, const RecordMap& records, const StringSet& removed);

// Appends, in map order, an entry for every record of `records` that the
// log holds none for: its id, the tier of its level, its SDR in its level's
// range, its content, creation time and strength, and a pin factor of 100
// when it is pinned; then flushes the log (forced). `lacking` is how many
// there are. The count the log is to reach is announced in its header
// first, so that an open killed part way leaves a log the next open
// completes. Returns how many entries were appended.
Result<size_t> complete_record_log(const RecordMap& records, size_t lacking, VeskStorage& log);

}  // namespace vesk
