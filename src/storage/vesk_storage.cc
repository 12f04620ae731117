#include "storage/vesk_storage.h"

#include <algorithm>
#include <cerrno>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <cassert>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "storage/atomic_file.h"
#include "storage/checkpoint_format.h"
#include "storage/file_copy.h"
#include "storage/record_log_checkpoint.h"
#include "base/coding.h"
#include "base/bucket_heads.h"
#include "base/heap_ahead.h"
#include "base/mapped_allocator.h"
#include "storage/record_log_format.h"
#include "storage/temporal_format.h"
#include "base/trace.h"
#include "base/utf8.h"

namespace vesk {
namespace {

Status closed_error() { return Status::Runtime("Storage is closed"); }

std::string at_offset(uint64_t offset, const Status& cause) {
  return " at offset " + std::to_string(offset) + ": " + cause.message();
}

// Whether the entry an append caches is the one a scan of the appended
// bytes caches, so that the checkpoint keeps it as it is instead of reading
// the entry back and packing it again. That holds for a plain entry whose
// SDR came packed in the grams form: the store road packs a text's SDR that
// way only when the text's n-grams give exactly its positions, which is the
// scan's own test on the same text, in the range the scan reads from the
// positions (all below 4,096: the core range). The fixed fields must also
// read back as they went in. Any other entry is packed from the log.
bool cached_as_scanned(const LogEntry& entry, const CachedLogEntry& cached, std::string_view bytes) {
  const PackedSdr& sdr = cached.sdr();
  const std::span<const uint16_t> positions = sdr_span(entry.sdr);
  if (!entry.packed || sdr.form() != PackedSdr::Form::kGrams || positions.empty() ||
      sdr.size() != positions.size() || bytes.size() < kEntryFixedSize) {
    return false;
  }
  if (sdr.gram_core() != (positions.back() < kSdrGramCore.width)) return false;
  const LogEntryFixed f = decode_log_entry_fixed(bytes.data());
  const CachedLogEntry::Fields c = cached.fields();
  return f.flag == 0 && f.sdr_count == positions.size() && c.created_at == f.created_at &&
         c.strength == f.strength && c.pin_factor == f.pin_factor && c.reserved1 == f.reserved1 &&
         c.reserved2 == f.reserved2 && c.tier == log_tier_of(f.tier);
}

}  // namespace

VeskStorage::VeskStorage(fs::path dir, StoreKey key, Env& env)
    : dir_(std::move(dir)),
      log_path_(dir_ / kLogFileName),
      side_map_path_(dir_ / kSideMapFileName),
      checkpoint_path_(dir_ / kCheckpointFileName),
      key_(std::move(key)),
      env_(env) {}

VeskStorage::~VeskStorage() {
  Status st = close();
  if (!st.ok()) std::fprintf(stderr, "VeskStorage: failed to close on drop: %s\n", st.message().c_str());
}

Status VeskStorage::create_log_file(const fs::path& path, Env& env) {
  const UtcInstant now = env.now();
  if (now.seconds < 0) return Status::OS("System clock is set before the Unix epoch");
  const double created = unix_seconds(now);

  std::string header;
  header.append(kLogMagic);
  put_le<uint32_t>(&header, kLogVersion);
  put_le<uint64_t>(&header, 0);
  put_le<double>(&header, created);
  header.append(kLogHeaderSize - header.size(), '\0');

  auto file = env.open(path, OpenMode::kWriteTruncate);
  if (!file.ok()) return file.status();
  VESK_RETURN_IF_ERROR((*file)->write_at(0, header));
  return (*file)->close();
}

Result<std::shared_ptr<VeskStorage>> VeskStorage::open(const fs::path& dir, StoreKey key, Env& env) {
  auto s = open_locked(dir, std::move(key), env);
  if (!s.ok()) return s.status();
  // Everything opened so far, the lock included, is released with `s`.
  VESK_RETURN_IF_ERROR((*s)->finish_open());
  return s;
}

Result<std::shared_ptr<VeskStorage>> VeskStorage::open_locked(const fs::path& dir, StoreKey key, Env& env) {
  auto opened = [&]() -> Result<std::shared_ptr<VeskStorage>> {
    VESK_RETURN_IF_ERROR(env.create_dirs(dir));
    std::shared_ptr<VeskStorage> s(new VeskStorage(dir, std::move(key), env));

    auto lock = env.lock(dir / kLockFileName);
    if (!lock.ok()) {
      // Held by someone else is one thing; a lock file that cannot even be
      // created or opened (a read-only directory, a full disk) is another.
      if (lock.status().message() != os_error(EWOULDBLOCK).message()) {
        return Status::OS("Vesk brain at " + dir.string() + " cannot be opened for writing (" +
                          lock.status().message() + "): the store directory must be writable");
      }
      return Status::OS("Vesk brain at " + dir.string() + " is already open in another process or handle (" +
                        lock.status().message() + ")." + std::string(18, ' ') +
                        "Close it first or use a separate directory.");
    }
    s->lock_ = std::move(lock).value();

    s->fresh_log_ = !env.exists(s->log_path_);
    if (s->fresh_log_) VESK_RETURN_IF_ERROR(create_log_file(s->log_path_, env));

    auto reader = env.open(s->log_path_, OpenMode::kRead);
    if (!reader.ok()) return reader.status();
    auto writer = env.open(s->log_path_, OpenMode::kReadWriteCreate);
    if (!writer.ok()) return writer.status();
    s->reader_ = std::move(reader).value();
    s->pending_writer_ = std::move(writer).value();

    if (!s->fresh_log_) {
      const std::string shown = s->log_path_.string();
      char header[kLogHeaderSize];
      auto got = s->reader_->read_at(0, header, sizeof header);
      if (!got.ok()) return got.status();
      const std::string_view magic(header, std::min<size_t>(*got, kLogMagic.size()));
      if (!kLogMagic.starts_with(magic)) return Status::OS(shown + ": Invalid magic bytes");
      uint32_t version = 0;
      if (*got >= 8) {
        version = get_le<uint32_t>(header + 4);
        if (version > kLogVersion) return Status::OS(shown + ": Unsupported version: " + std::to_string(version));
      }
      if (*got >= kLogCountOffset + 8) s->header_entry_count_ = get_le<uint64_t>(header + kLogCountOffset);
      const bool reserved_zero = std::all_of(header + std::min<size_t>(*got, 24), header + *got,
                                             [](char c) { return c == '\0'; });
      if (*got < kLogHeaderSize && reserved_zero) {
        // Entries start at 64, so a shorter file that begins as a header does
        // holds no entry: a crash cut its creation short. Its header is
        // written anew; the open reports it.
        s->reader_.reset();
        s->pending_writer_.reset();
        VESK_RETURN_IF_ERROR(create_log_file(s->log_path_, env));
        s->header_rewritten_ = *got;
        s->header_entry_count_ = 0;
        s->fresh_log_ = true;
        auto again = env.open(s->log_path_, OpenMode::kRead);
        if (!again.ok()) return again.status();
        auto rewriter = env.open(s->log_path_, OpenMode::kReadWriteCreate);
        if (!rewriter.ok()) return rewriter.status();
        s->reader_ = std::move(again).value();
        s->pending_writer_ = std::move(rewriter).value();
      } else if (*got < kLogHeaderSize) {
        return Status::OS(shown + ": " + eof_error().message());
      }
    }
    return s;
  }();
  // Everything opened so far, the lock included, is released with `s`.
  if (!opened.ok()) return opened.status().as(ErrorKind::OS);
  return opened;
}

Status VeskStorage::finish_open(SdrGramsOfText grams_of) {
  grams_of_ = grams_of;
  uint64_t end = kLogHeaderSize;
  if (!fresh_log_) {
    Result<std::optional<uint64_t>> from_checkpoint = std::optional<uint64_t>();
    if (grams_of_ && env_.exists(checkpoint_path_)) from_checkpoint = scan_from_checkpoint();
    if (!from_checkpoint.ok()) return from_checkpoint.status().as(ErrorKind::OS);
    if (*from_checkpoint) {
      end = **from_checkpoint;
    } else {
      auto scanned = scan();
      if (!scanned.ok()) return scanned.status().as(ErrorKind::OS);
      end = *scanned;
    }
    load_side_map();
  } else if (env_.exists(checkpoint_path_)) {
    // A new log: whatever the file covered is gone.
    (void)env_.remove(checkpoint_path_);
  }
  writer_ = std::make_unique<BufferedWriter>(std::move(pending_writer_), end);
  writer_->set_write_behind(BufferedWriter::kWriteBehindBytes);
  return Status::Ok();
}

Result<std::optional<uint64_t>> VeskStorage::scan_from_checkpoint() {
  // Files each section's slots as read_checkpoint() hands them over, in file
  // order, while the sections after it are parsed: the index in the order a
  // file read whole and then filed slot by slot gives.
  class Filing final : public CheckpointSlotSink {
   public:
    Filing(Index& index, PinBound& pin_bound) : index_(index), pin_bound_(pin_bound) {}
    void begin(const CheckpointCover& cover, uint64_t slots) override {
      log_length_ = cover.log_length;
      index_.reserve(slots);
    }
    Status take(std::vector<CheckpointSlot>& slots) override {
      // A batch of slots at a time, their buckets' heads fetched first.
      constexpr size_t kBatch = 16;
      for (size_t at = 0; at < slots.size(); at += kBatch) {
        const size_t n = std::min(kBatch, slots.size() - at);
        fetch_bucket_heads(index_, n, [&](size_t j) -> std::string_view { return slots[at + j].id; });
        // A node for every slot (its id's block came with the slot).
        grow_heap_ahead(n * (sizeof(Index::value_type) + 2 * sizeof(void*)));
        for (size_t j = 0; j < n; ++j) {
          CheckpointSlot& slot = slots[at + j];
          if (slot.offset < kLogHeaderSize || slot.offset >= log_length_) return refused();
          pin_bound_.note(slot.user_core, slot.pin_factor);
          auto [it, inserted] =
              index_.try_emplace(std::move(slot.id), Slot{slot.offset, std::move(slot.entry), slot.user_core, true});
          if (!inserted) return refused();
        }
      }
      return Status::Ok();
    }

   private:
    static Status refused() { return Status::Runtime("an id or an offset is not what a scan gives"); }
    Index& index_;
    PinBound& pin_bound_;
    uint64_t log_length_ = 0;
  };
  Index start;
  PinBound start_bound;
  Filing filing(start, start_bound);
  Result<CheckpointCover> loaded = [&]() -> Result<CheckpointCover> {
    auto stat = env_.file_stat(log_path_);
    if (!stat.ok()) return stat.status();
    return read_checkpoint(checkpoint_path_, key_.get(), *reader_, *stat, env_, filing);
  }();
  if (!loaded.ok()) {
    // Never trusted over the log: the log is scanned whole (nothing filed
    // from the file is kept), and the file goes (close() writes a new one).
    checkpoint_use_.rejected = loaded.status().message();
    (void)env_.remove(checkpoint_path_);
    return std::optional<uint64_t>();
  }
  {
    std::unique_lock<std::shared_mutex> g(index_mu_);
    pin_bound_.note(start_bound);
  }
  const CheckpointCover& cover = *loaded;
  auto end = scan(cover.log_length, std::move(start), cover.entry_count, cover.largest_entry);
  if (!end.ok()) return end.status();
  checkpoint_use_.loaded = true;
  checkpoint_use_.covered = cover.log_length;
  checkpoint_end_ = cover.log_length;
  checkpoint_log_modified_ = cover.log_modified_ns;
  return std::optional<uint64_t>(*end);
}

CachedEntryPtr VeskStorage::cache_scanned(const LogEntryFixed& fixed, const char* positions) const {
  // The grams form when the text (plain, not encrypted) gives exactly the
  // stored positions. Positions all below 4,096 are the core range's (a
  // general one's only for a text of a character or two, which the check
  // then turns away).
  const size_t n = fixed.sdr_count;
  const SdrGrams* grams = nullptr;
  // Its cached entry takes a kilobyte or two, a small block for every
  // record on every thread of the pool.
  grow_heap_ahead(sizeof(CachedLogEntry) + n / 2);
  if (grams_of_ && n > 0 && fixed.flag == 0) {
    static thread_local SdrGrams held;
    const bool core = get_le<uint16_t>(positions + 2 * (n - 1)) < kSdrGramCore.width;
    grams_of_(std::string_view(positions + 2 * n, fixed.payload_len), core, held);
    if (settle_sdr_grams(held, positions, n)) grams = &held;
  }
  return CachedLogEntry::make(fixed, positions, grams);
}

// The log is read in blocks of whole entries, each block's entries cached
// side by side (packing the SDRs is most of the work), then filed in log
// order, so a later entry for an id replaces an earlier one exactly as a
// sequential scan does. The three steps run as a pipeline, several blocks
// in flight: reading a block and finding its entries, then caching them,
// then filing them; no step waits for a whole block's caching to end before
// the next block is read. The texts are not decoded: nothing in memory
// keeps them.
Result<uint64_t> VeskStorage::scan(uint64_t from, Index start, uint64_t count, uint64_t largest_start) {
  static constexpr size_t kBlockBytes = size_t{2} << 20;
  auto file = env_.open(log_path_, OpenMode::kRead);
  if (!file.ok()) return file.status();
  auto size = (*file)->size();
  if (!size.ok()) return size.status();
  if (*size < kLogHeaderSize) return eof_error();

  struct Found {
    LogEntryFixed fixed;
    uint64_t offset;
    size_t body;  // where its body starts in the block
  };
  struct Block {
    // Mapped: the blocks go back to the system when the scan ends.
    MappedVector<char> bytes;
    std::vector<Found> found;
    std::vector<CachedEntryPtr> built;
  };
  // `want` bytes from offset `at`, or as many as the file has; whether they
  // reach the end of the file.
  auto read_block = [&file, size = *size](Block& b, uint64_t at, size_t want, bool& to_end) -> Status {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, size - at));
    b.bytes.resize(n);
    auto got = (*file)->read_at(at, b.bytes.data(), n);
    if (!got.ok()) return got.status();
    // A short read means the file ends here, whatever its size said.
    to_end = *got < n || at + *got >= size;
    b.bytes.resize(*got);
    return Status::Ok();
  };

  Index fresh = std::move(start);
  PinBound found_bound;
  uint64_t p = std::max<uint64_t>(from, kLogHeaderSize);  // the first entry not yet given to a block
  bool tail = false;  // p is where the whole entries end
  // Damage, not a torn tail: an entry that runs past the end while more
  // than one entry's worth of bytes follows (a crash tears at most the entry
  // being appended), or one with no id at all (zeroed bytes). The log has no
  // checksum to find the next whole entry by, so everything from there on
  // goes, after a copy of the whole file is kept.
  bool damaged = false;
  // One entry's worth: the largest entry seen so far, or the largest a store
  // writes before any was seen.
  uint64_t largest = largest_start ? largest_start : kEntryFixedSize + 2 * uint64_t{65535} + kLargestPayload;
  bool any = largest_start != 0;
  // A read error is not a torn tail: cutting there could throw away good
  // entries, so the open fails instead and the file stays as it is.
  Status read_failure;

  // The blocks in flight, each reused once its entries are filed, so that
  // the file's bytes land in memory already in use. Blocks enter and leave
  // the pipeline in order, one token each, so the blocks in flight are
  // consecutive and block k can use buffer k % tokens.
  const size_t tokens = std::max<size_t>(2, static_cast<size_t>(tbb::this_task_arena::max_concurrency()));
  std::vector<Block> blocks(tokens);
  size_t issued = 0;

  // The next block's whole entries, from p on.
  auto next_block = [&](tbb::flow_control& fc) -> Block* {
    if (p >= *size || tail) {
      fc.stop();
      return nullptr;
    }
    Block* b = &blocks[issued++ % tokens];
    b->found.clear();
    size_t want = kBlockBytes;
    while (b->found.empty() && !tail) {
      bool to_end = false;
      if (Status st = read_block(*b, p, want, to_end); !st.ok()) {
        read_failure = st;
        fc.stop();
        return nullptr;
      }
      const MappedVector<char>& bytes = b->bytes;
      size_t q = 0;
      while (true) {
        if (bytes.size() - q < kEntryFixedSize) {
          tail = to_end;
          break;
        }
        LogEntryFixed f = decode_log_entry_fixed(bytes.data() + q);
        // Lengths are checked against the bytes left before anything is allocated.
        if (f.id.empty() || f.body_size() > *size - (p + q + kEntryFixedSize)) {
          tail = true;
          damaged = f.id.empty() || *size - (p + q) > largest;
          break;
        }
        const uint64_t whole = kEntryFixedSize + f.body_size();
        largest = p + q == kLogHeaderSize ? whole : std::max(largest, whole);
        any = true;
        if (whole > bytes.size() - q) {
          if (to_end) tail = true;
          // The next read starts with this entry and holds all of it.
          want = std::max(static_cast<size_t>(whole), kBlockBytes);
          break;
        }
        b->found.push_back(Found{std::move(f), p + q, q + kEntryFixedSize});
        q += static_cast<size_t>(whole);
      }
      p += q;
    }
    return b;
  };
  auto cache_entries = [this](Block* b) -> Block* {
    b->built.assign(b->found.size(), nullptr);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, b->found.size(), 32), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const Found& e = b->found[i];
        b->built[i] = cache_scanned(e.fixed, b->bytes.data() + e.body);
      }
    });
    return b;
  };
  auto file_entries = [&](Block* b) {
    for (size_t i = 0; i < b->found.size(); ++i) {
      Found& e = b->found[i];
      const bool user_core = e.fixed.tier == kTierUserCore;
      found_bound.note(user_core, e.fixed.pin_factor);
      auto [it, inserted] = fresh.try_emplace(std::move(e.fixed.id), Slot{e.offset, b->built[i], user_core, true});
      if (!inserted) it->second = Slot{e.offset, std::move(b->built[i]), user_core || it->second.user_core, true};
      ++count;
    }
    b->built.clear();
  };
  // Isolated: while it waits, this thread runs only the scan's own work, so
  // that the next block is read as soon as a token is free.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(tokens,
                           tbb::make_filter<void, Block*>(tbb::filter_mode::serial_in_order, next_block) &
                               tbb::make_filter<Block*, Block*>(tbb::filter_mode::parallel, cache_entries) &
                               tbb::make_filter<Block*, void>(tbb::filter_mode::serial_in_order, file_entries));
  });
  if (!read_failure.ok()) return read_failure;

  if (p < *size) {
    if (damaged) {
      VESK_RETURN_IF_ERROR(keep_damaged_copy(*size, p));
    } else {
      repair_.torn_tail = *size - p;
    }
    // A torn tail (an entry a crash cut short), or damage already copied.
    // Everything before it stays.
    auto rw = env_.open(log_path_, OpenMode::kReadWrite);
    if (!rw.ok()) return rw.status();
    VESK_RETURN_IF_ERROR((*rw)->truncate(p));
    VESK_RETURN_IF_ERROR((*rw)->sync());
    count_dirty_ = true;
  }

  std::unique_lock<std::shared_mutex> g(index_mu_);
  index_.swap(fresh);
  pin_bound_.note(found_bound);
  any_links_ = false;
  entry_count_ = count;
  largest_entry_ = any ? largest : 0;
  forgotten_.clear();
  forgotten_count_ = 0;
  return p;
}

