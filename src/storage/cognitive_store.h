// CognitiveStore: the cognitive journal "brain.cog" and its snapshot
// "brain.snap", the durable home of the in-memory record map.
//
// Every change of records is appended as one checksummed frame (formats in
// cognitive_journal_format.h and cognitive_snapshot_format.h). Loading takes
// the snapshot when it is usable and replays the journal frames behind it;
// compaction rewrites the journal as one frame per live record and takes a
// fresh snapshot. With a data key every payload is sealed.
//
// Durability: every append hands its whole frame to the file before it
// returns, so the frame survives the death of the process; kinds 4, 5 and 6
// (batches, patch lists, mutation batches) are also forced to stable storage
// before the append returns, kinds 1 and 2 only by flush() or close(). A
// failed append cuts the file back to where its frame began; when even that
// fails the journal closes, so no frame is ever appended behind a partial one.
//
// Records an open took from the records checkpoint are checked against the
// journal before an append first writes one of them whole
// (records_checkpoint_check.h); an append that would write one the journal
// does not bear out is refused, and the journal's copy handed back
// (take_reload()). Patch lists carry only what their writer sets, and are
// not checked.
//
// Concurrency: one mutex guards the writer; it serialises appends, flush and
// close. Sealing and the CRC are computed before it is taken. flush() and a
// compaction's cut write the buffer out under it and force the file with it
// let go, so an append never waits for the disk behind them. Loading and
// replay read the files without it, up to the journal length they find when
// they start. The journal writer's mutex may be taken while the record map is
// held, never the reverse. Compactions run one at a time (a mutex of their
// own, taken before the writer's, and by close() so that it waits for one
// under way). A compaction that drops nothing writes its new files with the
// writer's mutex released: the bytes of the journal up to a cut are final, so
// the new journal and snapshot are made from them while appends go on behind
// the cut; the frames appended meanwhile are copied behind the new journal's
// records (most of them still without the mutex), and only the copy of the
// last few, the journal's rename and the reopen hold it, so an append waits
// for those and not for the rewrite. The old snapshot is removed before that
// and the new one put in place after it, both with the mutex released. A
// batch reserved for a compaction to write in its place (CompactInstead)
// holds the compactions' mutex from its reservation, which only tries it
// (the record map may be held then), to its completion, and counts among
// the reserved batches meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/flat_map.h"
#include "model/journal_patch.h"
#include "model/record.h"
#include "base/status.h"
#include "storage/buffered_writer.h"
#include "storage/cognitive_journal_format.h"
#include "storage/journal_replay.h"
#include "storage/journal_walk.h"
#include "storage/crypto.h"
#include "storage/records_checkpoint.h"
#include "storage/records_checkpoint_check.h"
#include "base/env.h"
#include "base/string_hash.h"

namespace vesk {

class CognitiveStore {
 public:
  static constexpr size_t kBufferSize = 8192;

  struct LoadedState {
    RecordMap records;
    uint64_t offset = kJournalHeaderSize;  // where the journal replay started
    // Byte ranges the replay passed over (no well-formed frame there), and
    // well-formed frames it could not use (not unsealing, or not reading as
    // their kind's form), by offset.
    std::vector<std::pair<uint64_t, uint64_t>> skipped_ranges;
    std::vector<uint64_t> unreadable_frames;
    // Where the bytes behind the last well-formed frame begin when the
    // replay ended in them (a torn tail, or damage no frame follows): the
    // open cuts or mends them; below a length known to end with a whole
    // frame (a compaction's) they are damage.
    std::optional<uint64_t> tail_from;
    // Records left out because they do not read or fail
    // validate_held_record, in the journal's frames and in the snapshot,
    // with the first one's reason.
    uint64_t invalid_journal_records = 0;
    uint64_t invalid_snapshot_records = 0;
    Status first_invalid;
    // Ids that removal frames took out of the map during the replay.
    StringSet removed_ids;
    // Set when the replay followed the frame heads from the first frame to
    // the end of the file, every frame's CRC matching: that end, which is
    // where whole_frames_end() would find the last whole frame ending.
    std::optional<uint64_t> heads_end;
    // Frames whose payload unsealed, and where the walk of the frame heads
    // from `offset` (or from the records checkpoint's end) ended with every
    // frame whole and its CRC matching: what the records checkpoint records
    // of the replay and needs of it.
    uint64_t unsealed_frames = 0;
    uint64_t heads_clean_to = 0;
  };

  // What the open did to a damaged journal before appending to it.
  struct Repair {
    // The whole journal as it was, copied beside it before anything changed
    // ("brain.cog.damaged-<unix seconds>"); empty when nothing was damaged.
    fs::path damaged_copy;
    // Byte ranges of the old file left out: passed-over ranges between whole
    // frames, and a damaged tail.
    std::vector<std::pair<uint64_t, uint64_t>> removed;
    uint64_t old_size = 0;
  };

