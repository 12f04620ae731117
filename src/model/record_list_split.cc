#include "model/record_list_split.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "model/record_json.h"

namespace vesk {
namespace {

// Where one record ends and the next begins, in the writer's form.
constexpr std::string_view kJoint = R"(},{"id":")";

// The places of every joint in `text`, in order: each part of the text is
// searched on its own, a joint belonging to the part it starts in.
std::vector<size_t> joints_of(std::string_view text) {
  static constexpr size_t kPart = size_t{1} << 20;
  const size_t parts = (text.size() + kPart - 1) / kPart;
  std::vector<std::vector<size_t>> found(parts);
  const std::boyer_moore_horspool_searcher search(kJoint.begin(), kJoint.end());
  tbb::parallel_for(size_t{0}, parts, [&](size_t p) {
    const size_t from = p * kPart;
    const size_t to = std::min(text.size(), from + kPart + kJoint.size() - 1);
    const char* begin = text.data() + from;
    const char* end = text.data() + to;
    for (const char* at = std::search(begin, end, search); at != end; at = std::search(at + 1, end, search)) {
      if (static_cast<size_t>(at - text.data()) >= from + kPart) break;
      found[p].push_back(static_cast<size_t>(at - text.data()));
    }
  });
  std::vector<size_t> all;
  for (const std::vector<size_t>& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

}  // namespace

std::vector<size_t> record_joints(std::string_view text) {
  std::vector<size_t> joints;
  tbb::this_task_arena::isolate([&] { joints = joints_of(text); });
  return joints;
}

std::optional<RecordArrayParts> RecordArrayParts::check(std::string_view inner) {
  std::optional<RecordArrayParts> out;
  // Isolated, as read_record_array_in_parallel.
  tbb::this_task_arena::isolate([&] {
    RecordArrayParts parts(inner, joints_of(inner));
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, parts.size(), 64), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end(); ++i) {
        if (failed.load(std::memory_order_relaxed)) return;
        if (!read_record_in_writer_form(parts.piece(i))) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    });
    if (!failed.load()) out = std::move(parts);
  });
  return out;
}

RecordArrayParts RecordArrayParts::split(std::string_view inner) {
  std::vector<size_t> joints;
  tbb::this_task_arena::isolate([&] { joints = joints_of(inner); });
  return RecordArrayParts(inner, std::move(joints));
}

std::string_view RecordArrayParts::piece(size_t i) const {
  const size_t from = i == 0 ? 0 : joints_[i - 1] + 2;
  const size_t to = i == joints_.size() ? inner_.size() : joints_[i] + 1;
  return inner_.substr(from, to - from);
}

std::vector<Record> RecordArrayParts::read(size_t from, size_t to) const {
  std::vector<Record> records(to - from);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(from, to, 64), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end(); ++i) {
        if (std::optional<Record> r = read_record_in_writer_form(piece(i))) records[i - from] = std::move(*r);
      }
    });
  });
  return records;
}

std::optional<std::vector<Record>> read_record_array_in_parallel(std::string_view inner) {
  std::optional<std::vector<Record>> out;
  // Isolated: a caller holding a store's locks (a compaction reading its
  // journal back) runs only this read's own work while it waits.
  tbb::this_task_arena::isolate([&] {
    const std::vector<size_t> joints = joints_of(inner);
    // Piece i runs from just after joint i-1's comma to just after joint
    // i's closing brace.
    auto piece = [&](size_t i) {
      const size_t from = i == 0 ? 0 : joints[i - 1] + 2;
      const size_t to = i == joints.size() ? inner.size() : joints[i] + 1;
      return inner.substr(from, to - from);
    };
    std::vector<Record> records(joints.size() + 1);
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, records.size(), 64), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end(); ++i) {
        if (failed.load(std::memory_order_relaxed)) return;
        std::optional<Record> r = read_record_in_writer_form(piece(i));
        if (!r) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        records[i] = std::move(*r);
      }
    });
    if (!failed.load()) out = std::move(records);
  });
  return out;
}

}  // namespace vesk
