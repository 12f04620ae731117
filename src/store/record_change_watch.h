// RecordChangeWatch: the records of the map changed, removed or added since
// a maintenance pass copied it, each changed or removed one as it was then.
//
// A pass over a copy of the records (RecordChanges::rewrite_from_copy) keeps
// no second copy of the map to tell, when it applies its result, which
// records a writer changed meanwhile: it starts a watch while it holds the
// record map's lock for its copy, and every writer of a held record hands
// the record here, under the map's write lock, before it changes it. The
// watch keeps only what changed: the first form of each record it is told
// of, which is the form the copy holds (or, for a record added since, that
// it was not there). A record the watch does not name is, when the pass
// applies, the record the copy holds.
//
// Every change of a held record in memory notes it: the record-change seam
// (a replacement, a removal, a restore, the back links of a new record),
// recall's bookkeeping (RecordState::find_for_link_change) and the
// experience host's setters; a new record notes its id. A rollback to a
// labelled snapshot replaces every record and notes them all at once.
//
// Several passes may watch at once (a cycle, and decay() from another
// thread); each has its own watch. A note with no watch running costs one
// atomic load.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/string_hash.h"
#include "model/record.h"
#include "model/record_map.h"
#include "model/reverse_link_index.h"

namespace vesk {

class RecordChangeWatch {
 public:
  // What one pass is told of. Read once the pass holds the map's write
  // lock, when no writer can note.
  class Watch {
   public:
    // Whether every record changed at once (a rollback to a snapshot).
    bool all() const { return all_; }
    // The record as the copy holds it, when it changed or went since;
    // null when it did not (or was not in the copy).
    const Record* before(std::string_view id) const;
    // Whether the record was changed, removed or added since the copy.
    bool touched(std::string_view id) const { return all_ || firsts_.contains(id); }
    // Calls `f(id)` for each record changed, removed or added since the
    // copy (not when all() is).
    template <class F>
    void each_touched(F&& f) const {
      for (const auto& [id, first] : firsts_) f(std::string_view(id));
    }
    // A reverse link index of the map as copied brought up to the map as it
    // is: every record added, changed or removed since is reported to it.
    void follow(ReverseLinkIndex& links, const RecordMap& now) const;

   private:
    friend class RecordChangeWatch;
    // Each id noted: its record as it was at the copy, or nothing for a
    // record added since.
    std::unordered_map<std::string, std::optional<Record>, StringHash, StringEq> firsts_;
    bool all_ = false;
  };

  // A watch from now on, until `stop`. Called with the record map's lock
  // held, so that no change is under way.
  std::shared_ptr<Watch> start();
  void stop(const std::shared_ptr<Watch>& watch);

  // Under the record map's write lock: `held` is about to change or leave
  // the map.
  void note(const Record& held);
  // Under the record map's write lock: a record under this id was added.
  void note_added(std::string_view id);
  // Every record changes (a rollback to a labelled snapshot).
  void note_all();

 private:
  std::atomic<size_t> running_{0};
  std::mutex mu_;
  std::vector<std::shared_ptr<Watch>> watches_;
};

}  // namespace vesk
