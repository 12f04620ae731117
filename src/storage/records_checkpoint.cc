#include "storage/records_checkpoint.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "base/coding.h"
#include "base/heap_ahead.h"
#include "base/in_order.h"
#include "base/string_hash.h"
#include "base/utf8.h"
#include "base/xxh3.h"
#include "model/record.h"
#include "storage/atomic_file.h"
#include "storage/checkpoint_auth.h"
#include "storage/cognitive_journal_format.h"
#include "storage/cognitive_snapshot_format.h"
#include "storage/records_checkpoint_format.h"
#include "storage/sealed_format.h"

namespace vesk {
namespace {

// What the record encoding relies on. A field added to Record, or a level
// value changed, changes what the bytes of an existing checkpoint mean:
// encode it below and bump kRecordsCheckpointLayout.
#if defined(__GLIBCXX__) && defined(__x86_64__)
static_assert(sizeof(Record) == 392, "a field of Record changed: encode it and bump kRecordsCheckpointLayout");
#endif
static_assert(level_value(Level::Working) == 1 && level_value(Level::Identity) == 4, "bump kRecordsCheckpointLayout");
static_assert(sizeof(LinkEntry) == 16, "bump kRecordsCheckpointLayout");

// Records per section: the unit encoded, sealed, checked and decoded on one
// thread (a few hundred kilobytes to a few megabytes).
constexpr size_t kSectionRecords = 1024;
constexpr size_t kSectionIds = 16384;
// Sections encoded at once before they are written, bounding what the
// writer holds: enough to keep every core busy (a section is ~1.4 MB of
// corpus-like records), few enough that the close, which writes this file
// beside a replayed copy of the record map, holds ~20 MB of encoded bytes
// rather than ~90 MB.
constexpr size_t kSectionsInFlight = 16;
// Sections a writer taking the records one at a time gathers before it
// hands them to be encoded and written on a thread of its own: half of the
// above, as the group before may still be in flight beside the one
// gathering.
constexpr size_t kWriterGroupSections = kSectionsInFlight / 2;
// Bytes every record takes in a section at the least (its fixed fields and
// a one-byte id), and every removed id: what bounds the room a reader
// reserves for the counts a header gives.
constexpr uint64_t kLeastRecordBytes = 64;
constexpr uint64_t kLeastIdBytes = 3;

constexpr uint8_t kPinned = 1u << 0;
constexpr uint8_t kValidFrom = 1u << 1;
constexpr uint8_t kValidUntil = 1u << 2;
constexpr uint8_t kSupersededAt = 1u << 3;
constexpr uint8_t kVeskId = 1u << 4;
constexpr uint8_t kCausedBy = 1u << 5;
constexpr uint8_t kKnownFlags = (1u << 6) - 1;

constexpr uint8_t kSideWeight = 1;
constexpr uint8_t kSideType = 2;

Status damaged(std::string what) { return Status::Runtime(std::move(what)); }

// XXH3-64 of a file's first `head` bytes and its last `window` bytes before
// `length` (behind the head).
Result<uint64_t> head_and_window_hash(File& file, uint64_t length, size_t head, const char* shorter) {
  if (length < head) return damaged(shorter);
  const uint64_t from = std::max<uint64_t>(head, length > kRecordsCheckpointWindowBytes ? length - kRecordsCheckpointWindowBytes : 0);
  std::string bytes(head + (length - from), '\0');
  auto got_head = file.read_at(0, bytes.data(), head);
  if (!got_head.ok()) return got_head.status();
  auto got_tail = file.read_at(from, bytes.data() + head, length - from);
  if (!got_tail.ok()) return got_tail.status();
  if (*got_head != head || *got_tail != length - from) return damaged(shorter);
  return xxh3_64(bytes.data(), bytes.size());
}

// The texts of a section's interned fields, each once, by their number.
class TextTable {
 public:
  uint32_t index(InternedString s) {
    auto [it, added] = numbers_.try_emplace(s.number(), static_cast<uint32_t>(texts_.size()));
    if (added) texts_.push_back(s);
    return it->second;
  }
  const std::vector<InternedString>& texts() const { return texts_; }

