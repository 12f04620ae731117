// SDR index: an inverted index from SDR positions to the records whose SDR
// holds them, and the SDR search.
//
// Each indexed record id gets a 32-bit document number (handed out in
// increasing order, never reused); each position owns a Roaring bitmap of
// document numbers. The index is saved to and loaded from the "index"
// directory (sdr_index_format.h) and is the only search index kept on disk.
//
// New records are posted in batches: insert() queues a new document, and
// once kPostBatch documents are queued a thread of the index posts them,
// position range by position range (so the lists are visited in address
// order, not in the random order of one record's positions), while the
// inserts go on. Every reader posts what is queued first, so the queue is
// never visible.
//
// Memory. A record posts one document number in each of its ~3,000-4,000
// positions, so postings dominate. Each position's postings are a
// PostingList (posting_list.h): chunks by the numbers' high 16 bits, with a
// small buffer that batches the appends of new records, whose numbers are
// always the largest yet; the chunks live in the index's own PostingMemory
// (posting_memory.h); those that appends no longer reach move to a mapped
// file as the store grows (spill_finished()). The index keeps no record's
// SDR: a removal asks every list, which is rare beside the search and the
// store road. A record whose content changes is reposted under a new
// number instead (repost()).
//
// Locks: `ids_mu_` (id map, reverse map, next document number) before
// `bitmaps_mu_` before `queue_mu_`. A new document takes `ids_mu_` and
// `queue_mu_`; re-insert, repost and remove take all three for writing; save takes
// the first two for reading; the search takes each alone, one at a time. A
// reader that finds a queue takes `bitmaps_mu_` for writing just to post it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/batch_lookup.h"
#include "index/doc_names.h"
#include "index/index_file_io.h"
#include "index/posting_list.h"
#include "index/sdr_count.h"
#include "index/sdr_encoder.h"
#include "base/status.h"
#include "base/env.h"
#include "model/scored_record.h"
#include "storage/crypto.h"
#include "storage/packed_sdr.h"

namespace vesk {

struct LoadedSdrCheckpoint;
struct SdrCheckpointEnd;
struct SdrFilesIdentity;
class SdrCheckpointIdSink;

class SdrIndex {
 public:
  // An index in memory only: save and load fail.
  SdrIndex();
  // index_dir: the store's "index" directory, where save and load work,
  // through `env`.
  SdrIndex(std::string index_dir, Env& env);
  ~SdrIndex();
  SdrIndex(const SdrIndex&) = delete;
  SdrIndex& operator=(const SdrIndex&) = delete;

  // Adds the record's positions. A new id gets the next document number (an
  // empty SDR too); an indexed id keeps its number and gains the positions.
  void insert(std::string_view id, const SharedSdr& sdr);
  // Removes the record from the maps and from every bitmap; bitmaps left
  // empty stay. An id that is not indexed is left alone.
  void remove(std::string_view id);
  // Removes the record from the maps and from the lists of the given
  // positions only: for a writer that knows every position the record may
  // be posted under (a delete), where remove() would ask every list. A list
  // it did not name keeps the number, which no search resolves any more.
  void remove(std::string_view id, std::span<const uint16_t> positions);
  // The same as remove(id, positions) to every reader, but the number is
  // marked replaced, as repost() marks an old number, instead of being taken
  // out of the lists there and then: it leaves them with the other replaced
  // numbers in one pass over the index (before a save at the latest). For a
  // pass that removes records one after another from long lists (the merges
  // of a consolidation), where each removal would rewrite a block of every
  // list it names.
  void remove_later(std::string_view id, std::span<const uint16_t> posted_under);
  // Takes a document number out of every list (a purge, once the record is
  // gone: whatever posting a removal by positions missed).
  void remove_document(uint32_t d);
  // remove() of many ids at once. Beyond a few dozen, every list is read
  // once and rewritten without them, where one remove() per id would ask
  // every list once per id (a decay that archives most of a large store).
  void remove_many(std::span<const std::string> ids);
  // Gives the record new positions, as remove() then insert() would: an
  // indexed id gets the next document number, posted under `sdr` like a new
  // record's; its old number is marked replaced instead of being taken out
  // of the lists one by one (a list holding it would be rewritten in its
  // middle, and the lists grow with the store). Every reader skips replaced
  // numbers; they leave the lists in one pass over the index once there are
  // more than kReplacedMax + 1/8 of the indexed ids, and before a save, so
  // the files hold what remove() and insert() would have left. An id that is
  // not indexed is inserted. `posted_under`: the positions the old number
  // is posted under as far as the caller knows; the search subtracts the
  // replaced numbers from a list's size when it picks the rarest lists, so a
  // wrong guess only skews that choice, until the next purge.
  void repost(std::string_view id, const SharedSdr& sdr, std::span<const uint16_t> posted_under);
  static constexpr size_t kReplacedMax = 1024;

