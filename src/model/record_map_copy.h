// copy_record_map: a copy of a record map made on the worker threads.
//
// A maintenance pass keeps a copy of the whole map while it runs (its undo
// and the base of its change detection), taken under the map's write lock:
// at 100,000 records with tens of links each that is millions of small
// allocations. The records are copied side by side, then the copies are
// appended in the map's order, so the result equals `records` and iterates
// in the same order, as the copy constructor's does.
//
// With `keep`, only the records it accepts are copied (it is called side by
// side too, so it must only read). With `copy`, each kept record's copy is
// what it makes of the record (called side by side, only reading it).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "model/record_map.h"

namespace vesk {

RecordMap copy_record_map(const RecordMap& records, const std::function<bool(const Record&)>& keep = {},
                          const std::function<Record(const Record&)>& copy = {});

// A map of the nodes copied side by side, in their order, those left empty
// passed over; the nodes move into it.
RecordMap record_map_of_nodes(std::vector<std::unique_ptr<RecordMap::value_type>>& nodes);

}  // namespace vesk
