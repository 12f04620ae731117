// The record SDRs a search rescores against, read from the record log's
// entry cache. The log hands out its entries shared; the keeper holds every
// entry it has handed to the search, so the SDRs stay valid until the keeper
// dies. One keeper per search, its lookup used from one thread at a time.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "index/sdr_index.h"
#include "storage/vesk_storage.h"

namespace vesk {

class LogSdrKeeper {
 public:
  explicit LogSdrKeeper(const VeskStorage& storage) : storage_(storage) {}
  LogSdrKeeper(const LogSdrKeeper&) = delete;
  LogSdrKeeper& operator=(const LogSdrKeeper&) = delete;

  // The lookup refers to the keeper: it must not outlive it. A batch is
  // looked up under one lock of the log's index.
  SdrLookup lookup() {
    return [this](std::span<const std::string_view> ids, std::span<const PackedSdr*> out) {
      const size_t first = entries_.size();
      entries_.resize(first + ids.size());
      storage_.cached_entries(ids, std::span<CachedEntryPtr>(entries_).subspan(first));
      for (size_t i = 0; i < ids.size(); ++i) {
        const CachedEntryPtr& entry = entries_[first + i];
        out[i] = entry ? &entry->sdr() : nullptr;
      }
    };
  }

 private:
  const VeskStorage& storage_;
  std::vector<CachedEntryPtr> entries_;
};

}  // namespace vesk