 private:
  std::unordered_map<uint32_t, uint32_t> numbers_;
  std::vector<InternedString> texts_;
};

void put_s16(std::string& out, std::string_view s) {
  put_le<uint16_t>(&out, static_cast<uint16_t>(s.size()));
  out.append(s);
}
void put_s32(std::string& out, std::string_view s) {
  put_le<uint32_t>(&out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

// Texts that do not fit their length field: such a record is not written
// (the checkpoint is then not written at all).
bool encodable(const Record& r) {
  if (r.id.size() >= kRecordsCheckpointCanonicalTarget) return false;
  // Links still encoded were read with lengths below the mark.
  if (!r.links().pending()) {
    for (const LinkEntry& e : r.links().entries()) {
      if (!e.target.canonical() && e.target.text().size() >= kRecordsCheckpointCanonicalTarget) return false;
    }
  }
  return r.content.size() <= UINT32_MAX;
}

// A record's links, in the record's encoding; `table` names their types.
void encode_links(const RecordLinks& held, TextTable& table, std::string& out);

void encode_record(const Record& r, TextTable& table, std::string& out) {
  put_s16(out, r.id);
  put_s32(out, r.content);
  out.push_back(static_cast<char>(level_value(r.level)));
  const uint8_t flags = (r.pinned ? kPinned : 0) | (r.valid_from ? kValidFrom : 0) |
                        (r.valid_until ? kValidUntil : 0) | (r.superseded_at ? kSupersededAt : 0) |
                        (r.vesk_id ? kVeskId : 0) | (r.caused_by_id ? kCausedBy : 0);
  out.push_back(static_cast<char>(flags));
  put_le<float>(&out, r.strength);
  put_le<uint32_t>(&out, r.activation_count);
  put_le<double>(&out, r.created_at);
  put_le<double>(&out, r.last_activated);
  if (r.valid_from) put_le<double>(&out, *r.valid_from);
  if (r.valid_until) put_le<double>(&out, *r.valid_until);
  if (r.superseded_at) put_le<double>(&out, *r.superseded_at);
  put_le<uint32_t>(&out, static_cast<uint32_t>(r.tags.size()));
  for (const std::string& tag : r.tags) put_s32(out, tag);
  put_le<uint32_t>(&out, table.index(r.content_type));
  put_le<uint32_t>(&out, static_cast<uint32_t>(r.metadata.size()));
  for (const auto& [k, v] : r.metadata) {
    put_s32(out, k.view());
    put_s32(out, v.view());
  }
  if (r.vesk_id) put_s32(out, *r.vesk_id);
  if (r.caused_by_id) put_s32(out, *r.caused_by_id);
  put_s32(out, r.namespace_);
  put_le<uint32_t>(&out, table.index(r.source_type));
  put_le<uint32_t>(&out, table.index(r.semantic_type));
  put_le<float>(&out, r.activation_velocity);
  put_le<float>(&out, r.salience);
  put_le<float>(&out, r.confidence);
  put_le<uint32_t>(&out, r.support_mass);
  put_le<uint32_t>(&out, r.conflict_mass);
  put_le<float>(&out, r.volatility);
  encode_links(r.links(), table, out);
}

// A record's origin, behind its fields.
void encode_origin(const RecordOrigin& o, std::string& out) {
  put_le<uint64_t>(&out, o.whole_at);
  put_le<uint32_t>(&out, static_cast<uint32_t>(o.patched_at.size()));
  for (uint64_t at : o.patched_at) put_le<uint64_t>(&out, at);
}

// A section body is built in place: its head (room left by start_body()),
// the items encoded behind it, then finish_body() writes the text table
// behind them and fills the head in.
void start_body(std::string& body) { body.assign(kRecordsCheckpointBodyHead, '\0'); }
void finish_body(std::string& body, uint32_t kind, uint32_t count, const std::vector<InternedString>& texts) {
  const uint32_t table_at = static_cast<uint32_t>(body.size());
  put_le<uint32_t>(&body, static_cast<uint32_t>(texts.size()));
  for (InternedString t : texts) put_s16(body, t.view());
  std::string head;
  put_le<uint32_t>(&head, kind);
  put_le<uint32_t>(&head, count);
  put_le<uint32_t>(&head, table_at);
  body.replace(0, head.size(), head);
}

// A section as stored: its head (length, hash) and its body, sealed when
// there is a key (the plain body is stored as it is, not copied).
struct StoredSection {
  std::string head;
  std::string sealed;  // empty for a plain body
  std::string body;
};
// Seals section `index` under `key` (bound to the header of tag `header_tag`,
// checkpoint_auth.h) when there is one, and makes its head.
Status store_section(const SecretKey* key, const CheckpointTag& header_tag, uint64_t index, StoredSection& out) {
  std::string_view stored = out.body;
  if (key) {
    auto sealed = seal_payload(key, out.body, section_binding(header_tag, index));
    wipe(out.body);
    out.body.clear();
    if (!sealed.ok()) return sealed.status();
    out.sealed = std::move(sealed).value();
    stored = out.sealed;
  }
  out.head.clear();
  put_le<uint64_t>(&out.head, stored.size());
  put_le<uint64_t>(&out.head, xxh3_64(stored.data(), stored.size()));
  return Status::Ok();
}
Status append_section(StagedFile& file, const StoredSection& s) {
  VESK_RETURN_IF_ERROR(file.append(s.head));
  return file.append(s.sealed.empty() ? std::string_view(s.body) : std::string_view(s.sealed));
}

// Reads the fields of one section body, bounds checked: any read past the
// end clears ok.
struct Reader {
  const char* p;
  const char* end;
  bool ok = true;

  // Inlined: a record reads some thirty fields, texts most of them.
  [[gnu::always_inline]] bool need(size_t n) {
    if (static_cast<size_t>(end - p) < n) ok = false;
    return ok;
  }
  template <class T>
  [[gnu::always_inline]] T num() {
    if (!need(sizeof(T))) return T{};
    T v = get_le<T>(p);
    p += sizeof(T);
    return v;
  }
  [[gnu::always_inline]] std::string_view bytes(size_t n) {
    if (!need(n)) return {};
    std::string_view v(p, n);
    p += n;
    return v;
  }
  [[gnu::always_inline]] std::string_view s16() { return bytes(num<uint16_t>()); }
  [[gnu::always_inline]] std::string_view s32() { return bytes(num<uint32_t>()); }
  // A float field: finite, as every number the journal's JSON gives is.
  template <class T>
  [[gnu::always_inline]] T finite() {
    const T v = num<T>();
    if (!std::isfinite(v)) ok = false;
    return v;
  }
};

// a < b as std::string_view compares them (bytes as unsigned, then the
// shorter first), without a call for short texts such as the keys of a
// record's metadata, which mostly differ in their first bytes.
[[gnu::always_inline]] inline bool text_less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 16) return a < b;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// a < b for the target of the link read last and the next one's: two
// canonical ids compare as their words (LinkTarget's order), without a call.
[[gnu::always_inline]] inline bool target_less(const LinkTarget& a, const LinkTarget& b) {
  if (a.canonical() && b.canonical()) return a.word() < b.word();
  return a < b;
}

// Reads `links` links at in.p, checking all the format asks of them: their
// bounds, their sides (at least one), each type's index into the section's
// table (`types`, `type_count` of them), a text target that is not a
// canonical id, and targets ascending. Each entry goes to emit(LinkEntry&&).
template <class Emit>
[[gnu::always_inline]] inline bool read_links(Reader& in, uint32_t links, const InternedString* types,
                                              size_t type_count, Emit&& emit) {
  const char* const end = in.end;
  LinkTarget last;  // the target read last
  for (uint32_t i = 0; i < links; ++i) {
    // Nearly every link: a canonical target with both sides, read at once,
    // and the links after it of the same form in a tight loop.
    constexpr size_t kCanonicalTyped = 2 + 6 + 4 + 1 + 4;
    // Within such a run the target read last is kept as its word (two
    // canonical targets compare as their words), and becomes `last` when
    // the run ends.
    const char* p = in.p;
    uint64_t run_last = 0;
    bool in_run = false;
    while (i < links && static_cast<size_t>(end - p) >= kCanonicalTyped &&
           get_le<uint16_t>(p) == kRecordsCheckpointCanonicalTarget &&
           static_cast<uint8_t>(p[12]) == (kSideWeight | kSideType)) {
      const uint64_t number = get_le<uint32_t>(p + 2) | uint64_t{get_le<uint16_t>(p + 6)} << 32;
      const float weight = get_le<float>(p + 8);
      const uint32_t type = get_le<uint32_t>(p + 13);
      if (type >= type_count || !std::isfinite(weight)) return false;
      LinkTarget target = LinkTarget::of_canonical(number);
      if (in_run ? !(run_last < target.word()) : (i > 0 && !target_less(last, target))) return false;
      run_last = target.word();
      in_run = true;
      emit(LinkEntry{std::move(target), weight, LinkEntry::kWeightBit | LinkEntry::kTypeBit | types[type].number()});
      p += kCanonicalTyped;
      ++i;
    }
    if (in_run) last = LinkTarget::of_canonical(run_last >> 8);
    in.p = p;
    if (i == links) break;
    const uint16_t n = in.num<uint16_t>();
    LinkTarget target;
    if (n == kRecordsCheckpointCanonicalTarget) {
      const std::string_view digits = in.bytes(6);
      if (!in.ok) return false;
      uint64_t number = 0;
      for (int b = 5; b >= 0; --b) number = number << 8 | static_cast<uint8_t>(digits[b]);
      target = LinkTarget::of_canonical(number);
    } else {
      const std::string_view text = in.bytes(n);
      if (!in.ok || LinkTarget::canonical_word(text) != 0 || !is_valid_utf8(text)) return false;
      target = LinkTarget(text);
    }
    const float weight = in.finite<float>();
    const uint8_t sides = in.num<uint8_t>();
    if (!in.ok || sides == 0 || sides > (kSideWeight | kSideType)) return false;
    uint32_t bits = (sides & kSideWeight) ? LinkEntry::kWeightBit : 0;
    if (sides & kSideType) {
      const uint32_t type = in.num<uint32_t>();
      if (!in.ok || type >= type_count) return false;
      bits |= LinkEntry::kTypeBit | types[type].number();
    }
    if (i > 0 && !target_less(last, target)) return false;
    last = target;
    emit(LinkEntry{std::move(target), weight, bits});
  }
  return in.ok;
}

// The records of one section whose links are left encoded in the file,
// decoded when a record's links are first used (record_links.h). It keeps
// the file open and mapped, and the section's table of relation types,
// while any of them is left; the last record to decode its links, or to go,
// frees it. What it decodes was checked whole by the read that left it
// (read_links); a decode still stays within the bytes it reads.
//
// A record's token is where its links start in the file (the link count)
// and how many bytes they take. They are read with a positional read from
// the page cache, not through the mapping: the open gives the mapping's
// pages back as it goes, and a touch maps again some sixteen pages around
// it, so that links read through it for the records a session recalls put
// most of the file back into the process's memory. The mapping serves only
// should that read fail: it holds the same bytes, and what cannot read them
// stops the process rather than leave a record without its links.
class LinkSection final : public PendingLinkSource {
 public:
  static constexpr int kLengthBits = 24;
  static constexpr uint64_t kLongest = (uint64_t{1} << kLengthBits) - 1;

  LinkSection(std::shared_ptr<const FileView> view, std::shared_ptr<File> file, std::vector<InternedString> types)
      : view_(std::move(view)), file_(std::move(file)), types_(std::move(types)) {}

  // The token of links at `at` in the mapping, `n` bytes long; 0 when they
  // are too long for one, or lie too far into the file.
  uint64_t token(const char* at, size_t n) const {
    const auto offset = static_cast<uint64_t>(at - view_->data());
    if (n > kLongest || offset >> (64 - kLengthBits) != 0) return 0;
    return offset << kLengthBits | n;
  }
  // One record more holds links here.
  void hold() { holders_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept override {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void decode(uint64_t token, std::vector<LinkEntry>& into) const override {
    static thread_local std::string buffer;
    const std::string_view bytes = read(token, buffer);
    Reader in{bytes.data(), bytes.data() + bytes.size()};
    const uint32_t links = in.num<uint32_t>();
    if (!in.need(size_t{7} * links)) return;
    into.reserve(links);
    (void)read_links(in, links, types_.data(), types_.size(), [&](LinkEntry&& e) { into.push_back(std::move(e)); });
  }
  // The encoded links of `token`, read into `buffer` (or viewed in the
  // mapping).
  std::string_view read(uint64_t token, std::string& buffer) const {
    const uint64_t at = token >> kLengthBits;
    const size_t n = static_cast<size_t>(token & kLongest);
    if (at > view_->size() || n > view_->size() - at) return {};
    buffer.resize(n);
    auto got = file_->read_at(at, buffer.data(), n);
    if (got.ok() && *got == n) return buffer;
    return std::string_view(view_->data() + at, n);
  }
  const std::vector<InternedString>& types() const { return types_; }

 private:
  ~LinkSection() = default;

  std::shared_ptr<const FileView> view_;
  std::shared_ptr<File> file_;
  std::vector<InternedString> types_;
  // The records holding links here, and one for the section's read while
  // it lasts.
  std::atomic<uint32_t> holders_{1};
};

// Copies the links of `token` in `section` behind `out`, each type's index
// into the section's table turned into its index into `table`. False when
// they do not read (out then holds part of them).
bool copy_links(uint64_t token, const LinkSection& section, TextTable& table, std::string& out) {
  std::string buffer;
  const std::string_view bytes = section.read(token, buffer);
  Reader in{bytes.data(), bytes.data() + bytes.size()};
  const uint32_t links = in.num<uint32_t>();
  put_le<uint32_t>(&out, links);
  const std::vector<InternedString>& types = section.types();
  for (uint32_t i = 0; i < links; ++i) {
    const char* link = in.p;
    const uint16_t n = in.num<uint16_t>();
    (void)in.bytes(n == kRecordsCheckpointCanonicalTarget ? 6 : n);
    (void)in.num<float>();
    const uint8_t sides = in.num<uint8_t>();
    if (!in.ok) return false;
    out.append(link, static_cast<size_t>(in.p - link));
    if (sides & kSideType) {
      const uint32_t type = in.num<uint32_t>();
      if (!in.ok || type >= types.size()) return false;
      put_le<uint32_t>(&out, table.index(types[type]));
    }
  }
  return in.ok && in.p == in.end;
}

// Links left encoded in a section of another file are copied from there,
// their types renamed for this section's table; decoded links are encoded.
void encode_links(const RecordLinks& held, TextTable& table, std::string& out) {
  const size_t from = out.size();
  bool copied = false;
  const bool encoded = held.with_encoded([&](uint64_t token, const PendingLinkSource& source) {
    copied = copy_links(token, static_cast<const LinkSection&>(source), table, out);
  });
  if (encoded && copied) return;
  // Only bytes changed under the mapping fail a copy: those the decode
  // keeps are encoded as any record's.
  out.resize(from);
  const std::vector<LinkEntry>& links = held.entries();
  put_le<uint32_t>(&out, static_cast<uint32_t>(links.size()));
  for (const LinkEntry& e : links) {
    if (e.target.canonical()) {
      put_le<uint16_t>(&out, kRecordsCheckpointCanonicalTarget);
      const uint64_t number = e.target.word() >> 8;
      for (int i = 0; i < 6; ++i) out.push_back(static_cast<char>(number >> (8 * i)));
    } else {
      const LinkTargetText text = e.target.text();
      put_s16(out, text.view());
    }
    put_le<float>(&out, e.weight);
    const bool weighted = (e.bits & LinkEntry::kWeightBit) != 0;
    const bool typed = (e.bits & LinkEntry::kTypeBit) != 0;
    out.push_back(static_cast<char>((weighted ? kSideWeight : 0) | (typed ? kSideType : 0)));
    if (typed) put_le<uint32_t>(&out, table.index(e.type()));
  }
}

// The fields of a record after its id (read by the caller, and set). With a
// `section`, links are only checked and left encoded in it; `encoded` then
// tells how many of the record's bytes they take.
bool decode_record(Reader& in, const std::vector<InternedString>& table, Record& r, LinkSection* section,
                   size_t& encoded) {
  auto text_at = [&](InternedString& out) {
    const uint32_t i = in.num<uint32_t>();
    if (i >= table.size()) return in.ok = false;
    out = table[i];
    return true;
  };
  // Every text a record holds is well-formed UTF-8, as the journal's JSON
  // gives them: one that is not was never written here.
  auto utf8 = [&](std::string_view text) {
    if (!is_valid_utf8(text)) in.ok = false;
    return text;
  };
  r.content = utf8(in.s32());
  const std::optional<Level> level = level_from_value(in.num<uint8_t>());
  const uint8_t flags = in.num<uint8_t>();
  if (!in.ok || !level || (flags & ~kKnownFlags)) return false;
  r.level = *level;
  r.pinned = flags & kPinned;
  r.strength = in.finite<float>();
  r.activation_count = in.num<uint32_t>();
  r.created_at = in.finite<double>();
  r.last_activated = in.finite<double>();
  if (flags & kValidFrom) r.valid_from = in.finite<double>();
  if (flags & kValidUntil) r.valid_until = in.finite<double>();
  if (flags & kSupersededAt) r.superseded_at = in.finite<double>();
  const uint32_t tags = in.num<uint32_t>();
  // Every entry takes at least its length field: checked before reserving.
  if (!in.need(size_t{4} * tags)) return false;
  r.tags.reserve(tags);
  for (uint32_t i = 0; i < tags && in.ok; ++i) r.tags.emplace_back(utf8(in.s32()));
  if (!text_at(r.content_type)) return false;
  const uint32_t entries = in.num<uint32_t>();
  if (!in.need(size_t{8} * entries)) return false;
  r.metadata.reserve(entries);
  std::string_view last_key;
  for (uint32_t i = 0; i < entries; ++i) {
    const std::string_view k = utf8(in.s32());
    const std::string_view v = utf8(in.s32());
    if (!in.ok || (i > 0 && !text_less(last_key, k))) return false;
    r.metadata.append_ascending(k, v);
    last_key = k;
  }
  if (flags & kVeskId) r.vesk_id = std::string(utf8(in.s32()));
  if (flags & kCausedBy) r.caused_by_id = std::string(utf8(in.s32()));
  r.namespace_ = in.s32();
  if (!text_at(r.source_type) || !text_at(r.semantic_type)) return false;
  r.activation_velocity = in.finite<float>();
  r.salience = in.finite<float>();
  r.confidence = in.finite<float>();
  r.support_mass = in.num<uint32_t>();
  r.conflict_mass = in.num<uint32_t>();
  r.volatility = in.finite<float>();
  const char* const links_at = in.p;
  const uint32_t links = in.num<uint32_t>();
  if (!in.need(size_t{7} * links)) return false;
  encoded = 0;
  if (section != nullptr && links != 0) {
    const char* const first = in.p;
    uint32_t weights = 0, typed = 0;
    const bool ok = read_links(in, links, table.data(), table.size(), [&](LinkEntry&& e) {
      weights += (e.bits & LinkEntry::kWeightBit) != 0;
      typed += (e.bits & LinkEntry::kTypeBit) != 0;
    });
    if (!ok) return false;
    const uint64_t token = section->token(links_at, static_cast<size_t>(in.p - links_at));
    if (token != 0) {
      section->hold();
      r.links().set_pending(section, token, weights, typed);
      encoded = static_cast<size_t>(in.p - links_at);
      return true;
    }
    in.p = first;  // too long to leave: decoded below
  }
  RecordLinks& held = r.links();
  held.reserve(links);
  return read_links(in, links, table.data(), table.size(), [&](LinkEntry&& e) { held.append_ascending(std::move(e)); });
}

struct SectionRef {
  uint64_t at;  // where its stored bytes start
  uint64_t size;
  uint64_t hash;
};

using RecordNode = std::unique_ptr<RecordMap::value_type>;

struct DecodedSection {
  uint32_t kind = 0;
  std::vector<RecordNode> records;
  std::vector<uint64_t> hashes;  // each record's RecordMap::key_hash, made here beside the decode
  std::vector<std::string> ids;
  CheckpointOrigins::Section origins;
  std::string failure;
};

// Where a read leaves records' links encoded: the file's mapping the
// section bodies lie in, and the file opened for reading.
struct LazyLinks {
  std::shared_ptr<const FileView> view;
  std::shared_ptr<File> file;
};

// Parses one section body; false when it does not parse. With `lazy`, the
// records' links are checked and left in the file (the body lies in its
// mapping) to be decoded on first use.
bool parse_section(std::string_view body, uint64_t covered, DecodedSection& out, const LazyLinks* lazy) {
  Reader in{body.data(), body.data() + body.size()};
  out.kind = in.num<uint32_t>();
  const uint32_t n = in.num<uint32_t>();
  const uint32_t table_at = in.num<uint32_t>();
  if (!in.ok || n == 0 || table_at < kRecordsCheckpointBodyHead || table_at > body.size()) return false;
  // The table first, from behind the items; the items end where it starts.
  Reader texts{body.data() + table_at, body.data() + body.size()};
  in.end = texts.p;
  const uint32_t t = texts.num<uint32_t>();
  if (!texts.need(size_t{2} * t)) return false;
  std::vector<InternedString> table;
  table.reserve(t);
  for (uint32_t i = 0; i < t && texts.ok; ++i) {
    const std::string_view text = texts.s16();
    if (!is_valid_utf8(text)) return false;
    table.emplace_back(text);
  }
  if (!texts.ok || texts.p != texts.end) return false;
  if (out.kind == kRecordsSectionRecords) {
    if (!in.need(size_t{2} * n)) return false;
    // The section's own hold is let go of at the end of this parse; its
    // records hold it after that, for as long as their links stay encoded.
    LinkSection* links = lazy ? new LinkSection(lazy->view, lazy->file, table) : nullptr;
    struct Letgo {
      LinkSection* s;
      ~Letgo() {
        if (s) s->release();
      }
    } letgo{links};
    out.records.reserve(n);
    out.hashes.reserve(n);
    CheckpointOrigins::Section& origins = out.origins;
    origins.id_ends.reserve(n);
    origins.id_hashes.reserve(n);
    origins.fingerprints.reserve(n);
    origins.whole_at.reserve(n);
    origins.patches_end.reserve(n);
    // Each record is made in its map node here, on the section's thread,
    // and its id hashed for the map; the map only takes the nodes.
    for (uint32_t i = 0; i < n; ++i) {
      const char* start = in.p;
      const std::string_view id = in.s16();
      if (!in.ok || id.empty()) return false;
      RecordNode node =
          std::make_unique<RecordMap::value_type>(std::piecewise_construct, std::forward_as_tuple(id), std::tuple<>());
      node->second.id = node->first;
      size_t encoded = 0;
      if (!decode_record(in, table, node->second, links, encoded)) return false;
      // The replay leaves out a record whose id or namespace no road of the
      // store takes, and a file is written only for a replay that left none
      // out.
      if (!validate_held_record(node->second).ok()) return false;
      // The record as held, and its frames: each inside the journal's first
      // L bytes, behind its header, the patches ascending behind the whole
      // write.
      origins.fingerprints.push_back(xxh3_64(start, static_cast<size_t>(in.p - start)));
      const uint64_t whole_at = in.num<uint64_t>();
      const uint32_t patches = in.num<uint32_t>();
      if (!in.ok || whole_at < kJournalHeaderSize || whole_at >= covered || !in.need(size_t{8} * patches)) return false;
      // Where they end is kept in 32 bits.
      if (origins.ids.size() + id.size() > UINT32_MAX || origins.patches.size() + patches > UINT32_MAX) return false;
      uint64_t last = whole_at;
      for (uint32_t k = 0; k < patches; ++k) {
        const uint64_t at = in.num<uint64_t>();
        if (at <= last || at >= covered) return false;
        origins.patches.push_back(at);
        last = at;
      }
      origins.ids.append(id);
      origins.id_ends.push_back(static_cast<uint32_t>(origins.ids.size()));
      origins.whole_at.push_back(whole_at);
      origins.patches_end.push_back(static_cast<uint32_t>(origins.patches.size()));
      out.hashes.push_back(RecordMap::key_hash(id));
      origins.id_hashes.push_back(out.hashes.back());
      out.records.push_back(std::move(node));
      // The next record's blocks come from room grown ahead (base/heap_ahead.h).
      // A record's blocks take about as many bytes as its encoding (its
      // content and texts as they are, a link's 17 bytes as a 16-byte
      // entry, links left encoded none); noting more steps the heap more
      // often, each step a system call growing it by less.
      grow_heap_ahead(sizeof(RecordMap::value_type) + static_cast<size_t>(in.p - start) - encoded);
    }
    out.origins.texts = std::move(table);
  } else if (out.kind == kRecordsSectionRemoved) {
    if (t != 0 || !in.need(size_t{2} * n)) return false;
    out.ids.reserve(n);
    for (uint32_t i = 0; i < n && in.ok; ++i) {
      const std::string_view id = in.s16();
      if (!is_valid_utf8(id)) return false;
      out.ids.emplace_back(id);
    }
  } else {
    return false;
  }
  return in.ok && in.p == in.end;
}

uint64_t layout_fingerprint() { return kRecordsCheckpointLayout; }

// Writes the file's header (its tag, under a key, in `header_tag`).
Status append_header(StagedFile& file, const SecretKey* key, const RecordsCheckpointCover& cover, uint64_t records,
                     uint64_t removed, uint64_t sections, Env& env, CheckpointTag& header_tag) {
  std::string header;
  header.append(kRecordsCheckpointMagic);
  put_le<uint32_t>(&header, kRecordsCheckpointVersion);
  put_le<uint32_t>(&header, (key ? kRecordsCheckpointSealed : 0) | (cover.snapshot.present ? kRecordsCheckpointSnapshot : 0));
  put_le<uint64_t>(&header, layout_fingerprint());
  put_le<uint64_t>(&header, cover.journal_length);
  put_le<uint64_t>(&header, cover.window_hash);
  put_le<int64_t>(&header, cover.journal_modified_ns);
  put_le<uint64_t>(&header, cover.replay_start);
  put_le<uint64_t>(&header, cover.unsealed_frames);
  put_le<uint64_t>(&header, cover.snapshot.present ? cover.snapshot.size : 0);
  put_le<int64_t>(&header, cover.snapshot.present ? cover.snapshot.modified_ns : 0);
  put_le<uint64_t>(&header, cover.snapshot.present ? cover.snapshot.hash : 0);
  put_le<uint64_t>(&header, records);
  put_le<uint64_t>(&header, removed);
  put_le<uint64_t>(&header, sections);
  header.append(16, '\0');
  const std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  VESK_RETURN_IF_ERROR(append_header_auth(header, auth ? &*auth : nullptr, env, &header_tag));
  put_le<uint64_t>(&header, XXH3_64bits(header.data(), header.size()));
  return file.append(header);
}

}  // namespace

Result<uint64_t> journal_window_hash(File& journal, uint64_t length) {
  return head_and_window_hash(journal, length, kJournalHeaderSize, "journal shorter than the length covered");
}

Result<SnapshotIdentity> snapshot_identity(const fs::path& path, Env& env) {
  SnapshotIdentity id;
  if (!env.exists(path)) return id;
  auto file = env.open(path, OpenMode::kRead);
  if (!file.ok()) return file.status();
  auto stat = env.file_stat(path);
  if (!stat.ok()) return stat.status();
  id.present = true;
  id.size = stat->size;
  id.modified_ns = stat->modified_ns;
  // A snapshot shorter than its header is one no load takes; its size and
  // time still tell it apart.
  if (stat->size >= kSnapshotHeaderSize) {
    auto hash = head_and_window_hash(**file, stat->size, kSnapshotHeaderSize, "snapshot cut short while read");
    if (!hash.ok()) return hash.status();
    id.hash = *hash;
  }
  return id;
}

const RecordOriginMap::Entry* RecordOriginMap::entry_of(std::string_view id, uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t at = slots_[i];
    if (at == 0) return nullptr;
    const Entry& e = this->at(at - 1);
    if (e.hash == hash && e.id == id) return &e;
  }
}

RecordOriginMap::Entry* RecordOriginMap::entry_of(std::string_view id, uint64_t hash) {
  return const_cast<Entry*>(static_cast<const RecordOriginMap*>(this)->entry_of(id, hash));
}

void RecordOriginMap::place(uint32_t entry) {
  const size_t mask = slots_.size() - 1;
  size_t i = at(entry).hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = entry + 1;
}

void RecordOriginMap::grow_to(size_t slots) {
  size_t n = 16;
  while (n < slots) n *= 2;
  if (n <= slots_.size()) return;
  slots_.assign(n, 0);
  for (size_t e = 0; e < entries_; ++e) place(static_cast<uint32_t>(e));
}

void RecordOriginMap::reserve(size_t n) { grow_to(2 * n); }

RecordOriginMap::Entry& RecordOriginMap::take(std::string_view id) {
  const uint64_t hash = hash_string(id);
  Entry* e = entry_of(id, hash);
  if (!e) {
    if (entries_ >= UINT32_MAX - 1) throw std::length_error("too many records' origins");
    if (2 * (entries_ + 1) > slots_.size()) grow_to(2 * (entries_ + 1));
    if ((entries_ >> kBlockBits) == blocks_.size()) blocks_.push_back(std::make_unique<Entry[]>(size_t{1} << kBlockBits));
    e = &at(entries_);
    e->id.assign(id);
    e->hash = hash;
    place(static_cast<uint32_t>(entries_++));
  }
  if (!e->live) {
    e->live = true;
    e->origin = RecordOrigin{};
    ++live_;
  }
  return *e;
}

void RecordOriginMap::wrote(std::string_view id, uint64_t frame) {
  RecordOrigin& o = take(id).origin;
  o.whole_at = frame;
  o.patched_at.clear();
}

void RecordOriginMap::patched(std::string_view id, uint64_t frame) {
  Entry* e = entry_of(id, hash_string(id));
  if (!e || !e->live) return;
  // A frame patching a record twice is one of its patch frames.
  std::vector<uint64_t>& at = e->origin.patched_at;
  if (at.empty() || at.back() != frame) at.push_back(frame);
}

void RecordOriginMap::removed(std::string_view id) {
  Entry* e = entry_of(id, hash_string(id));
  if (!e || !e->live) return;
  e->live = false;
  e->origin = RecordOrigin{};
  --live_;
}

void RecordOriginMap::adopt(const CheckpointOrigins& held) {
  size_t n = entries_;
  for (const CheckpointOrigins::Section& s : held.sections) n += s.size();
  reserve(n);
  for (const CheckpointOrigins::Section& s : held.sections) {
    for (size_t i = 0; i < s.size(); ++i) {
      RecordOrigin& o = take(s.id(i)).origin;
      o.whole_at = s.whole_at[i];
      const std::span<const uint64_t> patches = s.patched_at(i);
      o.patched_at.assign(patches.begin(), patches.end());
    }
  }
}

const RecordOrigin* RecordOriginMap::find(std::string_view id) const {
  const Entry* e = entry_of(id, hash_string(id));
  return e && e->live ? &e->origin : nullptr;
}

uint64_t records_checkpoint_fingerprint(const Record& r, const std::vector<InternedString>& texts) {
  TextTable table;
  for (InternedString t : texts) (void)table.index(t);
  std::string bytes;
  encode_record(r, table, bytes);
  return xxh3_64(bytes.data(), bytes.size());
}

namespace {

// The removed ids in the order the file holds them, each checked to fit.
Result<std::vector<std::string_view>> removed_in_order(const StringSet& removed) {
  std::vector<std::string_view> ids(removed.begin(), removed.end());
  std::sort(ids.begin(), ids.end());
  for (std::string_view id : ids) {
    if (id.size() >= kRecordsCheckpointCanonicalTarget) return damaged("a removed id too long for the checkpoint");
  }
  return ids;
}

size_t record_sections_for(uint64_t records) { return (records + kSectionRecords - 1) / kSectionRecords; }
size_t id_sections_for(uint64_t ids) { return (ids + kSectionIds - 1) / kSectionIds; }

// Appends `records`, each with its origin, as the sections of records from
// index `first` on, kSectionRecords to a section (the last one perhaps
// fewer): a group at a time encoded on every core and written in order, the
// next group encoded while this thread writes the one before. Two groups of
// six sections: with the writing on this thread, six at once keep the
// other cores of an eight-core machine busy, and the two groups hold less
// encoded (12 sections' bodies) than the one group of kSectionsInFlight that
// was encoded and then written before. With two threads or fewer the writer
// has no core to spare: each group is encoded (on every thread) and then
// written, one slot of twelve sections, as before.
Status append_record_sections(StagedFile& file, const SecretKey* key, const CheckpointTag& header_tag, size_t first,
                              std::span<const Record* const> records, std::span<const RecordOrigin* const> origins) {
  constexpr size_t kGroup = 6;
  static_assert(2 * kGroup < kSectionsInFlight);
  const bool ahead = tbb::this_task_arena::max_concurrency() > 2;
  const size_t step = ahead ? kGroup : 2 * kGroup;
  const size_t sections = record_sections_for(records.size());
  struct Group {
    std::vector<StoredSection> stored;
    std::vector<Status> failed;
  };
  std::array<Group, 2> groups;
  for (Group& g : std::span(groups).first(ahead ? 2 : 1)) {
    g.stored.resize(std::min(step, sections));
    g.failed.resize(g.stored.size());
  }
  Status written;
  tbb::this_task_arena::isolate([&] {
    tbb::task_group encoding;
    // Waited for on every way out (a throw included) before the groups,
    // which its tasks fill, go.
    struct Join {
      tbb::task_group& g;
      ~Join() {
        try {
          g.wait();
        } catch (...) {
          // Thrown again by the wait below on the way that did not throw.
        }
      }
    } join{encoding};
    auto slot = [&](size_t group) -> Group& { return groups[ahead ? (group / step) & 1 : 0]; };
    auto encode = [&](size_t group) {
      Group& g = slot(group);
      const size_t n = std::min(step, sections - group);
      encoding.run([&g, &records, &origins, key, &header_tag, first, group, n] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1), [&](const tbb::blocked_range<size_t>& range) {
          for (size_t s = range.begin(); s != range.end(); ++s) {
            const size_t from = (group + s) * kSectionRecords;
            const size_t to = std::min(records.size(), from + kSectionRecords);
            TextTable table;
            std::string& body = g.stored[s].body;
            start_body(body);
            for (size_t i = from; i < to; ++i) {
              encode_record(*records[i], table, body);
              encode_origin(*origins[i], body);
            }
            finish_body(body, kRecordsSectionRecords, static_cast<uint32_t>(to - from), table.texts());
            g.failed[s] = store_section(key, header_tag, first + group + s, g.stored[s]);
          }
        });
      });
    };
    if (sections != 0) encode(0);
    for (size_t group = 0; group < sections && written.ok(); group += step) {
      encoding.wait();
      if (ahead && group + step < sections) encode(group + step);
      const Group& g = slot(group);
      const size_t n = std::min(step, sections - group);
      for (size_t s = 0; s < n && written.ok(); ++s) {
        written = g.failed[s];
        if (written.ok()) written = append_section(file, g.stored[s]);
      }
      if (!ahead && written.ok() && group + step < sections) encode(group + step);
    }
    encoding.wait();
  });
  return written;
}

// Appends the removed ids as the sections from index `first` on.
Status append_removed_sections(StagedFile& file, const SecretKey* key, const CheckpointTag& header_tag, size_t first,
                               std::span<const std::string_view> ids) {
  for (size_t from = 0, index = first; from < ids.size(); from += kSectionIds, ++index) {
    const size_t to = std::min(ids.size(), from + kSectionIds);
    StoredSection section;
    start_body(section.body);
    for (size_t i = from; i < to; ++i) put_s16(section.body, ids[i]);
    finish_body(section.body, kRecordsSectionRemoved, static_cast<uint32_t>(to - from), {});
    VESK_RETURN_IF_ERROR(store_section(key, header_tag, index, section));
    VESK_RETURN_IF_ERROR(append_section(file, section));
  }
  return Status::Ok();
}

}  // namespace

