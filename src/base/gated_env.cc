/*
 * Puts one shared flag in front of the calls that alter files or directories, and forwards
 * everything else unchanged to the wrapped Env. A file opened in any mode but kRead comes back
 * inside a wrapper that holds the same flag, so shutting the Env also stops writes through handles
 * given out earlier. Once the flag is seen set, a gated call returns the closed error without
 * reaching the base.
 */
#include "base/gated_env.h"

#include <utility>

namespace vesk {

Status store_closed_error() { return Status::Runtime("Storage is closed"); }

namespace {

// A handle opened for writing: writes and truncation pass only while the gate
// is open; reads and everything else go straight through.
class GatedFile final : public File {
 public:
  GatedFile(std::unique_ptr<File> base, std::shared_ptr<const std::atomic<bool>> shut)
      : base_(std::move(base)), shut_(std::move(shut)) {}

  Result<size_t> read_at(uint64_t offset, char* dst, size_t n) override { return base_->read_at(offset, dst, n); }
  Status write_at(uint64_t offset, std::string_view data) override {
    if (shut()) return store_closed_error();
    return base_->write_at(offset, data);
  }
  Status write_at(uint64_t offset, std::string_view first, std::string_view second) override {
    if (shut()) return store_closed_error();
    return base_->write_at(offset, first, second);
  }
  // Not gated: it brings no new content, so data accepted before the shut can still be flushed.
  Status sync() override { return base_->sync(); }
  void start_writeback(uint64_t offset, uint64_t length) override { base_->start_writeback(offset, length); }
  void release_cached(uint64_t offset, uint64_t length) override { base_->release_cached(offset, length); }
  Status truncate(uint64_t size) override {
    if (shut()) return store_closed_error();
    return base_->truncate(size);
  }
  Status allocate(uint64_t offset, uint64_t length) override {
    if (shut()) return store_closed_error();
    return base_->allocate(offset, length);
  }
  Result<uint64_t> size() override { return base_->size(); }
  Result<FileStat> stat() override { return base_->stat(); }
  Status close() override { return base_->close(); }

 private:
  // The acquire load pairs with the release store in GatedEnv::shut(), so a thread that sees true
  // also sees what the shutting thread wrote before it.
  bool shut() const { return shut_->load(std::memory_order_acquire); }

  std::unique_ptr<File> base_;
  std::shared_ptr<const std::atomic<bool>> shut_;
};

}  // namespace

Result<std::unique_ptr<File>> GatedEnv::open(const fs::path& path, OpenMode mode) {
  // Tested before the gate, so opening for reading still works after a shut; the base's handle is
  // returned bare, with no gate on its methods.
  if (mode == OpenMode::kRead) return base_.open(path, mode);
  if (is_shut()) return store_closed_error();
  Result<std::unique_ptr<File>> file = base_.open(path, mode);
  if (!file.ok()) return file;
  // Copies the shared pointer, not the flag's value, so a later shut reaches this handle too.
  return std::unique_ptr<File>(std::make_unique<GatedFile>(std::move(file).value(), shut_));
}

Status GatedEnv::rename(const fs::path& from, const fs::path& to) {
  if (is_shut()) return store_closed_error();
  return base_.rename(from, to);
}

Status GatedEnv::remove(const fs::path& path) {
  if (is_shut()) return store_closed_error();
  return base_.remove(path);
}

Status GatedEnv::create_dirs(const fs::path& dir) {
  if (is_shut()) return store_closed_error();
  return base_.create_dirs(dir);
}

Status GatedEnv::create_dir(const fs::path& dir) {
  if (is_shut()) return store_closed_error();
  return base_.create_dir(dir);
}

Status GatedEnv::remove_dir(const fs::path& dir) {
  if (is_shut()) return store_closed_error();
  return base_.remove_dir(dir);
}

Status GatedEnv::hard_link(const fs::path& from, const fs::path& to) {
  if (is_shut()) return store_closed_error();
  return base_.hard_link(from, to);
}

Result<std::unique_ptr<FileLock>> GatedEnv::lock(const fs::path& path) {
  if (is_shut()) return store_closed_error();
  return base_.lock(path);
}

}  // namespace vesk