  // Writes index_manifest.json and sdr.idx into the index directory, plain
  // also in an encrypted store. Each is written to a temporary file with
  // ".tmp" appended to its name and forced to stable storage; only when both
  // are complete is sdr.idx.tmp renamed over sdr.idx, then the manifest over
  // its target. On failure the temporary files are removed and a target
  // whose rename had not happened keeps its old content. When the index has
  // not changed since this object loaded or saved both files, they already
  // hold its state and nothing is written.
  Status save() const;
  // Loads both files when both exist (otherwise does nothing). A malformed
  // manifest changes nothing; a damaged sdr.idx keeps the records read before
  // the damage. A manifest or bitmap that breaks the index's invariants
  // (repeated document numbers, numbers at or above next_doc_id) leaves the
  // index empty. Every failure is returned.
  Status load();
  // Empties the index: no records, no postings, document numbers from 0.
  void clear();

  // Makes the scratch of a search ready, sized for `documents` (a search
  // takes it on its thread's first search instead of making its own;
  // base/scratch_shelf.h).
  static void stock_search_scratch(size_t documents);

  // The checkpoint "sdr.ckpt" (sdr_checkpoint_format.h): a cache of the
  // index files in the form load() builds, at `file`. Set before load(),
  // which then takes the index from it when it was made from the index files
  // as they are; when it is there but not taken, load() removes it, loads
  // the index files, and checkpoint_rejected() says why. Without a call,
  // there is no checkpoint. In a store with a `key`, the file is
  // authenticated under it (checkpoint_auth.h), and one it did not make is
  // not taken.
  void set_checkpoint_file(std::string file, StoreKey key = nullptr) {
    checkpoint_ = std::move(file);
    checkpoint_key_ = std::move(key);
  }
  const std::optional<std::string>& checkpoint_rejected() const { return checkpoint_rejected_; }
  // Writes the checkpoint from memory when the index files hold the index
  // (they were saved or loaded since its last change) and the checkpoint
  // does not already. On failure no checkpoint is left.
  //
  // When the file there is one this object loaded or wrote, and the index
  // changed since only by new documents, a part is appended to it instead
  // (sdr_checkpoint_format.h): the new ids, and the chunks from the first
  // new number's key on of the lists that took one; unless the parts would
  // then add up to more than a share of the file's first part, which is
  // then written whole again. What changed is this object's own account
  // (the positions its posting touched since), never the file's.
  Status save_checkpoint() const;
  // Rests the index on its checkpoint, written by save_checkpoint(): the
  // lists' chunks then point into the file's mapped bytes, which the kernel
  // pages in as searches touch them and may drop again, instead of a few
  // hundred megabytes of heap at 100,000 records. Searches answer as
  // before. Taken only while the checkpoint holds the index (nothing
  // posted, replaced or removed since it was written); otherwise nothing
  // changes and the error says why. For a store that is closing, whose
  // index may only be read.
  //
  // A checkpoint this object has just written is not parsed again: the
  // writer noted where each list's chunks went, so the file is only checked
  // to be the one written (size, header, the index files it names, every
  // section's checksum) and the id map stays as it is. Otherwise it is read
  // back whole and checked, as load() would at an open.
  Status rest_on_checkpoint();
  // Removes the checkpoint: before save() writes the index files anew
  // (unless a part is to follow them, see save_checkpoint()), and
  // before any removal from the index returns (its postings derive from the
  // removed record's text). Best effort: a failure is tried again at the
  // next removal.
  void drop_checkpoint() const;

