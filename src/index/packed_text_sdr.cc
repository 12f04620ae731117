#include "index/packed_text_sdr.h"

#include <string>

#include "base/coding.h"
#include "storage/sdr_grams.h"

namespace vesk {

std::shared_ptr<const PackedSdrBuffer> pack_text_sdr(const SdrEncoder& encoder, std::string_view text,
                                                     SdrRange range, const Sdr& positions) {
  if (!positions.empty()) {
    // Kept from record to record on the thread: the lists' room.
    static thread_local SdrGrams grams;
    static thread_local std::string le;
    le.clear();
    put_le_u16s(&le, positions);
    encode_sdr_grams(encoder, text, range, SdrCase::Fold, grams);
    if (settle_sdr_grams(grams, le.data(), positions.size()))
      return std::make_shared<const PackedSdrBuffer>(SdrPacker(grams, le.data(), positions.size()));
  }
  return std::make_shared<const PackedSdrBuffer>(positions);
}

}  // namespace vesk
