// RecordUndo: what a pass over the whole record map needs to take its
// changes back, and to name the records it changed, without a copy of the
// map.
//
// The reflection pass changes nearly every record, but mostly only in its
// epistemic numbers (support mass, conflict mass, volatility), and a few
// records in anything else (a promotion, links to an archived record). A
// copy of the whole map as its undo costs more at 100,000 records than the
// pass's own work; this keeps instead:
//
//   - the three numbers of every record, taken when the undo is made;
//   - a whole copy of each record the pass changes in anything else, taken
//     by keep() just before it does (once per record is enough).
//
// The map must neither gain nor lose a record while the undo is in use: a
// pass that removes records names them and leaves them in place, and they
// leave the map only once the change is written.
//
// changed() names exactly the records record_equals would find changed
// against a copy taken before the pass: a record kept whole is compared
// with its copy; any other one differs from what it was at most in the
// three numbers, so it changed when one of them differs (a NaN never equal)
// or when it holds a NaN anywhere (then it never equals its own copy
// either). roll_back() puts the numbers and the copies back, so the map is
// as before, its order included.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/string_hash.h"
#include "model/record.h"
#include "model/record_map.h"

namespace vesk {

class RecordUndo {
 public:
  explicit RecordUndo(RecordMap& map);
  RecordUndo(const RecordUndo&) = delete;
  RecordUndo& operator=(const RecordUndo&) = delete;

  // Before the pass changes `r` (a record of the map) in anything but its
  // epistemic numbers; they may have changed already.
  void keep(const Record& r);

  // A record as it was before the pass, and as it is now. For a record not
  // kept whole, `before` is the record itself: the two differ at most in
  // the epistemic numbers, which no table of the store reads.
  struct Change {
    const Record* before;
    const Record* next;
  };
  // The records the pass changed, in map order, leaving out those in `skip`
  // (the ones it removes).
  std::vector<Change> changed(const StringSet& skip) const;
  // The record as it was before the pass: its copy when kept whole, else the
  // record itself.
  const Record& before(const Record& r) const;

  // Every record as it was before the pass.
  void roll_back();

 private:
  struct Numbers {
    Record* record;
    uint32_t support_mass;
    uint32_t conflict_mass;
    float volatility;
  };
  std::vector<Numbers> numbers_;  // map order
  // Records kept whole: the copy of each, by the record's address.
  std::unordered_map<const Record*, Record> kept_;
  // Each record's place in numbers_, made at the first keep().
  std::unordered_map<const Record*, size_t> position_;
};

}  // namespace vesk
