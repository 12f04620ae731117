#include "storage/file_copy.h"

#include <algorithm>
#include <string>

#include "storage/atomic_file.h"

namespace vesk {

Status copy_range(File& in, uint64_t from, uint64_t to, File& out, uint64_t at) {
  constexpr uint64_t kPiece = uint64_t{1} << 20;
  std::string piece;
  for (uint64_t p = from; p < to;) {
    piece.resize(static_cast<size_t>(std::min(kPiece, to - p)));
    VESK_RETURN_IF_ERROR(in.read_exact_at(p, piece.data(), piece.size()));
    VESK_RETURN_IF_ERROR(out.write_at(at + (p - from), piece));
    p += piece.size();
  }
  return Status::Ok();
}

namespace {

// "<name>.damaged-<seconds>" beside `path`, with "-1", "-2", ... added when
// the name is taken.
fs::path damaged_name(const fs::path& path, Env& env) {
  const fs::path dir = path.parent_path();
  const std::string stem = path.filename().string() + ".damaged-" + std::to_string(env.now().seconds);
  fs::path copy = dir / stem;
  for (int i = 1; env.exists(copy); ++i) copy = dir / (stem + "-" + std::to_string(i));
  return copy;
}

}  // namespace

Result<fs::path> move_aside_as_damaged(const fs::path& path, Env& env) {
  const fs::path kept = damaged_name(path, env);
  VESK_RETURN_IF_ERROR(env.rename(path, kept));
  VESK_RETURN_IF_ERROR(env.sync_dir(path.parent_path()));
  return kept;
}

Result<fs::path> keep_damaged_copy(File& in, uint64_t size, const fs::path& path, Env& env) {
  const fs::path dir = path.parent_path();
  const fs::path copy = damaged_name(path, env);
  // Written under a temporary name and renamed once whole: a copy cut short
  // by a kill or a full disk never stands under a copy's name, and the next
  // open removes its temporary file as any other.
  Result<std::string> uuid = random_uuid_v4(env);
  if (!uuid.ok()) return uuid.status();
  const fs::path temp = atomic_temp_path(copy, *uuid);
  auto out = env.open(temp, OpenMode::kWriteCreateNew);
  if (!out.ok()) return out.status();
  Status written = copy_range(in, 0, size, **out, 0);
  if (written.ok()) written = (*out)->sync();
  if (written.ok()) written = (*out)->close();
  if (written.ok()) written = env.rename(temp, copy);
  if (!written.ok()) {
    (void)(*out)->close();
    (void)env.remove(temp);
    return written;
  }
  VESK_RETURN_IF_ERROR(env.sync_dir(dir));
  return copy;
}

}  // namespace vesk
