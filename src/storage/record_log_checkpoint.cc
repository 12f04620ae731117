#include "storage/record_log_checkpoint.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#include "base/coding.h"
#include "base/hash_ahead.h"
#include "base/heap_ahead.h"
#include "base/utf8.h"
#include "base/xxh3.h"
#include "storage/checkpoint_auth.h"
#include "storage/checkpoint_format.h"
#include "storage/packed_sdr.h"
#include "storage/record_log_format.h"
#include "storage/sealed_format.h"

namespace vesk {
namespace {

// A slot holds PackedSdr's bytes as they are in memory, and the LogTier as a
// byte: what this file relies on of them. A change to any of these changes
// what the bytes of an existing checkpoint mean: bump kCheckpointLayout.
static_assert(sizeof(PackedSdr) == 16 && PackedSdr::kHeaderSize == 16, "bump kCheckpointLayout");
static_assert(PackedSdr::kBuckets == 4096 && PackedSdr::kBlockCount == 256 && PackedSdr::kBitmapHead == 32,
              "bump kCheckpointLayout");
static_assert(kGramWidthBits == 5 && kGramPadding == 3 && kGramFourPositions == 20, "bump kCheckpointLayout");
static_assert(kSdrGramCore.residue_bits == 12 && kSdrGramCore.position_bits == 12 &&
                  kSdrGramGeneral.residue_bits == 18 && kSdrGramGeneral.position_bits == 16 &&
                  kSdrGramCore.width == 4096 && kSdrGramGeneral.start == 4096,
              "bump kCheckpointLayout");
static_assert(static_cast<int>(LogTier::kGeneral) == 0 && static_cast<int>(LogTier::kUserCore) == 1 &&
                  static_cast<int>(LogTier::kOther) == 2,
              "bump kCheckpointLayout");
static_assert(sizeof(CachedLogEntry::Fields) == 32, "a field of CachedLogEntry changed: bump kCheckpointLayout");
static_assert(kCheckpointLongestId == 3 * kEntryIdSize, "the longest id a scan decodes");

// A section's body is cut once it reaches this many bytes: the unit the
// reader checks, unseals and parses on one thread.
constexpr size_t kSectionBytes = size_t{4} << 20;

Status damaged(std::string what) { return Status::Runtime(std::move(what)); }

}  // namespace

uint64_t checkpoint_layout_fingerprint() {
  // The byte order is part of the layout: PackedSdr's fields are native.
  return kCheckpointLayout | (std::endian::native == std::endian::big ? uint64_t{1} << 63 : 0);
}

Result<uint64_t> record_log_window_hash(File& log, uint64_t length) {
  if (length < kLogHeaderSize) return damaged("log shorter than its header");
  const uint64_t from = std::max<uint64_t>(kLogHeaderSize, length > kCheckpointWindowBytes ? length - kCheckpointWindowBytes : 0);
  std::string bytes(kLogHeaderSize + (length - from), '\0');
  auto head = log.read_at(0, bytes.data(), kLogHeaderSize);
  if (!head.ok()) return head.status();
  auto tail = log.read_at(from, bytes.data() + kLogHeaderSize, length - from);
  if (!tail.ok()) return tail.status();
  if (*head != kLogHeaderSize || *tail != length - from) return damaged("log shorter than the length covered");
  // The entry count at offset 8 is rewritten by every flush that changed it.
  std::memset(bytes.data() + kLogCountOffset, 0, 8);
  return xxh3_64(bytes.data(), bytes.size());
}

Result<std::unique_ptr<CheckpointWriter>> CheckpointWriter::open(const fs::path& target, const SecretKey* key,
                                                                 const CheckpointCover& cover, uint64_t ids,
                                                                 Env& env) {
  auto staged = stage_file_atomic(target, env);
  if (!staged.ok()) return staged.status();
  std::string header;
  header.append(kCheckpointMagic);
  put_le<uint32_t>(&header, kCheckpointVersion);
  put_le<uint32_t>(&header, (key ? kCheckpointSealed : 0) | (PackedSdr::coded_by_default() ? kCheckpointCodedForm : 0));
  put_le<uint64_t>(&header, checkpoint_layout_fingerprint());
  put_le<uint64_t>(&header, cover.log_length);
  put_le<uint64_t>(&header, cover.window_hash);
  put_le<uint64_t>(&header, cover.entry_count);
  put_le<uint64_t>(&header, cover.largest_entry);
  put_le<uint64_t>(&header, ids);
  put_le<int64_t>(&header, cover.log_modified_ns);
  const std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  CheckpointTag tag;
  VESK_RETURN_IF_ERROR(append_header_auth(header, auth ? &*auth : nullptr, env, &tag));
  put_le<uint64_t>(&header, XXH3_64bits(header.data(), header.size()));
  VESK_RETURN_IF_ERROR((*staged)->append(header));
  // A cache (its reader checks every byte against the files it stands
  // for): a close does not wait for the disk to take it.
  (*staged)->unforced();
  return std::unique_ptr<CheckpointWriter>(new CheckpointWriter(key, tag, ids, std::move(staged).value()));
}

Status CheckpointWriter::add(std::string_view id, uint64_t offset, bool user_core, const CachedLogEntry& entry) {
  if (id.size() > UINT16_MAX) return damaged("id too long");
  const PackedSdr& sdr = entry.sdr();
  const size_t size = (sdr.byte_size() + 7) & ~size_t{7};
  if (section_.empty()) section_.assign(kCheckpointSectionBodyHead, '\0');
  put_le<uint16_t>(&section_, static_cast<uint16_t>(id.size()));
  section_.push_back(user_core ? 1 : 0);
  section_.push_back(static_cast<char>(entry.tier));
  put_le<uint32_t>(&section_, static_cast<uint32_t>(size));
  put_le<uint64_t>(&section_, offset);
  put_le<double>(&section_, entry.created_at);
  put_le<float>(&section_, entry.strength);
  put_le<float>(&section_, entry.pin_factor);
  put_le<uint32_t>(&section_, entry.reserved1);
  put_le<uint32_t>(&section_, entry.reserved2);
  section_.append(id);
  section_.resize((section_.size() + 7) & ~size_t{7}, '\0');
  const size_t at = section_.size();
  section_.append(reinterpret_cast<const char*>(&sdr), sdr.byte_size());
  section_.resize(at + size, '\0');
  // A plain form's pointer means nothing in another process; the reader
  // points it at the positions behind it.
  if (sdr.form() == PackedSdr::Form::kPlain) std::memset(section_.data() + at + 8, 0, 8);
  ++added_;
  ++in_section_;
  return section_.size() >= kSectionBytes ? write_section() : Status::Ok();
}

Status CheckpointWriter::write_section() {
  if (in_section_ == 0) return Status::Ok();
  std::string count;
  put_le<uint32_t>(&count, in_section_);
  std::memcpy(section_.data(), count.data(), 4);
  auto stored = seal_payload(key_, section_, key_ ? section_binding(header_tag_, sections_++) : std::string());
  wipe(section_);
  section_.clear();
  in_section_ = 0;
  if (!stored.ok()) return stored.status();
  std::string head;
  put_le<uint64_t>(&head, stored->size());
  put_le<uint64_t>(&head, xxh3_64(stored->data(), stored->size()));
  VESK_RETURN_IF_ERROR(file_->append(head));
  return file_->append(*stored);
}

Status CheckpointWriter::finish() {
  VESK_RETURN_IF_ERROR(write_section());
  if (added_ != ids_) return damaged("slot count changed while writing");
  VESK_RETURN_IF_ERROR(file_->finish());
  return file_->publish();
}

namespace {

struct SectionRef {
  uint64_t at;  // where its stored bytes start
  uint64_t size;
  uint64_t hash;
};

// The slots of one section's body; false when it does not parse. With
// `keep` (the body lies in a mapped file that `keep` holds), the packed SDRs
// are left where they are, all but those of the plain form. With `hash`,
// the body is hashed just ahead of the parse (base/hash_ahead.h).
bool parse_section(std::string_view body, std::vector<CheckpointSlot>& out, const std::shared_ptr<const void>& keep,
                   HashAhead* hash) {
  if (body.size() < kCheckpointSectionBodyHead) return false;
  const uint32_t n = get_le<uint32_t>(body.data());
  size_t p = kCheckpointSectionBodyHead;
  // Every slot takes at least its fixed part: checked before any allocation.
  if (n == 0 || n > (body.size() - p) / kCheckpointSlotFixedSize) return false;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (hash) hash->reach(p);
    if (body.size() - p < kCheckpointSlotFixedSize) return false;
    const char* s = body.data() + p;
    const size_t k = get_le<uint16_t>(s);
    const uint8_t flags = static_cast<uint8_t>(s[2]);
    const uint8_t tier = static_cast<uint8_t>(s[3]);
    const size_t size = get_le<uint32_t>(s + 4);
    if (flags > 1 || tier > static_cast<uint8_t>(LogTier::kOther) || k == 0) return false;
    const size_t padded = (k + 7) & ~size_t{7};
    if (body.size() - p - kCheckpointSlotFixedSize < padded ||
        body.size() - p - kCheckpointSlotFixedSize - padded < size) {
      return false;
    }
    // An id as the scan decodes one from an entry (record_log_format.h).
    const std::string_view id(s + kCheckpointSlotFixedSize, k);
    if (k > kCheckpointLongestId || id.front() == '\0' || id.back() == '\0' || !is_valid_utf8(id)) return false;
    const CachedLogEntry::Fields fields{get_le<double>(s + 16),   get_le<float>(s + 24),
                                        get_le<float>(s + 28),    get_le<uint32_t>(s + 32),
                                        get_le<uint32_t>(s + 36), static_cast<LogTier>(tier)};
    const char* packed = s + kCheckpointSlotFixedSize + padded;
    CachedEntryPtr entry;
    // Each slot is a few small blocks (its entry, its id), taken on every
    // thread at once (base/heap_ahead.h).
    grow_heap_ahead(sizeof(CachedLogEntry) + k + 1);
    if (keep) entry = CachedLogEntry::refer(fields, packed, size, keep);
    if (!entry) {
      grow_heap_ahead(size);
      entry = CachedLogEntry::restore(fields, packed, size);
    }
    if (!entry) return false;
    out.push_back(CheckpointSlot{std::string(id), get_le<uint64_t>(s + 8), flags == 1,
                                 fields.pin_factor, std::move(entry)});
    p += kCheckpointSlotFixedSize + padded + size;
  }
  return p == body.size();
}

}  // namespace

