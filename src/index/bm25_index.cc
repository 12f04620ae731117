#include "index/bm25_index.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "base/heap_ahead.h"
#include "base/mix64.h"
#include "base/scratch_shelf.h"
#include "base/string_hash.h"
#include "base/trace.h"
#include "index/bm25_term_sort.h"
#include "index/prefetch.h"
#include "index/term_tokenizer.h"

namespace vesk {
namespace {

constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;

// A text's distinct terms, from its sorted terms: the place of the first,
// the count, the hash; `t` is for the caller.
struct DistinctTerm {
  uint32_t first, tf, hash, t;
};
template <class Terms>
size_t distinct_terms(const Terms& terms, DistinctTerm* out) {
  size_t k = 0;
  for (size_t i = 0; i < terms.size();) {
    size_t j = i;
    while (j < terms.size() && same_text(terms[j], terms[i])) ++j;
    out[k++] = DistinctTerm{static_cast<uint32_t>(i), static_cast<uint32_t>(j - i), TermTable::hash_of(terms[i]),
                            TermTable::kNone};
    i = j;
  }
  return k;
}
template <class Terms>
void distinct_terms(const Terms& terms, std::vector<DistinctTerm>& out) {
  out.resize(terms.size());
  out.resize(distinct_terms(terms, out.data()));
}

// The calling thread's lists for an insert. Out of line, so that the
// caller looks the thread-local address up once: a thread_local of a shared
// library is reached through a call, which inlined code made again for
// every term.
struct TermInsertScratch {
  std::vector<DistinctTerm> distinct;
  std::vector<DocTermPlaces::TermAt> places;
};
[[gnu::noinline]] TermInsertScratch& insert_scratch() {
  static thread_local TermInsertScratch scratch;
  return scratch;
}

// A (document, posting place) pair hashed under `key`: the pair packed in a
// word (a place below 2^32), the key added, then mixed (base/mix64.h).
inline uint64_t posting_pair_hash(uint32_t doc, uint64_t place, uint64_t key) {
  return mix64(((uint64_t{doc} << 32) | place) + key);
}

}  // namespace

std::optional<uint32_t> Bm25Index::namespace_of(std::string_view ns) const {
  for (uint32_t i = 0; i < namespaces_.size(); ++i)
    if (namespaces_[i].name == ns) return i;
  return std::nullopt;
}

void Bm25Index::insert(std::string_view id, std::string_view content, std::string_view ns) {
  // Views into a buffer kept by the thread: no string per term, and the sort
  // moves 16-byte views.
  thread_local TermViews tokens;
  tokenize_term_views(content, tokens);
  sort_terms(tokens.terms);
  insert_sorted_terms(id, tokens.terms, ns, content_hash(content));
}

// The entries are tokenised in batches on the thread pool, each batch while
// the one before it is filed in entry order on this thread. Each entry's
// terms are views into buffers that are kept from one batch to the next, so
// the tokenising allocates nothing once the first two batches are done.
void Bm25Index::insert_all(std::span<const Entry> entries) {
  generation_ = next_index_generation();
  static constexpr size_t kBatch = 8192;
  auto batch_size = [&entries](size_t start) { return std::min(kBatch, entries.size() - start); };
  // A batch's buffers are grown on the threads that grew them two batches
  // before, where the pool allows: a buffer grown on another thread than
  // the one that allocated it takes that thread's heap lock, and the
  // threads waited on each other.
  struct Buffers {
    std::vector<TermViews> terms;
    tbb::affinity_partitioner by_entry;
  };
  auto tokenize = [&entries, &batch_size](size_t start, Buffers& buffers) {
    const size_t n = batch_size(start);
    std::vector<TermViews>& terms = buffers.terms;
    if (terms.size() < n) terms.resize(n);
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n),
        [&](const tbb::blocked_range<size_t>& r) {
          for (size_t i = r.begin(); i != r.end(); ++i) {
            if (i + 1 != r.end()) {
              const std::string_view ahead = entries[start + i + 1].content;
              prefetch_text(ahead.data(), ahead.size());
            }
            // A text's lowered copy and views take about three times its bytes.
            grow_heap_ahead(3 * entries[start + i].content.size());
            tokenize_term_views(entries[start + i].content, terms[i]);
            sort_terms(terms[i].terms);
          }
        },
        buffers.by_entry);
  };
  Buffers a, b;
  Buffers* current = &a;
  Buffers* next = &b;
  if (!entries.empty()) tokenize(0, *current);
  for (size_t start = 0; start < entries.size(); start += kBatch) {
    tbb::task_group ahead;
    if (start + kBatch < entries.size()) ahead.run([&] { tokenize(start + kBatch, *next); });
    const size_t n = batch_size(start);
    file_batch(entries.subspan(start, n), std::span<TermViews>(current->terms).first(n));
    ahead.wait();
    std::swap(current, next);
  }
  // The postings grew one batch at a time. After a load of most of the index
  // (the open, a restore) their spare capacity is given back; a small load
  // leaves it for the lists to grow into rather than touching every term.
  // On the pool: one thread took about 20 ms for it at 100,000 records,
  // with the open's last index build waiting behind it.
  if (entries.size() * 2 >= size()) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, terms_.size(), 512), [this](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) terms_[i].postings.shrink_to_fit();
    });
  }
}

