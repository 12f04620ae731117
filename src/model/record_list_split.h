// Large JSON arrays of records, read on every core.
//
// A journal batch frame, a labelled snapshot or an import can hold a whole
// store's records as one JSON array; read on one thread, 100,000 records
// take about 0.3 s. The writer puts records back to back as `},{"id":"`,
// bytes that cannot stand inside a JSON string (its quote would end the
// string), so the array is cut there, in parallel pieces of the text, and
// each piece is read on its own.
//
// A piece is taken only when it reads whole as one record in the writer's
// own form. Such pieces are complete JSON values, so a one-thread reader of
// the whole text would find the same elements at the same places; a record
// in that form nests only a few levels, so the depth limit the whole text
// is read under cannot tell them apart either. Any cut that lands inside a
// record (a member of another form holding those bytes) leaves a piece
// that does not read, and then the caller's one-thread reader reads the
// text, its result and error texts being the reference.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/record.h"

namespace vesk {

// Texts shorter than this are read on one thread: cutting them gains less
// than handing the pieces out costs.
inline constexpr size_t kParallelRecordListBytes = size_t{1} << 20;

// The records of `inner`, the text between an array's brackets, in order;
// none when it is not records in the writer's form back to back.
std::optional<std::vector<Record>> read_record_array_in_parallel(std::string_view inner);

}  // namespace vesk
