#include "model/metadata_map.h"

#include <vector>

namespace vesk {

// Out of line, so that the thread-local list is looked up once per map read
// (in a shared library each use of a thread-local variable can be a call).
std::vector<MetadataMap::value_type>& metadata_entries_scratch() {
  static thread_local std::vector<MetadataMap::value_type> entries;
  return entries;
}

}  // namespace vesk
