#include "store/load_repairs.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "base/string_hash.h"
#include "index/prefetch.h"

namespace vesk {
namespace {

constexpr float kPinFactorThreshold = 100.0f;

float source_type_default_confidence(std::string_view source_type) {
  if (source_type == "recorded") return 0.9f;
  if (source_type == "retrieved") return 0.75f;
  if (source_type == "inferred") return 0.6f;
  return 0.5f;
}

bool near(float a, float b) { return std::fabs(a - b) < 0.001f; }

// Ids in the order they were first added, each once.
class RepairList {
 public:
  void add(const std::string& id) {
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  std::vector<std::string> take() { return std::move(ids_); }

 private:
  StringSet seen_;
  std::vector<std::string> ids_;
};

// True when a was created before b; equal times go to the smaller id. A NaN
// time comes after every number.
bool earlier_successor(const Record& a, const Record& b) {
  bool a_nan = std::isnan(a.created_at), b_nan = std::isnan(b.created_at);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.created_at != b.created_at) return a.created_at < b.created_at;
  return a.id < b.id;
}

void repair_incomplete_supersedes(RecordMap& records, RepairList& repaired) {
  // Successors by the id they were caused by; built only when some record
  // waits for its successor.
  StringKeyMap<std::vector<const Record*>> caused_by;
  bool any_pending = false;
  for (const auto& [id, record] : records) {
    auto it = record.metadata.find("superseded_by");
    if (it != record.metadata.end() && it->second == "pending") {
      any_pending = true;
      break;
    }
  }
  if (!any_pending) return;
  for (const auto& [id, record] : records) {
    if (record.caused_by_id) caused_by[*record.caused_by_id].push_back(&record);
  }

  for (auto& [id, record] : records) {
    auto it = record.metadata.find("superseded_by");
    if (it == record.metadata.end() || it->second != "pending") continue;
    const Record* successor = nullptr;
    if (auto c = caused_by.find(id); c != caused_by.end()) {
      for (const Record* candidate : c->second) {
        if (candidate->namespace_ != record.namespace_) continue;
        if (!successor || earlier_successor(*candidate, *successor)) successor = candidate;
      }
    }
    if (successor) {
      it->second = successor->id;
      record.metadata["supersede_recovery"] = "linked_pending_successor";
      record.valid_until = successor->valid_from ? *successor->valid_from : successor->created_at;
      if (!record.superseded_at) record.superseded_at = successor->created_at;
    } else {
      record.metadata.erase(it);
      record.metadata["supersede_recovery"] = "reopened_incomplete_pending";
      record.valid_until.reset();
      record.superseded_at.reset();
    }
    repaired.add(id);
  }
}

void repair_missing_supersede_times(RecordMap& records, RepairList& repaired) {
  for (auto& [id, record] : records) {
    if (record.valid_until || record.superseded_at) continue;
    auto it = record.metadata.find("superseded_by");
    if (it == record.metadata.end() || it->second.empty() || it->second == "pending") continue;
    auto successor = records.find(it->second);
    if (successor == records.end()) continue;
    double at = successor->second.created_at;
    record.valid_until = at;
    record.superseded_at = at;
    repaired.add(id);
  }
}

}  // namespace

std::vector<std::string> apply_load_time_repairs(RecordMap& records, const VeskStorage& storage) {
  // The pin and confidence repairs look at one record each (and the record
  // log, under its read lock), so they run in parallel over the map's
  // records; the ids are then listed in map order.
  std::vector<std::pair<const std::string*, Record*>> order;
  order.reserve(records.size());
  for (auto& [id, record] : records) order.emplace_back(&id, &record);
  std::vector<uint8_t> fixed(order.size(), 0);
  std::atomic<bool> any_supersede{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, order.size(), 512), [&](const tbb::blocked_range<size_t>& r) {
    // The record log is asked about the unpinned records of the range in
    // one batch, under one take of its lock (a take per record from every
    // worker thread passed the lock's word from cache to cache), with one
    // lookup per record for both of its marks.
    std::vector<size_t> unpinned;
    std::vector<std::string_view> ids;
    unpinned.reserve(r.size());
    ids.reserve(r.size());
    // Each record is read in four places of its node (its id, its pin, its
    // metadata, its confidence), then in its metadata's entries: while the
    // range is listed, the nodes some way ahead are fetched, and the entries
    // of those nearer (their nodes in by then), so that the misses of several
    // records overlap. The range's lines are still at hand for its checks.
    constexpr size_t kAhead = 8;
    auto fetch_node = [&](size_t i) {
      const Record& record = *order[i].second;
      prefetch_line(order[i].first);
      prefetch_line(&record.pinned);
      prefetch_line(&record.metadata);
      prefetch_line(&record.confidence);
    };
    auto fetch_metadata = [&](size_t i) {
      const MetadataMap& metadata = order[i].second->metadata;
      if (!metadata.empty()) prefetch_array(&*metadata.begin(), metadata.size());
    };
    for (size_t i = r.begin(); i < std::min(r.end(), r.begin() + 2 * kAhead); ++i) fetch_node(i);
    for (size_t i = r.begin(); i < std::min(r.end(), r.begin() + kAhead); ++i) fetch_metadata(i);
    for (size_t i = r.begin(); i != r.end(); ++i) {
      if (i + 2 * kAhead < r.end()) fetch_node(i + 2 * kAhead);
      if (i + kAhead < r.end()) fetch_metadata(i + kAhead);
      if (order[i].second->pinned) continue;
      unpinned.push_back(i);
      ids.push_back(*order[i].first);
    }
    std::vector<uint8_t> pin(ids.size());
    storage.pin_marks(ids, kPinFactorThreshold, pin);
    for (size_t k = 0; k < ids.size(); ++k) {
      if (!pin[k]) continue;
      order[unpinned[k]].second->pinned = true;
      fixed[unpinned[k]] = 1;
    }
    for (size_t i = r.begin(); i != r.end(); ++i) {
      Record& record = *order[i].second;
      float default_confidence = source_type_default_confidence(record.source_type);
      if (near(record.confidence, 0.9f) && !near(default_confidence, 0.9f)) {
        record.confidence = default_confidence;
        fixed[i] = 1;
      }
      if (record.metadata.contains("superseded_by")) any_supersede.store(true, std::memory_order_relaxed);
    }
  });
  RepairList repaired;
  for (size_t i = 0; i < order.size(); ++i) {
    if (fixed[i]) repaired.add(*order[i].first);
  }
  // Both supersede repairs concern only records naming a successor.
  if (any_supersede.load()) {
    repair_incomplete_supersedes(records, repaired);
    repair_missing_supersede_times(records, repaired);
  }
  return repaired.take();
}

}  // namespace vesk
