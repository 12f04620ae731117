// touch_pieces: maps in, side by side, the pages of scattered pieces of
// memory that a search is about to read one after another.
//
// The indexes' posting chunks and the records' SDRs are read from mapped
// files (sdr_checkpoint.h, the record log's checkpoint), whose pages are
// mapped into the process on their first read, one fault at a time: the
// open lets go of the pages it parsed, so that it stays small. A search
// after the open reads hundreds of pieces scattered over those files, and
// faulting them in one after another on the searching thread made the first
// searches up to twice as slow as later ones. Here the searching thread
// reads a few pieces itself, spread over the list, and counts its page
// faults: none means the pages are mapped already (the usual case once the
// store has served a while) and nothing more is done; otherwise all pieces
// are touched on the thread pool, so that their faults are taken side by
// side. The probes are few, as each of them is a fault taken alone, and
// spread, so that a list whose first pieces an earlier search mapped is not
// taken for mapped throughout. Touching only reads: a piece must be
// readable memory of `size` bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "base/thread_faults.h"
#include "index/prefetch.h"

namespace vesk {

// The pieces read first, on the searching thread, spread over the list.
inline constexpr size_t kTouchProbePieces = 4;

// piece(i) gives the i-th piece as (address, size); a null address or a
// size of 0 is no piece. The caller may hold locks: the pool's threads run
// only this work while it waits (an isolated region).
template <class Piece>
void touch_pieces(size_t n, Piece&& piece) {
  auto touch = [&piece](size_t i) {
    const std::pair<const void*, size_t> at = piece(i);
    if (at.first && at.second) touch_pages(at.first, at.second);
  };
  const size_t probe = std::min(n, kTouchProbePieces);
  const uint64_t before = thread_page_faults();
  for (size_t k = 0; k < probe; ++k) touch(k * n / probe);
  if (probe == n || thread_page_faults() == before) return;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 16), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) touch(i);
    });
  });
}

}  // namespace vesk
