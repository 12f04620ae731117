// The supersession mark: the metadata key "superseded_by", which only
// supersede() writes on the record it closes (the new version's id), and
// which the store reads as its own state: a non-empty value makes the record
// superseded to every reader, "pending" is an unfinished supersede that the
// open completes or reopens. A caller's value under that key would be taken
// for the store's and rewritten at the next open, so callers may not set it:
//   - a new record (store) carries no mark at all;
//   - an update may give the mark the record holds (a metadata map read and
//     written back), or the empty text, which reopens the record; any other
//     value is refused.
// Both refusals are Value errors and change nothing:
//   "metadata key superseded_by is the store's supersession mark; use supersede()"
#pragma once

#include <string_view>

#include "base/status.h"
#include "base/string_hash.h"
#include "model/metadata_map.h"

namespace vesk {

inline constexpr std::string_view kSupersededByKey = "superseded_by";

// For the metadata of a new record (none: success).
Status check_no_supersession_mark(const StringMap* metadata);
// For the caller's metadata of an update of a record holding `stored`.
Status check_supersession_mark_kept(const MetadataMap& stored, const StringMap* given);

}  // namespace vesk
