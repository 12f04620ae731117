// RecordPassScope: the record map as a maintenance pass sees it while the
// store holds the map's write lock, and the store's one way for such a pass
// to change records (the record-change seam, which lives above this folder).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "model/record_map.h"

namespace vesk {

class RecordPassScope {
 public:
  virtual ~RecordPassScope() = default;
  virtual const RecordMap& map() const = 0;
  // Runs `pass` over the map (it changes and removes records in place, adds
  // none, and returns the ids it took out), then journals every changed
  // record and, when `journal_removals`, the removed ids as one batch. When
  // that write fails the map is put back as it was before the pass and the
  // journal's error is returned; otherwise every table of the store follows
  // the changed records and drops the removed ones, but for the search
  // indexes and side files keyed by id, which the caller's index refresh
  // clears.
  virtual Status rewrite_all(const std::function<std::vector<std::string>(RecordMap&)>& pass,
                             bool journal_removals) = 0;
};

// Calls its argument once with a scope, the record map's write lock held
// throughout.
using RecordPassRunner = std::function<void(const std::function<void(RecordPassScope&)>&)>;

}  // namespace vesk
