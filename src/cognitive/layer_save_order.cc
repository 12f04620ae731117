/*
 * Lets the writes of one file through one at a time, and skips a write once a later ticket has
 * landed there.
 */
#include "cognitive/layer_save_order.h"

namespace vesk {

Status LayerSaveOrder::land(std::string_view file, LayerSaveTicket ticket, const std::function<Status()>& write) {
  File* slot;
  {
    std::lock_guard lock(files_mu_);
    auto it = files_.find(file);
    if (it == files_.end()) it = files_.try_emplace(std::string(file)).first;
    // The pointer outlives files_mu_, since map nodes do not move and none is erased here; a slow
    // write thus holds up only saves of its own file.
    slot = &it->second;
  }
  std::lock_guard lock(slot->mu);
  if (slot->landed > ticket) return Status::Ok();
  Status written = write();
  if (written.ok()) slot->landed = ticket;
  return written;
}

}  // namespace vesk
