// Vesk::save_text_checkpoint: the checkpoint of the n-gram, term and
// substring indexes, written at the close (store/text_checkpoint_file.h),
// and Vesk::rest_text_indexes_on_checkpoint: the three read back from it.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <tbb/task_arena.h>

#include "index/text_checkpoint.h"
#include "index/text_inputs.h"
#include "model/config_taxonomy.h"
#include "store/cold_records.h"
#include "store/vesk.h"

namespace vesk {

namespace {

// The most records a close leaves for the next open to index after the
// file: one for this many of the file's, and this many at most.
constexpr size_t kFileRecordsPerLeftRecord = 64;
constexpr size_t kLongestTextTail = 4096;

}  // namespace

Status Vesk::save_text_checkpoint(std::optional<TextCheckpointFile::Stamps>* from_indexes,
                                  const std::function<void()>& before_build) {
  if (from_indexes) from_indexes->reset();
  TextCheckpointFile& file = indexes_.text_checkpoint;
  auto map = records_.records.read();
  auto ngram = indexes_.ngram.read();
  auto terms = indexes_.terms.read();
  auto substrings = indexes_.substrings.read();
  const TextCheckpointFile::Stamps now{ngram->generation(), terms->generation(), substrings->generation()};
  TextCheckpointFile::Write write = file.to_write(now);
  // The records the next open indexes: those it keeps in memory (weak
  // records it leaves out), in map order (a replay of the journal gives
  // the map's order back).
  const TagTaxonomy taxonomy = tag_taxonomy_default();
  auto kept = [&taxonomy](const Record& r) { return !pruned_on_load(r, taxonomy.archive_protected_tags); };
  // Listed on the pool's threads; every record is kept when all are listed.
  TextInputs inputs = text_inputs_of(*map, kept);
  const bool all_kept = inputs.size() == map->size();
  if (write == TextCheckpointFile::Write::kNothing && all_kept) return Status::Ok();
  // Records only added since the file there, and few of them: it is left,
  // and the next open indexes them after it (as after a session killed
  // before its close), which costs that open less than a build of every
  // record costs this close.
  if (const std::optional<TextCheckpointFile::Held> held = file.held();
      held && write != TextCheckpointFile::Write::kNothing && inputs.size() >= held->records &&
      inputs.size() - held->records <= std::min(held->records / kFileRecordsPerLeftRecord, kLongestTextTail) &&
      text_inputs_digest(std::span<const TextInput>(inputs).first(held->records)) == held->digest) {
    return Status::Ok();
  }
  const uint64_t digest = text_inputs_digest(inputs);
  if (write == TextCheckpointFile::Write::kNothing && file.made_from(digest)) return Status::Ok();
  Status written;
  if (write == TextCheckpointFile::Write::kFromIndexes && all_kept) {
    // The indexes are as a build from these records makes them, or as a
    // build of the first ones with the rest added one by one, which numbers
    // documents, terms and sets alike and answers alike.
    written = write_text_checkpoint(file.path(), file.key(), inputs, digest, *ngram, *terms, *substrings,
                                    *indexes_.record_ids, *file.env());
    if (written.ok() && from_indexes) *from_indexes = now;
  } else {
    // Changed in place otherwise than by new records, the indexes number
    // their documents, terms and sets otherwise than a build does (numbers
    // handed out again, lists in another order), and some answers follow
    // those orders (the substring search takes its first matches in
    // document order, the near-duplicate pairs come in it): the file holds
    // a build of the records the next open keeps, as that open would make
    // it: one index at a time, each dropped once written, beside the live
    // ones.
    if (before_build) {
      // Awaited with nothing of the store held (a recall beside the close
      // activates records under the map's write lock), then decided again;
      // the list made here is let go first, as the build lists them anew
      // and its views would outlive the map's lock.
      TextInputs().swap(inputs);
      substrings.unlock();
      terms.unlock();
      ngram.unlock();
      map.unlock();
      before_build();
      return save_text_checkpoint(from_indexes);
    }
    written = build_and_write_text_checkpoint(file.path(), file.key(), inputs, digest, *file.env());
  }
  if (written.ok()) file.written(now, digest, inputs.size());
  return written;
}

void Vesk::rest_text_indexes_on_checkpoint(const TextCheckpointFile::Stamps& written) {
  TextCheckpointFile& file = indexes_.text_checkpoint;
  // A sealed file is opened into the heap, and so is any file of an Env
  // that reads files instead of mapping them: the indexes read back would
  // take as much room as these.
  if (file.key() != nullptr || file.env() == nullptr) return;
  {
    auto probe = file.env()->view_file(file.path());
    if (!probe.ok() || !(*probe)->mapped()) return;
  }
  NgramIndex ngram;
  Bm25Index terms;
  SubstringIndex substrings;
  // Numbered in the table the live indexes share: each record keeps its
  // number (the file was written from the indexes in that numbering).
  ngram.share_ids(indexes_.record_ids);
  terms.share_ids(indexes_.record_ids);
  substrings.share_ids(indexes_.record_ids);
  {
    auto map = records_.records.read();
    const TextInputs inputs = text_inputs_of(*map, [](const Record&) { return true; });
    // Isolated: this thread holds the record map's lock, so while it waits
    // for the read's tasks it must take on no other work of the pool.
    const TextCheckpointRead read = tbb::this_task_arena::isolate([&] {
      return read_text_checkpoint(
          file.path(), nullptr, inputs, inputs.size(),
          [&inputs](size_t n) { return text_inputs_digest(std::span<const TextInput>(inputs).first(n)); }, ngram,
          terms, substrings, *file.env());
    });
    if (read.outcome != TextCheckpointRead::Outcome::kLoaded || read.records != inputs.size()) return;
  }
  // Swapped only while none of the three changed since the file was
  // written (a store call racing the close); the heap copies are freed once
  // the locks are let go.
  {
    auto live_ngram = indexes_.ngram.write();
    auto live_terms = indexes_.terms.write();
    auto live_substrings = indexes_.substrings.write();
    const TextCheckpointFile::Stamps now{live_ngram->generation(), live_terms->generation(),
                                         live_substrings->generation()};
    if (now != written) return;
    std::swap(*live_ngram, ngram);
    std::swap(*live_terms, terms);
    std::swap(*live_substrings, substrings);
  }
}

}  // namespace vesk
