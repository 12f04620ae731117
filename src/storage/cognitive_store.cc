#include "storage/cognitive_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <new>
#include <system_error>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "base/background_release.h"
#include "model/record_json.h"
#include "storage/atomic_file.h"
#include "storage/buffered_reader.h"
#include "base/coding.h"
#include "storage/cognitive_snapshot_format.h"
#include "storage/file_copy.h"
#include "storage/journal_replay.h"
#include "storage/records_checkpoint.h"
#include "storage/records_checkpoint_format.h"
#include "base/crc32.h"
#include "base/utf8.h"

namespace vesk {

namespace {

Status closed_error() { return Status::Runtime("Cognitive store is closed"); }

Status refused_error() {
  return Status::Runtime(std::string(kRecordsCheckpointFileName) +
                         " gave a record the journal does not bear out: nothing was written, and the journal's copy "
                         "is loaded in its place");
}

// Appends to `ids` the ids of the records a frame of `kind` writes whole.
// A record frame in the writer's own form names its id first and is not
// read further; a payload that does not read as its kind's form writes no
// record at replay.
void ids_written_whole(FrameKind kind, std::string_view payload, std::vector<std::string>& ids) {
  switch (kind) {
    case FrameKind::kRecordInsert:
    case FrameKind::kRecordWrite: {
      constexpr std::string_view kHead = "{\"id\":\"";
      if (payload.starts_with(kHead)) {
        const size_t end = payload.find('"', kHead.size());
        const std::string_view id = payload.substr(kHead.size(), end - kHead.size());
        if (end != std::string_view::npos && validate_record_id(id).ok()) {
          ids.emplace_back(id);
          return;
        }
      }
      Result<Record> r = decode_record_payload(payload);
      if (!r.ok()) return;
      ids.push_back(r->id);
      return;
    }
    case FrameKind::kRecordBatch: {
      auto list = parse_record_list_json(payload);
      if (!list.ok()) return;
      for (const Record& r : *list) ids.push_back(r.id);
      return;
    }
    case FrameKind::kMutationBatch: {
      auto batch = parse_mutation_batch(payload);
      if (!batch.ok()) return;
      for (const Record& r : batch->upserts) ids.push_back(r.id);
      return;
    }
    default:
      return;
  }
}

// The longest payload a frame takes: its sealed form must fit the frame's
// 32-bit length.
constexpr uint64_t kMaxPlainPayload = std::numeric_limits<uint32_t>::max() - kEncryptionOverhead - kSealMagic.size();

// A payload whose sealed form would not fit the frame's 32-bit length.
Status check_frame_payload(std::string_view payload) {
  if (payload.size() > kMaxPlainPayload) {
    return Status::Runtime("Cognitive frame payload too large");
  }
  return Status::Ok();
}

// The head of a frame: kind, payload length, payload checksum.
void append_frame_head(std::string& out, uint8_t kind, std::string_view stored) {
  out.push_back(static_cast<char>(kind));
  put_le<uint32_t>(&out, static_cast<uint32_t>(stored.size()));
  put_le<uint32_t>(&out, crc32_ieee(stored));
}

// Appends a frame head for `stored` to out, then the stored bytes.
void append_frame(std::string& out, uint8_t kind, std::string_view stored) {
  append_frame_head(out, kind, stored);
  out.append(stored);
}

// Whether a replay passed over bytes or frames it could not use.
bool has_damage(const CognitiveStore::LoadedState& loaded) {
  return !loaded.skipped_ranges.empty() || !loaded.unreadable_frames.empty() || loaded.tail_from;
}

// The offset just past the last frame that lies wholly inside the first
// `size` bytes, following the heads from the first; it stops early at a head
// no frame can have (an unknown kind, an empty payload). Only the heads are
// read, through a window, so the scan costs one read per 64 KiB of small
// frames and one per large frame. Reaching `size` is the clean case; any
// other end is looked at frame by frame (walk_journal).
Result<uint64_t> find_whole_frames_end(File& file, uint64_t size) {
  constexpr size_t kWindow = 64 * 1024;
  std::string window;
  uint64_t window_start = 0;
  uint64_t p = kJournalHeaderSize;
  while (p < size && size - p >= kFrameHeadSize) {
    if (p < window_start || p + kFrameHeadSize > window_start + window.size()) {
      window.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, size - p)));
      auto got = file.read_at(p, window.data(), window.size());
      if (!got.ok()) return got.status();
      window.resize(*got);
      window_start = p;
      if (*got < kFrameHeadSize) break;
    }
    const char* head = window.data() + (p - window_start);
    const uint32_t n = get_le<uint32_t>(head + 1);
    if (!journal_kind_known(static_cast<uint8_t>(head[0])) || n == 0) break;
    if (n > size - p - kFrameHeadSize) break;
    p += kFrameHeadSize + n;
  }
  return p;
}

}  // namespace

Result<Record> decode_record_payload(std::string_view payload) {
  return deserialize_record_slice(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

CognitiveStore::CognitiveStore(const fs::path& dir, StoreKey key, Env& env)
    : dir_(dir),
      journal_path_(dir / kJournalFileName),
      snapshot_path_(dir / kSnapshotFileName),
      key_(std::move(key)),
      env_(env),
      records_checkpoint_path_(dir / kRecordsCheckpointFileName) {}

CognitiveStore::~CognitiveStore() {
  std::lock_guard<std::mutex> g(writer_mu_);
  if (writer_) {
    (void)writer_->flush_buffer();
    (void)writer_->file().close();
  }
}

Result<std::unique_ptr<CognitiveStore>> CognitiveStore::open(const fs::path& dir, StoreKey key, Env& env) {
  auto s = open_for_replay(dir, std::move(key), env);
  if (!s.ok()) return s.status();
  auto end = (*s)->whole_frames_end();
  if (!end.ok()) return end.status();
  if (auto changed = (*s)->finish_open(*end); !changed.ok()) return changed.status();
  return s;
}

Result<std::unique_ptr<CognitiveStore>> CognitiveStore::open_for_replay(const fs::path& dir, StoreKey key,
                                                                        Env& env) {
  std::unique_ptr<CognitiveStore> s(new CognitiveStore(dir, std::move(key), env));
  const std::string shown = s->journal_path_.string();
  auto opened = [&]() -> Status {
    const bool keyed = s->key_ != nullptr;
    std::string header(kJournalMagic);
    header.push_back(static_cast<char>(journal_flags(keyed)));
    if (!env.exists(s->journal_path_)) {
      s->journal_created_ = true;
      // Created through a scratch file and a rename, so a crash can never
      // leave a journal without its header behind.
      VESK_RETURN_IF_ERROR(replace_file_via(dir / kJournalTempFileName, s->journal_path_, header, env));
    }
    auto file = env.open(s->journal_path_, OpenMode::kReadWrite);
    if (!file.ok()) return file.status();
    auto size = (*file)->size();
    if (!size.ok()) return size.status();
    if (*size < kJournalHeaderSize) {
      // No frame can sit behind a header that is not whole: a file holding
      // only the start of the magic is one whose creation a crash cut short
      // (a writer that wrote the header in place), and it holds nothing to
      // lose. Its header is written anew, the same way a new journal's is.
      std::string held(static_cast<size_t>(*size), '\0');
      VESK_RETURN_IF_ERROR((*file)->read_exact_at(0, held.data(), held.size()));
      if (!kJournalMagic.starts_with(held)) return Status::OS(shown + ": Unsupported cognitive journal format");
      (void)(*file)->close();
      VESK_RETURN_IF_ERROR(replace_file_via(dir / kJournalTempFileName, s->journal_path_, header, env));
      s->header_rewritten_ = *size;
      s->journal_created_ = true;
      file = env.open(s->journal_path_, OpenMode::kReadWrite);
      if (!file.ok()) return file.status();
      size = (*file)->size();
      if (!size.ok()) return size.status();
    }
    char found[kJournalHeaderSize];
    VESK_RETURN_IF_ERROR((*file)->read_exact_at(0, found, sizeof found));
    const auto flags = static_cast<uint8_t>(found[4]);
    if (std::string_view(found, 4) != kJournalMagic ||
        (flags != kJournalFlagsPlain && flags != kJournalFlagsKeyed)) {
      return Status::OS(shown + ": Unsupported cognitive journal format");
    }
    if ((flags == kJournalFlagsKeyed) != keyed) {
      return Status::OS(shown +
                        ": Cognitive journal encryption mode mismatch; password or explicit migration required");
    }
    s->opening_ = std::move(file).value();
    s->opening_size_ = *size;
    return Status::Ok();
  }();
  if (!opened.ok()) return opened.as(ErrorKind::OS);
  return s;
}

Result<uint64_t> CognitiveStore::whole_frames_end() const {
  if (!opening_) return os_error(EBADF);
  auto end = find_whole_frames_end(*opening_, opening_size_);
  if (!end.ok()) return end.status().as(ErrorKind::OS);
  return end;
}

Result<uint64_t> CognitiveStore::whole_frames_end(const LoadedState& loaded) const {
  if (opening_ && loaded.heads_end == opening_size_) return opening_size_;
  return whole_frames_end();
}

Result<bool> CognitiveStore::finish_open(uint64_t whole_end) {
  if (!opening_) return os_error(EBADF);
  std::unique_ptr<File> file = std::move(opening_);
  const uint64_t size = opening_size_;
  bool changed = false;
  auto opened = [&]() -> Status {
    uint64_t append_at = whole_end;
    if (whole_end < size) {
      // The heads do not lead to the end: a torn tail, or damage somewhere.
      // Anything left behind the last whole frame must go before appending:
      // replay stops or resynchronises there, and a frame appended behind it
      // could be swallowed by a damaged length.
      auto walk = walk_journal(*file, kJournalHeaderSize, size, nullptr);
      if (!walk.ok()) return walk.status();
      if (walk->skipped.empty() && walk->tail != JournalWalk::Tail::Damaged) {
        if (walk->good_end < size) {
          changed = true;
          VESK_RETURN_IF_ERROR(file->truncate(walk->good_end));
          VESK_RETURN_IF_ERROR(file->sync());
        }
        append_at = walk->good_end;
      } else {
        changed = true;
        VESK_RETURN_IF_ERROR(repair_damage(*file, size, *walk));
        (void)file->close();
        auto reopened = env_.open(journal_path_, OpenMode::kReadWrite);
        if (!reopened.ok()) return reopened.status();
        file = std::move(reopened).value();
        auto repaired = file->size();
        if (!repaired.ok()) return repaired.status();
        append_at = *repaired;
      }
    }
    writer_ = std::make_unique<BufferedWriter>(std::move(file), append_at, kBufferSize);
    writer_->set_write_behind(BufferedWriter::kWriteBehindBytes);
    return Status::Ok();
  }();
  // A journal cut or mended is loaded again whole; the close writes the
  // records checkpoint anew, and the open settles the file it took. Its
  // records are then no session's to check.
  if (changed) {
    if (records_checkpoint_covered_.exchange(0) != 0) records_checkpoint_unused_ = true;
    std::lock_guard<std::mutex> g(check_mu_);
    check_.reset();
  }
  if (!opened.ok()) return opened.as(ErrorKind::OS);
  return changed;
}

Result<std::string> CognitiveStore::stored_form(std::string_view payload) const {
  VESK_RETURN_IF_ERROR(check_frame_payload(payload));
  return seal_payload(key_.get(), payload);
}

Status CognitiveStore::append_cognitive_frame(FrameKind kind, std::string_view payload, bool force) {
  const Frame frame{kind, payload};
  return append_cognitive_frames(std::span(&frame, 1), force);
}

Status CognitiveStore::append_cognitive_frames(std::span<const Frame> frames, bool force) {
  std::shared_ptr<RecordsCheckpointCheck> check = records_check();
  if (check) {
    // The records the frames write whole, checked first.
    std::vector<std::string> ids;
    for (const Frame& f : frames) ids_written_whole(f.kind, f.payload, ids);
    VESK_RETURN_IF_ERROR(vouch_for(std::vector<std::string_view>(ids.begin(), ids.end())));
  }
  VESK_RETURN_IF_ERROR(write_frames(frames, force));
  if (check) {
    for (const Frame& f : frames) {
      if (f.kind == FrameKind::kRecordRemove && f.payload.size() >= kFrameIdSize) {
        check->forget(decode_utf8_lossy(f.payload.substr(0, kFrameIdSize)));
      } else if (f.kind == FrameKind::kMutationBatch) {
        auto batch = parse_mutation_batch(f.payload);
        if (batch.ok()) {
          for (const std::string& id : batch->deletions) check->forget(id);
        }
      }
    }
  }
  return Status::Ok();
}

Status CognitiveStore::write_frames(std::span<const Frame> frames, bool force) {
  // No text of a removed record stays in the records checkpoint.
  if (std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.kind == FrameKind::kRecordRemove; })) {
    (void)drop_records_checkpoint();
  }
  // A plain payload is written from the caller's bytes: a maintenance batch
  // can be hundreds of megabytes, and each copy of it costs as much as the
  // write. Only a sealed payload is a new string.
  std::vector<std::string> sealed;
  std::vector<std::string_view> stored;
  sealed.reserve(frames.size());
  stored.reserve(frames.size());
  for (const Frame& f : frames) {
    if (key_) {
      auto s = stored_form(f.payload);
      if (!s.ok()) return s.status();
      sealed.push_back(std::move(s).value());
      stored.push_back(sealed.back());
    } else {
      VESK_RETURN_IF_ERROR(check_frame_payload(f.payload));
      stored.push_back(f.payload);
    }
  }
  std::string heads;
  for (size_t i = 0; i < frames.size(); ++i) append_frame_head(heads, static_cast<uint8_t>(frames[i].kind), stored[i]);

  std::lock_guard<std::mutex> g(writer_mu_);
  if (!writer_) return closed_error();
  const uint64_t mark = writer_->position();
  Status st = Status::Ok();
  for (size_t i = 0; i < frames.size() && st.ok(); ++i) {
    st = writer_->write(std::string_view(heads).substr(i * kFrameHeadSize, kFrameHeadSize));
    if (st.ok()) st = writer_->write(stored[i]);
  }
  if (st.ok()) st = writer_->flush_buffer();
  if (st.ok() && force) st = writer_->file().sync();
  if (!st.ok()) {
    // Whatever part of the frames reached the file goes, so a caller that
    // undoes its change on this error never sees it come back at replay.
    if (!writer_->rollback(mark).ok()) {
      (void)writer_->file().close();
      writer_.reset();
    }
  }
  return st;
}

