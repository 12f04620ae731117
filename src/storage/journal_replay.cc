#include "storage/journal_replay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "base/crc32.h"
#include "base/heap_ahead.h"
#include "base/utf8.h"
#include "model/journal_patch.h"
#include "model/json_codec.h"
#include "model/record_list_split.h"
#include "model/record.h"
#include "model/record_json.h"
#include "storage/cognitive_journal_format.h"
#include "storage/sealed_format.h"

namespace vesk {
namespace {

// Enough payload per batch that a thread's share of the work outweighs
// handing it over.
constexpr size_t kBatchBytes = size_t{1} << 20;
// The payload bytes submitted and not yet applied, beyond which the walk
// waits for the oldest batch.
constexpr size_t kMaxPendingBytes = size_t{64} << 20;
// A mutation batch this large (a maintenance pass's, tens of megabytes at
// 100,000 records) is applied a part of this many records at a time.
constexpr size_t kPartedBatchBytes = kJournalReplayPartedBytes;
constexpr size_t kPartRecords = 1024;

// What one frame carries, read from its payload: a written record, the id
// of a removed one, a list of records, a patch list or a mutation batch.
using FrameValue =
    std::variant<Record, std::string, std::vector<Record>, std::vector<RecordPatch>, CognitiveMutationBatch>;

struct DecodedFrame {
  enum class Seal : uint8_t { Plain, Unsealed, Failed };
  bool crc_mismatch = false;        // the payload's CRC is not the frame's
  Seal seal = Seal::Plain;
  Status unseal_error;              // when seal is Failed
  std::optional<FrameValue> value;  // none: the payload does not read as its kind's form
  // Records the frame held that no road of the store takes (an id or a
  // namespace out of form), left out of `value`; the first one's reason.
  uint32_t invalid = 0;
  Status first_invalid;
  // Instead of `value`: a large mutation batch in the writer's form, every
  // record of which was read once and let go. Its records are read again a
  // part at a time as they are applied, so that they are never all held
  // beside the map at once (with their payload, that was the largest part
  // of the memory a compaction's replay took).
  struct Parted {
    std::unique_ptr<std::string> payload;   // the unsealed bytes
    std::vector<std::string> deletions;
    std::optional<RecordArrayParts> upserts;  // over *payload
    // Or, for a payload the walk left unread, the groups of records to read
    // from `source` in turn, each checked against the checksum its bytes
    // had when every record of it was read once, and cut at the joints
    // found then (in `joints`, by payload offset: a payload's length fits
    // in 32 bits), so that its text is not searched again.
    struct Group {
      uint64_t from, to;            // the bytes read, in the journal
      uint64_t text_from, text_to;  // its records' text among them
      uint32_t crc;                 // of [from, to)
      size_t first_joint, end_joint;  // its joints in `joints`
    };
    File* source = nullptr;
    uint64_t payload_at = 0;  // in the journal
    // Whether every record was read once already; if not, one that does not
    // read stops the apply (the caller begins again with a check).
    bool checked = true;
    std::vector<Group> groups;
    std::vector<uint32_t> joints;
  };
  // Reading a payload the walk left unread failed (an error of the file, or
  // bytes that changed between two reads): the replay stops there.
  Status read_error;
  std::unique_ptr<Parted> parted;
};

// A large mutation batch in the writer's form whose records all read, taken
// as parts over `payload` (which it keeps); none otherwise, `payload` then
// untouched.
std::unique_ptr<DecodedFrame::Parted> part_mutation_batch(std::string&& payload) {
  auto parted = std::make_unique<DecodedFrame::Parted>();
  parted->payload = std::make_unique<std::string>(std::move(payload));
  std::optional<MutationBatchText> text = split_mutation_batch(*parted->payload);
  if (text) parted->upserts = RecordArrayParts::check(text->upserts);
  if (!parted->upserts) {
    payload = std::move(*parted->payload);
    return nullptr;
  }
  parted->deletions = std::move(text->deletions);
  return parted;
}

// Where `stand_in` names its id: `r` becomes a stand-in holding only the id,
// what it held moved to `replaced` (freed off the applying thread).
void thin(Record& r, const JournalReplay::StandIn* stand_in, std::vector<Record>& replaced) {
  if (!stand_in || !(*stand_in)(r.id)) return;
  Record kept;
  kept.id = r.id;
  replaced.push_back(std::move(r));
  r = std::move(kept);
}

// Applies a parted batch as apply_value applies the whole one: the removals
// first, then the records in order, each part let go before the next is
// read. Records that fail validate_held_record are left out and counted in
// `invalid` (the first one's reason in `first_invalid`).
Status apply_parted(RecordMap& records, StringSet& removed, DecodedFrame::Parted& batch, RecordOriginSink* origins,
                    const JournalReplay::StandIn* stand_in, uint64_t frame, uint32_t& invalid, Status& first_invalid,
                    bool& unreadable) {
  if (origins) {
    for (const std::string& id : batch.deletions) origins->removed(id);
  }
  for (const std::string& id : batch.deletions) records.erase(id);
  removed.insert(batch.deletions.begin(), batch.deletions.end());
  // The records a part replaces (most of a pass's batch rewrites records
  // the map holds) are moved to `replaced`, to be freed off this thread.
  auto apply_part = [&](std::vector<Record>&& part, std::vector<Record>& replaced) {
    for (Record& r : part) {
      if (Status valid = validate_held_record(r); !valid.ok()) {
        if (invalid++ == 0) first_invalid = std::move(valid);
        continue;
      }
      if (origins) origins->wrote(r.id, frame);
      // A record of a stand-in's id finds that stand-in (every road into
      // the map thins such a record), which stays as it is, in its place.
      if (stand_in && (*stand_in)(r.id) && records.contains(r.id)) continue;
      thin(r, stand_in, replaced);
      if (Record* held = records.find_value(r.id)) {
        replaced.push_back(std::move(*held));
        *held = std::move(r);
      } else {
        std::string id = r.id;
        records.insert_or_assign(std::move(id), std::move(r));
      }
    }
  };
  if (batch.source) {
    // Each group is read and parsed (on every core) while the one before
    // is put in the map; the records that group replaced, and its emptied
    // ones, are freed meanwhile too. Two groups are held at most.
    struct Group {
      std::string bytes;
      std::vector<size_t> joints;
      std::vector<Record> records;
      std::vector<Record> replaced;
      Status read;
      bool unreadable = false;  // a record not in the writer's form
    };
    auto read_group = [&batch, stand_in](const DecodedFrame::Parted::Group& g, Group& out) {
      out.bytes.resize(g.to - g.from);
      out.read = batch.source->read_exact_at(g.from, out.bytes.data(), out.bytes.size());
      if (!out.read.ok()) return;
      if (crc32_ieee(out.bytes) != g.crc) {
        out.read = Status::OS("a frame's bytes changed while it was read");
        return;
      }
      out.joints.clear();
      for (size_t j = g.first_joint; j < g.end_joint; ++j) {
        out.joints.push_back(batch.payload_at + batch.joints[j] - g.text_from);
      }
      const RecordArrayParts parts = RecordArrayParts::split(
          std::string_view(out.bytes).substr(g.text_from - g.from, g.text_to - g.text_from), out.joints);
      if (batch.checked) {
        out.records = parts.read(0, parts.size(), stand_in);
        return;
      }
      std::optional<std::vector<Record>> records = parts.read_whole(0, parts.size(), stand_in);
      if (!records) {
        out.read = Status::Runtime("a batch's record is not in the writer's form");
        out.unreadable = true;
        return;
      }
      out.records = std::move(*records);
    };
    std::array<Group, 2> groups;
    Status failed;
    // Isolated: waiting for the next group, this thread runs only this
    // batch's own work, never the read of a later batch the replay has
    // handed to the pool meanwhile.
    tbb::this_task_arena::isolate([&] {
      tbb::task_group work;
      if (!batch.groups.empty()) read_group(batch.groups[0], groups[0]);
      for (size_t k = 0; k < batch.groups.size() && failed.ok(); ++k) {
        Group& now = groups[k % 2];
        if (k + 1 < batch.groups.size()) {
          work.run([&, k] { read_group(batch.groups[k + 1], groups[(k + 1) % 2]); });
        }
        if (now.read.ok()) {
          apply_part(std::move(now.records), now.replaced);
          auto left = std::make_shared<std::pair<std::vector<Record>, std::vector<Record>>>(std::move(now.records),
                                                                                            std::move(now.replaced));
          now.records.clear();
          now.replaced.clear();
          work.run([left = std::move(left)] {
            left->first.clear();
            left->second.clear();
          });
        } else {
          failed = now.read;
          unreadable = now.unreadable;
        }
        work.wait();
      }
      work.wait();
    });
    return failed;
  }
  const RecordArrayParts& parts = *batch.upserts;
  std::vector<Record> replaced;
  for (size_t from = 0; from < parts.size(); from += kPartRecords) {
    apply_part(parts.read(from, std::min(parts.size(), from + kPartRecords), stand_in), replaced);
    replaced.clear();
  }
  return Status::Ok();
}

// Where one record ends and the next begins in a mutation batch in the
// writer's form, and where its deletions begin.
constexpr std::string_view kJoint = R"(},{"id":")";
constexpr std::string_view kDeletionsHead = R"(],"d":)";
constexpr std::string_view kBatchHead = R"({"u":[)";

// A mutation batch the walk left unread, at `at` in `source` (`size` bytes,
// checksum `crc`), read a part at a time: its two ends first (where its
// records end and its deletions begin), then one pass, a few megabytes at a
// time, sums it, finds where its records begin, and cuts it in groups of
// kPartRecords as soon as a group's bytes are in, noting each group's
// checksum and joints, so that the records can be read group by group as
// they are applied; with `check_records` every record of a group is read
// once there too (let go at once). Only a group's bytes and one read's are
// held at a time. Sets `d` as reading the payload whole
// would: a CRC mismatch, or the parted batch; false when the payload is not
// a batch in the writer's form whose records all read (the caller then
// reads it whole, and finds a CRC mismatch there too), or on a read error
// (in `d.read_error`).
bool read_unread_batch(File& source, uint64_t at, uint64_t size, bool check_crc, uint32_t crc, bool check_records,
                       DecodedFrame& d) {
  static constexpr uint64_t kScanBytes = uint64_t{8} << 20;
  static constexpr size_t kOverlap = kJoint.size() - 1;
  if (size > std::numeric_limits<uint32_t>::max()) return false;  // no frame's payload is this long
  std::string bytes;
  auto read = [&](uint64_t from, uint64_t n) {
    bytes.resize(n);
    Status st = source.read_exact_at(at + from, bytes.data(), n);
    if (!st.ok()) d.read_error = st;
    return st.ok();
  };
  // The form split_mutation_batch takes, found the same way; the head of
  // the deletions is the last one in the payload, found from the end (a
  // list of ids, short beside the records).
  std::string ends;
  if (!read(0, kBatchHead.size())) return false;
  ends = bytes;
  if (!read(size - 3, 3)) return false;
  ends += bytes;
  if (!ends.starts_with(kBatchHead)) return false;
  auto parted = std::make_unique<DecodedFrame::Parted>();
  uint64_t upserts_end = 0;
  if (ends.ends_with("}]}")) {
    upserts_end = size - 2;
  } else if (ends.ends_with("\"]}")) {
    std::optional<uint64_t> deletions_at;
    for (uint64_t to = size; to > 0 && !deletions_at;) {
      const uint64_t from = to > kScanBytes ? to - kScanBytes : 0;
      if (!read(from, std::min(size, to + kDeletionsHead.size() - 1) - from)) return false;
      if (size_t i = std::string_view(bytes).rfind(kDeletionsHead); i != std::string_view::npos) {
        deletions_at = from + i;
      }
      to = from;
    }
    if (!deletions_at || *deletions_at <= kBatchHead.size()) return false;
    upserts_end = *deletions_at;
    const uint64_t list = upserts_end + kDeletionsHead.size();
    if (!read(list, size - 1 - list)) return false;
    auto ids = json_parse<std::vector<std::string>>(bytes);
    if (!ids.ok()) return false;
    parted->deletions = std::move(ids).value();
  } else {
    return false;
  }
  std::string().swap(bytes);

  // Record i runs from just after joint i-1's comma to just after joint i's
  // closing brace; group g's bytes from where its first record begins (the
  // payload's start for the first) to where the next group's does (the
  // payload's end for the last).
  std::vector<uint32_t>& joints = parted->joints;
  auto start_of = [&](size_t i) -> uint64_t { return i == 0 ? kBatchHead.size() : joints[i - 1] + 2; };
  std::string window;  // the payload's bytes from `window_at` to where the pass has read
  uint64_t window_at = 0;
  size_t first = 0;  // the first record of the group being gathered
  uint64_t group_from = 0;
  // Groups taken from the bytes read so far, not yet summed (offsets in the
  // payload; their bytes are in `window` until the next read).
  std::vector<DecodedFrame::Parted::Group> taken;
  // Takes records [first, last] as a group ending at `to`, its text at
  // `text_to`.
  auto take_group = [&](size_t last, uint64_t to, uint64_t text_to) {
    DecodedFrame::Parted::Group g;
    g.from = group_from;
    g.to = to;
    g.text_from = start_of(first);
    g.text_to = text_to;
    g.first_joint = first;
    g.end_joint = last;
    taken.push_back(g);
    first = last + 1;
    group_from = to;
  };
  // Sums the groups taken (side by side: a gigabyte's worth at 300,000
  // records) and, with `check_records`, reads each one's records once, in
  // order: false when one of them does not read.
  auto settle_taken = [&] {
    tbb::parallel_for(size_t{0}, taken.size(), [&](size_t k) {
      DecodedFrame::Parted::Group& g = taken[k];
      g.crc = crc32_ieee(std::string_view(window.data() + (g.from - window_at), g.to - g.from));
    });
    for (DecodedFrame::Parted::Group& g : taken) {
      if (check_records) {
        const std::string_view group(window.data() + (g.from - window_at), g.to - g.from);
        std::vector<size_t> inner_joints;
        inner_joints.reserve(g.end_joint - g.first_joint);
        for (size_t j = g.first_joint; j < g.end_joint; ++j) inner_joints.push_back(joints[j] - g.text_from);
        if (!RecordArrayParts::check(group.substr(g.text_from - g.from, g.text_to - g.text_from),
                                     std::move(inner_joints))) {
          return false;
        }
      }
      g.from += at;
      g.to += at;
      g.text_from += at;
      g.text_to += at;
      parted->groups.push_back(g);
    }
    taken.clear();
    return true;
  };
  // Each read's slices are read and summed side by side (this pass over a
  // maintenance pass's batch comes before any of its records is applied,
  // so the replay waits for all of it); the sums are combined in order, the
  // value one sum over the payload gives.
  static constexpr uint64_t kSliceBytes = uint64_t{1} << 20;
  uint32_t sum = 0;
  std::vector<uint32_t> slice_sums;
  std::vector<Status> slice_reads;
  for (uint64_t from = 0; from < size; from += kScanBytes) {
    // What the groups taken no longer need goes first.
    window.erase(0, group_from - window_at);
    window_at = group_from;
    const size_t held = window.size();
    const uint64_t own = std::min(kScanBytes, size - from);
    window.resize(held + own);
    const size_t slices = static_cast<size_t>((own + kSliceBytes - 1) / kSliceBytes);
    slice_sums.assign(slices, 0);
    slice_reads.assign(slices, Status::Ok());
    tbb::parallel_for(size_t{0}, slices, [&](size_t k) {
      const uint64_t off = k * kSliceBytes;
      const uint64_t n = std::min(kSliceBytes, own - off);
      char* dst = window.data() + held + off;
      slice_reads[k] = source.read_exact_at(at + from + off, dst, n);
      if (slice_reads[k].ok()) slice_sums[k] = crc32_ieee_update(0, std::string_view(dst, n));
    });
    for (size_t k = 0; k < slices; ++k) {
      if (!slice_reads[k].ok()) {
        d.read_error = slice_reads[k];
        return false;
      }
      sum = crc32_ieee_combine(sum, slice_sums[k], std::min(kSliceBytes, own - k * kSliceBytes));
    }
    // A joint across the end of the last read is found in this one's.
    const size_t search = held > kOverlap ? held - kOverlap : 0;
    for (size_t i : record_joints(std::string_view(window).substr(search))) {
      const uint64_t j = window_at + search + i;
      if (j >= kBatchHead.size() && j + kJoint.size() <= upserts_end) joints.push_back(static_cast<uint32_t>(j));
    }
    while (joints.size() >= first + kPartRecords) {
      const size_t last = first + kPartRecords - 1;
      take_group(last, joints[last] + uint64_t{2}, joints[last] + uint64_t{1});
    }
    if (!settle_taken()) return false;
  }
  take_group(joints.size(), size, upserts_end);
  if (!settle_taken()) return false;
  if (check_crc && sum != crc) {
    d.crc_mismatch = true;
    return true;
  }
  parted->source = &source;
  parted->payload_at = at;
  parted->checked = check_records;
  d.parted = std::move(parted);
  return true;
}

// Leaves out of a frame's value every record that fails validate_held_record,
// counting them in `d`. A frame of one record that fails becomes an empty
// list: read, applied, changing nothing.
void drop_invalid_records(DecodedFrame& d) {
  if (!d.value) return;
  auto invalid = [&](const Record& r) {
    Status s = validate_held_record(r);
    if (s.ok()) return false;
    if (d.invalid++ == 0) d.first_invalid = std::move(s);
    return true;
  };
  switch (d.value->index()) {
    case 0:
      if (invalid(std::get<0>(*d.value))) d.value.emplace(std::in_place_index<2>);
      break;
    case 2:
      std::erase_if(std::get<2>(*d.value), invalid);
      break;
    case 4:
      std::erase_if(std::get<4>(*d.value).upserts, invalid);
      break;
    default:
      break;
  }
}

// The value of an unsealed payload of `kind`; none for a payload that does
// not read as its kind's form or a short removal. A record whose text
// begins with an id `stand_in` names is read as that id alone.
std::optional<FrameValue> read_frame(uint8_t kind, std::string_view payload,
                                     const JournalReplay::StandIn* stand_in = nullptr) {
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::kRecordInsert:
    case FrameKind::kRecordWrite: {
      if (stand_in) {
        if (const std::optional<std::string_view> id = writer_form_record_id(payload); id && (*stand_in)(*id)) {
          Record kept;
          kept.id = std::string(*id);
          return FrameValue(std::in_place_index<0>, std::move(kept));
        }
      }
      // An open reads every record so, on every thread of the pool; what a
      // record holds takes about as many bytes as its text or fewer.
      grow_heap_ahead(payload.size());
      auto r = deserialize_record_slice(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
      if (!r.ok()) return std::nullopt;
      return FrameValue(std::in_place_index<0>, std::move(r).value());
    }
    case FrameKind::kRecordRemove:
      if (payload.size() < kFrameIdSize) return std::nullopt;
      return FrameValue(std::in_place_index<1>, decode_utf8_lossy(payload.substr(0, kFrameIdSize)));
    case FrameKind::kRecordBatch: {
      auto list = parse_record_list_json(payload);
      if (!list.ok()) return std::nullopt;
      return FrameValue(std::in_place_index<2>, std::move(list).value());
    }
    case FrameKind::kRecordPatches: {
      auto patches = parse_record_patches(payload);
      if (!patches.ok()) return std::nullopt;
      return FrameValue(std::in_place_index<3>, std::move(patches).value());
    }
    case FrameKind::kMutationBatch: {
      auto batch = parse_mutation_batch(payload);
      if (!batch.ok()) return std::nullopt;
      return FrameValue(std::in_place_index<4>, std::move(batch).value());
    }
  }
  return std::nullopt;
}

// Puts a written record in the map, in the place of the record it replaces
// (which moves to `replaced`, to be freed off the applying thread) or at
// the end.
void put_record(RecordMap& records, std::vector<Record>& replaced, Record&& r) {
  if (Record* held = records.find_value(r.id)) {
    replaced.push_back(std::move(*held));
    *held = std::move(r);
    return;
  }
  std::string id = r.id;
  records.insert_or_assign(std::move(id), std::move(r));
}

// Applies one frame's value to the map; removals add their ids to `removed`.
// `origins`, when given, is told of each change, made by the frame at
// `frame`.
void apply_value(RecordMap& records, StringSet& removed, std::vector<Record>& replaced, FrameValue&& value,
                 RecordOriginSink* origins, const JournalReplay::StandIn* stand_in, uint64_t frame) {
  switch (value.index()) {
    case 0:
      if (origins) origins->wrote(std::get<0>(value).id, frame);
      thin(std::get<0>(value), stand_in, replaced);
      put_record(records, replaced, std::move(std::get<0>(value)));
      break;
    case 1: {
      std::string& id = std::get<1>(value);
      if (origins) origins->removed(id);
      records.erase(id);
      removed.insert(std::move(id));
      break;
    }
    case 2:
      for (Record& r : std::get<2>(value)) {
        if (origins) origins->wrote(r.id, frame);
        thin(r, stand_in, replaced);
        put_record(records, replaced, std::move(r));
      }
      break;
    case 3:
      // A patch list naming a record the map lacks changes nothing; the
      // frame was still read.
      if (apply_record_patches(records, std::get<3>(value))) {
        if (origins) {
          for (const RecordPatch& p : std::get<3>(value)) origins->patched(p.record_id, frame);
        }
      } else if (origins) {
        for (const RecordPatch& p : std::get<3>(value)) origins->patch_passed_over(p.record_id);
      }
      break;
    case 4: {
      CognitiveMutationBatch& batch = std::get<4>(value);
      if (origins) {
        for (const std::string& id : batch.deletions) origins->removed(id);
        for (const Record& r : batch.upserts) origins->wrote(r.id, frame);
      }
      removed.insert(batch.deletions.begin(), batch.deletions.end());
      for (Record& r : batch.upserts) thin(r, stand_in, replaced);
      apply_mutation_batch(records, std::move(batch));
      break;
    }
  }
}

}  // namespace

