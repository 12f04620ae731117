#include "recall/recall_candidates.h"

#include <algorithm>
#include <cmath>

#include "index/prefetch.h"
#include "recall/record_validity.h"

namespace vesk {
namespace {

// A record outside its validity window (or created later) is simply not
// found. `t >= created_at` fails for a NaN created_at.
const Record* candidate_or_null(const Record* r, double now, std::optional<double> created_by) {
  if (!r || !record_valid_at(*r, now)) return nullptr;
  if (created_by && !(*created_by >= r->created_at)) return nullptr;
  return r;
}

}  // namespace

RecallCandidates::RecallCandidates(const RecordMap& records, const RecallRecordIndex& index,
                                   std::span<const std::string> namespaces, double now,
                                   std::optional<double> created_by)
    : records_(records),
      index_(index),
      namespaces_(namespaces),
      now_(now),
      created_by_(created_by),
      in_namespaces_(index.record_count_in(namespaces)),
      lookup_([&records, now, created_by](std::string_view id) -> const Record* {
        return candidate_or_null(records.find_value(id), now, created_by);
      }),
      batch_lookup_([&records, now, created_by](std::span<const std::string_view> ids, std::span<const Record*> out) {
        // In slices, each in stages: the probe starts of the slice are
        // fetched, then its records are found and fetched, then checked.
        constexpr size_t kSlice = 64;
        uint64_t hashes[kSlice];
        for (size_t at = 0; at < ids.size(); at += kSlice) {
          const size_t n = std::min(kSlice, ids.size() - at);
          for (size_t i = 0; i < n; ++i) {
            hashes[i] = RecordMap::key_hash(ids[at + i]);
            if (const void* p = records.probe_start_hashed(hashes[i])) prefetch_line(p);
          }
          for (size_t i = 0; i < n; ++i) {
            const Record* r = records.find_value_hashed(ids[at + i], hashes[i]);
            if (r) prefetch_line(r);
            out[at + i] = r;
          }
          for (size_t i = 0; i < n; ++i) out[at + i] = candidate_or_null(out[at + i], now, created_by);
        }
      }) {}

bool RecallCandidates::in_namespaces(std::string_view id) const {
  const Record* r = lookup_(id);
  return r && std::find(namespaces_.begin(), namespaces_.end(), r->namespace_) != namespaces_.end();
}

void RecallCandidates::for_each_in_namespaces(const std::function<void(std::string_view id)>& visit) const {
  // Only a namespace holding a validity window (or a creation cutoff) needs
  // each record looked at.
  for (size_t i = 0; i < namespaces_.size(); ++i) {
    const std::string& ns = namespaces_[i];
    if (std::find(namespaces_.begin(), namespaces_.begin() + static_cast<ptrdiff_t>(i), ns) !=
        namespaces_.begin() + static_cast<ptrdiff_t>(i))
      continue;
    const bool windowed = created_by_ || index_.has_validity_window_in(ns);
    index_.for_each_record_in(std::span<const std::string>(&ns, 1), [&](const std::string& id) {
      if (!windowed || lookup_(id)) visit(id);
    });
  }
}

bool RecallCandidates::covers_every_record() const {
  if (created_by_ || !std::isfinite(now_) || in_namespaces_ != records_.size()) return false;
  for (const std::string& ns : namespaces_)
    if (index_.has_validity_window_in(ns)) return false;
  return true;
}

}  // namespace vesk
