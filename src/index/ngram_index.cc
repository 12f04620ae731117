#include "index/ngram_index.h"

#include <xxhash.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "base/scratch_shelf.h"
#include "base/trace.h"
#include "base/woken_thread.h"
#include "index/prefetch.h"

namespace vesk {

namespace {

// The signature of the last text a thread signed: a search that asks again
// for the same text (a wider pass of the recall's diversity cap) copies it.
// The store road signs its text once and hands the signature on itself
// (TextSignature).
struct LastSignature {
  std::string text;
  bool valid = false;
  bool has_shingles = false;
  CompactSignature sig;
  std::vector<uint64_t> shingles;  // scratch
};
[[gnu::noinline]] LastSignature& thread_last_signature() {
  static thread_local LastSignature last;
  return last;
}

// The text's signature, or null for a text without shingles; it stays valid
// until the thread signs another text.
const CompactSignature* signature_of(std::string_view text) {
  LastSignature& last = thread_last_signature();
  if (!last.valid || last.text != text) {
    std::vector<uint64_t>& shingles = last.shingles;
    shingle_hashes(text, shingles);
    last.valid = false;
    last.has_shingles = !shingles.empty();
    if (last.has_shingles) compact_signature(shingles, last.sig);
    last.text.assign(text);
    last.valid = true;
  }
  return last.has_shingles ? &last.sig : nullptr;
}

}  // namespace

NgramIndex::NgramIndex(uint16_t narrow_codes) : narrow_codes_(narrow_codes) { (void)minhash_coefficients(); }

int NgramIndex::equal_positions(uint32_t a, uint32_t b) const {
  const Plane &la = print(a), &lb = print(b), &ha = high(a), &hb = high(b);
  int same = 0;
  for (int i = 0; i < kMinHashPermutations; ++i) same += (la[i] == lb[i]) & (ha[i] == hb[i]);
  if (wide_count_ == 0) return same;
  for (int i = 0; i < kMinHashPermutations; ++i)
    if (row_code(a, i) == kWideCode && row_code(b, i) == kWideCode &&
        wide_[i].find(a)->second != wide_[i].find(b)->second)
      --same;
  return same;
}

NgramSignatureCopy NgramIndex::copy_signatures() const {
  NgramSignatureCopy out;
  // Document numbers in use, ascending: the order of the pairs.
  std::vector<uint32_t> docs;
  docs.reserve(ids_.size());
  for (uint32_t d = 0; d < ids_.limit(); ++d)
    if (ids_.in_use(d)) docs.push_back(d);
  const size_t n = docs.size();
  out.ids_.resize(n);
  out.hashes_.resize(n);
  out.low_.resize(n);
  out.high_.resize(n);
  // The caller holds the index's read lock: the rows and the ids of the
  // numbers it holds stay put while they are copied side by side.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const uint32_t d = docs[i];
      out.ids_[i].assign(ids_.id(d));
      out.hashes_[i] = hash(d);
      out.low_[i] = print(d);
      out.high_[i] = high(d);
    }
  });
  if (wide_count_ > 0) {
    for (size_t i = 0; i < n; ++i) {
      for (int p = 0; p < kMinHashPermutations; ++p) {
        if (row_code(docs[i], p) != kWideCode) continue;
        out.wide_[p][static_cast<uint32_t>(i)] = wide_[p].find(docs[i])->second;
        ++out.wide_count_;
      }
    }
  }
  return out;
}

std::vector<NgramIndex::SimilarPair> NgramIndex::similar_pairs(int min_equal) const {
  return copy_signatures().similar_pairs(min_equal);
}

void NgramIndex::count_wide() {
  wide_count_ = 0;
  for (const auto& w : wide_) wide_count_ += w.size();
}

void NgramIndex::sign(std::string_view text, TextSignature& out) {
  std::vector<uint64_t>& shingles = thread_last_signature().shingles;
  shingle_hashes(text, shingles);
  out.has_shingles = !shingles.empty();
  if (out.has_shingles) compact_signature(shingles, out.sig);
}

void NgramIndex::insert(std::string_view id, std::string_view text) {
  const CompactSignature* signed_text = signature_of(text);
  if (!signed_text) {
    remove(id);
    return;
  }
  file(id, text, *signed_text);
}

void NgramIndex::insert(std::string_view id, std::string_view text, const TextSignature& signed_text) {
  if (!signed_text.has_shingles) {
    remove(id);
    return;
  }
  file(id, text, signed_text.sig);
}

void NgramIndex::file(std::string_view id, std::string_view text, const CompactSignature& s) {
  const uint32_t d = number_for_filing(id, text);
  wide_count_ += file_positions(d, s, writable_print(d), writable_high(d), 0, kMinHashPermutations);
}

uint32_t NgramIndex::number_for_filing(std::string_view id, std::string_view text) {
  generation_ = next_index_generation();
  remove(id);
  const uint32_t d = ids_.intern(id);
  while (chunks_.size() * kChunk <= d) chunks_.push_back(new_chunk());
  writable_hash(d) = XXH3_64bits(text.data(), text.size());
  return d;
}

size_t NgramIndex::file_positions(uint32_t d, const CompactSignature& s, Plane& low, Plane& high, int lo, int hi) {
  // The adds miss the cache three times each (table entry, list record,
  // list end): each stage is taken for all the values before the next, so
  // the misses of the values overlap instead of following each other.
  std::array<size_t, kMinHashPermutations> slots;
  for (int i = lo; i < hi; ++i) buckets_[i].make_room();
  for (int i = lo; i < hi; ++i) buckets_[i].prefetch(s[i]);
  for (int i = lo; i < hi; ++i) slots[i] = buckets_[i].slot_of(s[i]);
  for (int i = lo; i < hi; ++i) buckets_[i].prefetch_list_end(slots[i]);
  size_t wide = 0;
  for (int i = lo; i < hi; ++i) wide += set_code(d, low, high, i, buckets_[i].add_at(slots[i], s[i], d));
  return wide;
}

// ---- An insert shared between threads ---------------------------------------
//
// The owner publishes the opened positions with state_ (release): a helper
// that reads kOpen (acquire) sees the number, the row and every change
// begin() made. A block is taken by raising next_; its changes are published
// by raising done_ (release), which finish() reads (acquire) before the owner
// lets the index go. Two blocks touch disjoint positions: their maps, their
// codes aside and their bytes of the row.

namespace {

// Waits until done(): the other thread is in the middle of a step of a few
// microseconds, so a short spin, then sleep on the word; `sleeping` tells
// its writer to wake the sleeper (published()). Not inlined, so that a
// profile tells the wait from the filing.
template <class Done>
[[gnu::noinline]] void wait_on(const std::atomic<uint32_t>& word, std::atomic<bool>& sleeping, Done done) {
  for (unsigned i = 0;; ++i) {
    const uint32_t seen = word.load(std::memory_order_acquire);
    if (done(seen)) return;
    if (i < (1u << 14)) {
      cpu_relax();
      continue;
    }
    sleeping.store(true, std::memory_order_seq_cst);
    if (done(word.load(std::memory_order_seq_cst))) return;
    word.wait(seen, std::memory_order_seq_cst);
  }
}

// After a write of the word a waiter waits on: the sleeper, if any, woken.
void published(std::atomic<uint32_t>& word, const std::atomic<bool>& sleeping) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (sleeping.load(std::memory_order_seq_cst)) word.notify_all();
}

}  // namespace

