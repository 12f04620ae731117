/*
 * Decides whether the checkpoint file still matches the indexes in memory by comparing their
 * stamps. opened() sets the path and environment the others rely on, changed() drops an outdated
 * file, to_write() chooses the close's source and written() records the outcome. on_disk_ and its
 * atomic mirror on_disk_known_ change together under mu_.
 */
#include "store/text_checkpoint_file.h"

#include <utility>

#include "storage/atomic_file.h"

namespace vesk {

void TextCheckpointFile::opened(fs::path file, Env& env, StoreKey key, std::optional<uint64_t> digest,
                                size_t records, const Stamps& now) {
  std::lock_guard lock(mu_);
  file_ = std::move(file);
  env_ = &env;
  key_ = std::move(key);
  built_ = now;
  only_added_.store(true, std::memory_order_release);
  if (digest) {
    on_disk_ = now;
    on_disk_digest_ = *digest;
    on_disk_records_ = records;
  }
  on_disk_known_.store(digest.has_value(), std::memory_order_release);
}

void TextCheckpointFile::changed(const Stamps& now) {
  std::lock_guard lock(mu_);
  if (!on_disk_ || *on_disk_ == now) return;
  // Forgotten before the removal is tried, so even if that fails, to_write() cannot answer
  // kNothing.
  on_disk_.reset();
  on_disk_known_.store(false, std::memory_order_release);
  // A failed removal leaves a file made from other records than the next
  // open finds: it is passed over then.
  if (env_->exists(file_) && env_->remove(file_).ok()) fsync_path_full(file_, *env_);
}

TextCheckpointFile::Write TextCheckpointFile::to_write(const Stamps& now) const {
  std::lock_guard lock(mu_);
  if (!env_ || (on_disk_ && *on_disk_ == now)) return Write::kNothing;
  // Built at {4, 7, 2} and now {5, 8, 3}: the indexes serve if only records were added, but not
  // after rewritten().
  const bool a_build = built_ && (*built_ == now || only_added_.load(std::memory_order_acquire));
  return a_build ? Write::kFromIndexes : Write::kFromRecords;
}

// changed() leaves the old digest behind, so it counts only while on_disk_ is set.
bool TextCheckpointFile::made_from(uint64_t digest) const {
  std::lock_guard lock(mu_);
  return on_disk_ && on_disk_digest_ == digest;
}

std::optional<TextCheckpointFile::Held> TextCheckpointFile::held() const {
  std::lock_guard lock(mu_);
  if (!on_disk_) return std::nullopt;
  return Held{on_disk_records_, on_disk_digest_};
}

void TextCheckpointFile::written(const Stamps& now, uint64_t digest, size_t records) {
  std::lock_guard lock(mu_);
  on_disk_ = now;
  on_disk_digest_ = digest;
  on_disk_records_ = records;
  on_disk_known_.store(true, std::memory_order_release);
}

}  // namespace vesk