  // Creates "brain.cog" holding only its header when it does not exist, or
  // checks the header of the existing one against the store's keyed state
  // (a file shorter than its header that holds only the start of its magic,
  // as a crash during its creation leaves it, gets its header written anew:
  // header_rewritten() says so);
  // opens the writer at the end of the last whole frame. A torn tail (the
  // start of a frame a crash cut short) is cut silently. Other damage, found
  // by walking the frames when their heads do not lead cleanly to the end of
  // the file, is never cut without a copy: the file is first copied beside it
  // (forced to disk), then rewritten with every well-formed frame, byte for
  // byte and in order, without the damaged bytes (repair() says what went).
  // Errors are of kind OS, header errors preceded by the journal's path and
  // ": ":
  //   "Cognitive journal encryption mode mismatch; password or explicit migration required"
  //   "Unsupported cognitive journal format"
  //   or any I/O error.
  static Result<std::unique_ptr<CognitiveStore>> open(const fs::path& dir, StoreKey key, Env& env);
  // The same in three steps, so that the journal can be replayed while its
  // frame heads are followed to its end: open_for_replay() creates or checks
  // the header, and the store it returns can load but not append;
  // whole_frames_end() (which only reads, and may run beside a load) finds
  // the end of the last whole frame, or takes it from a load that followed
  // the heads to the end already; finish_open() takes that end, cuts or
  // repairs the journal as open() does, and opens the writer. It returns
  // whether it changed the file: a load made before must then be made again.
  static Result<std::unique_ptr<CognitiveStore>> open_for_replay(const fs::path& dir, StoreKey key, Env& env);
  Result<uint64_t> whole_frames_end() const;
  Result<uint64_t> whole_frames_end(const LoadedState& loaded) const;
  Result<bool> finish_open(uint64_t whole_end);

  CognitiveStore(const CognitiveStore&) = delete;
  CognitiveStore& operator=(const CognitiveStore&) = delete;
  ~CognitiveStore();

  // Appends one frame of `kind` holding `payload` (sealed when keyed), forced
  // to stable storage when `force`. "Cognitive store is closed" once closed;
  // sealing, write and sync errors otherwise, with nothing left in the file.
  Status append_cognitive_frame(FrameKind kind, std::string_view payload, bool force);
  // Several frames in one write, in order: either all of them are in the
  // file when it returns, or none (the same errors).
  struct Frame {
    FrameKind kind;
    std::string_view payload;
  };
  Status append_cognitive_frames(std::span<const Frame> frames, bool force);
  // The records as one JSON array, kind 4, forced. Empty: nothing, success.
  Status log_record_batch(std::span<const Record> records);
  // One mutation batch, kind 6, forced. Both lists empty: nothing, success.
  Status log_record_mutations(std::span<const Record> upserts, std::span<const std::string> deletions);
  // The same from records held elsewhere, not copied. Without a key the
  // payload is written as it is made (stream_mutation_batch), block by
  // block, and the frame's head last, once its length and checksum are
  // known: until then the head claims the longest payload a frame can have,
  // so a frame cut short by a crash reads as a torn tail, which the next
  // open cuts off. The bytes in the file are the same either way.
  //
  // `patches`, when there are any, follow as one patch list (kind 5) in the
  // same write, forced once with the batch: the records a pass changed only
  // in metadata entries or typed links. Replay applies the batch first and
  // the patches then, as the frames lie. Only patches: the patch list alone.
  Status log_record_mutations_of(std::span<const Record* const> upserts, std::span<const std::string> deletions,
                                 std::span<const RecordPatch> patches = {});
  // The same batch with the records' text made as it is written, a few
  // blocks at a time (`text`, stream_mutation_batch_of: only the blocks'
  // lengths are known beforehand), and written in two steps, so that the
  // journal's mutex is held only to make room for it:
  // reserve_record_mutations_of() writes out what is
  // buffered, then the batch's frame head, and gives the file the payload's
  // room (File::allocate), with room for the patch list (when there are
  // patches) behind it; appends made after it land behind that room. The
  // payloads are written into the room by ReservedBatch::complete(), with
  // no lock held, their true CRCs last, and the file is forced. Until then the head holds a
  // CRC that no bytes the room can hold at a crash match (the complement of
  // that of as many zero bytes), and so does the patch list's: a crash
  // before the CRCs land leaves frames the replay passes over, and every
  // frame appended behind them applies. (The room does not lengthen the
  // file: with nothing appended behind it, a crash leaves a frame that runs
  // past the end, a torn tail, as an append cut short does.) A keyed batch is sealed by
  // complete(); its room is the sealed length, the plain length and the
  // seal's fixed overhead. The bytes in the file are at last those of
  // log_record_mutations_of().
  //
  // When the file system cannot allocate, or while a compaction copies the
  // frames appended behind its cut, the batch is written as
  // log_record_mutations_of() writes it from `upserts`, and `reserved` is
  // left null; so it is when there is nothing to reserve (only patches, or
  // nothing). A failure (ENOSPC from the allocation among them) leaves
  // nothing in the file. `text.make` is called only by complete(), on the
  // worker threads of an arena of its own (so no thread waiting in other
  // work while holding a lock runs it), and what it needs must live until
  // complete() returns; a block it cannot make, or makes of another length,
  // fails the write.
  //
  // Every reader of the whole file waits for the reserved batches: flush(),
  // close(), compactions, load_cognitive_state() and replay_cognitive_log().
  //
  // `instead`, when given, says that the caller runs compact_if_grown()
  // right after the batch (with `live_records` records in memory then). When
  // the batch would grow the journal past that compaction's line, the batch
  // is not written at all: the reservation takes the compaction's cut (the
  // journal as it is, no room behind it) and complete() runs the compaction,
  // which writes the records the journal holds up to the cut with the batch
  // applied to them as a replay applies it (its removals, its records, then
  // its patch list): the batch's records in the form `lend` gives them, the
  // others as the journal holds them. The new journal and snapshot are
  // byte for byte those of writing the batch and then compacting, the
  // frames appended behind the cut meanwhile copied behind the records as
  // in any compaction; the compaction that follows then finds nothing to
  // do. Until the new journal is in place the journal holds the store as it
  // was before the batch (with the frames appended since), and a failure
  // before that is complete()'s error, as a failed write of the batch is.
  // The compaction's mutex is held from the reservation to the completion
  // (taken only when free: a reservation never waits for it), and none is
  // made while another batch is being written, while a compaction runs, or
  // when a record of the batch would not read back as it is (a float with
  // no JSON number, or a patch list that does not read).
  struct CompactInstead {
    size_t live_records = 0;
    // Calls `use` with the batch's records at the places `at` (indexes into
    // its upserts, ascending), as they are to be journaled, held unchanged
    // until it returns; false when they can no longer be had.
    std::function<bool(std::span<const size_t> at, const std::function<void(std::span<const Record* const>)>& use)>
        lend;
  };
  class ReservedBatch {
   public:
    ReservedBatch(const ReservedBatch&) = delete;
    ReservedBatch& operator=(const ReservedBatch&) = delete;
    // Not completed: as a completion that failed.
    ~ReservedBatch();
    // Writes the payload into the room, then the CRCs, and forces the file.
    // On failure the error is returned and the batch is not in the
    // journal: the room is cut off the file when nothing was appended
    // behind it, and otherwise holds frames the replay passes over (a CRC
    // that landed is put back to the placeholder). Once only.
    Status complete();