Status VeskStorage::keep_damaged_copy(uint64_t size, uint64_t cut_at) {
  auto log = env_.open(log_path_, OpenMode::kRead);
  if (!log.ok()) return log.status();
  auto copy = vesk::keep_damaged_copy(**log, size, log_path_, env_);
  if (!copy.ok()) return copy.status();
  repair_ = Repair{*copy, cut_at, size};
  return Status::Ok();
}

void VeskStorage::for_each_id(const std::function<void(std::string_view)>& f) const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  for (const auto& [id, slot] : index_) f(id);
}

void VeskStorage::load_side_map() {
  // A missing or damaged side map is dropped silently; the next flush
  // rewrites it from the (then empty) links.
  if (!env_.exists(side_map_path_)) return;
  auto bytes = env_.read_file(side_map_path_);
  if (!bytes.ok()) return;
  auto pairs = parse_temporal_map(*bytes);
  if (!pairs) return;
  remap_cached_entries(*pairs);
}

Status VeskStorage::writer_unavailable() const {
  return writer_failure_.ok() ? closed_error() : writer_failure_;
}

Result<uint64_t> VeskStorage::append(const LogEntry& entry) {
  VESK_SPAN(span, "append", "vesk::storage", trace::Level::Info);
  WriterLock w(writer_mu_);
  if (!writer_) return writer_unavailable();
  uint64_t offset = writer_->position();
  scratch_.clear();
  VESK_RETURN_IF_ERROR(encode_log_entry(entry, key_.get(), &scratch_));
  // Written out at once (not forced): the caller's journal frame, written
  // next, must not reach the file before the entry does, or a process killed
  // in between would leave a record the journal holds without its entry.
  Status st = writer_->write_out(scratch_);
  if (!st.ok()) {
    Status cut = writer_->rollback(offset);
    if (!cut.ok()) {
      // The file may now end in a partial entry, which the next open cuts away
      // together with anything appended behind it. Refuse further appends.
      writer_failure_ = Status::Runtime("Storage is closed: a failed append could not be cut back (" +
                                        cut.message() + ")");
      writer_.reset();
    }
    return st;
  }

  CachedEntryPtr cached = CachedLogEntry::make(entry);
  const bool as_scanned = grams_of_ && cached_as_scanned(entry, *cached, scratch_);
  bool user_core = entry.tier == kTierUserCore;
  if (scratch_.size() > largest_entry_.load()) largest_entry_ = scratch_.size();
  {
    std::unique_lock<std::shared_mutex> g(index_mu_);
    // An id forgotten and stored again keeps its sticky mark, as a scan of
    // the log (which holds both entries) gives it.
    if (!forgotten_.empty()) {
      if (auto was = forgotten_.find(entry.id); was != forgotten_.end()) {
        user_core = user_core || was->second.user_core;
        forgotten_.erase(was);
      }
    }
    pin_bound_.note(user_core, entry.pin_factor);
    auto [it, inserted] = index_.try_emplace(entry.id, Slot{offset, cached, user_core, as_scanned});
    if (!inserted) it->second = Slot{offset, std::move(cached), user_core || it->second.user_core, as_scanned};
  }
  ++entry_count_;
  count_dirty_ = true;
  return offset;
}

