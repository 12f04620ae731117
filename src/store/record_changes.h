// RecordChanges: the one seam through which a record enters, changes in or
// leaves an open store.
//
// Every writer of the record map (the store road, the duplicate touch, the
// open, the access-control setter, and every later writer) hands its change
// to this object, which applies it in one fixed order:
//
//   1. durable first: a new record's record log entry, then its journal
//      frame (an insert, with the patch list of the links other records get
//      to it in the same write; a full-record write; a removal; one forced
//      record batch, patch list, or mutation batch with the patch list of
//      the records changed only in metadata or typed links, for several
//      records);
//   2. the record map, and with it the duplicates table, the recall index
//      and the metadata value index;
//   3. the search indexes and side tables: n-gram, terms, tags, the SDR index,
//      the id map, the record SDRs and the substring index;
//   4. with the record map's lock released: the stored embedding, the audit
//      entries, then both recall caches cleared.
//
// Steps 1 to 3 of a change run under the record map's write lock (a Batch
// holds it), so writers never interleave and a reader sees a record either
// before a change or after it, together with the tables that describe it.
// A change that cannot be journaled changes nothing: its one undo is taking
// back the record log entry that a new record wrote in step 1.
//
// What a replacement re-indexes follows what changed: content (n-gram,
// terms, substrings, duplicates), namespace (terms), tags (tags), level, namespace and
// validity (recall index), vesk_id (id map), the indexed metadata values
// (metadata value index). The SDR postings, the record SDRs and the stored
// embedding follow a new content only when the writer hands their
// ContentRefresh (an update does); the record log entry always describes
// the content a record was stored with.
//
// One change goes through the seam without being journaled: a rollback to a
// labelled snapshot (restore_all) replaces the records in memory only, so a
// reopen shows the journaled records again.
//
// One writer stays outside the seam by design: recall's bookkeeping
// (activation counts and strength, co-activation links, recall/activation.h,
// and the links of an ended session) changes under the record map's write
// lock only fields that no table indexes but the structural relation index
// and the reverse link index, which it warns through
// RecordState::find_for_link_change; the next flush journals the changed
// records as one batch (none after a rollback: RecallState::rolled_back).
//
// The embedding step runs after the lock is let go because it may call the
// caller's embedding function and append to and compact the embedding
// files; a vector that meanwhile outlives its record is dropped at the next
// open, which keeps only vectors of known records.
//
// The seam also keeps the tag-link cache of the store road
// (write/tag_link_cache.h): the associative links that new records of one
// namespace and first tag all make, right only while the map and the tag
// index change by new records' inserts and by replacements it is told of
// (Batch::replace tells it before the map and indexes change,
// write/store_links.h). Its stamp is the number of write handles given out
// of the record map and of the tag index (Guarded::write_count) by which
// the cache was right: every change of either takes one, inside the seam or
// not. A batch that says it keeps the cache (Batch::keeps_tag_links) and
// changed nothing but by inserting new records and replace() carries the
// stamp over its own handles; any other handle leaves the stamp behind, and
// the cache is cleared when next asked for.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "audit/audit_action.h"
#include "base/gated_env.h"
#include "base/lifecycle_gate.h"
#include "base/side_worker.h"
#include "base/status.h"
#include "index/sdr_encoder.h"
#include "index/substring_trigrams.h"
#include "index/term_tokenizer.h"
#include "model/journal_patch.h"
#include "model/metadata_value_index.h"
#include "model/record.h"
#include "model/record_undo.h"
#include "storage/audit_journal.h"
#include "storage/cognitive_store.h"
#include "storage/vesk_storage.h"
#include "store/recall_state.h"
#include "store/record_state.h"
#include "store/search_indexes.h"
#include "store/text_filings.h"
#include "write/tag_link_cache.h"

namespace vesk {

class TextIndexBuild;

class RecordChanges {
 public:
  // The parts of the store object a change touches.
  struct Parts {
    RecordState& records;
    SearchIndexes& indexes;
    RecallState& recall;
    CognitiveStore& journal;
    VeskStorage& storage;
    AuditJournal* audit = nullptr;  // null while the store opens
    // The store's writers under way, which its close waits for; null while
    // the store opens (no close can begin then).
    LifecycleGate* lifecycle = nullptr;
  };