Status write_records_checkpoint(const fs::path& target, const SecretKey* key, const RecordsCheckpointCover& cover,
                                const RecordMap& records, const StringSet& removed, const RecordOriginMap& origins,
                                Env& env) {
  std::vector<const Record*> order;
  std::vector<const std::string*> ids;  // the map's keys, freed before the write
  order.reserve(records.size());
  ids.reserve(records.size());
  for (const auto& [id, r] : records) {
    order.push_back(&r);
    ids.push_back(&id);
  }
  // Each record checked and its origin found on the pool's threads; the
  // first record in the map's order that fails names the failure.
  enum Fault : uint8_t { kNone, kNotEncodable, kNoOrigin };
  std::vector<const RecordOrigin*> origin_of(order.size());
  std::vector<Fault> faults(order.size(), kNone);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, order.size(), 1024), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end(); ++i) {
        if (!encodable(*order[i])) {
          faults[i] = kNotEncodable;
          continue;
        }
        origin_of[i] = origins.find(*ids[i]);
        if (!origin_of[i]) faults[i] = kNoOrigin;
      }
    });
  });
  for (Fault f : faults) {
    if (f == kNotEncodable) return damaged("a record holds a text too long for the checkpoint");
    if (f == kNoOrigin) return damaged("a record without its origin in the journal");
  }
  ids = {};
  faults = {};
  auto removed_ids = removed_in_order(removed);
  if (!removed_ids.ok()) return removed_ids.status();
  const size_t record_sections = record_sections_for(order.size());

  auto staged = stage_file_atomic(target, env);
  if (!staged.ok()) return staged.status();
  // A cache (its reader checks every byte against the files it stands
  // for): a close does not wait for the disk to take it.
  (*staged)->unforced();
  CheckpointTag header_tag;
  VESK_RETURN_IF_ERROR(append_header(**staged, key, cover, order.size(), removed_ids->size(),
                                     record_sections + id_sections_for(removed_ids->size()), env, header_tag));
  VESK_RETURN_IF_ERROR(append_record_sections(**staged, key, header_tag, 0, order, origin_of));
  VESK_RETURN_IF_ERROR(append_removed_sections(**staged, key, header_tag, record_sections, *removed_ids));
  VESK_RETURN_IF_ERROR((*staged)->finish());
  return (*staged)->publish();
}