Status CognitiveStore::log_record_batch(std::span<const Record> records) {
  if (records.empty()) return Status::Ok();
  VESK_RETURN_IF_ERROR(vouch_for_records(records, [](const Record& r) -> const std::string& { return r.id; }));
  std::string json;
  serialize_record_array(records, json);
  const Frame frame{FrameKind::kRecordBatch, json};
  return write_frames(std::span(&frame, 1), true);
}

Status CognitiveStore::log_record_mutations(std::span<const Record> upserts, std::span<const std::string> deletions) {
  if (upserts.empty() && deletions.empty()) return Status::Ok();
  VESK_RETURN_IF_ERROR(vouch_for_records(upserts, [](const Record& r) -> const std::string& { return r.id; }));
  if (!deletions.empty()) (void)drop_records_checkpoint();
  std::string json;
  serialize_mutation_batch(upserts, deletions, json);
  const Frame frame{FrameKind::kMutationBatch, json};
  VESK_RETURN_IF_ERROR(write_frames(std::span(&frame, 1), true));
  forget_removed(deletions);
  std::lock_guard<std::mutex> g(writer_mu_);
  note_batch_locked(json.size(), upserts.size());
  return Status::Ok();
}

Status CognitiveStore::log_record_mutations_of(std::span<const Record* const> upserts,
                                               std::span<const std::string> deletions,
                                               std::span<const RecordPatch> patches) {
  if (upserts.empty() && deletions.empty()) return log_record_patches(patches);
  VESK_RETURN_IF_ERROR(vouch_for_records(upserts, [](const Record* r) -> const std::string& { return r->id; }));
  Status written = write_mutations_of(upserts, deletions, patches, [&](const TextPieceSink& sink) {
    return stream_mutation_batch(upserts, deletions, sink);
  });
  if (written.ok()) forget_removed(deletions);
  return written;
}

Status CognitiveStore::log_record_mutation_batches(std::span<const MutationBatchOf> batches) {
  std::vector<const Record*> upserts;
  std::vector<std::string> deletions;
  for (const MutationBatchOf& b : batches) {
    if (b.upserts.empty() && b.deletions.empty()) return Status::Runtime("A mutation batch holds no record");
    upserts.insert(upserts.end(), b.upserts.begin(), b.upserts.end());
    deletions.insert(deletions.end(), b.deletions.begin(), b.deletions.end());
  }
  if (batches.empty()) return Status::Ok();
  VESK_RETURN_IF_ERROR(vouch_for_records(std::span<const Record* const>(upserts),
                                         [](const Record* r) -> const std::string& { return r->id; }));
  if (!deletions.empty()) (void)drop_records_checkpoint();
  // Each batch's text whole (write_frames seals or checks each payload):
  // the batches this is for are a few records each.
  std::vector<std::string> payloads;
  payloads.reserve(2 * batches.size());
  std::vector<Frame> frames;
  frames.reserve(2 * batches.size());
  for (const MutationBatchOf& b : batches) {
    serialize_mutation_batch(b.upserts, b.deletions, payloads.emplace_back());
    frames.push_back({FrameKind::kMutationBatch, payloads.back()});
    if (!b.patches.empty()) {
      serialize_record_patches(b.patches, payloads.emplace_back());
      frames.push_back({FrameKind::kRecordPatches, payloads.back()});
    }
  }
  VESK_RETURN_IF_ERROR(write_frames(frames, true));
  {
    std::lock_guard<std::mutex> g(writer_mu_);
    size_t at = 0;
    for (const MutationBatchOf& b : batches) {
      note_batch_locked(payloads[at].size(), b.upserts.size());
      at += b.patches.empty() ? 1 : 2;
    }
  }
  forget_removed(deletions);
  return Status::Ok();
}

Status CognitiveStore::write_mutations_of(std::span<const Record* const> upserts,
                                          std::span<const std::string> deletions,
                                          std::span<const RecordPatch> patches,
                                          const std::function<bool(const TextPieceSink&)>& payload) {
  if (!deletions.empty()) (void)drop_records_checkpoint();
  std::string patch_json;
  if (!patches.empty()) serialize_record_patches(patches, patch_json);
  if (key_) {
    // A sealed payload is sealed whole.
    std::string json;
    (void)payload([&json](std::string_view piece, uint32_t) {
      json.append(piece);
      return true;
    });
    const Frame frames[] = {{FrameKind::kMutationBatch, json}, {FrameKind::kRecordPatches, patch_json}};
    VESK_RETURN_IF_ERROR(write_frames(std::span(frames, patches.empty() ? 1 : 2), true));
    std::lock_guard<std::mutex> g(writer_mu_);
    note_batch_locked(json.size(), upserts.size());
    return Status::Ok();
  }
  if (!patches.empty()) VESK_RETURN_IF_ERROR(check_frame_payload(patch_json));
  constexpr auto kKind = static_cast<uint8_t>(FrameKind::kMutationBatch);
  std::lock_guard<std::mutex> g(writer_mu_);
  if (!writer_) return closed_error();
  const uint64_t mark = writer_->position();
  std::string head;
  head.push_back(static_cast<char>(kKind));
  put_le<uint32_t>(&head, std::numeric_limits<uint32_t>::max());
  put_le<uint32_t>(&head, 0);
  Status st = writer_->write(head);
  uint64_t size = 0;
  uint32_t crc = 0;
  auto write_piece = [&](std::string_view piece, uint32_t piece_crc) {
    size += piece.size();
    if (size > kMaxPlainPayload) {
      st = Status::Runtime("Cognitive frame payload too large");
      return false;
    }
    st = writer_->write(piece);
    if (!st.ok()) return false;
    crc = static_cast<uint32_t>(::crc32_combine(crc, piece_crc, static_cast<z_off_t>(piece.size())));
    return true;
  };
  try {
    if (st.ok()) (void)payload(write_piece);
  } catch (...) {
    if (!writer_->rollback(mark).ok()) {
      (void)writer_->file().close();
      writer_.reset();
    }
    throw;
  }
  if (st.ok()) st = writer_->flush_buffer();
  if (st.ok()) {
    head.clear();
    head.push_back(static_cast<char>(kKind));
    put_le<uint32_t>(&head, static_cast<uint32_t>(size));
    put_le<uint32_t>(&head, crc);
    st = writer_->file().write_at(mark, head);
  }
  if (st.ok() && !patches.empty()) {
    // Behind the batch, whose head is now whole.
    std::string patch_head;
    append_frame_head(patch_head, static_cast<uint8_t>(FrameKind::kRecordPatches), patch_json);
    st = writer_->write(patch_head);
    if (st.ok()) st = writer_->write(patch_json);
    if (st.ok()) st = writer_->flush_buffer();
  }
  if (st.ok()) st = writer_->file().sync();
  if (st.ok()) {
    note_batch_locked(size, upserts.size());
    note_large_batch_locked(mark, upserts.size());
  }
  if (!st.ok()) {
    // As append_cognitive_frames: whatever part reached the file goes.
    if (!writer_->rollback(mark).ok()) {
      (void)writer_->file().close();
      writer_.reset();
    }
  }
  return st;
}

namespace {

// The CRC-32 of `n` zero bytes, from those of shorter runs (O(log n)).
uint32_t crc32_of_zeros(uint64_t n) {
  uint32_t result = 0;  // of nothing
  uint32_t run = crc32_ieee(std::string_view("\0", 1));
  uint64_t run_length = 1;
  for (uint64_t left = n; left > 0; left >>= 1) {
    if (left & 1) result = static_cast<uint32_t>(::crc32_combine(result, run, static_cast<z_off_t>(run_length)));
    run = static_cast<uint32_t>(::crc32_combine(run, run, static_cast<z_off_t>(run_length)));
    run_length <<= 1;
  }
  return result;
}

// Where a frame head's CRC lies: behind the kind and the length.
constexpr uint64_t kCrcInHead = 5;

void put_frame_head(std::string& out, uint8_t kind, uint64_t size, uint32_t crc) {
  out.push_back(static_cast<char>(kind));
  put_le<uint32_t>(&out, static_cast<uint32_t>(size));
  put_le<uint32_t>(&out, crc);
}

std::string le32(uint32_t v) {
  std::string out;
  put_le<uint32_t>(&out, v);
  return out;
}

}  // namespace

Status CognitiveStore::reserve_record_mutations_of(std::span<const Record* const> upserts, RecordTextBlocks text,
                                                   std::span<const std::string> deletions,
                                                   std::span<const RecordPatch> patches,
                                                   std::unique_ptr<ReservedBatch>& reserved,
                                                   std::optional<CompactInstead> instead) {
  reserved.reset();
  if (upserts.empty() && deletions.empty()) return log_record_patches(patches);
  VESK_RETURN_IF_ERROR(vouch_for_records(upserts, [](const Record* r) -> const std::string& { return r->id; }));
  // A compaction writes the batch only when it gives the replay's bytes:
  // every record reads back as it is, the patch list reads, and no record
  // goes both whole and as a patch.
  std::vector<RecordPatch> patches_read;
  if (instead && !upserts.empty()) {
    std::atomic<bool> readable{true};
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, upserts.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i < r.end() && readable.load(std::memory_order_relaxed); ++i)
          if (non_finite_field(*upserts[i]) || !validate_held_record(*upserts[i]).ok()) readable = false;
      });
    });
    if (!readable) instead.reset();
  }
  if (instead && !patches.empty()) {
    std::string plain;
    serialize_record_patches(patches, plain);
    Result<std::vector<RecordPatch>> read = parse_record_patches(plain);
    StringSet patched;
    if (read.ok()) {
      for (const RecordPatch& p : *read) patched.insert(p.record_id);
      patches_read = std::move(read).value();
    }
    const auto also_patched = [&](const Record* r) { return patched.contains(r->id); };
    if (!read.ok() || std::any_of(upserts.begin(), upserts.end(), also_patched)) instead.reset();
  }
  // The batch written whole from the records, for when no room can be
  // reserved.
  auto write_whole = [&]() -> Status {
    Status written = write_mutations_of(upserts, deletions, patches, [&](const TextPieceSink& sink) {
      return stream_mutation_batch(upserts, deletions, sink);
    });
    if (written.ok()) forget_removed(deletions);
    return written;
  };
  // The payload's length, from the blocks' lengths counted beforehand.
  const uint64_t plain = mutation_batch_size(text, deletions);
  if (plain > kMaxPlainPayload) return Status::Runtime("Cognitive frame payload too large");
  const uint64_t stored = key_ ? kSealMagic.size() + plain + kEncryptionOverhead : plain;
  // The patch list's stored form, made once: a plain one is its text.
  std::string patch_stored;
  uint32_t patches_crc = 0;
  if (!patches.empty()) {
    serialize_record_patches(patches, patch_stored);
    if (key_) {
      Result<std::string> s = stored_form(patch_stored);
      if (!s.ok()) return s.status();
      patch_stored = std::move(s).value();
    } else {
      VESK_RETURN_IF_ERROR(check_frame_payload(patch_stored));
    }
    patches_crc = crc32_ieee(patch_stored);
  }
  if (!deletions.empty()) (void)drop_records_checkpoint();
  auto batch = std::unique_ptr<ReservedBatch>(new ReservedBatch(*this));
  batch->stored_size_ = stored;
  batch->plain_size_ = plain;
  batch->placeholder_ = ~crc32_of_zeros(stored);
  batch->text_ = std::move(text);
  batch->deletions_.assign(deletions.begin(), deletions.end());
  batch->records_ = upserts.size();
  std::unique_lock<std::mutex> g(writer_mu_);
  if (!writer_) return closed_error();
  if (compacting_) {
    g.unlock();
    return write_whole();
  }
  if (instead && reserved_in_flight_ == 0) {
    VESK_RETURN_IF_ERROR(writer_->flush_buffer());
    const uint64_t cut = writer_->position();
    const uint64_t room =
        kFrameHeadSize + stored + (patches.empty() ? 0 : kFrameHeadSize + patch_stored.size());
    if (grown_past_line(cut + room, batch_record_bytes_ + plain, batch_records_ + upserts.size(),
                        instead->live_records)) {
      std::unique_lock<std::mutex> c(compaction_mu_, std::try_to_lock);
      if (c.owns_lock()) {
        batch->instead_ = std::move(instead);
        batch->compaction_ = std::move(c);
        batch->cut_ = cut;
        batch->patches_ = std::move(patches_read);
        compacting_ = true;
        batch->in_flight_ = true;
        ++reserved_in_flight_;
        reserved = std::move(batch);
        return Status::Ok();
      }
    }
  }
  // Its own handle: the writer's goes when a failed cut-back closes it.
  Result<std::unique_ptr<File>> file = env_.open(journal_path_, OpenMode::kReadWrite);
  if (!file.ok()) return file.status();
  batch->file_ = std::move(file).value();
  VESK_RETURN_IF_ERROR(writer_->flush_buffer());
  const uint64_t mark = writer_->position();
  // The room holds the batch's frame and, behind it, the patch list's.
  const uint64_t room = kFrameHeadSize + stored + (patches.empty() ? 0 : kFrameHeadSize + patch_stored.size());
  if (Status allocated = batch->file_->allocate(mark, room); !allocated.ok()) {
    if (allocated.os_errno() != EOPNOTSUPP) return allocated;
    g.unlock();
    return write_whole();
  }
  std::string head;
  put_frame_head(head, static_cast<uint8_t>(FrameKind::kMutationBatch), stored, batch->placeholder_);
  Status st = writer_->write(head);
  if (st.ok()) st = writer_->flush_buffer();
  if (!st.ok()) {
    // As append_cognitive_frames: whatever part reached the file goes.
    if (!writer_->rollback(mark).ok()) {
      (void)writer_->file().close();
      writer_.reset();
    }
    return st;
  }
  writer_->reposition(mark + room);
  batch->head_at_ = mark;
  batch->room_end_ = mark + room;
  if (!patches.empty()) {
    batch->patches_at_ = mark + kFrameHeadSize + stored;
    batch->patches_crc_ = patches_crc;
    put_frame_head(batch->patch_head_, static_cast<uint8_t>(FrameKind::kRecordPatches), patch_stored.size(),
                   ~batch->patches_crc_);
    batch->patch_payload_ = std::move(patch_stored);
  }
  batch->in_flight_ = true;
  ++reserved_in_flight_;
  reserved = std::move(batch);
  return Status::Ok();
}

