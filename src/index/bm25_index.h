// Term index and BM25 search.
//
// An in-memory inverted index of record contents by term (term_tokenizer.h),
// with per-namespace document counts and length sums, so that a search
// computes its collection statistics over the namespaces it may see:
//
//   score(d) = sum over distinct query terms t, in ascending byte order, of
//              idf(t) * tf * (k1 + 1) / (((dl / avgdl) * b + (1 - b)) * k1 + tf)
//   idf(t)   = ln((N - df + 0.5) / (df + 0.5) + 1),   k1 = 1.2, b = 0.75
//
// all in 32-bit floats; N, df and avgdl count the documents indexed under the
// listed namespaces. Rebuilt at every open; the store's term-index lock
// guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/checkpoint_bytes.h"
#include "index/doc_ids.h"
#include "index/index_generation.h"
#include "index/doc_term_places.h"
#include "index/term_postings.h"
#include "index/term_table.h"
#include "index/term_tokenizer.h"
#include "model/scored_record.h"

namespace vesk {

class Bm25Index {
 public:
  // Indexes one record, replacing what was indexed for the id. A content
  // without terms leaves the id unindexed.
  void insert(std::string_view id, std::string_view content, std::string_view ns);
  // insert() of a content tokenised and sorted beforehand (tokenize_term_views,
  // then sort_terms of its terms), off the index's lock.
  void insert_sorted(std::string_view id, std::string_view content, const TermViews& sorted, std::string_view ns) {
    insert_sorted_terms(id, sorted.terms, ns, content_hash(content));
  }
  // An id that is not indexed is left alone.
  void remove(std::string_view id);
  // The same as insert() for each entry in order, with the texts tokenised
  // in parallel on the thread pool (batch by batch, to bound the memory the
  // terms take meanwhile) and a batch of ids that are all new filed in
  // parallel too.
  struct Entry {
    std::string_view id;
    std::string_view content;
    std::string_view ns;
  };
  void insert_all(std::span<const Entry> entries);

  // Makes the scratch of a search ready, sized for `documents` (a search
  // takes it on its thread's first search instead of making its own;
  // base/scratch_shelf.h).
  static void stock_search_scratch(size_t documents);

  size_t size() const { return ids_.size(); }
  // Keeps the ids in a table shared with the other indexes of the store
  // (DocIds::share); only while the index is empty.
  void share_ids(std::shared_ptr<RecordIdTable> table) { ids_.share(std::move(table)); }
  // The table the ids are kept in; null before the first id or share_ids().
  const std::shared_ptr<RecordIdTable>& shared_ids() const { return ids_.table(); }
  // The namespace's indexed document count and length sum (0 when absent).
  uint64_t namespace_document_count(std::string_view ns) const;
  uint64_t namespace_total_length(std::string_view ns) const;
  // The number of documents holding the term (any namespace).
  size_t posting_count(std::string_view term) const;

  // The whole state by number, for tests: each term's text and postings
  // (document, frequency) in list order, each document number's id (empty
  // when free), length, namespace, term numbers (ascending) and content
  // hash, the namespaces, the free term numbers.
  struct Contents {
    std::vector<std::pair<std::string, std::vector<std::pair<uint32_t, uint32_t>>>> terms;
    std::vector<std::tuple<std::string, uint64_t, uint32_t, std::vector<uint32_t>, uint64_t>> docs;
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> namespaces;
    std::vector<uint32_t> free_terms;
    bool operator==(const Contents&) const = default;
  };
  Contents contents() const;

  // The whole index in the checkpoint form (checkpoint_bytes.h), its ids as
  // places in a list of the records (DocIds::save). Throws
  // std::runtime_error when an indexed id has no place.
  void save_checkpoint(CheckpointSink& out, std::span<const uint32_t> place_of) const;
  // Reads that form into this index, which must be empty; `ids` is the list
  // of records the places index, `held` their numbers in the shared table
  // when the caller holds them (DocIds::load). With `bytes_owner`, which
  // keeps the bytes `in` reads alive, the postings and the documents' terms
  // are read in place from those bytes (each copied at its first change)
  // rather than copied out of them; the index keeps the owner. Throws
  // CheckpointDamaged when what it reads could not be such an index; the
  // index is then to be dropped.
  void load_checkpoint(CheckpointSource& in, std::span<const std::string_view> ids,
                       std::span<const uint32_t> held = {}, std::shared_ptr<const void> bytes_owner = nullptr);
  // The stamp of the index's present state (index_generation.h).
  uint64_t generation() const { return generation_; }

