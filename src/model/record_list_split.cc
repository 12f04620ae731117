#include "model/record_list_split.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "model/record_json.h"

namespace vesk {
namespace {

// Where one record ends and the next begins, in the writer's form.
constexpr std::string_view kJoint = R"(},{"id":")";

// The places of every joint in `text`, in order: each part of the text is
// searched on its own, a joint belonging to the part it starts in. A joint
// begins with a closing brace, a few in a record's hundreds of bytes, so
// the search goes from brace to brace (memchr) and compares only there.
std::vector<size_t> joints_of(std::string_view text) {
  static constexpr size_t kPart = size_t{1} << 20;
  const size_t parts = (text.size() + kPart - 1) / kPart;
  std::vector<std::vector<size_t>> found(parts);
  tbb::parallel_for(size_t{0}, parts, [&](size_t p) {
    const size_t from = p * kPart;
    const size_t to = std::min(text.size(), from + kPart + kJoint.size() - 1);
    const char* at = text.data() + from;
    const char* const own_end = text.data() + std::min(text.size(), from + kPart);
    const char* const end = text.data() + to;
    while (at < own_end) {
      at = static_cast<const char*>(std::memchr(at, kJoint[0], static_cast<size_t>(own_end - at)));
      if (!at) break;
      if (static_cast<size_t>(end - at) >= kJoint.size() && std::memcmp(at, kJoint.data(), kJoint.size()) == 0) {
        found[p].push_back(static_cast<size_t>(at - text.data()));
        at += kJoint.size();  // a joint cannot overlap the next: none of its tails begins it
      } else {
        ++at;
      }
    }
  });
  std::vector<size_t> all;
  for (const std::vector<size_t>& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// Whether `joints` can be the joints of `inner`: in order, each joint
// whole inside it and apart from the last. (Only then are the pieces
// between them ranges of the text.)
bool joints_fit(std::string_view inner, std::span<const size_t> joints) {
  size_t after = 0;
  for (size_t j : joints) {
    if (j < after || j > inner.size() || inner.size() - j < kJoint.size()) return false;
    after = j + kJoint.size();
  }
  return true;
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
    if (parts.every_piece_reads()) out = std::move(parts);
  });
  return out;
}

std::optional<RecordArrayParts> RecordArrayParts::check(std::string_view inner, std::vector<size_t> joints) {
  if (!joints_fit(inner, joints)) return check(inner);
  std::optional<RecordArrayParts> out;
  tbb::this_task_arena::isolate([&] {
    RecordArrayParts parts(inner, std::move(joints));
    if (parts.every_piece_reads()) out = std::move(parts);
  });
  return out;
}

RecordArrayParts RecordArrayParts::split(std::string_view inner) {
  std::vector<size_t> joints;
  tbb::this_task_arena::isolate([&] { joints = joints_of(inner); });
  return RecordArrayParts(inner, std::move(joints));
}

RecordArrayParts RecordArrayParts::split(std::string_view inner, std::vector<size_t> joints) {
  if (!joints_fit(inner, joints)) return split(inner);
  return RecordArrayParts(inner, std::move(joints));
}

bool RecordArrayParts::every_piece_reads() const {
  std::atomic<bool> failed{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, size(), 64), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      if (failed.load(std::memory_order_relaxed)) return;
      if (!read_record_in_writer_form(piece(i))) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return !failed.load();
}

std::string_view RecordArrayParts::piece(size_t i) const {
  const size_t from = i == 0 ? 0 : joints_[i - 1] + 2;
  const size_t to = i == joints_.size() ? inner_.size() : joints_[i] + 1;
  return inner_.substr(from, to - from);
}

namespace {

// The id alone, when `id_only` names the one `text` begins with.
bool read_id_only(std::string_view text, const RecordArrayParts::IdOnly* id_only, Record& out) {
  if (!id_only) return false;
  const std::optional<std::string_view> id = writer_form_record_id(text);
  if (!id || !(*id_only)(*id)) return false;
  out.id = std::string(*id);
  return true;
}

}  // namespace

std::vector<Record> RecordArrayParts::read(size_t from, size_t to, const IdOnly* id_only) const {
  std::vector<Record> records(to - from);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(from, to, 64), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end(); ++i) {
        if (read_id_only(piece(i), id_only, records[i - from])) continue;
        if (std::optional<Record> r = read_record_in_writer_form(piece(i))) records[i - from] = std::move(*r);
      }
    });
  });
  return records;
}

std::optional<std::vector<Record>> RecordArrayParts::read_whole(size_t from, size_t to, const IdOnly* id_only) const {
  std::vector<Record> records(to - from);
  std::atomic<bool> failed{false};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(from, to, 64), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end(); ++i) {
        if (failed.load(std::memory_order_relaxed)) return;
        if (read_id_only(piece(i), id_only, records[i - from])) continue;
        std::optional<Record> r = read_record_in_writer_form(piece(i));
        if (!r) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        records[i - from] = std::move(*r);
      }
    });
  });
  if (failed.load()) return std::nullopt;
  return records;
}

std::optional<std::vector<Record>> read_record_array_in_parallel(std::string_view inner) {
  // Isolated (the split and the read both): a caller holding a store's
  // locks (a compaction reading its journal back) runs only this read's own
  // work while it waits.
  const RecordArrayParts parts = RecordArrayParts::split(inner);
  return parts.read_whole(0, parts.size());
}

}  // namespace vesk