  // A new record, with what its writer computed before taking any lock.
  struct NewRecord {
    Record record;
    // In the level's range: posted in the SDR index and kept in the record
    // log entry.
    SharedSdr sdr;
    // In the general range: the record SDRs table.
    SharedSdr general_sdr;
    // The two packed, when the writer packed them: the log entry shares
    // `packed`, the record SDRs table `general_packed` (kept instead of
    // `general_sdr`). Null: the log entry packs its own copy.
    SharedPackedSdr packed;
    SharedPackedSdr general_packed;
    // The content's n-gram signature, when the writer made it (null: the
    // n-gram index signs the text itself). The writer's own: it outlives the
    // insert, which reads it only while it runs.
    const NgramIndex::TextSignature* signature = nullptr;
    // Packs `sdr` and `general_sdr` (once when they are the same list) into
    // the two above, with no lock held.
    void pack_sdrs();
    // Called once the record is in the map and every lock is released (it
    // may call the caller's Python embedding function); the vector it gives,
    // if any, is stored.
    std::function<std::optional<std::vector<float>>()> embed;
    // The other half of the new record's links, on records the map holds
    // (write/store_links.h): journaled as one patch list frame right behind
    // the record's own frame, in the same write and likewise not forced, so
    // that both land or neither; applied to the map with the record.
    std::vector<RecordPatch> back_links;
  };

  // What describes a record's new content besides its text, computed by
  // the writer with no lock held: the SDR in the level's range (replaces
  // the record's SDR postings), the SDR in the general range (the record
  // SDRs table), and the embedding call made once the lock is released (a
  // null call removes the stored vector, which would describe the old text).
  struct ContentRefresh {
    SharedSdr sdr;
    SharedSdr general_sdr;
    std::function<std::optional<std::vector<float>>()> embed;
  };

  class Batch;

  // Starts the text filing thread where it pays (store/text_filings.h).
  explicit RecordChanges(Parts parts) : parts_(parts), text_filings_(parts.indexes) { text_filings_.start(); }
  RecordChanges(const RecordChanges&) = delete;
  RecordChanges& operator=(const RecordChanges&) = delete;

  // Runs `f(Batch&)` holding the record map's write lock, then finishes what
  // the batch changed (step 4) with the lock released, also when `f` fails.
  // All of it under a hold of the store's lifecycle gate: once a close has
  // begun, `f` is not run and the change fails with "Storage is closed"
  // (a change whose result cannot say so returns it empty: nothing
  // changed), so that no change lands beside the close's writes or after
  // them.
  template <class F>
  std::invoke_result_t<F, Batch&> apply(F&& f);

  // How many new records took their associative links from the tag-link
  // cache (for tests and profiles).
  uint64_t tag_link_hits() const {
    auto map = parts_.records.records.read();
    return tag_links_.hits();
  }

  // Fills every table and index from the records loaded at open: n-gram,
  // terms, tags, id map, duplicates and recall index from the map, side by
  // side; then, once `sdr_index_ready` has returned (the open waits there for
  // the SDR index files it reads meanwhile), the SDR index with every record
  // it lacks, from the SDRs the record log keeps, unless `sdr_index_ready`
  // returned true: the index is known to hold just the records. Only while
  // the store object is not shared yet. The n-gram, term and substring
  // indexes are taken from `text_indexes` when the open built them early,
  // and built the same way here otherwise (text_index_build.h).
  // `tables_built`, when given, is called once the tables built on this
  // thread are done, before the wait for the text indexes.
  void load_all(const std::function<bool()>& sdr_index_ready, TextIndexBuild* text_indexes = nullptr,
                const std::function<void()>& tables_built = {});

  // Rollback to a labelled snapshot (record_restore.cc): `entries`, in file
  // order, become the records held, a later entry of an id replacing an
  // earlier one, and every table kept in place of a scan of the map is
  // rebuilt from them: duplicates, recall index, metadata value index,
  // n-gram, tags and id map (an id map entry per vesk_id, the later entry
  // winning). Built aside first, then swapped in under the write locks of
  // the record map, the duplicates, the recall index, the n-gram index, the
  // tag index and the id map, taken in that order; both recall caches are
  // cleared before they are let go, so a reader sees the old records or the
  // new ones, never a mixture.
  //
  // Memory only, by design: nothing is journaled, logged or audited, and a
  // reopen shows the records as they were before. The term index, the SDR
  // index, the record SDRs and the stored embeddings stay as they were;
  // recall looks every candidate they name up in the map and drops what it
  // does not find. A table added to RecordState or SearchIndexes that
  // stands in for a scan of the map is rebuilt here too.
  void restore_all(std::vector<Record> entries);

