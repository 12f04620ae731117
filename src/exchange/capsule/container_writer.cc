/*
 * Writes store directories into containers, either as a new file or as one more generation at the
 * end of an existing one. Both paths collect the artifacts first and leave the segments, TOC and
 * frame to write_container_generation; they differ in the offset, the previous state and the
 * generation number they pass. An export builds its file under a temporary name and renames it
 * once it is complete and closed. An append works in place, behind the last committed generation,
 * so it must first read the whole container to learn where that ends.
 */
#include "exchange/capsule/container_writer.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "exchange/capsule/container_file.h"
#include "exchange/capsule/container_format.h"
#include "exchange/capsule/container_header.h"
#include "exchange/capsule/container_reader.h"
#include "exchange/capsule/generation_signature.h"
#include "exchange/capsule/generation_writer.h"
#include "exchange/capsule/store_artifacts.h"
#include "exchange/capsule/uncommitted_tail.h"

namespace vesk {

namespace {

Status io(const Status& s) { return container_io_error(s); }

Status check_source(const fs::path& source_dir) {
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be looked up is reported like a missing
  // directory.
  if (!fs::is_directory(source_dir, ec)) {
    return Status::OS("Vesk source directory does not exist: " + source_dir.native());
  }
  return Status::Ok();
}

Result<std::vector<ContainerArtifact>> artifacts_for(const fs::path& source_dir, const fs::path& container) {
  Result<std::vector<ContainerArtifact>> artifacts = collect_store_artifacts(source_dir);
  if (!artifacts.ok()) return artifacts.status();
  // The container may lie inside the source directory and must not be packed into itself. The
  // emptiness test comes afterwards, so a directory holding nothing but the container counts as
  // empty.
  VESK_RETURN_IF_ERROR(exclude_container_artifacts(*artifacts, container));
  if (artifacts->empty()) return Status::OS("No Vesk artifacts found in " + source_dir.native());
  return artifacts;
}

uint64_t unix_seconds_or_zero(Env& env) {
  const double now = env.now_seconds();
  // Converting a negative double to an unsigned type is undefined, hence the test. Fractions are
  // dropped: 12.9 gives 12.
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// Header and generation 1 into the opened temporary file.
Result<GenerationWriteResult> write_new_container(File& file, const std::vector<ContainerArtifact>& artifacts,
                                                  const ContainerSigningKey* key, Env& env) {
  // The temporary file may hold bytes of an earlier export. Left in place, they could remain
  // behind a shorter new generation.
  VESK_RETURN_IF_ERROR(io(file.truncate(0)));
  ContainerHeader header;
  header.magic = std::string(kContainerMagic);
  header.version = kContainerLayoutV2;
  header.created_at = unix_seconds_or_zero(env);
  VESK_RETURN_IF_ERROR(io(file.write_at(0, encode_container_header(header))));
  VESK_RETURN_IF_ERROR(io(file.sync()));
  // With no previous state there is nothing to reuse, and the generation starts directly after the
  // header.
  return write_container_generation(file, kContainerHeaderSize, artifacts, nullptr, 1, key, env);
}

}  // namespace

fs::path container_export_temp_path(const fs::path& output) {
  fs::path temp = output;
  // Replaces the last extension only: archive.tar.gz becomes archive.tar.vesk.tmp.
  temp.replace_extension("vesk.tmp");
  return temp;
}

Result<ContainerExportReport> export_container_file(const fs::path& source_dir, const fs::path& output,
                                                    const ContainerSigningKey* key, Env& env) {
  VESK_RETURN_IF_ERROR(check_path_argument(source_dir));
  VESK_RETURN_IF_ERROR(check_path_argument(output));
  VESK_RETURN_IF_ERROR(check_source(source_dir));
  if (env.exists(output)) {
    // The temporary file of an export of this target that died is left to
    // the next export of it; this one writes nothing, so it removes it
    // unless another export holds it.
    const fs::path temp = container_export_temp_path(output);
    if (env.exists(temp)) {
      // The lock is held until the removal is done. If it cannot be taken, the file is left alone,
      // since its export may still be running.
      if (auto held = env.lock(temp); held.ok()) (void)env.remove(temp);
    }
    return Status::OS("Refusing to overwrite existing container: " + output.native());
  }
  if (output.has_parent_path()) VESK_RETURN_IF_ERROR(io(env.create_dirs(output.parent_path())));
  Result<std::vector<ContainerArtifact>> artifacts = artifacts_for(source_dir, output);
  if (!artifacts.ok()) return artifacts.status();
  if (artifacts->size() > kMaxSegmentCount) return Status::OS("Vesk container exceeds maximum segment count");

  // Locked before it is emptied: a file that another export is writing is
  // never truncated under it. The lock follows the name: once the holder has
  // renamed or removed its file, a new one is made and locked.
  const fs::path temp = container_export_temp_path(output);
  auto temp_lock = env.lock(temp);
  if (!temp_lock.ok()) {
    const int err = temp_lock.status().os_errno();
    // Both codes mean that the lock is held elsewhere; POSIX allows them to differ. Other failures
    // are reported as I/O errors.
    if (err == EWOULDBLOCK || err == EAGAIN) {
      return Status::OS("Vesk container temporary file is in use by another export: " + temp.native());
    }
    return io(temp_lock.status());
  }
  auto file = env.open(temp, OpenMode::kReadWrite);
  // A failed open is turned into a failed write instead of returning at once, so that it too
  // reaches the removal of the temporary file below.
  Result<GenerationWriteResult> written = file.ok() ? write_new_container(**file, *artifacts, key, env)
                                                    : Result<GenerationWriteResult>(io(file.status()));
  Status done = written.ok() ? Status::Ok() : written.status();
  if (file.ok()) {
    Status closed = io((*file)->close());
    // A close error counts only if nothing failed earlier, so the first cause is the one returned.
    if (done.ok()) done = closed;
  }
  // Reached with the file closed and its lock still held, so another export cannot empty the file
  // between the last write and the rename.
  if (done.ok()) done = io(env.rename(temp, output));
  if (!done.ok()) {
    (void)env.remove(temp);
    return done;
  }
  temp_lock->reset();

  Result<uint64_t> size = env.file_size(output);
  if (!size.ok()) return io(size.status());
  ContainerExportReport report;
  report.output_path = output.native();
  report.segment_count = written->toc.segments.size();
  report.original_size = written->toc.original_size;
  report.container_size = *size;
  report.compressed_segment_count = written->compressed_segment_count;
  report.generation = written->toc.generation;
  return report;
}

namespace {

// The container an append extends, read whole, after the checks that come
// before it.
Result<ContainerState> read_append_target(const fs::path& source_dir, const fs::path& container,
                                          const ContainerSigningKey* key, Env& env) {
  VESK_RETURN_IF_ERROR(check_path_argument(source_dir));
  VESK_RETURN_IF_ERROR(check_path_argument(container));
  VESK_RETURN_IF_ERROR(check_source(source_dir));
  Result<ContainerFile> reader = ContainerFile::open(container, env);
  if (!reader.ok()) return reader.status();
  Result<ContainerHeader> header = read_container_header(*reader);
  if (!header.ok()) return header.status();
  if (header->version != kContainerLayoutV2) {
    return Status::OS("Incremental append requires an Vesk v2 container; found version " +
                      std::to_string(header->version));
  }
  Result<ContainerState> state = read_container_generations(*reader, *header);
  if (!state.ok()) return state.status();
  // Needs the generations just read, so it comes last; a key that does not fit them is refused
  // while the container is still unchanged.
  VESK_RETURN_IF_ERROR(check_signing_key_chain(*state, key));
  return state;
}

}  // namespace

Status check_append_target(const fs::path& source_dir, const fs::path& container, const ContainerSigningKey* key,
                           Env& env) {
  // Runs the very steps an append starts with and drops the state, so both fail with the same
  // errors in the same order.
  return read_append_target(source_dir, container, key, env).status();
}

Result<ContainerWriteReport> append_container_generation(const fs::path& source_dir, const fs::path& container,
                                                         const ContainerSigningKey* key, Env& env) {
  // The reader's handle is closed again when this returns, and the file is reopened for writing
  // below. The state stays true in between because of the mutation lock the caller holds.
  Result<ContainerState> state = read_append_target(source_dir, container, key, env);
  if (!state.ok()) return state.status();

  // Collected before the container is opened for writing, so an empty source fails without
  // touching it.
  Result<std::vector<ContainerArtifact>> artifacts = artifacts_for(source_dir, container);
  if (!artifacts.ok()) return artifacts.status();
  auto file = env.open(container, OpenMode::kReadWrite);
  if (!file.ok()) return io(file.status());
  // Must come before the write: the new generation starts at committed_end, and a longer old tail
  // would otherwise stick out behind it. With committed_end at 5000 and a file of 9000 bytes, the
  // tail is the last 4000.
  VESK_RETURN_IF_ERROR(cut_uncommitted_tail(**file, container, *state, env));
  // The previous state goes along so that unchanged segments can be reused. The number must follow
  // the latest by exactly one, 7 giving 8, or the reader's walk would stop before the new
  // generation.
  Result<GenerationWriteResult> written = write_container_generation(
      **file, state->committed_end, *artifacts, &*state, state->latest.generation + 1, key, env);
  if (!written.ok()) return written.status();
  Result<uint64_t> final_size = (*file)->size();
  if (!final_size.ok()) return io(final_size.status());
  VESK_RETURN_IF_ERROR(io((*file)->close()));

  ContainerWriteReport report;
  report.output_path = container.native();
  // Taken from the TOC that came back and not from the number asked for, since the two differ when
  // nothing was written.
  report.generation = written->toc.generation;
  report.segment_count = written->toc.segments.size();
  report.changed_segment_count = written->changed_segment_count;
  report.reused_segment_count = written->reused_segment_count;
  report.removed_segment_count = written->removed_segment_count;
  report.appended_bytes = written->appended_bytes;
  report.container_size = *final_size;
  return report;
}

}  // namespace vesk