  // Finished chunks out of the heap. Appends only ever reach the chunk of
  // the largest key (65,536 document numbers to a key), so once the numbers
  // posted have gone kSpillLag into a new key, the lists' chunks of the keys
  // below change only by a removal or a repost, which are rare: those still
  // in heap blocks of their own are copied into a file in the index
  // directory, which is then mapped, and the lists point at the copies
  // (lent to PostingMemory, as a loaded checkpoint's). The file's name is
  // removed as soon as it is mapped, so its bytes last as long as the
  // mapping and no longer (a kill between the two leaves a temporary name,
  // which the next open removes). The kernel pages them in as searches
  // touch them and may drop them again, where the heap held them for good:
  // at 100,000 records two thirds of the postings. Searches answer the
  // same. Any failure (no room on the disk, a change of the lists while the
  // file was written) leaves the chunks where they were. Done once per key,
  // by the poster thread after a batch; returns the number of chunks moved.
  size_t spill_finished();
  static constexpr uint32_t kSpillLag = 2048;
  // The bytes of chunks moved so far (for tests and tuning).
  uint64_t spilled_bytes() const { return spilled_bytes_.load(std::memory_order_relaxed); }

  // The same two operations on byte streams.
  Status save_to(ByteSink& manifest, ByteSink& sdr_idx) const;
  Status load_from(std::string_view manifest, ByteSource& sdr_idx);

  // The whole state in plain containers, for inspection and tests.
  struct Contents {
    uint32_t next_doc_id = 0;
    std::map<std::string, uint32_t> id_map;
    std::map<uint32_t, std::string> reverse;
    std::map<uint16_t, std::vector<uint32_t>> bitmaps;  // emptied bitmaps included
    bool operator==(const Contents&) const = default;
  };
  Contents contents() const;
  std::optional<uint32_t> doc_of(std::string_view id) const;
  // For each id, 1 when the index holds no document for it, else 0: one
  // take of the lock for the whole list, where a doc_of() per id from
  // several threads would pass the lock's word between their caches.
  void find_missing(std::span<const std::string* const> ids, uint8_t* missing) const;
  // Whether the index holds exactly `n` ids, each of which `known` accepts.
  // `known` is called on the pool's threads with a part of the ids at a
  // time (an id may come more than once), under the id map's lock (for
  // reading). The ids are read through the reverse map's vector, a range of
  // numbers to each thread: for a question about every id, cheaper than a
  // lookup of each, and than a walk of the id map's nodes.
  bool holds_just(size_t n, const std::function<bool(std::span<const std::string* const>)>& known) const;
  size_t size() const;

  // The documents posted under a position, ascending (for tests). A copy
  // taken under the lock: the poster thread may change the list as soon as
  // the lock is released, so no reference to it is handed out.
  std::vector<uint32_t> postings(uint16_t position) const;

  // A batch is sealed for the poster thread once kPostBatch new documents
  // are queued: as many as a place in a batch can number (it is kept in a
  // byte), since posting a batch touches each list it appends to once, and
  // with a few thousand positions a text nearly every list is touched by
  // every batch. While the poster is still busy with earlier ones, up to
  // kSealedMax sealed batches wait for it; past that the inserter posts
  // them all itself. The room lets the poster fall behind for a while
  // (another process takes its core, its lists move their chunks) without
  // the storing thread doing its work: each waiting document holds its SDR
  // (about 7 KB for a 200-character text), so the room is some megabytes.
  static constexpr size_t kPostBatch = 256;
  static constexpr size_t kSealedMax = 4;

