// Seeded random changes to a file's bytes, for the mutation tests of the
// readers of stored bytes. Each case changes a good file made by the real
// writer; the test then makes the file's checksums hold again, so that what
// is tested is the reader's own checks of counts, lengths and offsets, not
// the checksum; and the reader must turn the file down with a reason or
// give a result that is used without a fault (run under the sanitizers by
// `make sanitize` to see one).
//
// The number of cases per file is VESK_MUTATION_CASES (a few hundred by
// default, so that `make test` spends seconds). Case i's changes follow
// from its seed alone, mutation_seed(name, i): a failing case is run again
// by its number.
#pragma once

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace vesk::testing {

inline size_t mutation_cases(size_t fallback = 400) {
  const char* v = std::getenv("VESK_MUTATION_CASES");
  if (!v || !*v) return fallback;
  return static_cast<size_t>(std::strtoull(v, nullptr, 10));
}

inline uint64_t mutation_seed(std::string_view name, size_t i) { return XXH3_64bits_withSeed(name.data(), name.size(), i); }

// A little-endian integer of the file that its reader must bound before it
// uses it: a count, a length, an offset, a number that indexes a table.
struct MutationField {
  size_t at;
  uint8_t width;  // 1, 2, 4 or 8 bytes
};

// One to three changes drawn from `seed`, to bytes from `from` on: bits
// flipped, a run of random bytes, a run of 0xFF or of zeros, the file cut
// short, or one of `fields` set to an extreme (0, 1, the largest value, the
// file's size, its value one up or down, doubled, its top bit). Returns
// what was done, for a failure's message.
inline std::string mutate(std::string& b, uint64_t seed, std::span<const MutationField> fields = {}, size_t from = 0) {
  std::mt19937_64 rng(seed);
  auto below = [&rng](size_t n) { return n ? static_cast<size_t>(rng() % n) : size_t{0}; };
  std::string done;
  const int changes = 1 + (below(100) < 40) + (below(100) < 15);
  for (int c = 0; c < changes && b.size() > from; ++c) {
    const size_t room = b.size() - from;
    // Short runs mostly, sometimes a long one.
    const size_t run = std::min(room, below(10) ? 1 + below(16) : 1 + below(room / 4 + 1));
    const size_t at = from + below(room - run + 1);
    size_t kind = below(100);
    if (fields.empty() && kind >= 70) kind = below(70);
    if (kind < 20) {
      const int bits = 1 + static_cast<int>(below(3));
      for (int i = 0; i < bits; ++i) {
        const size_t p = from + below(room);
        b[p] = static_cast<char>(b[p] ^ (1 << below(8)));
      }
      done += " flip" + std::to_string(bits) + "@" + std::to_string(at);
    } else if (kind < 35) {
      for (size_t i = 0; i < run; ++i) b[at + i] = static_cast<char>(rng());
      done += " random" + std::to_string(run) + "@" + std::to_string(at);
    } else if (kind < 50) {
      std::memset(b.data() + at, 0xff, run);
      done += " ff" + std::to_string(run) + "@" + std::to_string(at);
    } else if (kind < 60) {
      std::memset(b.data() + at, 0, run);
      done += " zero" + std::to_string(run) + "@" + std::to_string(at);
    } else if (kind < 70) {
      const size_t size = from + below(room);
      b.resize(size);
      done += " cut@" + std::to_string(size);
    } else {
      const MutationField f = fields[below(fields.size())];
      if (f.at + f.width > b.size()) continue;
      uint64_t v = 0;
      std::memcpy(&v, b.data() + f.at, f.width);  // little-endian host
      const uint64_t top = f.width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * f.width)) - 1;
      const uint64_t extremes[] = {0, 1, top, top - 1, b.size(), v + 1, v - 1, 2 * v + 1, v | (top ^ (top >> 1))};
      v = extremes[below(std::size(extremes))] & top;
      std::memcpy(b.data() + f.at, &v, f.width);
      done += " field" + std::to_string(f.width) + "@" + std::to_string(f.at) + "=" + std::to_string(v);
    }
  }
  return done;
}

}  // namespace vesk::testing