Result<std::optional<LogEntry>> VeskStorage::read_entry(std::string_view id) {
  uint64_t offset;
  {
    std::shared_lock<std::shared_mutex> g(index_mu_);
    auto it = index_.find(id);
    if (it == index_.end()) return std::optional<LogEntry>();
    offset = it->second.offset;
  }
  // The entry is in the file: an append writes it out before it publishes
  // the offset.
  return read_entry_at(offset);
}

Result<std::optional<LogEntry>> VeskStorage::read_entry(std::string_view id, const WriterLock& held) {
  assert(held.owns_lock() && held.mutex() == &writer_mu_);
  return read_entry(id);
}

Result<std::optional<LogEntry>> VeskStorage::read_entry_at(uint64_t offset) {
  std::lock_guard<std::mutex> r(reader_mu_);
  if (!reader_) return closed_error();
  char fixed[kEntryFixedSize];
  auto got = reader_->read_at(offset, fixed, sizeof fixed);
  if (!got.ok()) return Status::OS("Failed to read ID" + at_offset(offset, got.status()));
  if (*got < kEntryIdSize) return Status::OS("Failed to read ID" + at_offset(offset, eof_error()));
  if (*got < kEntryFixedSize) return eof_error();
  LogEntryFixed f = decode_log_entry_fixed(fixed);

  auto size = reader_->size();
  if (!size.ok()) return size.status();
  uint64_t start = offset + kEntryFixedSize;
  std::string body;
  size_t have = 0;
  Status read_error = eof_error();
  // Lengths are checked against the file before the body is allocated.
  if (f.body_size() <= (*size > start ? *size - start : 0)) {
    body.resize(static_cast<size_t>(f.body_size()));
    auto r = reader_->read_at(start, body.data(), body.size());
    if (r.ok()) {
      have = *r;
    } else {
      read_error = r.status();
    }
  } else {
    have = static_cast<size_t>(*size > start ? *size - start : 0);
  }
  size_t sdr_bytes = 2 * size_t{f.sdr_count};
  if (have < sdr_bytes) {
    return Status::OS("Failed to read SDR bit " + std::to_string(have / 2) + at_offset(offset, read_error));
  }
  if (have < f.body_size()) {
    return Status::OS("Failed to read text of len " + std::to_string(f.payload_len) + at_offset(offset, read_error));
  }

  LogEntry e;
  std::string_view payload = std::string_view(body).substr(sdr_bytes);
  if (f.flag == kEntryEncrypted) {
    if (key_) {
      auto plain = decrypt_payload(payload, *key_);
      if (!plain.ok()) return Status::Runtime("Decryption failed for record " + f.id + ": " + plain.status().message());
      e.content = is_valid_utf8(*plain) ? std::move(*plain) : std::string("<decryption error>");
    } else {
      e.content = "<encrypted - no key>";
    }
  } else {
    e.content = is_valid_utf8(payload) ? std::string(payload) : std::string("<invalid utf8>");
  }
  e.sdr = make_sdr_positions(decode_sdr_positions(body.data(), f.sdr_count));
  e.id = std::move(f.id);
  e.tier = std::move(f.tier);
  e.created_at = f.created_at;
  e.offset = offset;
  e.strength = f.strength;
  e.pin_factor = f.pin_factor;
  e.reserved1 = f.reserved1;
  e.reserved2 = f.reserved2;
  return std::optional<LogEntry>(std::move(e));
}

