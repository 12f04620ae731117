// fetch_bucket_heads: fetches, ahead of a batch of lookups or inserts in a
// node-based hash map (std::unordered_map), the first node of each key's
// bucket.
#pragma once

#include <cstddef>

namespace vesk {

// Fetches the first node of the bucket each of `n` keys falls in (key_at(j)
// gives the j-th), its value and the hash kept behind it, through the
// buckets' own iterators, which change nothing. A lookup or insert of a
// key waits on its bucket and then that node, far apart in memory: done
// for a batch first, the batch's misses overlap instead of following each
// other. Only a guess of where the map looks: a wrong one costs time alone.
template <class Map, class KeyAt>
void fetch_bucket_heads(const Map& map, size_t n, KeyAt key_at) {
  const auto hash = map.hash_function();
  const size_t buckets = map.bucket_count();
  for (size_t j = 0; j < n; ++j) {
    const size_t b = hash(key_at(j)) % buckets;
    if (auto first = map.begin(b); first != map.end(b)) {
      const char* node = reinterpret_cast<const char*>(&*first);
      __builtin_prefetch(node);
      __builtin_prefetch(node + sizeof(typename Map::value_type));
    }
  }
}

}  // namespace vesk
