/*
 * Walks the record map once, turns each active task due by tomorrow into a reminder with a group
 * and a priority, then sorts the reminders and returns their texts alone. Dates are compared as
 * whole day numbers, so the time of day matters only in fixing which UTC day is today.
 */
#include "maintenance/task_reminders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/rfc3339.h"
#include "entities/project_due_date.h"

namespace vesk {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr float kOverdueBoost = 0.25f;

struct Reminder {
  int group = 0;
  float priority = 0.0f;
  std::string text;
};

// "YYYY-MM-DD" of a day counted from 1970-01-01.
std::string date_text(int64_t day) {
  // The day becomes its UTC midnight and the stamp is cut at the T: day 1 is 86400 seconds, giving
  // 1970-01-02.
  const std::string stamp = format_rfc3339_utc(UtcInstant{day * kSecondsPerDay, 0});
  return stamp.substr(0, stamp.find('T'));
}

bool has_tag(const Record& r, std::string_view tag) {
  return std::find(r.tags.begin(), r.tags.end(), tag) != r.tags.end();
}

std::optional<std::string_view> metadata_value(const Record& r, std::string_view key) {
  auto it = r.metadata.find(key);
  if (it == r.metadata.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Higher priority first; a NaN after every number, so the order stays a
// strict weak ordering.
bool ranks_before(const Reminder& a, const Reminder& b) {
  if (a.group != b.group) return a.group < b.group;
  const bool a_nan = std::isnan(a.priority), b_nan = std::isnan(b.priority);
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a.priority > b.priority;
}

}  // namespace

std::vector<std::string> task_reminders(const RecordMap& records, std::string_view task_tag, UtcInstant now) {
  const int64_t today = utc_day(now);
  const int64_t tomorrow = utc_day(UtcInstant{now.seconds + kSecondsPerDay, now.nanos});
  std::vector<Reminder> due;
  for (const auto& [id, r] : records) {
    // A record without a status is skipped too, since an empty optional differs from any text.
    if (!has_tag(r, task_tag) || metadata_value(r, "status") != "active") continue;
    const std::optional<std::string_view> due_text = metadata_value(r, "due_date");
    if (!due_text) continue;
    const std::optional<ProjectDue> due_date = parse_project_due(*due_text);
    if (!due_date || due_date->day > tomorrow) continue;
    const std::string text(metadata_value(r, "description").value_or(r.content));
    if (due_date->day == today) {
      due.push_back({0, r.salience, "Due today: " + text});
    } else if (due_date->day == tomorrow) {
      due.push_back({1, r.salience, "Due tomorrow: " + text});
    } else {
      // Only days before today reach this branch. The boost lets an overdue task of salience 0.5,
      // at 0.75, come ahead of one due today at 0.7.
      due.push_back({0, r.salience + kOverdueBoost, "Overdue: " + text + " (was due " + date_text(due_date->day) + ")"});
    }
  }
  // Stability matters: equal priorities, and NaN ones among themselves, keep the map's order.
  std::stable_sort(due.begin(), due.end(), ranks_before);
  std::vector<std::string> out;
  out.reserve(due.size());
  for (Reminder& d : due) out.push_back(std::move(d.text));
  return out;
}

}  // namespace vesk
