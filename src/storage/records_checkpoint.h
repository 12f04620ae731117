// Writing and reading the records checkpoint "records.ckpt" (format in
// records_checkpoint_format.h): the record map, the removed ids and the
// replay's measures that a load of the cognitive journal's first L bytes
// yields, so that an open replays only the frames after L.
//
// The file is a cache of the journal and its snapshot, never the only copy
// of anything: a reader that finds anything wrong with it says why and takes
// nothing from it, and the caller replays the whole journal instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/status.h"
#include "base/string_hash.h"
#include "model/record_map.h"
#include "storage/crypto.h"
#include "storage/journal_replay.h"

namespace vesk {

// Where a record's state stands in the journal: the frame that last wrote
// it whole, and the patch frames that changed it since, in journal order.
struct RecordOrigin {
  uint64_t whole_at = 0;
  std::vector<uint64_t> patched_at;
};

struct CheckpointOrigins;

// The origins of the records a replay leaves, by id, as the replay notes
// the frames it applies.
//
// A replay asks it once per record a frame writes or patches (a store's
// back links patch several records per frame), so it is a flat table: the
// entries in blocks of a fixed size (growing never copies them, nor holds
// them twice at the top of a close's memory), found through slots of open
// addressing over each id's hash (string_hash.h's seeded hash, kept in the
// entry), at most half of the slots taken. A removed record's entry keeps
// its slot, marked gone, and is taken again if the id comes back. find()
// only reads: it may be called from several threads at once while nothing
// changes the table.
class RecordOriginMap final : public RecordOriginSink {
 public:
  void wrote(std::string_view id, uint64_t frame) override;
  void patched(std::string_view id, uint64_t frame) override;
  void removed(std::string_view id) override;
  const RecordOrigin* find(std::string_view id) const;
  // Every record a checkpoint held, with the origin it gave.
  void adopt(const CheckpointOrigins& held);
  // Room for n records without growing.
  void reserve(size_t n);
  // The records held (those removed since not counted).
  size_t size() const { return live_; }

 private:
  struct Entry {
    std::string id;
    uint64_t hash = 0;
    bool live = false;
    RecordOrigin origin;
  };
  // The entry of `id` (live or gone), or null.
  Entry* entry_of(std::string_view id, uint64_t hash);
  const Entry* entry_of(std::string_view id, uint64_t hash) const;
  // The live entry of `id`, made (or taken again) when missing.
  Entry& take(std::string_view id);
  void place(uint32_t entry);
  void grow_to(size_t slots);

  static constexpr size_t kBlockBits = 10;
  Entry& at(size_t e) { return blocks_[e >> kBlockBits][e & ((size_t{1} << kBlockBits) - 1)]; }
  const Entry& at(size_t e) const { return blocks_[e >> kBlockBits][e & ((size_t{1} << kBlockBits) - 1)]; }

