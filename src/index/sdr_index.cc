#include "index/sdr_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include "base/bucket_heads.h"
#include "base/heap_ahead.h"
#include "base/heap_trim.h"
#include "base/scratch_shelf.h"
#include "base/trace.h"
#include "index/index_manifest.h"
#include "index/sdr_checkpoint.h"
#include "index/sdr_checkpoint_format.h"
#include "index/overlap_counts.h"
#include "index/page_touch.h"
#include "index/prefetch.h"
#include "index/sdr_index_format.h"
#include "storage/atomic_file.h"

namespace vesk {

namespace {

// How many batches (a save) or lists (a checkpoint) are read between two
// releases of the mapped chunks' pages (SdrIndex::release_view_pages_locked).
constexpr size_t kReleaseEveryBatches = 256;
constexpr size_t kReleaseEveryLists = 4096;
constexpr uint32_t kPositions = 65536;
// How many positions ahead an insert prefetches its posting lists.
constexpr size_t kAhead = 16;
}  // namespace

template <class F>
void SdrIndex::for_each_present(F&& f) const {
  for (uint32_t w = 0; w < kPositions / 64; ++w)
    for (uint64_t bits = present_[w]; bits; bits &= bits - 1)
      f(static_cast<uint16_t>(w * 64 + static_cast<uint32_t>(std::countr_zero(bits))));
}

void SdrIndex::FreeLists::operator()(PostingList* l) const { std::free(l); }

void SdrIndex::FreeBuckets::operator()(QueueBucket* b) const {
  for (size_t h = 0; h < 256; ++h) std::free(b[h].entries);
  delete[] b;
}

SdrIndex::QueueBatch::QueueBatch() : buckets(new QueueBucket[256]) { docs.reserve(kPostBatch); }

SdrIndex::SdrIndex()
    : lists_(static_cast<PostingList*>(std::calloc(kPositions, sizeof(PostingList)))) {
  if (!lists_) throw std::bad_alloc();
}

SdrIndex::SdrIndex(std::string index_dir, Env& env)
    : dir_(std::move(index_dir)),
      env_(&env),
      lists_(static_cast<PostingList*>(std::calloc(kPositions, sizeof(PostingList)))) {
  if (!lists_) throw std::bad_alloc();
}

SdrIndex::~SdrIndex() {
  {
    std::lock_guard q(queue_mu_);
    stopping_ = true;
  }
  poster_wake_.notify_all();
  if (poster_.joinable()) poster_.join();
  for_each_present([this](uint16_t p) { lists_[p].release(memory_); });
  take_back_views_locked();
}

void SdrIndex::take_back_views_locked() {
  for (const auto& v : views_) PostingMemory::take_back(v->data());
  views_.clear();
}

bool SdrIndex::in_views_locked(const void* p) const {
  const char* c = static_cast<const char*>(p);
  for (const auto& v : views_)
    if (c >= v->data() && c < v->data() + v->size()) return true;
  return false;
}

void SdrIndex::release_view_pages_locked() const {
  for (const auto& v : views_) v->release_pages();
}

std::vector<uint32_t> SdrIndex::postings(uint16_t p) const {
  post_queued();
  std::shared_lock bl(bitmaps_mu_);
  std::vector<uint32_t> docs;
  if (present(p))
    lists_[p].for_each([&](uint32_t d) {
      if (!replaced(d)) docs.push_back(d);
    });
  return docs;
}

void SdrIndex::clear() {
  std::unique_lock ids(ids_mu_);
  std::unique_lock bl(bitmaps_mu_);
  clear_locked();
}

void SdrIndex::clear_locked() {
  id_map_.clear();
  reverse_.clear();
  for_each_present([this](uint16_t p) { lists_[p].release(memory_); });
  take_back_views_locked();
  last_posted_.store(0, std::memory_order_relaxed);
  spill_key_done_.store(0);
  std::fill(std::begin(present_), std::end(present_), 0);
  {
    // The poster waits for bitmaps_mu_, held here: it finds nothing sealed.
    std::lock_guard q(queue_mu_);
    filling_.clear();
    sealed_.clear();
    unposted_.store(0, std::memory_order_release);
  }
  next_doc_id_ = 0;
  replaced_.clear();
  replaced_bits_.clear();
  replaced_in_.reset();
  only_new_documents_.store(false);
  ++version_;
  ++edits_;
}

namespace {

// Every encoded SDR passes here and nearly all are in order, so the check
// reads whole blocks without a branch per position (the compiler turns a
// block into a few vector compares) and stops at the first block out of order.
bool strictly_ascending(const Sdr& s) {
  constexpr size_t kBlock = 64;
  const uint16_t* p = s.data();
  const size_t n = s.size();
  size_t i = 1;
  for (; i + kBlock <= n; i += kBlock) {
    unsigned bad = 0;
    for (size_t k = 0; k < kBlock; ++k) bad |= static_cast<unsigned>(p[i + k] <= p[i + k - 1]);
    if (bad) return false;
  }
  for (; i < n; ++i)
    if (p[i] <= p[i - 1]) return false;
  return true;
}

SharedSdr normalised(const SharedSdr& sdr) {
  if (!sdr || strictly_ascending(*sdr)) return sdr;
  auto copy = std::make_shared<Sdr>(*sdr);
  std::sort(copy->begin(), copy->end());
  copy->erase(std::unique(copy->begin(), copy->end()), copy->end());
  return copy;
}

// Passes list `l`'s chunks, in their exact form, to `write`: the chunks
// exact_chunks() makes for that are freed again after it, whether it
// returns or throws.
template <typename Write>
Status with_exact_chunks(const PostingList& l, std::vector<PostingList::Chunk>& chunks,
                         std::vector<PostingList::Chunk>& made, Write&& write) {
  chunks.clear();
  Status st;
  try {
    l.exact_chunks(chunks, made);
    st = write(chunks);
  } catch (...) {
    PostingList::release_chunks(made);
    made.clear();
    throw;
  }
  PostingList::release_chunks(made);
  made.clear();
  return st;
}

}  // namespace

void SdrIndex::insert(std::string_view id, const SharedSdr& given) {
  const SharedSdr sdr = normalised(given);
  std::unique_lock ids(ids_mu_);
  uint32_t d;
  bool fresh;
  auto it = id_map_.find(id);
  if (it != id_map_.end()) {
    d = it->second;
    fresh = false;
  } else {
    // Document numbers are never reused; once all 2^32 - 1 have been handed
    // out a new id is not indexed.
    if (next_doc_id_ == UINT32_MAX) return;
    d = next_doc_id_++;
    fresh = true;
    auto [pos, ok] = id_map_.emplace(std::string(id), d);
    reverse_.set(d, &pos->first, id_map_.size());
  }
  if (fresh) {
    ++edits_;
    queue_new(std::move(ids), d, sdr);
    return;
  }
  if (!sdr || sdr->empty()) return;
  ++edits_;
  // A posted document's lists change below the newest key: a part
  // appended to the checkpoint could not say so.
  only_new_documents_.store(false);
  std::unique_lock bl(bitmaps_mu_);
  ++version_;
  // Adding to a posted document needs every earlier posting in place.
  post_all_locked();
  const uint16_t* p = sdr->data();
  const size_t n = sdr->size();
  PostingList* lists = lists_.get();
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&lists[p[i + kAhead]], 1);
    list_for_insert(p[i]).add(d, memory_);
  }
}

void SdrIndex::queue_new(std::unique_lock<std::shared_mutex> ids, uint32_t d, const SharedSdr& sdr) {
  if (!sdr || sdr->empty()) return;
  std::unique_lock q(queue_mu_);
  filling_.push_back(Queued{d, sdr});
  unposted_.fetch_add(1, std::memory_order_release);
  if (filling_.size() < kPostBatch) return;
  if (sealed_.size() < kSealedMax && poster_running_locked()) {
    sealed_.push_back(std::move(filling_));
    filling_ = std::vector<Queued>();
    filling_.reserve(kPostBatch);
    q.unlock();
    poster_wake_.notify_one();
    return;
  }
  // The poster is far behind (or there is none): post everything here.
  q.unlock();
  std::unique_lock bl(bitmaps_mu_);
  post_all_locked();
}

void SdrIndex::repost(std::string_view id, const SharedSdr& given, std::span<const uint16_t> posted_under) {
  const SharedSdr sdr = normalised(given);
  std::unique_lock ids(ids_mu_);
  auto it = id_map_.find(id);
  if (it == id_map_.end()) {
    ids.unlock();
    insert(id, sdr);
    return;
  }
  if (next_doc_id_ == UINT32_MAX) {
    // No number left for it: out of the index, as an insert of a new id.
    ids.unlock();
    remove(id);
    return;
  }
  const uint32_t old = it->second, d = next_doc_id_++;
  // The id takes another number: a part appended to the checkpoint adds ids only.
  only_new_documents_.store(false);
  reverse_.erase(old);
  it->second = d;
  reverse_.set(d, &it->first, id_map_.size());
  ++edits_;
  {
    std::unique_lock bl(bitmaps_mu_);
    ++version_;
    mark_replaced_locked(old, posted_under);
  }
  queue_new(std::move(ids), d, sdr);
}

void SdrIndex::mark_replaced_locked(uint32_t d, std::span<const uint16_t> posted_under) {
  replaced_.push_back(d);
  if (replaced_bits_.size() <= d >> 6) replaced_bits_.resize((d >> 6) + 1);
  replaced_bits_[d >> 6] |= uint64_t{1} << (d & 63);
  if (!replaced_in_) replaced_in_ = std::make_unique<uint32_t[]>(kPositions);
  // A position not present yet may be the queued number's own.
  for (uint16_t p : posted_under) ++replaced_in_[p];
  if (replaced_.size() > kReplacedMax + id_map_.size() / 8) purge_replaced_locked();
}

