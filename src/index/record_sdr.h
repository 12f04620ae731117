// RecordSdr: a record's SDR as the store keeps it between cycles, plain or
// packed, and the record SDR map of those entries.
//
// The record SDR map (record id -> general-range SDR of the record's
// content, case folded) is filled by the store road and kept by the
// maintenance cycles (maintenance/cycle_sdrs.h). Its entries are packed
// (storage/packed_sdr.h: about half the plain list of 16-bit values on short
// texts), but for an update's, which comes plain. The cycle's phases share
// the entries and unpack a packed one only while they compare by it, so no
// second, plain copy of every record's SDR is held at once.
#pragma once

#include "index/sdr_encoder.h"
#include "model/flat_map.h"
#include "storage/log_entry.h"

namespace vesk {

struct RecordSdr {
  SharedSdr plain;
  SharedPackedSdr packed;

  RecordSdr() = default;
  // A plain entry (an update's, or a test's).
  RecordSdr(SharedSdr p) : plain(std::move(p)) {}  // NOLINT: an SDR is an entry
  RecordSdr(SharedSdr p, SharedPackedSdr k) : plain(std::move(p)), packed(std::move(k)) {}

  explicit operator bool() const { return plain || packed; }
  // The SDR: the plain one itself, shared, or the packed one's positions in
  // a list of their own.
  SharedSdr get() const;
};
using RecordSdrMap = FlatStringMap<RecordSdr>;

}  // namespace vesk
