// SearchIndexes: what recall searches, kept in step with the record map.
//
// Contract: the n-gram, term, tag and substring indexes, the SDR index and
// the record SDRs name exactly the records of the map (the SDR index may hold a record
// whose content changed since: its postings describe the stored SDR, which
// an update does not change). They change only through RecordChanges.
//
// Locks (store/lock_order.h): n-gram -> terms -> tags -> (id map) -> record
// SDRs -> substrings. The SDR index and the embedding store lock themselves; the synonyms
// lock themselves and are only ever extended.
#pragma once

#include <memory>

#include "base/backlogged.h"
#include "base/guarded.h"
#include "base/string_hash.h"
#include "index/bm25_index.h"
#include "index/embedding_store.h"
#include "index/ngram_index.h"
#include "index/sdr_encoder.h"
#include "index/sdr_index.h"
#include "index/substring_index.h"
#include "index/tag_index.h"
#include "maintenance/cycle_sdrs.h"
#include "model/flat_map.h"
#include "store/lock_order.h"
#include "store/text_checkpoint_file.h"
#include "write/synonyms.h"

namespace vesk {

struct SearchIndexes {
  SearchIndexes() { share_record_ids(record_ids); }
  // The four text indexes number their ids in `table` from now on. Only
  // while they are empty.
  void share_record_ids(std::shared_ptr<RecordIdTable> table) {
    record_ids = std::move(table);
    ngram.unguarded().share_ids(record_ids);
    terms.unguarded().share_ids(record_ids);
    tags.unguarded().share_ids(record_ids);
    substrings.unguarded().share_ids(record_ids);
  }
  // The record ids of the n-gram, term, tag and substring indexes, each held
  // once for the four (it locks itself).
  std::shared_ptr<RecordIdTable> record_ids = std::make_shared<RecordIdTable>();
  // The three text indexes may hold new records' filings in a backlog
  // (store/text_filings.h), caught up whenever one is read or changed.
  Backlogged<NgramIndex> ngram{lock_order::kNgram};
  Backlogged<Bm25Index> terms{lock_order::kTerms};
  Guarded<TagIndex> tags{lock_order::kTags};
  const SdrEncoder sdr_encoder{};
  // Shared with the recall calls that search it.
  std::shared_ptr<SdrIndex> sdr_index;
  // The general-range SDR of each record stored in this session, for the
  // maintenance cycle's similarity tests (record id -> RecordSdr).
  Guarded<RecordSdrMap> record_sdrs{lock_order::kRecordSdrs};
  // The lower-cased contents, for full recall's direct matches.
  Backlogged<SubstringIndex> substrings{lock_order::kSubstrings};
  // Null only while the store opens.
  std::unique_ptr<EmbeddingStore> embeddings;
  SynonymMap synonyms;
  // The checkpoint of the n-gram, term and substring indexes.
  TextCheckpointFile text_checkpoint;
  // The stamps of those three indexes, each read under its lock.
  TextCheckpointFile::Stamps text_stamps() const {
    return {ngram.read()->generation(), terms.read()->generation(), substrings.read()->generation()};
  }
  // A change of the three indexes other than new records that a caller has
  // made, with no lock of them held: their checkpoint goes when it holds
  // another state.
  void note_text_change() {
    text_checkpoint.rewritten();
    if (text_checkpoint.may_hold_a_past_state()) text_checkpoint.changed(text_stamps());
  }
};

}  // namespace vesk
