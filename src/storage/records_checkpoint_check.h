// RecordsCheckpointCheck: the session's check that the journal bears out the
// records an open took from the records checkpoint "records.ckpt".
//
// The checkpoint's checksums tell an accident from a good file and vouch
// for nothing else, and a record the session journals whole from memory is
// the journal's from then on. So before a record the open took from the
// file is first journaled from memory, its copy as the file held it is
// compared with the journal's: the frame that last wrote it whole and the
// patch frames that changed it since, as the file names them (all of them
// in the journal's first L bytes, which the file covers), read from the
// journal the open found, decoded, and encoded as the file encodes records
// (records_checkpoint_fingerprint). Equal, the record is the journal's and
// is not looked at again; so is a record a frame behind L wrote whole or
// removed (memory holds the journal's then). A frame that cannot be read
// (its bytes damaged since the file was written) leaves the journal no copy
// to compare with: the record as memory holds it stands, the only copy
// there is, and a compaction reports the damage. Any other difference, or
// a file whose frames cannot be followed, means the file cannot be trusted
// at all: the caller settles every unchecked record against a replay of the
// journal's first L bytes (settle()), and the records the journal does not
// bear out stay refused until the store loaded them again from the journal.
//
// Cost: the open keeps what the file says of each record (some 40 bytes
// each); nothing is looked up until the first check, which indexes them.
// A check reads and decodes the frames of the records it is asked about,
// and checks with them every other unchecked record whose whole frame it
// read (a pass's batch holds thousands), so each frame is decoded once.
// Once the frames read add up to more than the journal's first L bytes, or
// a check is asked about more than an eighth of the records, the rest is
// left to one whole replay, which reads on every core. (Checked one by one
// at the open, the records of a 100,000-record store took about a second,
// ten times the rest of the open; hence a check at first need.)
//
// Thread safety: every method may be called from any thread; one mutex
// guards the state, and is taken with no other lock of the journal held.
// The journal is read through the file opened at the open, so a compaction
// that puts another journal in its place does not move the bytes below L.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/status.h"
#include "model/record_map.h"
#include "storage/crypto.h"
#include "storage/journal_replay.h"
#include "storage/records_checkpoint.h"

namespace vesk {

class RecordsCheckpointCheck {
 public:
  // `origins`: what the file said of its records; `journal`: the journal
  // as the open found it, of which the file covers the first `covered`
  // bytes; `key` unseals its payloads.
  RecordsCheckpointCheck(CheckpointOrigins origins, std::unique_ptr<File> journal, uint64_t covered,
                         const SecretKey* key);
  RecordsCheckpointCheck(const RecordsCheckpointCheck&) = delete;
  RecordsCheckpointCheck& operator=(const RecordsCheckpointCheck&) = delete;

  // Told of the frames the open replayed behind L: a record they wrote
  // whole or removed is the journal's.
  RecordOriginSink& tail() { return tail_; }

  // Whether any record is left to check or refused.
  bool pending() const { return pending_.load(std::memory_order_acquire); }

  // A record the session removed: a record later journaled under its id is
  // another one.
  void forget(std::string_view id);

  enum class Outcome {
    kBorneOut,  // every record asked about is the journal's (or has no other copy)
    kSettle,    // the file cannot be trusted: settle() against a replay
    kRefused,   // a record asked about is one the journal did not bear out, not loaded again yet
  };
  // Checks the records of `ids` the file gave and no check passed yet.
  Outcome check(std::span<const std::string_view> ids);

  // Whether the file gave the record of `id` and no check passed it yet.
  bool unchecked(std::string_view id);

  // Settles every unchecked record against `at_cover`, the journal's first
  // L bytes replayed (`damaged`: the replay passed over damage, so a record
  // it lacks may have had its frame there). Returns the ids of those the
  // journal does not bear out, refused from now on until reloaded().
  std::vector<std::string> settle(const RecordMap& at_cover, bool damaged);
  // The store holds the journal's copy of every refused record now.
  void reloaded();

  // The journal file the check reads, and the length the file covers: for
  // the caller's replay before settle().
  File& journal() { return *journal_; }
  uint64_t covered() const { return covered_; }

 private:
  enum State : uint8_t { kUnchecked, kChecked, kRefusedState };
  struct Ref {
    uint32_t section;
    uint32_t index;
  };
  // Notes the open's tail and the session's removals until the index is
  // built, then marks records at once.
  class Tail final : public RecordOriginSink {
   public:
    explicit Tail(RecordsCheckpointCheck& owner) : owner_(owner) {}
    void wrote(std::string_view id, uint64_t) override { owner_.forget(id); }
    void patched(std::string_view, uint64_t) override {}
    void removed(std::string_view id) override { owner_.forget(id); }

   private:
    RecordsCheckpointCheck& owner_;
  };

  // Under mu_.
  void build_index_locked();
  void mark_locked(uint32_t entry, State state);
  void refresh_pending_locked();
  std::optional<uint32_t> find_locked(std::string_view id) const;
  const CheckpointOrigins::Section& section_of(uint32_t entry) const { return origins_.sections[refs_[entry].section]; }

  CheckpointOrigins origins_;
  std::unique_ptr<File> journal_;
  const uint64_t covered_;
  const SecretKey* key_;
  Tail tail_{*this};

  mutable std::mutex mu_;
  std::atomic<bool> pending_{true};
  // Before the index: ids met in the tail or removed, checked once it is
  // built.
  std::vector<std::string> forgotten_;
  bool indexed_ = false;
  std::vector<Ref> refs_;  // by entry number, in file order
  // Entry numbers by id: an open-addressing table (linear probing) of
  // entry + 1, 0 empty, placed by the hashes the read made of the ids.
  std::vector<uint32_t> by_id_;
  std::vector<State> state_;
  size_t unchecked_ = 0;
  size_t refused_ = 0;
  // Payload bytes the checks read; past covered_, the rest is settled.
  uint64_t read_bytes_ = 0;
};

}  // namespace vesk