// Every list is read once and rewritten only when it holds a replaced
// number: the survivors are appended to an empty list in order, which costs
// about what reading costs, where removing the numbers one by one would
// rewrite a block per number.
template <class Drop>
void SdrIndex::rewrite_lists_without(Drop&& drop) const {
  std::vector<uint32_t> kept;
  size_t read = 0;
  for_each_present([&](uint16_t p) {
    // Every list is read, those resting on a mapped file too: as in
    // save_to, the pages read so far go back now and then (the close purges
    // a consolidation's replaced numbers when the store's memory is at its
    // height, and reading the whole checkpoint brought its every page in).
    if (++read % kReleaseEveryLists == 0) release_view_pages_locked();
    PostingList& l = lists_[p];
    kept.clear();
    l.for_each([&](uint32_t d) {
      if (!drop(d)) kept.push_back(d);
    });
    if (kept.size() == l.cardinality()) return;
    // Appends ascend: a list whose blocks gave numbers out of order
    // (posting_list.cc) is rewritten from them in order, each once.
    if (!std::is_sorted(kept.begin(), kept.end())) std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    PostingList fresh;
    std::memset(static_cast<void*>(&fresh), 0, sizeof fresh);
    for (uint32_t d : kept) fresh.append(d, memory_);
    l.release(memory_);
    l = fresh;
  });
  release_view_pages_locked();
}

void SdrIndex::purge_replaced_locked() const {
  if (replaced_.empty()) return;
  post_all_locked();
  ++version_;
  rewrite_lists_without([&](uint32_t d) { return replaced(d); });
  replaced_.clear();
  replaced_bits_.clear();
  replaced_in_.reset();
}

void SdrIndex::post_queued() const {
  if (unposted_.load(std::memory_order_acquire) == 0) return;
  std::unique_lock bl(bitmaps_mu_);
  post_all_locked();
}

void SdrIndex::post_all_locked() const {
  std::lock_guard q(queue_mu_);
  for (const std::vector<Queued>& batch : sealed_) post_batch_locked(batch);
  sealed_.clear();
  if (!filling_.empty()) post_batch_locked(filling_);
  filling_.clear();
  unposted_.store(0, std::memory_order_release);
}

bool SdrIndex::poster_running_locked() {
  if (poster_.joinable()) return true;
  if (poster_failed_) return false;
  try {
    poster_ = std::thread([this] { poster_loop(); });
  } catch (const std::system_error&) {
    poster_failed_ = true;
  }
  return poster_.joinable();
}

void SdrIndex::post_sealed() const {
  // One batch at a time, each under bitmaps_mu_ of its own, so that a
  // reader waits for one batch at most; the inserter queues meanwhile.
  for (;;) {
    std::unique_lock bl(bitmaps_mu_);
    std::vector<Queued> batch;
    {
      // A reader may have posted them meanwhile.
      std::lock_guard q(queue_mu_);
      if (sealed_.empty()) return;
      batch = std::move(sealed_.front());
      sealed_.pop_front();
    }
    post_batch_locked(batch);
    unposted_.fetch_sub(static_cast<uint32_t>(batch.size()), std::memory_order_release);
  }
}

void SdrIndex::poster_loop() {
  for (;;) {
    {
      std::unique_lock q(queue_mu_);
      poster_wake_.wait(q, [this] { return stopping_ || !sealed_.empty(); });
      if (stopping_) return;
    }
    post_sealed();
    // Whoever posted the batches, the poster looks for chunks to move. Only
    // memory is at stake: a failure leaves them where they are.
    try {
      spill_finished();
    } catch (...) {
    }
  }
}

void SdrIndex::QueueBatch::add(uint32_t doc, const Sdr& sdr) {
  const uint16_t place = static_cast<uint16_t>(docs.size() << 8);
  docs.push_back(doc);
  const uint16_t* p = sdr.data();
  const size_t n = sdr.size();
  for (size_t i = 0; i < n;) {
    const uint32_t h = p[i] >> 8;
    size_t j = i + 1;
    while (j < n && (p[j] >> 8) == h) ++j;
    QueueBucket& b = buckets[h];
    const uint32_t need = b.size + static_cast<uint32_t>(j - i);
    if (need > b.cap) {
      const uint32_t cap = std::max({need, b.cap * 2, 256u});
      void* grown = std::realloc(b.entries, size_t{cap} * 2);
      if (!grown) throw std::bad_alloc();
      b.entries = static_cast<uint16_t*>(grown);
      b.cap = cap;
    }
    uint16_t* out = b.entries + b.size;
    for (size_t k = i; k < j; ++k) *out++ = static_cast<uint16_t>(place | (p[k] & 0xff));
    b.size = need;
    i = j;
  }
}

// A batch is posted bucket by bucket: each appends to its 256 lists, whose
// heads (32 KB) stay in cache meanwhile; batch order keeps every list's
// appends ascending. The memory a list's buffer moves into is scattered over
// the heap: while one bucket is appended, the lists of the next are read,
// marked present, and the chunk ends their buffers will move into are
// prefetched.
void SdrIndex::post_batch_locked(const std::vector<Queued>& queued) const {
  static_assert(kPostBatch <= 256);
  ++version_;
  ++post_batches_;
  QueueBatch& batch = batch_;
  batch.docs.clear();
  uint32_t last = last_posted_.load(std::memory_order_relaxed);
  for (const Queued& q : queued) {
    batch.add(q.doc, *q.sdr);
    last = std::max(last, q.doc);
  }
  last_posted_.store(last, std::memory_order_relaxed);
  PostingList* const lists = lists_.get();
  const uint32_t* const docs = batch.docs.data();
  const uint32_t first_doc = docs[0];
  auto prepare = [&](uint32_t h) {
    const QueueBucket& b = batch.buckets[h];
    std::array<uint16_t, 256> appends{};
    for (uint32_t k = 0; k < b.size; ++k) ++appends[b.entries[k] & 0xff];
    PostingList* base = lists + (h << 8);
    uint64_t* present = present_ + h * 4;
    uint64_t* grown = grown_ + h * 4;
    for (uint32_t lo = 0; lo < 256; ++lo) {
      if (!appends[lo]) continue;
      present[lo >> 6] |= uint64_t{1} << (lo & 63);
      grown[lo >> 6] |= uint64_t{1} << (lo & 63);
      if (base[lo].appends_flush(appends[lo])) base[lo].prefetch_append_target(first_doc);
    }
  };
  prepare(0);
  for (uint32_t h = 0; h < 256; ++h) {
    if (h + 1 < 256) prepare(h + 1);
    QueueBucket& b = batch.buckets[h];
    PostingList* base = lists + (h << 8);
    for (uint32_t k = 0; k < b.size; ++k) {
      const uint16_t e = b.entries[k];
      base[e & 0xff].append(docs[e >> 8], memory_);
    }
    b.size = 0;
  }
}

void SdrIndex::remove(std::string_view id) {
  remove_with(id, [&](uint32_t d) {
    post_all_locked();
    remove_from_every_list(d);
  });
}

void SdrIndex::remove(std::string_view id, std::span<const uint16_t> positions) {
  remove_with(id, [&](uint32_t d) {
    post_all_locked();
    for (uint16_t p : positions)
      if (present(p)) lists_[p].remove(d, memory_);
  });
}

// Forgets the id and hands its number to `take_out` with the id map and the
// lists held for writing.
template <class F>
void SdrIndex::remove_with(std::string_view id, F&& take_out) {
  std::unique_lock ids(ids_mu_);
  auto it = id_map_.find(id);
  if (it == id_map_.end()) return;
  drop_checkpoint();
  const uint32_t d = it->second;
  reverse_.erase(d);
  id_map_.erase(it);
  ++edits_;
  std::unique_lock bl(bitmaps_mu_);
  ++version_;
  take_out(d);
}

void SdrIndex::remove_later(std::string_view id, std::span<const uint16_t> posted_under) {
  remove_with(id, [&](uint32_t d) { mark_replaced_locked(d, posted_under); });
}

void SdrIndex::remove_many(std::span<const std::string> ids) {
  // Below this many, asking every list per id costs less than reading every
  // list whole.
  constexpr size_t kRewriteFrom = 32;
  std::unique_lock lock_ids(ids_mu_);
  std::vector<uint32_t> gone;
  for (const std::string& id : ids) {
    auto it = id_map_.find(id);
    if (it == id_map_.end()) continue;
    gone.push_back(it->second);
    reverse_.erase(it->second);
    id_map_.erase(it);
  }
  if (gone.empty()) return;
  drop_checkpoint();
  ++edits_;
  std::unique_lock bl(bitmaps_mu_);
  ++version_;
  post_all_locked();
  if (gone.size() < kRewriteFrom) {
    for (uint32_t d : gone) remove_from_every_list(d);
    return;
  }
  std::vector<uint64_t> bits((*std::max_element(gone.begin(), gone.end()) >> 6) + 1);
  for (uint32_t d : gone) bits[d >> 6] |= uint64_t{1} << (d & 63);
  rewrite_lists_without([&](uint32_t d) { return (d >> 6) < bits.size() && (bits[d >> 6] >> (d & 63) & 1); });
}

void SdrIndex::remove_document(uint32_t d) {
  std::unique_lock ids(ids_mu_);
  drop_checkpoint();
  ++edits_;
  std::unique_lock bl(bitmaps_mu_);
  ++version_;
  post_all_locked();
  remove_from_every_list(d);
}

