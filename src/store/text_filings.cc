#include "store/text_filings.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "base/side_worker.h"
#include "base/woken_thread.h"
#include "store/search_indexes.h"

namespace vesk {

namespace {

// How long the filing thread looks for the next filing before it sleeps: a
// loop of stores hands one over every few tens of microseconds, and a
// sleeping thread would be woken by a system call on every store.
constexpr std::chrono::microseconds kSpinBudget{200};

}  // namespace

TextFilings::TextFilings(SearchIndexes& indexes) : indexes_(indexes) {}

TextFilings::~TextFilings() {
  stop();
  indexes_.ngram.set_backlog(nullptr);
  indexes_.substrings.set_backlog(nullptr);
  indexes_.terms.set_backlog(nullptr);
}

bool TextFilings::start(bool force) {
  if (started_) return true;
  if (!force && usable_processors() < kProcessorsNeeded) return false;
  try {
    thread_ = std::thread(&TextFilings::loop, this);
  } catch (const std::system_error&) {
    return false;  // the seam files at once
  }
  owner_pid_ = getpid();
  started_ = true;
  indexes_.ngram.set_backlog(&lanes_[kNgram]);
  indexes_.substrings.set_backlog(&lanes_[kSubstrings]);
  indexes_.terms.set_backlog(&lanes_[kTerms]);
  return true;
}

void TextFilings::stop() { stop_woken_thread(thread_, owner_pid_, stopping_, wake_); }

void TextFilings::add(std::string id, std::string content, std::string namespace_,
                      const NgramIndex::TextSignature* signature) {
  uint64_t added;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Filing& f = items_.emplace_back();
    f.id = std::move(id);
    f.content = std::move(content);
    f.namespace_ = std::move(namespace_);
    if (signature) f.signature = *signature;
    added = added_.load(std::memory_order_relaxed) + 1;
    added_.store(added, std::memory_order_seq_cst);
  }
  wake_.fetch_add(1, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst)) wake_.notify_one();
  // A thread that falls behind (another process took its processor) holds
  // up the store that would pass the bound, not the memory. The record is
  // stored by now: a filing that fails here stays first in its lane, and
  // whoever reads that index next tries it again and gets the failure.
  for (int lane = 0; lane < kLanes; ++lane) {
    if (added - filed_[lane].load(std::memory_order_acquire) <= kMostWaiting) continue;
    try {
      catch_up(static_cast<LaneIndex>(lane));
    } catch (...) {
    }
  }
}

void TextFilings::catch_up_all() {
  for (int lane = 0; lane < kLanes; ++lane) {
    if (lanes_[lane].waiting()) catch_up(static_cast<LaneIndex>(lane));
  }
}

namespace {

// The lane's texts compared one by one, past which the peek catches up
// instead: a store's check finds one or two waiting.
constexpr uint64_t kMostCompared = 8;

int equal_values(const CompactSignature& a, const CompactSignature& b) {
  int same = 0;
  for (size_t p = 0; p < a.size(); ++p) same += a[p] == b[p];
  return same;
}

}  // namespace

bool TextFilings::ngram_has_match_of_at_least(const NgramIndex::TextSignature& signed_text, int positions) {
  const auto caught_up = [&] { return indexes_.ngram.read()->has_match_of_at_least(signed_text, positions); };
  if (positions <= 0 || positions > kMinHashPermutations || !started_) return caught_up();
  if (!signed_text.has_shingles) return false;
  bool plain = true;
  bool found = false;
  {
    // The lane's filings take the index's write lock, so under its read lock
    // what is filed, and what waits, stays as it is.
    auto index = indexes_.ngram.without_backlog().read();
    {
      std::lock_guard<std::mutex> lock(mu_);
      const uint64_t first = filed_[kNgram].load(std::memory_order_relaxed);
      const uint64_t end = added_.load(std::memory_order_relaxed);
      plain = end - first <= kMostCompared;
      std::array<std::string_view, kMostCompared> ids;
      for (uint64_t n = first; plain && n < end; ++n) {
        const Filing& f = items_[n - front_];
        // A text signed there is signed here the same way.
        NgramIndex::TextSignature own;
        if (!f.signature) NgramIndex::sign(f.content, own);
        const NgramIndex::TextSignature& waiting = f.signature ? *f.signature : own;
        // Filing an id already indexed, or waiting twice, would replace it:
        // the two would not both be there once caught up.
        ids[n - first] = f.id;
        for (uint64_t m = first; m < n; ++m) plain = plain && ids[m - first] != f.id;
        plain = plain && !index->content_hash(f.id);
        if (plain && waiting.has_shingles && equal_values(waiting.sig, signed_text.sig) >= positions) found = true;
      }
    }
    if (plain && !found) found = index->has_match_of_at_least(signed_text, positions);
  }
  return plain ? found : caught_up();
}

