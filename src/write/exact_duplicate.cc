/*
 * Decides whether a stored record already says what a new text would say, refreshes such a twin,
 * and keeps the hash index that narrows the search. A lookup takes ids from candidates(), which
 * share only a content hash, so each still has to pass is_exact_duplicate() before
 * touch_duplicate() may change it. Inserts, removals and replacements all meet in one map from
 * hash to ids, and size_ counts the ids filed there, not the hashes. Nothing here locks, so
 * callers must serialise changes against reads.
 */
#include "write/exact_duplicate.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "index/prefetch.h"
#include "model/activation_count.h"
#include "model/scored_record.h"
#include "model/record_access.h"

namespace vesk {
namespace {

bool same_bound(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;  // NaN != NaN
}

}  // namespace

bool is_exact_duplicate(const Record& r, const DuplicateProbe& p) {
  if (r.namespace_ != p.namespace_ || r.content != p.content || r.content_type != "text" ||
      r.source_type != p.source_type || r.semantic_type != p.semantic_type || !same_bound(r.valid_from, p.valid_from) ||
      !same_bound(r.valid_until, p.valid_until)) {
    return false;
  }
  // A static empty value gives the reference something lasting to bind to, so a null pointer in
  // the probe and a pointer to an empty optional compare alike.
  static const std::optional<std::string> kNone;
  const std::optional<std::string>& parent = p.caused_by_id ? *p.caused_by_id : kNone;
  if (r.caused_by_id != parent) return false;
  if (!record_access_allowed(r, AccessRequest{}).allowed) return false;
  // The check runs one way: a record with a=1 and b=2 satisfies a caller who gave only a=1, while
  // a record lacking a caller's key fails.
  if (p.caller_metadata) {
    for (const auto& [key, value] : *p.caller_metadata) {
      auto it = r.metadata.find(key);
      if (it == r.metadata.end() || it->second != value) return false;
    }
  }
  return true;
}

void touch_duplicate(Record& twin, double now, bool pin, std::span<const std::string> tags) {
  // Has to read last_activated before it is overwritten below. The floor of 0.001 days also covers
  // a zero or negative gap, so the division is never by zero.
  float days = static_cast<float>(std::max((now - twin.last_activated) / 86400.0, 0.001));
  float instant = std::min(1.0f / days, 100.0f);
  // Moving average with 0.3 on the newest rate: after a gap of 2 days instant is 0.5, so a
  // velocity of 1.0 becomes 0.7 + 0.15 = 0.85. Gaps under 864 seconds all count as the cap of 100.
  twin.activation_velocity = twin.activation_velocity * 0.7f + instant * 0.3f;
  twin.strength = std::min(twin.strength + 0.2f, 1.0f);
  twin.activation_count = saturating_activations(twin.activation_count, 1);
  twin.last_activated = now;
  twin.pinned = twin.pinned || pin;
  for (const std::string& tag : tags) {
    if (std::find(twin.tags.begin(), twin.tags.end(), tag) == twin.tags.end()) twin.tags.push_back(tag);
  }
}

bool DuplicateIndex::indexable(std::string_view content_type, std::string_view content) {
  return content_type == "text" && content.size() >= 20;
}

void DuplicateIndex::note_insert(const Record& record) {
  if (!indexable(record.content_type, record.content)) return;
  note_insert_hashed(record, content_hash(record.content));
}

void DuplicateIndex::rebuild(const RecordMap& records) {
  clear();
  // Pointers into the map give the parallel loop random access by position; they hold only while
  // the map is left unchanged during the rebuild.
  std::vector<const Record*> in_order;
  in_order.reserve(records.size());
  for (const auto& [id, record] : records) in_order.push_back(&record);
  // 0 stands for a record that is not indexed; a content whose hash is 0
  // is hashed again below.
  std::vector<uint64_t> hashes(in_order.size());
  // Each task writes only the hashes of its own range, so the vector needs no lock.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, in_order.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
    // The nodes some way ahead are fetched first, then (once those are in)
    // their texts, so that the misses of several records overlap.
    constexpr size_t kAhead = 8;
    auto fetch_node = [&](size_t i) {
      prefetch_line(&in_order[i]->content);
      prefetch_line(&in_order[i]->content_type);
    };
    auto fetch_text = [&](size_t i) { prefetch_text(in_order[i]->content.data(), in_order[i]->content.size()); };
    // Primes the first places of the range, which the look-ahead inside the loop never reaches:
    // that one starts at 16 places on for nodes and 8 for texts.
    for (size_t i = r.begin(); i < std::min(r.end(), r.begin() + 2 * kAhead); ++i) fetch_node(i);
    for (size_t i = r.begin(); i < std::min(r.end(), r.begin() + kAhead); ++i) fetch_text(i);
    for (size_t i = r.begin(); i != r.end(); ++i) {
      if (i + 2 * kAhead < r.end()) fetch_node(i + 2 * kAhead);
      if (i + kAhead < r.end()) fetch_text(i + kAhead);
      const Record& record = *in_order[i];
      hashes[i] = indexable(record.content_type, record.content) ? content_hash(record.content) : 0;
    }
  });
  by_hash_.reserve(in_order.size());
  // The filing stays on one thread, in map order (it decides where each
  // entry lands). Each filing misses the cache on the index line of its
  // hash, the record and the record's id: the ones some way ahead are
  // fetched first, so that the misses overlap.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < std::min(in_order.size(), 2 * kAhead); ++i) __builtin_prefetch(&in_order[i]->id);
  for (size_t i = 0; i < in_order.size(); ++i) {
    if (i + 2 * kAhead < in_order.size()) __builtin_prefetch(&in_order[i + 2 * kAhead]->id);
    if (i + kAhead < in_order.size()) {
      if (hashes[i + kAhead] != 0) by_hash_.prefetch(hashes[i + kAhead]);
      __builtin_prefetch(in_order[i + kAhead]->id.data());
    }
    const Record& record = *in_order[i];
    if (hashes[i] != 0) {
      note_insert_hashed(record, hashes[i]);
    } else if (indexable(record.content_type, record.content)) {
      note_insert_hashed(record, content_hash(record.content));
    }
  }
}