void CognitiveStore::vouch_ahead(std::span<const Record* const> upserts) {
  (void)vouch_for_records(upserts, [](const Record* r) -> const std::string& { return r->id; });
}

CognitiveStore::ReservedBatch::~ReservedBatch() {
  if (in_flight_) finish(false);
}

Status CognitiveStore::ReservedBatch::write_payload(uint32_t& crc, uint64_t held_back) {
  const uint64_t at = head_at_ + kFrameHeadSize;
  const uint64_t end = stored_size_ - held_back;
  // The text's blocks are made on the threads of an arena of their own:
  // their maker may hold a lock while it waits for them, and a thread of
  // the shared pool that waits elsewhere while holding a lock that maker
  // needs must not be the one to run them.
  tbb::task_arena arena(tbb::this_task_arena::max_concurrency());
  bool made = true;
  const Status changed = Status::Runtime("Cognitive frame payload changed its length");
  if (store_.key_) {
    // A sealed payload is sealed whole.
    std::string json;
    json.reserve(plain_size_);
    arena.execute([&] {
      (void)stream_mutation_batch_of(
          text_, deletions_,
          [&json](std::string_view piece, uint32_t) {
            json.append(piece);
            return true;
          },
          &made);
    });
    if (!made || json.size() != plain_size_) return changed;
    Result<std::string> sealed = store_.stored_form(json);
    if (!sealed.ok()) return sealed.status();
    if (sealed->size() != stored_size_) return changed;
    crc = crc32_ieee(*sealed);
    if (held_back) last_byte_ = sealed->back();
    return file_->write_at(at, std::string_view(*sealed).substr(0, end));
  }
  // Piece by piece, each block written as soon as it and those before it
  // are made.
  Status st = Status::Ok();
  uint64_t written = 0, written_back = 0;
  crc = 0;
  arena.execute([&] {
    (void)stream_mutation_batch_of(
        text_, deletions_,
        [&](std::string_view piece, uint32_t piece_crc) {
          if (written + piece.size() > stored_size_) {
            st = changed;
            return false;
          }
          crc = static_cast<uint32_t>(::crc32_combine(crc, piece_crc, static_cast<z_off_t>(piece.size())));
          std::string_view part = piece;
          if (written + piece.size() > end) {
            last_byte_ = piece.back();
            part.remove_suffix(1);
          }
          st = file_->write_at(at + written, part);
          if (!st.ok()) return false;
          written += piece.size();
          // The device starts on what is written, so the force at the end has
          // little left to wait for.
          if (written - written_back >= BufferedWriter::kWriteBehindBytes) {
            file_->start_writeback(at + written_back, written - written_back);
            written_back = written;
          }
          return true;
        },
        &made);
  });
  if (st.ok() && (!made || written != stored_size_)) st = changed;
  return st;
}

Status CognitiveStore::ReservedBatch::complete() {
  if (!in_flight_) return Status::Runtime("A reserved batch is completed once");
  if (instead_) {
    Status st = Status::Ok();
    try {
      st = store_.compact_in_place_of(*this);
    } catch (const std::bad_alloc&) {
      st = Status::Runtime("Cognitive journal compaction could not be made: out of memory");
    }
    finish(st.ok());
    return st;
  }
  // The room's last byte goes last, behind the true CRCs: until it lands,
  // with nothing appended behind the room the last frame runs past the end
  // of the file (a torn tail, cut at the next open), and with frames behind
  // it that frame does not match its CRC. Either way a crash leaves the
  // batch and its patch list passed over, or the batch whole without them.
  uint32_t crc = 0;
  Status st = Status::Ok();
  try {
    st = write_payload(crc, patches_at_ ? 0 : 1);
  } catch (const std::bad_alloc&) {
    // A keyed payload is sealed whole, and each round of a plain one is
    // made in memory: with no room for it the batch is not written, and
    // the caller undoes the pass as for a failed write.
    st = Status::Runtime("Cognitive frame payload could not be made: out of memory");
  }
  uint64_t last_at = head_at_ + kFrameHeadSize + stored_size_ - 1;
  if (st.ok() && patches_at_) {
    // A patch list's payload is never empty: it holds a JSON array.
    last_byte_ = patch_payload_.back();
    last_at = *patches_at_ + kFrameHeadSize + patch_payload_.size() - 1;
    st = file_->write_at(*patches_at_, patch_head_);
    if (st.ok()) {
      st = file_->write_at(*patches_at_ + kFrameHeadSize,
                           std::string_view(patch_payload_).substr(0, patch_payload_.size() - 1));
    }
  }
  bool crc_written = false;
  if (st.ok()) {
    st = file_->write_at(head_at_ + kCrcInHead, le32(crc));
    crc_written = st.ok();
  }
  if (st.ok() && patches_at_) st = file_->write_at(*patches_at_ + kCrcInHead, le32(patches_crc_));
  if (st.ok()) st = file_->write_at(last_at, std::string_view(&last_byte_, 1));
  if (st.ok()) st = file_->sync();
  if (!st.ok() && crc_written) {
    // The batch is to be undone: its frames must not apply at a replay
    // (best effort; the write that failed may be the disk's last).
    (void)file_->write_at(head_at_ + kCrcInHead, le32(placeholder_));
    if (patches_at_) (void)file_->write_at(*patches_at_ + kCrcInHead, le32(~patches_crc_));
    (void)file_->sync();
  }
  finish(st.ok());
  return st;
}

void CognitiveStore::ReservedBatch::finish(bool written) {
  in_flight_ = false;
  if (file_) (void)file_->close();
  {
    std::lock_guard<std::mutex> g(store_.writer_mu_);
    if (instead_) {
      // No room was reserved: nothing to take back.
      store_.compacting_ = false;
      if (written) store_.note_batch_locked(plain_size_, records_);
    } else if (written) {
      store_.note_batch_locked(plain_size_, records_);
      store_.note_large_batch_locked(head_at_, records_);
    } else if (store_.writer_ && store_.writer_->position() == room_end_) {
      // Nothing was appended behind the room: it goes, as a failed append's
      // bytes go, and the journal is as it was before the batch.
      if (!store_.writer_->rollback(head_at_).ok()) {
        (void)store_.writer_->file().close();
        store_.writer_.reset();
      }
    }
    --store_.reserved_in_flight_;
  }
  store_.reserved_done_.notify_all();
  if (compaction_.owns_lock()) compaction_.unlock();
  if (written) store_.forget_removed(deletions_);
}

void CognitiveStore::wait_for_reserved(std::unique_lock<std::mutex>& g) const {
  reserved_done_.wait(g, [this] { return reserved_in_flight_ == 0; });
}

Status CognitiveStore::log_record_patches(std::span<const RecordPatch> patches) {
  if (patches.empty()) return Status::Ok();
  std::string json;
  serialize_record_patches(patches, json);
  // A patch carries what its writer sets on a record, nothing of the rest:
  // no check needed.
  const Frame frame{FrameKind::kRecordPatches, json};
  return write_frames(std::span(&frame, 1), true);
}

std::shared_ptr<RecordsCheckpointCheck> CognitiveStore::records_check() const {
  std::lock_guard<std::mutex> g(check_mu_);
  // Every record checked: what the check kept (and the journal file it
  // held open) goes.
  if (check_ && !check_->pending()) check_.reset();
  return check_;
}

void CognitiveStore::forget_removed(std::span<const std::string> ids) {
  if (ids.empty()) return;
  if (std::shared_ptr<RecordsCheckpointCheck> check = records_check()) {
    for (const std::string& id : ids) check->forget(id);
  }
}

Status CognitiveStore::vouch_for(std::span<const std::string_view> ids) {
  std::shared_ptr<RecordsCheckpointCheck> check = records_check();
  if (!check || ids.empty()) return Status::Ok();
  switch (check->check(ids)) {
    case RecordsCheckpointCheck::Outcome::kBorneOut:
      return Status::Ok();
    case RecordsCheckpointCheck::Outcome::kRefused:
      return refused_error();
    case RecordsCheckpointCheck::Outcome::kSettle:
      break;
  }
  {
    // Nothing to write to: the append says so, and nothing is replayed.
    std::lock_guard<std::mutex> g(writer_mu_);
    if (!writer_) return Status::Ok();
  }
  // One settlement at a time: a second finds nothing left to settle.
  std::lock_guard<std::mutex> one(settle_mu_);
  LoadedState at_cover;
  VESK_RETURN_IF_ERROR(replay_into(at_cover.records, kJournalHeaderSize, at_cover, check->covered(), nullptr,
                                   nullptr, &check->journal()));
  const std::vector<std::string> refused = check->settle(at_cover.records, has_damage(at_cover));
  release_in_background(std::move(at_cover));
  // Refused only when a record of this write is one of them.
  auto outcome = [&] {
    return check->check(ids) == RecordsCheckpointCheck::Outcome::kBorneOut ? Status::Ok() : refused_error();
  };
  if (refused.empty()) return outcome();
  // The journal's copy of each, as it stands now, for the store to load.
  Result<LoadedState> now = load_cognitive_state();
  if (!now.ok()) return now.status();
  Reload reload;
  for (const std::string& id : refused) {
    if (const Record* r = now->records.find_value(id)) {
      reload.records.push_back(*r);
    } else {
      reload.gone.push_back(id);
    }
  }
  release_in_background(std::move(now).value());
  // Not to be taken again, nor thrown away: it may be the only copy of
  // what damage took from the journal.
  records_checkpoint_covered_ = 0;
  std::string kept;
  if (env_.exists(records_checkpoint_path_)) {
    Result<fs::path> moved = move_aside_as_damaged(records_checkpoint_path_, env_);
    if (moved.ok()) {
      kept = ", kept as " + moved->filename().string() + ",";
    } else {
      (void)drop_records_checkpoint();
    }
  }
  {
    std::lock_guard<std::mutex> g(reload_mu_);
    if (!reload_) reload_.emplace();
    for (Record& r : reload.records) reload_->records.push_back(std::move(r));
    for (std::string& id : reload.gone) reload_->gone.push_back(std::move(id));
  }
  std::string detail = std::string(kRecordsCheckpointFileName) + ": " + std::to_string(refused.size()) +
                       (refused.size() == 1 ? " record" : " records") +
                       " it gave the journal does not bear out (the first: " + refused.front() + "); the file" +
                       kept + " is not taken again, and the journal's copies were loaded in their place";
  {
    std::lock_guard<std::mutex> g(notices_mu_);
    notices_.push_back(Notice{"checkpoint", records_checkpoint_path_, std::move(detail)});
  }
  return outcome();
}

std::optional<CognitiveStore::Reload> CognitiveStore::take_reload() {
  std::lock_guard<std::mutex> g(reload_mu_);
  return std::exchange(reload_, std::nullopt);
}

bool CognitiveStore::reload_pending() const {
  std::lock_guard<std::mutex> g(reload_mu_);
  return reload_.has_value();
}

void CognitiveStore::reloaded_from_journal() {
  if (std::shared_ptr<RecordsCheckpointCheck> check = records_check()) check->reloaded();
}

bool CognitiveStore::unchecked_from_records_checkpoint(std::string_view id) const {
  std::shared_ptr<RecordsCheckpointCheck> check = records_check();
  return check && check->unchecked(id);
}

std::optional<CognitiveStore::SnapshotHead> CognitiveStore::snapshot_head(uint64_t journal_size) const {
  if (!env_.exists(snapshot_path_)) return std::nullopt;
  auto file = env_.open(snapshot_path_, OpenMode::kRead);
  if (!file.ok()) return std::nullopt;
  char head[kSnapshotHeaderSize];
  auto got = (*file)->read_at(0, head, sizeof head);
  if (!got.ok() || *got != sizeof head || std::string_view(head, 4) != kSnapshotMagic) return std::nullopt;
  SnapshotHead out{get_le<uint64_t>(head + 5), get_le<uint32_t>(head + 13)};
  // A covered length inside the journal header cannot come from a compaction.
  if (out.covered < kJournalHeaderSize || out.covered > journal_size) return std::nullopt;
  return out;
}

