// Substring index: which records' contents contain a text, case folded,
// answered without lower-casing and searching every record per query.
//
// For every 3-byte sequence (trigram) of each record's content lower-cased
// by the full Unicode mapping (to_lower_full), the index keeps the set of
// records holding it, as a Roaring bitmap of document numbers (doc_ids.h),
// or, for a set of up to three, as a plain list of them.
// A query of at least 3 bytes intersects the sets of a few of its trigrams,
// the rarest first, and checks each record left by a real substring test;
// a shorter query (the empty text included, which every content contains)
// is tested against every record. Bytes, not characters, are the unit: the
// test is a byte substring test of UTF-8 texts, and a trigram may straddle
// characters.
//
// The index keeps no copy of the texts: the record map holds them. A search
// asks its caller for the candidates' texts (TextsOf) and lower-cases each
// for the test (an ASCII text is compared case-folded in place, with no
// copy); a change of text or a removal is told the text the record was
// indexed under, to know the trigrams it held. So the caller must hand over exactly the
// texts the index was last given for each id: the store does, as every
// change of a record and of this index happens under the record map's write
// lock, and a search holds the map's read lock with this index's.
//
// Answers come in ascending document number: a stable order that the index
// does not promise to relate to insertion order (numbers of removed records
// are reused).
//
// A change of text does not edit the sets at once: it is filed in one list
// of pending changes (a number to add to a set or to take out of it, each
// linked to the set's previous one), and the list is applied set by set
// once it holds a few hundred records' worth. Editing a set per trigram of
// every new record reached a few scattered cache lines for each (the set,
// its bitmap's keys and containers, a container's tail); filing reaches the
// trigram's table slot and a small per-set head, and a set is then edited
// once for all its numbers of the batch, fresh documents appended in one
// pass. A search counts a set's pending additions with it and ignores its
// pending removals: the candidates may hold a number whose text lost the
// trigram, which the substring test of every candidate turns away, so the
// answers are exactly what edited sets give. A search walks only the
// pending changes of its own sets.
//
// The index lives in memory only and is rebuilt at every open. It has no
// lock: the store's substring-index lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <roaring/roaring.hh>

#include "index/checkpoint_bytes.h"
#include "index/doc_ids.h"
#include "index/index_generation.h"
#include "index/substring_trigrams.h"
#include "index/term_table.h"

namespace vesk {

class SubstringIndex {
 public:
  static constexpr size_t kGram = 3;

  // Indexes a record under its content; the id must not be indexed yet.
  void insert(std::string_view id, std::string_view content);
  // insert() of a content whose trigrams were listed beforehand
  // (FoldedTrigrams::fill), off the index's lock.
  void insert(std::string_view id, const FoldedTrigrams& trigrams);
  // Gives an indexed id a new content; `before` is the content it was
  // indexed under. An id that is not indexed is indexed.
  void replace(std::string_view id, std::string_view before, std::string_view after);
  // `content` is the content the id was indexed under. An id that is not
  // indexed is left alone.
  void remove(std::string_view id, std::string_view content);
  // Fills an empty index with entries of distinct ids. Runs in parallel:
  // tasks list the trigrams of a share of the texts, then each task files
  // those of one share of the trigram space, in document order.
  struct Entry {
    std::string_view id;
    std::string_view text;
  };
  void insert_all(std::span<const Entry> entries);

  // The contents documents in use were last indexed under, as they stand
  // (not lower-cased): texts[i] for docs[i], null where the caller has none,
  // which no search then finds. A search asks for a few documents at a time,
  // so that the caller's lookups of them can overlap.
  using TextsOf = std::function<void(std::span<const uint32_t> docs, std::span<const std::string*> texts)>;
  // Documents whose texts a search asks for at once.
  static constexpr size_t kTextBatch = 16;

  // The documents whose lower-cased content contains `lowered_query` (a text
  // already lower-cased with to_lower_full), in ascending number.
  std::vector<uint32_t> docs_containing(std::string_view lowered_query, const TextsOf& texts_of) const;
  // The same documents handed to `visit` in ascending number, until it
  // returns false: a caller that needs the first few stops the search there
  // (its texts may have been asked for a few documents further).
  void visit_containing(std::string_view lowered_query, const TextsOf& texts_of,
                        const std::function<bool(uint32_t doc)>& visit) const;
  std::optional<uint32_t> doc_of(std::string_view id) const { return ids_.find(id); }
  // Of a document number in use.
  std::string_view id(uint32_t doc) const { return ids_.id(doc); }

  size_t size() const { return ids_.size(); }
  // Keeps the ids in a table shared with the other indexes of the store
  // (DocIds::share); only while the index is empty.
  void share_ids(std::shared_ptr<RecordIdTable> table) { ids_.share(std::move(table)); }
  // The table the ids are kept in; null before the first id or share_ids().
  const std::shared_ptr<RecordIdTable>& shared_ids() const { return ids_.table(); }
  // The numbers the sets hold once their pending changes are applied, summed
  // over the sets: every document's count of distinct trigrams, no more.
  size_t postings() const;
  // An estimate of the heap bytes held: the bitmaps and the tables.
  size_t memory_bytes() const;