struct RecordsCheckpointWriter::State {
  std::unique_ptr<StagedFile> staged;
  const SecretKey* key = nullptr;
  CheckpointTag header_tag;
  uint64_t expected = 0;  // records, as the header says
  uint64_t taken = 0;
  size_t next_section = 0;
  std::vector<std::string> removed;  // in the file's order
  // The records not written yet: fewer than a group of full sections.
  std::vector<Record> records;
  std::vector<RecordOrigin> origins;
  // The group before, encoded, written and freed on a thread of its own
  // while the next one is read and decoded (two groups held at most).
  // Last, so that it is waited for before anything it uses goes.
  std::future<Status> in_flight;
};

RecordsCheckpointWriter::RecordsCheckpointWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordsCheckpointWriter::~RecordsCheckpointWriter() = default;

Result<std::unique_ptr<RecordsCheckpointWriter>> RecordsCheckpointWriter::begin(const fs::path& target,
                                                                                const SecretKey* key,
                                                                                const RecordsCheckpointCover& cover,
                                                                                uint64_t records,
                                                                                const StringSet& removed, Env& env) {
  auto removed_ids = removed_in_order(removed);
  if (!removed_ids.ok()) return removed_ids.status();
  auto state = std::make_unique<State>();
  state->key = key;
  state->expected = records;
  state->removed.assign(removed_ids->begin(), removed_ids->end());
  auto staged = stage_file_atomic(target, env);
  if (!staged.ok()) return staged.status();
  state->staged = std::move(staged).value();
  state->staged->unforced();
  VESK_RETURN_IF_ERROR(append_header(*state->staged, key, cover, records, state->removed.size(),
                                     record_sections_for(records) + id_sections_for(state->removed.size()), env,
                                     state->header_tag));
  return std::unique_ptr<RecordsCheckpointWriter>(new RecordsCheckpointWriter(std::move(state)));
}

