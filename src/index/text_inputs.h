// TextInputs: what the n-gram, term and substring indexes are built from,
// one entry a record in the record map's order (id, namespace, content),
// and the digest that names that list.
//
// The digest is XXH3-64 over the pieces' own XXH3-64s and the count, each
// piece the fixed run of kTextInputsPiece entries hashed as (id, namespace,
// content), each text preceded by its length: fixed pieces so that the
// digest does not depend on the threads that compute it.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/unfilled_allocator.h"

namespace vesk {

struct TextInput {
  std::string_view id;
  std::string_view ns;
  std::string_view content;
};

inline constexpr size_t kTextInputsPiece = 2048;

// Unfilled on resize: the listing below writes each entry once, on the
// worker threads (base/unfilled_allocator.h).
using TextInputs = std::vector<TextInput, UnfilledAllocator<TextInput>>;

// The digest of the list, its pieces hashed in parallel.
uint64_t text_inputs_digest(std::span<const TextInput> inputs);

// The entries of a map of records (id -> record with namespace_ and
// content), in its order, for which keep(record) holds. Listed on the
// worker threads a block of ranks at a time (each record's texts are a
// cache miss away): the open lists a million records on its own thread's
// critical path. Nothing may change the map meanwhile.
template <class Map, class Keep>
TextInputs text_inputs_of(const Map& records, Keep&& keep) {
  constexpr size_t kBlock = 8192;
  const size_t end = records.rank_end();
  const size_t blocks = (end + kBlock - 1) / kBlock;
  auto each_in = [&](size_t b, auto&& f) {
    const auto last = records.from_rank(std::min(end, (b + 1) * kBlock));
    for (auto it = records.from_rank(b * kBlock); it != last; ++it) f(it->second);
  };
  // Where each block's entries start in the list.
  std::vector<size_t> starts(blocks + 1, 0);
  TextInputs out;
  // The threads take nothing else (the other loads of the open run in the
  // same pool) while this thread waits for the blocks.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      size_t n = 0;
      each_in(b, [&](const auto& r) { n += keep(r) ? 1 : 0; });
      starts[b + 1] = n;
    });
    for (size_t b = 0; b < blocks; ++b) starts[b + 1] += starts[b];
    out.resize(starts[blocks]);
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      size_t i = starts[b];
      each_in(b, [&](const auto& r) {
        if (keep(r)) out[i++] = {r.id, r.namespace_, r.content};
      });
    });
  });
  return out;
}

}  // namespace vesk