// A batch of new ids (none indexed, none repeated) is filed in parallel, to
// the very state one insert per entry leaves: the same document and term
// numbers, postings in entry order. The terms are split into shards by hash,
// so that each term is handled by one task: first its number (an indexed
// term's, or a place among the shard's new terms), then, once the new terms
// have been numbered in order of first appearance, its postings.
void Bm25Index::file_batch(std::span<const Entry> batch, std::span<TermViews> tokens) {
  const size_t n = batch.size();
  bool fresh_ids = true;
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(n);
    for (const Entry& e : batch) fresh_ids = fresh_ids && !ids_.find(e.id) && seen.insert(e.id).second;
  }
  if (!fresh_ids) {
    for (size_t i = 0; i < n; ++i)
      insert_sorted_terms(batch[i].id, tokens[i].terms, batch[i].ns, content_hash(batch[i].content));
    return;
  }
  auto terms = [tokens](size_t i) -> const std::vector<std::string_view>& { return tokens[i].terms; };
  // Documents in entry order, as insert_sorted_terms numbers and counts them.
  constexpr uint32_t kNone = TermTable::kNone;
  std::vector<uint32_t> doc(n, kNone);
  {
    std::vector<std::string_view> ids;
    ids.reserve(n);
    for (size_t i = 0; i < n; ++i)
      if (!terms(i).empty()) ids.push_back(batch[i].id);
    std::vector<uint32_t> numbers(ids.size());
    ids_.intern_all(ids, numbers.data());
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
      if (!terms(i).empty()) doc[i] = add_document_numbered(numbers[k++], terms(i).size(), batch[i].ns);
  }
  // Each entry's distinct terms, side by side in one array (an entry has at
  // most as many as its terms): one allocation for the batch, where a list
  // per entry was allocated and grown several times.
  std::vector<size_t> start(n + 1, 0);
  for (size_t i = 0; i < n; ++i) start[i + 1] = start[i] + terms(i).size();
  const auto all_distinct = std::make_unique_for_overwrite<DistinctTerm[]>(start[n]);
  std::vector<uint32_t> distinct_count(n);
  tbb::parallel_for(size_t{0}, n, [&](size_t i) {
    distinct_count[i] = static_cast<uint32_t>(distinct_terms(terms(i), all_distinct.get() + start[i]));
  });
  auto distinct = [&](size_t i) { return std::span<DistinctTerm>(all_distinct.get() + start[i], distinct_count[i]); };
  // Per shard: the known terms' numbers, and the new terms by first
  // appearance (entry, place among its distinct terms); a new term's `t`
  // holds its place in the shard's list for now. A shard reads its own
  // list of what it needs of each distinct term, front to back: reaching
  // them through the entries cost a chain of cache misses per term (the
  // distinct term, the entry's views, the text) in each of the shards.
  constexpr uint32_t kShards = 16;
  struct Posting {
    const char* text;
    uint32_t size, hash;
    uint32_t entry, place;  // an entry and the place of the term among its distinct terms
    uint32_t tf, t;
  };
  std::vector<std::vector<Posting>> by_shard(kShards);  // in entry order
  for (size_t i = 0; i < n; ++i) {
    const std::vector<std::string_view>& views = terms(i);
    const std::span<const DistinctTerm> d = distinct(i);
    for (size_t j = 0; j < d.size(); ++j) {
      const std::string_view text = views[d[j].first];
      by_shard[(d[j].hash >> 7) % kShards].push_back(Posting{text.data(), static_cast<uint32_t>(text.size()), d[j].hash,
                                                              static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                                                              d[j].tf, kNone});
    }
  }
  std::vector<std::vector<uint32_t>> new_terms(kShards);  // places in by_shard[s], by first appearance
  tbb::parallel_for(uint32_t{0}, kShards, [&](uint32_t s) {
    std::unordered_map<std::string_view, uint32_t> places;
    std::vector<Posting>& mine = by_shard[s];
    // The texts and the table's slots, which miss the cache at a batch's
    // size, are fetched ahead so that the misses of several terms overlap.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (i + kAhead < mine.size()) {
        prefetch_line(mine[i + kAhead].text);
        term_ids_.prefetch(mine[i + kAhead].hash);
      }
      Posting& at = mine[i];
      const std::string_view text(at.text, at.size);
      at.t = term_number(at.hash, text);
      if (at.t != kNone) continue;
      auto [it, added] = places.try_emplace(text, static_cast<uint32_t>(new_terms[s].size()));
      if (added) new_terms[s].push_back(static_cast<uint32_t>(i));
      at.t = kNone - 1 - it->second;  // a place, counted down from the top
    }
  });
  // Number the new terms in order of first appearance, as one insert after
  // another would.
  std::vector<std::pair<uint32_t, uint32_t>> order;  // (shard, place in by_shard[shard])
  for (uint32_t s = 0; s < kShards; ++s)
    for (uint32_t i : new_terms[s]) order.emplace_back(s, i);
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const Posting& x = by_shard[a.first][a.second];
    const Posting& y = by_shard[b.first][b.second];
    return x.entry != y.entry ? x.entry < y.entry : x.place < y.place;
  });
  std::vector<std::vector<uint32_t>> numbers(kShards);
  for (uint32_t s = 0; s < kShards; ++s) numbers[s].resize(new_terms[s].size());
  for (const auto& [s, i] : order) {
    const Posting& first = by_shard[s][i];
    numbers[s][kNone - 1 - first.t] = add_term(std::string(first.text, first.size), first.hash);
  }
  // Postings shard by shard (a term's list is only ever touched by its own
  // shard), in entry order; then each document's term numbers.
  std::vector<std::vector<std::pair<uint64_t, uint32_t>>> escaped(kShards);  // (escape key, frequency)
  tbb::parallel_for(uint32_t{0}, kShards, [&](uint32_t s) {
    const std::vector<Posting>& mine = by_shard[s];
    const size_t fresh = new_terms[s].size();
    auto number_of = [&](uint32_t t) { return t >= kNone - fresh ? numbers[s][kNone - 1 - t] : t; };
    // Fetched ahead in stages: the term, then the end of its postings.
    constexpr size_t kMid = 6, kNear = 3;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (i + kMid < mine.size()) prefetch_line(&terms_[number_of(mine[i + kMid].t)]);
      if (i + kNear < mine.size()) {
        const TermPostings& p = terms_[number_of(mine[i + kNear].t)].postings;
        if (!p.empty()) prefetch_line(p.end_of_docs());
      }
      const Posting& at = mine[i];
      const uint32_t t = number_of(at.t);
      Term& term = terms_[t];
      DistinctTerm& e = distinct(at.entry)[at.place];
      e.t = t;
      e.first = term.postings.size();  // now the posting's place
      term.postings.push_back(doc[at.entry], TermPostings::held(at.tf));
      if (at.tf >= TermPostings::kEscape) {
        escaped[s].emplace_back(escape_key(t, doc[at.entry]), at.tf);
        ++term.escaped;
      }
    }
  });
  for (const auto& shard : escaped) escaped_tf_.insert(shard.begin(), shard.end());
  tbb::parallel_for(size_t{0}, n, [&](size_t i) {
    if (doc[i] == kNone) return;
    thread_local std::vector<TermAt> places;
    places.clear();
    for (const DistinctTerm& e : distinct(i)) places.push_back(TermAt{e.t, e.first});
    sort_by_term(places);
    docs_[doc[i]].terms.assign(places);
    doc_hash_[doc[i]] = content_hash(batch[i].content);
  });
}

uint32_t Bm25Index::add_document(std::string_view id, uint64_t length, std::string_view ns) {
  return add_document_numbered(ids_.intern(id), length, ns);
}