Status RecordsCheckpointWriter::add(Record&& record, RecordOrigin&& origin) {
  State& s = *state_;
  if (!encodable(record)) return damaged("a record holds a text too long for the checkpoint");
  if (s.taken == s.expected) return damaged("more records than the checkpoint's header counts");
  ++s.taken;
  s.records.push_back(std::move(record));
  s.origins.push_back(std::move(origin));
  if (s.records.size() < kSectionRecords * kWriterGroupSections) return Status::Ok();
  return write_pending();
}

Status RecordsCheckpointWriter::write_pending() {
  State& s = *state_;
  // The group before goes first: the file takes the sections in order.
  if (s.in_flight.valid()) VESK_RETURN_IF_ERROR(s.in_flight.get());
  if (s.records.empty()) return Status::Ok();
  const size_t first = s.next_section;
  s.next_section += record_sections_for(s.records.size());
  s.in_flight = std::async(std::launch::async, [&s, first, records = std::move(s.records),
                                                origins = std::move(s.origins)]() mutable -> Status {
    std::vector<const Record*> order(records.size());
    std::vector<const RecordOrigin*> origin_of(origins.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = &records[i];
      origin_of[i] = &origins[i];
    }
    Status written = append_record_sections(*s.staged, s.key, s.header_tag, first, order, origin_of);
    // Freed on every core: the records' blocks, hundreds of thousands, took
    // longer to free on one thread than to encode them.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, records.size(), 256), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) Record gone = std::move(records[i]);
      });
    });
    return written;
  });
  s.records.clear();
  s.origins.clear();
  return Status::Ok();
}

