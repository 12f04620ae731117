// N-gram index: near-duplicate search by MinHash signatures (minhash.h).
//
// For each of the 128 signature positions a bucket map goes from the value
// at that position to the documents having it; a query scores each document
// by the share of positions where its signature equals the query's, an
// estimate of the Jaccard similarity of the two shingle sets. The index lives
// in memory only and is rebuilt at every open. It has no lock: the store's
// n-gram index lock guards it (queries under its read lock).
//
// Each document's signature is kept as the codes of its values
// (SignatureBuckets): two documents share a value at a position exactly when
// they share its code, and a code takes 16 bits where a value takes 32. A
// code too large for 16 bits (a position with 65,535 values or more) is
// kept aside, by document, and its place in the row says so.
//
// A removed document leaves its 128 bucket lists lazily: its number stays
// taken and marked retired, every reader skips it, and once the retired
// numbers pass 1024 + 1/8 of the indexed documents one sweep takes them all
// out of the lists (each list touched once) and frees the numbers. Texts that
// share a sentence share long lists, which a removal one by one would scan.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/env.h"
#include "index/checkpoint_bytes.h"
#include "index/doc_ids.h"
#include "index/index_generation.h"
#include "index/minhash.h"
#include "index/ngram_signature_copy.h"
#include "index/signature_buckets.h"
#include "model/scored_record.h"

namespace vesk {

class NgramIndex {
 public:
  // Codes from `narrow_codes` up are kept aside rather than in the rows (a
  // smaller bound than the rows allow lets tests reach that case).
  static constexpr uint16_t kWideCode = 0xffff;
  explicit NgramIndex(uint16_t narrow_codes = kWideCode);

  // A text's signature, made once by sign() and handed to the calls below
  // that take one: the store road signs its text on one thread (for the
  // novelty check) and files it on another.
  struct TextSignature {
    bool has_shingles = false;
    CompactSignature sig{};
  };
  static void sign(std::string_view text, TextSignature& out);

  // Indexes one record under its text. A text without shingles is not
  // indexed. An id indexed before is replaced: its earlier signature leaves
  // the buckets first, so no id is ever listed twice.
  void insert(std::string_view id, std::string_view text);
  // insert() with the text's signature made already.
  void insert(std::string_view id, std::string_view text, const TextSignature& signed_text);
  // insert() of a signed text shared between threads: the owner, which
  // holds the index alone (its write lock) throughout, calls begin() and
  // then finish(); any other thread may call help() meanwhile, and it files
  // part of the 128 bucket lists beside the owner. begin() does what comes
  // before the lists (the id's earlier signature removed, its number and
  // its text's hash) and opens the positions, in blocks taken from one
  // counter by whoever is free; finish() files the blocks left and waits
  // for those a helper took. Each list receives the same add as from
  // insert(), so the index ends up the same. help() waits for the owner's
  // begin() (or skip()): it is for a thread that knows the owner is past
  // taking the lock, e.g. a later piece of the owner's side-task list.
  // Neither help() nor finish() throws before every block is done: what a
  // block threw is kept and rethrown by finish().
  class SharedInsert;

  // An id that is not indexed is left alone.
  void remove(std::string_view id);
  // The same as insert() for each entry in order (a later entry for an id
  // replaces an earlier one), with the signatures computed in parallel on the
  // thread pool and the 128 bucket maps filled side by side: rebuilding the
  // index of a whole store at open is dominated by the signatures.
  struct Entry {
    std::string_view id;
    std::string_view text;
  };
  void insert_all(std::span<const Entry> entries);
  // insert_all() into an empty index in two steps, so that the first (the
  // ids numbered, one thread's work under the shared id table's lock) can
  // run beside other work: number_all() gives each entry's document, and
  // insert_numbered() files the entries under them. Nothing else may change
  // the index between the two. number_all() throws std::logic_error when
  // the index holds documents.
  std::vector<uint32_t> number_all(std::span<const Entry> entries);
  void insert_numbered(std::span<const Entry> entries, std::vector<uint32_t> doc_of);

