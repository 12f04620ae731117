// Vesk::snapshot, Vesk::rollback and Vesk::diff: labelled snapshot files
// beside the store directory (storage/labelled_snapshot.h).
#include <mutex>
#include <utility>

#include "base/trace.h"
#include "storage/atomic_file.h"
#include "storage/snapshot_files.h"
#include "storage/stale_temporaries.h"
#include "store/vesk.h"

namespace vesk {

Result<fs::path> Vesk::snapshot(std::string_view label) {
  VESK_RETURN_IF_ERROR(check_open());
  VESK_SPAN(span, "snapshot", "vesk::vesk", trace::Level::Info, trace::field("label", label));
  VESK_RETURN_IF_ERROR(check_snapshot_label(label));
  // One writer of the store's snapshot files at a time (a purge rewrites
  // them under the same mutex), so the temporary file of an earlier write of
  // this one that died can go: nobody else is writing it.
  std::lock_guard<std::mutex> serial(destructive_mutation_mu_);
  VESK_RETURN_IF_ERROR(flush_unless_closing());
  const fs::path path = snapshot_path(path_, label);
  remove_stale_temporaries_of(path, env_);
  // The read lock is held until the file is in place, so the file shows one
  // state of the records and no writer changes them meanwhile.
  auto records = records_.records.read();
  VESK_RETURN_IF_ERROR(write_file_atomic(key_.get(), path, labelled_snapshot_json(*records), env_));
  return path;
}

Result<uint64_t> Vesk::rollback(std::string_view label) {
  VESK_SPAN(span, "rollback", "vesk::vesk", trace::Level::Info, trace::field("label", label));
  // Read and parsed before any lock is taken: a bad file changes nothing.
  Result<std::vector<Record>> entries = read_labelled_snapshot(key_.get(), path_, label, env_);
  if (!entries.ok()) return entries.status();
  const uint64_t count = entries->size();
  // Records the open would not replay are refused with the whole file: a
  // rollback puts them in memory, and a later write would journal them.
  for (const Record& r : *entries) {
    if (Status s = validate_held_record(r); !s.ok()) {
      return Status::Runtime("Snapshot '" + std::string(label) + "' holds a record the store does not take: " +
                             s.message());
    }
  }
  // What recalls changed in the records about to be replaced reaches the
  // journal first; from here on, recall activation stays in memory (flush).
  VESK_RETURN_IF_ERROR(flush_unless_closing());
  recall_.rolled_back.store(true);
  changes_->restore_all(std::move(entries).value());
  return count;
}

Result<SnapshotDiff> Vesk::diff(std::string_view label_a, std::string_view label_b) const {
  Result<std::vector<Record>> a = read_labelled_snapshot(key_.get(), path_, label_a, env_);
  if (!a.ok()) return a.status();
  Result<std::vector<Record>> b = read_labelled_snapshot(key_.get(), path_, label_b, env_);
  if (!b.ok()) return b.status();
  return diff_snapshots(snapshot_records_by_id(std::move(a).value()), snapshot_records_by_id(std::move(b).value()));
}

}  // namespace vesk
