// The SDR index files, in the store's "index" directory, written plain also
// in an encrypted store.
//
// index_manifest.json: see index_manifest.h.
//
// sdr.idx: one record per posting bitmap, up to the end of the file; no
// header, count or checksum.
//
//   offset  size  field
//   0       2     position, u16 little-endian
//   2       8     L, byte length of the bitmap, u64 little-endian
//   10      L     the bitmap of document numbers, Roaring portable form
//
// The writer never uses run containers (cookie 12346; an empty bitmap is the
// cookie and a zero container count, L = 8); the reader takes both variants.
// Reading stops cleanly where fewer than 2 bytes are left; a record cut after
// its position, a zero L, an L larger than the bytes left, or a malformed
// bitmap is an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "index/index_file_io.h"
#include "base/status.h"

namespace vesk {

inline constexpr char kIndexManifestFile[] = "index_manifest.json";
inline constexpr char kSdrIdxFile[] = "sdr.idx";

// The bytes before a record's bitmap: its position and L.
inline constexpr size_t kSdrIdxHeaderBytes = 10;

void append_sdr_idx_header(std::string& out, uint16_t position, uint64_t bitmap_length);

// Whole records read at once: each bitmap is a view into `bytes`.
struct SdrIdxRun {
  struct Record {
    uint16_t position;
    std::string_view bitmap;
  };
  ByteBuffer bytes;
  std::vector<Record> records;
};

class SdrIdxReader {
 public:
  // Reads `src` from where it stands to its end.
  explicit SdrIdxReader(ByteSource& src) : src_(src), size_(src.remaining()) {}
  // Reads whole records into `run` (replacing what it held) until their
  // bitmaps hold at least `want` bytes or the records end. The source is
  // read in large pieces; bytes read past the last whole record start the
  // next run. True while more records may follow; false once they have
  // ended, cleanly (`status` Ok) or at a record that cannot be read
  // (`status` says why), with the records before it in `run`.
  bool next_run(SdrIdxRun& run, size_t want, Status& status);

 private:
  ByteSource& src_;
  uint64_t size_;        // the bytes the source held when the reader began
  uint64_t carried_at_ = 0;  // the offset of carry_'s first byte
  ByteBuffer carry_;     // bytes read past the last whole record
  bool ended_ = false;   // the source gave fewer bytes than asked for
};

}  // namespace vesk