  // Hits (id, count / 128) in ngram_hit_order, at most `limit`.
  RankedList query(std::string_view text, size_t limit) const;
  // Makes the counts of a query ready, sized for `documents` (a query takes
  // them on its thread's first query instead of making its own;
  // base/scratch_shelf.h).
  static void stock_query_scratch(size_t documents);
  // query(text, limit) for limits that grow, from one count of the text's
  // matches: `next` gets each list with its limit and returns the next
  // limit, or 0 to stop. A text without shingles, or a first limit of 0,
  // gives one empty list. The counts are the calling thread's: `next` must
  // not query an n-gram index itself.
  void query_limits(std::string_view text, size_t limit,
                    const std::function<size_t(RankedList&, size_t)>& next) const;
  // Whether some indexed document shares at least `positions` signature
  // positions with the text, i.e. whether the best query(text, 1) hit scores
  // at least positions / 128, answered without counting every document that
  // shares a position: a few documents listed under the text's first
  // values are compared first (most texts a store is given have a close
  // neighbour among them), then the short posting lists are searched for a
  // witness, comparing at most `compare_budget` documents, then the rest
  // are counted but for the longest lists, which no document needs to reach
  // the bound, and only the documents counted often enough are compared
  // (see the .cc). A text with no close neighbour whose shingles are common
  // still counts most of its shorter lists: the cost of that answer grows
  // with the index, by the postings of those lists.
  static constexpr size_t kCompareBudget = 256;
  bool has_match_of_at_least(std::string_view text, int positions, size_t compare_budget = kCompareBudget) const;
  bool has_match_of_at_least(const TextSignature& signed_text, int positions,
                             size_t compare_budget = kCompareBudget) const;

  // Two indexed documents whose signatures hold equal values at
  // `equal_positions` of the 128 positions (ngram_signature_copy.h).
  using SimilarPair = NgramSimilarPair;
  // Every pair of indexed documents whose signatures are equal at no fewer
  // than `min_equal` positions, ordered by the index's document order: by
  // first document, then by second, the first always the earlier one. The
  // same list as comparing every pair, without comparing every pair: two
  // signatures that differ at no more than d positions differ at no more
  // than one position of at least one of d / 2 + 1 disjoint bands, so only
  // documents that agree on a band but for one position are compared
  // (ngram_similar_pairs.cc). The search of copy_signatures().
  std::vector<SimilarPair> similar_pairs(int min_equal) const;
  // The signatures of every indexed document as they are now, for a search
  // made once the caller has let the index's lock go. One pass over the
  // rows (256 bytes and an id a document).
  NgramSignatureCopy copy_signatures() const;
  // Calls visit(id, signature) for each indexed document, in the document
  // order of similar_pairs.
  template <class Visit>
  void visit_signatures(Visit&& visit) const {
    CompactSignature s;
    for (uint32_t d = 0; d < ids_.limit(); ++d) {
      if (!ids_.in_use(d)) continue;
      for (int p = 0; p < kMinHashPermutations; ++p) s[p] = buckets_[p].value_of(code_at(d, p));
      visit(std::string_view(ids_.id(d)), s);
    }
  }

