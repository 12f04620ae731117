// The parts of an "sdr.ckpt" file's bytes, for tests that change them on
// purpose (sdr_checkpoint_format.h): where each section's body lies, where
// each chunk's head and memory lie, where each appended part's header lies,
// and the checksums made to hold again after a change.
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/coding.h"
#include "index/sdr_checkpoint_format.h"

namespace vesk::testing {

struct SdrCheckpointParts {
  struct Section {
    size_t body;  // offset of its body in the file
    size_t size;
    uint32_t kind;
  };
  struct Chunk {
    size_t head;    // its 12-byte head
    size_t memory;  // its skip entries, then its blocks
    uint16_t nblocks;
    uint16_t stream;
  };
  std::vector<Section> sections;
  std::vector<size_t> list_heads;  // each list entry's 8-byte head
  std::vector<Chunk> chunks;
  std::vector<size_t> part_headers;  // each appended part's header
};

// Whether an appended part's header starts at `at`.
inline bool sdr_part_header_at(const std::string& b, size_t at) {
  return b.size() - at >= kSdrCheckpointPartHeaderSize &&
         b.compare(at, kSdrCheckpointPartMagic.size(), kSdrCheckpointPartMagic) == 0;
}

// The parts of a file as its writer lays it out (the walk trusts the
// lengths; it is for a good file, before it is changed).
inline SdrCheckpointParts sdr_checkpoint_parts(const std::string& b) {
  SdrCheckpointParts parts;
  for (size_t at = kSdrCheckpointHeaderSize; at + kSdrCheckpointSectionHeadSize <= b.size();) {
    if (sdr_part_header_at(b, at)) {
      parts.part_headers.push_back(at);
      at += kSdrCheckpointPartHeaderSize;
      continue;
    }
    const size_t size = get_le<uint64_t>(b.data() + at);
    const size_t body = at + kSdrCheckpointSectionHeadSize;
    const uint32_t kind = get_le<uint32_t>(b.data() + body);
    parts.sections.push_back({body, size, kind});
    if (kind == kSdrCheckpointLists) {
      const uint32_t lists = get_le<uint32_t>(b.data() + body + 4);
      size_t p = kSdrCheckpointBodyHead;
      for (uint32_t i = 0; i < lists; ++i) {
        parts.list_heads.push_back(body + p);
        const uint32_t chunks = get_le<uint32_t>(b.data() + body + p + 4);
        p += kSdrCheckpointListFixed;
        for (uint32_t j = 0; j < chunks; ++j) {
          SdrCheckpointParts::Chunk c;
          c.head = body + p;
          c.nblocks = get_le<uint16_t>(b.data() + body + p + 2);
          c.stream = get_le<uint16_t>(b.data() + body + p + 4);
          p += kSdrCheckpointChunkFixed;
          p = (p + kSdrCheckpointAlign - 1) & ~(kSdrCheckpointAlign - 1);
          c.memory = body + p;
          parts.chunks.push_back(c);
          p += 4 * size_t{c.nblocks} + c.stream + 16;
        }
      }
    }
    at = body + size;
  }
  return parts;
}

// Every section's checksum and the header's made to hold for the bytes as
// they are (a section whose length was changed is hashed as far as the
// file goes).
inline void rehash_sdr_checkpoint(std::string& b) {
  if (b.size() < kSdrCheckpointHeaderSize) return;
  const uint64_t h = XXH3_64bits(b.data(), kSdrCheckpointHeaderHashed);
  std::memcpy(b.data() + kSdrCheckpointHeaderHashed, &h, 8);
  for (size_t at = kSdrCheckpointHeaderSize; at + kSdrCheckpointSectionHeadSize <= b.size();) {
    if (sdr_part_header_at(b, at)) {
      const uint64_t ph = XXH3_64bits(b.data() + at, kSdrCheckpointPartHeaderHashed);
      std::memcpy(b.data() + at + kSdrCheckpointPartHeaderHashed, &ph, 8);
      at += kSdrCheckpointPartHeaderSize;
      continue;
    }
    const uint64_t size = get_le<uint64_t>(b.data() + at);
    const size_t body = at + kSdrCheckpointSectionHeadSize;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, b.size() - body));
    const uint64_t sh = XXH3_64bits(b.data() + body, n);
    std::memcpy(b.data() + at + 8, &sh, 8);
    if (size > b.size() - body) break;
    at = body + static_cast<size_t>(size);
  }
}

}  // namespace vesk::testing