struct JournalReplay::Batch {
  struct Frame {
    uint8_t kind;
    bool check_crc;
    uint32_t crc;     // the frame's, checked when check_crc
    uint64_t offset;  // of the frame's head in the journal
    size_t at;        // of its payload in `bytes`
    size_t size;
  };
  enum State : int { kWaiting, kReading, kRead };

  std::string bytes;
  // Or the walk's buffer the frames lie in, shared (JournalFrameView::chunk):
  // `at` is then an offset in it, and it goes once the frames are read.
  std::shared_ptr<const char[]> chunk;
  // Set for a frame the walk left unread: the journal it is read from.
  File* source = nullptr;
  // The records to keep as stand-ins, in frames before `stand_in_before`.
  const JournalReplay::StandIn* stand_in = nullptr;
  uint64_t stand_in_before = 0;
  bool check_records = true;  // of a large batch so read, before any is applied
  size_t submitted_bytes = 0;  // the payloads' bytes when submitted, set before any read
  std::vector<Frame> frames;
  std::vector<DecodedFrame> decoded;
  std::exception_ptr error;  // thrown while reading
  std::atomic<int> state{kWaiting};

  // Whoever moves the batch from waiting to reading reads it: a worker, or
  // the caller when it needs the batch before any worker took it up.
  bool claim() {
    int waiting = kWaiting;
    return state.compare_exchange_strong(waiting, kReading, std::memory_order_acquire);
  }

