// The packed SDR the store road keeps of a new record: the form the record
// log's scan caches for the same entry at the next open, so that a store
// holds what it holds once reopened (the grams form, storage/packed_sdr.h,
// about a third of the coded form for a record of some length).
#pragma once

#include <memory>
#include <string_view>

#include "index/sdr_encoder.h"
#include "storage/packed_sdr.h"

namespace vesk {

// `positions` must be encode_sdr(encoder, text, range, SdrCase::Fold). The
// grams form when the text's n-grams give exactly these positions and that
// form is the smaller one, else the positions packed as
// PackedSdrBuffer(positions) packs them.
std::shared_ptr<const PackedSdrBuffer> pack_text_sdr(const SdrEncoder& encoder, std::string_view text,
                                                     SdrRange range, const Sdr& positions);

// A text's SDR and its packed form, as encode_sdr(encoder, text, range,
// SdrCase::Fold) and pack_text_sdr() of it make them, from one hashing of
// the text (encode_sdr_and_grams()): the store road's encoding.
struct PackedTextSdr {
  SharedSdr sdr;
  std::shared_ptr<const PackedSdrBuffer> packed;
};
PackedTextSdr encode_and_pack_text_sdr(const SdrEncoder& encoder, std::string_view text, SdrRange range);

// encode_and_pack_text_sdr()'s packed form alone, with the positions read
// out only where they are what is packed: the half of the store road's
// encoding that a second thread makes while the first makes the positions
// with encode_sdr().
std::shared_ptr<const PackedSdrBuffer> pack_text_sdr(const SdrEncoder& encoder, std::string_view text,
                                                     SdrRange range);

}  // namespace vesk
