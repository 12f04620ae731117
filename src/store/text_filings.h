// TextFilings: new records' texts filed in the n-gram, substring and term
// indexes on a thread beside the storing one.
//
// Filing a new record's text in the three text indexes takes a store about
// a third of its time, and nothing the store does after it needs them. The
// seam hands each new record's filing over here (add()) and returns; the
// filing thread files it in each index, the n-gram index first (the next
// store's novelty check reads it), each index under its own write lock.
//
// Each index is a Backlogged value whose backlog is this queue, in three
// lanes, one per index: whoever reads or changes an index first catches its
// lane up, filing every record handed over so far itself if the thread has
// not yet. So each index receives the same changes in the same order as
// when the seam filed them itself, and a reader sees every store that
// returned before it asked. A lane is filed under its index's lock alone
// (and this queue's own, a leaf), so catching up while holding other locks
// of the store waits at most for the filing under way.
//
// The queue is bounded: past kMostWaiting records waiting in a lane, add()
// catches up itself first. A filing that throws stays first in its lane;
// whoever catches the lane up next tries it again and gets the exception.
//
// Only where a processor is left for it beside the storing thread, the
// seam's side thread and the SDR index's poster: otherwise the filing thread
// would take turns with them, and the seam files at once (started() is
// false).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/backlogged.h"
#include "index/ngram_index.h"

namespace vesk {

struct SearchIndexes;

class TextFilings {
 public:
  // The records waiting in a lane past which add() catches up itself.
  static constexpr uint64_t kMostWaiting = 256;
  // The processors needed for the filing thread.
  static constexpr unsigned kProcessorsNeeded = 4;

  explicit TextFilings(SearchIndexes& indexes);
  ~TextFilings();
  TextFilings(const TextFilings&) = delete;
  TextFilings& operator=(const TextFilings&) = delete;

  // Starts the filing thread and makes the queue the three indexes'
  // backlog, when enough processors are usable (or `force`, for tests);
  // whether it runs. Before the store is shared.
  bool start(bool force = false);
  bool started() const { return started_; }

  // Hands over the filing of a new record's text: in the n-gram index under
  // `signature` when given (else signed there), in the substring index, and
  // in the term index under `namespace_`. Under the record map's write lock,
  // once the record is stored.
  void add(std::string id, std::string content, std::string namespace_,
           const NgramIndex::TextSignature* signature);

  // Files everything handed over. Throws what a filing threw.
  void catch_up_all();

  // NgramIndex::has_match_of_at_least() as the n-gram index would answer
  // once its lane is caught up, without filing the lane first: the index as
  // filed is searched, and the texts waiting in the lane are compared one by
  // one. A store's novelty check, made beside the store, so needs not wait
  // for the texts of the stores before it to be filed. The same answer as
  // catching up and asking: where the lane holds anything else than new
  // texts filed once (an id already indexed or handed over twice), or more
  // than a few, or `positions` is outside 1..128, it catches up and asks.
  bool ngram_has_match_of_at_least(const NgramIndex::TextSignature& signed_text, int positions);

  // Files what waits in the n-gram lane. A filing that fails stays first in
  // the lane for whoever reads the index next, and is not reported here.
  void file_ngram_lane() noexcept;

  // Held by a store whose pieces beside it file the n-gram lane once its
  // novelty check is made (file_ngram_lane()): while one is held, the
  // filing thread leaves that lane alone, so that the check is not held up
  // by the index's write lock. The lane is still filed by whoever reads
  // the index, and by add() past the bound.
  class NgramFiledByStores {
   public:
    explicit NgramFiledByStores(TextFilings& queue) : queue_(queue) {
      queue_.ngram_filed_by_stores_.fetch_add(1, std::memory_order_seq_cst);
    }
    NgramFiledByStores(const NgramFiledByStores&) = delete;
    NgramFiledByStores& operator=(const NgramFiledByStores&) = delete;
    ~NgramFiledByStores() { queue_.ngram_filed_by_stores_.fetch_sub(1, std::memory_order_seq_cst); }

   private:
    TextFilings& queue_;
  };

  // Stops the thread once it has filed what it took; what waits is filed by
  // whoever catches a lane up next. The queue stays the indexes' backlog.
  void stop();

 private:
  struct Filing {
    std::string id;
    std::string content;
    std::string namespace_;
    std::optional<NgramIndex::TextSignature> signature;
  };
  enum LaneIndex : int { kNgram = 0, kSubstrings = 1, kTerms = 2, kLanes = 3 };
  class Lane final : public Backlog {
   public:
    Lane(TextFilings& queue, LaneIndex which) : queue_(queue), which_(which) {}
    bool waiting() const noexcept override;
    void catch_up() const override;

   private:
    TextFilings& queue_;
    LaneIndex which_;
  };

  // Files what waits in one lane, under its index's write lock.
  void catch_up(LaneIndex lane);
  template <class T, class FileOne>
  void file_lane(LaneIndex lane, Guarded<T>& index, FileOne file_one);
  // Drops the filings every lane is past. Under mu_.
  void trim_locked();
  void loop();

  SearchIndexes& indexes_;
  std::array<Lane, kLanes> lanes_{Lane(*this, kNgram), Lane(*this, kSubstrings), Lane(*this, kTerms)};
  bool started_ = false;

  // The filings not yet filed in every lane; items_[0] is number front_.
  // References to them stay valid while a lane has not passed them (a
  // deque's push_back moves no element).
  std::mutex mu_;
  std::deque<Filing> items_;
  uint64_t front_ = 0;
  // Filings handed over, and filed in each lane; written under mu_.
  std::atomic<uint64_t> added_{0};
  std::array<std::atomic<uint64_t>, kLanes> filed_{};

  std::thread thread_;
  int owner_pid_ = 0;
  std::atomic<uint32_t> wake_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> stopping_{false};
  // NgramFiledByStores objects held.
  std::atomic<uint32_t> ngram_filed_by_stores_{0};
};

}  // namespace vesk
