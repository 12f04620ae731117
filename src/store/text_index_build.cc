#include "store/text_index_build.h"

#include <tbb/parallel_invoke.h>

#include <utility>

#include "store/search_indexes.h"

namespace vesk {

TextIndexBuild::TextIndexBuild(const RecordMap& records, std::shared_ptr<RecordIdTable> ids) : ids_(std::move(ids)) {
  ngram_entries_.reserve(records.size());
  term_entries_.reserve(records.size());
  substring_entries_.reserve(records.size());
  for (const auto& [id, r] : records) {
    ngram_entries_.push_back({id, r.content});
    term_entries_.push_back({r.id, r.content, r.namespace_});
    substring_entries_.push_back({id, r.content});
  }
  ngram_.share_ids(ids_);
  terms_.share_ids(ids_);
  substrings_.share_ids(ids_);
  // The term and substring indexes side by side, then the n-gram index:
  // each is parallel within, and the record log's scan and the SDR index
  // load run meanwhile. Building all three at once took as long and held
  // the scratch of all three at the same time, which raised the open's
  // peak memory; the n-gram signatures, built last, reuse what the others
  // freed. The n-gram index's ids are numbered once the substring index is
  // built, while the term index (which takes longer) still is: on its own
  // that step is one thread's work, the rest of the pool idle.
  built_ = std::async(std::launch::async, [this] {
    std::vector<uint32_t> ngram_docs;
    tbb::parallel_invoke([this] { terms_.insert_all(term_entries_); },
                         [this, &ngram_docs] {
                           substrings_.insert_all(substring_entries_);
                           ngram_docs = ngram_.number_all(ngram_entries_);
                         });
    ngram_.insert_numbered(ngram_entries_, std::move(ngram_docs));
  });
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