void NgramIndex::SharedInsert::begin(NgramIndex& index, std::string_view id, std::string_view text,
                                     const TextSignature& signed_text) {
  if (!signed_text.has_shingles) {
    index.remove(id);
    skip();
    return;
  }
  const uint32_t d = index.number_for_filing(id, text);
  index_ = &index;
  doc_ = d;
  sig_ = &signed_text.sig;
  low_ = &index.writable_print(d);
  high_ = &index.writable_high(d);
  state_.store(kOpen, std::memory_order_release);
  published(state_, helper_sleeping_);
}

void NgramIndex::SharedInsert::skip() {
  uint32_t waiting = kWaiting;
  if (state_.compare_exchange_strong(waiting, kNone, std::memory_order_release)) published(state_, helper_sleeping_);
}

void NgramIndex::SharedInsert::file_blocks() {
  for (;;) {
    const uint32_t b = next_.fetch_add(1, std::memory_order_relaxed);
    if (b >= kBlocks) return;
    try {
      const int lo = static_cast<int>(b) * kBlock;
      const size_t wide = index_->file_positions(doc_, *sig_, *low_, *high_, lo, lo + kBlock);
      if (wide) wide_.fetch_add(static_cast<uint32_t>(wide), std::memory_order_relaxed);
    } catch (...) {
      // The first failure is kept for finish(); the block counts as done, so
      // that the owner never waits for it.
      if (!failed_.exchange(true, std::memory_order_acq_rel)) failure_ = std::current_exception();
    }
    if (done_.fetch_add(1, std::memory_order_release) + 1 == kBlocks) published(done_, owner_sleeping_);
  }
}

void NgramIndex::SharedInsert::help() {
  wait_on(state_, helper_sleeping_, [](uint32_t s) { return s != kWaiting; });
  if (state_.load(std::memory_order_acquire) == kOpen) file_blocks();
}

void NgramIndex::SharedInsert::finish() {
  if (state_.load(std::memory_order_relaxed) != kOpen) return;
  file_blocks();
  wait_on(done_, owner_sleeping_, [](uint32_t d) { return d == kBlocks; });
  index_->wide_count_ += wide_.load(std::memory_order_relaxed);
  // The exception was kept before its block's done_ was raised.
  if (failed_.load(std::memory_order_relaxed)) std::rethrow_exception(failure_);
}

void NgramIndex::number_one_by_one(std::span<const Entry> entries, std::vector<uint32_t>& doc_of,
                                   std::vector<uint32_t>& owner) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view id = entries[i].id;
    if (const auto d = ids_.find(id)) {
      if (*d < owner.size() && owner[*d] != kNoDoc) {
        doc_of[owner[*d]] = kNoDoc;
        owner[*d] = kNoDoc;
        ids_.release(*d);
      } else {
        remove(id);
      }
    }
    const uint32_t d = ids_.intern(id);
    while (chunks_.size() * kChunk <= d) chunks_.push_back(new_chunk());
    if (owner.size() <= d) owner.resize(d + 1, kNoDoc);
    owner[d] = static_cast<uint32_t>(i);
    doc_of[i] = d;
  }
}

std::vector<uint32_t> NgramIndex::number_all(std::span<const Entry> entries) {
  generation_ = next_index_generation();
  if (ids_.size() != 0) throw std::logic_error("NgramIndex::number_all: the index holds documents");
  std::vector<uint32_t> doc_of(entries.size());
  std::vector<std::string_view> ids(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) ids[i] = entries[i].id;
  ids_.intern_all(ids, doc_of.data());
  return doc_of;
}

void NgramIndex::insert_all(std::span<const Entry> entries) {
  generation_ = next_index_generation();
  if (ids_.size() == 0) {
    insert_numbered(entries, number_all(entries));
    return;
  }
  // Each entry in turn: a document numbered earlier in this call for the
  // same id has nothing filed yet and is given up.
  std::vector<uint32_t> doc_of(entries.size(), kNoDoc);
  std::vector<uint32_t> owner;  // by document numbered in this call: its entry, or kNoDoc
  number_one_by_one(entries, doc_of, owner);
  file_all(entries, doc_of);
}

void NgramIndex::insert_numbered(std::span<const Entry> entries, std::vector<uint32_t> doc_of) {
  generation_ = next_index_generation();
  // An id repeated in the list keeps its number for its last entry.
  std::vector<uint32_t> owner;  // by document: its entry, or kNoDoc
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t d = doc_of[i];
    if (owner.size() <= d) owner.resize(std::max<size_t>(d + 1, owner.size() * 2), kNoDoc);
    if (owner[d] != kNoDoc) doc_of[owner[d]] = kNoDoc;
    owner[d] = static_cast<uint32_t>(i);
  }
  uint32_t top = 0;
  for (const uint32_t d : doc_of) top = d == kNoDoc ? top : std::max(top, d + 1);
  // The rows of a whole store's documents are tens of megabytes to zero:
  // on the pool, not on one thread.
  const size_t had = chunks_.size(), want = std::max(had, (size_t{top} + kChunk - 1) / kChunk);
  chunks_.resize(want);
  tbb::parallel_for(had, want, [this](size_t c) { chunks_[c] = new_chunk(); });
  file_all(entries, doc_of);
}