uint32_t Bm25Index::add_document_numbered(uint32_t d, uint64_t length, std::string_view ns) {
  if (docs_.size() <= d) {
    docs_.resize(d + 1);
    doc_ns_.resize(d + 1);
    doc_length_.resize(d + 1);
    doc_hash_.resize(d + 1);
  }
  docs_[d].length = length;
  docs_[d].terms = DocTermPlaces();
  auto n = namespace_of(ns);
  if (!n) {
    n = static_cast<uint32_t>(namespaces_.size());
    namespaces_.push_back(Namespace{std::string(ns), 0, 0});
  }
  doc_ns_[d] = *n;
  doc_length_[d] = static_cast<float>(length);
  namespaces_[*n].documents += 1;
  namespaces_[*n].total_length += length;
  return d;
}

uint32_t Bm25Index::add_term(std::string text, uint32_t hash) {
  uint32_t t;
  if (!free_terms_.empty()) {
    t = free_terms_.back();
    free_terms_.pop_back();
  } else {
    t = static_cast<uint32_t>(terms_.size());
    terms_.emplace_back();
  }
  terms_[t].text = std::move(text);
  term_ids_.insert(hash, t);
  return t;
}

void Bm25Index::insert_sorted_terms(std::string_view id, std::span<const std::string_view> terms, std::string_view ns,
                                    uint64_t hash) {
  generation_ = next_index_generation();
  remove(id);
  if (terms.empty()) return;
  const uint32_t d = add_document(id, terms.size(), ns);
  doc_hash_[d] = hash;
  Doc& doc = docs_[d];
  // The distinct terms and their frequencies, then their lookups in stages
  // across all of them (table slots, then the terms, then the ends of their
  // posting lists are fetched ahead), so that the cache misses of one term
  // overlap those of the others instead of following each other.
  TermInsertScratch& scratch = insert_scratch();
  std::vector<DistinctTerm>& distinct = scratch.distinct;
  std::vector<TermAt>& places = scratch.places;
  distinct_terms(terms, distinct);
  for (const DistinctTerm& e : distinct) term_ids_.prefetch(e.hash);
  for (DistinctTerm& e : distinct) {
    e.t = term_number(e.hash, terms[e.first]);
    if (e.t != TermTable::kNone) prefetch_line(&terms_[e.t]);
  }
  for (const DistinctTerm& e : distinct) {
    if (e.t == TermTable::kNone) continue;
    const TermPostings& p = terms_[e.t].postings;
    if (!p.empty()) prefetch_line(p.end_of_docs());
  }
  places.clear();
  for (const DistinctTerm& e : distinct) {
    const uint32_t t = e.t == TermTable::kNone ? add_term(std::string(terms[e.first]), e.hash) : e.t;
    Term& term = terms_[t];
    places.push_back(TermAt{t, term.postings.size()});
    term.postings.push_back(d, TermPostings::held(e.tf));
    if (e.tf >= TermPostings::kEscape) {
      escaped_tf_[escape_key(t, d)] = e.tf;
      ++term.escaped;
    }
  }
  sort_by_term(places);
  doc.terms.assign(places);
}

void Bm25Index::remove(std::string_view id) {
  const auto d = ids_.find(id);
  if (!d) return;
  generation_ = next_index_generation();
  Doc& doc = docs_[*d];
  Namespace& ns = namespaces_[doc_ns_[*d]];
  ns.documents = ns.documents <= 1 ? 0 : ns.documents - 1;
  ns.total_length = ns.total_length <= doc.length ? 0 : ns.total_length - doc.length;
  // Each posting's place is known: the list's last posting moves into it
  // (the order a search of the list meets its documents in), and its own
  // document learns the new place. Every step of one term waits on a load
  // that misses the cache (the term, the list's last posting, its document,
  // that document's terms), so each stage is first fetched ahead for all the
  // terms, and the misses of one term overlap those of the others.
  const DocTermPlaces& places = doc.terms;
  const uint32_t n = places.size();
  for (uint32_t i = 0; i < n; ++i) prefetch_line(&terms_[places.term(i)]);
  for (uint32_t i = 0; i < n; ++i) {
    const TermPostings& p = terms_[places.term(i)].postings;
    prefetch_line(p.end_of_docs() - 1);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const TermPostings& p = terms_[places.term(i)].postings;
    prefetch_line(&docs_[p.doc(p.size() - 1)]);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const TermPostings& p = terms_[places.term(i)].postings;
    prefetch_line(docs_[p.doc(p.size() - 1)].terms.data());
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t t = places.term(i), at = places.place(i);
    Term& term = terms_[t];
    TermPostings& p = term.postings;
    if (term.escaped != 0 && p.tf(at) == TermPostings::kEscape) {
      escaped_tf_.erase(escape_key(t, *d));
      --term.escaped;
    }
    if (at + 1 < p.size()) {
      DocTermPlaces& moved = docs_[p.move_last_to(at)].terms;
      moved.set_place(moved.index_of(t), at);
    } else {
      p.pop_back();
    }
    if (p.empty()) {
      term_ids_.erase(TermTable::hash_of(term.text), t);
      term = Term{};
      free_terms_.push_back(t);
    }
  }
  doc = Doc{};
  doc_hash_[*d] = 0;
  ids_.release(*d);
}

uint64_t Bm25Index::namespace_document_count(std::string_view ns) const {
  auto n = namespace_of(ns);
  return n ? namespaces_[*n].documents : 0;
}

uint64_t Bm25Index::namespace_total_length(std::string_view ns) const {
  auto n = namespace_of(ns);
  return n ? namespaces_[*n].total_length : 0;
}

Bm25Index::Contents Bm25Index::contents() const {
  Contents c;
  for (uint32_t t = 0; t < terms_.size(); ++t) {
    std::vector<std::pair<uint32_t, uint32_t>> postings;
    for (uint32_t i = 0; i < terms_[t].postings.size(); ++i) postings.emplace_back(terms_[t].postings.doc(i), tf_of(t, i));
    c.terms.emplace_back(terms_[t].text, std::move(postings));
  }
  for (uint32_t d = 0; d < docs_.size(); ++d) {
    if (!ids_.in_use(d)) {
      c.docs.emplace_back();
      continue;
    }
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < docs_[d].terms.size(); ++i) numbers.push_back(docs_[d].terms.term(i));
    c.docs.emplace_back(ids_.id(d), docs_[d].length, doc_ns_[d], std::move(numbers), doc_hash_[d]);
  }
  for (const Namespace& n : namespaces_) c.namespaces.emplace_back(n.name, n.documents, n.total_length);
  c.free_terms = free_terms_;
  return c;
}

size_t Bm25Index::posting_count(std::string_view term) const {
  const uint32_t t = term_number(TermTable::hash_of(term), term);
  return t == TermTable::kNone ? 0 : terms_[t].postings.size();
}

