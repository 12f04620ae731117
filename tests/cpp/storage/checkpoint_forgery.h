// Forgeries of a keyed store's checkpoint file: what a writer without the
// key can make of the files two closes of one store left, and of a file of
// another store, every checksum holding. Each kind of checkpoint's test
// reads them where the later file would be taken, and expects each turned
// down for the reason given.
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "storage/checkpoint_auth.h"

namespace vesk::testing {

// Where a kind of checkpoint keeps what the forgeries touch.
struct CheckpointLayout {
  size_t header_size;   // its last 8 bytes: the XXH3-64 of the rest
  size_t tag_at;        // the header's tag
  size_t section_head;  // a section's head, its stored length first
  std::string dropped;  // why a file without its last section is turned down
};

struct Forgery {
  std::string name;
  std::string bytes;
  std::string reason;
};

// The sections of a file: where each head starts, and the head and stored
// bytes' length.
inline std::vector<std::pair<size_t, size_t>> sections_of(const std::string& b, const CheckpointLayout& layout) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = layout.header_size; at + layout.section_head <= b.size();) {
    uint64_t n = 0;
    std::memcpy(&n, b.data() + at, 8);
    out.emplace_back(at, layout.section_head + n);
    at += layout.section_head + n;
  }
  return out;
}

// `later` and `earlier`: the files of two closes of one store, with as many
// sections each, two at least, the store's files now those `later` was
// made for; `foreign`: a file of another store (another key).
inline std::vector<Forgery> forgeries(const std::string& later, const std::string& earlier,
                                      const std::string& foreign, const CheckpointLayout& layout) {
  const std::string not_authentic(kNotAuthenticated);
  const std::string section_not_authentic(kSectionNotAuthenticated);
  const size_t h = layout.header_size;
  auto rehash_header = [&](std::string b) {
    const uint64_t sum = XXH3_64bits(b.data(), h - 8);
    std::memcpy(b.data() + h - 8, &sum, 8);  // little-endian host
    return b;
  };
  auto flipped = [&](size_t at) {
    std::string b = later;
    b[at] ^= 0x01;
    return rehash_header(std::move(b));
  };
  const auto ls = sections_of(later, layout);
  const auto es = sections_of(earlier, layout);
  auto section = [](const std::string& b, std::pair<size_t, size_t> s) { return b.substr(s.first, s.second); };
  std::vector<Forgery> out;
  out.push_back({"a header field changed", flipped(24), not_authentic});
  out.push_back({"the header's nonce changed", flipped(layout.tag_at - 1), not_authentic});
  out.push_back({"the header's tag changed", flipped(layout.tag_at), not_authentic});
  out.push_back({"the later header over the earlier sections", later.substr(0, h) + earlier.substr(h),
                 section_not_authentic});
  out.push_back({"the earlier close's first section in its place",
                 later.substr(0, h) + section(earlier, es[0]) + later.substr(ls[1].first), section_not_authentic});
  const std::string after_two = later.substr(ls[1].first + ls[1].second);
  out.push_back({"the first two sections swapped",
                 later.substr(0, h) + section(later, ls[1]) + section(later, ls[0]) + after_two,
                 section_not_authentic});
  out.push_back({"the last section dropped", later.substr(0, ls.back().first), layout.dropped});
  out.push_back({"another store's file", foreign, not_authentic});
  out.push_back({"another store's header over these sections", foreign.substr(0, h) + later.substr(h), not_authentic});
  return out;
}

}  // namespace vesk::testing
