// Writing and reading the record log checkpoint "brain.ckpt" (format in
// checkpoint_format.h): the record log's index by id, as a scan of the log's
// first L bytes builds it, so that an open scans only the bytes after L.
//
// The file is a cache of the log, never the only copy of anything: a reader
// that finds anything wrong with it says why and takes nothing from it, and
// the caller scans the whole log instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/status.h"
#include "storage/atomic_file.h"
#include "storage/cached_log_entry.h"
#include "storage/checkpoint_auth.h"
#include "storage/crypto.h"

namespace vesk {

// What a checkpoint covers of the record log, and what the scan of it had
// counted.
struct CheckpointCover {
  uint64_t log_length = 0;     // L
  uint64_t window_hash = 0;    // record_log_window_hash(log, L)
  uint64_t entry_count = 0;    // entries before L
  uint64_t largest_entry = 0;  // the largest of them, in bytes; 0 for none
  int64_t log_modified_ns = 0;  // the log's modification time at L
};

// One id's slot of the index.
struct CheckpointSlot {
  std::string id;
  uint64_t offset = 0;
  bool user_core = false;
  // The entry's pin factor, beside the slot for its filing (which then
  // reads no entry).
  float pin_factor = 1.0f;
  CachedEntryPtr entry;
};

// XXH3-64 of the record log's window for length L (checkpoint_format.h), read
// through `log`; L must be at least the log header's size.
Result<uint64_t> record_log_window_hash(File& log, uint64_t length);

// The layout fingerprint this build writes and reads.
uint64_t checkpoint_layout_fingerprint();

// Writes a checkpoint through a temporary name beside `target` (removed
// again on any failure): open(), add() every slot, then finish() forces it
// and renames it over the target. With a `key`, the file is authenticated
// and its sections sealed (checkpoint_auth.h).
class CheckpointWriter {
 public:
  static Result<std::unique_ptr<CheckpointWriter>> open(const fs::path& target, const SecretKey* key,
                                                         const CheckpointCover& cover, uint64_t ids, Env& env);
  Status add(std::string_view id, uint64_t offset, bool user_core, const CachedLogEntry& entry);
  // Fails unless exactly `ids` slots were added.
  Status finish();

 private:
  CheckpointWriter(const SecretKey* key, const CheckpointTag& header_tag, uint64_t ids,
                   std::unique_ptr<StagedFile> file)
      : key_(key), header_tag_(header_tag), ids_(ids), file_(std::move(file)) {}
  Status write_section();

  const SecretKey* key_;
  const CheckpointTag header_tag_;  // what the sections are bound to
  const uint64_t ids_;
  uint64_t added_ = 0;
  uint64_t sections_ = 0;
  uint32_t in_section_ = 0;
  std::string section_;
  std::unique_ptr<StagedFile> file_;
};

// Takes a checkpoint's slots while read_checkpoint() reads them.
class CheckpointSlotSink {
 public:
  virtual ~CheckpointSlotSink() = default;
  // Once, before any take(): what the file covers, and the number of slots
  // its header states (less when the file is too short to hold that many,
  // which then fails the read).
  virtual void begin(const CheckpointCover& cover, uint64_t slots) = 0;
  // Each section's slots, in file order, one call at a time (on any thread
  // of the pool); the sink may move from them. A failure ends the calls and
  // is what read_checkpoint() returns, unless a section or the slot count
  // fails too: those come first, as for a file read whole before use.
  virtual Status take(std::vector<CheckpointSlot>& slots) = 0;
};

// Reads the checkpoint at `path` and checks it against the record log
// (`log`, whose size and modification time are `log_stat`): header,
// version, fingerprint, form and sealing (and, with a key, that the key
// made the file: checkpoint_auth.h), every section's checksum and bounds,
// the slot count, that the log is at least L long with the window
// hashing as recorded, and unchanged since when exactly L long. Sections
// are read and parsed in parallel and handed to `sink` in file order as
// they are parsed, so the sink files one while later ones are parsed. An
// error's message says what did not hold; whatever the sink took then
// stands for nothing.
Result<CheckpointCover> read_checkpoint(const fs::path& path, const SecretKey* key, File& log,
                                        const FileStat& log_stat, Env& env, CheckpointSlotSink& sink);

}  // namespace vesk
