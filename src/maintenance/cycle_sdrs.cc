#include "maintenance/cycle_sdrs.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <memory>
#include <string>
#include <vector>

#include "index/packed_text_sdr.h"

namespace vesk {

void build_cycle_sdrs(Guarded<RecordSdrMap>& record_sdrs, const SdrEncoder& encoder,
                      const CycleSnapshot& snapshot, CycleSdrMap& out, MaintenanceHotspots& hotspots) {
  out.reserve(snapshot.size());
  std::vector<const Record*> missing;
  // The entries found, taken under the lock and shared as they are.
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
  for (auto& [id, sdr] : found) out.emplace(*id, std::move(sdr));
  hotspots.sdr_vectors_reused += found.size();
  std::vector<std::pair<const std::string*, RecordSdr>>().swap(found);

  if (!missing.empty()) {
    // Only the packed form is kept, the one the store road keeps of a new
    // record (packed_text_sdr.h: its n-grams when they give the positions,
    // about a third of the coded form); the plain list is dropped as soon
    // as it is packed. Isolated: a waiting thread takes on no outside task
    // that might want a lock of the store.
    std::vector<SharedPackedSdr> packed(missing.size());
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, missing.size(), [&](size_t i) {
        const std::string& text = missing[i]->content;
        packed[i] = encode_and_pack_text_sdr(encoder, text, SdrRange::General).packed;
      });
    });
    auto sdrs = record_sdrs.write();
    for (size_t i = 0; i < missing.size(); ++i) {
      RecordSdr& kept = (*sdrs)[missing[i]->id];
      const bool added = !kept;
      if (added) kept.packed = std::move(packed[i]);
      out.emplace(missing[i]->id, kept);
      ++(added ? hotspots.sdr_vectors_computed : hotspots.sdr_vectors_reused);
    }
  }
  hotspots.sdr_vectors_built = out.size();
}

}  // namespace vesk
