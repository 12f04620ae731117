/*
 * Compacts a container by building a smaller copy beside it and renaming that copy into place. The
 * locked entry point refuses hopeless requests early, takes the mutation lock and calls the
 * unlocked one, which picks a run of the newest generations and prunes holds. That list of TOCs
 * then drives both the writing of the copy and the check of what was written. The order matters:
 * the copy is closed, read back and measured before the rename, the one step that changes the
 * container.
 */
#include "exchange/capsule/container_compaction.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/sha256.h"
#include "exchange/capsule/container_file.h"
#include "exchange/capsule/container_format.h"
#include "exchange/capsule/container_header.h"
#include "exchange/capsule/container_lock.h"
#include "exchange/capsule/container_reader.h"
#include "exchange/capsule/container_verify.h"
#include "exchange/capsule/generation_writer.h"
#include "exchange/capsule/segment_reader.h"
#include "exchange/capsule/uncommitted_tail.h"

namespace vesk {

namespace {

// For failures straight from File and Env calls. Those from ContainerFile::read already have this
// form and are returned as they are.
Status io(const Status& s) { return container_io_error(s); }

// Writes the kept generations into the new file `out`; gives the counts of
// copied and reused segments.
struct CopyCounts {
  // Counted per generation and segment: a file unchanged through three kept generations adds 1 to
  // `copied` and 2 to `reused`.
  uint64_t copied = 0;
  uint64_t reused = 0;
};

// `kept` must not be empty, since its first TOC gives the header's created_at. `end` is the append
// position throughout; segment offsets are read from the old TOCs and replaced by positions in
// `out`.
Result<CopyCounts> write_kept(ContainerFile& source, File& out, const std::vector<CapsuleToc>& kept,
                              InterruptCheck& interrupts) {
  CopyCounts counts;
  ContainerHeader header;
  header.magic = std::string(kContainerMagic);
  header.version = kContainerLayoutV2;
  header.created_at = kept.front().created_at;
  VESK_RETURN_IF_ERROR(io(out.write_at(0, encode_container_header(header))));
  VESK_RETURN_IF_ERROR(io(out.sync()));
  uint64_t end = kContainerHeaderSize;

  std::unordered_map<std::string_view, CapsuleSegment> written_before;  // the last generation's new records
  for (const CapsuleToc& old : kept) {
    const uint64_t start = end;
    // The first frame takes bytes 64 to 143, so the first segment lands at 144. Zeros do not match
    // the frame magic, so a reader stops here until commit_generation writes the real frame.
    VESK_RETURN_IF_ERROR(io(out.write_at(start, std::string(kGenerationFrameSize, '\0'))));
    end += kGenerationFrameSize;
    CapsuleToc toc = old;
    toc.segments.clear();
    // Totals are summed again from the new records, because a reused record may have another
    // stored size than the old one. Reused segments count in full in each generation, though their
    // bytes are in the file once.
    toc.original_size = toc.stored_size = 0;
    for (const CapsuleSegment& segment : old.segments) {
      auto before = written_before.find(segment.name);
      // Codec and stored size are not compared. The whole earlier record is taken over, so its
      // offset, codec and stored size still describe the same bytes.
      if (before != written_before.end() && before->second.original_size == segment.original_size &&
          before->second.sha256 == segment.sha256) {
        toc.segments.push_back(before->second);
        ++counts.reused;
      } else {
        if (interrupts.stop_requested()) return interrupted();
        Result<std::string> stored = source.read(segment.offset, segment.stored_size);
        if (!stored.ok()) return stored.status();
        Result<std::string> decoded = decode_container_segment(*stored, segment);
        if (!decoded.ok()) return decoded.status();
        // The digest covers decoded bytes, so decoding is needed just for this check; what gets
        // written is `*stored`, unchanged.
        if (sha256_hex(*decoded) != segment.sha256) return Status::OS("Checksum mismatch for segment " + segment.name);
        VESK_RETURN_IF_ERROR(io(out.write_at(end, *stored)));
        out.start_writeback(end, stored->size());
        // Only the offset differs from the old record, as the bytes were copied without recoding.
        CapsuleSegment moved = segment;
        moved.offset = end;
        end += stored->size();
        toc.segments.push_back(std::move(moved));
        ++counts.copied;
      }
      const CapsuleSegment& added = toc.segments.back();
      if (__builtin_add_overflow(toc.original_size, added.original_size, &toc.original_size)) {
        return Status::OS("Compacted Vesk original size overflow");
      }
      if (__builtin_add_overflow(toc.stored_size, added.stored_size, &toc.stored_size)) {
        return Status::OS("Compacted Vesk stored size overflow");
      }
    }
    // Serialized after the last segment, when offsets and totals are final. Offsets are numbers in
    // JSON text, so the length can differ from the old TOC's and is checked anew.
    const std::string toc_bytes = serialize_capsule_toc(toc);
    if (toc_bytes.empty() || toc_bytes.size() > kMaxTocLength) {
      return Status::OS("Compacted Vesk container TOC exceeds size limit");
    }
    Result<uint64_t> committed = commit_generation(out, start, end, toc, toc_bytes);
    if (!committed.ok()) return committed.status();
    end = *committed;
    // Keyed by views into the old TOC's names, which outlive the map's use.
    written_before.clear();
    // Each pass above pushes exactly one record, so index i means the same file in both lists.
    // Reused records go in too, which lets a long unchanged run share one copy. A file going A, B,
    // A is copied three times, because only the generation just before is looked at.
    for (size_t i = 0; i < old.segments.size(); ++i) written_before.emplace(old.segments[i].name, toc.segments[i]);
  }
  VESK_RETURN_IF_ERROR(io(out.sync()));
  return counts;
}

// T read back: the kept numbers in order, every segment sound.
Status check_compacted(const fs::path& temp, const std::vector<CapsuleToc>& kept, Env& env,
                       InterruptCheck& interrupts) {
  Result<ContainerState> state = load_v2_container_state(temp, env);
  if (!state.ok()) return state.status();
  // The sizes are compared first because this form of std::equal reads as many elements from the
  // second range as the first has. Only numbers are compared, since offsets are meant to differ.
  const bool same = state->generations.size() == kept.size() &&
                    std::equal(kept.begin(), kept.end(), state->generations.begin(),
                               [](const CapsuleToc& a, const CapsuleToc& b) { return a.generation == b.generation; });
  if (!same) return Status::OS("Compacted Vesk container generation history mismatch");
  Result<ContainerFile> file = ContainerFile::open(temp, env);
  if (!file.ok()) return file.status();
  return verify_generation_segments(*file, state->generations, interrupts);
}

}  // namespace

// "store.vesk" gives "store.vesk.compact.tmp". The directory stays the same, which keeps the later
// rename within one directory.
fs::path compaction_temp_path(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension("vesk.compact.tmp");
  return temp;
}

namespace {

Status check_keep_last(uint64_t keep_last) {
  if (keep_last == 0) return Status::OS("Vesk container compaction must retain at least one generation");
  return Status::Ok();
}

// How many of the newest generations are kept: `keep_last` (at most all),
// raised so that the oldest held generation of the latest TOC is among them.
Result<uint64_t> kept_generation_count(const ContainerState& state, uint64_t keep_last) {
  const std::vector<CapsuleToc>& tocs = state.generations;
  const uint64_t n = tocs.size();
  uint64_t keep = std::min(n, keep_last);
  if (!state.latest.holds.empty()) {
    uint64_t h = UINT64_MAX;
    for (const CapsuleGenerationHold& hold : state.latest.holds) h = std::min(h, hold.generation);
    const uint64_t first = tocs.front().generation;
    if (h < first || h > tocs.back().generation) return Status::OS("Held Vesk generation is not retained");
    // With generations 3 to 10 (n = 8), keep_last 2 and the oldest hold on 5, this is max(2, 8 -
    // 2) = 6, which keeps 5 to 10.
    keep = std::max(keep, n - (h - first));  // numbers run on from the first
  }
  return keep;
}

}  // namespace

Result<CompactionReport> compact_container_generations(const fs::path& path, uint64_t keep_last, Env& env,
                                                       InterruptCheck& interrupts) {
  VESK_RETURN_IF_ERROR(check_keep_last(keep_last));
  // The temporary file and the rename use `real`, while the report shows the path as the caller
  // gave it.
  const fs::path real = file_behind_link(path);
  Result<OpenedContainer> opened = open_v2_container(real, env);
  if (!opened.ok()) return opened.status();
  const ContainerState& state = opened->state;
  const std::vector<CapsuleToc>& tocs = state.generations;
  const uint64_t n = tocs.size();

  CompactionReport report;
  report.path = path.native();
  report.previous_size = opened->file.size();
  report.trailing_bytes_removed = report.previous_size > state.committed_end
                                      ? report.previous_size - state.committed_end : 0;

  Result<uint64_t> kept_count = kept_generation_count(state, keep_last);
  if (!kept_count.ok()) return kept_count.status();
  const uint64_t keep = *kept_count;
  // Copies, because holds are edited below while `state` is still needed as read. With n = 8 and
  // keep = 6 the first two TOCs are skipped.
  std::vector<CapsuleToc> kept(tocs.end() - static_cast<std::ptrdiff_t>(keep), tocs.end());
  // All kept numbers are gathered before any pruning, as each hold is tested against the whole
  // set.
  std::unordered_set<uint64_t> kept_numbers;
  for (const CapsuleToc& toc : kept) {
    report.kept_generations.push_back(toc.generation);
    kept_numbers.insert(toc.generation);
  }
  for (CapsuleToc& toc : kept) {
    if (toc.authenticity) continue;  // the signed manifest covers its holds
    std::erase_if(toc.holds, [&](const CapsuleGenerationHold& h) { return !kept_numbers.contains(h.generation); });
  }
  report.dropped_generation_count = n - keep;
  // Returns before the temporary path is looked at, so a leftover file there does not matter when
  // there is nothing to do.
  if (keep == n && report.trailing_bytes_removed == 0) {
    report.compacted_size = report.previous_size;
    return report;
  }
  // Runs before the temporary file is created, so a refusal here leaves nothing to clean up.
  if (report.trailing_bytes_removed > 0) VESK_RETURN_IF_ERROR(check_uncommitted_tail(opened->file, state));

  const fs::path temp = compaction_temp_path(real);
  // This return and the one after open come before the cleanup below, so a file this call did not
  // create is not removed.
  if (env.exists(temp)) return Status::OS("Vesk compaction temporary path already exists: " + temp.native());
  auto out = env.open(temp, OpenMode::kWriteCreateNew);
  if (!out.ok()) return io(out.status());
  Result<CopyCounts> counts = write_kept(opened->file, **out, kept, interrupts);
  // From here failures are collected in `done` instead of returned, so that the file is closed and
  // removed on each path. The first failure is the one reported, even when closing fails as well.
  Status done = counts.ok() ? Status::Ok() : counts.status();
  Status closed = io((*out)->close());
  if (done.ok()) done = closed;
  if (done.ok()) done = check_compacted(temp, kept, env, interrupts);
  // Measured under the temporary name, which no longer exists after the rename.
  Result<uint64_t> size = done.ok() ? env.file_size(temp) : Result<uint64_t>(done);
  if (!size.ok()) done = io(size.status());
  if (done.ok()) done = io(env.rename(temp, real));
  // A failed rename ends here too. The result of the removal is ignored so that it cannot hide the
  // failure that led to it.
  if (!done.ok()) {
    (void)env.remove(temp);
    return done;
  }
  // `counts` and `size` both hold values here, since a failure in either has already returned
  // through `done`.
  report.copied_segment_count = counts->copied;
  report.reused_segment_count = counts->reused;
  report.compacted_size = *size;
  // Unsigned, so a copy that grew reports 0 instead of wrapping: 1000 bytes before and 1040 after
  // gives 0.
  report.reclaimed_bytes = report.previous_size > *size ? report.previous_size - *size : 0;
  return report;
}

Result<CompactionReport> compact_container_locked(const fs::path& path, uint64_t keep_last, Env& env,
                                                  InterruptCheck& interrupts) {
  VESK_RETURN_IF_ERROR(check_keep_last(keep_last));
  // Only the status of this trial run is used. The container is read again under the lock, as it
  // may have changed in between.
  VESK_RETURN_IF_ERROR(check_before_making_lock({path}, [&]() -> Status {
    Result<ContainerState> state = load_v2_container_state(file_behind_link(path), env);
    if (!state.ok()) return state.status();
    return kept_generation_count(*state, keep_last).status();
  }));
  // `mutation` must stay in scope until the compaction returns, so that the rename happens inside
  // it.
  auto mutation = ContainerMutation::begin(path, env);
  if (!mutation.ok()) return mutation.status();
  return compact_container_generations(path, keep_last, env, interrupts);
}

}  // namespace vesk