std::optional<uint64_t> CognitiveStore::read_snapshot(uint64_t journal_size, SnapshotPieceSink& sink) const {
  const std::optional<SnapshotHead> head = snapshot_head(journal_size);
  if (!head) return std::nullopt;
  const uint64_t covered = head->covered;
  const uint32_t count = head->count;
  auto file = env_.open(snapshot_path_, OpenMode::kRead);
  if (!file.ok()) return std::nullopt;
  auto size = (*file)->size();
  if (!size.ok()) return std::nullopt;
  // Read a megabyte at a time: the entries are a few kilobytes each, and
  // the store's usual buffer took a system call for every two or three of
  // them (a tenth of a second to read a snapshot of 350 MB).
  static constexpr size_t kReadBytes = size_t{1} << 20;
  BufferedReader in(**file, kSnapshotHeaderSize, kReadBytes);
  auto read_exact = [&](char* dst, size_t n) {
    auto got = in.read(dst, n);
    return got.ok() && *got == n;
  };

  // The entries are read a piece of some megabytes at a time; each piece's
  // entries are unsealed and read on every core, then taken in the
  // snapshot's order. The next piece is read from the file meanwhile (two
  // pieces are held at most).
  static constexpr size_t kPieceBytes = size_t{8} << 20;
  struct Piece {
    std::string bytes;
    std::vector<std::pair<size_t, size_t>> entries;  // (start, length) in `bytes`
    // Each entry is the payload of one of the kind-1 frames the snapshot
    // covers, in their order: where that frame starts.
    std::vector<uint64_t> frame_at;
    bool whole = true;  // every entry read
  };
  uint32_t next_entry = 0;
  uint64_t next_frame = kJournalHeaderSize;
  auto read_piece = [&](Piece& p) {
    p.bytes.clear();
    p.entries.clear();
    p.frame_at.clear();
    p.whole = true;
    for (; next_entry < count && p.bytes.size() < kPieceBytes; ++next_entry) {
      char len[4];
      if (!read_exact(len, sizeof len)) return void(p.whole = false);
      const uint32_t m = get_le<uint32_t>(len);
      // Checked against the bytes left before anything is allocated.
      if (m > *size - in.position()) return void(p.whole = false);
      const size_t at = p.bytes.size();
      p.bytes.resize(at + m);
      if (!read_exact(p.bytes.data() + at, m)) return void(p.whole = false);
      p.entries.emplace_back(at, m);
      p.frame_at.push_back(next_frame);
      next_frame += kFrameHeadSize + m;
    }
  };
  std::array<Piece, 2> pieces;
  bool taken = true;
  tbb::this_task_arena::isolate([&] {
    tbb::task_group reading;
    read_piece(pieces[0]);
    for (size_t turn = 0; taken && !pieces[turn].entries.empty(); turn ^= 1) {
      const Piece& piece = pieces[turn];
      if (!piece.whole) {
        taken = false;
        break;
      }
      Piece& next = pieces[turn ^ 1];
      reading.run([&] { read_piece(next); });
      sink.start_piece(piece.entries.size());
      std::atomic<bool> unsealed_all{true};
      tbb::parallel_for(tbb::blocked_range<size_t>(0, piece.entries.size(), 16),
                        [&](const tbb::blocked_range<size_t>& range) {
                          // A plain store's entries are read where they lie.
                          std::string unsealed;
                          for (size_t e = range.begin(); e != range.end(); ++e) {
                            const std::string_view stored(piece.bytes.data() + piece.entries[e].first,
                                                          piece.entries[e].second);
                            auto plain = unseal_payload_view(key_.get(), stored, unsealed);
                            if (!plain.ok()) {
                              unsealed_all.store(false, std::memory_order_relaxed);
                              continue;
                            }
                            sink.read(e, *plain);
                          }
                        });
      if (!unsealed_all.load() || !sink.take_piece(piece.frame_at)) taken = false;
      reading.wait();
    }
    reading.wait();
  });
  if (!taken) return std::nullopt;
  // Fewer entries than the head counts: the snapshot was cut short.
  if (next_entry < count) return std::nullopt;
  return covered;
}

std::optional<uint64_t> CognitiveStore::load_snapshot(RecordMap& out, uint64_t journal_size, LoadedState& report,
                                                      RecordOriginSink* origins,
                                                      const JournalReplay::StandIn* stand_in,
                                                      uint64_t stand_in_before) const {
  if (stand_in && stand_in_before != UINT64_MAX) {
    const std::optional<SnapshotHead> head = snapshot_head(journal_size);
    if (!head || head->covered > stand_in_before) stand_in = nullptr;
  }
  // Each piece's records are decoded on every core, then put in the map in
  // the snapshot's order, so the map is what one thread reading them in
  // turn would make.
  struct Load final : SnapshotPieceSink {
    const JournalReplay::StandIn* stand_in;
    RecordMap records;
    std::vector<Result<Record>> decoded;
    // Told to the origins once the snapshot is taken whole.
    std::vector<std::pair<std::string, uint64_t>> written;
    bool note_origins = false;
    uint64_t invalid = 0;
    Status first_invalid;

    void start_piece(size_t entries) override { decoded.assign(entries, Result<Record>(Record())); }
    void read(size_t e, std::string_view plain) override {
      // A stand-in's id is all that is kept of it: the rest is not read.
      if (stand_in) {
        if (const auto id = writer_form_record_id(plain); id && (*stand_in)(*id)) {
          Record kept;
          kept.id = std::string(*id);
          decoded[e] = std::move(kept);
          return;
        }
      }
      // A record that does not read, or that no road of the store takes,
      // is left out and counted for the open's report.
      Result<Record> r = decode_record_payload(plain);
      if (r.ok()) {
        if (Status valid = validate_held_record(*r); !valid.ok()) r = std::move(valid);
      }
      if (r.ok() && stand_in && (*stand_in)(r->id)) {
        Record kept;
        kept.id = std::move(r->id);
        r = std::move(kept);
      }
      decoded[e] = std::move(r);
    }
    bool take_piece(std::span<const uint64_t> frame_at) override {
      for (size_t e = 0; e < decoded.size(); ++e) {
        Result<Record>& r = decoded[e];
        if (!r.ok()) {
          if (invalid++ == 0) first_invalid = r.status();
          continue;
        }
        if (note_origins) written.emplace_back(r->id, frame_at[e]);
        std::string id = r->id;
        records.insert_or_assign(std::move(id), std::move(r).value());
      }
      return true;
    }
  } load;
  load.stand_in = stand_in;
  load.note_origins = origins != nullptr;
  const std::optional<uint64_t> covered = read_snapshot(journal_size, load);
  if (!covered) return std::nullopt;
  out = std::move(load.records);
  if (origins) {
    for (const auto& [id, frame] : load.written) origins->wrote(id, frame);
  }
  report.invalid_snapshot_records = load.invalid;
  if (load.invalid) report.first_invalid = std::move(load.first_invalid);
  return covered;
}

Result<CognitiveStore::LoadedState> CognitiveStore::load_cognitive_state() const {
  {
    // A batch whose room is reserved reads as a frame to pass over until it
    // is written: the durable state is the journal with it.
    std::unique_lock<std::mutex> g(writer_mu_);
    wait_for_reserved(g);
  }
  return load_up_to(std::nullopt);
}

Result<CognitiveStore::LoadedState> CognitiveStore::load_for_rewrite(uint64_t cut,
                                                                    const JournalReplay::StandIn* stand_in,
                                                                    uint64_t stand_in_before,
                                                                    RecordOriginSink* later_writes) const {
  bool parted_unreadable = false;
  Result<LoadedState> loaded = load_up_to(cut, /*heads_known_whole=*/false, nullptr, &parted_unreadable, stand_in,
                                          stand_in_before, later_writes);
  if (loaded.ok() || !parted_unreadable) return loaded;
  return load_up_to(cut, /*heads_known_whole=*/false, nullptr, nullptr, stand_in, stand_in_before, later_writes);
}

namespace {

// The ids written whole by the frames at or after an offset.
class WrittenFrom final : public RecordOriginSink {
 public:
  explicit WrittenFrom(uint64_t from) : from_(from) {}
  void wrote(std::string_view id, uint64_t frame) override {
    if (frame >= from_) ids_.emplace(id);
  }
  void patched(std::string_view, uint64_t) override {}
  void removed(std::string_view) override {}
  const StringSet& ids() const { return ids_; }

 private:
  uint64_t from_;
  StringSet ids_;
};

}  // namespace

Result<CognitiveStore::LoadedState> CognitiveStore::load_rewritten_from(uint64_t cut, uint64_t from) const {
  // A record of a frame before `from` is kept as a stand-in holding its id,
  // in its place in the map, which the map's changes move as they would
  // move the record. A stand-in the load ends with is a record no frame
  // from `from` on wrote whole: the records of the frames before are not
  // all replaced, and only a whole read gives them.
  const JournalReplay::StandIn every = [](std::string_view) { return true; };
  WrittenFrom written(from);
  Result<LoadedState> loaded = load_for_rewrite(cut, &every, from, &written);
  if (!loaded.ok() || has_damage(*loaded)) return load_for_rewrite(cut);
  for (const auto& [id, record] : loaded->records) {
    if (!written.ids().contains(id)) return load_for_rewrite(cut);
  }
  return loaded;
}

void CognitiveStore::release_loaded_pages(uint64_t cut) const {
  // A compaction that fails after this leaves the files as they were; a
  // later read of them comes from the device.
  if (env_.exists(snapshot_path_)) {
    if (auto snapshot = env_.open(snapshot_path_, OpenMode::kRead); snapshot.ok()) {
      if (auto size = (*snapshot)->size(); size.ok()) (*snapshot)->release_cached(0, *size);
    }
  }
  if (auto journal = env_.open(journal_path_, OpenMode::kRead); journal.ok()) (*journal)->release_cached(0, cut);
}

Result<CognitiveStore::LoadedState> CognitiveStore::load_up_to(std::optional<uint64_t> end, bool heads_known_whole,
                                                               RecordOriginSink* origins, bool* parted_unreadable,
                                                               const JournalReplay::StandIn* stand_in,
                                                               uint64_t stand_in_before,
                                                               RecordOriginSink* later_writes) const {
  uint64_t journal_size;
  if (end) {
    journal_size = *end;
  } else {
    auto file = env_.open(journal_path_, OpenMode::kRead);
    if (!file.ok()) return file.status();
    auto size = (*file)->size();
    if (!size.ok()) return size.status();
    journal_size = *size;
  }
  LoadedState state;
  if (auto covered = load_snapshot(state.records, journal_size, state, origins, stand_in, stand_in_before)) {
    state.offset = *covered;
  }
  const Resume resume{state.offset, 0};
  VESK_RETURN_IF_ERROR(replay_into(state.records, state.offset, state, end, heads_known_whole ? &resume : nullptr,
                                   origins ? origins : later_writes, nullptr, parted_unreadable, stand_in,
                                   stand_in_before));
  return state;
}

Status CognitiveStore::replay_cognitive_log(RecordMap& records, uint64_t offset) const {
  {
    std::unique_lock<std::mutex> g(writer_mu_);
    wait_for_reserved(g);
  }
  LoadedState ignored;
  return replay_into(records, offset, ignored);
}

Status CognitiveStore::replay_into(RecordMap& records, uint64_t offset, LoadedState& report,
                                   std::optional<uint64_t> end, const Resume* resume, RecordOriginSink* origins,
                                   File* source, bool* parted_unreadable,
                                   const JournalReplay::StandIn* stand_in, uint64_t stand_in_before) const {
  std::unique_ptr<File> opened;
  if (!source) {
    auto file = env_.open(journal_path_, OpenMode::kRead);
    if (!file.ok()) return file.status();
    opened = std::move(file).value();
    source = opened.get();
  }
  // The length is taken once: frames appended meanwhile are not chased.
  auto size = source->size();
  if (!size.ok()) return size.status();
  if (end) *size = std::min(*size, *end);
  // Frames before `offset` are known whole when the replay starts at the
  // first frame or goes on from a state loaded otherwise.
  const bool whole_before = offset == kJournalHeaderSize || resume;
  if (resume) report.unsealed_frames = resume->unsealed;
  if (offset >= *size) {
    report.heads_clean_to = offset;
    if (resume && offset == *size) report.heads_end = offset;
    return Status::Ok();
  }
  // A read error is not damage: stopping there would drop the frames behind
  // it, and a later compaction would make that loss permanent. The frames'
  // payloads are read, and their CRCs checked, on the worker threads while
  // the walk goes on; they are applied in journal order. From the first
  // frame that is not well formed on (none, in a journal the open found
  // whole), the journal is walked frame by frame, passing over damage.
  auto read_error = [&](const Status& st) {
    return Status::OS(journal_path_.filename().string() + ": " + st.message());
  };
  // Isolated: a caller holding the store's locks (a compaction) runs only
  // the replay's own work while it waits, never another thread's task that
  // could want those locks.
  uint64_t unsealed = 0;
  Status unseal_error;
  const Status walked = tbb::this_task_arena::isolate([&]() -> Status {
    // A maintenance pass's batch (the size of every record's text) is left
    // unread by the walk and read from the file a part at a time.
    JournalReplay replay(records, report.removed_ids, key_.get(), origins, source,
                         /*check_parted_first=*/parted_unreadable == nullptr);
    replay.keep_as_stand_ins(stand_in, stand_in_before);
    auto heads = walk_journal_heads(
        *source, offset, *size,
        [&](const JournalFrameView& f) {
          replay.add(f, /*check_crc=*/true);
          return !replay.stopped();
        },
        static_cast<uint8_t>(FrameKind::kMutationBatch), kJournalReplayPartedBytes);
    replay.finish();
    if (!heads.ok()) return read_error(heads.status());
    if (parted_unreadable && replay.parted_unreadable()) *parted_unreadable = true;
    if (!replay.read_error().ok()) return read_error(replay.read_error());
    if (!replay.mismatch()) report.heads_clean_to = *heads;
    if (whole_before && *heads == *size && !replay.mismatch()) report.heads_end = *heads;
    const uint64_t from = replay.mismatch().value_or(*heads);
    if (from < *size) {
      replay.resume();
      auto walk = walk_journal(*source, from, *size, [&](const JournalFrameView& f) { replay.add(f); });
      replay.finish();
      if (!walk.ok()) return read_error(walk.status());
      report.skipped_ranges = walk->skipped;
      if (walk->good_end < *size) report.tail_from = walk->good_end;
    }
    report.unreadable_frames = replay.unreadable();
    report.invalid_journal_records = replay.invalid_records();
    if (replay.invalid_records() && report.first_invalid.ok()) report.first_invalid = replay.first_invalid();
    unsealed = replay.unsealed() + (resume ? resume->unsealed : 0);
    unseal_error = replay.unseal_error();
    report.unsealed_frames = unsealed;
    return Status::Ok();
  });
  if (!walked.ok()) return walked;
  // One frame that does not unseal is damage; a journal of which none
  // unseals was sealed under another key (or never sealed): that is no
  // journal of this store, and loading it as empty would hide it.
  if (!unseal_error.ok() && unsealed == 0 && (resume ? resume->first_offset : offset) == kJournalHeaderSize) {
    return unseal_error;
  }
  // A tail is cut when the journal is opened; one found here (a frame being
  // appended while this replay reads) is not a frame yet.
  return Status::Ok();
}