void NgramIndex::file_all(std::span<const Entry> entries, const std::vector<uint32_t>& doc_of) {
  // 2. By batches of entries: the signatures and text hashes, each
  //    task writing its own documents' slots; then each signature position's
  //    bucket map on its own task, in entry order, each task noting the
  //    codes of its position; then the codes into the documents' rows. A
  //    batch at a time keeps the full signatures to one batch's worth.
  constexpr size_t kBatch = 8192;
  std::vector<uint8_t> indexed(entries.size(), 0);
  std::vector<CompactSignature> sigs(std::min(entries.size(), kBatch));
  std::vector<uint32_t> batch_docs;  // the batch's indexed documents, in entry order
  std::vector<uint32_t> batch_sig;   // by batch document: its signature in sigs
  std::vector<uint32_t> batch_codes;  // by position (a stretch of `stride`), then batch document
  std::vector<uint32_t> shingle_free;
  // Many texts are signed through one cache of their words' values shared
  // by the threads that sign (WordValueCache): taken where they sign tens
  // of thousands of texts, so that its memory stays small beside theirs
  // and its misses few.
  // The rows are written side by side below: every chunk they lie in is
  // the index's own first.
  own_chunks_of(doc_of);
  std::optional<WordValueCache> cache;
  if (entries.size() >= size_t{4096} * static_cast<size_t>(tbb::this_task_arena::max_concurrency())) cache.emplace();
  // Each position's map and lists grow on the thread that grew them the
  // batch before, where the pool allows: a block grown or freed on another
  // thread than the one that allocated it takes that thread's heap lock,
  // and eight threads doing so waited on each other.
  tbb::affinity_partitioner by_position;
  for (size_t start = 0; start < entries.size(); start += kBatch) {
    const size_t end = std::min(entries.size(), start + kBatch);
    tbb::parallel_for(tbb::blocked_range<size_t>(start, end, 64), [&](const tbb::blocked_range<size_t>& r) {
      std::vector<uint64_t> shingles;
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (i + 1 != r.end()) prefetch_text(entries[i + 1].text.data(), entries[i + 1].text.size());
        if (doc_of[i] == kNoDoc) continue;
        CompactSignature& s = sigs[i - start];
        if (cache) {
          if (!text_signature(entries[i].text, s, *cache)) continue;
        } else {
          shingle_hashes(entries[i].text, shingles);
          if (shingles.empty()) continue;
          compact_signature(shingles, s);
        }
        writable_hash(doc_of[i]) = XXH3_64bits(entries[i].text.data(), entries[i].text.size());
        indexed[i] = 1;
      }
    });
    batch_docs.clear();
    batch_sig.clear();
    for (size_t i = start; i < end; ++i) {
      if (doc_of[i] == kNoDoc || !indexed[i]) continue;
      batch_docs.push_back(doc_of[i]);
      batch_sig.push_back(static_cast<uint32_t>(i - start));
    }
    const size_t m = batch_docs.size();
    // The rows are written a document at a time, reading one code from
    // each position's stretch: stretches a multiple of 4 KB apart (8,192
    // codes, a whole batch) would all fall in one set of the level-1 cache
    // and evict each other. An odd number of 64-byte lines a stretch spreads
    // them over every set.
    const size_t stride = ((m + 15) / 16 | 1) * 16;
    batch_codes.resize(stride * kMinHashPermutations);
    // The signatures turned by position first, in the codes' place: a
    // position's task then reads its values side by side, where reading
    // them from the signatures took a cache line for every four bytes.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 64), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t j = r.begin(); j != r.end(); ++j) {
        const CompactSignature& sig = sigs[batch_sig[j]];
        for (int p = 0; p < kMinHashPermutations; ++p) batch_codes[static_cast<size_t>(p) * stride + j] = sig[p];
      }
    });
    tbb::parallel_for(
        0, kMinHashPermutations,
        [&](int p) {
          uint32_t* values = batch_codes.data() + static_cast<size_t>(p) * stride;
          for (size_t j = 0; j < m; ++j) values[j] = buckets_[p].add(values[j], batch_docs[j]);
        },
        by_position);
    // Rows by documents, the codes aside by position: no two tasks write
    // one row or one position's map.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 256), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t j = r.begin(); j != r.end(); ++j) {
        Plane& low = writable_print(batch_docs[j]);
        Plane& hi = writable_high(batch_docs[j]);
        for (int p = 0; p < kMinHashPermutations; ++p) {
          const uint32_t code = batch_codes[static_cast<size_t>(p) * stride + j];
          set_row_code(low, hi, p, code < narrow_codes_ ? static_cast<uint16_t>(code) : kWideCode);
        }
      }
    });
    tbb::parallel_for(
        0, kMinHashPermutations,
        [&](int p) {
          const uint32_t* in = batch_codes.data() + static_cast<size_t>(p) * stride;
          for (size_t j = 0; j < m; ++j)
            if (in[j] >= narrow_codes_) wide_[p][batch_docs[j]] = in[j];
        },
        by_position);
  }
  count_wide();
  // 3. A text without shingles is not indexed.
  size_t filed = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (doc_of[i] == kNoDoc) continue;
    if (indexed[i]) {
      ++filed;
    } else {
      ids_.release(doc_of[i]);
    }
  }
  // 4. A load of most of the index (the open, a restore) gives back the
  //    lists' spare capacity; a small batch leaves it for the lists to grow
  //    into, rather than touching every list of the index.
  if (filed * 2 >= ids_.size()) {
    tbb::parallel_for(0, kMinHashPermutations, [&](int p) { buckets_[p].shrink_lists(); }, by_position);
  }
}

void NgramIndex::remove(std::string_view id) {
  const auto d = ids_.find(id);
  if (!d) return;
  generation_ = next_index_generation();
  // The codes stay in their chunk until the sweep: the sweep reads them to
  // find the lists holding the document.
  ids_.retire(*d);
  if (retired_mark_.size() <= *d) retired_mark_.resize(ids_.limit(), 0);
  retired_mark_[*d] = 1;
  retired_.push_back(*d);
  if (retired_.size() > 1024 + ids_.size() / 8) sweep_retired();
}

void NgramIndex::sweep_retired() {
  tbb::parallel_for(0, kMinHashPermutations, [&](int p) {
    std::vector<uint32_t> values;
    values.reserve(retired_.size());
    for (uint32_t d : retired_) values.push_back(buckets_[p].value_of(code_at(d, p)));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (uint32_t v : values) buckets_[p].remove_if(v, [this](uint32_t d) { return retired(d); });
    if (!wide_[p].empty())
      for (uint32_t d : retired_) wide_[p].erase(d);
  });
  count_wide();
  for (uint32_t d : retired_) {
    retired_mark_[d] = 0;
    ids_.recycle(d);
  }
  retired_.clear();
}

std::optional<uint64_t> NgramIndex::content_hash(std::string_view id) const {
  const auto d = ids_.find(id);
  if (!d) return std::nullopt;
  return hash(*d);
}

bool ngram_hit_order(float score_a, std::optional<uint64_t> hash_a, std::string_view id_a, float score_b,
                     std::optional<uint64_t> hash_b, std::string_view id_b) {
  if (score_before(score_a, score_b)) return true;
  if (score_before(score_b, score_a)) return false;
  if (hash_a != hash_b) return hash_a < hash_b;  // none orders before any value
  return id_a < id_b;
}