  // Isolated: a thread that waits inside (a CRC summed in pieces) runs only
  // this read's own work, so a batch being read never waits on another
  // thread's task, which could want a lock the replay's caller holds.
  void read(const SecretKey* key) {
    tbb::this_task_arena::isolate([&] { read_frames(key); });
    chunk.reset();
    // A payload read alone (a maintenance pass's batch: tens of megabytes)
    // is not kept for a later batch, and goes as soon as it is read rather
    // than beside the records parsed from it until they are applied.
    if (bytes.capacity() > 2 * kBatchBytes) std::string().swap(bytes);
    state.store(kRead, std::memory_order_release);
    state.notify_all();
  }

  const JournalReplay::StandIn* stand_in_of(const Frame& f) const {
    return f.offset < stand_in_before ? stand_in : nullptr;
  }

  void read_frames(const SecretKey* key) {
    try {
      decoded.resize(frames.size());
      for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        DecodedFrame& d = decoded[i];
        if (source && read_unread(f, d, key)) continue;
        const std::string_view stored((chunk ? chunk.get() : bytes.data()) + f.at, f.size);
        const bool large_batch =
            f.kind == static_cast<uint8_t>(FrameKind::kMutationBatch) && f.size >= kPartedBatchBytes;
        if (f.check_crc && crc32_ieee(stored) != f.crc) {
          d.crc_mismatch = true;
        } else if (!key && !stored.starts_with(kSealMagic)) {
          if (large_batch) {
            // Plain bytes need no copy when they are the batch's alone.
            std::string payload = frames.size() == 1 && f.at == 0 && f.size == bytes.size()
                                      ? std::move(bytes)
                                      : std::string(stored);
            d.parted = part_mutation_batch(std::move(payload));
            if (!d.parted) {
              d.value = read_frame(f.kind, payload);
              drop_invalid_records(d);
            }
          } else {
            d.value = read_frame(f.kind, stored, stand_in_of(f));  // plain bytes need no copy
            drop_invalid_records(d);
          }
        } else if (auto plain = unseal_payload(key, stored); plain.ok()) {
          d.seal = DecodedFrame::Seal::Unsealed;
          if (large_batch) d.parted = part_mutation_batch(std::move(*plain));
          if (!d.parted) {
            d.value = read_frame(f.kind, *plain, stand_in_of(f));
            drop_invalid_records(d);
          }
        } else {
          d.seal = DecodedFrame::Seal::Failed;
          d.unseal_error = plain.status();
        }
      }
    } catch (...) {
      error = std::current_exception();
    }
  }

  // A frame the walk left unread, from `source`: a large mutation batch in
  // plain form is read a part at a time (read_unread_batch); true when `d`
  // is settled so. Anything else is read whole into `bytes`, as the walk
  // would have, and false returned for it to be read as any frame (unless
  // the read failed: then true, the error in `d`).
  bool read_unread(const Frame& f, DecodedFrame& d, const SecretKey* key) {
    const uint64_t at = f.offset + kFrameHeadSize;
    if (!key && f.kind == static_cast<uint8_t>(FrameKind::kMutationBatch) && f.size >= kSealMagic.size()) {
      std::string magic(kSealMagic.size(), '\0');
      if (Status st = source->read_exact_at(at, magic.data(), magic.size()); !st.ok()) {
        d.read_error = st;
        return true;
      }
      if (magic != kSealMagic && read_unread_batch(*source, at, f.size, f.check_crc, f.crc, check_records, d)) return true;
      if (!d.read_error.ok()) return true;
    }
    bytes.resize(f.size);
    if (Status st = source->read_exact_at(at, bytes.data(), f.size); !st.ok()) {
      d.read_error = st;
      return true;
    }
    return false;
  }

  // Returns once the batch is read, reading it here if nobody has begun.
  void wait(const SecretKey* key) {
    if (claim()) {
      read(key);
      return;
    }
    for (int s = state.load(std::memory_order_acquire); s != kRead; s = state.load(std::memory_order_acquire)) {
      state.wait(s, std::memory_order_acquire);
    }
  }
};