namespace {

// A document met by a search and its summed score.
struct Bm25Candidate {
  float score;
  uint32_t doc;
};

struct Bm25Scratch {
  std::vector<Bm25Candidate> candidates;  // the room for one search's candidates
  std::vector<float> scores;   // all 0 between searches
  std::vector<uint8_t> seen;   // all 0 between searches
  std::vector<uint32_t> touched;
  std::vector<float> weights;  // of one term's postings
};
// Out of line so that the thread-local address is taken once per search,
// not in the loops (it is a call in a shared library).
[[gnu::noinline]] Bm25Scratch& thread_bm25_scratch() {
  static thread_local const std::unique_ptr<Bm25Scratch> s = ScratchShelf<Bm25Scratch>::take();
  return *s;
}

// One posting's weight: the operations in the order the formula gives them,
// each rounded to a float, so that both versions below agree to the bit
// (neither may contract a multiply and an add).
inline float posting_weight_inline(uint32_t tf, float dl, float avgdl, float idf) {
  const float tff = static_cast<float>(tf);
  const float numerator = tff * (kK1 + 1.0f);
  const float denominator = std::max(((dl / avgdl) * kB + (1.0f - kB)) * kK1 + tff, FLT_EPSILON);
  return (numerator / denominator) * idf;
}

void posting_weights_portable(const uint32_t* doc, const uint8_t* tf, size_t n, const float* doc_length, float avgdl,
                              float idf, float* out) {
  for (size_t i = 0; i < n; ++i) out[i] = posting_weight_inline(tf[i], doc_length[doc[i]], avgdl, idf);
}

// Eight postings at a time: the two divisions dominate the scalar loop.
__attribute__((target("avx2"))) void posting_weights_avx2(const uint32_t* doc, const uint8_t* tf, size_t n,
                                                          const float* doc_length, float avgdl, float idf,
                                                          float* out) {
  const __m256 v_avgdl = _mm256_set1_ps(avgdl), v_b = _mm256_set1_ps(kB), v_1b = _mm256_set1_ps(1.0f - kB);
  const __m256 v_k1 = _mm256_set1_ps(kK1), v_k1p = _mm256_set1_ps(kK1 + 1.0f), v_eps = _mm256_set1_ps(FLT_EPSILON);
  const __m256 v_idf = _mm256_set1_ps(idf);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i docs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(doc + i));
    const __m256i tfs = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tf + i)));
    const __m256 tff = _mm256_cvtepi32_ps(tfs);
    const __m256 dl = _mm256_i32gather_ps(doc_length, docs, 4);
    const __m256 numerator = _mm256_mul_ps(tff, v_k1p);
    const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(_mm256_div_ps(dl, v_avgdl), v_b), v_1b);
    // max(eps, x) returns x when x is NaN, as std::max(x, eps) does.
    const __m256 denominator = _mm256_max_ps(v_eps, _mm256_add_ps(_mm256_mul_ps(scaled, v_k1), tff));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_div_ps(numerator, denominator), v_idf));
  }
  for (; i < n; ++i) out[i] = posting_weight_inline(tf[i], doc_length[doc[i]], avgdl, idf);
}

}  // namespace

void Bm25Index::stock_search_scratch(size_t documents) {
  // The sizes a search with every document met would give them; all zero,
  // as between searches.
  const size_t room = documents + 8;
  ScratchShelf<Bm25Scratch>::stock(1, [room](Bm25Scratch& s) {
    if (s.scores.size() < room) s.scores.resize(room);
    if (s.seen.size() < room) s.seen.resize(room);
    if (s.candidates.size() < room) s.candidates.resize(room);
    if (s.weights.size() < room) s.weights.resize(room);
    // A search that meets fewer than half the documents lists them here.
    if (s.touched.size() < room / 2) s.touched.resize(room / 2);
  });
}

float bm25_posting_weight(uint32_t tf, float dl, float avgdl, float idf) {
  return posting_weight_inline(tf, dl, avgdl, idf);
}

void bm25_posting_weights(std::span<const uint32_t> docs, const uint8_t* tfs, const float* doc_length, float avgdl,
                          float idf, float* out, bool vector_instructions) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (vector_instructions && avx2) {
    posting_weights_avx2(docs.data(), tfs, docs.size(), doc_length, avgdl, idf, out);
  } else {
    posting_weights_portable(docs.data(), tfs, docs.size(), doc_length, avgdl, idf, out);
  }
}

namespace {

// A search's posting lists at 1,000,000 documents run to hundreds of
// thousands of postings; those of 2 x kSlice or more are read in slices of
// kSlice on the thread pool where each posting's result is its own.
constexpr uint32_t kSlice = 65536;

// Calls f(from, to) over [0, n) in slices, side by side when there are
// several. The caller holds the index's lock: it waits in an isolated
// region, so it takes up no other task of the pool meanwhile.
template <class F>
void for_slices(uint32_t n, F&& f) {
  if (n < 2 * kSlice) {
    f(uint32_t{0}, n);
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, kSlice),
                      [&f](const tbb::blocked_range<uint32_t>& r) { f(r.begin(), r.end()); });
  });
}

// How many of the postings' documents are in a listed namespace (`listed`
// by namespace number, 0 or 1).
uint64_t listed_postings(const TermPostings& postings, const uint32_t* doc_ns, const char* listed) {
  const uint32_t* docs = postings.docs();
  std::atomic<uint64_t> total{0};
  for_slices(postings.size(), [&](uint32_t from, uint32_t to) {
    uint64_t df = 0;
    for (uint32_t i = from; i < to; ++i) df += static_cast<uint64_t>(listed[doc_ns[docs[i]]]);
    total.fetch_add(df, std::memory_order_relaxed);
  });
  return total.load(std::memory_order_relaxed);
}

}  // namespace