  size_t size() const { return ids_.size(); }
  // Keeps the ids in a table shared with the other indexes of the store
  // (DocIds::share); only while the index is empty.
  void share_ids(std::shared_ptr<RecordIdTable> table) { ids_.share(std::move(table)); }
  // The table the ids are kept in; null before the first id or share_ids().
  const std::shared_ptr<RecordIdTable>& shared_ids() const { return ids_.table(); }
  // The whole index in the checkpoint form (checkpoint_bytes.h), its ids as
  // places in a list of the records (DocIds::save). Throws
  // std::runtime_error when an indexed id has no place. A sink that takes
  // loans is lent the rows: the index must then stay unchanged until the
  // sink's bytes are written.
  void save_checkpoint(CheckpointSink& out, std::span<const uint32_t> place_of) const;
  // save_checkpoint() of an index that is dropped once its form is written:
  // each position's map is freed as soon as its form is made, so the maps
  // are not held in both forms at once. Only the rows (lent to a sink that
  // takes loans) are left; the index is to be dropped.
  void save_checkpoint_and_spend(CheckpointSink& out, std::span<const uint32_t> place_of) &&;
  // Reads that form into this index, which must be empty and built with the
  // same narrow_codes; `ids` is the list of records the places index,
  // `held` their numbers in the shared table when the caller holds them
  // (DocIds::load). Throws CheckpointDamaged when what it reads could not be such an index;
  // the index is then to be dropped. With `bytes_owner`, which keeps the
  // source's bytes where they are (a mapped file), the rows are not copied:
  // they stay in those bytes, read only, and the index keeps the owner (a
  // chunk of rows is copied into the heap at its first change). The bucket
  // lists' words stay there too, read only (a list is copied at its first
  // change). `mapped`, when the bytes are a file's mapped pages, is kept
  // for give_back_mapped_pages().
  void load_checkpoint(CheckpointSource& in, std::span<const std::string_view> ids,
                       std::shared_ptr<const void> bytes_owner = nullptr, std::span<const uint32_t> held = {},
                       std::shared_ptr<FileView> mapped = nullptr);
  // Gives the pages of the mapped checkpoint the index rests on back to the
  // system: a pass that read every row (a cycle's) leaves them all in the
  // process's resident memory, and they are read again from the file's
  // pages when next touched. Safe at any time, as nothing is ever written
  // to those bytes (nor, by the text checkpoint's other indexes, which copy
  // what they change too). Nothing when the index rests on no mapped file.
  void give_back_mapped_pages() const;
  // The stamp of the index's present state (index_generation.h).
  uint64_t generation() const { return generation_; }
  // The sizes of the structures save_checkpoint() writes whole, folded into
  // the checkpoint's layout fingerprint.
  static uint64_t checkpoint_layout();

  // The XXH3-64 hash of the text an id was indexed with.
  std::optional<uint64_t> content_hash(std::string_view id) const;