namespace {

// Counts by document, kept per thread between queries; at most 128 each.
struct QueryCounts {
  std::vector<uint8_t> counts;  // all 0 between queries
  std::vector<uint32_t> touched;  // the counted documents, written without size checks
};
// Out of line so that the thread-local address is taken once per query,
// not inside the counting loops (it is a call in a shared library).
[[gnu::noinline]] QueryCounts& thread_query_counts() {
  static thread_local const std::unique_ptr<QueryCounts> c = ScratchShelf<QueryCounts>::take();
  return *c;
}

// Adds one to the count of every number of a run, four at a time: the
// loop's own steps are a share of each count.
inline void count_run(uint8_t* c, const uint16_t* low, const uint16_t* stop) {
  for (const uint16_t* four = low + ((stop - low) & ~ptrdiff_t{3}); low < four; low += 4) {
    ++c[low[0]];
    ++c[low[1]];
    ++c[low[2]];
    ++c[low[3]];
  }
  for (; low < stop; ++low) ++c[*low];
}

// Adds one to the count of every document in `docs`.
inline void count_list_into(const RunListView& docs, uint8_t* cnt) {
  docs.for_each_run(
      [cnt](uint32_t high, const uint16_t* low, const uint16_t* stop) { count_run(cnt + high, low, stop); });
}

// The same for the documents of one block of 65,536, the one whose numbers'
// high half is `block_high`.
inline void count_block_into(const RunListView& docs, uint8_t* cnt, uint32_t block_high) {
  docs.for_each_run([cnt, block_high](uint32_t high, const uint16_t* low, const uint16_t* stop) {
    if (high == block_high) count_run(cnt + high, low, stop);
  });
}

// The cost of comparing a document's row with a text, in counts of one
// posting: two cache lines fetched from anywhere in the rows, against a
// byte counted in an array that stays in the cache.
constexpr size_t kCompareCost = 16;

// A query meeting this many postings or more, over more than one block of
// 65,536 documents, counts the blocks side by side.
constexpr size_t kSideBySidePostings = 262144;

}  // namespace

void NgramIndex::stock_query_scratch(size_t documents) {
  // The size a query gives them; all zero, as between queries.
  ScratchShelf<QueryCounts>::stock(1, [room = documents + 8](QueryCounts& c) {
    if (c.counts.size() < room) c.counts.resize(room);
  });
}

RankedList NgramIndex::query(std::string_view text, size_t limit) const {
  RankedList out;
  query_limits(text, limit, [&out](RankedList& hits, size_t) {
    out = std::move(hits);
    return size_t{0};
  });
  return out;
}

void NgramIndex::query_limits(std::string_view text, size_t limit,
                              const std::function<size_t(RankedList&, size_t)>& next) const {
  const CompactSignature* signed_text = limit == 0 ? nullptr : signature_of(text);
  if (!signed_text) {
    RankedList none;
    next(none, limit);
    return;
  }
  const CompactSignature& q = *signed_text;
  std::array<RunListView, kMinHashPermutations> lists;
  size_t postings = 0;
  for (int i = 0; i < kMinHashPermutations; ++i) buckets_[i].prefetch(q[i]);
  for (int i = 0; i < kMinHashPermutations; ++i) {
    lists[i] = buckets_[i].documents(q[i]);
    postings += lists[i].size();
  }
  QueryCounts& qc = thread_query_counts();
  std::vector<uint8_t>& counts = qc.counts;
  std::vector<uint32_t>& touched = qc.touched;
  const uint32_t n_docs = ids_.limit();
  // Padded to whole 8-byte words for the dense scan below.
  if (counts.size() < n_docs + 8u) counts.resize(n_docs + 8u);
  uint8_t* cnt = counts.data();
  // Scores are count / 128, so the count orders hits as the score does.
  // Only the hits that can make the first `limit` (all sharing the
  // limit-th best count, ties included) are gathered, found from a
  // histogram of the counts (documents by count), and only they need their
  // text hash. The counts are taken once and serve every limit; they are
  // cleared after the last.
  using Histogram = std::array<uint32_t, kMinHashPermutations + 1>;  // documents by count
  Histogram with{};
  auto boundary_of = [&with](size_t limit) {
    uint32_t boundary = 1;
    for (size_t above = 0, c = kMinHashPermutations; c >= 1; --c) {
      above += with[c];
      if (above >= limit) {
        boundary = static_cast<uint32_t>(c);
        break;
      }
    }
    return boundary;
  };
  // Most documents met: they are counted without noting who was met (a
  // list of the met documents costs a dependent load per posting), and the
  // whole count array is read for the histogram and for the hits.
  const bool dense = postings >= n_docs / 2;
  size_t nt = 0;
  if (dense) {
    // Documents [from, to) into `into`, from the counts.
    auto histogram = [cnt](uint32_t from, uint32_t to, Histogram& into) {
      std::array<Histogram, 4> part{};
      uint32_t d = from;
      for (; d + 4 <= to; d += 4) {
        ++part[0][cnt[d]];
        ++part[1][cnt[d + 1]];
        ++part[2][cnt[d + 2]];
        ++part[3][cnt[d + 3]];
      }
      for (; d < to; ++d) ++part[0][cnt[d]];
      for (const auto& p : part)
        for (size_t c = 0; c < into.size(); ++c) into[c] += p[c];
    };
    const uint32_t blocks = (n_docs + 0xffffu) >> 16;
    if (blocks < 2 || postings < kSideBySidePostings) {
      for (const RunListView& docs : lists) count_list_into(docs, cnt);
      for (uint32_t d : retired_) cnt[d] = 0;
      histogram(0, n_docs, with);
    } else {
      // Blocks of 65,536 documents (a run's high half) share no count: each
      // is counted and read into its own histogram side by side. The caller
      // holds the index's lock, so it waits in an isolated region and takes
      // up no other task of the pool meanwhile.
      std::vector<Histogram> by_block(blocks);
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(uint32_t{0}, blocks, [&](uint32_t b) {
          const uint32_t from = b << 16, to = std::min(n_docs, from + 0x10000u);
          for (const RunListView& docs : lists) count_block_into(docs, cnt, from);
          for (uint32_t d : retired_)
            if (d >> 16 == b) cnt[d] = 0;
          histogram(from, to, by_block[b]);
        });
      });
      for (const auto& h : by_block)
        for (size_t c = 0; c < with.size(); ++c) with[c] += h[c];
    }
  } else {
    for (const RunListView& docs : lists) {
      if (touched.size() < nt + docs.size()) touched.resize(nt + docs.size());
      uint32_t* t = touched.data();
      docs.for_each([&](uint32_t d) {
        t[nt] = d;
        nt += cnt[d]++ == 0;
      });
    }
    // A retired document counts 0: below every boundary, out of the histogram's use.
    if (!retired_.empty())
      for (size_t i = 0; i < nt; ++i)
        if (retired(touched[i])) cnt[touched[i]] = 0;
    for (size_t i = 0; i < nt; ++i) ++with[cnt[touched[i]]];
  }
  struct Hit {
    uint32_t count;
    uint32_t doc;
    uint64_t hash;
  };
  std::vector<Hit> hits;
  // Every indexed id has a text hash, so the order is on (score, hash, id);
  // the id strings are read only to break a tie of both.
  auto before = [this](const Hit& a, const Hit& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.hash != b.hash) return a.hash < b.hash;
    return ids_.id(a.doc) < ids_.id(b.doc);
  };
  // The counts are cleared on every way out, a throw from `next` included.
  struct Clear {
    uint8_t* cnt;
    bool dense;
    uint32_t n_docs;
    const uint32_t* touched;
    size_t nt;
    ~Clear() {
      if (dense) {
        std::memset(cnt, 0, n_docs);
      } else {
        for (size_t i = 0; i < nt; ++i) cnt[touched[i]] = 0;
      }
    }
  } clear{cnt, dense, n_docs, touched.data(), nt};
  while (limit != 0) {
    const uint32_t boundary = boundary_of(limit);
    hits.clear();
    if (dense) {
      // A count is at most 128, so count + (128 - boundary) stays within its
      // byte and has the high bit set exactly when count >= boundary.
      const uint64_t add = 0x0101010101010101ull * (128u - boundary);
      for (uint32_t w = 0; w < n_docs; w += 8) {
        uint64_t word;
        std::memcpy(&word, cnt + w, 8);
        if (word == 0 || !((word + add) & 0x8080808080808080ull)) continue;
        for (uint32_t j = w; j < w + 8 && j < n_docs; ++j)
          if (cnt[j] >= boundary) hits.push_back(Hit{cnt[j], j, 0});
      }
    } else {
      for (size_t i = 0; i < nt; ++i) {
        const uint32_t d = touched[i];
        if (cnt[d] >= boundary) hits.push_back(Hit{cnt[d], d, 0});
      }
    }
    for (Hit& h : hits) h.hash = hash(h.doc);
    const size_t keep = std::min(limit, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(keep), hits.end(), before);
    RankedList out;
    out.reserve(keep);
    for (size_t i = 0; i < keep; ++i)
      out.emplace_back(ids_.id(hits[i].doc),
                       static_cast<float>(hits[i].count) / static_cast<float>(kMinHashPermutations));
    limit = next(out, limit);
  }
}