JournalReplay::JournalReplay(RecordMap& records, StringSet& removed, const SecretKey* key, RecordOriginSink* origins,
                             File* unread_source, bool check_parted_first)
    : records_(records),
      removed_(removed),
      key_(key),
      origins_(origins),
      unread_source_(unread_source),
      check_parted_first_(check_parted_first),
      max_pending_(2 * static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()))) {}

JournalReplay::~JournalReplay() {
  // Every task either reads its batch or finds it taken and returns, so the
  // wait ends.
  tasks_.wait();
}

void JournalReplay::add(const JournalFrameView& frame, bool check_crc) {
  // A payload the walk left unread is a batch of its own, read from the
  // journal on the pool.
  if (frame.unread && unread_source_) {
    submit();
    filling_ = std::make_shared<Batch>();
    filling_->source = unread_source_;
    filling_->check_records = check_parted_first_;
    filling_->frames.push_back(
        Batch::Frame{frame.kind, check_crc, frame.crc, frame.offset, 0, static_cast<size_t>(frame.unread)});
    submit();
    return;
  }
  // A payload in a buffer the walk shares is read from it where it lies:
  // the frames of one such buffer make one batch.
  if (frame.chunk && *frame.chunk) {
    const std::shared_ptr<const char[]>& chunk = *frame.chunk;
    if (filling_ && filling_->chunk != chunk) submit();
    if (!filling_) {
      filling_ = std::make_shared<Batch>();
      filling_->chunk = chunk;
    }
    Batch& b = *filling_;
    b.frames.push_back(Batch::Frame{frame.kind, check_crc, frame.crc, frame.offset,
                                    static_cast<size_t>(frame.stored.data() - chunk.get()), frame.stored.size()});
    b.submitted_bytes += frame.stored.size();
    return;
  }
  if (filling_ && filling_->chunk) submit();
  // A payload as large as a batch, alone in the walk's buffer, becomes a
  // batch of its own without a copy; the batch being filled goes first.
  if (frame.own_buffer && frame.stored.size() >= kBatchBytes && frame.own_buffer->data() == frame.stored.data() &&
      frame.own_buffer->size() == frame.stored.size()) {
    submit();
    filling_ = std::make_shared<Batch>();
    filling_->bytes = std::move(*frame.own_buffer);
    filling_->frames.push_back(Batch::Frame{frame.kind, check_crc, frame.crc, frame.offset, 0, frame.stored.size()});
    submit();
    return;
  }
  if (!filling_) {
    filling_ = std::make_shared<Batch>();
    // The payload buffers of applied batches are filled again: a new buffer
    // of a megabyte would be new memory for the system to hand out, page by
    // page, every time.
    if (!spare_.empty()) {
      filling_->bytes = std::move(spare_.back());
      spare_.pop_back();
    } else {
      filling_->bytes.reserve(kBatchBytes + frame.stored.size());
    }
  }
  Batch& b = *filling_;
  b.frames.push_back(
      Batch::Frame{frame.kind, check_crc, frame.crc, frame.offset, b.bytes.size(), frame.stored.size()});
  b.bytes.append(frame.stored);
  if (b.bytes.size() >= kBatchBytes) submit();
}

