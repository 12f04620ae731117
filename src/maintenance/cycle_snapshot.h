// The cycle snapshot and the cycle SDR map: what the four layer phases of a
// maintenance cycle see of the records.
//
// The snapshot is taken once per cycle, right after the core phases have
// put their changes in the record map: a copy of every record valid then
// (record_valid_at: valid_from absent or not later than now, valid_until
// absent or later than now, a bound that is not finite excluding the record),
// in the record map's order, each with only the links a layer phase reads:
// those whose relation type is "causal" (the causal phase's explicit edges)
// or contains "conflict" or "contradict" (the belief phase's conflict
// edges). The store road links a record to tens of neighbours by other
// types, which would make up half of the copy; a layer phase that comes to
// read another type of link adds it to the kept types. Taken after their
// journal batch is written, not from their copy of the records before it,
// so that the copy, the batch's text and the snapshot are never all held at
// once. The layer phases read only the snapshot, never
// the live map, so stores and recalls go on while the layers are rebuilt.
//
// The cycle SDR map holds, for every snapshot record, the SDR of its content
// in the general range with case folding: the store's record SDR map's
// entry, shared as it is, packed or plain (the SDR step, cycle_sdrs.h); the
// belief and concept phases compare records by it, unpacking a packed SDR
// only while they do.
#pragma once

#include "base/guarded.h"
#include "base/string_hash.h"
#include "index/record_sdr.h"
#include "model/record_map.h"

namespace vesk {

using CycleSnapshot = RecordMap;
using CycleSdrMap = StringKeyMap<RecordSdr>;

// The records of the map valid at `now` (Unix seconds), copied in map order;
// empty when `now` is not finite. The caller holds the record map's lock.
CycleSnapshot take_cycle_snapshot(const RecordMap& records, double now);
// The same snapshot of the store's record map, copied a few thousand records
// at a time, each part under the map's read lock of its own, so that a
// writer waits for one part at most. A record a writer adds meanwhile may be
// left out, and one it changes or removes is taken as the writer left it;
// with no writer, the snapshot is take_cycle_snapshot's.
CycleSnapshot take_cycle_snapshot_in_parts(const Guarded<RecordMap>& records, double now);
// The same snapshot made from a copy of the whole map, which it takes: the
// copy itself, its links narrowed, when every record is valid at `now`, no
// lock needed.
CycleSnapshot cycle_snapshot_of(RecordMap&& copy, double now);

}  // namespace vesk
