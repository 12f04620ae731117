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

}  // namespace vesk
