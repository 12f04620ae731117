#include "store/text_index_build.h"

#include <tbb/parallel_invoke.h>

#include <utility>

#include "index/text_checkpoint.h"
#include "store/search_indexes.h"

namespace vesk {

TextIndexBuild::TextIndexBuild(const RecordMap& records, std::shared_ptr<RecordIdTable> ids,
                               std::optional<TextCheckpointPlace> checkpoint)
    : ids_(std::move(ids)), inputs_(text_inputs_of(records, [](const Record&) { return true; })) {
  start(std::move(checkpoint));
}

void TextIndexBuild::start(std::optional<TextCheckpointPlace> checkpoint) {
  ngram_.share_ids(ids_);
  terms_.share_ids(ids_);
  substrings_.share_ids(ids_);
  built_ = std::async(std::launch::async, [this, checkpoint = std::move(checkpoint)] {
    if (checkpoint && read_checkpoint(*checkpoint)) return;
    build();
  });
}

bool TextIndexBuild::read_checkpoint(const TextCheckpointPlace& checkpoint) {
  if (!checkpoint.env || !checkpoint.env->exists(checkpoint.file)) return false;
  // A file made from the records before those a session added and did not
  // close on is taken, and the added ones are indexed after it, as that
  // session indexed them, unless they are so many that a build of all the
  // records is quicker.
  const size_t fewest = inputs_.size() - inputs_.size() / (kBuildOverAdded + 1);
  const TextCheckpointRead read = read_text_checkpoint(
      checkpoint.file, checkpoint.key.get(), inputs_, fewest,
      [this](size_t n) { return digest_ = text_inputs_digest(std::span<const TextInput>(inputs_).first(n)); }, ngram_,
      terms_, substrings_, *checkpoint.env);
  if (read.outcome == TextCheckpointRead::Outcome::kLoaded) {
    loaded_ = true;
    loaded_stamps_ = {ngram_.generation(), terms_.generation(), substrings_.generation()};
    loaded_records_ = read.records;
    add(std::span<const TextInput>(inputs_).subspan(read.records));
    return true;
  }
  // A file made from other records is the ordinary state after a session
  // that ended without its close (the records changed, and the file had
  // not been removed yet) or after older code wrote the store: nothing is
  // wrong, and nothing is said. Any other refusal is reported.
  if (read.outcome == TextCheckpointRead::Outcome::kRejected) rejected_ = read.reason;
  // Whatever a refused file filled goes.
  ngram_ = NgramIndex();
  terms_ = Bm25Index();
  substrings_ = SubstringIndex();
  ngram_.share_ids(ids_);
  terms_.share_ids(ids_);
  substrings_.share_ids(ids_);
  return false;
}

void TextIndexBuild::add(std::span<const TextInput> added) {
  // Each index takes the records one by one in list order, as the store
  // takes a new record (the three side by side, as there).
  tbb::parallel_invoke(
      [&] {
        for (const TextInput& r : added) ngram_.insert(r.id, r.content);
      },
      [&] {
        for (const TextInput& r : added) terms_.insert(r.id, r.content, r.ns);
      },
      [&] {
        for (const TextInput& r : added) substrings_.insert(r.id, r.content);
      });
}

void TextIndexBuild::build() {
  std::vector<NgramIndex::Entry> ngram_entries;
  std::vector<Bm25Index::Entry> term_entries;
  std::vector<SubstringIndex::Entry> substring_entries;
  ngram_entries.reserve(inputs_.size());
  term_entries.reserve(inputs_.size());
  substring_entries.reserve(inputs_.size());
  for (const TextInput& r : inputs_) {
    ngram_entries.push_back({r.id, r.content});
    term_entries.push_back({r.id, r.content, r.ns});
    substring_entries.push_back({r.id, r.content});
  }
  // The term and substring indexes side by side, then the n-gram index:
  // each is parallel within, and the record log's scan and the SDR index
  // load run meanwhile. Building all three at once took as long and held
  // the scratch of all three at the same time, which raised the open's
  // peak memory; the n-gram signatures, built last, reuse what the others
  // freed. The n-gram index's ids are numbered once the substring index is
  // built, while the term index (which takes longer) still is: on its own
  // that step is one thread's work, the rest of the pool idle.
  std::vector<uint32_t> ngram_docs;
  tbb::parallel_invoke([&] { terms_.insert_all(term_entries); },
                       [&] {
                         substrings_.insert_all(substring_entries);
                         ngram_docs = ngram_.number_all(ngram_entries);
                       });
  ngram_.insert_numbered(ngram_entries, std::move(ngram_docs));
}

TextIndexBuild::~TextIndexBuild() {
  if (built_.valid()) built_.wait();
}

void TextIndexBuild::take(SearchIndexes& indexes) {
  built_.get();
  std::swap(indexes.ngram.unguarded(), ngram_);
  std::swap(indexes.terms.unguarded(), terms_);
  std::swap(indexes.substrings.unguarded(), substrings_);
}

}  // namespace vesk