  std::vector<std::unique_ptr<Entry[]>> blocks_;
  size_t entries_ = 0;
  std::vector<uint32_t> slots_;  // an entry's index plus one; 0 when free
  size_t live_ = 0;
};

// What the records of a checkpoint were as it held them, and where each
// stands in the journal, by section in file order: what the check that the
// journal bears them out needs (records_checkpoint_check.h).
struct CheckpointOrigins {
  struct Section {
    std::vector<InternedString> texts;  // the section's table of texts
    std::string ids;                    // its records' ids back to back
    std::vector<uint32_t> id_ends;      // where each ends in `ids`
    std::vector<uint64_t> id_hashes;    // RecordMap::key_hash of each id
    std::vector<uint64_t> fingerprints;  // records_checkpoint_fingerprint() of each as held
    std::vector<uint64_t> whole_at;
    std::vector<uint32_t> patches_end;  // where each one's patch frames end in `patches`
    std::vector<uint64_t> patches;
    size_t size() const { return id_ends.size(); }
    std::string_view id(size_t i) const {
      const uint32_t from = i == 0 ? 0 : id_ends[i - 1];
      return std::string_view(ids).substr(from, id_ends[i] - from);
    }
    std::span<const uint64_t> patched_at(size_t i) const {
      const uint32_t from = i == 0 ? 0 : patches_end[i - 1];
      return std::span<const uint64_t>(patches).subspan(from, patches_end[i] - from);
    }
  };
  std::vector<Section> sections;
};

// A record's bytes in a checkpoint section whose table of texts is `texts`
// (records_checkpoint_format.h), from its id to its links, hashed: equal to
// the fingerprint the read gave the record it decoded from that section
// exactly when this record is the one the section held.
uint64_t records_checkpoint_fingerprint(const Record& r, const std::vector<InternedString>& texts);

// What identifies the snapshot a load read: its size, modification time and
// a hash of its header and last bytes; `present` false when there is none.
struct SnapshotIdentity {
  bool present = false;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  uint64_t hash = 0;
  bool operator==(const SnapshotIdentity&) const = default;
};

// What a checkpoint covers of the journal, and what the replay of it had
// measured.
struct RecordsCheckpointCover {
  uint64_t journal_length = 0;      // L
  uint64_t window_hash = 0;         // journal_window_hash(journal, L)
  int64_t journal_modified_ns = 0;  // the journal's modification time at L
  uint64_t replay_start = 0;        // LoadedState::offset
  uint64_t unsealed_frames = 0;     // frames the replay unsealed
  SnapshotIdentity snapshot;
};

// XXH3-64 of the journal's window for length L (records_checkpoint_format.h),
// read through `journal`; L must be at least the journal header's size.
Result<uint64_t> journal_window_hash(File& journal, uint64_t length);
// The identity of the snapshot at `path` (not present when there is none).
Result<SnapshotIdentity> snapshot_identity(const fs::path& path, Env& env);

// Writes the checkpoint through a temporary name beside `target` (removed
// again on any failure), unforced, and renames it over the target. The
// records go in the map's order, encoded on every core, each with its
// origin (a record without one fails the write). With a `key`, the file is
// authenticated and its sections sealed (checkpoint_auth.h).
Status write_records_checkpoint(const fs::path& target, const SecretKey* key, const RecordsCheckpointCover& cover,
                                const RecordMap& records, const StringSet& removed, const RecordOriginMap& origins,
                                Env& env);

// Passes the changes of a second replay of the frames behind a checkpoint
// on to `to`, noting whether they name a record the first replay did not
// (`named`: the journal changed between the two). A removal strays, unless
// removals are passed on: then it is passed on and its record noted in
// `moved` (written again, it comes behind every other).
class SecondTailReplay final : public RecordOriginSink {
 public:
  enum class Removals { kStray, kPassOn };
  SecondTailReplay(RecordOriginSink& to, const StringSet& named, Removals removals)
      : to_(to), named_(named), removals_(removals) {}
  void wrote(std::string_view id, uint64_t frame) override {
    note(id);
    to_.wrote(id, frame);
  }
  void patched(std::string_view id, uint64_t frame) override {
    note(id);
    to_.patched(id, frame);
  }
  void patch_passed_over(std::string_view id) override { note(id); }
  void removed(std::string_view id) override {
    if (removals_ == Removals::kStray) {
      strayed = true;
      return;
    }
    note(id);
    moved.emplace(id);
    to_.removed(id);
  }

  StringSet moved;
  bool strayed = false;

 private:
  void note(std::string_view id) {
    if (!named_.contains(id)) strayed = true;
  }
  RecordOriginSink& to_;
  const StringSet& named_;
  Removals removals_;
};

// A checkpoint written a group of records at a time, in their order, with
// the bytes write_records_checkpoint() gives for a map that holds them in
// that order: what it holds is the records not written yet (a group of
// sections at most), never the whole map. The header, to which the
// sections are bound, comes first, so the number of records is given at
// begin(); finish() fails unless exactly so many came. Dropped before
// finish() succeeds, it removes its temporary and leaves the target as it
// was.
class RecordsCheckpointWriter {
 public:
  static Result<std::unique_ptr<RecordsCheckpointWriter>> begin(const fs::path& target, const SecretKey* key,
                                                                const RecordsCheckpointCover& cover, uint64_t records,
                                                                const StringSet& removed, Env& env);
  ~RecordsCheckpointWriter();
  RecordsCheckpointWriter(const RecordsCheckpointWriter&) = delete;
  RecordsCheckpointWriter& operator=(const RecordsCheckpointWriter&) = delete;