  // A maintenance pass over the whole map made on a copy, so that writers
  // wait only for its journal batch, not for the pass: the change of
  // Batch::rewrite_all, with the record map's lock held only to copy the map
  // and to find what changed (its read lock) and to apply the result (its
  // write lock, in a Batch). One copy is made, not two: the map itself is
  // what the pass started from, but for the records a watch
  // (record_change_watch.h) names as changed since the copy, of which it
  // keeps the form the copy holds.
  //
  //   1. a copy of the map as it was when a watch started, made a few
  //      thousand records per hold of the read lock (copy_in_parts); with
  //      no lock held, `pass` changes and removes records of the copy in
  //      place (it adds none) and returns the ids it took out; then
  //      `after_pass`, when given, reads the copy as the pass left it;
  //   2. the records of the copy that differ from the map's, compared side
  //      by side on the worker threads, a few thousand per hold of the read
  //      lock;
  //   3. with no lock held, the length of the journal text of the changed
  //      records, counted on the worker threads (the text is not kept), the
  //      journal's check of the records an open took from the records
  //      checkpoint, and the apply's lists of changes and frames as they
  //      stay unless a writer touches a changed record by then;
  //   4. under the write lock, the changed records the watch does not name
  //      (and those a writer put back as the copy holds them, worked out
  //      again), and the removed ids it does not name, make one forced
  //      mutation batch (kind
  //      6, in the pass journal form; the removed ids only when
  //      `journal_removals`), of the length counted in step 3 but where a
  //      writer came in between, whose room the journal reserves
  //      (CognitiveStore::reserve_record_mutations_of); then the map and the
  //      tables follow as for rewrite_all, each table on a thread of its
  //      own. A failed reservation changes nothing and returns the
  //      journal's error;
  //   5. with no lock held, the batch is made a few blocks at a time and
  //      written into its room while writers go on, their frames landing
  //      behind it: each record in the pass's form, read from the map under
  //      its read lock a round of blocks at a time, or from the watch for a
  //      record a writer changed since step 4. When it cannot be
  //      written the pass is undone (Batch::undo_copied_pass): but for the
  //      records a writer changed since step 4, which keep the writer's
  //      form and are journaled again whole, the map and the tables are as
  //      they were before step 4, as a reopen finds them; the journal's
  //      error is returned. Where the journal cannot reserve room, step 4
  //      writes the batch whole under the lock, and there is no step 5.
  //
  // A writer meanwhile: with no record changed or removed between the copy
  // and the apply (new records do not count), the whole result applies,
  // exactly the change rewrite_all makes, with the same journal bytes. Otherwise a record changed or
  // removed meanwhile keeps that change and is left out of the pass, its
  // removal too (unless it was put back as the copy holds it; a record
  // holding a NaN never is), and a record stored meanwhile is not part of
  // the pass (as if stored after it). `removed` receives the ids the apply took out of
  // the map, for the caller's index refresh. No audit entry is written. The
  // copy is freed on a thread of its own once the lock is released. An
  // exception from `pass` or `after_pass` leaves the map as it was.
  //
  // The reverse link index, when it waits to be built at its first answer
  // (after an open or a rollback), is built from the map beside the copy
  // and put in place by the apply, brought up to the map first through the
  // watch: built at its first answer instead, the first merge or delete
  // after an open, it would keep writers waiting for a walk of the whole
  // map.
  //
  // `compacts_after`: the caller has the journal compacted once it has grown
  // (CognitiveStore::compact_if_grown) right after this call. When the
  // batch would take the journal past that line, the compaction is made in
  // its place (CognitiveStore::CompactInstead) at step 5, with the pass's
  // records lent as the batch would have been made from them: the journal's
  // bytes are those of the batch and the compaction after it, and a
  // compaction that fails before its new journal is in place undoes the pass
  // as a failed write does.
  Status rewrite_from_copy(const std::function<std::vector<std::string>(RecordMap&)>& pass, bool journal_removals,
                           const std::function<void(const RecordMap&)>& after_pass, std::vector<std::string>& removed,
                           bool compacts_after = false);

  // Returns once the copies earlier passes left to be freed on a thread of
  // their own are freed: a step that builds large temporaries of its own
  // right after a pass (the close's checkpoints) would otherwise hold them
  // beside a whole copy on its way out.
  void wait_until_copies_freed() const;

  // When a write was refused for a record the records checkpoint gave
  // and the journal did not bear out: a batch of its own that puts the
  // journal's copies in memory (Batch::reload_from_journal); nothing
  // otherwise. Every batch does so as it finishes.
  void reload_from_journal();

  // The thread beside the writer that takes independent steps of a store
  // while the writer does the rest (base/side_worker.h); each step is
  // joined before the change that forked it returns.
  SideWorker& side_worker() { return side_; }
  // A second such thread, for the step of a store that reads the most
  // memory, the n-gram novelty check, so that it runs from the road's start
  // beside the text's SDR on the first. Only with kLookAheadProcessors
  // usable processors or more: below that the side thread takes the check
  // too, or the writer does it.
  static constexpr unsigned kLookAheadProcessors = 5;
  SideWorker& look_ahead_worker() { return look_ahead_; }
  // A third, for the packed form of a new record's SDR, made beside the
  // positions on the first.
  SideWorker& packing_worker() { return packing_; }
  // The new records' text filings (store/text_filings.h).
  TextFilings& text_filings() { return text_filings_; }

