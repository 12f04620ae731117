// The records checkpoint "records.ckpt": the state a load of the cognitive
// journal "brain.cog" (with its snapshot "brain.snap") yields for the
// journal's first L bytes, in a binary form that is read without parsing
// JSON, so that an open loads it and replays only the journal's frames from
// L on (cognitive_store.h).
//
// It holds every record the replay of those bytes leaves in the map (the
// weak ones an open then takes out of memory included), in the map's order,
// each with where its state stands in the journal (the frame that last
// wrote it whole, and the patch frames that changed it since), the ids
// removal frames took out, and the replay's own measures: where it began
// (the snapshot's covered length, or the journal header's end) and how many
// frames it unsealed. It is written only for a journal whose replay
// passed over nothing (no damaged bytes, no unreadable frame, no record left
// out) beside a snapshot, when there is one, that the load took, so an open
// that takes it reports what a whole replay reports.
//
// Written by the close of the store, after the journal's last flush,
// through a temporary name, unforced, renamed (atomic_file.h): from the
// whole state; a group of sections at a time from the snapshot, read in
// pieces, and the records the frames behind it name; or from the file the
// open took and the frames behind it, whose sections holding no record
// those frames touch are copied as they are stored (under a key, sealed
// again under the new header), since a section's bytes are those of its
// records alone. Every way gives the bytes of the first. Removed by a
// compaction of the journal (which rewrites it), by every removal of a
// record (a delete, a purge, a pass that drops records) before that removal
// is acknowledged, and by an open that does not take it. It is a cache: every
// byte of it can be rebuilt from the journal and the snapshot, and any doubt
// about it (missing, cut short, a checksum that does not hold, another
// version or layout, a journal shorter than L or whose window does not hash
// to the recorded value, a journal exactly L long whose modification time is
// not the one recorded, a snapshot other than the one recorded) means the
// journal is replayed whole, as if the file were not there. What it cannot
// see is a change to the journal's bytes before its window in a journal that
// also grew: the journal is appended to, and reading all of it is what the
// checkpoint saves. No container captures it.
//
// Its checksums tell an accident from a good file and vouch for nothing
// else: a record served from it is checked against the journal frames it
// names before the session first journals that record from memory
// (records_checkpoint_check.h), so that nothing only this file holds is
// ever written into the journal.
//
// In a store with a key, the file is authenticated (checkpoint_auth.h): its
// header by its tag, each section by the associated data of its seal,
// which names the header's tag and the section's index. A file its key did
// not make is turned down as any other doubt is.
//
// Integers and floats are little-endian.
//
// Header, 168 bytes:
//
//   offset  size  field
//   0       8     magic "VESKRCKP"
//   8       4     format version, u32 (kRecordsCheckpointVersion)
//   12      4     flags, u32: bit 0 sections sealed and the file
//                 authenticated (the store has a key);
//                 bit 1 a snapshot was present when written
//   16      8     layout fingerprint, u64 (records_checkpoint_layout())
//   24      8     L, the journal length covered, u64
//   32      8     XXH3-64 of the journal window: its 5 header bytes, then
//                 its last min(65536, L - 5) bytes before L
//   40      8     the journal's modification time when written, i64
//                 nanoseconds since the Unix epoch
//   48      8     the replay's start: the snapshot's covered length when the
//                 load took the snapshot, else 5, u64
//   56      8     frames the replay of the first L bytes unsealed, u64
//   64      8     the snapshot's size, u64 (0 when bit 1 is clear)
//   72      8     the snapshot's modification time, i64 (0 likewise)
//   80      8     XXH3-64 of the snapshot's first 17 bytes (its header) and
//                 its last min(65536, size - 17) bytes (0 likewise)
//   88      8     records, u64
//   96      8     removed ids, u64
//   104     8     sections, u64
//   112     16    reserved, zero
//   128     16    nonce (checkpoint_auth.h; zero without a key)
//   144     16    tag of bytes 0..144 (checkpoint_auth.h; zero without a key)
//   160     8     XXH3-64 of bytes 0..160
//
// Sections, back to back from offset 168 to the end of the file, the first
// of index 0, each
//
//   0       8     S, the stored length, u64
//   8       8     XXH3-64 of the S stored bytes
//   16      S     the stored bytes: the section body, sealed under the data
//                 key when bit 0 of the flags is set (sealed_format.h), with
//                 section_binding(header tag, index) as its associated data
//                 (checkpoint_auth.h), as it is otherwise
//
// Section body:
//
//   0       4     kind, u32: 1 records, 2 removed ids
//   4       4     N, items, u32 (at least 1)
//   8       4     A, where the text table starts in the body, u32
//   12      ...   N items, up to A
//   A       4     T, texts in the table, u32 (0 in kind 2)
//   A + 4   ...   T texts, each u16 length and its bytes, to the body's end:
//                 the values of the interned fields (content, source and
//                 semantic type, the relation types of links), named by
//                 their index in the items
//
// A removed id: u16 length, its bytes. The sections of kind 2 follow every
// section of kind 1. A record, fields in this order ("s16"/"s32": a u16 or
// u32 length, then that many bytes; "t": a u32 index into the table):
//
//   s16 id; s32 content; u8 level (1..4); u8 flags: bit 0 pinned, bits 1-3
//   valid_from, valid_until, superseded_at present, bits 4-5 vesk_id,
//   caused_by_id present; f32 strength; u32 activation_count; f64
//   created_at; f64 last_activated; the present ones of f64 valid_from, f64
//   valid_until, f64 superseded_at; u32 tag count, each s32; t
//   content_type; u32 metadata entries, each s32 key, s32 value, keys
//   ascending; the present ones of s32 vesk_id, s32 caused_by_id; s32
//   namespace; t source_type; t semantic_type; f32 activation_velocity;
//   f32 salience; f32 confidence; u32 support_mass; u32 conflict_mass; f32
//   volatility; u32 links, each: u16 target length, or 0xFFFF for a
//   canonical id (12 lower-case hex digits) followed by its 48-bit number in
//   6 bytes instead of its text; f32 weight; u8 sides (bit 0 weight, bit 1
//   type, at least one); t relation type when bit 1 is set. Links ascend by
//   target. Then the record's origin in the journal: u64 the offset of the
//   frame that last wrote it whole (kind 1, 2, 4 or 6; for a record the
//   snapshot gave, its kind-1 frame), u32 P, and P u64 offsets of the patch
//   frames (kind 5) that changed it since, ascending, each behind the first
//   and all below L. The record's bytes before its origin, in this encoding,
//   are what the check compares with the journal's copy.
//
// Every text (the table's, a record's, a link's target, a removed id) is
// well-formed UTF-8, every float is finite, and every record's id and
// namespace are of the form the journal's replay keeps (model/record.h,
// validate_held_record), as the journal's JSON gives them: a file holding
// anything else does not parse.
//
// Version 2 added the records' origins and version 3 the nonce and the
// tag; a file of an earlier version is turned down, and the journal
// replayed whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kRecordsCheckpointFileName = "records.ckpt";