  // Takes the next record in the map's order, with its origin; a group of
  // full sections is encoded (on every core) and written when it fills.
  Status add(Record&& record, RecordOrigin&& origin);
  // Writes the records left, then the removed ids, and renames the file
  // over the target.
  Status finish();

 private:
  struct State;
  explicit RecordsCheckpointWriter(std::unique_ptr<State> state);
  Status write_pending();
  std::unique_ptr<State> state_;
};

// Replays the journal's frames behind what a checkpoint covers (`held`)
// onto `records`, telling `origins` of every change, and gives the cover of
// the checkpoint to write for the journal with them (an error when none is
// to be written).
using ReplayCheckpointTail = std::function<Result<RecordsCheckpointCover>(
    const RecordsCheckpointCover& held, RecordMap& records, RecordOriginSink& origins)>;

// Writes the checkpoint at `path` anew, through a temporary name as
// write_records_checkpoint() does, from the file there and the frames
// behind what it covers, with the bytes a write from the whole state they
// make would have, at a cost that follows what the frames changed: the
// frames are replayed twice (once onto nothing, to learn which records
// they touch; then onto those records), every section is checked as a read
// checks it, the sections holding a touched record (and a last one not
// full, which new records join) are decoded and encoded again, and the
// others are written again as they are stored (under a key, unsealed and
// sealed under the new header). Nothing of the file is taken over but
// what the whole read would have taken.
//
// False, with nothing written, when the file there cannot serve so: it is
// missing or turned down as a read turns it down (checked against
// `journal`, `journal_stat` and `snapshot`), it is laid out otherwise than
// this writer lays it out, an id may be in it twice, or the frames remove
// a record or change between the two replays. The caller then writes the
// file from the whole state.
Result<bool> rewrite_records_checkpoint(const fs::path& path, const SecretKey* key, File& journal,
                                        const FileStat& journal_stat, const SnapshotIdentity& snapshot,
                                        const ReplayCheckpointTail& replay_tail, Env& env);

struct LoadedRecordsCheckpoint {
  RecordsCheckpointCover cover;
  RecordMap records;
  StringSet removed;
  CheckpointOrigins origins;
};

// Reads the checkpoint at `path` and checks it against the journal
// (`journal`, whose size and modification time are `journal_stat`) and the
// snapshot as it is now (`snapshot`): header, version, fingerprint and
// sealing (and, with a key, that the key made the file: checkpoint_auth.h),
// every section's checksum and bounds, the counts, that the journal
// is at least L long with the window hashing as recorded, unchanged since
// when exactly L long, and that the snapshot is the one it was written
// with. Sections are unsealed and decoded in parallel. An error's message
// says what did not hold. The records' links of a plain file that maps are
// checked and left in the file, decoded when first used (record_links.h):
// the records then keep the file open, and mapped, until they decode them
// or go.
Result<LoadedRecordsCheckpoint> read_records_checkpoint(const fs::path& path, const SecretKey* key, File& journal,
                                                        const FileStat& journal_stat,
                                                        const SnapshotIdentity& snapshot, Env& env);
// The same read without the checks against the journal and the snapshot:
// what a file turned down for them holds, for an open that lost records
// from the journal and looks for them in it. Never loaded in place of the
// journal's records.
Result<LoadedRecordsCheckpoint> read_records_checkpoint_unbound(const fs::path& path, const SecretKey* key,
                                                                Env& env);

}  // namespace vesk