  // How a pass on a copy holds the record map's read lock while it copies
  // the map: so many records per hold (four times as many when it compares
  // the copy with the map), and `between_holds`, when set, called with no
  // lock held before each hold but the first (of the copy and of the
  // comparison) and before the apply's. Tests set them to make writers come between two holds.
  struct CopyParts {
    size_t records_per_hold = 2048;
    std::function<void()> between_holds;
  };
  void set_copy_parts(CopyParts parts) { copy_parts_ = std::move(parts); }

 private:
  // Records compared with the map's under one hold of its read lock, for
  // each one copied under one: a comparison takes about a fourth of a copy.
  static constexpr size_t kComparedPerCopied = 4;
  // Step 1 of rewrite_from_copy: starts `watch` and copies the map as it
  // was then, `copy_parts_.records_per_hold` records per hold of the read
  // lock. The ids are listed, and the watch started, under the first hold;
  // each part then copies a record the watch names as it was when the watch
  // began (the form the watch keeps) and any other from the map, so that
  // the copy equals one made under a single hold at the watch's start. A
  // record added since is not in it. Should a rollback replace every record
  // meanwhile, the watch starts again and the copy is made under one hold.
  // `build_links`: whether the map's reverse link index waits to be built,
  // as of the watch's start.
  RecordMap copy_in_parts(std::shared_ptr<RecordChangeWatch::Watch>& watch, bool& build_links);

  // What an insert works out from the new record before it changes
  // anything (its journal frames, its trigrams and terms), made on the side
  // thread while the writer appends the record log entry. One writer at a
  // time holds the record map's write lock, so one set is enough; the
  // buffers are reused from one insert to the next.
  struct InsertScratch {
    std::string frame;
    std::string links;
    FoldedTrigrams trigrams;
    TermViews terms;
  };

  // The copies of the map that finished batches handed to a thread of
  // their own to free (Batch::finish) and that are not freed yet. A pass
  // on a copy waits for them before it copies the map, so that a pass made
  // right after another never holds two whole copies at once. Shared with
  // those threads, which may outlive the store.
  struct CopiesBeingFreed {
    std::mutex mu;
    std::condition_variable freed;
    size_t count = 0;
  };
  // Frees the copies on a thread of their own, counted until they are
  // freed (see CopiesBeingFreed).
  void free_copies_aside(std::vector<RecordMap> copies);

  Parts parts_;
  SideWorker side_;
  SideWorker look_ahead_{kLookAheadProcessors};
  SideWorker packing_{kLookAheadProcessors};
  TextFilings text_filings_;
  InsertScratch insert_scratch_;
  CopyParts copy_parts_;
  std::shared_ptr<CopiesBeingFreed> copies_being_freed_ = std::make_shared<CopiesBeingFreed>();
  // The tag-link cache and the write handles of the record map and of the
  // tag index given out by the state it describes (none: the cache is
  // cleared when next asked for). Under the record map's write lock.
  struct TagLinkStamp {
    uint64_t map_writes = 0;
    uint64_t tag_writes = 0;
    friend bool operator==(const TagLinkStamp&, const TagLinkStamp&) = default;
  };
  TagLinkCache tag_links_;
  std::optional<TagLinkStamp> tag_links_stamp_;
};

class RecordChanges::Batch {
 public:
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() { finish(); }

  // A record a pass changed, as it was and as it is.
  struct PassChange {
    const Record* before;
    const Record* next;
  };

  const RecordMap& map() const { return **map_; }
  // The record with exactly this id, or null.
  const Record* find(std::string_view id) const { return (*map_)->find_value(id); }
  // The records of the map, other than `id` itself, that link to `id`
  // (connection, relation type or causal parent), in map order, found
  // through the reverse link index.
  std::vector<const Record*> linkers(std::string_view id) {
    return owner_.parts_.records.reverse_links(*map_).linkers(**map_, id);
  }
  // The map's records by the values of the indexed metadata keys.
  const MetadataValueIndex& by_metadata() const { return owner_.parts_.records.by_metadata(*map_); }
  // The records the structural relation inference links.
  const StructuralRelationIndex& structural() const { return owner_.parts_.records.structural(*map_); }
  // Every structural link of the namespace holds (an inference wrote them).
  void settle_structural(std::string_view namespace_, std::string_view profile_id) {
    owner_.parts_.records.structural(*map_).settle(namespace_, profile_id);
  }
  // The search indexes, for a read under the map's lock (the tag index for
  // the links of a new record).
  const SearchIndexes& indexes() const { return owner_.parts_.indexes; }
  // The tag-link cache, describing the map and the tag index as they stand,
  // or null once this batch has changed anything. `tags`: the caller's hold
  // of the tag index.
  TagLinkCache* tag_links(const Guarded<TagIndex>::ReadHandle& tags);
  // Says that this batch means to change nothing but by inserting new
  // records and replacing held ones (which the tag-link cache follows,
  // write/store_links.h): when it finishes so, the cache stays right past
  // it.
  void keeps_tag_links() { keeps_tag_links_ = true; }

