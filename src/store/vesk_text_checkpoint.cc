// Vesk::save_text_checkpoint: the checkpoint of the n-gram, term and
// substring indexes, written at the close (store/text_checkpoint_file.h).
#include <algorithm>
#include <memory>
#include <vector>

#include "index/text_checkpoint.h"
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

Status Vesk::save_text_checkpoint() {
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
  const bool all_kept = std::all_of(map->begin(), map->end(), [&kept](const auto& e) { return kept(e.second); });
  if (write == TextCheckpointFile::Write::kNothing && all_kept) return Status::Ok();
  TextInputs inputs = text_inputs_of(*map, kept);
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
  } else {
    // Changed in place otherwise than by new records, the indexes number
    // their documents, terms and sets otherwise than a build does (numbers
    // handed out again, lists in another order), and some answers follow
    // those orders (the substring search takes its first matches in
    // document order, the near-duplicate pairs come in it): the file holds
    // a build of the records the next open keeps, as that open would make
    // it: one index at a time, each dropped once written, beside the live
    // ones.
    written = build_and_write_text_checkpoint(file.path(), file.key(), inputs, digest, *file.env());
  }
  if (written.ok()) file.written(now, digest, inputs.size());
  return written;
}

}  // namespace vesk
