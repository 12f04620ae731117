// The order in which the saves of one layer file reach the disk.
//
// A layer file's text is always made under the layer's lock, but it need not
// be written under it: the maintenance cycle writes its texts once every lock
// is let go, so that a recall that reranks with a layer waits for the phase,
// never for the disk. Two saves of one file can then reach the disk in the
// other order than their states were made. A correction saved under the lock
// between the cycle's text and the cycle's write would be renamed over by the
// older text, and lost at the next open.
//
// So every text takes a ticket while its layer's lock is still held, once
// the state it shows is fixed: since the lock orders the layer's states, the
// tickets of one file's texts are in the order of their states. Writing takes
// the file's own small lock, and a text whose ticket is older than one that
// already landed in that file is dropped unwritten: the text that lands last
// is from the latest state. A write that fails lands nothing, so an older
// text may still land after it; its state is then the newest on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vesk {

using LayerSaveTicket = uint64_t;

class LayerSaveOrder {
 public:
  // The next ticket, larger than every one given before. Taken under the
  // lock of the layer whose state the text shows.
  LayerSaveTicket ticket() { return next_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Runs `write` under the lock of `file`, unless a text with a later ticket
  // has landed in it: then nothing is written and the result is Ok, the
  // newer state being on disk already. When `write` succeeds its ticket has
  // landed.
  Status land(std::string_view file, LayerSaveTicket ticket, const std::function<Status()>& write);

 private:
  struct File {
    std::mutex mu;
    LayerSaveTicket landed = 0;
  };

  std::atomic<LayerSaveTicket> next_{0};
  std::mutex files_mu_;
  std::map<std::string, File, std::less<>> files_;  // nodes stay where they are
};

}  // namespace vesk