  // A new record under an id the map does not hold (a held id fails with a
  // Runtime error, nothing written: the writer draws another). Fails, with
  // nothing changed, with the record log's or the journal's error.
  Status insert(NewRecord r, std::optional<AuditAction> audit = std::nullopt);
  // The record with next.id becomes `next`. Fails, with nothing changed, for
  // an id the map does not hold ("Record not found: {id}") and with the
  // journal's error.
  Status replace(Record next, std::optional<AuditAction> audit = std::nullopt);
  // The same, for a record whose content the writer re-encoded: the SDR
  // postings, the record SDRs and the stored embedding follow `refresh`.
  Status replace(Record next, ContentRefresh refresh);
  // A new record together with changes to records the map holds: the new
  // record's log entry first, then `changed` in order and the new record last
  // as one record batch (kind 4) forced to stable storage, then the map and
  // every table. Nothing changes in memory unless the batch is written; when
  // it is not, the log entry is taken back and the journal's error is
  // returned wrapped in `journal_failure`. A held id for the new record, or
  // an id of `changed` the map does not hold, fails with nothing written.
  // `n.back_links` must be empty: the other records' halves are in `changed`.
  Status insert_together(NewRecord n, std::vector<Record> changed, std::string_view journal_failure,
                         std::optional<AuditAction> audit = std::nullopt);
  // The record leaves the map and every index; its stored embedding is
  // removed after the lock is released. Fails, with nothing changed, like
  // replace.
  Status erase(std::string_view id, std::optional<AuditAction> audit = std::nullopt);
  // A delete: the record leaves the map and every index, and every link
  // another record holds to it (a connection, its relation type, a causal
  // parent) is cut. The reverse link index names those records; their new
  // forms and the removed id are journaled as one mutation batch (kind 6,
  // in the pass journal form below) forced to stable storage before
  // anything changes, so a failed write changes nothing. Then, as for erase, plus the record log forgets the id
  // in memory (its entry stays in the file); the stored embedding goes
  // after the lock is released. Fails like replace.
  Status remove(std::string_view id, std::optional<AuditAction> audit = std::nullopt);
  // Each record of `next`, in order, replaces the held record with its id;
  // the records are journaled whole, as one record batch (kind 4) forced to
  // stable storage before the map changes, so they land together. Fails,
  // with nothing changed, for an id the map does not hold ("Record not
  // found: {id}") and with the journal's error. No audit entry is written.
  Status replace_together(std::vector<Record> next);
  // Each record of `next`, in order, replaces the held record with its id,
  // journaled not as whole records but as the one patch list `patches`
  // (kind 5, forced to stable storage before the map changes). The patches
  // must carry every difference between the held records and `next` (a
  // patch sets metadata entries and typed connections, nothing else), so
  // that a replay arrives where the map does. Fails, with nothing changed,
  // for an id the map does not hold ("Record not found: {id}") and with the
  // journal's error. No audit entry is written.
  Status patch(std::vector<Record> next, std::span<const RecordPatch> patches);
  // A merge (maintenance/consolidation.h): the record `merged_away` leaves
  // the map and every index and each record of `next` replaces the held
  // record with its id, journaled as one mutation batch (kind 6: `next` as
  // upserts, the id as the one deletion; in the pass journal form below)
  // forced to stable storage before anything changes. `next` must hold every record that links to the
  // removed id, without the link. What else names it (the record log's
  // entry map) is for the caller's index refresh. Fails, with nothing
  // changed, for an id the map does not hold ("Record not found: {id}") and
  // with the journal's error. No audit entry is written.
  Status replace_and_erase(std::vector<Record> next, std::string_view merged_away);
  // Several merges, in order, each as replace_and_erase makes it (its own
  // mutation batch, the same frames), but journaled in one write forced
  // once (CognitiveStore::log_record_mutation_batches): a pass of many
  // merges waits for the disk once, not once per merge. Merge m removes
  // `merged_away[m]` and its records `next[m]` replace the records as the
  // merges before it leave them. Nothing changes unless every batch is
  // written; a failed write, or an id not held at its merge's turn ("Record
  // not found: {id}"), changes nothing and is returned.
  Status replace_and_erase_each(std::vector<std::vector<Record>> next, std::span<const std::string> merged_away);
  // A record restored as it was exported (the JSON import): journaled as a
  // new-record frame (kind 1), not forced, and put in the map under its id,
  // replacing a record held under it, which first leaves every table and
  // index. Then the record enters all of them as a new record does (its SDRs
  // as computed by the caller), but the record log, the stored embedding and
  // the audit journal are not written. Fails, with nothing changed, with the
  // journal's error.
  Status restore(NewRecord r);
  //
  // The pass journal form, of rewrite_all, rewrite_in_place,
  // RecordChanges::rewrite_from_copy, change_and_remove, replace_and_erase
  // and remove: only the records whose fields the change alters are written
  // (a record handed in equal to the held one is left out). One whose change a patch carries, metadata
  // entries or typed links set and nothing else (model/record_patch_of.h),
  // goes into a patch list (kind 5) written behind the mutation batch in the
  // same forced write; the others go whole into the batch. Patches are left
  // out after a rollback and for records whose recall bookkeeping waits for
  // the next flush: a patch lands at replay on the journaled record, which
  // then is not the one in memory.
  //
  // A maintenance pass over the whole map, with one journal batch and one
  // undo. `pass` changes and removes records of the map in place (it adds
  // none) and returns the ids it took out. Every record it changed (next_changed_record against a copy
  // taken before) and, when `journal_removals`, the removed ids go to the
  // journal as one forced mutation batch (kind 6, in the pass journal
  // form); when that write fails the
  // copy is put back, so the pass leaves no trace, and the journal's error
  // is returned. Otherwise the tables follow what changed as for replace,
  // and the duplicates, the recall index, the metadata value index and the
  // structural relation index drop the removed records. What else names a removed record (search indexes,
  // side tables, stored embedding, record log entry) is for the caller's
  // index refresh, once the lock is released. No audit entry is written.
  //
  // `while_writing`, when given, reads the map as `pass` left it, on a
  // thread of its own, while the batch is made and written: read-only work
  // of the pass that the journal does not depend on overlaps the write
  // instead of following it. It has returned before rewrite_all does (and
  // before a failed write puts the copy back); an exception it throws is
  // rethrown once the map and the tables follow the written batch (or the
  // copy is back when the write failed). The copy taken before the pass is
  // freed on a thread of its own once the lock is released.
  Status rewrite_all(const std::function<std::vector<std::string>(RecordMap&)>& pass, bool journal_removals,
                     const std::function<void(const RecordMap&)>& while_writing = {});
  // The same change for a pass that keeps its own undo (model/record_undo.h)
  // in place of a copy of the map: `pass` changes records in place, keeping
  // each in the undo before it changes anything of it but its epistemic
  // numbers, and returns the ids of the records to remove, which it leaves
  // in the map. The batch is the one rewrite_all would write for the same
  // pass; when it cannot be written the undo puts every record back. Then
  // the tables follow what changed (a record changed only in its epistemic
  // numbers, which no table reads, is announced as itself) and the removed
  // records leave the tables and the map, as for rewrite_all.
  Status rewrite_in_place(const std::function<std::vector<std::string>(RecordMap&, RecordUndo&)>& pass,
                          bool journal_removals);
  // The same change for a pass that knows what it changes, without copying
  // the map: each record of `next`, in order, replaces the held record with
  // its id, and the records of `removed` leave the map. Both go to the
  // journal as one forced mutation batch (kind 6, in the pass journal form)
  // before anything changes,
  // so a failed write changes nothing and returns the journal's error; an
  // id of `next` or `removed` the map does not hold fails with nothing
  // written ("Record not found: {id}"). Then the tables follow as for
  // rewrite_all. No audit entry is written.
  Status change_and_remove(std::vector<Record> next, std::span<const std::string> removed);