  // The whole index in the checkpoint form (checkpoint_bytes.h), its ids as
  // places in a list of the records (DocIds::save). Throws
  // std::runtime_error when an indexed id has no place.
  void save_checkpoint(CheckpointSink& out, std::span<const uint32_t> place_of) const;
  // Reads that form into this index, which must be empty; `ids` is the list
  // of records the places index, `held` their numbers in the shared table
  // when the caller holds them (DocIds::load). Throws CheckpointDamaged
  // when what it reads could not be such an index; the index is then to be
  // dropped.
  void load_checkpoint(CheckpointSource& in, std::span<const std::string_view> ids,
                       std::span<const uint32_t> held = {});
  // The stamp of the index's present state (index_generation.h).
  uint64_t generation() const { return generation_; }

 private:
  // Takes the document out of the sets of `removed` and adds it to those of
  // `added` (distinct trigrams, none in both), as pending changes. The slots
  // of all the trigrams are fetched ahead of the lookups, so that their
  // cache misses overlap instead of following each other.
  void change(uint32_t doc, std::span<const uint32_t> removed, std::span<const uint32_t> added);
  // A pending change: the document number, with kTakeOut set for a removal.
  static constexpr uint32_t kTakeOut = 0x80000000u;
  static constexpr uint32_t kNoChange = 0xffffffffu;
  // Files a change of set `t` behind its pending ones.
  void file(uint32_t t, uint32_t change) {
    Pending& p = pending_[t];
    if (p.count == 0) changed_sets_.push_back(t);
    const auto c = static_cast<uint32_t>(changes_.size());
    changes_.push_back({change, p.last, t});
    p.last = c;
    ++p.count;
  }
  // Applies every pending change to its set (the last change of a number
  // wins) and frees the sets that leaves empty.
  void settle();
  // Calls f(change) for the pending changes of set `t`, newest first.
  template <class F>
  void for_each_pending(uint32_t t, F&& f) const {
    for (uint32_t c = pending_[t].last; c != kNoChange; c = changes_[c].before) f(changes_[c].change);
  }
  // The set's numbers with its pending changes applied.
  Roaring settled_copy(uint32_t t) const;
  // A set of at most kFew numbers is held in few_, its bitmap left empty:
  // most trigrams belong to a handful of records, and a bitmap of one
  // number takes a few small allocations.
  static constexpr uint32_t kFew = 3;
  struct Few {
    uint32_t count = 0;
    uint32_t docs[kFew];
  };
  // Applies the pending changes `arrived` of a set held in few_ (or empty)
  // when they are fresh numbers that leave it at most kFew, with no bitmap
  // made and dropped on the way; false, and nothing changed, otherwise.
  // The set ends exactly as the general path of settle() leaves it.
  bool append_to_few(uint32_t t, std::span<const uint32_t> arrived);
  // Moves a set's few numbers into its bitmap.
  void unfold(uint32_t t);
  // Moves a bitmap of at most kFew numbers into few_.
  void fold(uint32_t t);
  // The set's numbers, its pending changes left out.
  Roaring bitmap(uint32_t t) const;
  // The set number of a trigram, or TermTable::kNone.
  uint32_t set_number(uint32_t gram) const;
  // The number of the trigram's set, making an empty one when it has none.
  uint32_t set_for(uint32_t gram);

  DocIds ids_;
  // Trigram -> set number (the trigram, unique below 2^24, is its own hash).
  TermTable set_numbers_;
  std::vector<Roaring> sets_;       // by set number; empty when free or few
  std::vector<Few> few_;            // by set number
  struct Pending {
    uint32_t last = kNoChange;  // the set's newest change in changes_
    uint32_t count = 0;
    // Above every number of the set's bitmap; 0 when not known yet (a
    // bitmap's largest number is found by a scan of its last container).
    uint32_t ceiling = 0;
  };
  std::vector<Pending> pending_;  // by set number
  struct Change {
    uint32_t change;
    uint32_t before;  // the set's previous change, or kNoChange
    uint32_t set;
  };
  std::vector<Change> changes_;          // in arrival order
  std::vector<uint32_t> changed_sets_;  // the sets with pending changes
  std::vector<uint32_t> set_gram_;  // by set number
  std::vector<uint32_t> numbers_;   // change()'s scratch: each trigram's set
  std::vector<uint32_t> free_sets_;
  uint64_t generation_ = next_index_generation();
};

// The distinct trigrams of a text as 24-bit keys, ascending.
std::vector<uint32_t> text_trigrams(std::string_view text);

// Whether `text` lower-cased with to_lower_full contains `lowered_query`.
// An ASCII text lower-cases byte by byte, so it is compared in place.
bool folded_text_contains(std::string_view text, std::string_view lowered_query);

}  // namespace vesk