RankedList collect_bm25(const Bm25Index& index, const RecordLookup& records, std::string_view query, size_t top_k,
                        std::span<const std::string> namespaces) {
  VESK_SPAN(span, "collect_bm25", "vesk::recall", trace::Level::Info, trace::field("top_k", top_k));
  RankedList out;
  if (top_k == 0 || index.ids_.size() == 0 || namespaces.empty()) return out;
  std::vector<std::string> terms = tokenize_terms(query);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (terms.empty()) return out;
  // Statistics over the distinct listed namespaces.
  std::vector<char> listed(index.namespaces_.size(), 0);
  uint64_t n_docs = 0, total = 0;
  for (const std::string& ns : namespaces) {
    auto n = index.namespace_of(ns);
    if (!n || listed[*n]) continue;
    listed[*n] = 1;
    n_docs += index.namespaces_[*n].documents;
    total += index.namespaces_[*n].total_length;
  }
  if (n_docs == 0) return out;
  // When every namespace holding documents is listed, df is a posting count.
  bool all_listed = true;
  for (size_t i = 0; i < listed.size(); ++i) all_listed &= listed[i] || index.namespaces_[i].documents == 0;
  const float nf = static_cast<float>(n_docs);
  const float avgdl = std::max(static_cast<float>(total) / nf, 1.0f);

  // The postings of the query's terms, with their idf; their number picks
  // the way the scores are gathered.
  struct QueryTerm {
    uint32_t number;
    const TermPostings* postings;
    float idf;
  };
  std::vector<QueryTerm> lists;
  lists.reserve(terms.size());
  size_t postings_total = 0;
  const uint32_t* doc_ns = index.doc_ns_.data();
  for (const std::string& t : terms) {
    const uint32_t number = index.term_number(TermTable::hash_of(t), t);
    if (number == TermTable::kNone) continue;
    const TermPostings& postings = index.terms_[number].postings;
    const uint64_t df = all_listed ? postings.size() : listed_postings(postings, doc_ns, listed.data());
    if (df == 0) continue;
    const float dff = static_cast<float>(df);
    lists.push_back(QueryTerm{number, &postings, std::log((nf - dff + 0.5f) / (dff + 0.5f) + 1.0f)});
    postings_total += postings.size();
  }

  // Scores by document, kept per thread. Whether a document's record is live
  // in a listed namespace is the same for every term, so it is checked at the
  // end; each document's sum still adds up in ascending term order.
  Bm25Scratch& scratch = thread_bm25_scratch();
  const uint32_t doc_limit = index.ids_.limit();
  // Both are padded to whole 8-byte words of `seen` for the dense scan below.
  if (scratch.scores.size() < doc_limit + 8u) scratch.scores.resize(doc_limit + 8u);
  if (scratch.seen.size() < doc_limit + 8u) scratch.seen.resize(doc_limit + 8u);
  float* scores = scratch.scores.data();
  uint8_t* seen = scratch.seen.data();
  const float* doc_length = index.doc_length_.data();
  std::vector<float>& weights = scratch.weights;
  // Adds a term's weights to its documents' scores. `marks`: the postings
  // are only marked in `seen` (the dense way below), and a long list whose
  // documents ascend (every list not changed by a removal) is added in
  // slices side by side: its slices hold disjoint documents, and each term
  // is added whole before the next.
  auto score_term = [&](const QueryTerm& term, auto&& note_doc, bool marks) {
    const TermPostings& postings = *term.postings;
    const uint32_t n = postings.size();
    const uint32_t* docs = postings.docs();
    if (weights.size() < n) weights.resize(n);
    // Each weight is its own posting's: a long list is weighed in slices
    // side by side, and its order checked meanwhile.
    std::atomic<bool> ascending{true};
    for_slices(n, [&](uint32_t from, uint32_t to) {
      bm25_posting_weights({docs + from, to - from}, postings.tfs() + from, doc_length, avgdl, term.idf,
                           weights.data() + from);
      if (!marks || n < 2 * kSlice) return;
      bool disorder = false;
      for (uint32_t i = std::max(from, uint32_t{1}); i < to; ++i) disorder |= docs[i - 1] >= docs[i];
      if (disorder) ascending.store(false, std::memory_order_relaxed);
    });
    // The few postings whose frequency is held apart are weighed again with it.
    const uint8_t* tfs = postings.tfs();
    for (const void* at = std::memchr(tfs, TermPostings::kEscape, n); at;) {
      const uint32_t i = static_cast<uint32_t>(static_cast<const uint8_t*>(at) - tfs);
      weights[i] = bm25_posting_weight(index.tf_of(term.number, i), doc_length[docs[i]], avgdl, term.idf);
      at = i + 1 < n ? std::memchr(tfs + i + 1, TermPostings::kEscape, n - i - 1) : nullptr;
    }
    const float* weight = weights.data();
    auto add = [&](uint32_t from, uint32_t to) {
      for (uint32_t i = from; i < to; ++i) {
        const uint32_t d = docs[i];
        note_doc(d);
        scores[d] += weight[i];
      }
    };
    if (marks && n >= 2 * kSlice && ascending.load(std::memory_order_relaxed)) {
      for_slices(n, add);
    } else {
      add(0, n);
    }
  };
  using Candidate = Bm25Candidate;
  // The candidates are written into room kept per thread: the dense path
  // writes a slot for every document of a marked word, and a fresh array of
  // that size would be allocated and zeroed by every search.
  std::vector<Candidate>& room = scratch.candidates;
  size_t n_candidates = 0;
  // A document of a namespace not listed is no candidate: its record would
  // fail the namespace check below (the index files each document under its
  // record's namespace), so it is dropped here, before the selection.
  const uint8_t* in_listed = reinterpret_cast<const uint8_t*>(listed.data());
  const uint32_t ns_known = static_cast<uint32_t>(index.doc_ns_.size());
  if (postings_total >= doc_limit / 2) {
    // Most documents are met: mark them without listing them (a list of the
    // met documents costs a dependent load per posting), then read the marks
    // once, a word at a time. Every document of a word with a mark is
    // written; only the marked ones are kept, without a branch per document.
    for (const QueryTerm& term : lists) score_term(term, [seen](uint32_t d) { seen[d] = 1; }, true);
    if (room.size() < doc_limit + 8u) room.resize(doc_limit + 8u);
    Candidate* out = room.data();
    // The candidates of documents [from, to) (from a multiple of 8), written
    // from `at` on; returns how many. At most one slot a document is written.
    auto gather = [&](uint32_t from, uint32_t to, Candidate* at) {
      size_t kept = 0;
      for (uint32_t w = from; w < to; w += 8) {
        uint64_t word;
        std::memcpy(&word, seen + w, 8);
        if (word == 0) continue;
        if (all_listed) {
          for (uint32_t d = w; d < w + 8; ++d) {
            at[kept] = Candidate{scores[d], d};
            kept += seen[d];
            seen[d] = 0;
            scores[d] = 0.0f;
          }
        } else {
          // The padding past the last document has no mark and no namespace.
          for (uint32_t d = w; d < w + 8; ++d) {
            at[kept] = Candidate{scores[d], d};
            kept += seen[d] & in_listed[d < ns_known ? doc_ns[d] : 0];
            seen[d] = 0;
            scores[d] = 0.0f;
          }
        }
      }
      return kept;
    };
    const uint32_t blocks = (doc_limit + kSlice - 1) / kSlice;
    if (blocks < 2) {
      n_candidates = gather(0, doc_limit, out);
    } else {
      // Blocks of documents side by side, each into its own part of the
      // room, then moved together. Their order does not matter: the
      // selection below depends only on the candidates' scores, and the
      // hits are put in recall order at the end.
      std::vector<size_t> found(blocks);
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(uint32_t{0}, blocks, [&](uint32_t b) {
          const auto to = static_cast<uint32_t>(std::min<uint64_t>(doc_limit, (uint64_t{b} + 1) * kSlice));
          found[b] = gather(b * kSlice, to, out + size_t{b} * kSlice);
        });
      });
      for (uint32_t b = 0; b < blocks; ++b) {
        std::memmove(out + n_candidates, out + size_t{b} * kSlice, found[b] * sizeof(Candidate));
        n_candidates += found[b];
      }
    }
  } else {
    std::vector<uint32_t>& touched = scratch.touched;
    if (touched.size() < postings_total) touched.resize(postings_total);
    uint32_t* tp = touched.data();
    size_t nt = 0;
    for (const QueryTerm& term : lists) {
      // Every document goes to the scratch list; only a first visit keeps it.
      score_term(
          term,
          [&](uint32_t d) {
            tp[nt] = d;
            nt += seen[d] ^ 1;
            seen[d] = 1;
          },
          false);
    }
    if (room.size() < nt) room.resize(nt);
    Candidate* out = room.data();
    for (size_t i = 0; i < nt; ++i) {
      const uint32_t d = tp[i];
      if (all_listed || in_listed[doc_ns[d]]) out[n_candidates++] = Candidate{scores[d], d};
      scores[d] = 0.0f;
      seen[d] = 0;
    }
  }

  // Only the best-scored documents need their record looked up: the
  // candidates scoring at least the k-th best score (ties included) are put
  // in the recall order by the content hashes the index holds (every change
  // of a record's content indexes it again), and their records looked up in
  // that order until top_k qualify; further down only while fewer than
  // top_k of them do.
  std::vector<RecallHit> hits;
  struct Ordered {
    float score;
    uint32_t doc;
    uint64_t hash;
  };
  std::vector<Ordered> run;
  const uint64_t* const doc_hash = index.doc_hash_.data();
  std::vector<float> best;  // a min-heap of the highest scores met
  auto kth_highest = [&best](std::span<const Candidate> rest, size_t k) {
    best.clear();
    for (const Candidate& c : rest) {
      if (best.size() < k) {
        best.push_back(c.score);
        std::push_heap(best.begin(), best.end(), std::greater<>());
      } else if (c.score > best.front()) {
        std::pop_heap(best.begin(), best.end(), std::greater<>());
        best.back() = c.score;
        std::push_heap(best.begin(), best.end(), std::greater<>());
      }
    }
    return best.front();
  };
  const std::span<Candidate> candidates(room.data(), n_candidates);
  size_t done = 0, k = std::min(candidates.size(), top_k);
  for (;;) {
    if (k < candidates.size()) {
      // The candidates from `done` on all score below those before it.
      const std::span<const Candidate> rest(candidates.data() + done, candidates.size() - done);
      const float t = kth_highest(rest, k - done);
      k = static_cast<size_t>(std::partition(candidates.begin() + static_cast<ptrdiff_t>(done), candidates.end(),
                                             [t](const Candidate& c) { return c.score >= t; }) -
                              candidates.begin());
    }
    run.clear();
    for (size_t i = done; i < k; ++i)
      run.push_back(Ordered{candidates[i].score, candidates[i].doc, doc_hash[candidates[i].doc]});
    auto before = [&index](const Ordered& a, const Ordered& b) {
      // recall_order_before(), the ids read only for equal hashes.
      if (score_before(a.score, b.score)) return true;
      if (score_before(b.score, a.score)) return false;
      if (a.hash != b.hash) return a.hash < b.hash;
      return index.ids_.id(a.doc) < index.ids_.id(b.doc);
    };
    // Most of a run of thousands is never looked at: the first few are put
    // in order, the rest only if those do not give top_k hits.
    size_t in_order = std::min(run.size(), top_k - hits.size() + 8);
    std::partial_sort(run.begin(), run.begin() + static_cast<ptrdiff_t>(in_order), run.end(), before);
    for (size_t i = 0; i < run.size(); ++i) {
      if (hits.size() >= top_k) break;
      if (i == in_order) {
        std::sort(run.begin() + static_cast<ptrdiff_t>(i), run.end(), before);
        in_order = run.size();
      }
      const Ordered& c = run[i];
      const Record* r = records(index.ids_.id(c.doc));
      if (!r || std::find(namespaces.begin(), namespaces.end(), r->namespace_) == namespaces.end()) continue;
      hits.push_back(RecallHit{c.score, c.hash, &r->id});
    }
    done = k;
    if (hits.size() >= top_k || k == candidates.size()) break;
    k = std::min(candidates.size(), 4 * k);
  }
  return top_hits_in_recall_order(hits, top_k);
}

}  // namespace vesk