   private:
    friend class CognitiveStore;
    explicit ReservedBatch(CognitiveStore& store) : store_(store) {}
    // The batch's payload, all but its last `held_back` bytes (0 or 1, that
    // byte kept in last_byte_); its CRC in `crc`.
    Status write_payload(uint32_t& crc, uint64_t held_back);
    void finish(bool written);

    CognitiveStore& store_;
    // Written by a compaction instead (CompactInstead): the compaction's
    // mutex, held until finish(), the cut, the upserts' ids in order and
    // the patch list as a replay reads it.
    std::optional<CompactInstead> instead_;
    std::unique_lock<std::mutex> compaction_;
    uint64_t cut_ = 0;
    std::vector<RecordPatch> patches_;
    std::unique_ptr<File> file_;  // the journal, positional writes only
    uint64_t head_at_ = 0;
    uint64_t room_end_ = 0;
    uint64_t stored_size_ = 0;
    uint64_t plain_size_ = 0;
    uint32_t placeholder_ = 0;
    RecordTextBlocks text_;
    std::vector<std::string> deletions_;
    size_t records_ = 0;
    // The patch list frame in the room behind the batch: where its head
    // starts, its head (with the placeholder CRC), its payload and its true
    // CRC.
    std::optional<uint64_t> patches_at_;
    std::string patch_head_;
    std::string patch_payload_;
    uint32_t patches_crc_ = 0;
    char last_byte_ = 0;
    // Counted among the journal's reserved batches, not yet completed.
    bool in_flight_ = false;
  };
  Status reserve_record_mutations_of(std::span<const Record* const> upserts, RecordTextBlocks text,
                                     std::span<const std::string> deletions, std::span<const RecordPatch> patches,
                                     std::unique_ptr<ReservedBatch>& reserved,
                                     std::optional<CompactInstead> instead = std::nullopt);
  // The check those writes make of the records they journal whole (those
  // the open took from the records checkpoint, checked against the
  // journal), made ahead by a caller that holds no lock its writers need:
  // the first check after such an open replays the journal whole, and the
  // write that follows is then answered at once. Its answer is the write's
  // to give, so none is returned here.
  void vouch_ahead(std::span<const Record* const> upserts);
  // Several mutation batches, each as log_record_mutations_of writes it
  // (kind 6, then its patch list when it has one; the same bytes), in one
  // write forced once: every one lands or none does, since a failed write
  // takes back whatever part of them reached the file. A crash during the
  // write may leave a first few whole, as if written one by one. Each batch
  // must hold an upsert or a deletion (a Runtime error otherwise, nothing
  // written). None: nothing, success.
  struct MutationBatchOf {
    std::span<const Record* const> upserts;
    std::span<const std::string> deletions;
    std::span<const RecordPatch> patches;
  };
  Status log_record_mutation_batches(std::span<const MutationBatchOf> batches);
  // The patches as one JSON array, kind 5, forced. Empty: nothing, success.
  Status log_record_patches(std::span<const RecordPatch> patches);

