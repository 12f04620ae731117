// CRC-32 with the IEEE polynomial, exactly as zlib computes it (the checksum
// of journal frames and index files).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

// Inputs from this size on (a maintenance batch of hundreds of megabytes)
// are summed in pieces on the worker threads and the sums combined: the same
// value.
inline constexpr size_t kCrc32PieceBytes = size_t{8} << 20;

// Continues the checksum `crc` (zlib's form: 0 for no bytes) over `bytes`;
// the value of zlib's crc32_z. Where the processor multiplies without carry
// the bulk of the bytes is folded 64 at a time (several times quicker than
// zlib's tables on a journal frame of a few kilobytes); zlib takes the rest.
uint32_t crc32_ieee_update(uint32_t crc, std::string_view bytes);

uint32_t crc32_ieee_in_pieces(std::string_view bytes);

// The checksum of two texts one after the other, from the checksum `first`
// of the first and `second` of the second, `second_size` bytes long
// (zlib's crc32_combine).
uint32_t crc32_ieee_combine(uint32_t first, uint32_t second, uint64_t second_size);

inline uint32_t crc32_ieee(std::string_view bytes) {
  if (bytes.size() >= 2 * kCrc32PieceBytes) return crc32_ieee_in_pieces(bytes);
  return crc32_ieee_update(0, bytes);
}

}  // namespace vesk
