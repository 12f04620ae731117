// TextCheckpointFile: what a store object knows of its text index checkpoint
// (index/text_checkpoint_format.h) between its open and its close.
//
// The file holds the n-gram, term and substring indexes as a build from the
// records makes them. The store notes the indexes' stamps (index_generation.h)
// when the open loaded them from the file (the file holds that state, the
// records that open indexed after the file's own aside) or built them (that
// state is a build's); any change gives an index a new stamp. Once the
// indexes changed otherwise than by new records (the store says so through
// rewritten() and changed()), the file goes at once (before the call that changed them
// returns: a delete or a purge leaves no copy of the text it took away);
// new records leave it, as it still holds the records before them. Once the
// indexes changed at all, the close writes a new file (from the indexes
// themselves while they are still a build's, or a build's that took only
// new records since, else from a build of the records made for it), unless
// they took only a few new records since the file (Vesk::save_text_checkpoint).
// A close after a session that changed nothing writes nothing.
//
// Thread-safe: its own lock guards it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/env.h"
#include "storage/crypto.h"

namespace vesk {

class TextCheckpointFile {
 public:
  // The stamps of the n-gram, term and substring indexes, in that order.
  using Stamps = std::array<uint64_t, 3>;

  // The open's indexes, at `now`: loaded from `file` (made from the first
  // `records` records, of digest `digest`, text_inputs.h), or built (no
  // digest).
  void opened(fs::path file, Env& env, StoreKey key, std::optional<uint64_t> digest, size_t records,
              const Stamps& now);
  // Whether a file may be there that the indexes changed since: cheap, for
  // the callers that change them to skip reading the stamps.
  bool may_hold_a_past_state() const { return on_disk_known_.load(std::memory_order_acquire); }
  // The indexes stand at `now`: a file holding another state is removed.
  void changed(const Stamps& now);
  // The indexes took a change other than new records.
  void rewritten() { only_added_.store(false, std::memory_order_release); }

  // What the close is to write for indexes at `now`: nothing when the file
  // holds them, else from the indexes when they are a build's (or a build's
  // that took only new records since).
  enum class Write { kNothing, kFromIndexes, kFromRecords };
  Write to_write(const Stamps& now) const;
  // Whether the file there was made from the records of digest `digest`.
  bool made_from(uint64_t digest) const;
  // The file there, when the indexes took nothing but new records since it
  // held them: the number of records it was made from, and their digest.
  struct Held {
    size_t records;
    uint64_t digest;
  };
  std::optional<Held> held() const;
  // The file now holds the state `now`, made from the `records` records of
  // `digest`.
  void written(const Stamps& now, uint64_t digest, size_t records);

  const fs::path& path() const { return file_; }
  Env* env() const { return env_; }
  const SecretKey* key() const { return key_.get(); }

 private:
  mutable std::mutex mu_;
  fs::path file_;
  Env* env_ = nullptr;
  StoreKey key_;
  std::optional<Stamps> on_disk_;  // the state the file holds
  uint64_t on_disk_digest_ = 0;    // and the records it was made from
  size_t on_disk_records_ = 0;     // (how many)
  std::atomic<bool> on_disk_known_{false};
  std::optional<Stamps> built_;  // a state that is a build's from the records
  // Since built_, the indexes took nothing but new records: each numbered
  // after every record before it, as a build numbers it, so they answer as
  // a build of them all does.
  std::atomic<bool> only_added_{true};
};

}  // namespace vesk