 private:
  // save_checkpoint(), freeing each position's map of `spent` (this
  // index's own) once its form is made.
  void write_checkpoint(CheckpointSink& out, std::span<const uint32_t> place_of,
                        std::array<SignatureBuckets, kMinHashPermutations>* spent) const;
  // insert() of a text with shingles, by its signature.
  void file(std::string_view id, std::string_view text, const CompactSignature& s);
  // has_match_of_at_least() for a text with shingles, 0 < positions <= 128.
  bool has_match_of_at_least(const CompactSignature& q, int positions, size_t compare_budget) const;
  // Whether one of the first few documents listed under the text's values
  // at the first few positions is a witness (shares at least `positions`
  // values with it): a quick true for most texts a store is given, which
  // have close neighbours. False says nothing.
  bool has_listed_witness(const CompactSignature& q, int positions) const;
  static constexpr uint32_t kNoDoc = 0xffffffffu;
  // Step 1 of insert_all() into an index that holds documents: each entry in
  // turn, an indexed id removed first.
  void number_one_by_one(std::span<const Entry> entries, std::vector<uint32_t>& doc_of,
                         std::vector<uint32_t>& owner);
  // Steps 2-4 of insert_all(): the entries filed under their documents
  // (kNoDoc: an entry not filed).
  void file_all(std::span<const Entry> entries, const std::vector<uint32_t>& doc_of);
  static constexpr size_t kChunk = 256;
  // A document's row: the 16-bit code of its value at each position (or
  // kWideCode where wide_ holds the code), kept as two planes of bytes. The
  // low plane is the document's print: two signatures agree at most where
  // their prints agree (equal values have equal codes), so comparing the
  // prints (two cache lines) rules out most documents before the high
  // plane is read. One array of codes with a separate print would hold the
  // low bytes twice.
  using Plane = std::array<uint8_t, kMinHashPermutations>;
  struct Chunk {
    Plane low[kChunk];
    Plane high[kChunk];
    uint64_t hash[kChunk];
  };
  // A chunk is the index's own, or lies in the bytes of the checkpoint it
  // was loaded from (kept by rows_owner_).
  struct ChunkRelease {
    bool owned = true;
    void operator()(Chunk* c) const {
      if (owned) delete c;
    }
  };
  using ChunkPtr = std::unique_ptr<Chunk, ChunkRelease>;
  static ChunkPtr new_chunk() { return ChunkPtr(new Chunk()); }
  // The chunk of `d` to write in: one lying in a checkpoint's bytes is
  // copied into the heap first, so that those bytes are never written. A
  // writer holds the index alone; writers side by side own the chunks
  // first (own_chunks_of).
  Chunk& writable_chunk(uint32_t d);
  void own_chunks_of(std::span<const uint32_t> docs);
  Plane& writable_print(uint32_t d) { return writable_chunk(d).low[d % kChunk]; }
  const Plane& print(uint32_t d) const { return chunks_[d / kChunk]->low[d % kChunk]; }
  Plane& writable_high(uint32_t d) { return writable_chunk(d).high[d % kChunk]; }
  const Plane& high(uint32_t d) const { return chunks_[d / kChunk]->high[d % kChunk]; }
  // The row's 16-bit entry at a position.
  uint16_t row_code(uint32_t d, int p) const {
    return static_cast<uint16_t>(print(d)[p] | high(d)[p] << 8);
  }
  // Writes a row entry into the document's planes, taken once by a caller
  // that writes many (a byte store may alias anything, so the planes would
  // otherwise be looked up again after each).
  static void set_row_code(Plane& low, Plane& high, int p, uint16_t c) {
    low[p] = static_cast<uint8_t>(c);
    high[p] = static_cast<uint8_t>(c >> 8);
  }
  // The code of the document's value at a position.
  uint32_t code_at(uint32_t d, int p) const {
    const uint16_t c = row_code(d, p);
    return c != kWideCode ? c : wide_[p].find(d)->second;
  }
  // Files the code of the document's value at a position; true when it went
  // aside. wide_count_ is the caller's to update.
  bool set_code(uint32_t d, Plane& low, Plane& high, int p, uint32_t code) {
    if (code < narrow_codes_) {
      set_row_code(low, high, p, static_cast<uint16_t>(code));
      return false;
    }
    set_row_code(low, high, p, kWideCode);
    wide_[p][d] = code;
    return true;
  }
  // The first step of file(): the id's earlier signature removed, its
  // number (returned), its chunk owned and its text's hash written.
  uint32_t number_for_filing(std::string_view id, std::string_view text);
  // The rest: the document filed under its values at positions [lo, hi),
  // its codes written into its row. Touches only those positions' maps
  // and codes aside, and the row's bytes at them, so that blocks of
  // positions may be filed side by side. Returns the codes set aside, for
  // the caller to add to wide_count_.
  size_t file_positions(uint32_t d, const CompactSignature& s, Plane& low, Plane& high, int lo, int hi);
  // The positions where two documents have equal values.
  int equal_positions(uint32_t a, uint32_t b) const;
  uint64_t& writable_hash(uint32_t d) { return writable_chunk(d).hash[d % kChunk]; }
  uint64_t hash(uint32_t d) const { return chunks_[d / kChunk]->hash[d % kChunk]; }
  void count_wide();

  bool retired(uint32_t d) const { return d < retired_mark_.size() && retired_mark_[d]; }
  // Takes every retired document out of the bucket lists and frees its number.
  void sweep_retired();