namespace vesk {

namespace {
struct EscapedTf {
  uint64_t key;
  uint32_t tf;
  uint32_t zero;
};
struct PackedDocHead {
  uint64_t length;
  uint32_t count;
  uint8_t term_bits;
  uint8_t place_bits;
  uint16_t zero;
};
// The bytes of a list of n postings in the checkpoint: n documents, n
// frequency bytes, zeros to a multiple of 4.
size_t posting_block_size(uint64_t n) { return static_cast<size_t>((n * 5 + 3) / 4 * 4); }
}  // namespace

void Bm25Index::save_checkpoint(CheckpointSink& out, std::span<const uint32_t> place_of) const {
  ids_.save(out, place_of);
  std::vector<PackedDocHead> heads(docs_.size());
  std::vector<uint64_t> packed(docs_.size());
  size_t packed_total = 0;
  for (size_t d = 0; d < docs_.size(); ++d) {
    const DocTermPlaces& t = docs_[d].terms;
    heads[d] = PackedDocHead{docs_[d].length, t.size(), t.term_bits(), t.place_bits(), 0};
    packed[d] = t.byte_size();
    packed_total += packed[d];
  }
  out.put_array(heads);
  out.put_array(packed);
  out.put<uint64_t>(packed_total);
  const size_t at = out.reserve_raw(packed_total);
  for (size_t d = 0, p = 0; d < docs_.size(); p += packed[d], ++d)
    if (packed[d]) std::memcpy(out.raw(at + p), docs_[d].terms.data(), packed[d]);
  out.put_array(doc_ns_);
  out.put_array(doc_length_);
  std::vector<uint32_t> text_sizes(terms_.size()), escaped(terms_.size()), sizes(terms_.size());
  size_t texts = 0, postings = 0;
  for (size_t t = 0; t < terms_.size(); ++t) {
    text_sizes[t] = static_cast<uint32_t>(terms_[t].text.size());
    escaped[t] = terms_[t].escaped;
    sizes[t] = terms_[t].postings.size();
    texts += text_sizes[t];
    postings += sizes[t];
  }
  out.put_array(text_sizes);
  out.put_array(escaped);
  out.put_array(sizes);
  std::string text_bytes;
  text_bytes.reserve(texts);
  for (const Term& t : terms_) text_bytes += t.text;
  out.put_bytes(text_bytes);
  // Each term's list in the form TermPostings reads in place: its
  // documents, their frequency bytes, zeros to a multiple of 4 bytes; the
  // first list at a multiple of 4 from the body's start.
  out.put<uint64_t>(postings);
  out.align(sizeof(uint32_t));
  size_t blocks = 0;
  for (const uint32_t n : sizes) blocks += posting_block_size(n);
  const size_t blocks_at = out.reserve_raw(blocks);
  for (size_t t = 0, at = blocks_at; t < terms_.size(); at += posting_block_size(sizes[t]), ++t) {
    if (!sizes[t]) continue;
    std::memcpy(out.raw(at), terms_[t].postings.docs(), sizes[t] * sizeof(uint32_t));
    std::memcpy(out.raw(at + sizes[t] * sizeof(uint32_t)), terms_[t].postings.tfs(), sizes[t]);
  }
  term_ids_.save(out);
  std::vector<EscapedTf> escapes;
  escapes.reserve(escaped_tf_.size());
  for (const auto& [key, tf] : escaped_tf_) escapes.push_back({key, tf, 0});
  std::sort(escapes.begin(), escapes.end(), [](const EscapedTf& a, const EscapedTf& b) { return a.key < b.key; });
  out.put_array(escapes);
  out.put_array(free_terms_);
  out.put<uint64_t>(namespaces_.size());
  for (const Namespace& n : namespaces_) {
    out.put_bytes(n.name);
    out.put<uint64_t>(n.documents);
    out.put<uint64_t>(n.total_length);
  }
  out.put_array(doc_hash_);
}

void Bm25Index::load_checkpoint(CheckpointSource& in, std::span<const std::string_view> ids,
                                std::span<const uint32_t> held, std::shared_ptr<const void> bytes_owner) {
  if (ids_.size() != 0 || !docs_.empty() || !terms_.empty()) {
    throw std::logic_error("Bm25Index::load_checkpoint: the index holds documents");
  }
  generation_ = next_index_generation();
  // Read in place, the lists and terms stay where they are: nothing of them
  // is copied, and their pages are the file's, read again when touched.
  const bool in_place = bytes_owner != nullptr;
  bytes_owner_ = std::move(bytes_owner);
  ids_.load(in, ids, held);
  const std::vector<PackedDocHead> heads = in.get_array<PackedDocHead>();
  const std::vector<uint64_t> packed = in.get_array<uint64_t>();
  const size_t n_docs = heads.size();
  checkpoint_expect(packed.size() == n_docs && n_docs <= ids_.limit(), "the term index's documents");
  const size_t packed_total = static_cast<size_t>(in.get<uint64_t>());
  const std::string_view packed_bytes = in.get_raw(packed_total);
  std::vector<size_t> packed_at(n_docs + 1, 0);
  for (size_t d = 0; d < n_docs; ++d) {
    checkpoint_expect(packed[d] <= packed_total, "a document's terms");
    packed_at[d + 1] = packed_at[d] + packed[d];
  }
  checkpoint_expect(packed_at[n_docs] == packed_total, "the documents' terms");
  docs_.resize(n_docs);
  std::atomic<bool> bad{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n_docs, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t d = r.begin(); d != r.end(); ++d) {
      const PackedDocHead& h = heads[d];
      docs_[d].length = h.length;
      // A small block for every document on every thread (base/heap_ahead.h).
      if (!in_place) grow_heap_ahead(packed[d]);
      const char* bytes = packed_bytes.data() + packed_at[d];
      if (!(in_place ? docs_[d].terms.borrow_packed(h.count, h.term_bits, h.place_bits, bytes, packed[d])
                     : docs_[d].terms.assign_packed(h.count, h.term_bits, h.place_bits, bytes, packed[d])) ||
          (!ids_.in_use(static_cast<uint32_t>(d)) && h.count != 0)) {
        bad = true;
      }
    }
  });
  checkpoint_expect(!bad, "a document's terms");
  doc_ns_ = in.get_array<uint32_t>();
  doc_length_ = in.get_array<float>();
  checkpoint_expect(doc_ns_.size() == n_docs && doc_length_.size() == n_docs, "the documents' namespaces");

  const std::vector<uint32_t> text_sizes = in.get_array<uint32_t>();
  std::vector<uint32_t> escaped = in.get_array<uint32_t>();
  std::vector<uint32_t> sizes = in.get_array<uint32_t>();
  const size_t n_terms = text_sizes.size();
  checkpoint_expect(escaped.size() == n_terms && sizes.size() == n_terms && n_terms < TermTable::kNone, "the terms");
  const std::string_view texts = in.get_bytes();
  const size_t postings = static_cast<size_t>(in.get<uint64_t>());
  in.align(sizeof(uint32_t));
  // posting_at: where each term's postings start among all of them;
  // block_at: where its list lies in the bytes (posting_block_size).
  std::vector<size_t> text_at(n_terms + 1, 0), posting_at(n_terms + 1, 0), block_at(n_terms + 1, 0);
  for (size_t t = 0; t < n_terms; ++t) {
    text_at[t + 1] = text_at[t] + text_sizes[t];
    posting_at[t + 1] = posting_at[t] + sizes[t];
    block_at[t + 1] = block_at[t] + posting_block_size(sizes[t]);
  }
  // With that many postings at most, the lists' byte count cannot wrap.
  checkpoint_expect(text_at[n_terms] == texts.size() && posting_at[n_terms] == postings && postings <= SIZE_MAX / 16,
                    "the terms' bytes");
  const std::string_view blocks = in.get_raw(block_at[n_terms]);
  // In place only where the documents lie on 4-byte boundaries (the file
  // puts them there; bytes copied whole may start anywhere).
  const bool lists_in_place = in_place && reinterpret_cast<uintptr_t>(blocks.data()) % alignof(uint32_t) == 0;
  terms_.resize(n_terms);
  // Terms are numbered as first met, so the few frequent ones, whose lists
  // hold most of the postings to copy, sit together among the first
  // numbers: the runs the threads share are kept small enough to split
  // those between them.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n_terms, 16), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t t = r.begin(); t != r.end(); ++t) {
      Term& term = terms_[t];
      // Most terms are rare: a small block or two apiece.
      grow_heap_ahead(text_sizes[t] + (lists_in_place ? 0 : 5 * static_cast<size_t>(sizes[t])));
      term.text.assign(texts.substr(text_at[t], text_sizes[t]));
      term.escaped = escaped[t];
      const char* list = blocks.data() + block_at[t];
      if (lists_in_place && sizes[t] <= TermPostings::kMaxBorrowed) {
        term.postings.borrow(list, sizes[t]);
      } else {
        term.postings.assign(list, list + sizes[t] * sizeof(uint32_t), sizes[t]);
      }
      if (term.text.empty() != (sizes[t] == 0)) bad = true;
    }
  });
  checkpoint_expect(!bad, "a term");
  term_ids_.load(in, static_cast<uint32_t>(n_terms));
  for (const EscapedTf& e : in.get_array<EscapedTf>()) {
    checkpoint_expect((e.key >> 32) < n_terms && e.tf >= TermPostings::kEscape && escaped_tf_.emplace(e.key, e.tf).second,
                      "an escaped frequency");
  }
  free_terms_ = in.get_array<uint32_t>();
  for (const uint32_t t : free_terms_) checkpoint_expect(t < n_terms && sizes[t] == 0, "a free term");
  const size_t n_namespaces = in.get_count<uint64_t>();
  for (size_t i = 0; i < n_namespaces; ++i) {
    Namespace n;
    n.name = std::string(in.get_bytes());
    n.documents = in.get<uint64_t>();
    n.total_length = in.get<uint64_t>();
    namespaces_.push_back(std::move(n));
  }
  doc_hash_ = in.get_array<uint64_t>();
  checkpoint_expect(doc_hash_.size() == n_docs, "the documents' content hashes");
  // What searches and removals rely on: every document's terms ascending,
  // each naming a posting of its own; every posting a document's, with its
  // frequency where it says it is escaped.
  //
  // A place (t, at) names the posting numbered posting_at[t] + at among
  // the checkpoint's, its lists' postings numbered one after another. Each place is
  // bounds-checked against a dense array of offsets (8 bytes a term, where
  // terms_[t] takes 56). Whether each names a posting of its own document
  // is checked without reading the posting there, a cache miss each: the
  // pairs (document, place) the documents name and the pairs (document,
  // place) the postings hold are summed under a hash keyed with the
  // process's secret seed (base/string_hash.h). As many places as postings,
  // each within its term's list, sum the same exactly when the two sets of
  // pairs are one: when every place names a posting of its own document and
  // no two name the same. A file made to pass would have to know the seed;
  // one that is only damaged passes with odds of one in 2^64.
  checkpoint_expect(postings <= UINT32_MAX, "the number of postings");
  const uint64_t key = string_hash_seed();
  const size_t* const list_at = posting_at.data();
  std::atomic<size_t> placed{0};
  std::atomic<uint64_t> named_sum{0};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n_docs, 1024), [&](const tbb::blocked_range<size_t>& r) {
    bool held = true;
    size_t count = 0;
    uint64_t sum = 0;
    for (size_t d = r.begin(); d != r.end() && held; ++d) {
      if (ids_.in_use(static_cast<uint32_t>(d)) && doc_ns_[d] >= namespaces_.size()) held = false;
      const DocTermPlaces& places = docs_[d].terms;
      count += places.size();
      for (uint32_t i = 0, last = 0; i < places.size(); ++i) {
        const uint32_t t = places.term(i), at = places.place(i);
        if (t >= n_terms || (i && t <= last) || at >= list_at[t + 1] - list_at[t]) {
          held = false;
          break;
        }
        last = t;
        sum += posting_pair_hash(static_cast<uint32_t>(d), list_at[t] + at, key);
      }
    }
    if (!held) bad = true;
    placed.fetch_add(count, std::memory_order_relaxed);
    named_sum.fetch_add(sum, std::memory_order_relaxed);
  });
  checkpoint_expect(!bad, "a document's postings");
  checkpoint_expect(placed.load() == postings, "postings without a document");
  // The documents of a term's list, from the checkpoint's bytes.
  auto list_doc = [&](size_t t, size_t i) {
    uint32_t doc;
    std::memcpy(&doc, blocks.data() + block_at[t] + i * sizeof(uint32_t), sizeof doc);
    return doc;
  };
  const uint64_t held_sum = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, n_terms, 16), uint64_t{0},
      [&](const tbb::blocked_range<size_t>& r, uint64_t sum) {
        for (size_t t = r.begin(); t != r.end(); ++t)
          for (size_t i = 0, n = sizes[t]; i < n; ++i) sum += posting_pair_hash(list_doc(t, i), posting_at[t] + i, key);
        return sum;
      },
      std::plus<>());
  checkpoint_expect(held_sum == named_sum.load(), "a document's postings");
  // Each term's escaped frequencies, from the checkpoint's frequency bytes,
  // the terms in parallel: the first term by number that fails names the
  // fault, as a check of one term after another would.
  auto term_fault = [&](size_t t) -> const char* {
    const size_t n = sizes[t];
    const uint8_t* const tfs = reinterpret_cast<const uint8_t*>(blocks.data() + block_at[t] + n * sizeof(uint32_t));
    uint32_t held_escaped = 0;
    for (size_t i = 0; i < n; ++i) held_escaped += tfs[i] == TermPostings::kEscape;
    for (size_t i = 0; held_escaped != 0 && i < n; ++i) {
      if (tfs[i] != TermPostings::kEscape) continue;
      if (!escaped_tf_.contains(escape_key(static_cast<uint32_t>(t), list_doc(t, i)))) return "an escaped frequency";
    }
    return held_escaped == escaped[t] ? nullptr : "a term's escaped count";
  };
  std::atomic<size_t> first_fault{n_terms};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n_terms, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t t = r.begin(); t != r.end() && t < first_fault.load(std::memory_order_relaxed); ++t) {
      if (!term_fault(t)) continue;
      size_t seen = first_fault.load(std::memory_order_relaxed);
      while (t < seen && !first_fault.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
      }
      break;
    }
  });
  if (first_fault.load() < n_terms) checkpoint_expect(false, term_fault(first_fault.load()));
}

}  // namespace vesk