void SdrIndex::remove_from_every_list(uint32_t d) {
  // The index keeps no record's positions: every list is asked, in groups
  // whose memory is fetched together, a step of the lookup at a time (the
  // chunk tables, the skip entries, the blocks).
  constexpr size_t kGroup = 32;
  uint16_t group[kGroup];
  size_t n = 0;
  auto remove_group = [&] {
    for (int step = 0; step < 3; ++step)
      for (size_t i = 0; i < n; ++i) lists_[group[i]].prefetch_lookup(d, step);
    for (size_t i = 0; i < n; ++i) lists_[group[i]].remove(d, memory_);
    n = 0;
  };
  for_each_present([&](uint16_t p) {
    group[n++] = p;
    if (n == kGroup) remove_group();
  });
  remove_group();
}

Status SdrIndex::save_to(ByteSink& manifest, ByteSink& sdr_idx) const {
  // While the id map is held no insert can queue anything, so the queue
  // posted here stays empty: a saved id always has its postings, and
  // searches go on during the save. Replaced numbers are purged first (no
  // repost can add one while the id map is held).
  std::shared_lock ids(ids_mu_);
  while (!replaced_.empty()) {
    ids.unlock();
    {
      std::unique_lock wids(ids_mu_);
      std::unique_lock bl(bitmaps_mu_);
      purge_replaced_locked();
    }
    ids.lock();
  }
  post_queued();
  std::shared_lock bl(bitmaps_mu_);
  {
    // Handed to the file a piece at a time: the close saves the index when
    // the store's memory is at its height, and a copy of every id with the
    // whole text (~10 MB at 100,000 records) was that height's top.
    constexpr size_t kPiece = size_t{64} << 10;
    IndexManifestEncoder m(next_doc_id_);
    for (const auto& [id, d] : id_map_) {
      m.add(id, d);
      if (m.text().size() >= kPiece) {
        VESK_RETURN_IF_ERROR(manifest.append(m.text()));
        m.clear();
      }
    }
    m.finish();
    VESK_RETURN_IF_ERROR(manifest.append(m.text()));
  }
  // The lists are encoded on several threads and written in position order
  // by this one.
  std::vector<uint16_t> positions;
  for_each_present([&](uint16_t p) { positions.push_back(p); });
  struct Batch {
    size_t begin = 0, end = 0;  // into `positions`
    size_t bytes = 0;           // at least the size of its records
    std::string records;
  };
  // Enough postings per batch that a thread's share of the work outweighs
  // handing it over, and few enough that the batches in flight, each in
  // its thread's arena, add little to the index: the close saves it when
  // the store's memory is at its height (at 100,000 records the close's
  // peak stood 10 MB above the index with 2^16 postings a batch, and 4 MB
  // with 2^14, in the same time; 2^18 left ~20 MB in the threads' arenas).
  constexpr uint64_t kBatchPostings = uint64_t{1} << 14;
  size_t next = 0;
  Status st;
  std::atomic<bool> failed{false};
  auto take = [&](tbb::flow_control& fc) -> std::shared_ptr<Batch> {
    if (next == positions.size() || failed.load(std::memory_order_relaxed)) {
      fc.stop();
      return nullptr;
    }
    auto batch = std::make_shared<Batch>();
    batch->begin = next;
    for (uint64_t postings = 0; next < positions.size() && postings < kBatchPostings; ++next) {
      const PostingList& l = lists_[positions[next]];
      postings += l.cardinality() + 1;
      batch->bytes += kSdrIdxHeaderBytes + l.portable_bytes_bound();
    }
    batch->end = next;
    return batch;
  };
  auto encode = [&](std::shared_ptr<Batch> batch) {
    // Each list is encoded in place after its header, whose length is set
    // once the list's size is known: no copy of the bitmaps, and the room
    // reserved up front is never outgrown.
    std::string& out = batch->records;
    out.reserve(batch->bytes);
    std::string header;
    for (size_t i = batch->begin; i < batch->end; ++i) {
      const size_t at = out.size();
      out.append(kSdrIdxHeaderBytes, '\0');
      lists_[positions[i]].encode_portable(out, next_doc_id_);
      header.clear();
      append_sdr_idx_header(header, positions[i], out.size() - at - kSdrIdxHeaderBytes);
      std::memcpy(out.data() + at, header.data(), kSdrIdxHeaderBytes);
    }
    return batch;
  };
  // Reading the chunks that lie in mapped files maps their pages into the
  // process: they go back now and then, so that the save's reads do not
  // bring a file's worth of pages back at the close, when the store's
  // memory is at its height.
  size_t written = 0;
  auto write = [&](std::shared_ptr<Batch> batch) {
    if (!st.ok()) return;
    st = sdr_idx.append(batch->records);
    if (!st.ok()) failed.store(true, std::memory_order_relaxed);
    if (++written % kReleaseEveryBatches == 0) release_view_pages_locked();
  };
  // Isolated: while it waits, this thread (which holds the index's locks)
  // runs only the save's own work. One batch in flight per thread: the
  // encoded batches are what the save holds beside the index (the close
  // saves it when the store's memory is at its height).
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(static_cast<size_t>(tbb::this_task_arena::max_concurrency()),
                           tbb::make_filter<void, std::shared_ptr<Batch>>(tbb::filter_mode::serial_in_order, take) &
                               tbb::make_filter<std::shared_ptr<Batch>, std::shared_ptr<Batch>>(
                                   tbb::filter_mode::parallel, encode) &
                               tbb::make_filter<std::shared_ptr<Batch>, void>(tbb::filter_mode::serial_in_order, write));
  });
  release_view_pages_locked();
  return st;
}

Status SdrIndex::save() const {
  if (!env_) return Status::Runtime("the SDR index has no directory");
  Env& env = *env_;
  const fs::path dir(dir_), manifest_path = dir / kIndexManifestFile, sdr_path = dir / kSdrIdxFile;
  // A session that changed nothing (a read-only one) leaves the files as
  // they are: at a million records they are gigabytes.
  uint64_t edits;
  {
    std::shared_lock ids(ids_mu_);
    edits = edits_;
    if (files_edits_.load() == edits && env.exists(manifest_path) && env.exists(sdr_path)) return Status::Ok();
  }
  VESK_RETURN_IF_ERROR(env.create_dirs(dir));
  // The checkpoint stands for the files about to be replaced: it goes,
  // unless a part naming the new files is to be appended to it. Then it
  // names files whose manifest begins with another next document number
  // (the session added documents) until the part is there, and an open in
  // between turns it down.
  bool part_to_follow;
  {
    std::shared_lock ids(ids_mu_);
    part_to_follow = part_may_follow_locked() != nullptr;
  }
  if (!part_to_follow) drop_checkpoint();
  auto manifest = StagedFile::open(dir / (std::string(kIndexManifestFile) + ".tmp"), manifest_path,
                                   OpenMode::kWriteTruncate, env);
  if (!manifest.ok()) return manifest.status();
  auto sdr = StagedFile::open(dir / (std::string(kSdrIdxFile) + ".tmp"), sdr_path, OpenMode::kWriteTruncate, env);
  if (!sdr.ok()) return sdr.status();
  StagedFileSink manifest_sink(**manifest), sdr_sink(**sdr);
  VESK_RETURN_IF_ERROR(save_to(manifest_sink, sdr_sink));
  // Both temporaries are complete and on stable storage before either
  // target is replaced.
  VESK_RETURN_IF_ERROR((*manifest)->finish());
  VESK_RETURN_IF_ERROR((*sdr)->finish());
  VESK_RETURN_IF_ERROR((*sdr)->publish());
  VESK_RETURN_IF_ERROR((*manifest)->publish());
  if (part_to_follow) part_pending_.store(true);
  // Changes made while the files were written may or may not be in them.
  std::shared_lock ids(ids_mu_);
  files_edits_.store(edits_ == edits ? edits : kFilesDiffer);
  return Status::Ok();
}

Status SdrIndex::load() {
  if (!env_) return Status::Runtime("the SDR index has no directory");
  Env& env = *env_;
  const fs::path dir(dir_), manifest_path = dir / kIndexManifestFile, sdr_path = dir / kSdrIdxFile;
  const bool have_files = env.exists(manifest_path) && env.exists(sdr_path);
  if (!checkpoint_.empty() && env.exists(checkpoint_)) {
    Status taken = have_files ? load_checkpoint() : Status::Runtime("the index files are missing");
    if (taken.ok()) return taken;
    checkpoint_rejected_ = taken.message();
    drop_checkpoint();
  }
  if (!have_files) return Status::Ok();
  auto manifest = env.read_file(manifest_path);
  if (!manifest.ok()) return manifest.status();
  auto sdr = FileSource::open(sdr_path, env);
  if (!sdr.ok()) return sdr.status();
  VESK_RETURN_IF_ERROR(load_from(*manifest, **sdr));
  std::shared_lock ids(ids_mu_);
  files_edits_.store(edits_);
  return Status::Ok();
}

