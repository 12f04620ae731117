/*
 * Checks the metadata a caller gives against the store's supersession mark, on a new record and on
 * an update, and answers both refusals with one shared Status.
 */
#include "write/supersession_mark.h"

#include <string>

namespace vesk {
namespace {

Status refused() {
  return Status::Value("metadata key " + std::string(kSupersededByKey) +
                       " is the store's supersession mark; use supersede()");
}

}  // namespace

Status check_no_supersession_mark(const StringMap* metadata) {
  // The key's presence alone is refused, so even an empty value fails here, unlike on an update.
  if (metadata && metadata->find(kSupersededByKey) != metadata->end()) return refused();
  return Status::Ok();
}

Status check_supersession_mark_kept(const MetadataMap& stored, const StringMap* given) {
  if (!given) return Status::Ok();
  auto it = given->find(kSupersededByKey);
  if (it == given->end() || it->second.empty()) return Status::Ok();
  auto held = stored.find(kSupersededByKey);
  if (held != stored.end() && held->second == it->second) return Status::Ok();
  return refused();
}

}  // namespace vesk