bool NgramIndex::has_match_of_at_least(std::string_view text, int positions, size_t compare_budget) const {
  if (positions <= 0) return ids_.size() > 0;
  if (positions > kMinHashPermutations) return false;
  const CompactSignature* signed_text = signature_of(text);
  if (!signed_text) return false;
  return has_match_of_at_least(*signed_text, positions, compare_budget);
}

bool NgramIndex::has_match_of_at_least(const TextSignature& signed_text, int positions, size_t compare_budget) const {
  if (positions <= 0) return ids_.size() > 0;
  if (positions > kMinHashPermutations || !signed_text.has_shingles) return false;
  return has_match_of_at_least(signed_text.sig, positions, compare_budget);
}

namespace {
// The pass runs while its moving share of witnesses found is at least
// this (of 1024), and on every kWitnessSample-th check whatever it is.
constexpr uint32_t kWitnessFloor = 896;
constexpr uint32_t kWitnessSample = 64;
}  // namespace

bool NgramIndex::WitnessShare::worth_trying() const {
  const uint32_t c = checks_.load(std::memory_order_relaxed);
  checks_.store(c + 1, std::memory_order_relaxed);
  return share_.load(std::memory_order_relaxed) >= kWitnessFloor || c % kWitnessSample == 0;
}

void NgramIndex::WitnessShare::note(bool found) const {
  // An average over about the last 16 answers.
  const uint32_t s = share_.load(std::memory_order_relaxed);
  share_.store(s - s / 16 + (found ? 64 : 0), std::memory_order_relaxed);
}

bool NgramIndex::has_listed_witness(const CompactSignature& q, int positions) const {
  // The lists of the first kLists positions, shortest first, give up to
  // kCandidates documents, each in list order. A document is compared by
  // the values of its codes, which needs none of the text's other values
  // looked up: the full search below looks up all 128 (two cache misses
  // each) before it compares anything.
  constexpr int kLists = 8;
  constexpr size_t kCandidates = 16;
  std::array<RunListView, kLists> lists;
  for (int i = 0; i < kLists; ++i) buckets_[i].prefetch(q[i]);
  for (int i = 0; i < kLists; ++i) buckets_[i].prefetch_list(q[i]);
  for (int i = 0; i < kLists; ++i) lists[i] = buckets_[i].documents(q[i]);
  // By size, ties in position order: an insertion sort, as std::stable_sort
  // would take a buffer from the heap.
  std::array<uint8_t, kLists> order;
  for (int i = 0; i < kLists; ++i) {
    int at = i;
    for (; at > 0 && lists[order[at - 1]].size() > lists[i].size(); --at) order[at] = order[at - 1];
    order[at] = static_cast<uint8_t>(i);
  }
  std::array<uint32_t, kCandidates> candidates;
  size_t n = 0;
  for (const uint8_t i : order) {
    if (n == kCandidates) break;
    lists[i].for_each_run([&](uint32_t high, const uint16_t* low, const uint16_t* stop) {
      for (; low < stop && n < kCandidates; ++low) {
        const uint32_t d = high | *low;
        if (std::find(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(n), d) ==
            candidates.begin() + static_cast<ptrdiff_t>(n))
          candidates[n++] = d;
      }
    });
  }
  auto prefetch_row = [this](uint32_t d) {
    const char* lo = reinterpret_cast<const char*>(print(d).data());
    const char* hi = reinterpret_cast<const char*>(high(d).data());
    for (size_t line = 0; line < sizeof(Plane); line += 64) {
      prefetch_line(lo + line);
      prefetch_line(hi + line);
    }
  };
  constexpr size_t kAhead = 2;
  for (size_t c = 0; c < std::min(kAhead, n); ++c) prefetch_row(candidates[c]);
  for (size_t c = 0; c < n; ++c) {
    if (c + kAhead < n) prefetch_row(candidates[c + kAhead]);
    const uint32_t d = candidates[c];
    // Only an indexed document's row is known to hold codes its positions
    // gave out (a retired one is not indexed).
    if (!ids_.in_use(d)) continue;
    // A document that shares fewer than 1/8 of `positions` among the first
    // 32 values is passed over: a witness at the bound shares a quarter of
    // them on average, and one passed over is still found by the full search.
    int same = 0;
    for (int first = 0; first < kMinHashPermutations; first += 16) {
      for (int p = first; p < first + 16; ++p) same += buckets_[p].value_of(code_at(d, p)) == q[p];
      if (same >= positions) return true;
      if (same + (kMinHashPermutations - first - 16) < positions) break;
      if (first == 16 && same * 8 < positions) break;
    }
  }
  return false;
}

