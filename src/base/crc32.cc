#include "base/crc32.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <vector>

namespace vesk {

uint32_t crc32_ieee_in_pieces(std::string_view bytes) {
  const size_t pieces = (bytes.size() + kCrc32PieceBytes - 1) / kCrc32PieceBytes;
  std::vector<uLong> sums(pieces);
  tbb::parallel_for(size_t{0}, pieces, [&](size_t i) {
    const std::string_view piece = bytes.substr(i * kCrc32PieceBytes, kCrc32PieceBytes);
    sums[i] = ::crc32_z(0L, reinterpret_cast<const Bytef*>(piece.data()), static_cast<z_size_t>(piece.size()));
  });
  uLong crc = sums[0];
  for (size_t i = 1; i < pieces; ++i) {
    const size_t size = std::min(kCrc32PieceBytes, bytes.size() - i * kCrc32PieceBytes);
    crc = ::crc32_combine(crc, sums[i], static_cast<z_off_t>(size));
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace vesk
