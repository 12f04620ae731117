#include "maintenance/cycle_sdrs.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk {

SharedSdr RecordSdr::get() const {
  if (plain || !packed) return plain;
  return std::make_shared<const Sdr>(packed->get().positions());
}

void build_cycle_sdrs(Guarded<RecordSdrMap>& record_sdrs, const SdrEncoder& encoder,
                      const CycleSnapshot& snapshot, CycleSdrMap& out, MaintenanceHotspots& hotspots) {
  out.reserve(snapshot.size());
  std::vector<const Record*> missing;
  // The entries found, taken under the lock and unpacked after it.
  std::vector<std::pair<const std::string*, RecordSdr>> found;
  {
    auto sdrs = record_sdrs.write();
    for (const auto& [id, record] : snapshot) {
      if (const RecordSdr* hit = sdrs->find(id)) {
        found.emplace_back(&id, *hit);
      } else {
        missing.push_back(&record);
      }
    }
    // Every entry found above belongs to the snapshot: when they are all the
    // map holds, there is nothing to drop and the walk over the map is saved
    // (the usual case, a cycle after a cycle).
    if (sdrs->size() > found.size()) {
      std::vector<std::string> stale;
      for (const auto& [id, sdr] : *sdrs)
        if (!snapshot.contains(id)) stale.push_back(id);
      for (const std::string& id : stale) sdrs->erase(id);
    }
  }
  {
    std::vector<SharedSdr> taken(found.size());
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, found.size(), [&](size_t i) { taken[i] = found[i].second.get(); });
    });
    for (size_t i = 0; i < found.size(); ++i) out.emplace(*found[i].first, std::move(taken[i]));
  }
  hotspots.sdr_vectors_reused += found.size();

  if (!missing.empty()) {
    std::vector<SharedSdr> encoded(missing.size());
    std::vector<SharedPackedSdr> packed(missing.size());
    // Isolated: a waiting thread takes on no outside task that might want a
    // lock of the store.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, missing.size(), [&](size_t i) {
        encoded[i] = std::make_shared<const Sdr>(
            encode_sdr(encoder, missing[i]->content, SdrRange::General, SdrCase::Fold));
        packed[i] = std::make_shared<const PackedSdrBuffer>(*encoded[i]);
      });
    });
    auto sdrs = record_sdrs.write();
    for (size_t i = 0; i < missing.size(); ++i) {
      RecordSdr& kept = (*sdrs)[missing[i]->id];
      const bool added = !kept;
      if (added) kept.packed = std::move(packed[i]);
      out.emplace(missing[i]->id, added ? std::move(encoded[i]) : kept.get());
      ++(added ? hotspots.sdr_vectors_computed : hotspots.sdr_vectors_reused);
    }
  }
  hotspots.sdr_vectors_built = out.size();
}

}  // namespace vesk