  // The record map from the snapshot (when usable) and the journal behind it.
  // Fails when the journal is missing or unreadable. Damage is passed over
  // and listed: bytes where no well-formed frame starts (the replay goes on
  // at the next one), and frames that do not unseal or do not read as their
  // kind's form.
  Result<LoadedState> load_cognitive_state() const;
  // Replays the journal into `records` from byte `offset` (a frame start).
  Status replay_cognitive_log(RecordMap& records, uint64_t offset) const;
  // Rewrites both files from the durable state, leaving out `drop_id` when
  // given, and returns the number of records it wrote. Any failure after the old writer was
  // closed leaves the journal closed; "brain.cog" is always either the old or
  // the new complete journal. After close(): "Cognitive store is closed",
  // touching nothing. Without `drop_id` the rewrite runs beside appends (see
  // Concurrency above): the records written are the durable state when it
  // began, and the frames appended meanwhile follow them in the new
  // journal; a
  // failure to put the new snapshot in place, once the new journal is, is
  // returned with the writer appending to the new journal (a load replays
  // it whole). A record being purged is dropped with every append held off,
  // so that no frame written meanwhile can carry it into the new journal.
  Result<uint64_t> compact_cognitive_store(std::optional<std::string_view> drop_id = std::nullopt);

  // The records the journal did not bear out of those the open took from
  // the records checkpoint (records_checkpoint_check.h): a write that would
  // journal one of them whole from memory is refused, with the journal's
  // copy of each (`records`), or the id when the journal holds none
  // (`gone`), left here for the store to put in memory in their place; then
  // reloaded_from_journal() lets them be written again. Each is reported as
  // a notice, and the file is kept aside as "records.ckpt.damaged-<unix
  // seconds>", not taken again.
  struct Reload {
    std::vector<Record> records;
    std::vector<std::string> gone;
  };
  std::optional<Reload> take_reload();
  bool reload_pending() const;
  void reloaded_from_journal();
  // Whether the open took the record of `id` from the records checkpoint
  // and nothing has checked it against the journal yet.
  bool unchecked_from_records_checkpoint(std::string_view id) const;

  // What the session holds in memory, for a compaction whose replay of the
  // journal passed over damage: given the records that replay gave, the
  // records to write beside them, each in the place of the replayed record
  // with its id. The store's own choice, read under its record map's lock:
  // called with the compaction's mutex held and the writer's mutex free.
  using HeldRecords = std::function<std::vector<Record>(const RecordMap& replayed)>;
  void set_held_records(HeldRecords held);

  // What the journal met after the open and reports as the open reports
  // what it found: damage a compaction passed over (bytes the open did not
  // read, as it took the records checkpoint, or damage that came later),
  // the journal as it was then kept in a "brain.cog.damaged-<unix seconds>"
  // copy and the session's records written from memory. `surface` and
  // `file` as a startup event has them ("records", the journal).
  struct Notice {
    std::string surface;
    fs::path file;
    std::string detail;
  };
  // Every notice of this session, in order.
  std::vector<Notice> notices() const;

  // The journal keeps every change, so each pass that rewrites the records
  // adds about a copy of them. Once the journal is more than twice the size
  // the live records take, it is compacted as compact_cognitive_store does
  // and true is returned; otherwise nothing is done. The live size is the
  // larger of two figures: what the last compaction wrote for the records
  // (noted at open from the snapshot, and by every compaction since), and
  // `live_records` times the mean size of a record in the mutation batches
  // written so far (with its share of a frame head). Without either figure
  // nothing is compacted. A compaction that fails leaves the journal it
  // found, or the complete new one, open for appending as before. The
  // rewrite runs beside appends, as compact_cognitive_store's without a
  // record to drop.
  Result<bool> compact_if_grown(size_t live_records);
  // At open: the journal length the snapshot covers (the records the last
  // compaction wrote), the first figure above.
  void note_compacted_length(uint64_t covered);

