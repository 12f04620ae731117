// Copying bytes between files a piece at a time, so that a copy of a file of
// gigabytes (a damaged journal kept before its repair) holds a megabyte of
// memory, not the file.
#pragma once

#include <cstdint>

#include "base/env.h"
#include "base/status.h"

namespace vesk {

// Copies the bytes [from, to) of `in` to `out` from offset `at` on; a file
// shorter than `to` is an error.
Status copy_range(File& in, uint64_t from, uint64_t to, File& out, uint64_t at);

// Keeps the first `size` bytes of `in`, the file at `path`, as a new file
// beside it named "<name>.damaged-<seconds>" (with "-1", "-2", ... added when
// the name is taken), forced along with its directory; the copy's path. The
// copy is written under a temporary name and renamed once whole, so that no
// copy cut short (a full disk, a kill) stands under that name.
Result<fs::path> keep_damaged_copy(File& in, uint64_t size, const fs::path& path, Env& env);

// Renames the file at `path` to the name keep_damaged_copy() would give its
// copy, forcing the directory; the new path.
Result<fs::path> move_aside_as_damaged(const fs::path& path, Env& env);

}  // namespace vesk
