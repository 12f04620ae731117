// The record map's contents of a batch of substring-index documents, as a
// search of the index asks for them (SubstringIndex::TextsOf).
//
// The lookups go in stages across the batch (the ids, then the map's probe
// starts, then the contents are fetched ahead), so that the cache misses of
// one document overlap those of the others instead of following them. The
// map and the index must stay locked together while the function is used:
// the index then holds exactly the texts the map does.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "index/prefetch.h"
#include "index/substring_index.h"
#include "model/record_map.h"

namespace vesk {

inline SubstringIndex::TextsOf record_texts_of(const RecordMap& records, const SubstringIndex& index) {
  return [&records, &index](std::span<const uint32_t> docs, std::span<const std::string*> texts) {
    uint64_t hashes[SubstringIndex::kTextBatch];
    for (uint32_t doc : docs) prefetch_line(index.id(doc).data());
    for (size_t i = 0; i < docs.size(); ++i) {
      hashes[i] = RecordMap::key_hash(index.id(docs[i]));
      if (const void* p = records.probe_start_hashed(hashes[i])) prefetch_line(p);
    }
    for (size_t i = 0; i < docs.size(); ++i) {
      const Record* r = records.find_value_hashed(index.id(docs[i]), hashes[i]);
      texts[i] = r ? &r->content : nullptr;
      if (r) prefetch_line(r->content.data());
    }
  };
}

}  // namespace vesk