Status RecordsCheckpointWriter::finish() {
  State& s = *state_;
  if (s.taken != s.expected) return damaged("fewer records than the checkpoint's header counts");
  VESK_RETURN_IF_ERROR(write_pending());
  if (s.in_flight.valid()) VESK_RETURN_IF_ERROR(s.in_flight.get());
  const std::vector<std::string_view> ids(s.removed.begin(), s.removed.end());
  VESK_RETURN_IF_ERROR(append_removed_sections(*s.staged, s.key, s.header_tag, s.next_section, ids));
  VESK_RETURN_IF_ERROR(s.staged->finish());
  return s.staged->publish();
}

namespace {

// The file at `path` opened for reading the links left in it, when it is the
// file `view` maps: as long, and with the same header (a file put in its
// place meanwhile has another journal's length and hash in it). Nothing
// otherwise: the links are then decoded with the records.
std::optional<LazyLinks> open_for_links(const fs::path& path, const std::shared_ptr<FileView>& view, Env& env) {
  auto file = env.open(path, OpenMode::kRead);
  if (!file.ok()) return std::nullopt;
  auto size = (*file)->size();
  if (!size.ok() || *size != view->size() || view->size() < kRecordsCheckpointHeaderSize) return std::nullopt;
  char header[kRecordsCheckpointHeaderSize];
  auto got = (*file)->read_at(0, header, sizeof header);
  if (!got.ok() || *got != sizeof header || std::memcmp(header, view->data(), sizeof header) != 0) return std::nullopt;
  return LazyLinks{view, std::shared_ptr<File>(std::move(file).value())};
}

}  // namespace

