// VeskStorage: the directory lock, the record log and its side map.
//
// Owns "brain.lock", "brain.vesk", "temporal.bin" and "brain.ckpt" (formats
// in record_log_format.h, temporal_format.h and checkpoint_format.h). Opening
// takes the directory lock and scans the log into an in-memory index by id
// (offset of the latest entry, its CachedLogEntry with the fixed fields and
// SDR positions but no text, membership of the "user_core" tier); appends are
// written out at once and become durable at flush(); close() flushes, writes the
// checkpoint of the index and releases the lock. The storage is shared by
// every thread of one store, and dropping the last reference closes it,
// reporting a failure on standard error.
//
// The checkpoint: when the open is given the grams form (finish_open) and
// "brain.ckpt" holds the index of the log's first L bytes, checked against
// the log (record_log_checkpoint.h), the index is loaded from it and only
// the log's bytes after L are scanned; any doubt about it and the whole log
// is scanned. The index is the same either way. Since the checkpoint holds
// what a scan of the log builds, an entry forgotten (remove_entry) is kept
// in it: the forgetting removes the file at once, and the close writes it
// again with the forgotten entries read back from the log, where they stay
// until a purge rewrites it (whose rescan forgets them for good).
//
// Locks, always taken in this order, never the reverse:
//   writer_mu_    (the writer slot; held for a whole append, flush, close, or
//                  a purge rewrite through lock_writer())
//   side_map_mu_  (one rewrite of the side map at a time: a flush's, under
//                  writer_mu_, or a purge's, once it let writer_mu_ go)
//   index_mu_     (reader-writer; the id index)
//   entry link    (an atomic pointer inside each CachedLogEntry)
// reader_mu_ and lock_mu_ are taken last and alone. The counters and flags are
// atomics. read_entry() takes no writer lock: an append writes its entry out
// before it files the offset.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/status.h"
#include "storage/buffered_writer.h"
#include "storage/crypto.h"
#include "base/env.h"
#include "storage/cached_log_entry.h"
#include "storage/log_entry.h"
#include "storage/sdr_grams.h"
#include "storage/temporal_map.h"

namespace vesk {

class VeskStorage {
 public:
  // Held writer slot, proof for the whole-log rewrite helpers below.
  using WriterLock = std::unique_lock<std::mutex>;

  // Creates the directory, takes the lock, creates or scans the log (cutting a
  // torn tail) and loads the side map. Errors are of kind OS; a failure leaves
  // nothing open and the lock released.
  static Result<std::shared_ptr<VeskStorage>> open(const fs::path& dir, StoreKey key, Env& env);
  // The same in two halves, so that a caller can read other files of the
  // directory, under its lock, while the log is scanned: open_locked()
  // creates the directory, takes the lock, creates or checks the log's
  // header and opens the reader; finish_open() scans, loads the side map and
  // opens the writer. Nothing else may be called between the two. A failure
  // of either is of kind OS; the lock goes with the object.
  // With `grams_of`, the scans keep each entry whose positions are exactly
  // those its text's n-grams give in the smaller grams form (packed_sdr.h).
  static Result<std::shared_ptr<VeskStorage>> open_locked(const fs::path& dir, StoreKey key,
                                                           Env& env);
  // With `grams_of`, the index is loaded from a checkpoint that holds, and
  // written to one at close(); without, neither.
  Status finish_open(SdrGramsOfText grams_of = nullptr);

  VeskStorage(const VeskStorage&) = delete;
  VeskStorage& operator=(const VeskStorage&) = delete;
  // Closes; a failure is written to standard error.
  ~VeskStorage();

