// TextIndexBuild: the n-gram, term and substring indexes of the records an
// open has loaded, built while the open still reads the record log.
//
// These three are the longest builds of an open, and they take from a
// record only its id, its content and its namespace, which the open's later
// steps (the load-time repairs) never change. So once the journal has given
// the records, the open lists their texts and indexes them on other threads
// beside the record log's scan, where the processors have time to spare;
// RecordChanges::load_all then takes the three indexes over (when the open
// could not start early, it makes its own build and takes that).
//
// The listed texts point into the records, which stay where they are while
// their map is moved. Until take() (or the destructor) returns, no record
// may be added to the map or removed from it, and no id, content or
// namespace may change; the records' other fields may.
#pragma once

#include <future>
#include <memory>
#include <vector>

#include "index/bm25_index.h"
#include "index/ngram_index.h"
#include "index/record_id_table.h"
#include "index/substring_index.h"
#include "model/record_map.h"

namespace vesk {

struct SearchIndexes;

class TextIndexBuild {
 public:
  // Lists the texts of `records` and starts indexing them, numbering the
  // ids in `ids`.
  TextIndexBuild(const RecordMap& records, std::shared_ptr<RecordIdTable> ids);
  TextIndexBuild(const TextIndexBuild&) = delete;
  TextIndexBuild& operator=(const TextIndexBuild&) = delete;
  // Waits for the build.
  ~TextIndexBuild();

  // The table the three indexes number their ids in: `indexes` must share
  // it (SearchIndexes::share_record_ids) before take().
  const std::shared_ptr<RecordIdTable>& record_ids() const { return ids_; }

  // Waits for the build, then puts the three indexes in place of those of
  // `indexes`. Only while those are empty and not shared.
  void take(SearchIndexes& indexes);

 private:
  std::shared_ptr<RecordIdTable> ids_;
  std::vector<NgramIndex::Entry> ngram_entries_;
  std::vector<Bm25Index::Entry> term_entries_;
  std::vector<SubstringIndex::Entry> substring_entries_;
  NgramIndex ngram_;
  Bm25Index terms_;
  SubstringIndex substrings_;
  std::future<void> built_;
};

}  // namespace vesk
