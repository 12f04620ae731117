// Task reminders: the scheduled-task records that are due today, due
// tomorrow or overdue, as reminder texts.
//
// A record counts when one of its tags equals the task tag exactly, its
// metadata "status" is exactly "active" and its "due_date" reads as a date:
// an RFC 3339 date-time taken as the calendar date in its own offset (so
// "2031-04-03T00:30:00+02:00" is due on the 3rd), else a "%Y-%m-%d" date.
// Today and tomorrow are the UTC dates of now and of now plus 86400 seconds.
// The text is the metadata "description", else the content:
//
//   due today      group 0, priority salience          "Due today: {}"
//   overdue        group 0, priority salience + 0.25   "Overdue: {} (was due YYYY-MM-DD)"
//   due tomorrow   group 1, priority salience          "Due tomorrow: {}"
//
// Later due dates and unreadable ones give nothing. The texts come sorted
// stably by group, then by priority descending (a NaN priority ranks below
// every number of its group), record-map order breaking ties.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/utc_instant.h"
#include "model/record_map.h"

namespace vesk {

std::vector<std::string> task_reminders(const RecordMap& records, std::string_view task_tag, UtcInstant now);

}  // namespace vesk