  // Writes one entry to the file and returns its offset. Durable only after
  // flush(), but in the file before it returns: a journal frame written
  // after it never reaches the file without it, whatever kills the process.
  // On failure the log is cut back to where the entry would have started; if
  // even that fails the writer is closed, so nothing is ever appended behind
  // bytes the next open would cut away.
  Result<uint64_t> append(const LogEntry& entry);
  // The latest entry for `id` with its offset, none for an unknown id.
  Result<std::optional<LogEntry>> read_entry(std::string_view id);
  // Forgets `id` in memory; its bytes stay in the log (it is back after the
  // next open) and links to it are cleared.
  void remove_entry(std::string_view id);
  // Writes out the buffer, rewrites the header count when it changed, forces
  // the log and rewrites the side map. Does nothing once closed.
  Status flush();
  // Writes `total` as the header's entry count (not forced), ahead of a run
  // of appends meant to bring the log to that many entries (the open's
  // completion of a log that lost entries): should the run not end, the
  // next open finds fewer entries than the header counts, and so knows the
  // log still lacks some. Every flush keeps that count in the header until
  // the log holds as many entries (a run that failed part way, flushed as
  // the storage goes, still counts what it owes).
  Status announce_entries(uint64_t total);
  // Flushes and writes the checkpoint as close() would, leaving the files
  // open: a close that does this first, beside its other work, finds the
  // checkpoint current and writes nothing more (unless the log grew
  // meanwhile). Fails as close() does: a failed flush writes nothing, a
  // checkpoint that cannot be written is removed and its failure returned.
  Status save_checkpoint();
  // Flushes, writes the checkpoint (when the open was given the grams form,
  // the index holds what a scan would, and the file on disk does not cover
  // the log already), then closes the files and releases the directory
  // lock. A failed flush closes nothing. A checkpoint that cannot be written
  // fails nothing: any partial or older file is removed instead. Later
  // closes do nothing.
  Status close();

  // Reads of the index.
  CachedEntryPtr cached_entry(std::string_view id) const;
  // The cached entries of a batch of ids (null where an id has none), under
  // one shared lock of the index instead of one per id: a search reading
  // hundreds of them neither pays for nor contends on the lock per id.
  void cached_entries(std::span<const std::string_view> ids, std::span<CachedEntryPtr> out) const;
  std::optional<uint64_t> offset_of(std::string_view id) const;
  bool is_user_core(std::string_view id) const;
  // is_user_core() of a batch of ids (1 or 0 each), under one shared lock.
  void user_core_marks(std::span<const std::string_view> ids, std::span<uint8_t> out) const;
  // For a batch of ids (1 or 0 each), under one shared lock and one lookup
  // per id: whether the id is user-core or its cached entry's pin factor is
  // at least `pin_factor`.
  void pin_marks(std::span<const std::string_view> ids, float pin_factor, std::span<uint8_t> out) const;
  // Ids for which a "user_core" entry was scanned or appended (a later
  // "general" entry does not take an id out).
  std::unordered_set<std::string> user_core_ids() const;
  // (id, linked id) of every cached entry with a link.
  LinkPairs linked_pairs() const;
  size_t id_count() const;
  // Calls f(id) for every id the log holds an entry for, in no order, under
  // the index's read lock.
  void for_each_id(const std::function<void(std::string_view)>& f) const;

  // What the open's scan did to a damaged log: the whole file as it was is
  // copied beside it ("brain.vesk.damaged-<unix seconds>", forced) before it
  // is cut back to the last whole entry before the damage. Empty when the log
  // was whole (a torn tail is cut without a copy, its length noted).
  struct Repair {
    fs::path damaged_copy;
    uint64_t cut_at = 0;
    uint64_t old_size = 0;
    uint64_t torn_tail = 0;  // bytes of a torn tail cut, 0 for none
  };
  const Repair& repair() const { return repair_; }
  // What the open made of "brain.ckpt": nothing (absent, or not wanted),
  // loaded, or turned down, with the reason (the whole log was scanned and
  // the file removed).
  struct CheckpointUse {
    bool loaded = false;
    uint64_t covered = 0;  // L of the loaded checkpoint
    std::optional<std::string> rejected;
  };
  const CheckpointUse& checkpoint_use() const { return checkpoint_use_; }
  const fs::path& checkpoint_path() const { return checkpoint_path_; }
  // Removes "brain.ckpt" (a purge's rewrite of the log, before anything of
  // it goes); fine when there is none.
  Status drop_checkpoint();
  // The length of the cut-short log whose header the open wrote anew (a
  // file shorter than its header holding only the start of one, as a crash
  // during its creation leaves it); none when the header was whole or the
  // log new. Any other header error fails the open, its message preceded by
  // the log's path and ": ".
  const std::optional<uint64_t>& header_rewritten() const { return header_rewritten_; }
  // Entries scanned plus appended minus removed.
  uint64_t entry_count() const { return entry_count_.load(); }
  // The entry count the log's header held when the open read it (0 for a new
  // log or a header written anew). The flushes keep it at most the number of
  // entries the file holds, but for a count announced and not yet reached,
  // so a scan that finds fewer shows entries lost (a log cut at an entry
  // boundary, or a run announce_entries() began that did not end).
  uint64_t header_entry_count() const { return header_entry_count_; }