bool NgramIndex::has_match_of_at_least(const CompactSignature& q, int positions, size_t compare_budget) const {
  if (listed_witness_share_.worth_trying()) {
    const bool found = has_listed_witness(q, positions);
    listed_witness_share_.note(found);
    if (found) return true;
  }
  // The lists roughly shortest first: grouped by the bit length of their
  // sizes (a counting sort), in position order within a group. The answer
  // does not depend on the order (see below); short lists first make an
  // early witness likely, and leave the longest for last, where the count
  // below may pass them over.
  // The text's codes: a value no document has gets a code none has.
  // The lists met, and their order by the index into them (a byte a list
  // to move rather than a view).
  std::array<RunListView, kMinHashPermutations> met;
  std::array<uint8_t, kMinHashPermutations> group, order;
  std::array<uint32_t, 34> starts{};
  std::array<uint32_t, kMinHashPermutations> qcodes;
  size_t n = 0;
  for (int i = 0; i < kMinHashPermutations; ++i) buckets_[i].prefetch(q[i]);
  for (int i = 0; i < kMinHashPermutations; ++i) buckets_[i].prefetch_list(q[i]);
  for (int i = 0; i < kMinHashPermutations; ++i) {
    const SignatureBuckets::Found found = buckets_[i].lookup(q[i]);
    qcodes[i] = found.code;
    const RunListView& docs = found.documents;
    if (docs.empty()) continue;
    group[n] = static_cast<uint8_t>(std::bit_width(docs.size()));
    ++starts[group[n] + 1];
    met[n++] = docs;
  }
  const size_t need = static_cast<size_t>(positions);
  if (n < need) return false;
  for (size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
  for (size_t i = 0; i < n; ++i) order[starts[group[i]]++] = static_cast<uint8_t>(i);
  auto list = [&met, &order](size_t k) -> const RunListView& { return met[order[k]]; };

  // Two phases over the lists, in that order. Phase one compares each new
  // document with the text position by position: the short lists hold the
  // rare values a close neighbour shares, so a witness turns up early. A
  // document with `need` matches is in one of any n - need + 1 of the lists,
  // so after that many lists nobody unseen can reach the bound. When phase
  // one has compared its budget of documents first, phase two counts the
  // remaining lists instead: a document not met in phase one has all its
  // matches there (below).
  const size_t prefix = n - need + 1;
  thread_local std::vector<uint8_t> marks_storage;
  thread_local std::vector<uint32_t> touched_storage;
  thread_local std::vector<uint32_t> candidates_storage;
  std::vector<uint8_t>& marks_vec = marks_storage;
  std::vector<uint32_t>& touched = touched_storage;
  std::vector<uint32_t>& candidates = candidates_storage;
  // Padded to whole 8-byte words.
  if (marks_vec.size() < ids_.limit() + 8u) marks_vec.resize(ids_.limit() + 8u);
  uint8_t* const marks = marks_vec.data();  // phase one: 0xff when compared; phase two: counts
  // The marks are all 0 again on every way out, a failed allocation
  // included: the documents marked are listed, or (`dense`) all are
  // cleared.
  struct Clear {
    uint8_t* marks;
    uint32_t limit;
    std::vector<uint32_t>& touched;
    bool dense = false;
    ~Clear() {
      if (dense) {
        std::memset(marks, 0, limit);
      } else {
        for (uint32_t d : touched) marks[d] = 0;
      }
      touched.clear();
    }
  } clear{marks, ids_.limit(), touched};
  bool found = false;
  // Phase one takes whole lists, in order, into a small batch of new
  // documents and compares the batch, prints first, fetching the print of
  // the document a few places ahead: most of these lists hold one document, so
  // prefetching within a list would rarely reach the next comparison. Small
  // batches keep the early stop when a witness comes in the first lists.
  constexpr size_t kBatch = 16, kAhead = 4;
  // The text's row as a document's would be. At the rows' own bound a code
  // from it up (or none) is kWideCode: a min, which the loop does 16 at a
  // time.
  std::array<uint16_t, kMinHashPermutations> qrow;
  if (narrow_codes_ == kWideCode) {
    for (int i = 0; i < kMinHashPermutations; ++i) qrow[i] = static_cast<uint16_t>(std::min<uint32_t>(qcodes[i], kWideCode));
  } else {
    for (int i = 0; i < kMinHashPermutations; ++i)
      qrow[i] = qcodes[i] < narrow_codes_ ? static_cast<uint16_t>(qcodes[i]) : kWideCode;
  }
  Plane qprint, qhigh;
  for (int i = 0; i < kMinHashPermutations; ++i) {
    qprint[i] = static_cast<uint8_t>(qrow[i]);
    qhigh[i] = static_cast<uint8_t>(qrow[i] >> 8);
  }
  // The positions where a document's value is the text's.
  auto same_positions = [&](uint32_t d) {
    const Plane& pr = print(d);
    const Plane& hi = high(d);
    int same = 0;
    for (int i = 0; i < kMinHashPermutations; ++i) same += (pr[i] == qprint[i]) & (hi[i] == qhigh[i]);
    if (wide_count_ != 0)
      for (int i = 0; i < kMinHashPermutations; ++i)
        if (qrow[i] == kWideCode && row_code(d, i) == kWideCode && wide_[i].find(d)->second != qcodes[i]) --same;
    return same;
  };
  auto prefetch_print = [&](uint32_t d) {
    const char* p = reinterpret_cast<const char*>(print(d).data());
    for (size_t line = 0; line < sizeof(Plane); line += 64) prefetch_line(p + line);
  };
  // Whether one of docs[first, end) is a witness: the prints first (two
  // signatures agree at most where their prints agree), each fetched a few
  // places ahead.
  auto compare = [&](const std::vector<uint32_t>& docs, size_t first, size_t end) {
    for (size_t c = first; c < std::min(first + kAhead, end); ++c) prefetch_print(docs[c]);
    for (size_t c = first; c < end; ++c) {
      if (c + kAhead < end) prefetch_print(docs[c + kAhead]);
      // Only an indexed document is compared: a retired one (not in use) is
      // no match, and a list loaded from damaged bytes may name a document
      // neither indexed nor retired, whose row the load did not check (its
      // wide codes may be missing).
      if (!ids_.in_use(docs[c])) continue;
      const Plane& pr = print(docs[c]);
      int alike = 0;
      for (int i = 0; i < kMinHashPermutations; ++i) alike += pr[i] == qprint[i];
      if (alike >= positions && same_positions(docs[c]) >= positions) return true;
    }
    return false;
  };
  size_t k = 0;
  while (!found && k < prefix && touched.size() < compare_budget) {
    const size_t first = touched.size();
    for (; k < prefix && touched.size() < compare_budget && touched.size() - first < kBatch; ++k) {
      list(k).for_each([&](uint32_t d) {
        if (marks[d]) return;
        marks[d] = 0xff;
        touched.push_back(d);
      });
    }
    found = compare(touched, first, touched.size());
  }
  if (found || k >= prefix) return found;
  for (uint32_t d : touched) marks[d] = 0;
  touched.clear();

  // Phase two: the lists from k on hold every match of a document phase
  // one did not compare (those it did are counted again, and at worst
  // compared again). The `skip` longest of them are not counted: a document
  // with `need` matches has at most `skip` of them there, so it is counted
  // at least need - skip times in the others. Only the documents counted
  // that often are compared in full. The lists left out are most of the
  // postings when a few common values are shared by much of the index,
  // while a text's chance neighbours share a position or two: `skip` is
  // chosen by the expected cost of counting against that of comparing,
  // documents taken as counted at random (below); any choice gives the
  // same answer.
  const size_t m = n - k;  // > need - 1, as k < prefix
  std::array<size_t, kMinHashPermutations + 1> tail{};  // tail[j]: postings of lists j.. n-1
  for (size_t j = n; j-- > k;) tail[j] = tail[j + 1] + list(j).size();
  const double docs = static_cast<double>(std::max<size_t>(ids_.size(), 1));
  size_t skip = 0;
  double best_cost = -1;
  for (size_t at_least = 1; at_least <= need; ++at_least) {
    const size_t s = need - at_least;
    if (s >= m) continue;
    const double counted = static_cast<double>(tail[k] - tail[n - s]);
    // The share of documents a Poisson count of mean `counted / docs`
    // brings to at_least or more.
    const double mean = counted / docs;
    double term = std::exp(-mean), below = 0;
    for (size_t c = 0; c < at_least; ++c) {
      below += term;
      term *= mean / static_cast<double>(c + 1);
    }
    const double cost = counted + static_cast<double>(kCompareCost) * docs * std::max(0.0, 1.0 - below);
    if (best_cost < 0 || cost < best_cost) {
      best_cost = cost;
      skip = s;
    }
  }
  size_t at_least = need - skip;
  size_t counted_end = n - skip;  // lists k .. counted_end - 1 are counted
  // Many postings: counts cleared with one pass over all of them rather
  // than a list of the documents counted.
  const bool dense = tail[k] - tail[counted_end] >= ids_.limit() / 8;
  clear.dense = dense;
  candidates.clear();
  // The lists' words are far apart and each a few lines long, too short
  // for the processor to fetch ahead by itself: a list's lines are asked
  // for two lists ahead of its count.
  auto prefetch_words = [&](size_t j) {
    if (j >= n) return;
    const RunListView& v = list(j);
    if (!v.words) return;
    const char* p = reinterpret_cast<const char*>(v.words);
    const char* end = p + size_t{v.word_count} * sizeof(uint16_t);
    for (; p < end; p += 64) prefetch_line(p);
  };
  prefetch_words(k);
  prefetch_words(k + 1);
  // A count is a floor of the document's matches: one counted `need`
  // times is a witness, and ends the count.
  const uint8_t bar = static_cast<uint8_t>(at_least);
  auto count_lists = [&](auto tracked) {
    for (size_t j = k; j < counted_end && !found; ++j) {
      prefetch_words(j + 2);
      list(j).for_each_run([&](uint32_t high, const uint16_t* low, const uint16_t* stop) {
        uint8_t* const c = marks + high;
        for (; low < stop; ++low) {
          uint8_t& mark = c[*low];
          if constexpr (decltype(tracked)::value) {
            if (mark == 0) touched.push_back(high | *low);
          }
          if (++mark < bar) continue;
          if (mark == bar) candidates.push_back(high | *low);
          if (mark == need && !retired(high | *low)) found = true;
        }
      });
    }
  };
  if (dense) {
    count_lists(std::false_type{});
  } else {
    count_lists(std::true_type{});
  }
  // Too many candidates for their comparisons: the shortest list left out
  // is counted too, which raises the bar by one and keeps the candidates
  // that reach it (no other document can).
  while (!found && counted_end < n && candidates.size() * kCompareCost > list(counted_end).size()) {
    prefetch_words(counted_end + 1);
    list(counted_end).for_each([&](uint32_t d) {
      uint8_t& mark = marks[d];
      if (!dense && mark == 0) touched.push_back(d);
      ++mark;
    });
    ++counted_end;
    ++at_least;
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](uint32_t d) { return marks[d] < at_least; }),
                     candidates.end());
  }
  for (size_t first = 0; !found && first < candidates.size(); first += kBatch)
    found = compare(candidates, first, std::min(first + kBatch, candidates.size()));
  return found;
}

