// JournalReplay: applies the cognitive journal's frames to a record map,
// reading their payloads on the worker threads.
//
// Reading a payload (unsealing it, parsing its JSON into records, patches or
// a mutation batch) depends on nothing but its bytes, so the frames are read
// in batches on the pool while the caller walks the journal on. Applying a
// frame depends on every frame before it (a later write replaces a record, a
// patch needs its record, a removal takes one out), so the frames are applied
// on the caller's thread strictly in the order they were added: the map, the
// removed ids, the frames that could not be used and the unsealing outcome
// are exactly those of applying each frame as it is walked.
//
// The frames' CRCs can be checked on the pool too: the walk then hands out
// frames by their heads alone, and the replay stops at the first frame whose
// CRC does not match, so the caller can walk on from there frame by frame.
//
// Memory: at most a few batches (about 1 MiB of payload each, per worker
// thread) are held between the walk and the map, and at most 64 MiB of
// payload in all: a maintenance pass writes its batch as one frame (tens of
// megabytes at 100,000 records), and a few of those read side by side,
// with the records parsed from them, were the largest part of the memory a
// compaction took. A frame larger than that is read and applied alone. A
// large mutation batch is not held parsed whole either: its records are
// read once to know they all read (and let go), then again a part at a time
// as they are applied, so that beside the map the replay holds its payload
// and one part of its records (a batch the walk leaves unread, two parts
// and no payload; a caller that can begin again reads each record once,
// see check_parted_first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/task_group.h>

#include "base/status.h"
#include "base/string_hash.h"
#include "model/record_map.h"
#include "storage/crypto.h"
#include "storage/journal_walk.h"

namespace vesk {

// Told of every change a replay applies, with the offset of the frame that
// made it: a record written whole (kinds 1, 2, 4 and a batch's upserts),
// patched (a patch list that applied), or removed (kind 3 and a batch's
// deletions), in journal order and, within a frame, in the order the
// replay applies them.
class RecordOriginSink {
 public:
  virtual ~RecordOriginSink() = default;
  virtual void wrote(std::string_view id, uint64_t frame) = 0;
  virtual void patched(std::string_view id, uint64_t frame) = 0;
  virtual void removed(std::string_view id) = 0;
  // A record a patch list names, when the list changed nothing (the map
  // lacked one of the records it names).
  virtual void patch_passed_over(std::string_view) {}
};

// Mutation batches of this many payload bytes or more are applied a part at
// a time; a walk that leaves them unread has them read so from the journal.
inline constexpr uint64_t kJournalReplayPartedBytes = uint64_t{4} << 20;

class JournalReplay {
 public:
  // Ids whose records a caller has no use for beyond their place in the
  // map (a compaction that writes other records under them): each such
  // record is kept in the map as a stand-in holding only its id. One whose
  // text begins with its id in the writer's form is read no further (a
  // pass's batch names every record, and reading them all would cost as
  // much as the compaction's writing); any other is read and checked as
  // any other record, then thinned.
  using StandIn = std::function<bool(std::string_view id)>;
  // `key` unseals sealed payloads (null for a store without a key); a plain
  // store's payloads are read as they are stored. `unread_source`: the
  // journal that frames the walk left unread (JournalFrameView::unread) are
  // read from; a large mutation batch in plain form is then read a part at
  // a time, never whole.
  //
  // `check_parted_first`: a large batch read a part at a time has every
  // record read once before any is applied, so that a batch of another form
  // is read whole instead. Without it (for a caller that can begin again
  // from nothing), each record is read once, as it is applied, and a batch
  // one of whose records does not read in the writer's form stops the
  // replay there (parted_unreadable()); the caller then replays again with
  // it.
  JournalReplay(RecordMap& records, StringSet& removed, const SecretKey* key, RecordOriginSink* origins = nullptr,
                File* unread_source = nullptr, bool check_parted_first = true);
  // Waits for the batches still being read; frames not applied yet are lost
  // (finish() applies them).
  ~JournalReplay();
  JournalReplay(const JournalReplay&) = delete;
  JournalReplay& operator=(const JournalReplay&) = delete;

  // Takes one frame, in journal order; its payload is copied, unless it
  // lies in a buffer the walk shares (JournalFrameView::chunk), which is
  // then kept until the frame is read. With
  // `check_crc` the payload's CRC is checked against the frame's (on the
  // worker threads): the first frame whose CRC does not match stops the
  // replay there (mismatch()), and no frame from it on is applied.
  // Otherwise the frame is taken as well formed.
  void add(const JournalFrameView& frame, bool check_crc = false);
  // Applies every frame added and not applied yet (up to a mismatch).
  void finish();

  // Whether a frame's CRC did not match, or reading a frame left unread
  // failed; frames added since are dropped.
  bool stopped() const { return mismatch_.has_value() || !read_error_.ok(); }
  // The error of reading a frame left unread from the journal (Ok when
  // none): the replay stopped there, part of that frame perhaps applied.
  const Status& read_error() const { return read_error_; }
  // Whether the replay stopped at a large batch, applied in part, one of
  // whose records did not read in the writer's form (only without
  // check_parted_first; read_error() is then set too).
  bool parted_unreadable() const { return parted_unreadable_; }
  // The offset of the frame whose CRC did not match.
  std::optional<uint64_t> mismatch() const { return mismatch_; }
  // After finish(): takes frames again (the caller walks on from the
  // mismatch, passing over the damage).
  void resume() { mismatch_.reset(); }
  // Before the first add(): the records of these ids are kept as stand-ins,
  // those of frames that begin at `before` or later excepted (read whole).
  void keep_as_stand_ins(const StandIn* stand_in, uint64_t before = UINT64_MAX) {
    stand_in_ = stand_in;
    stand_in_before_ = before;
  }

  // Frames whose payload unsealed.
  uint64_t unsealed() const { return unsealed_; }
  // The error of the first frame that did not unseal (Ok when none).
  const Status& unseal_error() const { return unseal_error_; }
  // Offsets of the frames that could not be used (not unsealing, or not
  // reading as their kind's form), in journal order.
  const std::vector<uint64_t>& unreadable() const { return unreadable_; }
  // Records of readable frames left out because they fail
  // validate_held_record (an id or namespace no road of the store takes),
  // and the first one's reason.
  uint64_t invalid_records() const { return invalid_records_; }
  const Status& first_invalid() const { return first_invalid_; }

  struct Batch;

 private:
  void submit();
  // Takes the oldest pending batch, waits until it is read (reading it here
  // if no worker has begun) and applies it.
  void apply_front();
  // Applies a batch read, then keeps its payload buffer for a later batch.
  void apply(Batch& batch);
  void apply_frames(Batch& batch);

  RecordMap& records_;
  StringSet& removed_;
  const SecretKey* key_;
  RecordOriginSink* origins_;
  const StandIn* stand_in_ = nullptr;
  uint64_t stand_in_before_ = UINT64_MAX;
  File* unread_source_;
  bool check_parted_first_;
  bool parted_unreadable_ = false;
  Status read_error_;
  std::shared_ptr<Batch> filling_;
  std::deque<std::shared_ptr<Batch>> pending_;  // submitted, in journal order
  std::vector<std::string> spare_;              // payload buffers to fill again
  size_t max_pending_;
  size_t pending_bytes_ = 0;  // payload bytes of pending_
  tbb::task_group tasks_;
  std::optional<uint64_t> mismatch_;
  uint64_t unsealed_ = 0;
  Status unseal_error_;
  std::vector<uint64_t> unreadable_;
  uint64_t invalid_records_ = 0;
  Status first_invalid_;
};

}  // namespace vesk
