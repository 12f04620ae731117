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

uint32_t crc32_ieee_in_pieces(std::string_view bytes);

inline uint32_t crc32_ieee(std::string_view bytes) {
  if (bytes.size() >= 2 * kCrc32PieceBytes) return crc32_ieee_in_pieces(bytes);
  return static_cast<uint32_t>(
      ::crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

}  // namespace vesk