Status CognitiveStore::repair_damage(File& file, uint64_t size, const JournalWalk& walk) {
  // The copy first, forced, under a name no earlier copy holds. Both copies
  // go a piece at a time: the journal may be larger than the memory.
  auto copy = keep_damaged_copy(file, size, journal_path_, env_);
  if (!copy.ok()) return copy.status();

  // Every whole frame, in order and byte for byte.
  const fs::path temp = dir_ / kJournalTempFileName;
  {
    auto out = env_.open(temp, OpenMode::kWriteTruncate);
    if (!out.ok()) return out.status();
    uint64_t at = 0;
    auto keep = [&](uint64_t from, uint64_t to) -> Status {
      VESK_RETURN_IF_ERROR(copy_range(file, from, to, **out, at));
      at += to - from;
      return Status::Ok();
    };
    VESK_RETURN_IF_ERROR(keep(0, kJournalHeaderSize));
    uint64_t from = kJournalHeaderSize;
    for (const auto& [start, stop] : walk.skipped) {
      VESK_RETURN_IF_ERROR(keep(from, start));
      from = stop;
    }
    VESK_RETURN_IF_ERROR(keep(from, walk.good_end));
    VESK_RETURN_IF_ERROR((*out)->sync());
    VESK_RETURN_IF_ERROR((*out)->close());
  }
  // A snapshot's covered length counts bytes of the old journal.
  if (!walk.skipped.empty() && env_.exists(snapshot_path_)) {
    VESK_RETURN_IF_ERROR(env_.remove(snapshot_path_));
    VESK_RETURN_IF_ERROR(env_.sync_dir(dir_));
  }
  VESK_RETURN_IF_ERROR(env_.rename(temp, journal_path_));
  fsync_path_full(journal_path_, env_);

  repair_.damaged_copy = *copy;
  repair_.removed = walk.skipped;
  if (walk.good_end < size) repair_.removed.emplace_back(walk.good_end, size);
  repair_.old_size = size;
  return Status::Ok();
}

Status CognitiveStore::open_writer_locked(uint64_t position) {
  auto file = env_.open(journal_path_, OpenMode::kReadWrite);
  if (!file.ok()) return file.status();
  writer_ = std::make_unique<BufferedWriter>(std::move(file).value(), position, kBufferSize);
  writer_->set_write_behind(BufferedWriter::kWriteBehindBytes);
  return Status::Ok();
}

namespace {

// Frames appended during a rewrite are copied with the writer's mutex
// released until no more than this many bytes are left behind the copy, or
// for this many rounds; the rest is copied under the mutex.
constexpr uint64_t kCopyLeftUnderLock = 64 << 10;
constexpr int kCopyRounds = 8;
// A rewrite encodes and writes this many records at a time: enough for every
// core to take a share, a few megabytes of stored bytes.
constexpr size_t kRewritePieceRecords = 2048;

// Set while a compaction runs, with the writer's mutex held when it is made
// and when it goes (every compaction returns holding it): no batch reserves
// room meanwhile, since the frames behind the cut are copied as they lie.
struct CompactingFlag {
  bool& flag;
  explicit CompactingFlag(bool& f) : flag(f) { flag = true; }
  ~CompactingFlag() { flag = false; }
};

}  // namespace

Result<uint64_t> CognitiveStore::compact_cognitive_store(std::optional<std::string_view> drop_id) {
  std::lock_guard<std::mutex> c(compaction_mu_);
  std::unique_ptr<BufferedWriter> retired;  // closed once the lock below is let go
  std::unique_lock<std::mutex> g(writer_mu_);
  wait_for_reserved(g);
  const CompactingFlag compacting(compacting_);
  if (closed_by_caller_) return closed_error();
  // The journal it covers is rewritten; a purged record's text must not
  // stay in it.
  VESK_RETURN_IF_ERROR(drop_records_checkpoint());
  if (writer_ && !drop_id) return compact_beside_appends(g, /*reopen_after_failure=*/false);
  // A record to purge, or no writer to append behind (dropped by a failed
  // cut-back): every append waits, and the new journal is the old one's
  // state with nothing copied behind it.
  uint64_t cut = 0;
  if (writer_) {
    VESK_RETURN_IF_ERROR(writer_->flush_buffer());
    VESK_RETURN_IF_ERROR(writer_->file().sync());
    cut = writer_->position();
  } else {
    Result<uint64_t> size = env_.file_size(journal_path_);
    if (!size.ok()) return size.status();
    cut = *size;
  }
  give_freed_heap_back();  // as in compact_beside_appends
  Result<LoadedState> loaded = load_for_rewrite(cut);
  if (!loaded.ok()) return loaded.status();
  release_loaded_pages(cut);
  if (has_damage(*loaded)) {
    // The session's records are read under the record map's lock, which is
    // never waited for with the writer's mutex held. Appends made meanwhile
    // are copied behind the rewrite, as beside any compaction; none of them
    // names a purged record, which left the map first.
    g.unlock();
    Status taken = take_damage_into(*loaded, cut);
    g.lock();
    VESK_RETURN_IF_ERROR(taken);
    if (closed_by_caller_) return closed_error();
  }
  Result<Rewrite> rewrite = write_rewrite(std::move(loaded).value(), cut, drop_id);
  if (!rewrite.ok()) return rewrite.status();
  VESK_RETURN_IF_ERROR(swap_in_locked(*rewrite, /*with_snapshot=*/true, retired));
  return rewrite->records;
}

Result<uint64_t> CognitiveStore::compact_beside_appends(std::unique_lock<std::mutex>& g, bool reopen_after_failure,
                                                        std::optional<uint64_t> rewritten_from) {
  VESK_RETURN_IF_ERROR(writer_->flush_buffer());
  const uint64_t cut = writer_->position();
  // The bytes up to the cut are forced before they are read, with the mutex
  // let go: appends land behind the cut meanwhile instead of waiting for
  // the disk.
  if (Status forced = force_outside(g); !forced.ok()) {
    g.lock();
    return forced;
  }
  bool in_place = false;
  return rewrite_beside_appends(g, cut, nullptr, reopen_after_failure, in_place, rewritten_from);
}

Status CognitiveStore::compact_in_place_of(ReservedBatch& batch) {
  std::unique_lock<std::mutex> g(writer_mu_);
  // Closed, or closed by a failed cut-back: the batch has nowhere to go.
  if (closed_by_caller_ || !writer_) return closed_error();
  // The journal it covers is rewritten.
  VESK_RETURN_IF_ERROR(drop_records_checkpoint());
  VESK_RETURN_IF_ERROR(writer_->flush_buffer());
  if (Status forced = force_outside(g); !forced.ok()) {
    g.lock();
    return forced;
  }
  bool in_place = false;
  Result<uint64_t> rewritten = rewrite_beside_appends(g, batch.cut_, &batch, /*reopen_after_failure=*/true, in_place);
  // Once the new journal is in place it holds the batch, whatever failed
  // after (a load then replays the new journal whole).
  return in_place ? Status::Ok() : rewritten.status();
}

Result<uint64_t> CognitiveStore::rewrite_beside_appends(std::unique_lock<std::mutex>& g, uint64_t cut,
                                                        const ReservedBatch* batch, bool reopen_after_failure,
                                                        bool& in_place, std::optional<uint64_t> rewritten_from) {
  Result<Rewrite> rewrite = [&]() -> Result<Rewrite> {
    // The replay reads a maintenance pass's batch (about the size of every
    // record's text) into memory new to the process, on top of the free room
    // the allocator keeps from the pass before: what of that room can go
    // back to the system goes first (tens of megabytes at 100,000 records).
    give_freed_heap_back();
    if (!batch) {
      Result<LoadedState> loaded = rewritten_from ? load_rewritten_from(cut, *rewritten_from) : load_for_rewrite(cut);
      if (!loaded.ok()) return loaded.status();
      release_loaded_pages(cut);
      if (has_damage(*loaded)) VESK_RETURN_IF_ERROR(take_damage_into(*loaded, cut));
      return write_rewrite(std::move(loaded).value(), cut, std::nullopt);
    }
    // The records the batch writes are read as any others, but only their
    // places are kept: the pass that lends them holds its copy of the store
    // meanwhile.
    Result<LentRecords> lent = lent_records(*batch);
    if (!lent.ok()) return lent.status();
    const JournalReplay::StandIn stand_in = [&lent](std::string_view id) { return lent->at.contains(id); };
    Result<LoadedState> loaded = load_for_rewrite(cut, &stand_in);
    if (!loaded.ok()) return loaded.status();
    release_loaded_pages(cut);
    if (has_damage(*loaded)) VESK_RETURN_IF_ERROR(take_damage_into(*loaded, cut));
    apply_batch_in_place(*batch, *lent, *loaded);
    return write_rewrite(std::move(loaded).value(), cut, std::nullopt, &*lent);
  }();
  // The frames appended meanwhile, while they are many. A writer position
  // seen under the mutex, with the buffer written out, is where the final
  // bytes end: an append writes its frames out before it lets the mutex go,
  // and a failed one cuts the file back no further than where it began.
  for (int round = 0; rewrite.ok() && round < kCopyRounds; ++round) {
    uint64_t end = 0;
    {
      std::lock_guard<std::mutex> relock(writer_mu_);
      if (!writer_ || !writer_->flush_buffer().ok()) break;
      end = writer_->position();
    }
    if (end - (rewrite->cut + rewrite->copied) <= kCopyLeftUnderLock) break;
    if (Status copied = copy_appended(*rewrite, end); !copied.ok()) rewrite = copied;
  }
  // The old snapshot must be gone for good before the new journal appears:
  // its covered length means nothing in the rewritten journal. It goes with
  // the writer free; until the new journal is in place a load replays the
  // old one whole, which takes longer and finds the same records.
  // Its blocks are freed here too, and that freeing forced, so that the
  // forces made below with the mutex held do not carry it to the disk.
  if (rewrite.ok()) {
    if (Status gone = remove_snapshot(/*free_here=*/true); !gone.ok()) rewrite = gone;
  }
  g.lock();
  auto drop_temporaries = [&] {
    (void)env_.remove(dir_ / kJournalTempFileName);
    (void)env_.remove(dir_ / kSnapshotTempFileName);
  };
  if (!rewrite.ok()) {
    drop_temporaries();
    return rewrite.status();
  }
  // The writer went while the rewrite ran (an append whose cut-back failed):
  // what the old journal holds behind the cut may end in part of a frame,
  // and nothing is appended to it any more.
  if (!writer_) {
    drop_temporaries();
    return closed_error();
  }
  std::unique_ptr<BufferedWriter> retired;
  Status swapped = swap_in_locked(*rewrite, /*with_snapshot=*/false, retired);
  in_place = rewrite->in_place;
  if (!swapped.ok()) {
    drop_temporaries();
    if (reopen_after_failure && !writer_) {
      // Whichever journal the path names now (the old one, or the whole new
      // one once its rename is done) ends with a whole frame, and appending
      // goes on behind it.
      if (Result<uint64_t> size = env_.file_size(journal_path_); size.ok()) (void)open_writer_locked(*size);
    }
    return swapped;
  }
  // The new snapshot, with the writer free again: it covers the rewritten
  // records, which the frames appended from now on only follow. Until it is
  // in place a load replays the new journal whole.
  g.unlock();
  // The last close of the replaced journal frees its blocks, which for a
  // journal of a gigabyte takes about half a second: on a thread of its
  // own. Nothing else holds or names that file any more.
  release_in_background(std::move(retired));
  Status placed = env_.rename(dir_ / kSnapshotTempFileName, snapshot_path_);
  if (placed.ok()) fsync_path_full(snapshot_path_, env_);
  g.lock();
  if (!placed.ok()) {
    drop_temporaries();
    return placed;
  }
  return rewrite->records;
}

Status CognitiveStore::remove_snapshot(bool free_here) {
  if (!env_.exists(snapshot_path_)) return Status::Ok();
  // Held open across the removal, the file gives its blocks back at the
  // last close rather than at the removal, and that close (a tenth of a
  // second and more for a snapshot of hundreds of megabytes) is made on a
  // thread of its own. Gone from the directory it is all the same.
  Result<std::unique_ptr<File>> opened = env_.open(snapshot_path_, OpenMode::kRead);
  std::unique_ptr<File> held = opened.ok() ? std::move(opened).value() : nullptr;
  VESK_RETURN_IF_ERROR(env_.remove(snapshot_path_));
  // Closed on this thread before the directory is forced, the file's
  // blocks are freed by then, and that force carries the freeing to the
  // disk rather than leaving it to the next force, whoever makes it.
  if (free_here) held.reset();
  Status synced = env_.sync_dir(dir_);
  if (held) release_in_background(std::move(held));
  return synced;
}

void CognitiveStore::set_held_records(HeldRecords held) {
  std::lock_guard<std::mutex> c(compaction_mu_);
  held_records_ = std::move(held);
}

std::vector<CognitiveStore::Notice> CognitiveStore::notices() const {
  std::lock_guard<std::mutex> g(notices_mu_);
  return notices_;
}