void JournalReplay::submit() {
  if (!filling_) return;
  std::shared_ptr<Batch> batch = std::move(filling_);
  filling_.reset();
  batch->stand_in = stand_in_;
  batch->stand_in_before = stand_in_before_;
  if (!batch->chunk) batch->submitted_bytes = batch->bytes.size();
  pending_.push_back(batch);
  pending_bytes_ += batch->submitted_bytes;
  tasks_.run([batch, key = key_] {
    if (batch->claim()) batch->read(key);
  });
  // Batches already read are applied at once; the walk runs at most a
  // bounded number of batches, and of payload bytes, ahead of the map.
  while (!pending_.empty() &&
         (pending_.size() > max_pending_ || pending_bytes_ > kMaxPendingBytes ||
          pending_.front()->state.load(std::memory_order_acquire) == Batch::kRead)) {
    apply_front();
  }
}

void JournalReplay::apply_front() {
  std::shared_ptr<Batch> front = std::move(pending_.front());
  pending_.pop_front();
  pending_bytes_ -= front->submitted_bytes;
  front->wait(key_);
  apply(*front);
}

void JournalReplay::finish() {
  submit();
  while (!pending_.empty()) apply_front();
}

void JournalReplay::apply(Batch& batch) {
  apply_frames(batch);
  if (spare_.size() <= max_pending_ && batch.bytes.capacity() >= kBatchBytes &&
      batch.bytes.capacity() <= 2 * kBatchBytes) {
    batch.bytes.clear();
    spare_.push_back(std::move(batch.bytes));
  }
}