  const fs::path& dir() const { return dir_; }
  const fs::path& log_path() const { return log_path_; }
  const fs::path& side_map_path() const { return side_map_path_; }
  const StoreKey& key() const { return key_; }
  Env& env() const { return env_; }

  // Whole-log rewrite, for purges. The caller flushes, takes lock_writer(),
  // reads the surviving entries with read_entry() and collects linked_pairs();
  // writes a new file with create_log_file() and write_log_entry(), puts the
  // count at offset 8, forces it and renames it over the log; then calls
  // reopen_handles(), rebuild_index(), remap_cached_entries() and
  // write_temporal_sidecar().
  WriterLock lock_writer();
  // read_entry() for the holder of lock_writer() (the same read: no append
  // leaves bytes in the write buffer).
  Result<std::optional<LogEntry>> read_entry(std::string_view id, const WriterLock& held);
  // Closes both handles (the writer's buffer written out, errors ignored),
  // so the log file can be replaced; reopen_handles() opens them again.
  void close_handles(const WriterLock& held);
  // A fresh log file holding only its header (not forced to stable storage).
  static Status create_log_file(const fs::path& path, Env& env);
  // Reopens both handles on the log path; on failure the old ones stay.
  Status reopen_handles(const WriterLock& held);
  // Writes out pending appends, then rescans the log into the index.
  Status rebuild_index(const WriterLock& held);
  // Links id -> linked id for every pair whose ids are both cached.
  void remap_cached_entries(const std::unordered_map<std::string, std::string>& links);
  // Rewrites the side map from the cached links, through "temporal.tmp".
  Status write_temporal_sidecar();

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Slot {
    uint64_t offset;
    CachedEntryPtr entry;
    bool user_core;
    // Built as a scan builds it, or appended with the very entry a scan
    // builds (else the checkpoint's writer builds the scan's form from the
    // log).
    bool scanned;
  };
  using Index = std::unordered_map<std::string, Slot, StringHash, std::equal_to<>>;

  VeskStorage(fs::path dir, StoreKey key, Env& env);

  // Scans the log from `from` into the index, on top of `start` (the index of
  // the log's bytes before `from`, holding `count` entries, the largest
  // `largest` bytes long, 0 for none); cuts a torn tail. Returns the end
  // offset of the last whole entry.
  Result<uint64_t> scan(uint64_t from = 0, Index start = {}, uint64_t count = 0, uint64_t largest = 0);
  // The cached entry a scan builds for an entry whose body (positions, then
  // payload) is at `body`.
  CachedEntryPtr cache_scanned(const LogEntryFixed& fixed, const char* body) const;
  // The index from "brain.ckpt" and the log scanned from where it ends: the
  // end of the scan, or none (the reason in checkpoint_use_) when the file
  // is not taken.
  Result<std::optional<uint64_t>> scan_from_checkpoint();
  // Writes "brain.ckpt" for the log as flushed; under writer_mu_.
  Status write_checkpoint();
  // Whether the file on disk holds the index as it is, for the log as it
  // is (its length and modification time); under writer_mu_.
  bool checkpoint_current();
  // Whether the checkpoint on disk covers all of the log but a short tail
  // appended since (see close()).
  bool checkpoint_nearly_current();
  // Copies the whole log beside it before a damaged part is cut away.
  Status keep_damaged_copy(uint64_t size, uint64_t cut_at);
  void load_side_map();
  bool fresh_log_ = false;  // created by open_locked(): nothing to scan
  SdrGramsOfText grams_of_ = nullptr;  // set by finish_open()
  std::unique_ptr<File> pending_writer_;  // from open_locked() to finish_open()
  Status flush_locked();
  // The checkpoint of save_checkpoint() and close(), after their flush:
  // written when the file on disk does not cover the log already, removed
  // when it cannot be written; under writer_mu_.
  Status save_checkpoint_locked();
  // The entry at `offset`, read through the reader handle.
  Result<std::optional<LogEntry>> read_entry_at(uint64_t offset);
  Status writer_unavailable() const;