void DuplicateIndex::note_insert_hashed(const Record& record, uint64_t hash) {
  // Creates the entry when the hash is new. That cannot leave an empty entry behind, since the
  // early return below needs an id already held.
  Ids& ids = by_hash_[hash];
  const std::span<const std::string> held = ids.all();
  if (std::find(held.begin(), held.end(), record.id) != held.end()) return;
  if (held.empty()) {
    ids.one = record.id;
    ids.has_one = true;
  } else {
    // Going from one id to two moves the inline id into the vector first, so insertion order is
    // kept and has_one is true only while exactly one id is held.
    if (ids.has_one) ids.many.push_back(std::move(ids.one));
    ids.one.clear();
    ids.has_one = false;
    ids.many.push_back(record.id);
  }
  ++size_;
}

void DuplicateIndex::note_remove(std::string_view id, std::string_view content) {
  const uint64_t hash = content_hash(content);
  Ids* ids = by_hash_.find(hash);
  if (!ids) return;
  if (ids->has_one) {
    if (ids->one != id) return;
    // The whole entry goes with its last id, so an entry found in the map always holds at least
    // one.
    by_hash_.erase(hash);
  } else {
    auto pos = std::find(ids->many.begin(), ids->many.end(), id);
    if (pos == ids->many.end()) return;
    ids->many.erase(pos);
    // One left: it goes back inline.
    if (ids->many.size() == 1) {
      ids->one = std::move(ids->many.front());
      ids->has_one = true;
      ids->many.clear();
    }
  }
  --size_;
}

void DuplicateIndex::note_replace(const Record& before, const Record& after) {
  // An unchanged content keeps its place among the ids of its hash; removing and filing it again
  // would move it to the end.
  if (before.content_type == after.content_type && before.content == after.content) return;
  // Removal must use the old content, as its hash is the only way to the entry. If the old form
  // was never indexed, its id is not found and nothing changes.
  note_remove(before.id, before.content);
  note_insert(after);
}

std::span<const std::string> DuplicateIndex::candidates(std::string_view content) const {
  const Ids* ids = by_hash_.find(content_hash(content));
  // The span views the index's own storage, so it must not be used after the index is next
  // changed.
  return ids ? ids->all() : std::span<const std::string>();
}

void DuplicateIndex::clear() {
  by_hash_.clear();
  size_ = 0;
}

}  // namespace vesk
