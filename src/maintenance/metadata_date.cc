/*
 * Picks a date for a record: the first of the given metadata keys whose value parses, else the
 * creation time, else `now`. A value that does not parse is passed over like a missing key.
 */
#include "maintenance/metadata_date.h"

#include <date/date.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/rfc3339.h"

namespace vesk {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t first_second_of_year(int year) {
  const date::sys_days day{date::year{year} / 1 / 1};
  return static_cast<int64_t>(day.time_since_epoch().count()) * kSecondsPerDay;
}

bool representable(const UtcInstant& t) {
  // The range is half open, from the start of year -32767 up to the start of year 32768.
  static const int64_t kLow = first_second_of_year(-32767);
  static const int64_t kHigh = first_second_of_year(32767) + 365 * kSecondsPerDay;  // 32767 is no leap year
  return t.seconds >= kLow && t.seconds < kHigh;
}

UtcInstant instant_of_seconds(double value) {
  if (std::isnan(value)) return UtcInstant{};
  // Rounding down keeps the fraction non-negative before the epoch: -1.25 becomes -2 seconds plus
  // 750000000 nanoseconds.
  const double whole = std::floor(value);
  int64_t seconds;
  // 2^63 is exact as a double; anything at or beyond it saturates.
  if (whole >= 9223372036854775808.0) {
    seconds = std::numeric_limits<int64_t>::max();
  } else if (whole < -9223372036854775808.0) {
    seconds = std::numeric_limits<int64_t>::min();
  } else {
    seconds = static_cast<int64_t>(whole);
  }
  double fraction = value - whole;
  if (!(fraction >= 0.0)) fraction = 0.0;  // an infinity leaves inf - inf = NaN
  // A tiny negative value such as -1e-20 floors to -1 and its fraction rounds to 1.0, which would
  // give a full 1e9 nanoseconds.
  if (fraction > 0.999999999) fraction = 0.999999999;
  return UtcInstant{seconds, static_cast<uint32_t>(fraction * 1e9)};
}

}  // namespace

UtcInstant first_metadata_date(const Record& record, std::initializer_list<std::string_view> keys, UtcInstant now) {
  for (std::string_view key : keys) {
    auto it = record.metadata.find(key);
    if (it == record.metadata.end()) continue;
    if (std::optional<UtcInstant> at = parse_rfc3339(it->second)) return *at;
  }
  const UtcInstant created = instant_of_seconds(record.created_at);
  // Saturated seconds fall outside the range, so an infinite or huge creation time ends up as
  // `now`.
  return representable(created) ? created : now;
}

}  // namespace vesk
