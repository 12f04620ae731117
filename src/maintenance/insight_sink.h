// InsightSink: where a detector puts what it found. The maintenance cycle
// only wants the number of insights, so a counting sink takes the count and
// never builds the texts; the collecting sink builds each insight whole.
// Both walk the same detector code, so the count is always the length of
// the list the same records would give.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/env.h"
#include "maintenance/insight.h"
#include "model/record_map.h"

namespace vesk {

class InsightSink {
 public:
  // Collects into `out`, or only counts when it is null.
  explicit InsightSink(std::vector<Insight>* out) : out_(out) {}

  // One insight; make() builds it, and is called only when collecting.
  template <class F>
  void emit(F&& make) {
    ++count_;
    if (out_) out_->push_back(std::forward<F>(make)());
  }
  uint64_t count() const { return count_; }
  bool collecting() const { return out_ != nullptr; }
  // Insights a counting sink's caller counted elsewhere (in sinks of its
  // own, side by side). Only for a counting sink.
  void add_count(uint64_t n) { count_ += n; }

 private:
  std::vector<Insight>* out_;
  uint64_t count_ = 0;
};

// Runs `visit(it, sink)` for every record of the map. A collecting sink is
// given the records in map order, one after the other; a counting one is
// counted by blocks of records side by side, each into a counting sink of
// its own, and takes the sum, which is the length of the list the same
// visits make in order.
template <class Visit>
void visit_records_into(const RecordMap& records, InsightSink& sink, Visit&& visit) {
  if (sink.collecting()) {
    for (auto it = records.begin(); it != records.end(); ++it) visit(it, sink);
    return;
  }
  std::vector<RecordMap::const_iterator> all;
  all.reserve(records.size());
  for (auto it = records.begin(); it != records.end(); ++it) all.push_back(it);
  sink.add_count(tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, all.size(), 1024), uint64_t{0},
      [&](const tbb::blocked_range<size_t>& range, uint64_t counted) {
        InsightSink block(nullptr);
        for (size_t i = range.begin(); i < range.end(); ++i) visit(all[i], block);
        return counted + block.count();
      },
      [](uint64_t a, uint64_t b) { return a + b; }));
}

// An insight of a kind with its fixed severity and phase, the rest empty.
inline Insight new_insight(const char* type, InsightSeverity severity, InsightPhase phase) {
  Insight in;
  in.insight_type = type;
  in.severity = severity;
  in.phase = phase;
  return in;
}

// Days since `last_activated` by the clock read now: negative for a time in
// the future; a clock before the epoch reads as 0.
double days_since(Env& env, double last_activated);

}  // namespace vesk
