// mix64: the finaliser of SplitMix64, a bijection of 64-bit words whose
// every output bit depends on every input bit. Callers use it to spread a
// packed key over a hash table's slots, or to hash a word under a key.
#pragma once

#include <cstdint>

namespace vesk {

constexpr uint64_t mix64(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace vesk
