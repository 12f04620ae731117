// The date of a record as the archival rules read it.
//
// first_metadata_date: the first of the given metadata keys whose value reads
// as an RFC 3339 date-time (an offset required; a space may separate date and
// time), converted to UTC; values that do not read are passed over. Without
// one, the record's created_at: whole seconds are its floor (a NaN reads as 0,
// values beyond the signed 64-bit range saturate), nanoseconds the rest kept
// within [0, 0.999999999] seconds. An instant whose year lies outside the
// calendar the store writes (-32767 to 32767) gives `now` instead.
#pragma once

#include <initializer_list>
#include <string_view>

#include "base/utc_instant.h"
#include "model/record.h"

namespace vesk {

UtcInstant first_metadata_date(const Record& record, std::initializer_list<std::string_view> keys, UtcInstant now);

}  // namespace vesk
