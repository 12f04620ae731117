// Reading the embedding files (embedding_format.h) in pieces on the thread
// pool.
//
// A file is read front to back in pieces of a few megabytes, each cut where
// the format allows it: after a whole member of the snapshot's object, after
// a whole frame of the log. The pieces are parsed side by side and handed to
// a sink strictly in file order, so the sink sees the puts exactly as one
// pass over the file gives them. Only the pieces in flight are held, never a
// copy of the whole file, except for a keyed snapshot, which is decrypted
// whole. Reading writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/status.h"
#include "index/embedding_text.h"
#include "storage/crypto.h"

namespace vesk {

// The bytes read at a time (a piece may grow to hold one long member or
// frame). Twice the threads' number of pieces are in flight, so this sets
// what a read holds beside the vectors: small enough to be a few tens of
// megabytes, large enough that a piece is a few thousand vectors.
inline constexpr size_t kEmbeddingReadPieceBytes = size_t{1} << 20;

// Where the puts read go, one run at a time in file order.
class VectorRunSink {
 public:
  virtual ~VectorRunSink() = default;
  virtual void apply(const VectorRun& run) = 0;
  // Forgets every put applied so far.
  virtual void reset() = 0;
};

// Reads the snapshot (which must exist) into the sink. A failed read is
// returned as the error. A snapshot that does not unseal or parse is damage:
// the sink is reset and the message returned, as the unseal or a one-pass
// parse of the whole text gives it (with its line and column). A stretch the
// fast path and the reader both refuse sends the whole file through that one
// pass, so a cut inside an id (where a piece cannot end) costs time, never a
// vector.
Result<std::optional<std::string>> read_embedding_snapshot(const fs::path& path, const SecretKey* key, Env& env,
                                                           VectorRunSink& sink);

// The damaged frames a replay passed over: how many, and the offsets of the
// first of them, which are all that is reported. Only those are kept: a
// log whose tail is zeroed holds a damaged frame every 8 bytes.
struct DamagedFrames {
  static constexpr size_t kKept = 10;
  uint64_t count = 0;
  std::vector<uint64_t> first;  // the offsets of the first kKept
  void add(uint64_t offset) {
    if (first.size() < kKept) first.push_back(offset);
    ++count;
  }
  // Those of `later`, passed over after these.
  void add(const DamagedFrames& later) {
    for (size_t i = 0; i < later.first.size() && first.size() < kKept; ++i) first.push_back(later.first[i]);
    count += later.count;
  }
  bool empty() const { return count == 0; }
  void clear() { *this = DamagedFrames{}; }
  bool operator==(const DamagedFrames&) const = default;
};

// The frames of a log replayed into the sink.
struct EmbeddingLogReplay {
  uint64_t frames = 0;  // frames applied
  uint64_t end = 0;     // end of the last whole frame, applied or passed over
  uint64_t size = 0;    // bytes read; more than `end` when the log must be cut
  DamagedFrames damaged;  // the damaged frames passed over
};

// Where a replay can also send the puts as snapshot members
// (append_snapshot_members of each run), made on the pool beside the parse
// and handed over in file order, each run's after the sink took it.
class SnapshotTextSink {
 public:
  virtual ~SnapshotTextSink() = default;
  // False once no more text is wanted: the runs after are not formatted.
  virtual bool wants_text() const = 0;
  virtual void take(const VectorRun& run, std::string_view members) = 0;
};

// Replays the log (which must exist) into the sink: every frame from offset 0
// up to the first that is torn, where reading stops. A frame that fails its
// CRC, does not unseal or is not a valid LogFrame is passed over (its length
// leads to the next) and listed. A failed read is returned as the error.
// With `text`, the applied runs go there too.
Result<EmbeddingLogReplay> replay_embedding_log(const fs::path& path, const SecretKey* key, Env& env,
                                                VectorRunSink& sink, SnapshotTextSink* text = nullptr);

}  // namespace vesk