Status CognitiveStore::take_damage_into(LoadedState& loaded, uint64_t cut) {
  fs::path copy;
  {
    // The journal as the replay read it, damage and all, before anything
    // of it is left out.
    auto file = env_.open(journal_path_, OpenMode::kRead);
    if (!file.ok()) return file.status();
    auto kept = keep_damaged_copy(**file, cut, journal_path_, env_);
    if (!kept.ok()) return kept.status();
    copy = std::move(kept).value();
  }
  // What the damaged frames held, the session still serves: written from
  // memory rather than dropped with the bytes.
  uint64_t from_memory = 0;
  if (held_records_) {
    std::vector<Record> held = held_records_(loaded.records);
    for (Record& r : held) {
      if (Record* replayed = loaded.records.find_value(r.id)) {
        // A record the open took from the records checkpoint and nothing
        // checked yet: the journal's own copy, which the replay read.
        if (unchecked_from_records_checkpoint(r.id)) continue;
        *replayed = std::move(r);
      } else {
        ++from_memory;
        std::string id = r.id;
        loaded.records.insert_or_assign(std::move(id), std::move(r));
      }
    }
  }
  // The bytes the compaction leaves out: between whole frames, and behind
  // the last one (the bytes before `cut` end with a whole frame, so any
  // there are damage).
  std::vector<std::pair<uint64_t, uint64_t>> passed = loaded.skipped_ranges;
  if (loaded.tail_from) passed.emplace_back(*loaded.tail_from, cut);
  const std::string name = journal_path_.filename().string();
  std::string detail = name + ": a compaction";
  if (!passed.empty()) {
    detail += " passed over damaged bytes";
    for (size_t i = 0; i < passed.size(); ++i) {
      detail += (i ? ", " : " ") + std::to_string(passed[i].first) + "-" + std::to_string(passed[i].second);
    }
  }
  if (!loaded.unreadable_frames.empty()) {
    detail += passed.empty() ? " skipped " : " and skipped ";
    detail += std::to_string(loaded.unreadable_frames.size()) + " frames that could not be read, at offsets";
    for (size_t i = 0; i < loaded.unreadable_frames.size() && i < 10; ++i) {
      detail += (i ? ", " : " ") + std::to_string(loaded.unreadable_frames[i]);
    }
    if (loaded.unreadable_frames.size() > 10) detail += ", ...";
  }
  detail += "; the whole journal as it was is kept in " + copy.filename().string() + "; the records this session " +
            "holds were written from memory, " + std::to_string(from_memory) +
            (from_memory == 1 ? " record" : " records") + " the journal lacked among them";
  std::lock_guard<std::mutex> g(notices_mu_);
  notices_.push_back(Notice{"records", journal_path_, std::move(detail)});
  return Status::Ok();
}

Result<CognitiveStore::LentRecords> CognitiveStore::lent_records(const ReservedBatch& batch) const {
  LentRecords lent;
  lent.instead = &*batch.instead_;
  // The upserts' ids, in order, lent a part at a time.
  const size_t n = batch.records_;
  std::vector<std::string> ids(n);
  constexpr size_t kIdsPerLend = 4096;
  std::vector<size_t> at;
  for (size_t from = 0; from < n; from += kIdsPerLend) {
    at.clear();
    for (size_t k = from; k < std::min(n, from + kIdsPerLend); ++k) at.push_back(k);
    const bool had = lent.instead->lend(at, [&](std::span<const Record* const> records) {
      for (size_t j = 0; j < records.size(); ++j) ids[from + j] = records[j]->id;
    });
    if (!had) return Status::Runtime("Cognitive journal compaction: the batch's records could no longer be had");
  }
  lent.at.reserve(n);
  for (size_t k = 0; k < n; ++k) lent.at.insert_or_assign(std::move(ids[k]), k);
  return lent;
}

void CognitiveStore::apply_batch_in_place(const ReservedBatch& batch, const LentRecords& lent,
                                          LoadedState& loaded) const {
  // As the replay applies the batch and then its patch list: the removals,
  // then the records in order, each in the place of the one with its id or
  // last (a stand-in holding the id: the rewrite writes the lent record
  // there), then the patches, all of them or none.
  RecordMap& records = loaded.records;
  for (const std::string& id : batch.deletions_) records.erase(id);
  loaded.removed_ids.insert(batch.deletions_.begin(), batch.deletions_.end());
  // In the upserts' order: those the journal does not hold go last in it.
  // Looked for on every core (the map is only read meanwhile): a pass's
  // batch names every record.
  const auto& lent_ids = lent.at.entries();
  std::vector<uint8_t> held(lent_ids.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, lent_ids.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) held[i] = records.contains(lent_ids[i].first);
    });
  });
  std::vector<std::pair<size_t, std::string_view>> missing;
  for (size_t i = 0; i < lent_ids.size(); ++i)
    if (!held[i]) missing.emplace_back(lent_ids[i].second, lent_ids[i].first);
  std::sort(missing.begin(), missing.end());
  for (const auto& [k, id] : missing) {
    Record stand_in;
    stand_in.id = std::string(id);
    records.insert_or_assign(std::string(id), std::move(stand_in));
  }
  if (!batch.patches_.empty()) (void)apply_record_patches(records, batch.patches_);
}

Result<CognitiveStore::Rewrite> CognitiveStore::write_rewrite(LoadedState loaded_state, uint64_t cut,
                                                               std::optional<std::string_view> drop_id,
                                                               const LentRecords* lent) const {
  LoadedState* loaded = &loaded_state;
  Rewrite out;
  out.cut = cut;
  RecordMap records = std::move(loaded->records);
  if (drop_id) {
    if (auto it = records.find(*drop_id); it != records.end()) records.erase(it);
  }
  // The ids removal frames took out, and no later frame put back, keep one
  // removal frame each: the record log still holds entries for them, and
  // the open tells a removed record from a lost one by these frames. A
  // purged id keeps none (the purge takes it out of the record log too).
  std::vector<std::string_view> removed;
  for (const std::string& id : loaded->removed_ids) {
    if (id.size() == kFrameIdSize && !records.contains(id) && id != drop_id) removed.push_back(id);
  }
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> stored_removals;
  stored_removals.reserve(removed.size());
  for (std::string_view id : removed) {
    auto s = stored_form(id);
    if (!s.ok()) return s.status();
    stored_removals.push_back(std::move(s).value());
  }

  // Each record is encoded and sealed once; the journal frame and the
  // snapshot entry hold the same stored bytes, in the same order. They are
  // encoded on every core, a piece of the map's order at a time, each with
  // its frame head (the checksum is the costly part of it), and each piece
  // is written to both files while the next is made: no more than two
  // pieces' stored form is held at once (never every record's, about the
  // size of the journal's records), and each piece's records are freed
  // once it is encoded, so the replayed map shrinks as the files grow. The
  // first failure in the map's order is the one returned, as when encoded
  // in turn.
  std::vector<Record*> order;
  order.reserve(records.size());
  for (auto& [id, r] : records) order.push_back(&r);
  out.records = order.size();
  const char flags = static_cast<char>(journal_flags(key_ != nullptr));

  // Both files are temporaries until the caller renames them. The snapshot's
  // head names the journal length its records cover, known once they are
  // all encoded: it is written over its place at the end.
  auto journal_file = env_.open(dir_ / kJournalTempFileName, OpenMode::kWriteTruncate);
  if (!journal_file.ok()) return journal_file.status();
  BufferedWriter journal(std::move(journal_file).value(), 0, 64 * 1024);
  auto snapshot_file = env_.open(dir_ / kSnapshotTempFileName, OpenMode::kWriteTruncate);
  if (!snapshot_file.ok()) return snapshot_file.status();
  BufferedWriter snapshot(std::move(snapshot_file).value(), 0, kBufferSize);
  // The device writes start as the bytes go out, as the journal's own
  // writer starts them, so the forces at the end have little left to wait
  // for.
  journal.set_write_behind(BufferedWriter::kWriteBehindBytes);
  snapshot.set_write_behind(BufferedWriter::kWriteBehindBytes);
  // The new journal's record frames are not read again while the store
  // runs (a load starts at the snapshot's covered length, and the close's
  // checkpoint hashes only the journal's tail), so its pages are given back
  // once on the device: the rewrite then grows the system's cache by the
  // snapshot only, and a new page can cost the system several times what
  // one it took back does. The snapshot keeps its pages: the next
  // compaction and the close read it.
  journal.set_release_behind(BufferedWriter::kReleaseBehindBytes);
  auto snapshot_head = [&](uint64_t covered) {
    std::string head(kSnapshotMagic);
    head.push_back(flags);
    put_le<uint64_t>(&head, covered);
    put_le<uint32_t>(&head, static_cast<uint32_t>(order.size()));
    return head;
  };
  std::string chunk(kJournalMagic);
  chunk.push_back(flags);
  VESK_RETURN_IF_ERROR(journal.write(chunk));
  VESK_RETURN_IF_ERROR(snapshot.write(snapshot_head(0)));

  // Two pieces in turn: while one is encoded, the one before it is written,
  // each file on a thread of its own (copying into the files' pages takes
  // about as long as the encoding). The files take the pieces in order.
  struct Piece {
    std::vector<std::string> stored;
    std::vector<std::array<char, kFrameHeadSize>> heads;
    size_t n = 0;
    Record* const* records = nullptr;  // the piece's records, encoded
  };
  std::array<Piece, 2> pieces;
  for (Piece& p : pieces) {
    p.stored.resize(std::min(order.size(), kRewritePieceRecords));
    p.heads.resize(p.stored.size());
  }
  auto write_journal = [&journal](const Piece& p) -> Status {
    for (size_t i = 0; i < p.n; ++i) {
      VESK_RETURN_IF_ERROR(journal.write(std::string_view(p.heads[i].data(), kFrameHeadSize)));
      VESK_RETURN_IF_ERROR(journal.write(p.stored[i]));
    }
    return Status::Ok();
  };
  // A piece's records, once encoded, are freed on a thread of their own
  // while the next piece is encoded: one thread freeing them in turn,
  // rather than every encoding thread freeing records other threads made,
  // each free waiting on the heap of the thread that made it.
  auto free_records = [](const Piece& p) -> Status {
    for (size_t i = 0; i < p.n; ++i) {
      Record gone = std::move(*p.records[i]);
    }
    return Status::Ok();
  };
  auto write_snapshot = [&snapshot](const Piece& p) -> Status {
    std::string len;
    for (size_t i = 0; i < p.n; ++i) {
      len.clear();
      put_le<uint32_t>(&len, static_cast<uint32_t>(p.stored[i].size()));
      VESK_RETURN_IF_ERROR(snapshot.write(len));
      VESK_RETURN_IF_ERROR(snapshot.write(p.stored[i]));
    }
    return Status::Ok();
  };
  // Declared after everything they write from and to, so that every way
  // out waits for them (a future of std::async joins its thread when it
  // goes).
  std::future<Status> journal_written_piece;
  std::future<Status> snapshot_written_piece;
  std::future<Status> freed_piece;
  auto start = [](auto write, const Piece& p) {
    std::future<Status> done;
    try {
      done = std::async(std::launch::async, write, std::cref(p));
    } catch (const std::system_error&) {
      // No thread to be had: written here.
      std::promise<Status> here;
      here.set_value(write(p));
      done = here.get_future();
    }
    return done;
  };
  auto wait_for_writes = [&]() -> Status {
    Status j = journal_written_piece.valid() ? journal_written_piece.get() : Status::Ok();
    Status w = snapshot_written_piece.valid() ? snapshot_written_piece.get() : Status::Ok();
    if (freed_piece.valid()) (void)freed_piece.get();  // freeing cannot fail
    return j.ok() ? w : j;
  };
  uint64_t covered = kJournalHeaderSize;
  std::vector<const Record*> source;
  std::vector<size_t> lent_at, lent_place;
  for (size_t from = 0, turn = 0; from < order.size(); from += kRewritePieceRecords, turn ^= 1) {
    Piece& piece = pieces[turn];
    const size_t n = piece.n = std::min(kRewritePieceRecords, order.size() - from);
    piece.records = order.data() + from;
    std::mutex failure_mu;
    size_t failed_at = n;
    Status failure;
    // The record each frame is made from: the lent one where the batch
    // written in place of it holds the id.
    source.assign(order.begin() + from, order.begin() + from + n);
    lent_at.clear();
    lent_place.clear();
    if (lent) {
      for (size_t i = 0; i < n; ++i) {
        if (const size_t* k = lent->at.find(order[from + i]->id)) {
          lent_at.push_back(*k);
          lent_place.push_back(i);
        }
      }
    }
    auto encode = [&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 64), [&](const tbb::blocked_range<size_t>& range) {
        std::string json;
        std::string head;
        for (size_t i = range.begin(); i != range.end(); ++i) {
          // A plain store's record is encoded straight into its place in
          // the piece, whose string keeps its room from two pieces before:
          // no allocation and no copy per record once the pieces are warm.
          std::string& text = key_ ? json : piece.stored[i];
          text.clear();
          serialize_record(*source[i], text);
          Status stored = Status::Ok();
          if (key_) {
            auto sealed = stored_form(text);
            if (sealed.ok()) {
              piece.stored[i] = std::move(sealed).value();
            } else {
              stored = sealed.status();
            }
          } else {
            stored = check_frame_payload(text);
          }
          if (!stored.ok()) {
            std::lock_guard<std::mutex> g(failure_mu);
            if (i < failed_at) {
              failed_at = i;
              failure = std::move(stored);
            }
            return;
          }
          head.clear();
          append_frame_head(head, static_cast<uint8_t>(FrameKind::kRecordInsert), piece.stored[i]);
          std::memcpy(piece.heads[i].data(), head.data(), kFrameHeadSize);
        }
      });
    };
    if (lent_at.empty()) {
      tbb::this_task_arena::isolate(encode);
    } else {
      // The lent records are encoded while their lender holds them.
      const bool had = lent->instead->lend(lent_at, [&](std::span<const Record* const> records) {
        for (size_t j = 0; j < records.size(); ++j) source[lent_place[j]] = records[j];
        tbb::this_task_arena::isolate(encode);
      });
      if (!had) return Status::Runtime("Cognitive journal compaction: the batch's records could no longer be had");
    }
    // The piece before is written (or failed) first, as when written in turn.
    VESK_RETURN_IF_ERROR(wait_for_writes());
    if (!failure.ok()) return failure;
    for (size_t i = 0; i < n; ++i) covered += kFrameHeadSize + piece.stored[i].size();
    journal_written_piece = start(write_journal, piece);
    snapshot_written_piece = start(write_snapshot, piece);
    freed_piece = start(free_records, piece);
  }
  VESK_RETURN_IF_ERROR(wait_for_writes());
  for (Piece& p : pieces) std::vector<std::string>().swap(p.stored);
  // The map's ids and emptied records, and the room the records took, go
  // back on a thread of their own.
  release_and_trim_in_background(std::move(records));
  if (journal.position() != covered) return Status::Runtime("journal rewrite: frames of another length");
  // The snapshot covers the records' frames; the removals behind them are
  // replayed at every load, so the open sees them either way.
  for (const std::string& s : stored_removals) {
    chunk.clear();
    append_frame(chunk, static_cast<uint8_t>(FrameKind::kRecordRemove), s);
    VESK_RETURN_IF_ERROR(journal.write(chunk));
  }

  // Each file waits for its own force, the snapshot's on a thread of its
  // own.
  auto finish_snapshot = [&]() -> Status {
    VESK_RETURN_IF_ERROR(snapshot.flush_buffer());
    VESK_RETURN_IF_ERROR(snapshot.file().write_at(0, snapshot_head(covered)));
    VESK_RETURN_IF_ERROR(snapshot.file().sync());
    return snapshot.file().close();
  };
  std::future<Status> snapshot_written;
  try {
    snapshot_written = std::async(std::launch::async, finish_snapshot);
  } catch (const std::system_error&) {
    // No thread to be had: finished here once the journal is.
  }
  auto snapshot_status = [&] { return snapshot_written.valid() ? snapshot_written.get() : finish_snapshot(); };
  Status journal_written = [&]() -> Status {
    VESK_RETURN_IF_ERROR(journal.flush_buffer());
    VESK_RETURN_IF_ERROR(journal.file().sync());
    VESK_RETURN_IF_ERROR(journal.file().close());
    out.length = out.rewritten_end = journal.position();
    return Status::Ok();
  }();
  // Waited for on every way out: the thread writes `snapshot`.
  Status snapshot_done = snapshot_status();
  VESK_RETURN_IF_ERROR(journal_written);
  VESK_RETURN_IF_ERROR(snapshot_done);
  return out;
}