void VeskStorage::remove_entry(std::string_view id) {
  // The checkpoint goes now, before the removal is acknowledged: it holds
  // the forgotten entry's SDR. The log still holds the entry, so a scan
  // still builds its slot: it is noted for the checkpoint the close writes.
  // Nothing writes the file again before the close.
  if (!checkpoint_dropped_.exchange(true)) (void)drop_checkpoint();
  std::unique_lock<std::shared_mutex> g(index_mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return;
  forgotten_.insert_or_assign(it->first, Forgotten{it->second.offset, it->second.user_core});
  index_.erase(it);
  if (any_links_) {
    for (auto& [other, slot] : index_) {
      if (slot.entry->has_link_to(id)) slot.entry->set_linked_id(std::nullopt);
    }
  }
  uint64_t n = entry_count_.load();
  while (n > 0 && !entry_count_.compare_exchange_weak(n, n - 1)) {
  }
  if (n > 0) ++forgotten_count_;
  count_dirty_ = true;
}

Status VeskStorage::flush() {
  VESK_SPAN(span, "flush", "vesk::storage", trace::Level::Info);
  WriterLock w(writer_mu_);
  return flush_locked();
}

Status VeskStorage::flush_locked() {
  // Cleanly closed: nothing to do. Closed by a failure: say so every time.
  if (!writer_) return writer_failure_;
  VESK_RETURN_IF_ERROR(writer_->flush_buffer());
  if (count_dirty_.exchange(false)) {
    // An announced count stays until the log holds that many entries: a
    // run that failed part way is finished by the next open.
    uint64_t n = entry_count_.load();
    if (announced_ > n) {
      n = announced_;
    } else {
      announced_ = 0;
    }
    std::string count;
    put_le<uint64_t>(&count, n);
    Status st = writer_->file().write_at(kLogCountOffset, count);
    if (!st.ok()) {
      count_dirty_ = true;
      return st;
    }
  }
  Status st = writer_->file().sync();
  if (!st.ok()) {
    count_dirty_ = true;
    return st;
  }
  return write_temporal_sidecar();
}

Status VeskStorage::announce_entries(uint64_t total) {
  WriterLock w(writer_mu_);
  if (!writer_) return writer_unavailable();
  std::string count;
  put_le<uint64_t>(&count, total);
  // In the file at once, not forced (the flush after the run forces the log,
  // and writes the count it then holds): a process killed during the run
  // leaves it.
  VESK_RETURN_IF_ERROR(writer_->file().write_at(kLogCountOffset, count));
  announced_ = total;
  count_dirty_ = true;
  return Status::Ok();
}

Status VeskStorage::save_checkpoint_locked() {
  if (!writer_ || !grams_of_ || checkpoint_current() || checkpoint_nearly_current()) return Status::Ok();
  // A cache, never the only copy of anything: no partial or older file
  // may stay behind a failure.
  Status written = write_checkpoint();
  if (!written.ok()) (void)env_.remove(checkpoint_path_);
  return written;
}

Status VeskStorage::save_checkpoint() {
  WriterLock w(writer_mu_);
  VESK_RETURN_IF_ERROR(flush_locked());
  return save_checkpoint_locked();
}

Status VeskStorage::close() {
  {
    WriterLock w(writer_mu_);
    VESK_RETURN_IF_ERROR(flush_locked());
    // A checkpoint that cannot be written fails nothing.
    (void)save_checkpoint_locked();
    writer_.reset();
  }
  {
    std::lock_guard<std::mutex> r(reader_mu_);
    reader_.reset();
  }
  std::lock_guard<std::mutex> l(lock_mu_);
  lock_.reset();
  return Status::Ok();
}

Status VeskStorage::drop_checkpoint() {
  if (!env_.exists(checkpoint_path_)) return Status::Ok();
  checkpoint_end_ = 0;
  VESK_RETURN_IF_ERROR(env_.remove(checkpoint_path_));
  fsync_path_full(checkpoint_path_, env_);
  return Status::Ok();
}

bool VeskStorage::checkpoint_current() {
  if (checkpoint_end_ != writer_->position()) return false;
  auto stat = env_.file_stat(log_path_);
  return stat.ok() && stat->modified_ns == checkpoint_log_modified_;
}

bool VeskStorage::checkpoint_nearly_current() {
  // The file is rewritten whole (about a kilobyte a record), so a session
  // that appended a little leaves the one there: the next open scans the
  // tail behind it, at most an eighth of what it covers and 64 MiB, which
  // costs that open less than rewriting the file costs this close. A log
  // exactly as long as the file says is another matter: the open then
  // checks its modification time, so that file is rewritten.
  static constexpr uint64_t kLongestTail = uint64_t{64} << 20;
  const uint64_t covered = checkpoint_end_.load();
  const uint64_t end = writer_->position();
  if (covered == 0 || end <= covered || end - covered > std::min(covered / 8, kLongestTail)) return false;
  return env_.exists(checkpoint_path_);
}

Status VeskStorage::write_checkpoint() {
  const uint64_t end = writer_->position();
  // After the last flush: nothing writes the log from here to the close.
  auto stat = env_.file_stat(log_path_);
  if (!stat.ok()) return stat.status();
  if (stat->size != end) return Status::Runtime("record log length changed");
  std::lock_guard<std::mutex> r(reader_mu_);
  if (!reader_) return closed_error();
  auto window = record_log_window_hash(*reader_, end);
  if (!window.ok()) return window.status();
  std::shared_lock<std::shared_mutex> g(index_mu_);
  // What a scan counts and builds: the forgotten entries too.
  const CheckpointCover cover{end, *window, entry_count_.load() + forgotten_count_.load(), largest_entry_.load(),
                              stat->modified_ns};
  auto writer = CheckpointWriter::open(checkpoint_path_, key_.get(), cover, index_.size() + forgotten_.size(), env_);
  if (!writer.ok()) return writer.status();
  struct FromLog {
    std::string_view id;
    uint64_t offset;
    bool user_core;
  };
  std::vector<FromLog> appended;
  for (const auto& [id, slot] : index_) {
    if (slot.scanned) {
      VESK_RETURN_IF_ERROR((*writer)->add(id, slot.offset, slot.user_core, *slot.entry));
    } else {
      appended.push_back({id, slot.offset, slot.user_core});
    }
  }
  for (const auto& [id, slot] : forgotten_) appended.push_back({id, slot.offset, slot.user_core});
  // Entries appended in this session, and those forgotten: their SDRs as a
  // scan packs them, from the log, a batch at a time built in parallel (a
  // session that stored the whole store builds them all, as the scan would
  // have).
  static constexpr size_t kBatch = 4096;
  std::vector<CachedEntryPtr> built;
  std::vector<Status> failed;
  for (size_t from = 0; from < appended.size(); from += kBatch) {
    const size_t n = std::min(kBatch, appended.size() - from);
    built.assign(n, nullptr);
    failed.assign(n, Status::Ok());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 16), [&](const tbb::blocked_range<size_t>& range) {
      std::string body;
      for (size_t i = range.begin(); i != range.end(); ++i) {
        const uint64_t offset = appended[from + i].offset;
        char fixed[kEntryFixedSize];
        auto got = reader_->read_at(offset, fixed, sizeof fixed);
        if (!got.ok() || *got != sizeof fixed) {
          failed[i] = got.ok() ? eof_error() : got.status();
          continue;
        }
        const LogEntryFixed f = decode_log_entry_fixed(fixed);
        if (f.body_size() > end - offset - kEntryFixedSize) {
          failed[i] = eof_error();
          continue;
        }
        body.resize(static_cast<size_t>(f.body_size()));
        auto read = reader_->read_at(offset + kEntryFixedSize, body.data(), body.size());
        if (!read.ok() || *read != body.size()) {
          failed[i] = read.ok() ? eof_error() : read.status();
          continue;
        }
        built[i] = cache_scanned(f, body.data());
      }
    });
    for (size_t i = 0; i < n; ++i) {
      VESK_RETURN_IF_ERROR(failed[i]);
      const FromLog& slot = appended[from + i];
      VESK_RETURN_IF_ERROR((*writer)->add(slot.id, slot.offset, slot.user_core, *built[i]));
    }
  }
  VESK_RETURN_IF_ERROR((*writer)->finish());
  checkpoint_end_ = end;
  checkpoint_log_modified_ = stat->modified_ns;
  return Status::Ok();
}