namespace {

// What binds a checkpoint to the files it stands for; none for a read of
// what the file holds alone.
struct Binding {
  File& journal;
  const FileStat& journal_stat;
  const SnapshotIdentity& snapshot;
};

// A file's header and its sections' heads, checked as a read checks them
// (and, `bound`, against the journal and the snapshot).
struct CheckedHeader {
  RecordsCheckpointCover cover;
  uint64_t record_count = 0;
  uint64_t removed_count = 0;
  CheckpointTag header_tag;
  std::vector<SectionRef> sections;
};
Result<CheckedHeader> check_header(const char* data, uint64_t size, const SecretKey* key, const Binding* bound) {
  if (size < kRecordsCheckpointHeaderSize) return damaged("shorter than its header");
  const char* header = data;
  if (std::string_view(header, kRecordsCheckpointMagic.size()) != kRecordsCheckpointMagic) {
    return damaged("not a checkpoint");
  }
  // An earlier version's header is laid out otherwise, its checksum
  // elsewhere: such a file is named by its version.
  const uint32_t version = get_le<uint32_t>(header + 8);
  if (version != 0 && version < kRecordsCheckpointVersion) return damaged("format version " + std::to_string(version));
  if (get_le<uint64_t>(header + kRecordsCheckpointHeaderHashed) != XXH3_64bits(header, kRecordsCheckpointHeaderHashed)) {
    return damaged("header checksum does not hold");
  }
  if (version != kRecordsCheckpointVersion) return damaged("format version " + std::to_string(version));
  const uint32_t flags = get_le<uint32_t>(header + 12);
  if (get_le<uint64_t>(header + 16) != layout_fingerprint()) return damaged("another layout");
  if (((flags & kRecordsCheckpointSealed) != 0) != (key != nullptr) ||
      (flags & ~(kRecordsCheckpointSealed | kRecordsCheckpointSnapshot))) {
    return damaged(key ? "not sealed under the store key" : "sealed, and the store has no key");
  }
  // Under a key, nothing of the header is taken before its tag holds.
  const std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  if (auth &&
      !auth->header_holds(std::string_view(header, kRecordsCheckpointTagAt), header + kRecordsCheckpointTagAt)) {
    return damaged(std::string(kNotAuthenticated));
  }
  CheckedHeader out;
  out.header_tag = tag_at(header, kRecordsCheckpointTagAt);
  RecordsCheckpointCover& cover = out.cover;
  cover.journal_length = get_le<uint64_t>(header + 24);
  cover.window_hash = get_le<uint64_t>(header + 32);
  cover.journal_modified_ns = get_le<int64_t>(header + 40);
  cover.replay_start = get_le<uint64_t>(header + 48);
  cover.unsealed_frames = get_le<uint64_t>(header + 56);
  cover.snapshot.present = (flags & kRecordsCheckpointSnapshot) != 0;
  cover.snapshot.size = get_le<uint64_t>(header + 64);
  cover.snapshot.modified_ns = get_le<int64_t>(header + 72);
  cover.snapshot.hash = get_le<uint64_t>(header + 80);
  const uint64_t record_count = out.record_count = get_le<uint64_t>(header + 88);
  const uint64_t removed_count = out.removed_count = get_le<uint64_t>(header + 96);
  const uint64_t section_count = get_le<uint64_t>(header + 104);

  // The journal it was written for, up to L, and the snapshot beside it.
  const uint64_t length = cover.journal_length;
  if (length < kJournalHeaderSize || cover.replay_start < kJournalHeaderSize || cover.replay_start > length) {
    return damaged("covers less than the journal's header");
  }
  if (bound) {
    if (length > bound->journal_stat.size) return damaged("covers more than the journal holds");
    // Not grown, yet written to: changed in place, which no writer of the
    // store does.
    if (length == bound->journal_stat.size && bound->journal_stat.modified_ns != cover.journal_modified_ns) {
      return damaged("the journal was changed since it was written");
    }
    if (!(bound->snapshot == cover.snapshot)) return damaged("the snapshot is not the one it was written with");
    auto window = journal_window_hash(bound->journal, length);
    if (!window.ok()) return window.status();
    if (*window != cover.window_hash) return damaged("the journal is not the one it was written for");
  }
  // Every record and every removed id takes at least a frame's head of the
  // journal (each count checked alone first, so that their sum cannot wrap).
  if (record_count > length || removed_count > length - record_count ||
      section_count > record_count + removed_count) {
    return damaged("counts do not fit the journal");
  }
  // Every section takes its head and at least a byte of the file: checked
  // before room for their references is reserved.
  if (section_count > (size - kRecordsCheckpointHeaderSize) / (kRecordsCheckpointSectionHeadSize + 1)) {
    return damaged("cut short");
  }

  // The sections' heads, each bounded by the file's size.
  std::vector<SectionRef>& sections = out.sections;
  sections.reserve(section_count);
  uint64_t at = kRecordsCheckpointHeaderSize;
  while (at < size) {
    if (size - at < kRecordsCheckpointSectionHeadSize || sections.size() == section_count) return damaged("cut short");
    const uint64_t stored = get_le<uint64_t>(data + at);
    if (stored == 0 || stored > size - at - kRecordsCheckpointSectionHeadSize) return damaged("cut short");
    sections.push_back(SectionRef{at + kRecordsCheckpointSectionHeadSize, stored, get_le<uint64_t>(data + at + 8)});
    at += kRecordsCheckpointSectionHeadSize + stored;
  }
  if (sections.size() != section_count) return damaged("cut short");
  return out;
}

Result<LoadedRecordsCheckpoint> read_checkpoint(const fs::path& path, const SecretKey* key, const Binding* bound,
                                                Env& env) {
  auto viewed = env.view_file(path);
  if (!viewed.ok()) return viewed.status();
  // Shared with the sections whose records leave their links in it.
  const std::shared_ptr<FileView> view = std::move(viewed).value();
  const char* data = view->data();
  const uint64_t size = view->size();
  // A record's links are left in the file, to be decoded when first used,
  // where the file is mapped and its bytes are not sealed (a copy read whole
  // would keep the whole file in the heap; a sealed body's plain bytes are
  // wiped once read), and where it opens again as the same file.
  std::optional<LazyLinks> lazy_links;
  if (key == nullptr && view->mapped()) lazy_links = open_for_links(path, view, env);

  auto checked = check_header(data, size, key, bound);
  if (!checked.ok()) return checked.status();
  LoadedRecordsCheckpoint out;
  out.cover = checked->cover;
  const RecordsCheckpointCover& cover = out.cover;
  const uint64_t record_count = checked->record_count;
  const uint64_t removed_count = checked->removed_count;
  const CheckpointTag header_tag = checked->header_tag;
  const std::vector<SectionRef>& sections = checked->sections;

  std::vector<DecodedSection> parsed(sections.size());
  auto decode_section = [&](size_t i) {
    const SectionRef& s = sections[i];
    const std::string_view stored(data + s.at, s.size);
    if (xxh3_64(stored.data(), stored.size()) != s.hash) {
      parsed[i].failure = "section checksum does not hold";
      return;
    }
    std::string plain;
    auto body = unseal_payload_view(key, stored, plain, key ? section_binding(header_tag, i) : std::string());
    if (!body.ok()) {
      parsed[i].failure = key ? std::string(kSectionNotAuthenticated) : body.status().message();
      return;
    }
    const bool in_view = body->data() == stored.data();
    if (!parse_section(*body, cover.journal_length, parsed[i], in_view && lazy_links ? &*lazy_links : nullptr)) {
      parsed[i].records.clear();
      parsed[i].hashes.clear();
      parsed[i].ids.clear();
      parsed[i].origins = CheckpointOrigins::Section{};
      parsed[i].failure = "a section does not parse";
    }
    if (key) wipe(plain);
  };
  // The sections are decoded on the pool's threads and passed in file order
  // to a stage that files their records into the map (a hash table's
  // inserts, one at a time): the filing overlaps the decode of the sections
  // after them instead of following the whole decode on this thread. Every
  // section may be in flight at once, as a parallel loop would have them.
  //
  // The read turns the file down for the same reason, whatever the order
  // the sections end in: the first section (in file order) that failed or
  // stands out of order; else counts other than the header's; else the
  // first id met twice. The stage stops filing at the first of these, and
  // the reading stops at the first of the former.
  std::optional<std::string> section_failure;
  std::optional<std::string> twice;
  uint64_t records_seen = 0, ids_seen = 0;
  bool removed_part = false;
  // Reserved ahead, for as many as the header says, when the file could
  // hold them (a header claiming more fails the count check below). Done
  // by the first take, before anything is filed: the reservation (a few
  // milliseconds of fresh memory at a hundred thousand records) overlaps
  // the decode of the first sections instead of holding back its start.
  auto reserve_room = [&] {
    if (record_count <= size / kLeastRecordBytes) out.records.reserve(record_count);
    if (removed_count <= size / kLeastIdBytes) out.removed.reserve(removed_count);
  };
  // Each node placed by the hash its section's thread made, the map's
  // entry for a record a few ahead fetched meanwhile.
  auto file = [&](DecodedSection& d) {
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < d.records.size() && !twice; ++i) {
      if (i + kAhead < d.hashes.size()) __builtin_prefetch(out.records.probe_start_hashed(d.hashes[i + kAhead]), 1);
      if (!out.records.append_node_if_absent(d.records[i], d.hashes[i])) twice = "a record is there twice";
    }
    for (size_t i = 0; i < d.ids.size() && !twice; ++i) {
      if (!out.removed.insert(std::move(d.ids[i])).second) twice = "a removed id is there twice";
    }
  };
  // The open waits for the records before anything else that runs beside
  // this (the record log's scan, the SDR index's load): the pool's threads
  // take these sections first.
  constexpr uint64_t kReleaseRun = uint64_t{8} << 20;
  uint64_t released_to = 0;
  tbb::task_arena first(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high);
  first.execute([&] {
    read_in_parallel_take_in_order(
        sections.size(),
        [&](size_t i) { decode_section(i); },
        [&](size_t i) {
          // The decoded records own their bytes, or read their links again
          // from the file's pages when first used: the pages of the
          // sections taken so far go back here, a run of them at a time. Left for the
          // view's end, the whole file (a gigabyte at a million records) was
          // unmapped on the open's thread alone, after the decode, while the
          // rest of the open waited; each section's own release made every
          // processor running a thread of the process drop its address
          // translations, an interrupt apiece, a hundred times at a hundred
          // thousand records.
          const uint64_t end = sections[i].at + sections[i].size;
          if (end - released_to >= kReleaseRun || i + 1 == sections.size()) {
            view->release_pages(released_to, end - released_to);
            released_to = end;
          }
          if (i == 0) reserve_room();
          DecodedSection& d = parsed[i];
          if (!d.failure.empty()) {
            section_failure = d.failure;
          } else if (d.kind == kRecordsSectionRecords && removed_part) {
            section_failure = "a section does not parse";
          }
          if (!section_failure) {
            removed_part = d.kind == kRecordsSectionRemoved;
            records_seen += d.records.size();
            ids_seen += d.ids.size();
            if (!twice) file(d);
            if (d.kind == kRecordsSectionRecords) out.origins.sections.push_back(std::move(d.origins));
          }
          d = DecodedSection{};
          return !section_failure;
        });
  });
  if (section_failure) return damaged(*section_failure);
  if (records_seen != record_count || ids_seen != removed_count) {
    return damaged("holds another number of records than its header says");
  }
  if (twice) return damaged(*twice);
  return out;
}

}  // namespace

Result<LoadedRecordsCheckpoint> read_records_checkpoint(const fs::path& path, const SecretKey* key, File& journal,
                                                        const FileStat& journal_stat,
                                                        const SnapshotIdentity& snapshot, Env& env) {
  const Binding bound{journal, journal_stat, snapshot};
  return read_checkpoint(path, key, &bound, env);
}

Result<LoadedRecordsCheckpoint> read_records_checkpoint_unbound(const fs::path& path, const SecretKey* key,
                                                                Env& env) {
  return read_checkpoint(path, key, nullptr, env);
}

namespace {

// The records the journal's frames behind a checkpoint name (written whole,
// patched, or named by a patch list that changed nothing), and whether any
// removes one.
class TouchedIds final : public RecordOriginSink {
 public:
  void wrote(std::string_view id, uint64_t) override { ids.emplace(id); }
  void patched(std::string_view id, uint64_t) override { ids.emplace(id); }
  void patch_passed_over(std::string_view id) override { ids.emplace(id); }
  void removed(std::string_view) override { removal = true; }

