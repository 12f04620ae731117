// RecordPassScope: the record map as a maintenance pass sees it while the
// store holds the map's write lock, and the store's one way for such a pass
// to change records (the record-change seam, which lives above this folder).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "model/record_map.h"

namespace vesk {

class RecordPassScope {
 public:
  virtual ~RecordPassScope() = default;
  virtual const RecordMap& map() const = 0;
  // The records of the map, other than `id` itself, that link to `id` (a
  // connection, a relation type or a causal parent), in map order, found
  // without a walk of the map.
  virtual std::vector<const Record*> linkers(std::string_view id) = 0;
  // The records of `next` replace the held ones with their ids and the
  // `removed` ids leave the map, journalled as one batch before anything
  // changes: a failed write changes nothing and returns the journal's
  // error. Every table of the store follows the changed records and drops
  // the removed ones, but for the search indexes and side files keyed by id,
  // which the caller's index refresh clears.
  virtual Status change_and_remove(std::vector<Record> next, std::span<const std::string> removed) = 0;
};

// Calls its argument once with a scope, the record map's write lock held
// throughout.
using RecordPassRunner = std::function<void(const std::function<void(RecordPassScope&)>&)>;

}  // namespace vesk
