#include "index/packed_text_sdr.h"

#include <bit>
#include <string>

#include "base/coding.h"
#include "storage/sdr_grams.h"

namespace vesk {

namespace {

// Kept from record to record on the thread: the lists' room, and the
// positions as little-endian bytes.
struct PackScratch {
  SdrGrams grams;
  std::string le;
};
PackScratch& pack_scratch() {
  static thread_local PackScratch scratch;
  return scratch;
}

// The positions as the packer reads them: little-endian 16-bit values.
const char* le_positions(const Sdr& positions, std::string& le) {
  if constexpr (std::endian::native == std::endian::little) return reinterpret_cast<const char*>(positions.data());
  le.clear();
  put_le_u16s(&le, positions);
  return le.data();
}

}  // namespace

std::shared_ptr<const PackedSdrBuffer> pack_text_sdr(const SdrEncoder& encoder, std::string_view text,
                                                     SdrRange range, const Sdr& positions) {
  if (!positions.empty()) {
    PackScratch& x = pack_scratch();
    const char* le = le_positions(positions, x.le);
    encode_sdr_grams(encoder, text, range, SdrCase::Fold, x.grams);
    if (settle_sdr_grams(x.grams, le, positions.size()))
      return std::make_shared<const PackedSdrBuffer>(SdrPacker(x.grams, le, positions.size()));
  }
  return std::make_shared<const PackedSdrBuffer>(positions);
}

PackedTextSdr encode_and_pack_text_sdr(const SdrEncoder& encoder, std::string_view text, SdrRange range) {
  PackScratch& x = pack_scratch();
  Sdr positions;
  if (!encode_sdr_and_grams(encoder, text, range, x.grams, positions)) {
    // The positions as they are, packed as pack_text_sdr() packs them when
    // the grams form cannot hold them.
    auto sdr = std::make_shared<const Sdr>(encode_sdr(encoder, text, range, SdrCase::Fold));
    return {sdr, pack_text_sdr(encoder, text, range, *sdr)};
  }
  auto sdr = std::make_shared<const Sdr>(std::move(positions));
  if (sdr->empty()) return {sdr, std::make_shared<const PackedSdrBuffer>(*sdr)};
  const char* le = le_positions(*sdr, x.le);
  return {sdr, std::make_shared<const PackedSdrBuffer>(SdrPacker(x.grams, le, sdr->size()))};
}

std::shared_ptr<const PackedSdrBuffer> pack_text_sdr(const SdrEncoder& encoder, std::string_view text,
                                                     SdrRange range) {
  PackScratch& x = pack_scratch();
  {
    SettledTextSdr settled;
    if (settled.settle(encoder, text, range, x.grams)) {
      if (auto packer = SdrPacker::grams_form(x.grams, settled.distinct(), settled.last()))
        return std::make_shared<const PackedSdrBuffer>(*packer);
      // The positions (none for an empty text), as the grams constructor
      // packs them when it does not take the grams form.
      return std::make_shared<const PackedSdrBuffer>(settled.take());
    }
  }
  // Lists the grams form cannot hold.
  return encode_and_pack_text_sdr(encoder, text, range).packed;
}

}  // namespace vesk