  StringSet ids;
  bool removal = false;
};

// Whether `hashes` holds a value twice (sorted in place).
bool any_twice(std::vector<uint64_t>& hashes) {
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

}  // namespace

Result<bool> rewrite_records_checkpoint(const fs::path& path, const SecretKey* key, File& journal,
                                        const FileStat& journal_stat, const SnapshotIdentity& snapshot,
                                        const ReplayCheckpointTail& replay_tail, Env& env) {
  auto viewed = env.view_file(path);
  if (!viewed.ok()) return false;
  const std::shared_ptr<FileView> view = std::move(viewed).value();
  const char* data = view->data();
  const Binding bound{journal, journal_stat, snapshot};
  auto checked = check_header(data, view->size(), key, &bound);
  if (!checked.ok()) return false;
  const RecordsCheckpointCover held = checked->cover;
  const std::vector<SectionRef>& sections = checked->sections;

  // First the records the frames behind it touch, replayed onto nothing:
  // which records they change is known then, not what they make of them.
  TouchedIds touched;
  {
    RecordMap scratch;
    auto replayed = replay_tail(held, scratch, touched);
    if (!replayed.ok()) return replayed.status();
  }
  if (touched.removal) return false;

  // Every section is checked as a read checks it, a group at a time on
  // every core; only those holding a touched record, and a last section of
  // records not full (new records join it), are kept decoded. The others
  // are written again as they are stored.
  const size_t count = sections.size();
  auto release_sections = [&](size_t first, size_t last) {
    if (first >= last) return;
    const uint64_t from = sections[first].at - kRecordsCheckpointSectionHeadSize;
    view->release_pages(from, sections[last - 1].at + sections[last - 1].size - from);
  };
  std::vector<DecodedSection> kept(count);
  std::vector<uint8_t> in_part(count, 0);
  std::vector<uint32_t> kinds(count, 0);
  std::vector<uint32_t> items(count, 0);
  std::vector<uint8_t> failed(count, 0);
  std::vector<uint64_t> record_hashes, id_hashes;
  // Reserved only for as many as the file could hold.
  if (checked->record_count <= view->size() / kLeastRecordBytes) record_hashes.reserve(checked->record_count);
  const size_t group = kSectionsInFlight * 4;
  for (size_t first = 0; first < count; first += group) {
    const size_t last = std::min(count, first + group);
    std::vector<std::vector<uint64_t>> hashes(last - first);
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(first, last, 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          const SectionRef& ref = sections[i];
          const std::string_view stored(data + ref.at, ref.size);
          std::string plain;
          auto body = xxh3_64(stored.data(), stored.size()) == ref.hash
                          ? unseal_payload_view(key, stored, plain,
                                                key ? section_binding(checked->header_tag, i) : std::string())
                          : Result<std::string_view>(damaged("section checksum does not hold"));
          DecodedSection d;
          if (!body.ok() || !parse_section(*body, held.journal_length, d, nullptr)) {
            failed[i] = 1;
            if (key) wipe(plain);
            continue;
          }
          if (key) wipe(plain);
          kinds[i] = d.kind;
          std::vector<uint64_t>& h = hashes[i - first];
          if (d.kind == kRecordsSectionRecords) {
            items[i] = static_cast<uint32_t>(d.records.size());
            h = d.hashes;
            bool hit = d.records.size() < kSectionRecords;
            for (size_t k = 0; k < d.origins.size() && !hit; ++k) hit = touched.ids.contains(d.origins.id(k));
            if (hit) {
              in_part[i] = 1;
              kept[i] = std::move(d);
            }
          } else {
            items[i] = static_cast<uint32_t>(d.ids.size());
            h.reserve(d.ids.size());
            for (const std::string& id : d.ids) h.push_back(RecordMap::key_hash(id));
          }
        }
      });
    });
    for (size_t i = first; i < last; ++i) {
      if (failed[i]) return false;
      std::vector<uint64_t>& to = kinds[i] == kRecordsSectionRecords ? record_hashes : id_hashes;
      to.insert(to.end(), hashes[i - first].begin(), hashes[i - first].end());
    }
    // The group's pages go back once checked: the file is never resident
    // whole (a mapped view; read whole, this does nothing).
    release_sections(first, last);
  }
  // Laid out as the writer lays a file out: the sections of records, each
  // full but the last, then those of removed ids, each full but the last,
  // as many as the header says, no id twice (two that hash alike are left
  // to the whole read to tell apart). The new file's sections of records
  // are then the old ones, and the new records behind them.
  size_t record_sections = 0;
  while (record_sections < count && kinds[record_sections] == kRecordsSectionRecords) ++record_sections;
  uint64_t records_seen = 0, ids_seen = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool records_part = i < record_sections;
    if (!records_part && kinds[i] != kRecordsSectionRemoved) return false;
    const size_t full = records_part ? kSectionRecords : kSectionIds;
    const bool last_of_kind = i + 1 == (records_part ? record_sections : count);
    if (items[i] > full || (!last_of_kind && items[i] != full)) return false;
    (records_part ? records_seen : ids_seen) += items[i];
  }
  if (records_seen != checked->record_count || ids_seen != checked->removed_count) return false;
  if (any_twice(record_hashes) || any_twice(id_hashes)) return false;
  record_hashes = {};
  id_hashes = {};

  // The kept records in file order, then the frames behind the file replayed
  // onto them, as onto the whole file's: a record they write whole or patch
  // is one of these or a new one, and new ones go behind them all.
  RecordMap records;
  CheckpointOrigins held_origins;
  for (size_t i = 0; i < record_sections; ++i) {
    if (!in_part[i]) continue;
    DecodedSection& d = kept[i];
    for (size_t k = 0; k < d.records.size(); ++k) {
      if (!records.append_node_if_absent(d.records[k], d.hashes[k])) return false;
    }
    held_origins.sections.push_back(std::move(d.origins));
    d = DecodedSection{};
  }
  const size_t kept_records = records.size();
  RecordOriginMap origins;
  origins.adopt(held_origins);
  held_origins = CheckpointOrigins{};
  SecondTailReplay tail(origins, touched.ids, SecondTailReplay::Removals::kStray);
  auto cover = replay_tail(held, records, tail);
  if (!cover.ok()) return cover.status();
  if (tail.strayed || records.size() < kept_records) return false;

  // Which records each section written from memory holds: a kept one its
  // own, and the new records theirs by their place behind the old ones (a
  // last old section not full was kept, so every section they reach is).
  const uint64_t total = checked->record_count + (records.size() - kept_records);
  const size_t new_record_sections = (total + kSectionRecords - 1) / kSectionRecords;
  std::vector<uint8_t> encoded(new_record_sections, 1);
  std::vector<std::vector<const Record*>> part(new_record_sections);
  {
    auto it = records.begin();
    for (size_t i = 0; i < record_sections; ++i) {
      encoded[i] = in_part[i];
      if (!in_part[i]) continue;
      for (uint32_t k = 0; k < items[i]; ++k, ++it) part[i].push_back(&it->second);
    }
    for (uint64_t at = checked->record_count; it != records.end(); ++it, ++at) {
      part[at / kSectionRecords].push_back(&it->second);
    }
  }
  for (const std::vector<const Record*>& p : part) {
    for (const Record* r : p) {
      if (!encodable(*r)) return damaged("a record holds a text too long for the checkpoint");
      if (!origins.find(r->id)) return damaged("a record without its origin in the journal");
    }
  }

  auto staged = stage_file_atomic(path, env);
  if (!staged.ok()) return staged.status();
  (*staged)->unforced();
  const size_t id_sections = count - record_sections;
  CheckpointTag header_tag;
  VESK_RETURN_IF_ERROR(append_header(**staged, key, *cover, total, checked->removed_count,
                                     new_record_sections + id_sections, env, header_tag));
  // Section `to` of the new file: the old section `from` as it was (its
  // plain body sealed again under the new header's binding), or records
  // encoded.
  const size_t written = new_record_sections + id_sections;
  std::vector<StoredSection> stored(std::min(kSectionsInFlight, written));
  std::vector<Status> results(stored.size());
  for (size_t first = 0; first < written; first += kSectionsInFlight) {
    const size_t n = std::min(kSectionsInFlight, written - first);
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t s = range.begin(); s != range.end(); ++s) {
          const size_t to = first + s;
          StoredSection& out = stored[s];
          out = StoredSection{};
          const bool encode = to < new_record_sections && encoded[to];
          if (encode) {
            TextTable table;
            start_body(out.body);
            for (const Record* r : part[to]) {
              encode_record(*r, table, out.body);
              encode_origin(*origins.find(r->id), out.body);
            }
            finish_body(out.body, kRecordsSectionRecords, static_cast<uint32_t>(part[to].size()), table.texts());
          } else {
            const size_t from = to < new_record_sections ? to : to - new_record_sections + record_sections;
            const SectionRef& ref = sections[from];
            const std::string_view bytes(data + ref.at, ref.size);
            if (key) {
              std::string plain;
              auto body = unseal_payload_view(key, bytes, plain, section_binding(checked->header_tag, from));
              if (!body.ok()) {
                results[s] = body.status();
                continue;
              }
              out.body.assign(*body);
              wipe(plain);
            } else {
              out.body.assign(bytes);
            }
          }
          results[s] = store_section(key, header_tag, to, out);
        }
      });
    });
    for (size_t s = 0; s < n; ++s) {
      VESK_RETURN_IF_ERROR(results[s]);
      VESK_RETURN_IF_ERROR(append_section(**staged, stored[s]));
      const size_t to = first + s;
      if (!(to < new_record_sections && encoded[to])) {
        const size_t from = to < new_record_sections ? to : to - new_record_sections + record_sections;
        release_sections(from, from + 1);
      }
    }
  }
  VESK_RETURN_IF_ERROR((*staged)->finish());
  VESK_RETURN_IF_ERROR((*staged)->publish());
  return true;
}

}  // namespace vesk