 private:
  friend class RecordChanges;
  explicit Batch(RecordChanges& owner) : owner_(owner), map_(owner.parts_.records.records.write()) {}
  // Steps 2 and 3 of an insert whose frames are written: every table, then
  // the map, then the back links. `prepared`: the record's trigrams and
  // sorted terms, when worked out already. `filed_aside`: the text indexes
  // take it through the text filing queue.
  void index_inserted(NewRecord& n, const InsertScratch* prepared = nullptr, bool filed_aside = false);
  // The tables of index_inserted but the three text indexes, then the rest
  // of its steps.
  void index_inserted_elsewhere(NewRecord& n);
  void finish_index_inserted(NewRecord& n);
  // Steps 2 and 3 of a replacement whose frame is written: the tables
  // follow what changed, then the held record becomes `next`.
  void reindex_and_replace(Record& held, Record next);
  // Notes a record put in the map in the tables kept beside it (duplicates,
  // recall index, metadata values, structural relations, reverse links).
  void note_insert_in_record_tables(const Record& r);
  // Takes held records whose removal is written out of every table, then
  // out of the map; each id must be held.
  // `kept`, when given, receives the records as they were, each with its
  // place in the map.
  void erase_and_unindex(std::span<const std::string> removed, std::vector<RecordMap::Taken>* kept = nullptr);
  // The held record of each record of `next`, in order; fails with "Record
  // not found: {id}" for the first id the map does not hold.
  Result<std::vector<Record*>> find_held(const std::vector<Record>& next);
  // Finds every record of `next` in the map, writes the frame with
  // `write_frame(next)` and, when it succeeds, puts each one in place of the
  // record it replaces.
  Status replace_held(std::vector<Record> next,
                      const std::function<Status(const std::vector<Record>&)>& write_frame);
  // The tables of a record that changed from `before` to `next`.
  void reindex(const Record& before, const Record& next);
  // The tables of many changed records, as reindex() of each in order
  // leaves them, each table on a worker thread of its own (a pass changes
  // tens of thousands of records while writers wait). `known`, when given,
  // holds for each change what was found of it before the lock (kSame*
  // bits), so that a table it leaves as it is is not asked.
  // kSameText: content, content type and namespace (the duplicates, the
  // n-gram, term and substring indexes, and whether the text checkpoint
  // goes); kSameTags: tags and namespace; kSameVeskId; kSameRecallMarks:
  // what the recall index keeps of a record (RecallRecordIndex::same_marks).
  static constexpr uint8_t kSameMetadataValues = 1, kSameStructuralInputs = 2, kSameLinkTargets = 4,
                           kSameText = 8, kSameTags = 16, kSameVeskId = 32, kSameRecallMarks = 64;
  // The kSame* bits of a change from `before` to `next` that need no table.
  static uint8_t same_fields(const Record& before, const Record& next);
  void reindex_side_by_side(std::span<const PassChange> changes, std::span<const uint8_t> known = {});
  // Takes a held record out of every table and index (not the map, the
  // record log or the stored embedding).
  void unindex(const Record& r);
  // Steps 2 and 3 of a removal whose frame is written: the record leaves
  // the tables and the map.
  void unindex_record(std::string_view id);
  // Every SDR position a held record can be posted under.
  std::vector<uint16_t> posted_sdr_positions(const Record& held) const;
  // A delete's or a merge's frame and tables: writes `next` with `gone`
  // removed as one frame and, when it succeeds, takes `gone` out of the
  // tables and the map and puts each record of `next` in place of the one
  // it replaces. `gone` must be held.
  Status write_and_drop(std::vector<Record> next, std::string_view gone);
  // The tables and map of a delete or merge whose frame is written;
  // `sdr_later`: the SDR index takes `gone` out with SdrIndex::remove_later.
  void drop_and_replace(std::vector<Record> next, std::string_view gone, bool sdr_later);
  // Step 2 of RecordChanges::rewrite_from_copy: `changed` points into
  // `work`, the copy the pass changed, and names the records that differ
  // from the map's, each with record_patch_of against the map's record,
  // worked out before the lock; `watching` names the records the map
  // changed since the copy, as they were then, and is stopped once read.
  // Leaves in `removed` the ids it took
  // out of the map; takes the copy to free it after the lock. `links`, when
  // given, is the reverse link index of the map as copied, brought up to
  // the map through the watch and put in place when the map's own index is
  // not built.
  struct CopiedChange {
    const Record* held;                // in the map, as the comparison found it
    const Record* next;                // in the copy
    std::optional<RecordPatch> patch;  // against the map's record when compared
    uint8_t same = 0;                  // kSame* bits against the map's record when compared
  };
  // The length of the journal text of a copied pass's records, counted
  // before the lock: for each change (in `changed` order), whether it was
  // to go whole, and the length of the text of those that were, kBlock
  // changes to a block. The text itself is made again block by block as
  // the batch is written (PendingPass).
  struct AheadText {
    static constexpr size_t kBlock = 64;
    std::vector<uint8_t> whole;
    std::vector<uint64_t> sizes;
    // What the apply works out from each change, made before the lock too,
    // as it stays unless a writer touches the record by then: the change
    // with the map's record the comparison found, and the tables it leaves
    // as they are. With whether patches were allowed (no rollback), and the
    // changed records of the copy, sorted, each with its place in
    // `changed`, to find those the watch names.
    bool patches = true;
    std::vector<PassChange> changes;
    std::vector<uint8_t> known;
    std::vector<std::pair<const Record*, uint32_t>> sorted_next;
  };
  // What the apply keeps while its batch is written into the room the
  // journal reserved for it (CognitiveStore::reserve_record_mutations_of),
  // with the record map's lock let go: the reservation, a watch of the
  // records writers change from the apply on, the changed records as they
  // were (in the copy, which the caller keeps until then) and the removed
  // ones. No reservation: the batch was written under the lock, and the
  // copy is freed with the batch.
  //
  // The batch's records are journaled in the form the pass gave them, made
  // as the batch is written: each is read from the map under its read lock,
  // or, for a record a writer changed since the apply, from the watch,
  // which kept it as it was then. `whole` names them (the records in the
  // copy under the same ids), `block_end[b]` is where block b of them ends.
  struct PendingPass {
    std::unique_ptr<CognitiveStore::ReservedBatch> batch;
    std::shared_ptr<RecordChangeWatch::Watch> watch;
    std::vector<const Record*> before;
    std::vector<RecordMap::Taken> removed;
    std::vector<const Record*> whole;
    std::vector<size_t> block_end;
  };
  Status apply_copied_pass(RecordMap& work, std::span<CopiedChange> changed, AheadText& ahead,
                           std::vector<std::string>& removed, bool journal_removals,
                           const std::shared_ptr<RecordChangeWatch::Watch>& watching, ReverseLinkIndex* links,
                           PendingPass& pending, bool compacts_after = false);
  // A pending pass whose batch could not be written, undone: each record
  // no writer changed since the apply gets its form from before the pass
  // back, and each removed one comes back; a record a writer changed keeps
  // the writer's form and is journaled again whole (the replay passes over
  // the batch, and the writer's frame may be a patch of the pass's form).
  // Returns the journal's error of that write, or `failed`.
  Status undo_copied_pass(PendingPass& pending, Status failed);
  // Puts the journal's copies of records the records checkpoint gave and
  // the journal did not bear out (CognitiveStore::take_reload) in memory
  // in their place, and every table follows; a record the journal holds
  // none of leaves them. Nothing is journaled: the journal holds them so.
  void reload_from_journal();
  // Step 4, once: reloads what the journal asks for, then releases the lock.
  void finish();