CachedEntryPtr VeskStorage::cached_entry(std::string_view id) const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second.entry;
}

void VeskStorage::cached_entries(std::span<const std::string_view> ids, std::span<CachedEntryPtr> out) const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  for (size_t i = 0; i < ids.size(); ++i) {
    auto it = index_.find(ids[i]);
    out[i] = it == index_.end() ? nullptr : it->second.entry;
  }
}

std::optional<uint64_t> VeskStorage::offset_of(std::string_view id) const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second.offset;
}

bool VeskStorage::is_user_core(std::string_view id) const {
  uint8_t mark = 0;
  user_core_marks(std::span(&id, 1), std::span(&mark, 1));
  return mark != 0;
}

void VeskStorage::user_core_marks(std::span<const std::string_view> ids, std::span<uint8_t> out) const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  for (size_t i = 0; i < ids.size(); ++i) {
    auto it = index_.find(ids[i]);
    out[i] = it != index_.end() && it->second.user_core;
  }
}

void VeskStorage::pin_marks(std::span<const std::string_view> ids, float pin_factor, std::span<uint8_t> out) const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  // No entry filed could give a mark (as in a store that never pinned a
  // record): no id is looked up.
  if (!pin_bound_.may_mark(pin_factor)) {
    std::fill(out.begin(), out.begin() + static_cast<ptrdiff_t>(ids.size()), uint8_t{0});
    return;
  }
  // A batch of ids at a time: their buckets' heads fetched first, then the
  // entries of the slots found, before any is read.
  constexpr size_t kBatch = 16;
  Index::const_iterator found[kBatch];
  for (size_t at = 0; at < ids.size(); at += kBatch) {
    const size_t n = std::min(kBatch, ids.size() - at);
    fetch_bucket_heads(index_, n, [&](size_t j) { return ids[at + j]; });
    for (size_t j = 0; j < n; ++j) {
      found[j] = index_.find(ids[at + j]);
      if (found[j] != index_.end() && found[j]->second.entry) __builtin_prefetch(found[j]->second.entry.get());
    }
    for (size_t j = 0; j < n; ++j) {
      const auto it = found[j];
      out[at + j] = it != index_.end() &&
                    (it->second.user_core || (it->second.entry && it->second.entry->pin_factor >= pin_factor));
    }
  }
}