  // The records checkpoint "records.ckpt" (records_checkpoint_format.h).
  // load_cognitive_state() from it when it holds the state of the journal's
  // first bytes: only the frames behind them are replayed, onto that state,
  // and the result is what the whole replay gives. A file that is there but
  // not taken (its reason kept for records_checkpoint_rejected(), or none
  // when the journal is new) is left for settle_unused_records_checkpoint();
  // the journal is then replayed whole.
  Result<LoadedState> load_cognitive_state_checkpointed();
  // A checkpoint file the open did not take, or took and then loaded the
  // journal again whole (finish_open() changed it), may hold the only copy
  // of records the journal lost. Once the open knows which records it lost
  // (`lost(id)`), the file is moved aside as "records.ckpt.damaged-<unix
  // seconds>" when it holds any of them (read without its checks against
  // the journal), and removed otherwise. Nothing when there is no such file.
  struct KeptRecordsCheckpoint {
    fs::path path;
    uint64_t lost_records = 0;  // of those it holds
  };
  Result<std::optional<KeptRecordsCheckpoint>> settle_unused_records_checkpoint(
      const std::function<bool(std::string_view)>& lost);
  const std::optional<std::string>& records_checkpoint_rejected() const { return records_checkpoint_rejected_; }
  const fs::path& records_checkpoint_path() const { return records_checkpoint_path_; }
  // After close(): writes the checkpoint for the journal as it was left,
  // from its files (the file the open took and the frames behind it, or
  // the snapshot and the whole journal), never from memory, which need not
  // be what a replay gives (a rollback, the weak records an open leaves out).
  // Nothing is written while the replay passes over anything (damage, a
  // frame or record it cannot use), and any file there goes: its events
  // must come again at every open. A file the open took is kept when the
  // journal grew behind it by at most a 64th of what it covers (and 64 MiB):
  // every open replays that tail until a close writes the file anew, so it
  // is kept to a small share of a whole replay's cost. (Recalls append
  // their records' new activations: with an eighth, sessions of recalls on
  // a store of 100,000 records left a tail of 60 MB that nearly doubled its
  // open.) A file written anew from the one there is written in part
  // (rewrite_records_checkpoint): the frames behind it are replayed onto
  // the records they touch alone, and the sections holding none of those
  // are written again as they are stored, with the bytes a write from the
  // whole state would give. With no file there (a compaction dropped it),
  // it is written beside the snapshot a piece at a time
  // (write_records_checkpoint_in_pieces), again with those bytes, rather
  // than from a second whole copy of the record map. A failure leaves no
  // file behind.
  //
  // How a file the open did not take is written: a piece at a time beside
  // the snapshot when that holds no doubt, else from the whole replayed
  // state (kEither); or one way only, for tests that hold one against the
  // other (kInPiecesOnly writes nothing, and says so, where it has a doubt).
  enum class CheckpointWrite { kEither, kInPiecesOnly, kWholeOnly };
  Status write_records_checkpoint(CheckpointWrite way = CheckpointWrite::kEither);
  // Removes the checkpoint, when there is one, before a record's removal is
  // written (no text of a deleted or purged record stays in it) and before a
  // compaction rewrites the journal it covers.
  Status drop_records_checkpoint();

  // Writes out the buffer and forces the journal to stable storage. Success
  // without doing anything once closed.
  Status flush();
  // Flushes, then closes the journal; a failed flush leaves it open. Later
  // calls do nothing.
  Status close();
  bool is_closed() const;

  const fs::path& journal_path() const { return journal_path_; }
  const fs::path& snapshot_path() const { return snapshot_path_; }
  const StoreKey& key() const { return key_; }
  const Repair& repair() const { return repair_; }
  // The length of the cut-short file whose header the open wrote anew; none
  // when the header was whole (or the journal new).
  const std::optional<uint64_t>& header_rewritten() const { return header_rewritten_; }

 private:
  CognitiveStore(const fs::path& dir, StoreKey key, Env& env);