 private:
  friend class SdrSearch;
  void clear_locked();
  // Sets the id map and the next document number of an emptied index, after
  // checking that every number is below `next` and given once; the caller
  // holds ids_mu_ and bitmaps_mu_ for writing. The ids' strings are moved
  // into the map when they pass.
  Status set_ids_locked(uint32_t next, std::vector<std::pair<std::string, uint32_t>>& ids);
  // An id map and reverse map filled as set_ids_locked fills the index's,
  // with the same checks, a part of the ids at a time: from a checkpoint's
  // sections as its reader passes them (load_checkpoint).
  class IdFiling;
  // Makes the filed ids the index's, as set_ids_locked would have set them;
  // the caller holds ids_mu_ and bitmaps_mu_ for writing.
  Status take_ids_locked(IdFiling& filed);
  // load() from the checkpoint; an error says why it was not taken.
  Status load_checkpoint();
  // The checkpoint read and checked against the index files; its ids go to
  // `ids` when given.
  Result<LoadedSdrCheckpoint> read_checkpoint(SdrCheckpointIdSink* ids = nullptr) const;
  // Replaces the index with the checkpoint's, whose ids are in `filed` when
  // given; the caller holds ids_mu_ and bitmaps_mu_ for writing. A failure
  // leaves the index empty.
  Status take_checkpoint_locked(LoadedSdrCheckpoint& loaded, IdFiling* filed = nullptr);
  PostingList& list_for_insert(uint16_t p) const {
    present_[p >> 6] |= uint64_t{1} << (p & 63);
    return lists_[p];
  }
  // The queue. New documents are queued in `filling_`; a full queue is
  // sealed (moved to the back of `sealed_`) and posted by the poster thread,
  // front first, while the next one fills. Queued documents are ascending and above every posted
  // one. To post a batch, its postings are first sorted into 256 buckets by
  // the high byte of the position (a record's positions are ascending, so
  // each is a run of appends to one bucket). An entry is the document's
  // place in the batch (high byte) and the low byte of the position; each
  // bucket is in batch order.
  struct QueueBucket {
    uint16_t* entries = nullptr;
    uint32_t size = 0;
    uint32_t cap = 0;  // kept from batch to batch
  };
  struct FreeBuckets {
    void operator()(QueueBucket* b) const;
  };
  struct QueueBatch {
    QueueBatch();
    void add(uint32_t doc, const Sdr& sdr);
    std::vector<uint32_t> docs;
    std::unique_ptr<QueueBucket[], FreeBuckets> buckets;  // 256
  };
  struct Queued {
    uint32_t doc;
    SharedSdr sdr;  // strictly ascending, not empty
  };
  // Queues a new document d (the largest number yet) for posting; the
  // caller holds ids_mu_ for writing, which is released.
  void queue_new(std::unique_lock<std::shared_mutex> ids, uint32_t d, const SharedSdr& sdr);
  // Marks d, posted under `posted_under` as far as the caller knows,
  // replaced; purges once there are too many. Under ids_mu_ and bitmaps_mu_
  // held for writing.
  void mark_replaced_locked(uint32_t d, std::span<const uint16_t> posted_under);
  // Whether d is a replaced number still in the lists; under bitmaps_mu_.
  bool replaced(uint32_t d) const {
    const size_t w = d >> 6;
    return w < replaced_bits_.size() && (replaced_bits_[w] >> (d & 63) & 1);
  }
  // Takes every replaced number out of the lists; the caller holds ids_mu_
  // and bitmaps_mu_ for writing.
  void purge_replaced_locked() const;
  // Rewrites every list that holds a number `drop` is true for without
  // those numbers; the caller holds bitmaps_mu_ for writing, the queue posted.
  template <class Drop>
  void rewrite_lists_without(Drop&& drop) const;
  // Posts queued documents; the caller holds bitmaps_mu_ for writing, and
  // nothing else changes them meanwhile.
  void post_batch_locked(const std::vector<Queued>& queued) const;
  // Posts the sealed batches in order, each under bitmaps_mu_ taken for
  // writing on its own; the caller holds no lock of the index.
  void post_sealed() const;
  // Posts the sealed batches in order, then the filling one; the caller
  // holds bitmaps_mu_ for writing.
  void post_all_locked() const;
  // Posts everything queued, if anything is, taking bitmaps_mu_ for
  // writing; readers call it before they take the lock for reading.
  void post_queued() const;
  // Starts the poster thread unless it runs; whether it runs. Under queue_mu_.
  bool poster_running_locked();
  void poster_loop();
  bool present(uint16_t p) const { return present_[p >> 6] >> (p & 63) & 1; }
  template <class F>
  void for_each_present(F&& f) const;
  // Takes `d` out of every list; the caller holds bitmaps_mu_ for writing.
  void remove_from_every_list(uint32_t d);
  template <class F>
  void remove_with(std::string_view id, F&& take_out);