Status SdrIndex::load_from(std::string_view manifest_bytes, ByteSource& sdr_idx) {
  auto parsed = parse_index_manifest(manifest_bytes);
  if (!parsed.ok()) return parsed.status();
  IndexManifest& m = *parsed;
  std::unique_lock ids(ids_mu_);
  std::unique_lock bl(bitmaps_mu_);
  clear_locked();
  ++version_;
  VESK_RETURN_IF_ERROR(set_ids_locked(m.next_doc_id, m.id_map));
  // The bitmaps are decoded on several threads while the file is read on
  // this one; they are taken into the lists in file order, so a damaged
  // record stops the load exactly where a plain loop would.
  SdrIdxReader reader(sdr_idx);
  // A record of the run, decoded.
  struct Bitmap {
    Status decoded;
    std::vector<PostingList::Chunk> chunks;
  };
  struct Batch {
    SdrIdxRun run;
    std::vector<Bitmap> bitmaps;  // one per record of the run
    Status read;  // the error that ended the reading after these bitmaps
    ~Batch() {
      for (const Bitmap& b : bitmaps) PostingList::release_chunks(b.chunks);
    }
  };
  // Enough bitmaps per batch that a thread's share of the work outweighs
  // handing it over. The batches' buffers go back to `spare` once taken and
  // are read into again, so the file's bytes land in memory already in use.
  constexpr size_t kBatchBytes = size_t{1} << 20;
  bool reading = true;
  std::atomic<bool> failed{false};
  Status result;
  std::mutex spare_mu;
  std::vector<ByteBuffer> spare;
  auto read = [&](tbb::flow_control& fc) -> std::shared_ptr<Batch> {
    if (!reading || failed.load(std::memory_order_relaxed)) {
      fc.stop();
      return nullptr;
    }
    auto batch = std::make_shared<Batch>();
    {
      std::lock_guard lock(spare_mu);
      if (!spare.empty()) {
        batch->run.bytes.swap(spare.back());
        spare.pop_back();
      }
    }
    reading = reader.next_run(batch->run, kBatchBytes, batch->read);
    batch->bitmaps.resize(batch->run.records.size());
    return batch;
  };
  auto decode = [&](std::shared_ptr<Batch> batch) {
    for (size_t i = 0; i < batch->bitmaps.size(); ++i) {
      if (failed.load(std::memory_order_relaxed)) break;
      Bitmap& b = batch->bitmaps[i];
      b.decoded = PostingList::decode_chunks(batch->run.records[i].bitmap, b.chunks);
    }
    return batch;
  };
  auto take = [&](std::shared_ptr<Batch> batch) {
    for (size_t i = 0; i < batch->bitmaps.size(); ++i) {
      if (!result.ok()) return;
      Bitmap& b = batch->bitmaps[i];
      const uint16_t position = batch->run.records[i].position;
      if (!b.decoded.ok()) {
        result = Status::Runtime("sdr.idx: position " + std::to_string(position) + ": " + b.decoded.message());
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      PostingList decoded;
      std::memset(static_cast<void*>(&decoded), 0, sizeof decoded);
      decoded.adopt(b.chunks, memory_);
      b.chunks.clear();
      if (!decoded.empty()) {
        const uint32_t max = decoded.maximum();
        if (max >= next_doc_id_) {
          decoded.release(memory_);
          clear_locked();
          result = Status::Runtime("sdr.idx: position " + std::to_string(position) + " holds document number " +
                                   std::to_string(max) + ", not below next_doc_id");
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
      PostingList& l = list_for_insert(position);
      l.release(memory_);
      l = decoded;
    }
    if (!batch->read.ok() && result.ok()) result = batch->read;
    std::lock_guard lock(spare_mu);
    spare.push_back(std::move(batch->run.bytes));
  };
  // Isolated: while it waits, this thread (which holds the index's locks)
  // runs only the load's own work.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(2 * static_cast<size_t>(tbb::this_task_arena::max_concurrency()),
                           tbb::make_filter<void, std::shared_ptr<Batch>>(tbb::filter_mode::serial_in_order, read) &
                               tbb::make_filter<std::shared_ptr<Batch>, std::shared_ptr<Batch>>(
                                   tbb::filter_mode::parallel, decode) &
                               tbb::make_filter<std::shared_ptr<Batch>, void>(tbb::filter_mode::serial_in_order, take));
  });
  return result;
}

class SdrIndex::IdFiling final : public SdrCheckpointIdSink {
 public:
  // For `ids` ids, numbered below `next`.
  void start(uint32_t next, uint64_t ids) override {
    next_ = next;
    ids_ = static_cast<size_t>(ids);
    started_ = true;
    // The numbers are dense below `next` in any store the index wrote: a
    // bit per number is checked instead of a hash set of them, unless a
    // (damaged) manifest makes `next` far larger than the ids it names.
    dense_ = next <= 4 * ids + 65536;
    if (dense_) {
      seen_bits_.assign((size_t{next} + 63) / 64, 0);
    } else {
      seen_.reserve(ids_);
    }
    map_.reserve(ids_);
    reverse_.reserve(next, ids_);
  }
  // Checks and files the ids in order, up to the first that fails. The ids'
  // strings are moved into the map.
  void take(std::vector<std::pair<std::string, uint32_t>>& ids) override {
    if (!failed_.ok()) return;
    // A batch of ids at a time, their buckets' first nodes fetched first
    // (base/bucket_heads.h).
    constexpr size_t kBatch = 16;
    for (size_t at = 0; at < ids.size(); ++at) {
      if (at % kBatch == 0) {
        fetch_bucket_heads(map_, std::min(kBatch, ids.size() - at),
                           [&](size_t j) -> std::string_view { return ids[at + j].first; });
      }
      auto& [id, d] = ids[at];
      if (d >= next_) {
        failed_ = Status::Runtime("index manifest: document number " + std::to_string(d) + " of '" + id +
                                  "' is not below next_doc_id");
        return;
      }
      bool repeated;
      if (dense_) {
        uint64_t& word = seen_bits_[d >> 6];
        const uint64_t bit = uint64_t{1} << (d & 63);
        repeated = (word & bit) != 0;
        word |= bit;
      } else {
        repeated = !seen_.insert(d).second;
      }
      if (repeated) {
        failed_ = Status::Runtime("index manifest: document number " + std::to_string(d) + " is given twice");
        return;
      }
      // An id under two numbers would leave one of them naming a key that
      // a removal of the id frees (the manifest's reader merges repeated
      // ids; a checkpoint's are turned down).
      auto [pos, ok] = map_.emplace(std::move(id), d);
      if (!ok) {
        failed_ = Status::Runtime("index manifest: id '" + pos->first + "' is given twice");
        return;
      }
      // A node for every id, on this thread alone (base/heap_ahead.h).
      grow_heap_ahead(sizeof(IdMap::value_type) + 2 * sizeof(void*));
      reverse_.set(d, &pos->first, ids_);
    }
  }

 private:
  friend class SdrIndex;
  bool started_ = false;
  uint32_t next_ = 0;
  size_t ids_ = 0;
  bool dense_ = true;
  std::vector<uint64_t> seen_bits_;
  std::unordered_set<uint32_t> seen_;
  Status failed_;
  // Reserved for all the ids before the first, and filled in their order:
  // the map the index's would be, bucket for bucket, so that it iterates
  // (and so saves) in the same order.
  IdMap map_;
  DocNames reverse_;  // to the keys of map_
};

Status SdrIndex::set_ids_locked(uint32_t next, std::vector<std::pair<std::string, uint32_t>>& ids) {
  IdFiling filing;
  filing.start(next, ids.size());
  filing.take(ids);
  return take_ids_locked(filing);
}

Status SdrIndex::take_ids_locked(IdFiling& filed) {
  if (!filed.started_) return Status::Runtime("the ids were not read");
  VESK_RETURN_IF_ERROR(filed.failed_);
  next_doc_id_ = filed.next_;
  // Moved whole: the nodes, and so the keys the reverse map points to, stay
  // where they are.
  id_map_ = std::move(filed.map_);
  reverse_ = std::move(filed.reverse_);
  return Status::Ok();
}

Result<LoadedSdrCheckpoint> SdrIndex::read_checkpoint(SdrCheckpointIdSink* ids) const {
  Env& env = *env_;
  auto files = identify_sdr_index_files(dir_, env);
  if (!files.ok()) return files.status();
  return read_sdr_checkpoint(checkpoint_, checkpoint_key_.get(), *files, env, ids);
}

Status SdrIndex::load_checkpoint() {
  // The ids are filed into a map of their own while the checkpoint's later
  // sections are still read, and become the index's under the locks.
  IdFiling filing;
  auto loaded = read_checkpoint(&filing);
  if (!loaded.ok()) return loaded.status();
  std::unique_lock ids(ids_mu_);
  std::unique_lock bl(bitmaps_mu_);
  return take_checkpoint_locked(*loaded, &filing);
}

struct SdrIndex::Placement {
  uint64_t edits = 0;  // the index's edits_ the file holds
  bool part = false;   // an appended part, not a whole file
  SdrCheckpointWriter::Written written;
  // A chunk as written: where its memory starts in the file (the low 48
  // bits) and its key (the high 16), and its shape. Two thirds of a
  // PostingList::Chunk: this is held beside the whole index in the heap.
  struct Chunk {
    uint64_t at_key;
    uint32_t card;
    uint16_t nblocks;
    uint16_t stream;
  };
  // The lists' positions in file order, where each list's chunks end in
  // `chunks`, and the chunks.
  std::vector<uint16_t> positions;
  std::vector<uint32_t> ends;
  std::vector<Chunk> chunks;
};

void SdrIndex::FreePlacement::operator()(Placement* p) const { delete p; }

