// The patch that turns one form of a record into another, when a patch can.
//
// A patch (journal_patch.h) sets metadata entries and typed connections and
// nothing else: it cannot remove a metadata key or a link, give a link a
// weight without a type (or a type without a weight), or change any other
// field. A change within that reach is journaled as a patch of a few bytes
// instead of the whole record, which at tens of links per record is kilobytes.
#pragma once

#include <optional>

#include "model/journal_patch.h"
#include "model/record.h"

namespace vesk {

// The patch that, applied to `before` by apply_record_patch, gives a record
// equal to `after` in every field: the metadata entries `after` holds
// differently or anew, and the links it holds differently or anew (each
// with both a weight in [0, 1] and a type). None when `after` differs from
// `before` in anything a patch cannot set, or when the two are equal.
std::optional<RecordPatch> record_patch_of(const Record& before, const Record& after);

}  // namespace vesk