Status CognitiveStore::copy_appended(Rewrite& rewrite, uint64_t end) const {
  const uint64_t from = rewrite.cut + rewrite.copied;
  if (end <= from) return Status::Ok();
  auto in = env_.open(journal_path_, OpenMode::kRead);
  if (!in.ok()) return in.status();
  auto out = env_.open(dir_ / kJournalTempFileName, OpenMode::kReadWrite);
  if (!out.ok()) return out.status();
  VESK_RETURN_IF_ERROR(copy_range(**in, from, end, **out, rewrite.length));
  VESK_RETURN_IF_ERROR((*out)->sync());
  VESK_RETURN_IF_ERROR((*out)->close());
  rewrite.copied += end - from;
  rewrite.length += end - from;
  return Status::Ok();
}

Status CognitiveStore::swap_in_locked(Rewrite& rewrite, bool with_snapshot,
                                      std::unique_ptr<BufferedWriter>& retired) {
  if (writer_) {
    VESK_RETURN_IF_ERROR(writer_->flush_buffer());
    VESK_RETURN_IF_ERROR(copy_appended(rewrite, writer_->position()));
    // Kept open past the rename, so that freeing the old journal's blocks
    // waits for the last close, which the caller can make with the lock
    // released.
    retired = std::move(writer_);
  }
  // The old snapshot must be gone for good before the new journal appears:
  // its covered length means nothing in the rewritten journal.
  VESK_RETURN_IF_ERROR(remove_snapshot());
  VESK_RETURN_IF_ERROR(env_.rename(dir_ / kJournalTempFileName, journal_path_));
  rewrite.in_place = true;
  // Forced before an append lands in the new journal, which a crash must not
  // take back to the old one.
  fsync_path_full(journal_path_, env_);
  if (with_snapshot) {
    VESK_RETURN_IF_ERROR(env_.rename(dir_ / kSnapshotTempFileName, snapshot_path_));
    fsync_path_full(snapshot_path_, env_);
  }

  VESK_RETURN_IF_ERROR(open_writer_locked(rewrite.length));
  compacted_length_ = rewrite.rewritten_end;
  largest_batch_.reset();
  return Status::Ok();
}

void CognitiveStore::note_batch_locked(uint64_t payload_bytes, size_t records) {
  batch_record_bytes_ += payload_bytes;
  batch_records_ += records;
}

void CognitiveStore::note_large_batch_locked(uint64_t at, size_t records) {
  // A smaller batch behind it (a later phase's few records) is read whole
  // by the compaction, and does not take its place.
  if (!largest_batch_ || records >= largest_batch_->records) largest_batch_ = LargestBatch{at, records};
}

void CognitiveStore::note_compacted_length(uint64_t covered) {
  std::lock_guard<std::mutex> g(writer_mu_);
  if (covered > kJournalHeaderSize) compacted_length_ = covered;
}

bool CognitiveStore::grown_past_line(uint64_t position, uint64_t batch_bytes, uint64_t batch_records,
                                     size_t live_records) const {
  uint64_t live = compacted_length_;
  if (batch_records > 0) {
    const uint64_t mean = batch_bytes / batch_records + kFrameHeadSize;
    live = std::max<uint64_t>(live, kJournalHeaderSize + mean * live_records);
  }
  return live != 0 && position > 2 * live;
}

Result<bool> CognitiveStore::compact_if_grown(size_t live_records) {
  std::lock_guard<std::mutex> c(compaction_mu_);
  std::unique_lock<std::mutex> g(writer_mu_);
  wait_for_reserved(g);
  // Closed, or closed by a failed cut-back: nothing to measure or append to.
  if (!writer_) return false;
  if (!grown_past_line(writer_->position(), batch_record_bytes_, batch_records_, live_records)) return false;
  if (Status dropped = drop_records_checkpoint(); !dropped.ok()) return dropped;
  const CompactingFlag compacting(compacting_);
  // A batch that wrote as many records as the store holds (a pass's, just
  // before) is taken to have written them all again: what the journal held
  // of them before it is not read (checked after the load).
  std::optional<uint64_t> rewritten_from;
  if (largest_batch_ && largest_batch_->records >= live_records) rewritten_from = largest_batch_->at;
  // Nobody asked for this compaction, so its failure must not leave the
  // store unable to write.
  Result<uint64_t> rewritten = compact_beside_appends(g, /*reopen_after_failure=*/true, rewritten_from);
  if (!rewritten.ok()) return rewritten.status();
  return true;
}

Status CognitiveStore::flush() {
  std::unique_lock<std::mutex> g(writer_mu_);
  wait_for_reserved(g);
  if (!writer_) return Status::Ok();
  VESK_RETURN_IF_ERROR(writer_->flush_buffer());
  return force_outside(g);
}

Status CognitiveStore::force_outside(std::unique_lock<std::mutex>& g) {
  // A handle of its own: the writer's may be closed, or a compaction may put
  // another journal in place, once the mutex is let go; the bytes written
  // through either handle are the same file's.
  Result<std::unique_ptr<File>> file = env_.open(journal_path_, OpenMode::kReadWrite);
  g.unlock();
  if (!file.ok()) return file.status();
  Status forced = (*file)->sync();
  (void)(*file)->close();
  return forced;
}

Status CognitiveStore::close() {
  // A compaction under way finishes first: it reads and writes the
  // directory until it is done.
  std::lock_guard<std::mutex> c(compaction_mu_);
  std::unique_lock<std::mutex> g(writer_mu_);
  wait_for_reserved(g);
  if (writer_) {
    VESK_RETURN_IF_ERROR(writer_->flush_buffer());
    VESK_RETURN_IF_ERROR(writer_->file().sync());
    (void)writer_->file().close();
    writer_.reset();
  }
  closed_by_caller_ = true;
  // Nothing is appended any more: nothing left to check.
  std::lock_guard<std::mutex> k(check_mu_);
  check_.reset();
  return Status::Ok();
}

bool CognitiveStore::is_closed() const {
  std::lock_guard<std::mutex> g(writer_mu_);
  return writer_ == nullptr;
}

Status CognitiveStore::drop_records_checkpoint() {
  records_checkpoint_covered_ = 0;
  if (!env_.exists(records_checkpoint_path_)) return Status::Ok();
  VESK_RETURN_IF_ERROR(env_.remove(records_checkpoint_path_));
  fsync_path_full(records_checkpoint_path_, env_);
  return Status::Ok();
}

Result<std::optional<CognitiveStore::LoadedState>> CognitiveStore::load_from_records_checkpoint(
    std::string& why, std::pair<uint64_t, int64_t>* covered, const AdoptOrigins& adopt) const {
  std::unique_ptr<File> journal;
  Result<LoadedRecordsCheckpoint> read = [&]() -> Result<LoadedRecordsCheckpoint> {
    auto opened = env_.open(journal_path_, OpenMode::kRead);
    if (!opened.ok()) return opened.status();
    journal = std::move(opened).value();
    auto stat = env_.file_stat(journal_path_);
    if (!stat.ok()) return stat.status();
    auto snapshot = snapshot_identity(snapshot_path_, env_);
    if (!snapshot.ok()) return snapshot.status();
    return read_records_checkpoint(records_checkpoint_path_, key_.get(), *journal, *stat, *snapshot, env_);
  }();
  if (!read.ok()) {
    why = read.status().message();
    return std::optional<LoadedState>();
  }
  LoadedState state;
  state.records = std::move(read->records);
  state.removed_ids = std::move(read->removed);
  state.offset = read->cover.replay_start;
  if (covered) *covered = {read->cover.journal_length, read->cover.journal_modified_ns};
  RecordOriginSink* tail = adopt ? adopt(std::move(read->origins), std::move(journal), read->cover.journal_length)
                                 : nullptr;
  // The frames behind what it covers, onto its state, as the whole replay
  // would apply them.
  const Resume resume{read->cover.replay_start, read->cover.unsealed_frames};
  VESK_RETURN_IF_ERROR(replay_into(state.records, read->cover.journal_length, state, std::nullopt, &resume, tail));
  return std::optional<LoadedState>(std::move(state));
}

Result<CognitiveStore::LoadedState> CognitiveStore::load_cognitive_state_checkpointed() {
  records_checkpoint_rejected_.reset();
  records_checkpoint_covered_ = 0;
  if (!env_.exists(records_checkpoint_path_)) return load_cognitive_state();
  if (journal_created_) {
    // A new journal: whatever the file covered is gone (the open reports
    // what the journal lacks, and settles the file).
    records_checkpoint_unused_ = true;
    return load_cognitive_state();
  }
  std::string why;
  std::pair<uint64_t, int64_t> covered;
  // The records it gives are checked against the journal before the
  // session first journals one of them from memory.
  std::unique_ptr<RecordsCheckpointCheck> check;
  auto adopt = [&](CheckpointOrigins&& origins, std::unique_ptr<File> journal, uint64_t length) {
    check = std::make_unique<RecordsCheckpointCheck>(std::move(origins), std::move(journal), length, key_.get());
    return &check->tail();
  };
  Result<std::optional<LoadedState>> from = load_from_records_checkpoint(why, &covered, adopt);
  if (!from.ok()) return from.status();
  if (*from) {
    // What it covers, for the close's choice to keep it.
    records_checkpoint_modified_ = covered.second;
    records_checkpoint_covered_ = covered.first;
    std::lock_guard<std::mutex> g(check_mu_);
    check_ = std::move(check);
    return std::move(**from);
  }
  // Never trusted over the journal: it is replayed whole, and the file goes
  // once the open has settled it (the close writes a new one).
  records_checkpoint_rejected_ = std::move(why);
  records_checkpoint_unused_ = true;
  return load_cognitive_state();
}

Result<std::optional<CognitiveStore::KeptRecordsCheckpoint>> CognitiveStore::settle_unused_records_checkpoint(
    const std::function<bool(std::string_view)>& lost) {
  if (!records_checkpoint_unused_) return std::optional<KeptRecordsCheckpoint>();
  records_checkpoint_unused_ = false;
  if (!env_.exists(records_checkpoint_path_)) return std::optional<KeptRecordsCheckpoint>();
  uint64_t held = 0;
  if (lost) {
    // Only what the file holds is looked at: nothing of it is loaded.
    Result<LoadedRecordsCheckpoint> read = read_records_checkpoint_unbound(records_checkpoint_path_, key_.get(), env_);
    if (read.ok()) {
      for (const auto& [id, r] : read->records) held += lost(id);
    }
  }
  if (held == 0) {
    VESK_RETURN_IF_ERROR(env_.remove(records_checkpoint_path_));
    return std::optional<KeptRecordsCheckpoint>();
  }
  Result<fs::path> kept = move_aside_as_damaged(records_checkpoint_path_, env_);
  if (!kept.ok()) return kept.status();
  return std::optional<KeptRecordsCheckpoint>(KeptRecordsCheckpoint{*kept, held});
}

