#include "model/record_links.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace vesk {

std::mutex& RecordLinks::decode_lock(const void* links) {
  // Enough locks that threads decoding different records seldom meet on
  // one; a record's lock is fixed by its address.
  static std::array<std::mutex, 64> locks;
  const auto a = reinterpret_cast<uintptr_t>(links);
  return locks[(a >> 6 ^ a >> 12) % locks.size()];
}

void RecordLinks::decode_pending() const {
  PendingLinkSource* source = nullptr;
  {
    std::lock_guard<std::mutex> g(decode_lock(this));
    const uint64_t token = pending_.load(std::memory_order_relaxed);
    if (token == 0) return;  // decoded by another thread meanwhile
    auto decoded = std::make_unique<Block>();
    source_->decode(token, decoded->entries);
    // The counts were given with the encoded form and hold for the entries
    // it decodes to; entries that came out otherwise (bytes changed under
    // the mapping) are counted again, so that no view walks past its side.
    uint32_t weights = 0, types = 0;
    for (const LinkEntry& e : decoded->entries) {
      weights += (e.bits & LinkEntry::kWeightBit) != 0;
      types += (e.bits & LinkEntry::kTypeBit) != 0;
    }
    if (weights != weights_) weights_ = weights;
    if (types != types_) types_ = types;
    let_go(std::exchange(block_, decoded.release()));
    source = source_;
    // The entries are published with the pointer's clearing: a reader that
    // sees it null sees them whole.
    pending_.store(0, std::memory_order_release);
  }
  // source_ stays as it was (it is read only while pending_ is set): a
  // const decode changes no more than it must.
  source->release();
}

}  // namespace vesk