  // Carries the tag-link cache's stamp over this batch when it kept to its
  // word (keeps_tag_links), else leaves the stamp behind.
  void carry_tag_links();

  // What the batch changed: anything, and anything the tag-link cache does
  // not follow (all but new records' inserts and replace()). Each change
  // says which it is.
  class ChangeNote {
   public:
    // A change the tag-link cache does not follow, when `changed`.
    void note(bool changed = true) {
      if (changed) any_ = unfollowed_ = true;
    }
    // A change the tag-link cache follows (write/store_links.h).
    void note_followed() { any_ = true; }
    bool any() const { return any_; }
    bool unfollowed() const { return unfollowed_; }
    void clear() { any_ = unfollowed_ = false; }

   private:
    bool any_ = false;
    bool unfollowed_ = false;
  };

  RecordChanges& owner_;
  std::optional<Guarded<RecordMap>::WriteHandle> map_;
  ChangeNote changed_;
  bool keeps_tag_links_ = false;
  // Write handles of the tag index this batch took for its inserts and
  // replacements.
  uint64_t tag_writes_ = 0;
  // The text indexes took a change other than a new record's insert: a
  // record's content or namespace changed, or a record went.
  bool text_rewritten_ = false;
  // The audit entries to write once the change is done, in order: each its
  // action, or its line made already (an insert makes it on the side thread).
  std::vector<std::variant<AuditAction, AuditJournal::Line>> audits_;
  std::vector<std::pair<std::string, std::function<std::optional<std::vector<float>>()>>> embeddings_put_;
  std::vector<std::string> embeddings_removed_;
  // Copies of the map taken by rewrite_all, freed on a thread of their own
  // after the lock is let go.
  std::vector<RecordMap> discarded_;
};

// The structural roles and the indexed metadata values of every record, read
// in one pass (the open's): both read each record's node and metadata
// entries, which a pass apiece fetched from memory twice. Each index then
// holds what its own rebuild() of the map gives.
void rebuild_roles_and_metadata(const RecordMap& records, StructuralRelationIndex& structural,
                                MetadataValueIndex& by_metadata);

// Whether the SDR index holds just the records of the map: as many ids as
// there are records, each of them a record's.
bool sdr_index_holds_just(const SdrIndex& index, const RecordMap& records);

// Inserts into the SDR index every record of the map it lacks, with the SDR
// the record log keeps for it. Returns how many were added.
size_t backfill_sdr_index(SdrIndex& index, const RecordMap& records, const VeskStorage& storage);

template <class F>
std::invoke_result_t<F, RecordChanges::Batch&> RecordChanges::apply(F&& f) {
  LifecycleGate::Hold hold;
  if (parts_.lifecycle) {
    hold = parts_.lifecycle->hold();
    if (!hold) {
      using R = std::invoke_result_t<F, Batch&>;
      if constexpr (std::is_void_v<R>) {
        return;
      } else if constexpr (std::is_constructible_v<R, Status>) {
        return R(store_closed_error());
      } else {
        return R{};
      }
    }
  }
  Batch batch(*this);
  if constexpr (std::is_void_v<std::invoke_result_t<F, Batch&>>) {
    std::forward<F>(f)(batch);
    batch.finish();
  } else {
    auto result = std::forward<F>(f)(batch);
    batch.finish();
    return result;
  }
}

}  // namespace vesk