RankedList collect_ngram(const NgramIndex& index, const RecordLookup& records, std::string_view query, size_t top_k,
                         std::span<const std::string> namespaces, std::vector<size_t>* limits) {
  VESK_SPAN(span, "collect_ngram", "vesk::recall", trace::Level::Info, trace::field("top_k", top_k));
  RankedList kept;
  if (top_k == 0) return kept;
  // Each wider limit is read from the same count of the query's matches.
  index.query_limits(query, 4 * top_k, [&](RankedList& hits, size_t limit) -> size_t {
    if (limits) limits->push_back(limit);
    kept.clear();
    for (auto& hit : hits) {
      if (kept.size() == top_k) break;
      const Record* r = records(hit.first);
      if (r && record_visible(*r, namespaces)) kept.push_back(std::move(hit));
    }
    if (limit >= 256 * top_k || hits.size() < limit || kept.size() == top_k) return 0;
    return 4 * limit;
  });
  return kept;
}

}  // namespace vesk

namespace vesk {

namespace {
struct WideCode {
  uint32_t doc;
  uint32_t code;
};
}  // namespace

// The rows' alignment in a section (and so in the file: sections' bodies
// start at multiples of 16 there).
constexpr size_t kRowsAlign = 16;
static_assert(alignof(uint64_t) <= kRowsAlign);

uint64_t NgramIndex::checkpoint_layout() {
  return sizeof(Chunk) * 31 + SignatureBuckets::kEntryBytes * 7 + kChunk + kMinHashPermutations;
}

void NgramIndex::save_checkpoint(CheckpointSink& out, std::span<const uint32_t> place_of) const {
  write_checkpoint(out, place_of, nullptr);
}

void NgramIndex::save_checkpoint_and_spend(CheckpointSink& out, std::span<const uint32_t> place_of) && {
  write_checkpoint(out, place_of, &buckets_);
}

void NgramIndex::write_checkpoint(CheckpointSink& out, std::span<const uint32_t> place_of,
                                  std::array<SignatureBuckets, kMinHashPermutations>* spent) const {
  out.put<uint32_t>(narrow_codes_);
  ids_.save(out, place_of);
  out.put_array(retired_);
  out.put_array(retired_mark_);
  out.put<uint64_t>(chunks_.size());
  // The rows start at a multiple of 16 in the section, so that a load can
  // leave them where the file's mapping holds them.
  out.align(kRowsAlign);
  if (out.takes_loans()) {
    // Written from where they lie: a copy would hold them twice.
    for (const auto& chunk : chunks_) out.lend(chunk.get(), sizeof(Chunk));
  } else {
    const size_t at = out.reserve_raw(chunks_.size() * sizeof(Chunk));
    tbb::parallel_for(size_t{0}, chunks_.size(), [&](size_t c) {
      std::memcpy(out.raw(at + c * sizeof(Chunk)), chunks_[c].get(), sizeof(Chunk));
    });
  }
  for (const auto& w : wide_) {
    std::vector<WideCode> codes;
    codes.reserve(w.size());
    for (const auto& [doc, code] : w) codes.push_back({doc, code});
    std::sort(codes.begin(), codes.end(), [](const WideCode& a, const WideCode& b) { return a.doc < b.doc; });
    out.put_array(codes);
  }
  // Each position's map as a blob of its own, so that a load reads them
  // side by side. They are made side by side a group at a time, each group
  // appended and freed before the next is made: all of them at once would
  // hold the maps' whole size twice (here and in `out`) at the top of a
  // close that builds this index only to write it.
  constexpr int kMapsAtOnce = 16;
  static_assert(kMinHashPermutations % kMapsAtOnce == 0);
  std::array<CheckpointSink, kMapsAtOnce> maps;
  for (int first = 0; first < kMinHashPermutations; first += kMapsAtOnce) {
    tbb::parallel_for(0, kMapsAtOnce, [&](int k) {
      buckets_[first + k].save(maps[k]);
      if (spent) (*spent)[first + k] = SignatureBuckets();
    });
    for (CheckpointSink& m : maps) {
      out.put_bytes(m.bytes());
      m.clear();
    }
  }
}

NgramIndex::Chunk& NgramIndex::writable_chunk(uint32_t d) {
  ChunkPtr& chunk = chunks_[d / kChunk];
  // The new pointer comes with a deleter that frees it; the old one's
  // leaves the checkpoint's bytes alone.
  if (!chunk.get_deleter().owned) chunk = ChunkPtr(new Chunk(*chunk));
  return *chunk;
}

void NgramIndex::own_chunks_of(std::span<const uint32_t> docs) {
  if (!rows_owner_) return;
  for (const uint32_t d : docs)
    if (d != kNoDoc) (void)writable_chunk(d);
}

void NgramIndex::give_back_mapped_pages() const {
  if (rows_pages_) rows_pages_->release_pages();
}

void NgramIndex::load_checkpoint(CheckpointSource& in, std::span<const std::string_view> ids,
                                 std::shared_ptr<const void> bytes_owner, std::span<const uint32_t> held,
                                 std::shared_ptr<FileView> mapped) {
  if (ids_.size() != 0 || !chunks_.empty()) throw std::logic_error("NgramIndex::load_checkpoint: the index holds documents");
  generation_ = next_index_generation();
  checkpoint_expect(in.get<uint32_t>() == narrow_codes_, "an n-gram index of another row width");
  ids_.load(in, ids, held);
  const uint32_t limit = ids_.limit();
  retired_ = in.get_array<uint32_t>();
  retired_mark_ = in.get_array<uint8_t>();
  checkpoint_expect(retired_mark_.size() <= limit, "retired marks");
  size_t marked = 0;
  for (const uint8_t m : retired_mark_) marked += m != 0;
  checkpoint_expect(marked == retired_.size(), "retired marks");
  for (const uint32_t d : retired_)
    checkpoint_expect(d < retired_mark_.size() && retired_mark_[d] == 1 && !ids_.in_use(d), "a retired document");
  const size_t chunks = in.get_count<Chunk>();
  in.align(kRowsAlign);
  const std::string_view rows = in.get_raw(chunks * sizeof(Chunk));
  chunks_.resize(chunks);
  // The bytes stay with the index as long as anything of it lies there:
  // rows, and the bucket lists' words (read in place as well).
  const bool in_place = bytes_owner != nullptr;
  rows_owner_ = std::move(bytes_owner);
  rows_pages_ = in_place && mapped && mapped->mapped() ? std::move(mapped) : nullptr;
  if (in_place && reinterpret_cast<uintptr_t>(rows.data()) % alignof(Chunk) == 0) {
    // Read rarely (the near-text checks and the pairs' search read them
    // whole, a query only its hits' hashes): left in the file's pages, out
    // of the heap, until a change copies its chunk (writable_chunk).
    char* base = const_cast<char*>(rows.data());
    for (size_t c = 0; c < chunks; ++c)
      chunks_[c] = ChunkPtr(reinterpret_cast<Chunk*>(base + c * sizeof(Chunk)), ChunkRelease{false});
  } else {
    tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
      chunks_[c] = ChunkPtr(new Chunk);
      std::memcpy(chunks_[c].get(), rows.data() + c * sizeof(Chunk), sizeof(Chunk));
    });
  }
  for (auto& w : wide_) {
    const std::vector<WideCode> codes = in.get_array<WideCode>();
    w.reserve(codes.size());
    for (const WideCode& c : codes) checkpoint_expect(c.doc < limit && w.emplace(c.doc, c.code).second, "a wide code");
  }
  std::array<std::string_view, kMinHashPermutations> maps;
  for (std::string_view& m : maps) m = in.get_bytes();
  std::array<std::string, kMinHashPermutations> failed;
  tbb::parallel_for(0, kMinHashPermutations, [&](int p) {
    try {
      CheckpointSource map(maps[p]);
      // A listed document has a row (checked below for the indexed and
      // retired ones, the only ones a list may hold).
      buckets_[p].load(map, static_cast<uint32_t>(std::min<size_t>(limit, chunks * kChunk)), in_place);
      checkpoint_expect(map.at_end(), "a bucket map's bytes");
      for (const auto& [doc, code] : wide_[p])
        checkpoint_expect(code >= narrow_codes_ && code < buckets_[p].code_limit(), "a wide code");
    } catch (const CheckpointDamaged& e) {
      failed[p] = e.what();
    }
  });
  for (const std::string& f : failed)
    if (!f.empty()) throw CheckpointDamaged(f);
  // Every row that a reader may reach (an indexed or retired document's)
  // is there, and each of its codes is one its position gave out.
  // A narrow code is below both its position's limit here; kWideCode is at
  // or above every limit, and holds where wide_ has the document.
  std::array<uint16_t, kMinHashPermutations> below;
  for (int p = 0; p < kMinHashPermutations; ++p)
    below[p] = static_cast<uint16_t>(std::min<size_t>(narrow_codes_, buckets_[p].code_limit()));
  std::vector<uint8_t> bad(chunks, 0);
  tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
    const Chunk& chunk = *chunks_[c];
    bool held = true;
    for (uint32_t d = static_cast<uint32_t>(c * kChunk); d < std::min<size_t>(limit, (c + 1) * kChunk); ++d) {
      if (!ids_.in_use(d) && !retired(d)) continue;
      const Plane& low = chunk.low[d % kChunk];
      const Plane& high = chunk.high[d % kChunk];
      // Most rows hold no code at or past its position's limit: that is
      // found for the whole row at once (a loop without a branch, which the
      // compiler vectorizes); only a row that does is looked at code by code.
      uint32_t past = 0;
      for (int p = 0; p < kMinHashPermutations; ++p)
        past |= static_cast<uint16_t>(low[p] | high[p] << 8) >= below[p];
      if (past == 0) continue;
      for (int p = 0; p < kMinHashPermutations; ++p) {
        const uint16_t code = static_cast<uint16_t>(low[p] | high[p] << 8);
        if (code >= below[p] && (code != kWideCode || !wide_[p].contains(d))) held = false;
      }
    }
    bad[c] = !held;
  });
  checkpoint_expect(std::find(bad.begin(), bad.end(), 1) == bad.end(), "an n-gram row");
  for (uint32_t d = 0; d < limit; ++d)
    checkpoint_expect(!(ids_.in_use(d) || retired(d)) || d / kChunk < chunks, "an n-gram row missing");
  count_wide();
}

}  // namespace vesk