void JournalReplay::apply_frames(Batch& batch) {
  // Behind a frame whose CRC did not match, nothing is applied: the caller
  // walks that part again frame by frame. Behind a read error, nothing.
  if (mismatch_ || !read_error_.ok()) return;
  if (batch.error) std::rethrow_exception(batch.error);
  std::vector<Record> replaced;
  for (size_t i = 0; i < batch.frames.size(); ++i) {
    DecodedFrame& d = batch.decoded[i];
    if (d.crc_mismatch) {
      mismatch_ = batch.frames[i].offset;
      break;
    }
    if (!d.read_error.ok()) {
      read_error_ = d.read_error;
      break;
    }
    bool applied = false;
    const StandIn* stand_in = batch.frames[i].offset < stand_in_before_ ? stand_in_ : nullptr;
    if (d.seal == DecodedFrame::Seal::Failed) {
      if (unseal_error_.ok()) unseal_error_ = d.unseal_error;
    } else {
      if (d.seal == DecodedFrame::Seal::Unsealed) ++unsealed_;
      if (d.parted) {
        bool unreadable = false;
        Status read = apply_parted(records_, removed_, *d.parted, origins_, stand_in, batch.frames[i].offset,
                                   d.invalid, d.first_invalid, unreadable);
        d.parted.reset();
        if (!read.ok()) {
          read_error_ = read;
          parted_unreadable_ = unreadable;
          break;
        }
        applied = true;
      }
      if (d.invalid && invalid_records_ == 0) first_invalid_ = d.first_invalid;
      invalid_records_ += d.invalid;
      if (d.value) {
        apply_value(records_, removed_, replaced, std::move(*d.value), origins_, stand_in, batch.frames[i].offset);
        applied = true;
      }
    }
    if (!applied) unreadable_.push_back(batch.frames[i].offset);
  }
  // The records were moved into the map. What is left, and the records the
  // batch replaced (most of a journal's frames rewrite a record), is freed
  // on the pool: freeing them here made up much of applying, which is the
  // one part of the replay that runs on a single thread. Freed now, not
  // when the last batch goes; the replay waits for it before it ends.
  auto left = std::make_shared<std::pair<std::vector<Record>, std::vector<DecodedFrame>>>(
      std::move(replaced), std::move(batch.decoded));
  batch.decoded.clear();
  tasks_.run([left = std::move(left)] {
    left->first.clear();
    left->second.clear();
  });
}

}  // namespace vesk
