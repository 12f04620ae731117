// Vesk::flush and Vesk::close: making what the store accepted durable, and
// ending the store object's hold on its directory.
#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "base/heap_trim.h"
#include "base/scratch_shelf.h"
#include "store/vesk.h"

namespace vesk {

Status Vesk::flush() {
  // As flush_unless_closing(), but one refused meets a close under way and
  // waits for its turn to end: a close that failed lets the flush in again.
  for (;;) {
    if (LifecycleGate::Hold hold = lifecycle_.hold()) return flush_pending();
    if (is_closed()) return flush_pending();
    std::lock_guard<std::mutex> turn(close_turn_);
  }
}

Status Vesk::flush_unless_closing() {
  // Under a hold of the lifecycle gate, so that a close waits for the
  // batch this flush took out. A closed store has nothing pending: it
  // flushes as before, with nothing to write.
  if (LifecycleGate::Hold hold = lifecycle_.hold()) return flush_pending();
  if (is_closed()) return flush_pending();
  return store_closed_error();
}

Status Vesk::flush_pending() {
  // Recall changes records in memory only and notes their ids; they reach
  // the journal here, as one forced batch in id order. The set is taken out
  // so that recalls finishing meanwhile fill a new one. After a rollback the
  // records in memory are a snapshot's: journaling the activated ones whole
  // would bring back their snapshot text for them alone at the next open,
  // so their activation stays in memory and the set is dropped.
  StringSet taken_set = recall_.pending_activations.take();
  if (!taken_set.empty() && !recall_.rolled_back.load()) {
    std::vector<std::string> taken(taken_set.begin(), taken_set.end());
    std::sort(taken.begin(), taken.end());
    auto write = [&] {
      auto map = records_.records.read();
      std::vector<Record> batch;
      batch.reserve(taken.size());
      for (const std::string& id : taken) {
        auto it = map->find(id);
        if (it != map->end()) batch.push_back(it->second);  // deleted meanwhile: passed over
      }
      return journal_->log_record_batch(batch);
    };
    Status s = write();
    // A record the records checkpoint gave that the journal does not bear
    // out: its journal copy takes its place in memory (its activations
    // since the open go with the copy it replaces), and the batch is
    // written again.
    if (!s.ok() && journal_->reload_pending() && changes_) {
      changes_->reload_from_journal();
      s = write();
    }
    if (!s.ok()) {
      // Pending again, together with whatever recalls added meanwhile.
      recall_.pending_activations.restore(std::move(taken));
      return Status::Runtime("failed to persist recall activation state");
    }
  }
  // Whole-record frames were handed to the file but not forced.
  VESK_RETURN_IF_ERROR(journal_->flush());
  return storage_->flush();
}

Status Vesk::save_sdr_index_at_close() {
  // The SDR index is rebuilt from the record log at the next open for any
  // record its files lack, so a failed save loses nothing: the close goes
  // on, and the failure is reported once the store is closed.
  Status saved;
  try {
    saved = indexes_.sdr_index->save();
  } catch (const std::exception& e) {
    saved = Status::Runtime(e.what());
  }
  // The save's encoded batches were made on the pool's threads, whose arenas
  // keep their pages (~20 MB at 100,000 records) beside the lists, which
  // are still all in the heap while the checkpoint is written and read back.
  give_freed_heap_back();
  // Its checkpoint, from memory, once the files hold the index: a cache
  // whose failure loses nothing (the next open loads the files). After a
  // session that only added records, a part holding what they changed is
  // appended to the file the open loaded, instead of the whole index.
  // Once written whole, the index rests on it: its lists' heap blocks (a
  // quarter of the store's memory) are freed, and the closed store's
  // searches read the file's mapped bytes instead. (After a part, all but
  // the lists the part holds rest on the file already.)
  try {
    if (saved.ok() && indexes_.sdr_index->save_checkpoint().ok()) {
      // The writer's section buffer, freed, is handed back before the rest.
      give_freed_heap_back();
      (void)indexes_.sdr_index->rest_on_checkpoint();
    }
  } catch (const std::exception&) {
    // A cache: the next open loads the files.
  }
  return saved;
}

std::optional<TextCheckpointFile::Stamps> Vesk::save_text_checkpoint_at_close(
    const std::function<void()>& before_build) {
  // The text indexes' checkpoint, a cache whose failure loses nothing (the
  // next open builds them from the records).
  try {
    std::optional<TextCheckpointFile::Stamps> from_indexes;
    if (save_text_checkpoint(&from_indexes, before_build).ok()) return from_indexes;
  } catch (const std::exception&) {
    // Nothing written is kept: the file is staged and renamed whole.
  }
  return std::nullopt;
}

void Vesk::drop_what_only_later_passes_use() {
  // A cycle leaves two tables behind for the passes after it: the record
  // SDRs it encoded (a cache the next cycle would read instead of encoding
  // them again) and the reverse link index it built (for the next delete
  // or merge), about 90 MB together at 100,000 real notes. Neither is written
  // anywhere, and the checkpoints below build their temporaries on top of
  // whatever is still held. Dropped, both come back as they did after an
  // open, should the store be used again after a close that failed: a
  // cycle encodes the SDRs it misses, and the reverse index is built from
  // the map at its first answer.
  { RecordSdrMap gone = std::exchange(*indexes_.record_sdrs.write(), RecordSdrMap()); }
  {
    auto map = records_.records.write();
    records_.reverse_links(map).invalidate();
  }
  give_freed_heap_back();
}

Status Vesk::close() {
  // Once closed, a store stays closed: what calls made since changed in
  // memory has nowhere to go, and closing again does nothing.
  if (is_closed()) return Status::Ok();
  // Before the close's turn, which nothing is held waiting for.
  stop_background();
  // The scheduler's passes write the container, not the store, but its
  // thread must not outlive the store object it was started from.
  (void)stop_container_retention_scheduler();
  // One close at a time; one that waited finds the store closed, or closes
  // it if the other failed.
  std::lock_guard<std::mutex> turn(close_turn_);
  if (is_closed()) return Status::Ok();
  // Writers that come from here on are refused ("Storage is closed"); those
  // under way finish first, so that every change acknowledged before the
  // close is in what the steps below write, and none lands beside them. A
  // close that fails lets writers in again, as the store stays usable.
  lifecycle_.begin_close();
  struct EndClose {
    Vesk& v;
    ~EndClose() { v.lifecycle_.end_close(v.is_closed()); }  // also when a step throws
  } end_close{*this};
  return close_with_writers_stopped();
}

Status Vesk::close_with_writers_stopped() {
  // A failed flush ends the close with everything still open and usable.
  VESK_RETURN_IF_ERROR(flush_pending());
  // The scratch the open made ready for first searches, if no search took
  // it, is not kept for a store that is gone.
  clear_scratch_shelves();
  // A pass just made (a night's reflect()) may still be freeing its copy of
  // the record map: the parts below build large temporaries of their own,
  // and beside that copy their tops would add up.
  if (changes_) changes_->wait_until_copies_freed();
  drop_what_only_later_passes_use();
  // Four parts of the close share nothing and are done side by side: the
  // SDR index's files and then its checkpoint, the record log's checkpoint,
  // the text indexes' checkpoint, and, on this thread, the journal's close.
  // Each writes files of its own, staged and renamed whole, and a failure
  // of one touches no other: a kill or a full disk at any moment leaves
  // each file either written or turned down, as when they were written one
  // after the other. Each works in a region of the pool of its own, so that
  // a thread waiting for its tasks while it holds its part's locks takes on
  // no task of another part. (Should no thread be free to start, a part is
  // done on this thread when it is waited for.) The record log's checkpoint
  // builds its temporaries a batch at a time, so beside the SDR index's save
  // it adds little to the close's peak; so does the text checkpoint written
  // from the indexes, one section's form at a time. Built from the records
  // instead, the text indexes would sit beside the SDR index's lists: that
  // build waits until the SDR index rests on its file, and starts from the
  // room its lists freed, handed back first.
  constexpr auto kSideBySide = std::launch::async | std::launch::deferred;
  std::shared_future<Status> sdr_saved = std::async(kSideBySide, [this] {
    return tbb::this_task_arena::isolate([this] { return save_sdr_index_at_close(); });
  }).share();
  std::future<std::optional<TextCheckpointFile::Stamps>> text_saved = std::async(kSideBySide, [this, sdr_saved] {
    return tbb::this_task_arena::isolate([this, &sdr_saved] {
      return save_text_checkpoint_at_close([&sdr_saved] {
        sdr_saved.wait();
        give_freed_heap_back();
      });
    });
  });
  // The record log's checkpoint, a cache whose failure loses nothing (the
  // next open scans the log); written now, the storage's close below finds
  // it current and writes nothing.
  std::future<void> log_saved = std::async(kSideBySide, [this] {
    tbb::this_task_arena::isolate([this] {
      try {
        (void)storage_->save_checkpoint();
      } catch (const std::exception&) {
        // As a failed write: the storage's close tries again or goes without.
      }
    });
  });
  // Forces what is left and closes; a failed force leaves the journal open.
  const Status journal_closed = tbb::this_task_arena::isolate([this] { return journal_->close(); });
  const Status saved = sdr_saved.get();
  log_saved.get();
  const std::optional<TextCheckpointFile::Stamps> text_written = text_saved.get();
  // The two steps below come once the SDR index rests on its file, with
  // the room it freed handed back first: each holds hundreds of megabytes
  // of temporaries at 100,000 records, and beside the SDR index's lists
  // their peaks added up on top of the store's own memory. They are done
  // side by side. The text indexes, when their file was written from them,
  // rest on it as the SDR index does: they are read back from it and their
  // heap (about a kilobyte a record at 100,000 records) is freed. Their top,
  // the indexes read back beside those they replace, is over within the
  // first fifth of the other step's replay (at 100,000 records), long
  // before its replayed copy of the record map is whole: the records
  // checkpoint, from the journal's files as they were left, a cache whose
  // failure loses nothing (the next open replays the journal).
  give_freed_heap_back();
  std::future<void> text_rested = std::async(kSideBySide, [this, &text_written] {
    if (!text_written) return;
    tbb::this_task_arena::isolate([this, &text_written] {
      try {
        rest_text_indexes_on_checkpoint(*text_written);
      } catch (const std::exception&) {
        // The indexes stay as they were unless the swap was made.
      }
      give_freed_heap_back();
    });
  });
  if (journal_closed.ok()) tbb::this_task_arena::isolate([this] { (void)journal_->write_records_checkpoint(); });
  text_rested.get();
  VESK_RETURN_IF_ERROR(journal_closed);
  // The audit journal's last line, while the directory is still ours.
  if (audit_) (void)audit_->close();
  // Flushes again, closes the files and releases the directory lock.
  VESK_RETURN_IF_ERROR(storage_->close());
  // Nothing of this object touches a file from here on, whatever is called.
  gate_->shut();
  if (!saved.ok()) return Status::Runtime("failed to save the SDR index: " + saved.message());
  return Status::Ok();
}

}  // namespace vesk