Status SdrIndex::rest_on_checkpoint() {
  if (!env_ || checkpoint_.empty()) return Status::Runtime("the SDR index has no checkpoint");
  std::unique_ptr<Placement, FreePlacement> placed;
  {
    std::lock_guard lock(placed_mu_);
    placed = std::move(placed_);
  }
  // After an appended part the lists that took new documents stay in the
  // heap (a part's worth); the others rest on the file already.
  if (placed && placed->part) return Status::Ok();
  if (placed) return rest_on_placement(*placed);
  // Read and checked (every byte) before any lock is taken; taken only when
  // it still holds the index, checked under the write locks so that no
  // document posted meanwhile is dropped.
  auto loaded = read_checkpoint();
  if (!loaded.ok()) return loaded.status();
  std::unique_lock ids(ids_mu_);
  const uint64_t edits = edits_;
  if (checkpoint_edits_.load() != edits || files_edits_.load() != edits || !replaced_.empty() ||
      unposted_.load(std::memory_order_acquire) != 0) {
    return Status::Runtime("the index changed since its checkpoint was written");
  }
  std::unique_lock bl(bitmaps_mu_);
  return take_checkpoint_locked(*loaded);
}

Status SdrIndex::rest_on_placement(Placement& placed) {
  Env& env = *env_;
  // Checked before any lock is taken, as a read-back would be: that the
  // file is still the one written, and names the index files as they are.
  auto files = identify_sdr_index_files(dir_, env);
  if (!files.ok()) return files.status();
  VESK_RETURN_IF_ERROR(check_sdr_checkpoint_written(checkpoint_, checkpoint_key_.get(), placed.written, *files, env));
  // Mapped once checked; none of its bytes is touched here (the chunks'
  // places and shapes are the writer's).
  auto view = env.view_file(checkpoint_);
  if (!view.ok()) return view.status();
  if ((*view)->size() != placed.written.size) return Status::Runtime("the checkpoint changed while it was checked");
  std::unique_lock ids(ids_mu_);
  const uint64_t edits = edits_;
  if (placed.edits != edits || checkpoint_edits_.load() != edits || files_edits_.load() != edits ||
      !replaced_.empty() || unposted_.load(std::memory_order_acquire) != 0) {
    return Status::Runtime("the index changed since its checkpoint was written");
  }
  std::unique_lock bl(bitmaps_mu_);
  ++version_;
  // The index is what the file holds, list for list: the id map stays, and
  // each list swaps its chunks for the file's copies of them, lent before
  // any list holds one. Each list is whole at every step, in the heap or in
  // the file, so a failure to take a list's chunk table leaves an index
  // that answers as before.
  char* const base = (*view)->data();
  PostingMemory::lend(base, (*view)->size());
  views_.push_back(std::move(view).value());
  std::vector<PostingList::Chunk> chunks;
  uint32_t begin = 0;
  for (size_t i = 0; i < placed.positions.size(); ++i) {
    const uint32_t end = placed.ends[i];
    chunks.clear();
    for (uint32_t k = begin; k < end; ++k) {
      const Placement::Chunk& w = placed.chunks[k];
      PostingList::Chunk c{};
      c.data = reinterpret_cast<uint8_t*>(base + (w.at_key & ((uint64_t{1} << 48) - 1)));
      c.card = w.card;
      c.cap = static_cast<uint32_t>(4 * size_t{w.nblocks} + w.stream + PostingBlock::kReadPast);
      c.key = static_cast<uint16_t>(w.at_key >> 48);
      c.nblocks = w.nblocks;
      c.stream = w.stream;
      chunks.push_back(c);
    }
    begin = end;
    PostingList list;
    std::memset(static_cast<void*>(&list), 0, sizeof list);
    list.adopt(chunks, memory_);
    PostingList& l = lists_[placed.positions[i]];
    l.release(memory_);
    l = list;
  }
  // No chunk points into the mappings the lists were loaded from any more.
  for (size_t i = 0; i + 1 < views_.size(); ++i) PostingMemory::take_back(views_[i]->data());
  views_.erase(views_.begin(), views_.end() - 1);
  return Status::Ok();
}

Status SdrIndex::take_checkpoint_locked(LoadedSdrCheckpoint& loaded, IdFiling* filed) {
  clear_locked();
  ++version_;
  // The chunks point into the checkpoint's bytes, lent before any list holds
  // them: a list that frees such a chunk leaves it alone.
  PostingMemory::lend(loaded.view->data(), loaded.view->size());
  views_.push_back(std::move(loaded.view));
  if (Status st = filed ? take_ids_locked(*filed) : set_ids_locked(loaded.next_doc_id, loaded.ids); !st.ok()) {
    clear_locked();
    return st;
  }
  // The reader checked every list's largest number against the next
  // document number (read_sdr_checkpoint): the lists are taken as they are,
  // without touching the mapping.
  for (LoadedSdrCheckpoint::List& l : loaded.lists) {
    PostingList list;
    std::memset(static_cast<void*>(&list), 0, sizeof list);
    list.adopt(l.chunks, memory_);
    list_for_insert(l.position) = list;
  }
  // Every byte was read to check it, and the reader gave each section's
  // pages back: whatever is still mapped goes too, and comes again from the
  // page cache as the search touches it.
  views_.back()->release_pages();
  files_edits_.store(edits_);
  checkpoint_edits_.store(edits_);
  checkpoint_ends_at(std::make_shared<const SdrCheckpointEnd>(std::move(loaded.end)));
  return Status::Ok();
}

Status SdrIndex::save_checkpoint() const {
  if (!env_ || checkpoint_.empty()) return Status::Ok();
  Env& env = *env_;
  // Held for reading throughout, as by save_to: nothing can change the id
  // map, or queue a document, meanwhile.
  std::shared_lock ids(ids_mu_);
  const uint64_t edits = edits_;
  // The checkpoint stands for the index files: only their state is written.
  // A file kept for a part that cannot follow (the index changed since the
  // files were saved) names files that are gone: it goes too.
  if (files_edits_.load() != edits || !replaced_.empty()) {
    if (part_pending_.exchange(false)) drop_checkpoint();
    return Status::Ok();
  }
  if (checkpoint_edits_.load() == edits && env.exists(checkpoint_)) return Status::Ok();
  post_queued();
  std::shared_lock bl(bitmaps_mu_);
  auto files = identify_sdr_index_files(dir_, env);
  if (!files.ok()) return files.status();
  {
    std::lock_guard lock(placed_mu_);
    placed_.reset();
  }
  if (const std::shared_ptr<const SdrCheckpointEnd> end = part_may_follow_locked()) {
    // The parts' bytes weighed before any is written: a list's chunks from
    // the key of the first new number on, their heads and padding.
    std::vector<uint16_t> grown;
    const uint16_t from = static_cast<uint16_t>(end->next_doc_id >> 16);
    uint64_t weight = kSdrCheckpointPartHeaderSize;
    for_each_present([&](uint16_t p) {
      if (!(grown_[p >> 6] >> (p & 63) & 1)) return;
      grown.push_back(p);
      const PostingList& l = lists_[p];
      weight += kSdrCheckpointListFixed + 2 * l.buffered().size();
      for (size_t i = 0; i < l.chunk_count(); ++i) {
        const PostingList::Chunk& c = l.chunk(i);
        if (c.key >= from) weight += kSdrCheckpointChunkFixed + 2 * kSdrCheckpointAlign + 4 * c.nblocks + c.stream;
      }
    });
    if ((end->size - end->first) + weight <= end->first / kSdrCheckpointPartShare) {
      bool started = false;
      Status appended = append_checkpoint_part(*end, *files, grown, edits, started);
      // A file that is not the one this object left (gone, another one) is
      // not touched: it is written whole instead.
      if (appended.ok() || started) {
        if (!appended.ok()) drop_checkpoint();
        return appended;
      }
    }
  }
  // Written whole: a file left there for a part goes first, so that a
  // failure leaves none.
  drop_checkpoint();
  std::vector<uint16_t> positions;
  for_each_present([&](uint16_t p) { positions.push_back(p); });
  checkpoint_may_exist_.store(true);
  auto writer = SdrCheckpointWriter::open(checkpoint_, checkpoint_key_.get(), *files, next_doc_id_, id_map_.size(),
                                          positions.size(), env);
  if (!writer.ok()) return writer.status();
  for (const auto& [id, d] : id_map_) VESK_RETURN_IF_ERROR((*writer)->add_id(id, d));
  // Where the chunks go, so that the index can rest on the file without
  // parsing it (rest_on_checkpoint): sized once, while the lists are all
  // still in the heap.
  std::unique_ptr<Placement, FreePlacement> placed(new Placement);
  size_t total = 0;
  for (uint16_t p : positions) total += lists_[p].exact_chunk_count();
  placed->chunks.reserve(total);
  placed->ends.reserve(positions.size());
  // A list's exact chunks (its numbers not yet in whole chunks encoded
  // anew) are most of the work: they are made on the pool's threads a block
  // of lists at a time, the next block while this thread writes the one
  // before in position order (the writer's copies and checksums are the
  // other half of the work, and one thread's). Two blocks' made chunks at
  // most are held; each block's are freed once it is written, or on any
  // way out. With two threads or fewer the writer has no core to spare:
  // each block is made (on every thread) and then written, as before.
  constexpr size_t kListsPerBlock = 256;
  const bool ahead = tbb::this_task_arena::max_concurrency() > 2;
  static_assert(kReleaseEveryLists % kListsPerBlock == 0);
  struct Exact {
    std::vector<PostingList::Chunk> chunks, made;
  };
  using Block = std::vector<Exact>;
  std::array<Block, 2> blocks;
  for (Block& b : std::span(blocks).first(ahead ? 2 : 1)) b.resize(std::min(positions.size(), kListsPerBlock));
  struct FreeMade {
    void operator()(Block& block) const {
      for (Exact& e : block) {
        PostingList::release_chunks(e.made);
        e.made.clear();
      }
    }
  };
  Status written;
  // Isolated: this thread holds the index's locks while it waits, and
  // takes on no work but the making of the blocks.
  tbb::this_task_arena::isolate([&] {
    tbb::task_group making;
    // Waited for on every way out (a throw included) before the blocks,
    // which its tasks fill, are freed.
    struct Join {
      tbb::task_group& g;
      std::array<Block, 2>& blocks;
      ~Join() {
        try {
          g.wait();
        } catch (...) {
          // Thrown again by the wait below on the way that did not throw.
        }
        for (Block& b : blocks) FreeMade()(b);
      }
    } join{making, blocks};
    auto slot = [&](size_t from) -> Block& { return blocks[ahead ? (from / kListsPerBlock) & 1 : 0]; };
    auto make = [&](size_t from) {
      Block& block = slot(from);
      const size_t n = std::min(kListsPerBlock, positions.size() - from);
      making.run([this, &block, &positions, from, n] {
        tbb::parallel_for(size_t{0}, n, [&](size_t k) {
          Exact& e = block[k];
          e.chunks.clear();
          lists_[positions[from + k]].exact_chunks(e.chunks, e.made);
        });
      });
    };
    if (!positions.empty()) make(0);
    std::vector<uint64_t> at;
    for (size_t from = 0; from < positions.size() && written.ok(); from += kListsPerBlock) {
      making.wait();
      // As in save_to: the pages of mapped chunks read so far go back.
      if (from != 0 && from % kReleaseEveryLists == 0) release_view_pages_locked();
      if (ahead && from + kListsPerBlock < positions.size()) make(from + kListsPerBlock);
      Block& block = slot(from);
      const size_t n = std::min(kListsPerBlock, positions.size() - from);
      for (size_t k = 0; k < n && written.ok(); ++k) {
        const std::vector<PostingList::Chunk>& chunks = block[k].chunks;
        at.clear();
        written = (*writer)->add_list(positions[from + k], chunks, &at);
        for (size_t i = 0; i < chunks.size() && written.ok(); ++i) {
          const PostingList::Chunk& c = chunks[i];
          if (at[i] >> 48) {
            written = Status::Runtime("the checkpoint is too large to rest on");
            break;
          }
          placed->chunks.push_back(Placement::Chunk{at[i] | uint64_t{c.key} << 48, c.card, c.nblocks, c.stream});
        }
        placed->ends.push_back(static_cast<uint32_t>(placed->chunks.size()));
      }
      FreeMade()(block);
      if (!ahead && written.ok() && from + kListsPerBlock < positions.size()) make(from + kListsPerBlock);
    }
    making.wait();
  });
  VESK_RETURN_IF_ERROR(written);
  release_view_pages_locked();
  VESK_RETURN_IF_ERROR((*writer)->finish());
  checkpoint_edits_.store(edits);
  checkpoint_ends_at(std::make_shared<const SdrCheckpointEnd>((*writer)->end()));
  placed->edits = edits;
  placed->written = (*writer)->written();
  placed->positions = std::move(positions);
  std::lock_guard lock(placed_mu_);
  placed_ = std::move(placed);
  return Status::Ok();
}