  std::string dir_;
  Env* env_ = nullptr;  // null: in memory only

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using IdMap = std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>>;
  mutable std::shared_mutex ids_mu_;
  IdMap id_map_;
  DocNames reverse_;  // to the keys of id_map_
  uint32_t next_doc_id_ = 0;

  mutable std::shared_mutex bitmaps_mu_;
  struct FreeLists {
    void operator()(PostingList* l) const;
  };
  mutable PostingMemory memory_;  // the lists' chunks
  std::unique_ptr<PostingList[], FreeLists> lists_;  // one per position
  // Bit p set = position p has a bitmap (maybe emptied). Mutable, like the
  // queue below: posting the queue changes no contents a reader can see.
  mutable uint64_t present_[1024] = {};
  // Lock order: ids_mu_, bitmaps_mu_, queue_mu_. A new document is queued
  // under ids_mu_ and queue_mu_ alone, so stores go on while a batch is
  // posted; the poster takes bitmaps_mu_, then the front sealed batch out of
  // the queue under queue_mu_, and posts it before it lets bitmaps_mu_ go,
  // so whoever takes bitmaps_mu_ next finds every document either posted or
  // still queued.
  mutable std::mutex queue_mu_;
  mutable std::condition_variable poster_wake_;
  mutable std::vector<Queued> filling_;
  mutable std::deque<std::vector<Queued>> sealed_;
  mutable QueueBatch batch_;  // the buckets of the batch being posted, under bitmaps_mu_
  mutable std::atomic<uint32_t> unposted_{0};  // queued documents not yet posted
  std::thread poster_;
  bool poster_failed_ = false;  // the thread could not be started: post inline
  bool stopping_ = false;
  mutable uint64_t version_ = 0;  // changes with every change of the postings
  // The replaced document numbers still in the lists, and the same as a
  // bit set; changed under ids_mu_ and bitmaps_mu_ both, read under either.
  // Mutable: purging them changes no contents a reader can see.
  mutable std::vector<uint32_t> replaced_;
  mutable std::vector<uint64_t> replaced_bits_;
  // By position, how many replaced numbers its list holds (65,536 counters,
  // made at the first repost); null while there are none.
  mutable std::unique_ptr<uint32_t[]> replaced_in_;
  // A list's size without its replaced numbers; under bitmaps_mu_.
  uint32_t live_cardinality(uint16_t p) const {
    const uint32_t card = lists_[p].cardinality();
    return replaced_in_ ? card - std::min(card, replaced_in_[p]) : card;
  }
  // Under ids_mu_: counts every change of the id map or the postings, so a
  // save can tell that the files it last loaded or wrote still hold the
  // index (files_edits_, or kFilesDiffer).
  static constexpr uint64_t kFilesDiffer = UINT64_MAX;
  uint64_t edits_ = 0;
  mutable std::atomic<uint64_t> files_edits_{kFilesDiffer};
  // The checkpoint's path ("" for none) and the store's key (null for a
  // plain store), the edits_ it holds (or kFilesDiffer), whether the file
  // may be there, and why load() did not take it.
  std::string checkpoint_;
  StoreKey checkpoint_key_;
  mutable std::atomic<uint64_t> checkpoint_edits_{kFilesDiffer};
  mutable std::atomic<bool> checkpoint_may_exist_{true};
  std::optional<std::string> checkpoint_rejected_;
  // The bytes of the checkpoint the lists were loaded from or rest on, and
  // of the files spill_finished() moved chunks to, which exact chunks point
  // into (lent to PostingMemory); kept until the lists are released
  // (clear_locked, the destructor) or rest on a newer checkpoint. Under
  // bitmaps_mu_.
  std::vector<std::unique_ptr<FileView>> views_;
  void take_back_views_locked();
  // Whether `p` lies in one of views_; under bitmaps_mu_.
  bool in_views_locked(const void* p) const;
  // Gives back the pages of views_ a reader mapped (a save reads every
  // chunk); the page cache keeps them. Under bitmaps_mu_.
  void release_view_pages_locked() const;
  // For spill_finished(): the batches posted (version_ less these counts the
  // other changes of the lists) and the largest number posted, under
  // bitmaps_mu_; the last key spilled below (0: none since the index was
  // emptied); one spill at a time.
  mutable uint64_t post_batches_ = 0;
  mutable std::atomic<uint32_t> last_posted_{0};  // written under bitmaps_mu_
  std::atomic<uint32_t> spill_key_done_{0};
  std::mutex spill_mu_;
  std::atomic<uint64_t> spilled_bytes_{0};
  // Where the last checkpoint this object wrote put each list's chunks, for
  // rest_on_checkpoint(); under placed_mu_. Dropped once used, or replaced
  // by the next write.
  struct Placement;
  struct FreePlacement {
    void operator()(Placement* p) const;
  };
  mutable std::mutex placed_mu_;
  mutable std::unique_ptr<Placement, FreePlacement> placed_;
  // The checkpoint file as this object last loaded or wrote it (null: none
  // it knows of), under placed_mu_; whether every change of the index since
  // was a new document; and the positions whose lists took one since, a
  // bit each, under bitmaps_mu_ (reset while nothing can be posted).
  mutable std::shared_ptr<const SdrCheckpointEnd> checkpoint_end_;
  mutable std::atomic<bool> only_new_documents_{false};
  // save() replaced the index files and left the file for a part to follow.
  mutable std::atomic<bool> part_pending_{false};
  mutable uint64_t grown_[1024] = {};
  // The checkpoint's end, and a part may follow it: under ids_mu_.
  std::shared_ptr<const SdrCheckpointEnd> part_may_follow_locked() const;
  // Appends a part after `end` (save_checkpoint); under ids_mu_ and
  // bitmaps_mu_ for reading, the queue posted. `started`: whether anything
  // was written (a failure before leaves the file as it was).
  Status append_checkpoint_part(const SdrCheckpointEnd& end, const SdrFilesIdentity& files,
                                std::span<const uint16_t> grown, uint64_t edits, bool& started) const;
  // A new checkpoint end, every change since to be accounted from here.
  void checkpoint_ends_at(std::shared_ptr<const SdrCheckpointEnd> end) const;
  // rest_on_checkpoint() from a placement.
  Status rest_on_placement(Placement& placed);
};

// The record log's SDRs of a batch of record ids (its entry cache).
using SdrLookup = BatchLookup<PackedSdr>;
// The candidate records of a batch of ids (RecordLookup's, id by id).
using RecordBatchLookup = BatchLookup<Record>;
// The record id the store's id map keeps under a key, or null.
using IdMapLookup = std::function<const std::string*(std::string_view key)>;

// What one pass of the search used, for tests and tuning.
struct SdrSearchPass {
  size_t budget = 0;
  size_t bitmaps = 0;     // posting bitmaps counted
  size_t candidates = 0;  // documents rescored
  size_t resolved = 0;    // candidates with a record id
  size_t hits = 0;
};

// The SDR search: encodes the query (general range, folded), counts the
// query's rarest posting bitmaps per document, rescores the best-counted
// documents by Tanimoto similarity against the SDR the record log keeps for
// them, widens while too few visible hits were found, and returns at most
// top_k hits in the recall order. Hits are under the record id the id map
// resolves an indexed id to. The caller holds the read locks of the records
// map, the id map and the record log's entry cache.
RankedList collect_sdr(const SdrEncoder& encoder, const SdrIndex& index, const SdrLookup& log_sdrs,
                       const IdMapLookup& id_map, const RecordBatchLookup& records, std::string_view query, size_t top_k,
                       std::span<const std::string> namespaces, std::vector<SdrSearchPass>* trace = nullptr);

}  // namespace vesk