namespace {

// Every record the frames behind a snapshot name: written whole, patched
// (or named by a patch list that changed nothing) or removed.
class NamedIds final : public RecordOriginSink {
 public:
  void wrote(std::string_view id, uint64_t) override { ids.emplace(id); }
  void patched(std::string_view id, uint64_t) override { ids.emplace(id); }
  void patch_passed_over(std::string_view id) override { ids.emplace(id); }
  void removed(std::string_view id) override { ids.emplace(id); }

  StringSet ids;
};

// Frames behind the snapshot that name more than this share of its records
// are left to the write from the whole state: the records they name are
// held whole here too, and reading the snapshot twice then saves little.
constexpr uint32_t kNamedShareOfSnapshot = 4;

}  // namespace

Result<bool> CognitiveStore::write_records_checkpoint_in_pieces(uint64_t end, const CheckpointCoverOf& cover_of) {
  const std::optional<SnapshotHead> head = snapshot_head(end);
  if (!head) return false;
  const uint64_t covered = head->covered;
  const Resume resume{covered, 0};

  // The frames behind the snapshot, replayed onto nothing (each record kept
  // as a stand-in holding its id alone): which records they name.
  NamedIds named;
  {
    RecordMap scratch;
    LoadedState ignored;
    const JournalReplay::StandIn every = [](std::string_view) { return true; };
    VESK_RETURN_IF_ERROR(replay_into(scratch, covered, ignored, end, &resume, &named, nullptr, nullptr, &every));
  }
  if (named.ids.size() > head->count / kNamedShareOfSnapshot) return false;

  // The snapshot's records of those ids, in its order, each with the frame
  // it stands for: the entries whose id leads their text are decoded only
  // when it is named.
  struct Named final : SnapshotPieceSink {
    const StringSet* ids = nullptr;
    RecordMap* held = nullptr;
    RecordOriginSink* origins = nullptr;
    std::vector<uint32_t> entries;  // the snapshot entry of each held record
    std::vector<std::optional<Record>> picked;
    std::atomic<bool> doubt{false};
    uint32_t first = 0;  // the piece's first entry

    void start_piece(size_t n) override { picked.assign(n, std::nullopt); }
    void read(size_t e, std::string_view plain) override {
      // The id at the head of the writer's form is only a guess at which
      // entries to decode: every entry is decoded whole later and checked
      // against it.
      if (const std::optional<std::string_view> id = writer_form_record_id(plain); id && !ids->contains(*id)) return;
      Result<Record> r = decode_record_payload(plain);
      if (!r.ok() || !validate_held_record(*r).ok()) {
        doubt.store(true, std::memory_order_relaxed);
        return;
      }
      if (ids->contains(r->id)) picked[e] = std::move(r).value();
    }
    bool take_piece(std::span<const uint64_t> frame_at) override {
      if (doubt.load()) return false;
      for (size_t e = 0; e < picked.size(); ++e) {
        if (!picked[e]) continue;
        std::string id = picked[e]->id;
        origins->wrote(id, frame_at[e]);
        if (!held->try_emplace(std::move(id), std::move(*picked[e])).second) return false;
        entries.push_back(first + static_cast<uint32_t>(e));
      }
      first += static_cast<uint32_t>(picked.size());
      return true;
    }
  };
  RecordMap held;
  RecordOriginMap origins;
  Named pick;
  pick.ids = &named.ids;
  pick.held = &held;
  pick.origins = &origins;
  if (read_snapshot(end, pick) != covered) return false;
  pick.picked = {};
  std::vector<std::string> held_ids;
  held_ids.reserve(held.size());
  for (const auto& [id, r] : held) held_ids.push_back(id);

  // The frames again, onto those records: what they leave of each, where,
  // and the records they make.
  SecondTailReplay tail(origins, named.ids, SecondTailReplay::Removals::kPassOn);
  LoadedState state;
  state.offset = covered;
  VESK_RETURN_IF_ERROR(replay_into(held, covered, state, end, &resume, &tail));
  if (tail.strayed) return false;
  Result<RecordsCheckpointCover> cover = cover_of(state);
  if (!cover.ok()) return false;
  // A snapshot record the frames named is written where it stands unless
  // they removed it; one removed and written again, and every record they
  // made, come behind all of the snapshot's, in the map's order.
  std::vector<Record*> in_place(held_ids.size(), nullptr);
  StringSet placed;
  for (size_t k = 0; k < held_ids.size(); ++k) {
    if (tail.moved.contains(held_ids[k])) continue;
    in_place[k] = held.find_value(held_ids[k]);
    if (!in_place[k]) return false;
    placed.insert(held_ids[k]);
  }
  const uint64_t records = uint64_t{head->count} - held_ids.size() + held.size();

  auto writer = RecordsCheckpointWriter::begin(records_checkpoint_path_, key_.get(), *cover, records,
                                                state.removed_ids, env_);
  if (!writer.ok()) return writer.status();
  auto origin_of = [&](std::string_view id) -> Result<RecordOrigin> {
    const RecordOrigin* o = origins.find(id);
    if (!o) return Status::Runtime("a record without its origin in the journal");
    return *o;
  };

  // The snapshot again, a piece at a time, each record decoded whole and
  // written in its turn.
  struct Write final : SnapshotPieceSink {
    RecordsCheckpointWriter* writer = nullptr;
    const StringSet* named = nullptr;
    const std::vector<uint32_t>* entries = nullptr;
    const std::vector<std::string>* held_ids = nullptr;
    std::vector<Record*>* in_place = nullptr;
    const std::function<Result<RecordOrigin>(std::string_view)>* origin_of = nullptr;
    std::vector<Result<Record>> decoded;
    std::vector<uint64_t> hashes;  // of every id, to find one twice
    size_t next_held = 0;
    uint32_t first = 0;
    bool doubt = false;
    Status failed;

    void start_piece(size_t n) override { decoded.assign(n, Result<Record>(Record())); }
    void read(size_t e, std::string_view plain) override {
      Result<Record> r = decode_record_payload(plain);
      if (r.ok()) {
        if (Status valid = validate_held_record(*r); !valid.ok()) r = std::move(valid);
      }
      decoded[e] = std::move(r);
    }
    bool take_piece(std::span<const uint64_t> frame_at) override {
      for (size_t e = 0; e < decoded.size(); ++e, ++first) {
        if (!decoded[e].ok()) return !(doubt = true);
        Record& r = *decoded[e];
        hashes.push_back(RecordMap::key_hash(r.id));
        const bool was_held = next_held < entries->size() && (*entries)[next_held] == first;
        if (was_held != named->contains(r.id) || (was_held && (*held_ids)[next_held] != r.id)) return !(doubt = true);
        if (was_held) {
          Record* now = (*in_place)[next_held++];
          if (!now) continue;
          Result<RecordOrigin> origin = (*origin_of)(now->id);
          failed = origin.ok() ? writer->add(std::move(*now), std::move(origin).value()) : origin.status();
        } else {
          failed = writer->add(std::move(r), RecordOrigin{frame_at[e], {}});
        }
        if (!failed.ok()) return false;
      }
      decoded.clear();
      return true;
    }
  };
  const std::function<Result<RecordOrigin>(std::string_view)> origin_fn = origin_of;
  Write write;
  write.writer = writer->get();
  write.named = &named.ids;
  write.entries = &pick.entries;
  write.held_ids = &held_ids;
  write.in_place = &in_place;
  write.origin_of = &origin_fn;
  const bool read_whole = read_snapshot(end, write) == covered;
  if (!write.failed.ok()) return write.failed;
  if (!read_whole || write.doubt || write.next_held != held_ids.size()) return false;
  std::vector<uint64_t>& hashes = write.hashes;
  std::sort(hashes.begin(), hashes.end());
  if (std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end()) return false;
  for (auto& [id, r] : held) {
    if (placed.contains(id)) continue;
    Result<RecordOrigin> origin = origin_of(id);
    if (!origin.ok()) return origin.status();
    VESK_RETURN_IF_ERROR((*writer)->add(std::move(r), std::move(origin).value()));
  }
  // The snapshot read is the one the cover names.
  auto snapshot = snapshot_identity(snapshot_path_, env_);
  if (!snapshot.ok()) return snapshot.status();
  if (!(*snapshot == cover->snapshot)) return false;
  VESK_RETURN_IF_ERROR((*writer)->finish());
  return true;
}

Status CognitiveStore::write_records_checkpoint(CheckpointWrite way) {
  // After close(): nothing appends any more, and the journal's length and
  // time are final.
  {
    std::lock_guard<std::mutex> g(writer_mu_);
    if (writer_ || !closed_by_caller_) return Status::Runtime("the journal is still open");
  }
  auto stat = env_.file_stat(journal_path_);
  if (!stat.ok()) return stat.status();
  const uint64_t end = stat->size;
  const uint64_t covered = records_checkpoint_covered_.load();
  if (covered != 0 && env_.exists(records_checkpoint_path_)) {
    static constexpr uint64_t kLongestTail = uint64_t{64} << 20;
    if (end == covered && stat->modified_ns == records_checkpoint_modified_) return Status::Ok();
    if (end > covered && end - covered <= std::min(covered / 64, kLongestTail)) return Status::Ok();
  }
  // What is replayed behind the file there, and the cover of the file for
  // the journal as it was left. A load that passes over anything (reported
  // at every open) gives no file: a compaction writes the journal clean.
  auto cover_of = [&](const LoadedState& state) -> Result<RecordsCheckpointCover> {
    if (!state.skipped_ranges.empty() || !state.unreadable_frames.empty() || state.invalid_journal_records != 0 ||
        state.invalid_snapshot_records != 0) {
      return Status::Runtime("the journal's replay passes over damage");
    }
    if (state.heads_clean_to != end) return Status::Runtime("the journal does not end with a whole frame");
    RecordsCheckpointCover cover;
    cover.journal_length = end;
    cover.journal_modified_ns = stat->modified_ns;
    cover.replay_start = state.offset;
    cover.unsealed_frames = state.unsealed_frames;
    {
      auto journal = env_.open(journal_path_, OpenMode::kRead);
      if (!journal.ok()) return journal.status();
      auto window = journal_window_hash(**journal, end);
      if (!window.ok()) return window.status();
      cover.window_hash = *window;
    }
    auto snapshot = snapshot_identity(snapshot_path_, env_);
    if (!snapshot.ok()) return snapshot.status();
    // A snapshot the load passed over (one that covers more than the
    // journal held) could be taken by a later load of a longer journal,
    // which would then not be what this file holds.
    if (snapshot->present && state.offset == kJournalHeaderSize) {
      return Status::Runtime("the load passed over the snapshot");
    }
    cover.snapshot = *snapshot;
    return cover;
  };
  // First from the file there, in part: only what the frames behind it
  // changed is decoded and encoded again.
  if (env_.exists(records_checkpoint_path_)) {
    Result<bool> rewritten = [&]() -> Result<bool> {
      auto journal = env_.open(journal_path_, OpenMode::kRead);
      if (!journal.ok()) return journal.status();
      auto snapshot = snapshot_identity(snapshot_path_, env_);
      if (!snapshot.ok()) return snapshot.status();
      auto replay_tail = [&](const RecordsCheckpointCover& held, RecordMap& records,
                             RecordOriginSink& origins) -> Result<RecordsCheckpointCover> {
        LoadedState state;
        state.offset = held.replay_start;
        const Resume resume{held.replay_start, held.unsealed_frames};
        VESK_RETURN_IF_ERROR(replay_into(records, held.journal_length, state, end, &resume, &origins));
        return cover_of(state);
      };
      return vesk::rewrite_records_checkpoint(records_checkpoint_path_, key_.get(), **journal, *stat, *snapshot,
                                              replay_tail, env_);
    }();
    if (!rewritten.ok()) {
      (void)drop_records_checkpoint();
      return rewritten.status();
    }
    if (*rewritten) return Status::Ok();
  }
  // With no file there, beside a snapshot: a piece at a time.
  if (way != CheckpointWrite::kWholeOnly && !env_.exists(records_checkpoint_path_)) {
    Result<bool> written = write_records_checkpoint_in_pieces(end, cover_of);
    if (!written.ok()) {
      (void)drop_records_checkpoint();
      return written.status();
    }
    if (*written) return Status::Ok();
  }
  if (way == CheckpointWrite::kInPiecesOnly) {
    (void)drop_records_checkpoint();
    return Status::Runtime("not to be written in pieces");
  }
  // The state an open would load: from the file there and the frames
  // behind it when it holds, else from the snapshot and the journal.
  Status written = [&]() -> Status {
    std::optional<LoadedState> state;
    // Where each record stands in the journal, as the file said and the
    // frames behind it changed, or as the whole load found.
    RecordOriginMap origins;
    if (env_.exists(records_checkpoint_path_)) {
      std::string why;
      auto adopt = [&](CheckpointOrigins&& held, std::unique_ptr<File>, uint64_t) -> RecordOriginSink* {
        origins.adopt(held);
        return &origins;
      };
      Result<std::optional<LoadedState>> from = load_from_records_checkpoint(why, nullptr, adopt);
      if (!from.ok()) return from.status();
      state = std::move(*from);
    }
    if (!state) {
      origins = RecordOriginMap();
      Result<LoadedState> loaded = load_up_to(end, /*heads_known_whole=*/true, &origins);
      if (!loaded.ok()) return loaded.status();
      state = std::move(loaded).value();
    }
    Result<RecordsCheckpointCover> cover = cover_of(*state);
    if (!cover.ok()) return cover.status();
    Status st = vesk::write_records_checkpoint(records_checkpoint_path_, key_.get(), *cover, state->records,
                                               state->removed_ids, origins, env_);
    // The map read back owns all its records: freeing them is no part of
    // the close.
    release_in_background(std::move(*state));
    return st;
  }();
  // A cache, never the only copy of anything: a failure writes nothing,
  // and no older file may stay behind.
  if (!written.ok()) (void)drop_records_checkpoint();
  return written;
}

}  // namespace vesk