  // What read_snapshot() hands its entries to, a piece of some megabytes
  // at a time: start_piece() with the piece's number of entries, then
  // read() for each entry's unsealed bytes (on the pool's threads, several
  // at once, each entry once), then take_piece() on the caller's thread with
  // where the kind-1 frame each entry stands for starts (false stops the
  // read).
  class SnapshotPieceSink {
   public:
    virtual ~SnapshotPieceSink() = default;
    virtual void start_piece(size_t entries) = 0;
    virtual void read(size_t entry, std::string_view plain) = 0;
    virtual bool take_piece(std::span<const uint64_t> frame_at) = 0;
  };
  // Reads the snapshot's entries in order into `sink`; its covered length,
  // or none when it is unusable for a journal of `journal_size` bytes
  // (missing, foreign, cut short, an entry that does not unseal, or
  // covering more than the journal holds) or the sink stopped the read. The
  // pieces before that were taken.
  std::optional<uint64_t> read_snapshot(uint64_t journal_size, SnapshotPieceSink& sink) const;
  // What the snapshot's head gives (none as read_snapshot() finds the head
  // unusable): the journal length it covers and its number of entries.
  struct SnapshotHead {
    uint64_t covered;
    uint32_t count;
  };
  std::optional<SnapshotHead> snapshot_head(uint64_t journal_size) const;
  // What the whole replay's records checkpoint covers, from its load; an
  // error when none is to be written.
  using CheckpointCoverOf = std::function<Result<RecordsCheckpointCover>(const LoadedState&)>;
  // The close's records checkpoint beside a snapshot, for the journal's
  // first `end` bytes, written a piece at a time: the bytes the whole
  // replay's state gives, without a second copy of the record map. The
  // frames behind the snapshot are replayed onto nothing, to learn which
  // records they name; the snapshot's records of those ids are read, and
  // the frames replayed onto them; then the snapshot is read again in
  // pieces, each record written as it stands there unless the frames name
  // it (then as they left it, or not at all when they removed it), and the
  // records the frames made behind them all. False, with nothing written,
  // when anything leaves a doubt (a snapshot record that does not read or
  // an id twice, the snapshot or the frames not read alike twice, damage
  // behind the snapshot, frames naming many records): the caller writes it
  // from the whole state, which decides as ever.
  Result<bool> write_records_checkpoint_in_pieces(uint64_t end, const CheckpointCoverOf& cover_of);
  // The snapshot's records and covered length, or none when it is unusable
  // for a journal of `journal_size` bytes.
  // `origins`, when given, is told of the kind-1 frame each record stands
  // for.
  // `stand_in`, when given, names records kept as stand-ins (see
  // JournalReplay::StandIn), by the replay too; not in a snapshot that
  // covers more than `stand_in_before` bytes of the journal.
  std::optional<uint64_t> load_snapshot(RecordMap& records, uint64_t journal_size, LoadedState& report,
                                        RecordOriginSink* origins = nullptr,
                                        const JournalReplay::StandIn* stand_in = nullptr,
                                        uint64_t stand_in_before = UINT64_MAX) const;
  // The stored bytes of a payload: sealed when keyed.
  Result<std::string> stored_form(std::string_view payload) const;
  // append_cognitive_frames() without the records checkpoint's check.
  Status write_frames(std::span<const Frame> frames, bool force);
  // log_record_mutations_of() without the check.
  // `payload` hands over the batch's text piece by piece (the sink's form).
  Status write_mutations_of(std::span<const Record* const> upserts, std::span<const std::string> deletions,
                            std::span<const RecordPatch> patches,
                            const std::function<bool(const TextPieceSink&)>& payload);
  // The check of the records the open took from the records checkpoint,
  // while any is left to check; null otherwise.
  std::shared_ptr<RecordsCheckpointCheck> records_check() const;
  // Before records of `ids` are journaled whole from memory: those the open
  // took from the records checkpoint are checked against the journal. An
  // error (nothing to write) when the journal does not bear one out.
  Status vouch_for(std::span<const std::string_view> ids);
  template <class T, class Id>
  Status vouch_for_records(std::span<T> records, Id id) {
    if (records.empty() || !records_check()) return Status::Ok();
    std::vector<std::string_view> ids;
    ids.reserve(records.size());
    for (const auto& r : records) ids.push_back(id(r));
    return vouch_for(ids);
  }
  // Records the session removed, written: no longer the file's to check.
  void forget_removed(std::span<const std::string> ids);
  // A compaction's new files, made beside the live ones under their
  // temporary names: the journal rewritten from the first `cut` bytes of the
  // old one, the frames behind the cut copied after it up to
  // `cut + copied`, and the snapshot covering its record frames.
  struct Rewrite {
    uint64_t records = 0;  // written
    uint64_t cut = 0;
    uint64_t copied = 0;
    uint64_t length = 0;         // of the new journal, copied frames included
    uint64_t rewritten_end = 0;  // of its records and removals, before the copied frames
    bool in_place = false;       // the new journal was renamed onto "brain.cog"
  };
  // A batch written by the compaction in its place (CompactInstead): the
  // rewrite's records of these ids are the lent ones, at their places in
  // the batch's upserts.
  struct LentRecords {
    // Each upsert's place in the batch, by id (looked up once for every
    // record the load reads).
    FlatStringMap<size_t> at;
    const CompactInstead* instead = nullptr;
  };
  // Writes both new files from `loaded`, the state the first `cut` bytes of
  // the journal and the snapshot hold, leaving out `drop_id`, each forced to
  // stable storage. Touches neither live file nor the writer, so it needs
  // no lock but the compaction's own.
  Result<Rewrite> write_rewrite(LoadedState loaded, uint64_t cut, std::optional<std::string_view> drop_id,
                                const LentRecords* lent = nullptr) const;
  // When the replay of the first `cut` bytes in `loaded` passed over damage:
  // keeps a copy of those bytes beside the journal, puts the records the
  // session holds (held_records_) into `loaded`, and notes it for
  // notices(). Needs the compaction's mutex, not the writer's.
  Status take_damage_into(LoadedState& loaded, uint64_t cut);
  // Appends the old journal's bytes from `cut + copied` to `end` to the new
  // one and forces it. Bytes before a writer position seen under the
  // writer's mutex are final, so this needs no lock but the compaction's own.
  Status copy_appended(Rewrite& rewrite, uint64_t end) const;
  // Under both mutexes: copies the frames appended since, then puts the new
  // journal (and, `with_snapshot`, the new snapshot) in place of the old
  // files and opens the writer behind the new journal. A failure before the
  // old writer is closed changes nothing; one after leaves the journal
  // closed, "brain.cog" naming the old or the whole new journal. The old
  // writer, flushed, goes to `retired` instead of being closed: the old
  // journal's blocks are freed once it is, which may take a while for a
  // large file.
  Status swap_in_locked(Rewrite& rewrite, bool with_snapshot, std::unique_ptr<BufferedWriter>& retired);
  // Removes "brain.snap", when there is one, for good (the directory forced).
  // With `free_here` its blocks are freed on this thread before that force,
  // else by a close on a thread of its own after it.
  Status remove_snapshot(bool free_here = false);
  // A compaction of everything up to the writer's position, that position
  // taken with the writer flushed and forced; the rewrite runs with the
  // writer's mutex released. `g` holds it on entry (with a writer) and on
  // return; the caller holds the compaction's mutex.
  // `reopen_after_failure`: a failure after the old writer was closed opens
  // the writer again behind whichever whole journal the path names.
  // `rewritten_from`, when given, is where a batch begins that is taken to
  // write every record again (see load_rewritten_from).
  Result<uint64_t> compact_beside_appends(std::unique_lock<std::mutex>& g, bool reopen_after_failure,
                                          std::optional<uint64_t> rewritten_from = std::nullopt);
  // Its part after the cut, forced: with `g` released on entry, the rewrite
  // of the journal's first `cut` bytes (with `batch` applied to them, when
  // given: a batch reserved to be written by this compaction) beside the
  // appends, and the swap; `g` held on return. `in_place`: whether the new
  // journal was put in place, whatever the outcome.
  Result<uint64_t> rewrite_beside_appends(std::unique_lock<std::mutex>& g, uint64_t cut, const ReservedBatch* batch,
                                          bool reopen_after_failure, bool& in_place,
                                          std::optional<uint64_t> rewritten_from = std::nullopt);
  // ReservedBatch::complete() of a batch written by a compaction: that
  // compaction. Success once the new journal is in place.
  Status compact_in_place_of(ReservedBatch& batch);
  // The ids of a batch written by a compaction, whose records the rewrite
  // takes from the batch's lender (the load keeps stand-ins for them).
  Result<LentRecords> lent_records(const ReservedBatch& batch) const;
  // Applies that batch to the state loaded up to its cut, as a replay
  // applies it.
  void apply_batch_in_place(const ReservedBatch& batch, const LentRecords& lent, LoadedState& loaded) const;
  // Whether the journal at `position`, with mutation batches of
  // `batch_bytes` payload and `batch_records` records written since the
  // open, is past compact_if_grown()'s line for `live_records` records.
  bool grown_past_line(uint64_t position, uint64_t batch_bytes, uint64_t batch_records, size_t live_records) const;
  // With writer_mu_ held in `g`, the writer's buffer written out: lets the
  // mutex go and forces the journal as written so far through a handle of
  // its own, so that appends go on behind it meanwhile. Returns with `g`
  // unlocked.
  Status force_outside(std::unique_lock<std::mutex>& g);
  // Counts a mutation batch written: its payload bytes and its records.
  void note_batch_locked(uint64_t payload_bytes, size_t records);
  // A batch of `records` records written at `at`, for compact_if_grown().
  void note_large_batch_locked(uint64_t at, size_t records);
  // With writer_mu_ held in `g`: until no reserved batch is being written.
  void wait_for_reserved(std::unique_lock<std::mutex>& g) const;
  Status open_writer_locked(uint64_t position);
  // A replay that goes on from a state loaded otherwise (the records
  // checkpoint): the frames before `offset` are known whole, the whole
  // replay began at `first_offset` and unsealed `unsealed` frames before.
  struct Resume {
    uint64_t first_offset;
    uint64_t unsealed;
  };
  // The replay, noting what it passed over in `report`, up to `end` (none:
  // the journal's length when it starts).
  // `origins`, when given, is told of every change applied; `source`,
  // when given, is the journal file read (else the one at the path).
  // `parted_unreadable`, when given, lets a large batch be applied as its
  // records are read, without reading them all first: when one does not
  // read in the writer's form, the replay stops with an error, part of the
  // batch applied, and sets it (the caller replays again without it, and
  // the batch is read whole as any frame).
  Status replay_into(RecordMap& records, uint64_t offset, LoadedState& report,
                     std::optional<uint64_t> end = std::nullopt, const Resume* resume = nullptr,
                     RecordOriginSink* origins = nullptr, File* source = nullptr,
                     bool* parted_unreadable = nullptr, const JournalReplay::StandIn* stand_in = nullptr,
                     uint64_t stand_in_before = UINT64_MAX) const;
  // load_cognitive_state() over the journal's first `end` bytes;
  // `heads_known_whole`: the frames before the replay's start are known
  // whole (as at a close: the open mended the journal, and every append
  // and compaction since wrote whole frames).
  // `stand_in_before`: stand-ins only for the frames before it (and the
  // snapshot, when it covers no more); `later_writes`, when given, is told
  // of the changes the replay applies (not the snapshot's records).
  Result<LoadedState> load_up_to(std::optional<uint64_t> end, bool heads_known_whole = false,
                                 RecordOriginSink* origins = nullptr, bool* parted_unreadable = nullptr,
                                 const JournalReplay::StandIn* stand_in = nullptr,
                                 uint64_t stand_in_before = UINT64_MAX,
                                 RecordOriginSink* later_writes = nullptr) const;
  // The state a compaction rewrites: load_up_to(cut), with each record of a
  // large batch read once rather than twice; a batch of another form (which
  // no writer of this store makes) has the load begin again, reading it
  // whole.
  Result<LoadedState> load_for_rewrite(uint64_t cut, const JournalReplay::StandIn* stand_in = nullptr,
                                       uint64_t stand_in_before = UINT64_MAX,
                                       RecordOriginSink* later_writes = nullptr) const;
  // load_for_rewrite(cut) when a batch at `from` rewrites every record the
  // journal holds before it: the records of the frames before it are read
  // as their ids alone. Every record the load ends with must then have been
  // written whole at `from` or later, and without damage; otherwise (a
  // record the batch did not name) the load is made again reading all.
  Result<LoadedState> load_rewritten_from(uint64_t cut, uint64_t from) const;
  // Once a compaction's load has read them: gives back the cached pages of
  // the snapshot and of the journal's first `cut` bytes (File::release_cached),
  // which nothing reads again once the new files are in place, so that the
  // new files' pages reuse them instead of growing the system's cache.
  void release_loaded_pages(uint64_t cut) const;
  // The state the records checkpoint and the frames behind it give, or none
  // (the reason in `why`) when the file is not taken.
  // `covered`: the journal length and modification time it covers.
  // `adopt`, when given, takes what the file says of its records' origins,
  // the journal file the read checked it against and the length it covers,
  // before the frames behind that length are replayed, and returns what is
  // told of them (or null).
  using AdoptOrigins =
      std::function<RecordOriginSink*(CheckpointOrigins&&, std::unique_ptr<File> journal, uint64_t covered)>;
  Result<std::optional<LoadedState>> load_from_records_checkpoint(std::string& why,
                                                                  std::pair<uint64_t, int64_t>* covered = nullptr,
                                                                  const AdoptOrigins& adopt = {}) const;
  // Keeps a copy of the damaged journal, then leaves out the walk's skipped
  // ranges and everything after its last whole frame.
  Status repair_damage(File& file, uint64_t size, const JournalWalk& walk);