std::unordered_set<std::string> VeskStorage::user_core_ids() const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  std::unordered_set<std::string> out;
  for (const auto& [id, slot] : index_) {
    if (slot.user_core) out.insert(id);
  }
  return out;
}

LinkPairs VeskStorage::linked_pairs() const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  LinkPairs out;
  if (!any_links_) return out;
  for (const auto& [id, slot] : index_) {
    if (auto link = slot.entry->linked_id()) out.emplace_back(id, std::move(*link));
  }
  return out;
}

size_t VeskStorage::id_count() const {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  return index_.size();
}

VeskStorage::WriterLock VeskStorage::lock_writer() { return WriterLock(writer_mu_); }

void VeskStorage::close_handles(const WriterLock& held) {
  assert(held.owns_lock() && held.mutex() == &writer_mu_);
  {
    std::lock_guard<std::mutex> r(reader_mu_);
    reader_.reset();
  }
  if (writer_) {
    (void)writer_->flush_buffer();
    (void)writer_->file().close();
    writer_.reset();
  }
}

Status VeskStorage::reopen_handles(const WriterLock& held) {
  assert(held.owns_lock() && held.mutex() == &writer_mu_);
  {
    std::lock_guard<std::mutex> l(lock_mu_);
    if (!lock_) return closed_error();
  }
  auto reader = env_.open(log_path_, OpenMode::kRead);
  if (!reader.ok()) return reader.status();
  auto writer = env_.open(log_path_, OpenMode::kReadWrite);
  if (!writer.ok()) return writer.status();
  auto size = (*writer)->size();
  if (!size.ok()) return size.status();
  {
    std::lock_guard<std::mutex> r(reader_mu_);
    reader_ = std::move(reader).value();
  }
  if (writer_) (void)writer_->flush_buffer();
  writer_ = std::make_unique<BufferedWriter>(std::move(writer).value(), *size);
  writer_->set_write_behind(BufferedWriter::kWriteBehindBytes);
  writer_failure_ = Status::Ok();
  return Status::Ok();
}

Status VeskStorage::rebuild_index(const WriterLock& held) {
  assert(held.owns_lock() && held.mutex() == &writer_mu_);
  if (writer_) {
    VESK_RETURN_IF_ERROR(writer_->flush_buffer());
  }
  checkpoint_end_ = 0;
  auto end = scan();
  if (!end.ok()) return end.status();
  // A cut tail moves the end of the log; appends continue from there.
  if (writer_ && writer_->position() != *end) writer_->reposition(*end);
  return Status::Ok();
}

void VeskStorage::remap_cached_entries(const std::unordered_map<std::string, std::string>& links) {
  std::shared_lock<std::shared_mutex> g(index_mu_);
  for (const auto& [id, linked] : links) {
    auto it = index_.find(id);
    if (it == index_.end() || !index_.count(linked)) continue;
    it->second.entry->set_linked_id(linked);
    any_links_ = true;
  }
}

Status VeskStorage::write_temporal_sidecar() {
  std::lock_guard<std::mutex> g(side_map_mu_);
  return replace_file_via(dir_ / kSideMapTempName, side_map_path_, encode_temporal_map(linked_pairs()), env_);
}

}  // namespace vesk