  const fs::path dir_, log_path_, side_map_path_, checkpoint_path_;
  const StoreKey key_;
  Env& env_;

  std::mutex writer_mu_;
  std::unique_ptr<BufferedWriter> writer_;  // null once closed
  Status writer_failure_;                   // why the writer was closed, if by a failure
  std::string scratch_;                     // encoding buffer of append()

  mutable std::shared_mutex index_mu_;
  Index index_;
  // What the entries filed in the index since the open could give a pin
  // mark (pin_marks()): whether one was user-core, and the largest pin
  // factor of one. Only ever raised (an entry that goes leaves it as it
  // was), so when it rules a mark out, no id has one. Under index_mu_.
  struct PinBound {
    bool user_core = false;
    float largest_pin_factor = -std::numeric_limits<float>::infinity();
    // A NaN pin factor reaches no threshold, and is passed over here too.
    void note(bool core, float pin_factor) {
      user_core = user_core || core;
      if (pin_factor > largest_pin_factor) largest_pin_factor = pin_factor;
    }
    void note(const PinBound& other) { note(other.user_core, other.largest_pin_factor); }
    bool may_mark(float pin_factor) const { return user_core || largest_pin_factor >= pin_factor; }
  };
  PinBound pin_bound_;
  std::atomic<bool> any_links_{false};  // lets remove_entry skip the link sweep

  // One rewrite of the side map at a time: each goes through the same
  // temporary file.
  std::mutex side_map_mu_;
  std::mutex reader_mu_;
  std::unique_ptr<File> reader_;

  std::mutex lock_mu_;
  std::unique_ptr<FileLock> lock_;

  std::atomic<uint64_t> entry_count_{0};
  std::atomic<bool> count_dirty_{false};
  Repair repair_;
  CheckpointUse checkpoint_use_;
  // The scan's measure of damage: the largest entry in the log, 0 for none.
  std::atomic<uint64_t> largest_entry_{0};
  // The entries forgotten since the index was last scanned, by id (under
  // index_mu_): where the latest one is in the log and the id's sticky
  // "user_core" mark, which a scan still builds; and how many entries the
  // forgetting took off entry_count_. The checkpoint holds what a scan
  // builds, so its writer puts them back.
  struct Forgotten {
    uint64_t offset;
    bool user_core;
  };
  std::unordered_map<std::string, Forgotten, StringHash, std::equal_to<>> forgotten_;
  std::atomic<uint64_t> forgotten_count_{0};
  // A forgetting removed the checkpoint file (once is enough: only the
  // close writes it again).
  std::atomic<bool> checkpoint_dropped_{false};
  // The log length the checkpoint on disk covers while the index is what
  // it holds (nothing appended since); 0 otherwise.
  std::atomic<uint64_t> checkpoint_end_{0};
  int64_t checkpoint_log_modified_ = 0;
  std::optional<uint64_t> header_rewritten_;
  uint64_t header_entry_count_ = 0;
  // The count announce_entries() wrote while the log holds fewer entries;
  // 0 once it holds them. Under writer_mu_.
  uint64_t announced_ = 0;
};

}  // namespace vesk