  fs::path dir_;
  fs::path journal_path_;
  fs::path snapshot_path_;
  StoreKey key_;
  Env& env_;
  // Taken before writer_mu_, never waited for while it is held (a batch's
  // reservation only tries it, see CompactInstead).
  std::mutex compaction_mu_;
  mutable std::mutex writer_mu_;
  std::unique_ptr<BufferedWriter> writer_;  // null once closed
  // Reserved batches whose payload is being written (under writer_mu_), and
  // the condition their completions signal.
  size_t reserved_in_flight_ = 0;
  mutable std::condition_variable reserved_done_;
  // A compaction is copying the frames behind its cut: no room is reserved
  // meanwhile (under writer_mu_).
  bool compacting_ = false;
  // Set by close(): the journal is not this object's to write any more (its
  // directory may be another store's by now), so nothing reopens it, not
  // even a compaction. A writer dropped by a failed cut-back is not closed
  // in this sense: a compaction writes the journal anew and reopens it.
  bool closed_by_caller_ = false;
  // What compact_if_grown() measures by (under writer_mu_): the length of the
  // records part the last compaction wrote (0: none known), and the payload
  // bytes and records of the mutation batches written since the open.
  uint64_t compacted_length_ = 0;
  uint64_t batch_record_bytes_ = 0;
  uint64_t batch_records_ = 0;
  // Where the mutation batch with the most records written into this
  // journal begins (the last of them), and its records; none since the
  // journal was last written anew. Known for a batch in plain form.
  struct LargestBatch {
    uint64_t at = 0;
    size_t records = 0;
  };
  std::optional<LargestBatch> largest_batch_;
  Repair repair_;
  std::optional<uint64_t> header_rewritten_;
  // The open created the journal, or wrote its header anew.
  bool journal_created_ = false;
  mutable std::mutex check_mu_;  // guards check_ (the pointer)
  mutable std::shared_ptr<RecordsCheckpointCheck> check_;
  std::mutex settle_mu_;  // one settlement of the check at a time
  mutable std::mutex reload_mu_;
  std::optional<Reload> reload_;
  HeldRecords held_records_;
  mutable std::mutex notices_mu_;
  std::vector<Notice> notices_;
  fs::path records_checkpoint_path_;
  std::optional<std::string> records_checkpoint_rejected_;
  // The file on disk is one the open did not take (or took, then replayed
  // the journal whole after all): settle_unused_records_checkpoint()'s.
  bool records_checkpoint_unused_ = false;
  // The journal length and modification time the records checkpoint on
  // disk covers, when the open took it and nothing rewrote the journal or
  // removed the file since (0: none).
  std::atomic<uint64_t> records_checkpoint_covered_{0};
  int64_t records_checkpoint_modified_ = 0;
  // Between open_for_replay() and finish_open(): the journal, opened for
  // writing, and its size then.
  std::unique_ptr<File> opening_;
  uint64_t opening_size_ = 0;
};

// One record from a whole frame payload; whitespace may follow the object,
// anything else fails ("trailing characters").
Result<Record> decode_record_payload(std::string_view payload);

}  // namespace vesk