void TextFilings::file_ngram_lane() noexcept {
  try {
    if (lanes_[kNgram].waiting()) catch_up(kNgram);
  } catch (...) {
    // It stays first in the lane; the next reader tries it again.
  }
}

bool TextFilings::Lane::waiting() const noexcept {
  return queue_.filed_[which_].load(std::memory_order_acquire) != queue_.added_.load(std::memory_order_acquire);
}

void TextFilings::Lane::catch_up() const { queue_.catch_up(which_); }

void TextFilings::catch_up(LaneIndex lane) {
  switch (lane) {
    case kNgram:
      file_lane(lane, indexes_.ngram.without_backlog(), [](NgramIndex& index, const Filing& f) {
        if (f.signature) {
          index.insert(f.id, f.content, *f.signature);
        } else {
          index.insert(f.id, f.content);
        }
      });
      break;
    case kSubstrings:
      file_lane(lane, indexes_.substrings.without_backlog(),
                [](SubstringIndex& index, const Filing& f) { index.insert(f.id, f.content); });
      break;
    default:
      file_lane(lane, indexes_.terms.without_backlog(),
                [](Bm25Index& index, const Filing& f) { index.insert(f.id, f.content, f.namespace_); });
      break;
  }
}

template <class T, class FileOne>
void TextFilings::file_lane(LaneIndex lane, Guarded<T>& index, FileOne file_one) {
  auto held = index.write();
  for (;;) {
    const Filing* f;
    uint64_t n;
    {
      std::lock_guard<std::mutex> lock(mu_);
      n = filed_[lane].load(std::memory_order_relaxed);
      if (n == added_.load(std::memory_order_relaxed)) return;
      f = &items_[n - front_];
    }
    // Only the holder of the index's write lock files in its lane, so the
    // filing stays first in line until it is done.
    file_one(*held, *f);
    std::lock_guard<std::mutex> lock(mu_);
    filed_[lane].store(n + 1, std::memory_order_release);
    trim_locked();
  }
}

void TextFilings::trim_locked() {
  uint64_t passed = filed_[0].load(std::memory_order_relaxed);
  for (int lane = 1; lane < kLanes; ++lane) passed = std::min(passed, filed_[lane].load(std::memory_order_relaxed));
  while (front_ < passed) {
    items_.pop_front();
    ++front_;
  }
}

void TextFilings::loop() {
  for (;;) {
    const uint32_t seen = wake_.load(std::memory_order_seq_cst);
    if (stopping_.load(std::memory_order_seq_cst)) return;
    bool failed = false;
    // The n-gram lane first: the next store's novelty check reads it.
    for (int lane = 0; lane < kLanes; ++lane) {
      if (lane == kNgram && ngram_filed_by_stores_.load(std::memory_order_seq_cst) != 0) continue;
      try {
        if (lanes_[lane].waiting()) catch_up(static_cast<LaneIndex>(lane));
      } catch (...) {
        // It stays first in its lane, for whoever catches up next; this
        // thread tries again once another filing is handed over.
        failed = true;
      }
    }
    if (!failed && spin([&] { return wake_.load(std::memory_order_acquire) != seen ||
                                      stopping_.load(std::memory_order_relaxed); },
                        kSpinBudget)) {
      continue;
    }
    sleeping_.store(true, std::memory_order_seq_cst);
    if (wake_.load(std::memory_order_seq_cst) == seen && !stopping_.load(std::memory_order_seq_cst)) {
      wake_.wait(seen, std::memory_order_seq_cst);
    }
    sleeping_.store(false, std::memory_order_seq_cst);
  }
}

}  // namespace vesk