std::shared_ptr<const SdrCheckpointEnd> SdrIndex::part_may_follow_locked() const {
  if (checkpoint_.empty() || !only_new_documents_.load() || checkpoint_edits_.load() == kFilesDiffer) return nullptr;
  std::lock_guard lock(placed_mu_);
  if (!checkpoint_end_ || next_doc_id_ <= checkpoint_end_->next_doc_id) return nullptr;
  return checkpoint_end_;
}

void SdrIndex::checkpoint_ends_at(std::shared_ptr<const SdrCheckpointEnd> end) const {
  {
    std::lock_guard lock(placed_mu_);
    checkpoint_end_ = std::move(end);
  }
  std::fill(std::begin(grown_), std::end(grown_), 0);
  only_new_documents_.store(true);
  part_pending_.store(false);
}

Status SdrIndex::append_checkpoint_part(const SdrCheckpointEnd& end, const SdrFilesIdentity& files,
                                        std::span<const uint16_t> grown, uint64_t edits, bool& started) const {
  Env& env = *env_;
  // Every number from the file's next one on is a new document's (numbers
  // are handed out in order and never again; an id that took another
  // number would have stopped the parts).
  std::vector<std::pair<const std::string*, uint32_t>> added;
  for (uint32_t d = end.next_doc_id; d < next_doc_id_; ++d)
    if (const std::string* id = reverse_.find(d)) added.emplace_back(id, d);
  checkpoint_may_exist_.store(true);
  auto writer = SdrCheckpointWriter::append(checkpoint_, checkpoint_key_.get(), end, files, next_doc_id_,
                                            added.size(), grown.size(), env);
  if (!writer.ok()) return writer.status();
  started = true;
  for (const auto& [id, d] : added) VESK_RETURN_IF_ERROR((*writer)->add_id(*id, d));
  const uint16_t from = static_cast<uint16_t>(end.next_doc_id >> 16);
  std::vector<PostingList::Chunk> chunks, made;
  for (uint16_t p : grown) {
    VESK_RETURN_IF_ERROR(with_exact_chunks(lists_[p], chunks, made, [&](std::vector<PostingList::Chunk>& c) {
      // The chunks below `from` took no new number: the file has them.
      std::erase_if(c, [from](const PostingList::Chunk& k) { return k.key < from; });
      return (*writer)->add_list(p, c, nullptr, from);
    }));
  }
  release_view_pages_locked();
  VESK_RETURN_IF_ERROR((*writer)->finish());
  checkpoint_edits_.store(edits);
  checkpoint_ends_at(std::make_shared<const SdrCheckpointEnd>((*writer)->end()));
  std::unique_ptr<Placement, FreePlacement> placed(new Placement);
  placed->edits = edits;
  placed->part = true;
  std::lock_guard lock(placed_mu_);
  placed_ = std::move(placed);
  return Status::Ok();
}

void SdrIndex::drop_checkpoint() const {
  checkpoint_edits_.store(kFilesDiffer);
  only_new_documents_.store(false);
  part_pending_.store(false);
  {
    std::lock_guard lock(placed_mu_);
    checkpoint_end_.reset();
  }
  if (!env_ || checkpoint_.empty() || !checkpoint_may_exist_.exchange(false)) return;
  if (!env_->exists(checkpoint_)) return;
  if (env_->remove(checkpoint_).ok()) {
    fsync_path_full(checkpoint_, *env_);
  } else {
    checkpoint_may_exist_.store(true);
  }
}

size_t SdrIndex::spill_finished() {
  // Due once per key: most calls end here, taking no lock.
  auto due = [this] {
    const uint32_t last = last_posted_.load(std::memory_order_relaxed);
    const uint32_t key = last >> 16;
    return key != 0 && key > spill_key_done_.load() && (last & 0xffff) >= kSpillLag;
  };
  if (!env_ || dir_.empty() || !due()) return 0;
  // A caller that finds the poster thread spilling waits for it to end.
  std::lock_guard spill(spill_mu_);
  Env& env = *env_;
  struct Moved {
    uint16_t position, key;
    uint32_t cap;
    const uint8_t* from;
    uint64_t at;  // in the file
  };
  std::vector<Moved> moved;
  uint64_t rewrites = 0;
  uint64_t size = 0;
  fs::path path;
  uint32_t key = 0;
  // Tried once per key, whatever comes of it; marked done on the way out,
  // so that a caller waiting on spill_mu_ meanwhile finds it done.
  struct MarkDone {
    std::atomic<uint32_t>& done;
    const uint32_t& key;
    ~MarkDone() {
      if (key != 0) done.store(key);
    }
  } mark{spill_key_done_, key};
  {
    std::unique_lock bl(bitmaps_mu_);
    if (!due()) return 0;
    key = last_posted_.load(std::memory_order_relaxed) >> 16;
    // A list seals its last chunk only when its buffer of newer numbers
    // fills: a list that had fewer of them so far moves them now, so that
    // its older chunk is sealed (in an exact block) and goes too.
    for_each_present([&](uint16_t p) {
      PostingList& l = lists_[p];
      const size_t n = l.chunk_count();
      if (!l.buffered().empty() && n != 0 && std::as_const(l).chunk(n - 1).key < l.buffered_key()) l.flush(memory_);
    });
    rewrites = version_ - post_batches_;
  }
  {
    std::shared_lock bl(bitmaps_mu_);
    for_each_present([&](uint16_t p) {
      const PostingList& l = lists_[p];
      for (size_t i = 0, n = l.chunk_count(); i < n; ++i) {
        const PostingList::Chunk& c = l.chunk(i);
        if (c.key >= key) break;
        if (c.pooled || in_views_locked(c.data)) continue;
        // 16-byte aligned in the file, as a block of the C library's is.
        size = (size + 15) & ~uint64_t{15};
        moved.push_back(Moved{p, c.key, c.cap, c.data, size});
        size += c.cap;
      }
    });
  }
  if (moved.empty()) return 0;
  auto uuid = random_uuid_v4(env);
  if (!uuid.ok() || !env.create_dirs(dir_).ok()) return 0;
  path = atomic_temp_path(fs::path(dir_) / "sdr_spill.bin", *uuid);
  {
    auto file = env.open(path, OpenMode::kWriteCreateNew);
    if (!file.ok()) return 0;
    // A few megabytes at a time: each piece is copied under the read lock,
    // while no change of the lists can free a chunk, and written without
    // it, so that a post of the queue (which a store waits for when the
    // queue is full) or a removal waits a millisecond, not the whole file.
    constexpr size_t kPiece = size_t{4} << 20;
    std::string piece;
    piece.reserve(kPiece + PostingMemory::kMaxPooled);
    uint64_t written = 0;
    Status st;
    bool changed = false;
    for (size_t i = 0; i < moved.size() && st.ok() && !changed;) {
      piece.clear();
      {
        std::shared_lock bl(bitmaps_mu_);
        if (version_ - post_batches_ != rewrites) {
          changed = true;
          break;
        }
        for (; i < moved.size() && piece.size() < kPiece; ++i) {
          const Moved& m = moved[i];
          piece.resize(m.at - written, '\0');
          piece.append(reinterpret_cast<const char*>(m.from), m.cap);
        }
      }
      st = (*file)->write_at(written, piece);
      written += piece.size();
      // The spill takes a second or so at 100,000 records, mostly this
      // loop: the batches sealed meanwhile are posted between its pieces,
      // else the queue fills and the storing thread posts them itself.
      // Posting rewrites no chunk, so the copies stay good.
      post_sealed();
    }
    const Status closed = (*file)->close();
    if (changed || !st.ok() || !closed.ok()) {
      (void)env.remove(path);
      return 0;
    }
  }
  // Mapped, then the name goes: the mapping keeps the bytes.
  auto view = env.view_file(path);
  (void)env.remove(path);
  if (!view.ok() || !(*view)->mapped() || (*view)->size() != size) return 0;
  size_t n = 0;
  uint64_t bytes = 0;
  {
    std::unique_lock bl(bitmaps_mu_);
    // A removal, repost or load since the copy may have rewritten or freed
    // any of the chunks: the copies are dropped, unused.
    if (version_ - post_batches_ != rewrites) return 0;
    char* const base = (*view)->data();
    PostingMemory::lend(base, (*view)->size());
    views_.push_back(std::move(view).value());
    for (const Moved& m : moved) {
      if (!lists_[m.position].relocate_exact(m.key, m.from, reinterpret_cast<uint8_t*>(base + m.at))) continue;
      PostingMemory::release_exact(const_cast<uint8_t*>(m.from));
      ++n;
      bytes += m.cap;
    }
  }
  spilled_bytes_.fetch_add(bytes, std::memory_order_relaxed);
  // The blocks just freed are most of the heap's growth since the last
  // spill: handed back now, where the allocator would keep them until the
  // store's next records had filled them again.
  give_freed_heap_back();
  return n;
}

