#include "maintenance/cycle_sdrs.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace vesk {
namespace {

Record rec(std::string id, std::string content) {
  Record r;
  r.id = std::move(id);
  r.content = std::move(content);
  return r;
}

SharedSdr general(const std::string& text) {
  return std::make_shared<const Sdr>(encode_sdr(SdrEncoder{}, text, SdrRange::General, SdrCase::Fold));
}

TEST(CycleSdrs, TheRecordSdrMapIsACacheKeptToTheSnapshot) {
  const SdrEncoder encoder;
  Guarded<RecordSdrMap> record_sdrs;
  const SharedSdr stored = general("Kiln Shelf");
  // As the store road keeps a new record's: packed.
  const SharedSdr fresh = general("a fresh record, stored in this session");
  const SharedPackedSdr packed = std::make_shared<const PackedSdrBuffer>(*fresh);
  record_sdrs.unguarded()["aaaaaaaaaaa1"] = RecordSdr{stored, nullptr};
  record_sdrs.unguarded()["ccccccccccc3"] = RecordSdr{nullptr, packed};
  record_sdrs.unguarded()["gone00000000"] = RecordSdr{general("a record no longer valid"), nullptr};

  CycleSnapshot snapshot;
  snapshot.emplace("aaaaaaaaaaa1", rec("aaaaaaaaaaa1", "Kiln Shelf"));
  snapshot.emplace("bbbbbbbbbbb2", rec("bbbbbbbbbbb2", "GLAZE Batch"));
  snapshot.emplace("ccccccccccc3", rec("ccccccccccc3", "A fresh record, stored in this session"));

  CycleSdrMap first;
  MaintenanceHotspots h1;
  build_cycle_sdrs(record_sdrs, encoder, snapshot, first, h1);
  EXPECT_EQ((std::array{h1.sdr_vectors_built, h1.sdr_vectors_computed, h1.sdr_vectors_reused}),
            (std::array<uint64_t, 3>{3, 1, 2}));
  // The entry outside the snapshot is gone; every entry of the cycle's map
  // is the record SDR map's own, shared as it is (the plain one plain, the
  // packed ones packed, no plain copy made); the missing one is encoded in
  // the general range, case folded, and kept packed only.
  const auto& kept = record_sdrs.unguarded();
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_FALSE(kept.contains("gone00000000"));
  EXPECT_EQ(first.at("aaaaaaaaaaa1").plain.get(), stored.get());
  EXPECT_EQ(first.at("aaaaaaaaaaa1").get().get(), stored.get());
  EXPECT_EQ(first.at("ccccccccccc3").packed, packed);
  EXPECT_FALSE(first.at("ccccccccccc3").plain);
  EXPECT_EQ(*first.at("ccccccccccc3").get(), *fresh);
  EXPECT_EQ(kept.at("ccccccccccc3").packed, packed);
  EXPECT_FALSE(kept.at("ccccccccccc3").plain);
  EXPECT_FALSE(kept.at("bbbbbbbbbbb2").plain);
  EXPECT_FALSE(first.at("bbbbbbbbbbb2").plain);
  ASSERT_TRUE(kept.at("bbbbbbbbbbb2").packed);
  EXPECT_EQ(first.at("bbbbbbbbbbb2").packed, kept.at("bbbbbbbbbbb2").packed);
  EXPECT_EQ(*first.at("bbbbbbbbbbb2").get(), *general("glaze batch"));

  CycleSdrMap second;
  MaintenanceHotspots h2;
  build_cycle_sdrs(record_sdrs, encoder, snapshot, second, h2);
  EXPECT_EQ((std::array{h2.sdr_vectors_built, h2.sdr_vectors_computed, h2.sdr_vectors_reused}),
            (std::array<uint64_t, 3>{3, 0, 3}));
  EXPECT_EQ(second.at("bbbbbbbbbbb2").packed, first.at("bbbbbbbbbbb2").packed);
  EXPECT_EQ(second.at("aaaaaaaaaaa1").plain.get(), stored.get());
  EXPECT_EQ(second.at("ccccccccccc3").packed, packed);

  CycleSdrMap none;
  MaintenanceHotspots h3;
  build_cycle_sdrs(record_sdrs, encoder, CycleSnapshot{}, none, h3);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(record_sdrs.unguarded().empty());
  EXPECT_EQ(h3.sdr_vectors_built, 0u);
}

}  // namespace
}  // namespace vesk
