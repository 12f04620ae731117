// Task reminders: which tasks remind, the date forms, the texts and their
// order.
#include "maintenance/task_reminders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// 2031-04-02 12:00:00 UTC.
constexpr UtcInstant kNoon{1'932'897'600, 0};

// The defaults describe a task carrying the tag the tests ask for, with no priority, so a case
// spells out only what differs.
struct Task {
  std::string id;
  StringMap metadata;
  float salience = 0.0f;
  std::vector<std::string> tags = {"scheduled-task"};
};

// Records go in following the order of the specs. The content is derived from the id, so a
// reminder without a description still shows which task produced it.
RecordMap tasks(const std::vector<Task>& specs) {
  RecordMap map;
  for (const Task& t : specs) {
    Record r;
    r.id = t.id;
    r.content = "content of " + t.id;
    r.tags = t.tags;
    r.metadata = t.metadata;
    r.salience = t.salience;
    map[t.id] = std::move(r);
  }
  return map;
}

StringMap active(std::string due) { return {{"status", "active"}, {"due_date", std::move(due)}}; }

TEST(TaskReminders, WhichTasksRemindAndHow) {
  struct Case {
    const char* name;
    Task task;
    std::vector<std::string> want;
  };
  StringMap described = active("2031-04-02");
  described["description"] = "order cone packs";
  // Due dates are compared as calendar days, and a date-time counts by the day written in its own
  // offset. 2031-04-03T00:30+02:00 is still the 2nd in UTC but reads as tomorrow;
  // 2031-04-01T23:30-05:00 is already the 2nd in UTC but reads as overdue. Tag and status must
  // match exactly, and a missing or unreadable due date gives no reminder.
  const Case cases[] = {
      {"due today, described", {"t", described}, {"Due today: order cone packs"}},
      {"due today, no description", {"t", active("2031-04-02")}, {"Due today: content of t"}},
      {"tomorrow", {"t", active("2031-04-03")}, {"Due tomorrow: content of t"}},
      {"after tomorrow", {"t", active("2031-04-04")}, {}},
      {"overdue", {"t", active("2031-04-01")}, {"Overdue: content of t (was due 2031-04-01)"}},
      {"date-time in its own offset: the 3rd",
       {"t", active("2031-04-03T00:30:00+02:00")}, {"Due tomorrow: content of t"}},
      {"date-time late on the 1st west of UTC",
       {"t", active("2031-04-01T23:30:00-05:00")}, {"Overdue: content of t (was due 2031-04-01)"}},
      {"unreadable due date", {"t", active("next week")}, {}},
      {"no due date", {"t", {{"status", "active"}}}, {}},
      {"status done", {"t", {{"status", "done"}, {"due_date", "2031-04-02"}}}, {}},
      {"status Active", {"t", {{"status", "Active"}, {"due_date", "2031-04-02"}}}, {}},
      {"no status", {"t", {{"due_date", "2031-04-02"}}}, {}},
      {"another tag", {"t", active("2031-04-02"), 0.0f, {"Scheduled-Task"}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(task_reminders(tasks({c.task}), "scheduled-task", kNoon), c.want) << c.name;
  }
}

TEST(TaskReminders, OverdueAndTodayFirstByPriorityTomorrowLast) {
  const RecordMap map = tasks({
      {"tomorrow-high", active("2031-04-03"), 0.9f},
      {"today", active("2031-04-02"), 0.3f},
      {"today-nan", active("2031-04-02"), std::nanf("")},
      {"overdue", active("2031-03-31"), 0.3f},
      {"today-high", active("2031-04-02"), 0.6f},
      {"tomorrow", active("2031-04-03"), 0.1f},
      {"today-tie", active("2031-04-02"), 0.3f},
  });
  // Overdue and today's tasks form one group, sorted by falling salience, so today-high at 0.6
  // precedes the overdue task at 0.3. Among the three at 0.3 the overdue one leads, although it
  // was added after "today". NaN sorts below every number in its group. Tomorrow's tasks follow in
  // a group of their own, which is why even 0.9 comes after all of today's.
  EXPECT_EQ(task_reminders(map, "scheduled-task", kNoon), (std::vector<std::string>{
                                                               "Due today: content of today-high",
                                                               "Overdue: content of overdue (was due 2031-03-31)",
                                                               "Due today: content of today",
                                                               "Due today: content of today-tie",
                                                               "Due today: content of today-nan",
                                                               "Due tomorrow: content of tomorrow-high",
                                                               "Due tomorrow: content of tomorrow",
                                                           }));
}

}  // namespace
}  // namespace vesk
