// GatedEnv: an Env whose changes to the file system can be shut off for good.
//
// A store object reaches every file through the Env it was opened with. Once
// it is closed it no longer holds its directory's lock, and another store
// object (in this process or another) may own the directory by then: a write
// from the closed object would land under the new owner's open files and
// destroy what it acknowledged. The store therefore opens through a GatedEnv
// and shuts it at the end of a successful close. From then on everything
// that would change a file fails with "Storage is closed": opening a file
// for writing, rename, removal, links, directory creation and removal, the
// directory lock, and every write or truncation through a handle opened
// before (the embedding log keeps one open between appends). Reads, listing,
// metadata, the clock and the random source keep working, so a closed store
// still answers from what it holds.
//
// The store's operations refuse a closed store themselves, before they change
// anything in memory; this gate is what makes "a closed store writes nothing"
// hold for every path, including one an operation reaches by a road nobody
// thought of.
#pragma once

#include <atomic>
#include <memory>

#include "base/env.h"

namespace vesk {

// The error every refused change returns.
Status store_closed_error();

class GatedEnv final : public Env {
 public:
  explicit GatedEnv(Env& base) : base_(base) {}

  // From now on every change is refused; it cannot be undone.
  void shut() { shut_->store(true, std::memory_order_release); }
  bool is_shut() const { return shut_->load(std::memory_order_acquire); }

  Result<std::unique_ptr<File>> open(const fs::path& path, OpenMode mode) override;
  Status rename(const fs::path& from, const fs::path& to) override;
  Status remove(const fs::path& path) override;
  Status create_dirs(const fs::path& dir) override;
  Status create_dir(const fs::path& dir) override;
  Status remove_dir(const fs::path& dir) override;
  Status hard_link(const fs::path& from, const fs::path& to) override;
  Status sync_dir(const fs::path& dir) override { return base_.sync_dir(dir); }
  Result<std::vector<std::string>> list_dir(const fs::path& dir) override { return base_.list_dir(dir); }
  bool exists(const fs::path& path) override { return base_.exists(path); }
  Result<uint64_t> file_size(const fs::path& path) override { return base_.file_size(path); }
  Result<FileStat> file_stat(const fs::path& path) override { return base_.file_stat(path); }
  Result<std::unique_ptr<FileView>> view_file(const fs::path& path) override { return base_.view_file(path); }
  Result<std::unique_ptr<FileLock>> lock(const fs::path& path) override;
  UtcInstant now() override { return base_.now(); }
  Status random_bytes(void* dst, size_t n) override { return base_.random_bytes(dst, n); }

 private:
  Env& base_;
  // Shared with every writable handle this Env opened, so a handle that
  // outlives the store object still sees the gate shut.
  std::shared_ptr<std::atomic<bool>> shut_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vesk