 private:
  friend RankedList collect_bm25(const Bm25Index&, const RecordLookup&, std::string_view, size_t,
                                 std::span<const std::string>);
  // A removal takes each of the document's postings out by its place, so
  // that it costs the document's terms, not the lengths of their lists. The
  // list's last posting moves into the freed place, and the document it
  // belongs to finds that term among its own by a binary search, so a term
  // keeps no place of its postings in their documents.
  using TermAt = DocTermPlaces::TermAt;
  struct Doc {
    DocTermPlaces terms;
    uint64_t length = 0;
  };
  struct Term {
    std::string text;  // empty when the number is free
    TermPostings postings;
    uint32_t escaped = 0;  // postings whose frequency is held in `escaped_tf_`
  };
  struct Namespace {
    std::string name;
    uint64_t documents = 0;
    uint64_t total_length = 0;
  };
  std::optional<uint32_t> namespace_of(std::string_view ns) const;
  // insert() after tokenising: `terms` sorted, their count (with repeats)
  // the document's length; `hash` the content_hash of its content.
  void insert_sorted_terms(std::string_view id, std::span<const std::string_view> terms, std::string_view ns,
                           uint64_t hash);
  // insert_sorted_terms() for each entry of a batch in turn.
  // `tokens` holds each entry's terms, sorted.
  void file_batch(std::span<const Entry> batch, std::span<TermViews> tokens);
  // Numbers a new document (its terms still empty) and counts it in its
  // namespace; returns its number.
  uint32_t add_document(std::string_view id, uint64_t length, std::string_view ns);
  // add_document() for a document the index has just numbered.
  uint32_t add_document_numbered(uint32_t d, uint64_t length, std::string_view ns);
  // Numbers a new term (a free number first) and files it in the table.
  uint32_t add_term(std::string text, uint32_t hash);

  // What the borrowed postings and documents' terms lie in (see
  // load_checkpoint); first, so that it goes last.
  std::shared_ptr<const void> bytes_owner_;
  DocIds ids_;
  std::vector<Doc> docs_;
  // Read for every posting a search visits, so kept apart and dense.
  std::vector<uint32_t> doc_ns_;
  std::vector<float> doc_length_;
  // content_hash of each document's content: a search puts the documents
  // that tie at its cut in the recall order (score, content hash, id) by
  // these, and looks up only as many of their records as it keeps. Short
  // texts tie by the thousand on a common word, and a look-up and hash of
  // each record cost a microsecond.
  std::vector<uint64_t> doc_hash_;
  // The number of a term, or TermTable::kNone.
  uint32_t term_number(uint32_t hash, std::string_view term) const {
    return term_ids_.find(hash, term, [this](uint32_t t) -> std::string_view { return terms_[t].text; });
  }
  TermTable term_ids_;
  std::vector<Term> terms_;
  // The exact frequency of every posting held as TermPostings::kEscape, by
  // escape_key(term, document).
  static uint64_t escape_key(uint32_t term, uint32_t doc) { return (uint64_t{term} << 32) | doc; }
  std::unordered_map<uint64_t, uint32_t> escaped_tf_;
  uint32_t tf_of(uint32_t term, uint32_t i) const {
    const TermPostings& p = terms_[term].postings;
    return p.tf(i) == TermPostings::kEscape ? escaped_tf_.at(escape_key(term, p.doc(i))) : p.tf(i);
  }
  std::vector<uint32_t> free_terms_;
  std::vector<Namespace> namespaces_;
  uint64_t generation_ = next_index_generation();
};

// Every record of the map (its id, content and namespace) in a new index,
// its ids kept in `ids` when given.
template <class Map>
Bm25Index bm25_index_from_records(const Map& records, std::shared_ptr<RecordIdTable> ids = nullptr) {
  std::vector<Bm25Index::Entry> entries;
  entries.reserve(records.size());
  for (const auto& [id, r] : records) entries.push_back({r.id, r.content, r.namespace_});
  Bm25Index index;
  if (ids) index.share_ids(std::move(ids));
  index.insert_all(entries);
  return index;
}

// The BM25 search over the listed namespaces: at most top_k hits in the
// recall order. A document is scored only while its record is in the records
// map with a listed namespace; access rules are applied later by the caller.
RankedList collect_bm25(const Bm25Index& index, const RecordLookup& records, std::string_view query, size_t top_k,
                        std::span<const std::string> namespaces);

// The score a posting of one term adds:
// idf * tf * (k1 + 1) / max(((dl / avgdl) * b + (1 - b)) * k1 + tf, FLT_EPSILON)
float bm25_posting_weight(uint32_t tf, float dl, float avgdl, float idf);
// bm25_posting_weight() of each posting (docs[i], tfs[i]) of one term, with
// dl = doc_length[docs[i]], into out[0 .. docs.size()).
// `vector_instructions` allows AVX2 where the processor has it; the floats
// are the same either way (tests compare the two).
void bm25_posting_weights(std::span<const uint32_t> docs, const uint8_t* tfs, const float* doc_length, float avgdl,
                          float idf, float* out, bool vector_instructions = true);

}  // namespace vesk