SdrIndex::Contents SdrIndex::contents() const {
  std::shared_lock ids(ids_mu_);
  post_queued();
  std::shared_lock bl(bitmaps_mu_);
  Contents c;
  c.next_doc_id = next_doc_id_;
  for (const auto& [id, d] : id_map_) c.id_map.emplace(id, d);
  reverse_.for_each([&](uint32_t d, const std::string* id) { c.reverse.emplace(d, *id); });
  for_each_present([&](uint16_t p) {
    auto& v = c.bitmaps[p];
    lists_[p].for_each([&](uint32_t d) {
      if (!replaced(d)) v.push_back(d);
    });
    std::sort(v.begin(), v.end());
  });
  return c;
}

std::optional<uint32_t> SdrIndex::doc_of(std::string_view id) const {
  std::shared_lock ids(ids_mu_);
  auto it = id_map_.find(id);
  if (it == id_map_.end()) return std::nullopt;
  return it->second;
}

void SdrIndex::find_missing(std::span<const std::string* const> ids, uint8_t* missing) const {
  std::shared_lock lock(ids_mu_);
  for (size_t i = 0; i < ids.size(); ++i) missing[i] = id_map_.find(std::string_view(*ids[i])) == id_map_.end();
}

bool SdrIndex::holds_just(size_t n, const std::function<bool(std::span<const std::string* const>)>& known) const {
  std::shared_lock lock(ids_mu_);
  if (id_map_.size() != n) return false;
  // The reverse map names every indexed id under its number, and points
  // only to the id map's keys: its ids are the id map's, an id named under
  // two numbers (a checkpoint that repeats an id) given twice.
  const std::span<const std::string* const> dense = reverse_.dense();
  std::atomic<bool> all{true};
  // Isolated: while it waits, this thread (which holds the lock) runs only
  // this work.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, dense.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
      if (!all.load(std::memory_order_relaxed)) return;
      std::vector<const std::string*> part;
      part.reserve(r.size());
      for (size_t d = r.begin(); d < r.end(); ++d)
        if (dense[d]) part.push_back(dense[d]);
      if (!known(part)) all.store(false, std::memory_order_relaxed);
    });
  });
  std::vector<const std::string*> beyond;
  reverse_.for_each_sparse([&](uint32_t, const std::string* id) { beyond.push_back(id); });
  return all.load() && (beyond.empty() || known(beyond));
}

size_t SdrIndex::size() const {
  std::shared_lock ids(ids_mu_);
  return id_map_.size();
}

// ---------------------------------------------------------------------------
// Search

namespace {

struct Hit {
  std::string_view id;  // the resolved id: an id map value or the search's own copy
  float score;
  const Record* rec;
  uint64_t hash = 0;  // content_hash of the record, for the hits that need it
};

struct QueryBits {
  alignas(64) uint64_t words[1024] = {};
  // Built from `words` when a stored SDR in the grams form is first counted.
  SdrGramTables tables;
  void set(const Sdr& q) {
    for (uint16_t p : q) words[p >> 6] |= uint64_t{1} << (p & 63);
    tables.reset();
  }
  void clear(const Sdr& q) {
    for (uint16_t p : q) words[p >> 6] = 0;
    tables.reset();
  }
  // The stored positions set in the query (sdr_count.h).
  size_t overlap(const PackedSdr& s) { return count_positions_in(words, s, &tables); }
};

// What one search keeps from pass to pass, and what a thread keeps from
// search to search (the buffers).
struct SearchState {
  OverlapCounts counts;
  QueryBits qbits;
  // The posting lists in `counts` and the index state they were read in.
  std::vector<uint16_t> counted;  // positions, ascending
  bool valid = false;
  uint64_t version = 0;
  uint32_t n_docs = 0;
  // Per pass.
  std::vector<std::pair<uint32_t, uint32_t>> ranked;  // (document, count)
  std::string id_bytes;
  std::vector<std::pair<size_t, size_t>> id_spans;  // into id_bytes
  struct Visible {
    std::string_view x, resolved;
    const Record* rec;
    const PackedSdr* stored;
  };
  std::vector<Visible> visible;
  // The ids of a batch lookup (the candidates' resolved ids for their
  // records, the visible ones' indexed ids for their stored SDRs) and what
  // it found.
  std::vector<std::string_view> batch_ids;
  std::vector<const Record*> recs;
  std::vector<const PackedSdr*> stored;
  // The search's hits.
  std::vector<Hit> hits;
  // The candidates the last pass of this search rescored (SIZE_MAX: none),
  // and how many of them had a record id.
  size_t last_take = SIZE_MAX;
  size_t last_resolved = 0;
};

size_t bitmap_limit(size_t budget) { return budget <= 10 ? 128 : budget <= 50 ? 256 : 512; }

// The most candidates a pass resolves and rescores.
constexpr size_t kMaxCandidates = 500;

// The calling thread's search state. Out of line so that the compiler takes
// the reference once instead of recomputing the thread-local address (a call
// in a shared library) inside the loops that use it.
[[gnu::noinline]] SearchState& thread_search_state() {
  static thread_local const std::unique_ptr<SearchState> state = ScratchShelf<SearchState>::take();
  return *state;
}

}  // namespace

void SdrIndex::stock_search_scratch(size_t documents) {
  // A search's counts take a buffer a plane and one for the selection in
  // each block of documents; a query's 40 to 127 positions make 6 or 7
  // planes.
  constexpr size_t kBuffersPerBlock = 8;
  const size_t blocks = (documents + OverlapCounts::kBlockDocuments - 1) / OverlapCounts::kBlockDocuments;
  ScratchShelf<SearchState>::stock(1, [blocks](SearchState& st) {
    st.qbits.tables.make_room();
    st.counts.keep_spare(blocks * kBuffersPerBlock);
    st.counts.keep_room(bitmap_limit(SIZE_MAX), blocks);
    // A pass's buffers at their largest, written once so that they are
    // resident (the open hands its freed heap back to the system).
    auto written = [](auto& v, size_t n) {
      v.resize(n);
      v.clear();
    };
    written(st.ranked, kMaxCandidates);
    written(st.id_spans, kMaxCandidates);
    written(st.id_bytes, kMaxCandidates * 40);
    written(st.visible, kMaxCandidates);
    written(st.batch_ids, kMaxCandidates);
    written(st.recs, kMaxCandidates);
    written(st.stored, kMaxCandidates);
    written(st.hits, kMaxCandidates);
  });
  // The blocks are counted side by side on the pool's threads; a single
  // block on the searching thread.
  OverlapCounts::stock_thread_scratch(blocks > 1 ? static_cast<size_t>(tbb::this_task_arena::max_concurrency()) : 1);
}