Result<CheckpointCover> read_checkpoint(const fs::path& path, const SecretKey* key, File& log,
                                        const FileStat& log_stat, Env& env, CheckpointSlotSink& sink) {
  // Mapped where the Env can: the sections' packed SDRs are then left in the
  // file's pages, which the entries keep, instead of being copied into the
  // heap (sealed sections are unsealed into it, as they must be).
  auto viewed = env.view_file(path);
  if (!viewed.ok()) return viewed.status();
  const std::shared_ptr<FileView> view(std::move(viewed).value());
  const char* const bytes = view->data();
  const uint64_t file_size = view->size();

  if (file_size < kCheckpointHeaderSize) return damaged("shorter than its header");
  const char* const header = bytes;
  if (std::string_view(header, kCheckpointMagic.size()) != kCheckpointMagic) return damaged("not a checkpoint");
  // An earlier version's header is laid out otherwise, its checksum
  // elsewhere: such a file is named by its version.
  const uint32_t version = get_le<uint32_t>(header + 8);
  if (version != 0 && version < kCheckpointVersion) return damaged("format version " + std::to_string(version));
  if (get_le<uint64_t>(header + kCheckpointHeaderHashed) != XXH3_64bits(header, kCheckpointHeaderHashed)) {
    return damaged("header checksum does not hold");
  }
  if (version != kCheckpointVersion) return damaged("format version " + std::to_string(version));
  const uint32_t flags = get_le<uint32_t>(header + 12);
  if (get_le<uint64_t>(header + 16) != checkpoint_layout_fingerprint()) return damaged("another layout");
  if (((flags & kCheckpointCodedForm) != 0) != PackedSdr::coded_by_default()) {
    return damaged("written on a processor that packs SDRs in another form");
  }
  if (((flags & kCheckpointSealed) != 0) != (key != nullptr) || (flags & ~(kCheckpointSealed | kCheckpointCodedForm))) {
    return damaged(key ? "not sealed under the store key" : "sealed, and the store has no key");
  }
  // Under a key, nothing of the header is taken before its tag holds.
  const std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  if (auth && !auth->header_holds(std::string_view(header, kCheckpointTagAt), header + kCheckpointTagAt)) {
    return damaged(std::string(kNotAuthenticated));
  }
  const CheckpointTag header_tag = tag_at(header, kCheckpointTagAt);
  CheckpointCover cover;
  cover.log_length = get_le<uint64_t>(header + 24);
  cover.window_hash = get_le<uint64_t>(header + 32);
  cover.entry_count = get_le<uint64_t>(header + 40);
  cover.largest_entry = get_le<uint64_t>(header + 48);
  const uint64_t ids = get_le<uint64_t>(header + 56);
  cover.log_modified_ns = get_le<int64_t>(header + 64);

  // The log it was written for, up to L.
  const uint64_t length = cover.log_length;
  if (length < kLogHeaderSize) return damaged("covers less than the log's header");
  if (length > log_stat.size) return damaged("covers more than the record log holds");
  // Not grown, yet written to: changed in place, which no writer of the
  // store does.
  if (length == log_stat.size && log_stat.modified_ns != cover.log_modified_ns) {
    return damaged("the record log was changed since it was written");
  }
  // At least one id per entry's bytes, and one entry per its least size.
  if (ids > cover.entry_count || cover.entry_count > (length - kLogHeaderSize) / kEntryFixedSize) {
    return damaged("counts do not fit the log");
  }
  auto window = record_log_window_hash(log, length);
  if (!window.ok()) return window.status();
  if (*window != cover.window_hash) return damaged("the record log is not the one it was written for");

  // The sections' heads, each bounded by the file's size before its bytes
  // are read.
  std::vector<SectionRef> sections;
  uint64_t at = kCheckpointHeaderSize;
  while (at < file_size) {
    if (file_size - at < kCheckpointSectionHeadSize) return damaged("cut short");
    const char* head = bytes + at;
    const uint64_t stored = get_le<uint64_t>(head);
    if (stored == 0 || stored > file_size - at - kCheckpointSectionHeadSize) return damaged("cut short");
    sections.push_back(SectionRef{at + kCheckpointSectionHeadSize, stored, get_le<uint64_t>(head + 8)});
    at += kCheckpointSectionHeadSize + stored;
  }
  if (sections.size() > ids) return damaged("more sections than slots");

  // Every slot takes at least its fixed part of a section's bytes: a header
  // stating more than the file can hold reserves no more than it can.
  sink.begin(cover, std::min<uint64_t>(ids, file_size / kCheckpointSlotFixedSize));

  // Entries refer to the view only when its bodies are the file's own bytes.
  const std::shared_ptr<const void> keep = key ? nullptr : std::shared_ptr<const void>(view);
  struct Parsed {
    size_t section = 0;
    std::vector<CheckpointSlot> slots;
    std::string failure;
  };
  auto parse = [&](Parsed& out) {
    const SectionRef& s = sections[out.section];
    const std::string_view stored(bytes + s.at, static_cast<size_t>(s.size));
    if (!key) {
      // The body is the stored bytes: parsed as it is hashed, and kept
      // only when the whole hashes as recorded (a checksum that does not
      // hold is the failure given, ahead of any other).
      std::string none;
      auto body = unseal_payload_view(nullptr, stored, none);
      HashAhead hash(stored);
      const bool parses = body.ok() && parse_section(*body, out.slots, keep, &hash);
      if (hash.finish() != s.hash) {
        out.slots.clear();
        out.failure = "section checksum does not hold";
      } else if (!body.ok()) {
        out.failure = body.status().message();
      } else if (!parses) {
        out.slots.clear();
        out.failure = "a section does not parse";
      }
      return;
    }
    if (xxh3_64(stored.data(), stored.size()) != s.hash) {
      out.failure = "section checksum does not hold";
      return;
    }
    std::string plain;
    auto body = unseal_payload_view(key, stored, plain, section_binding(header_tag, out.section));
    if (!body.ok()) {
      out.failure = kSectionNotAuthenticated;
      return;
    }
    if (!parse_section(*body, out.slots, keep, nullptr)) {
      out.slots.clear();
      out.failure = "a section does not parse";
    }
    wipe(plain);
  };

  // Sections are parsed side by side and handed to the sink in file order
  // as each is parsed, so that the sink files one while later ones are
  // parsed. The failure given is the first failing section's in file order;
  // the sections after it are not needed to tell it, and are left unread.
  // A sink's failure leaves the sections to be checked, as their failures
  // come first.
  std::string failure;
  Status refused;
  uint64_t total = 0;
  std::atomic<bool> failed{false};
  // Sections enter and leave the pipeline in order, one token each, so the
  // sections in flight are consecutive and section k can use buffer
  // k % tokens (its slot vector reused from one section to the next).
  const size_t tokens = std::max<size_t>(2, static_cast<size_t>(tbb::this_task_arena::max_concurrency()));
  std::vector<Parsed> buffers(std::min(tokens, std::max<size_t>(sections.size(), 1)));
  size_t next = 0;
  auto next_section = [&](tbb::flow_control& fc) -> Parsed* {
    if (next == sections.size() || failed.load(std::memory_order_relaxed)) {
      fc.stop();
      return nullptr;
    }
    Parsed* p = &buffers[next % buffers.size()];
    p->section = next++;
    p->failure.clear();
    return p;
  };
  auto parse_section_of = [&](Parsed* p) -> Parsed* {
    if (!failed.load(std::memory_order_relaxed)) parse(*p);
    return p;
  };
  auto hand_over = [&](Parsed* p) {
    if (failure.empty() && !p->failure.empty()) {
      failure = std::move(p->failure);
      failed.store(true, std::memory_order_relaxed);
    }
    if (failure.empty()) {
      total += p->slots.size();
      if (refused.ok()) refused = sink.take(p->slots);
    }
    p->slots.clear();
  };
  // Isolated: while it waits, this thread runs only the read's own work, so
  // that the next section is handed over as soon as it is parsed.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(buffers.size(),
                           tbb::make_filter<void, Parsed*>(tbb::filter_mode::serial_in_order, next_section) &
                               tbb::make_filter<Parsed*, Parsed*>(tbb::filter_mode::parallel, parse_section_of) &
                               tbb::make_filter<Parsed*, void>(tbb::filter_mode::serial_in_order, hand_over));
  });
  if (!failure.empty()) return damaged(failure);
  if (total != ids) return damaged("holds another number of slots than its header says");
  if (!refused.ok()) return refused;
  // The checks read every page; they are read again, from the page cache,
  // as the entries' SDRs are used.
  view->release_pages();
  return cover;
}

}  // namespace vesk