  DocIds ids_;
  std::vector<uint32_t> retired_;       // removed documents still in the lists
  std::vector<uint8_t> retired_mark_;   // by document: 1 when retired
  std::shared_ptr<const void> rows_owner_;  // what loaded chunks lie in
  std::shared_ptr<FileView> rows_pages_;     // the same, when a file's mapped pages
  std::vector<ChunkPtr> chunks_;  // signatures and text hashes by document
  std::array<SignatureBuckets, kMinHashPermutations> buckets_;
  uint16_t narrow_codes_;
  // By position: the codes kept aside, by document (retired ones included).
  std::array<std::unordered_map<uint32_t, uint32_t>, kMinHashPermutations> wide_;
  size_t wide_count_ = 0;  // the codes in wide_
  uint64_t generation_ = next_index_generation();

  // How often has_listed_witness() found a witness lately: a moving
  // average of its answers. Where the texts' neighbours are rarely among
  // the first documents listed, the pass costs more than it saves, so it
  // runs while the share is high, and on a few checks whatever the share,
  // which keeps it current (the .cc). Checks side by side read and write it
  // relaxed: an update lost to another costs only accuracy, never an
  // answer. A copy or move starts afresh; an index assigned to keeps its own share
  // (a hint only).
  class WitnessShare {
   public:
    WitnessShare() = default;
    WitnessShare(const WitnessShare&) {}
    WitnessShare& operator=(const WitnessShare&) { return *this; }
    bool worth_trying() const;
    void note(bool found) const;

   private:
    mutable std::atomic<uint32_t> share_{1024};  // 1024: always found
    mutable std::atomic<uint32_t> checks_{0};
  };
  WitnessShare listed_witness_share_;
};

class NgramIndex::SharedInsert {
 public:
  SharedInsert() = default;
  SharedInsert(const SharedInsert&) = delete;
  SharedInsert& operator=(const SharedInsert&) = delete;

  // The owner: opens the positions of the text (a text without shingles
  // removes the id, and opens none). Throws only before opening any. The
  // signature is read until finish() returns.
  void begin(NgramIndex& index, std::string_view id, std::string_view text, const TextSignature& signed_text);
  // The owner, instead of begin(): there is nothing to file (a helper
  // returns at once). Also when begin() threw or was never reached.
  void skip();
  // The owner, after begin(): every block filed, the codes set aside
  // counted. Rethrows the first exception a block threw.
  void finish();
  // Any other thread: files blocks while some are left.
  void help();

 private:
  enum State : uint32_t { kWaiting, kOpen, kNone };
  // Blocks of positions: enough for two threads to even out, few enough
  // that the adds of a block still overlap their cache misses.
  static constexpr int kBlock = 16;
  static constexpr uint32_t kBlocks = kMinHashPermutations / kBlock;
  void file_blocks();

  std::atomic<uint32_t> state_{kWaiting};
  std::atomic<uint32_t> next_{0};   // the next block to take
  std::atomic<uint32_t> done_{0};   // blocks filed
  std::atomic<uint32_t> wide_{0};   // codes set aside by the blocks
  std::atomic<bool> failed_{false};
  std::atomic<bool> helper_sleeping_{false};  // a helper sleeps on state_
  std::atomic<bool> owner_sleeping_{false};   // the owner sleeps on done_
  std::exception_ptr failure_;      // the first block's that threw
  NgramIndex* index_ = nullptr;
  uint32_t doc_ = 0;
  const CompactSignature* sig_ = nullptr;
  Plane* low_ = nullptr;
  Plane* high_ = nullptr;
};

// The order of n-gram hits: score descending, then the hash of the indexed
// text ascending (an id without one first), then id ascending.
bool ngram_hit_order(float score_a, std::optional<uint64_t> hash_a, std::string_view id_a, float score_b,
                     std::optional<uint64_t> hash_b, std::string_view id_b);

// The n-gram search: queries 4 x max(top_k, 1) hits, keeps those whose record
// is in the records map and visible to the namespaces, and asks four times as
// many while the query filled its limit, fewer than top_k hits were kept and
// the limit is below 256 x top_k. `limits`, when given, receives each limit
// asked.
RankedList collect_ngram(const NgramIndex& index, const RecordLookup& records, std::string_view query, size_t top_k,
                         std::span<const std::string> namespaces, std::vector<size_t>* limits = nullptr);

}  // namespace vesk