class SdrSearch {
 public:
  // One pass; returns the hits and sets `resolved` (R).
  static void pass(const SdrIndex& index, const Sdr& q, SearchState& st, size_t budget, const SdrLookup& log_sdrs,
                   const IdMapLookup& id_map, const RecordBatchLookup& records, std::span<const std::string> namespaces,
                   std::vector<Hit>& hits, SdrSearchPass& info) {
    uint32_t n_docs;
    {
      std::shared_lock ids(index.ids_mu_);
      n_docs = index.next_doc_id_;
    }
    index.post_queued();
    bool same_counts = false;  // the counts are the last pass's
    {
      std::shared_lock bl(index.bitmaps_mu_);
      std::vector<uint16_t> kept;
      kept.reserve(q.size());
      for (uint16_t p : q)
        if (index.present(p)) kept.push_back(p);
      if (kept.empty()) {
        hits.clear();
        return;
      }
      const size_t limit = bitmap_limit(budget);
      if (kept.size() > limit) {
        // The rarest first; which of equally rare bitmaps straddling the
        // limit survive is the selection's own choice.
        std::vector<std::pair<uint64_t, uint16_t>> by_card;
        by_card.reserve(kept.size());
        for (uint16_t p : kept) by_card.emplace_back(index.live_cardinality(p), p);
        std::nth_element(by_card.begin(), by_card.begin() + static_cast<ptrdiff_t>(limit), by_card.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        kept.resize(limit);
        for (size_t i = 0; i < limit; ++i) kept[i] = by_card[i].second;
      }
      info.bitmaps = kept.size();
      std::sort(kept.begin(), kept.end());
      // A wider pass over an unchanged index usually keeps every bitmap the
      // last pass counted: only the new ones are added then.
      const bool reuse = st.valid && st.version == index.version_ && st.n_docs == n_docs &&
                         std::includes(kept.begin(), kept.end(), st.counted.begin(), st.counted.end());
      std::vector<const PostingList*> lists;
      lists.reserve(kept.size());
      same_counts = reuse && kept.size() == st.counted.size();
      if (reuse) {
        auto c = st.counted.begin();
        for (uint16_t p : kept) {
          if (c != st.counted.end() && *c == p) {
            ++c;
          } else {
            lists.push_back(&index.lists_[p]);
          }
        }
      } else {
        st.counts.reset(n_docs);
        for (uint16_t p : kept) lists.push_back(&index.lists_[p]);
      }
      st.counts.add(lists);
      // A replaced number counts for no one (its record has a new one).
      for (uint32_t d : index.replaced_) st.counts.forget(d);
      st.counted = std::move(kept);
      st.valid = true;
      st.version = index.version_;
      st.n_docs = n_docs;
    }
    const uint64_t counted = st.counts.counted();
    if (counted == 0) {
      hits.clear();
      return;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>({10 * budget, counted, kMaxCandidates}));
    info.candidates = take;
    // The same counts and as many candidates as the last pass took: the
    // same documents, resolved and rescored under the same locks of the
    // caller, so the last pass's hits stand. A wider pass comes to this once
    // its budget has reached the largest bitmap limit and the candidate cap.
    if (same_counts && take == st.last_take) {
      info.resolved = st.last_resolved;
      info.hits = hits.size();
      return;
    }
    hits.clear();
    st.counts.best(take, st.ranked);
    st.id_bytes.clear();
    st.id_spans.clear();
    {
      std::shared_lock lk(index.ids_mu_);
      // Each id is two dependent loads away (its entry, then the string it
      // points to) and the candidates are scattered: every candidate's
      // entry is fetched first, then every string, so that the misses of
      // successive candidates overlap instead of queueing.
      for (const auto& [d, count] : st.ranked) index.reverse_.prefetch(d);
      for (const auto& [d, count] : st.ranked)
        if (const std::string* id = index.reverse_.find(d)) prefetch_line(id);
      for (const auto& [d, count] : st.ranked) {
        const std::string* id = index.reverse_.find(d);
        if (!id) continue;
        st.id_spans.emplace_back(st.id_bytes.size(), id->size());
        st.id_bytes += *id;
      }
    }
    info.resolved = st.id_spans.size();
    st.last_take = take;
    st.last_resolved = info.resolved;
    // Visibility first for all candidates, then the stored SDRs: the map
    // lookups of successive candidates overlap in the processor instead of
    // each waiting behind the previous candidate's rescoring.
    // Each step runs over all candidates before the next: a step's lookups
    // (each a few dependent loads that miss the cache) of successive
    // candidates are then in flight together. The records and the stored
    // SDRs are asked for in one batch each, so that a lookup can fetch a
    // batch ahead and take its lock once.
    st.visible.clear();
    for (const auto& [at, len] : st.id_spans) {
      const std::string_view x(st.id_bytes.data() + at, len);
      const std::string* mapped = id_map ? id_map(x) : nullptr;
      st.visible.push_back(SearchState::Visible{x, mapped ? std::string_view(*mapped) : x, nullptr, nullptr});
    }
    st.batch_ids.clear();
    for (const SearchState::Visible& v : st.visible) st.batch_ids.push_back(v.resolved);
    st.recs.resize(st.visible.size());
    records(st.batch_ids, st.recs);
    for (size_t i = 0; i < st.visible.size(); ++i) st.visible[i].rec = st.recs[i];
    std::erase_if(st.visible,
                  [namespaces](const SearchState::Visible& v) { return !v.rec || !record_visible(*v.rec, namespaces); });
    st.batch_ids.clear();
    for (const SearchState::Visible& v : st.visible) st.batch_ids.push_back(v.x);
    st.stored.resize(st.visible.size());
    log_sdrs(st.batch_ids, st.stored);
    for (size_t i = 0; i < st.visible.size(); ++i) st.visible[i].stored = st.stored[i];
    // Each stored SDR is about a kilobyte somewhere in the record log's
    // mapped checkpoint (page_touch.h).
    touch_pieces(st.visible.size(), [&st](size_t i) {
      const PackedSdr* sdr = st.visible[i].stored;
      return sdr ? std::pair<const void*, size_t>(sdr, sdr->byte_size()) : std::pair<const void*, size_t>(nullptr, 0);
    });
    const float qn = static_cast<float>(q.size());
    for (size_t i = 0; i < st.visible.size(); ++i) {
      const SearchState::Visible& v = st.visible[i];
      // The stored SDRs come from memory once: the header of the candidate
      // after next, then the next one's data, which that header locates: a
      // grams form whole (about a kilobyte), another form's first kilobyte.
      if (i + 2 < st.visible.size() && st.visible[i + 2].stored) __builtin_prefetch(st.visible[i + 2].stored);
      if (i + 1 < st.visible.size() && st.visible[i + 1].stored) {
        const PackedSdr& next_sdr = *st.visible[i + 1].stored;
        const char* next = static_cast<const char*>(next_sdr.data());
        const size_t lines = next_sdr.form() == PackedSdr::Form::kGrams
                                 ? std::min<size_t>((next_sdr.byte_size() - PackedSdr::kHeaderSize + 63) / 64, 32)
                                 : 16;
        for (size_t line = 0; line < lines; ++line) __builtin_prefetch(next + 64 * line);
      }
      if (!v.stored || v.stored->empty()) continue;
      const float cf = static_cast<float>(st.qbits.overlap(*v.stored));
      const float score = cf / (qn + static_cast<float>(v.stored->size()) - cf);
      if (score > 0.0f) hits.push_back(Hit{v.resolved, score, v.rec});
    }
    info.hits = hits.size();
  }
};

RankedList collect_sdr(const SdrEncoder& encoder, const SdrIndex& index, const SdrLookup& log_sdrs,
                       const IdMapLookup& id_map, const RecordBatchLookup& records, std::string_view query, size_t top_k,
                       std::span<const std::string> namespaces, std::vector<SdrSearchPass>* trace) {
  // `trace` (the search passes) hides the tracing namespace here.
  VESK_SPAN(span, "collect_sdr", "vesk::recall", ::vesk::trace::Level::Info, ::vesk::trace::field("top_k", top_k));
  RankedList out;
  if (top_k == 0 || namespaces.empty()) return out;
  const Sdr q = encode_sdr(encoder, query, SdrRange::General, SdrCase::Fold);
  if (q.empty()) return out;
  SearchState& st = thread_search_state();
  st.valid = false;
  st.last_take = SIZE_MAX;
  st.qbits.set(q);
  size_t budget = 2 * top_k;
  std::vector<Hit>& hits = st.hits;
  hits.clear();
  for (;;) {
    SdrSearchPass info;
    info.budget = budget;
    SdrSearch::pass(index, q, st, budget, log_sdrs, id_map, records, namespaces, hits, info);
    if (trace) trace->push_back(info);
    // Widen while the pass resolved as many candidates as the budget, the
    // budget is below 256 x top_k, and too few visible hits were found.
    if (info.resolved >= budget && budget < top_k * 256) {
      budget *= 4;
      if (hits.size() < top_k) continue;
    }
    break;
  }
  st.qbits.clear(q);
  // The first top_k hits in the recall order: every hit scoring above the
  // top_k-th best score, and of those scoring exactly that, the first by
  // content hash and id (in pass order when both are equal). Only hits at or
  // above that score need their content hashed.
  if (hits.size() > top_k) {
    std::vector<float> scores(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) scores[i] = hits[i].score;
    std::nth_element(scores.begin(), scores.begin() + static_cast<ptrdiff_t>(top_k - 1), scores.end(),
                     [](float a, float b) { return a > b; });
    const float kth = scores[top_k - 1];
    hits.erase(std::remove_if(hits.begin(), hits.end(), [kth](const Hit& h) { return h.score < kth; }), hits.end());
  }
  for (Hit& h : hits) h.hash = content_hash(h.rec->content);
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return recall_order_before(a.score, a.hash, a.id, b.score, b.hash, b.id); });
  if (hits.size() > top_k) hits.resize(top_k);
  out.reserve(hits.size());
  for (const Hit& h : hits) out.emplace_back(std::string(h.id), h.score);
  return out;
}

}  // namespace vesk