inline constexpr std::string_view kRecordsCheckpointMagic = "VESKRCKP";
inline constexpr uint32_t kRecordsCheckpointVersion = 3;
inline constexpr size_t kRecordsCheckpointHeaderSize = 168;
inline constexpr size_t kRecordsCheckpointTagAt = 144;
inline constexpr size_t kRecordsCheckpointHeaderHashed = 160;
inline constexpr size_t kRecordsCheckpointSectionHeadSize = 16;
inline constexpr size_t kRecordsCheckpointBodyHead = 12;

inline constexpr uint32_t kRecordsCheckpointSealed = 1u << 0;
inline constexpr uint32_t kRecordsCheckpointSnapshot = 1u << 1;

inline constexpr uint32_t kRecordsSectionRecords = 1;
inline constexpr uint32_t kRecordsSectionRemoved = 2;

// The journal and snapshot bytes hashed before L (at most).
inline constexpr uint64_t kRecordsCheckpointWindowBytes = 64 * 1024;

// A link target written as its canonical number.
inline constexpr uint16_t kRecordsCheckpointCanonicalTarget = 0xFFFF;

// Bump whenever a record's bytes change meaning: a field added to Record,
// a level's value. records_checkpoint.cc holds static_asserts on what it
// relies on, each telling to bump this.
inline constexpr uint64_t kRecordsCheckpointLayout = 1;

}  // namespace vesk
