// Vesk::move_record: one record into another namespace, with the links that
// would then cross namespaces cut on both sides.
#include <utility>
#include <vector>

#include "store/vesk.h"

namespace vesk {
namespace {

// Removes the link from `r` to `target` (weight and relation type).
void cut_link(Record& r, const std::string& target) {
  r.connections.erase(target);
  r.connection_types.erase(target);
}

}  // namespace

Result<std::optional<Record>> Vesk::move_record(std::string_view record_id, std::string_view new_namespace) {
  VESK_RETURN_IF_ERROR(check_open());
  if (Status valid = validate_namespace(new_namespace); !valid.ok()) return valid.as(ErrorKind::OS);
  return changes_->apply([&](RecordChanges::Batch& batch) -> Result<std::optional<Record>> {
    const Record* held = batch.find(record_id);
    if (!held) return std::optional<Record>();
    // Already there: every link it has stays legal, so nothing is written
    // (cutting as for a real move would drop links inside its own namespace).
    if (held->namespace_ == new_namespace) return std::optional<Record>(*held);

    // Staged on copies of the moved record and of the records that link to
    // it, not of the whole map: the forced batch lands before any of them
    // replaces its held record, so a failed write leaves the map as it was.
    const std::string old_namespace = held->namespace_;
    Record moved = *held;
    moved.namespace_ = std::string(new_namespace);
    std::vector<std::string> cut;
    for (const auto& [target, weight] : moved.connections) {
      const Record* t = batch.find(target);
      // A target the store no longer holds is left alone.
      if (t && t->namespace_ != new_namespace) cut.push_back(target);
    }
    for (const std::string& target : cut) cut_link(moved, target);

    // The records left behind in the old namespace holding a connection to
    // the moved one, in map order: the reverse link index names every
    // record linking to it, so the map is not walked.
    const std::string id = moved.id;
    std::vector<Record> staged;
    staged.push_back(std::move(moved));
    for (const Record* r : batch.linkers(id)) {
      if (r->namespace_ != old_namespace || !r->connections.contains(id)) continue;
      Record linker = *r;
      cut_link(linker, id);
      staged.push_back(std::move(linker));
    }
    if (Status s = batch.replace_together(std::move(staged)); !s.ok()) return s.as(ErrorKind::OS);
    return std::optional<Record>(*batch.find(id));
  });
}

}  // namespace vesk
