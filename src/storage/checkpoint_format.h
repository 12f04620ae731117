// The record log checkpoint "brain.ckpt": the record log's in-memory index
// (record_log_format.h, vesk_storage.h) as it stood for the first L bytes of
// "brain.vesk", so that an open loads it and scans only the log's bytes from
// L on instead of the whole log (the entries a process appended after the
// checkpoint was written, and died before writing another).
//
// Written by the close of the store, after the log's last flush and while
// the directory lock is held, through a temporary name, forced, renamed
// (atomic_file.h). It is a cache: every byte of it can be rebuilt from the
// record log, and any doubt about it (missing, cut short, a checksum that
// does not hold, another version, layout or processor form, a log shorter
// than L or whose window does not hash to the recorded value, a log exactly
// L long whose modification time is not the one recorded) means the log is
// scanned whole, as if it were not there. What it cannot see is a change to
// the log's bytes before its window in a log that also grew: the log is
// append-only, and reading all of it is what the checkpoint saves. A purge or delete removes
// it before it is acknowledged, and no container captures it.
//
// Integers and floats are little-endian, except the packed SDR bytes, which
// are PackedSdr's in-memory layout (packed_sdr.h) in native byte order: the
// layout fingerprint names that layout (and the byte order), and a file of
// another fingerprint is not read.
//
// In a store with a key, the file is authenticated (checkpoint_auth.h): its
// header by its tag, each section by the associated data of its seal,
// which names the header's tag and the section's index. A file its key did
// not make is turned down as any other doubt is.
//
// Header, 112 bytes:
//
//   offset  size  field
//   0       8     magic "VESKCKPT"
//   8       4     format version, u32 (kCheckpointVersion)
//   12      4     flags, u32: bit 0 sections sealed and the file
//                 authenticated (the store has a key);
//                 bit 1 SDRs packed in the coded form, not the blocks form
//                 (PackedSdr::coded_by_default() of the writer)
//   16      8     layout fingerprint, u64 (checkpoint_layout_fingerprint())
//   24      8     L, the record log length covered, u64
//   32      8     XXH3-64 of the log window: the log's bytes 0..8 and 16..64
//                 (its header but the entry count, which a flush rewrites),
//                 then its last min(65536, L - 64) bytes before L
//   40      8     entries, u64: the number of log entries before L
//   48      8     largest entry, u64: the largest entry (in bytes) the scan
//                 of the first L bytes met (its measure of damage)
//   56      8     ids, u64: the number of index slots in the sections
//   64      8     the log's modification time when written, i64
//                 nanoseconds since the Unix epoch
//   72      16    nonce (checkpoint_auth.h; zero without a key)
//   88      16    tag of bytes 0..88 (checkpoint_auth.h; zero without a key)
//   104     8     XXH3-64 of bytes 0..104
//
// Sections, back to back from offset 112 to the end of the file, the first
// of index 0:
//
//   0       8     S, the stored length, u64
//   8       8     XXH3-64 of the S stored bytes
//   16      S     the stored bytes: the section body, sealed under the data
//                 key when bit 0 of the flags is set (sealed_format.h), with
//                 section_binding(header tag, index) as its associated data
//                 (checkpoint_auth.h), as it is otherwise
//
// Section body: u32 slot count, u32 zero, then that many slots, each
//
//   0       2     k, the id's length in bytes, u16
//   2       1     flags: bit 0 "user_core" membership
//   3       1     tier (LogTier)
//   4       4     P, the packed SDR's length, u32, a multiple of 8
//   8       8     offset of the id's latest entry in the log, u64
//   16      8     created_at, f64
//   24      4     strength, f32
//   28      4     pin factor, f32
//   32      4     reserved1, u32
//   36      4     reserved2, u32
//   40      k     id
//   40 + k  K - k zero bytes, K being k rounded up to a multiple of 8
//   40 + K  P     the packed SDR as the scan builds it (a plain form's
//                 pointer field written as zero)
//
// Every slot is a multiple of 8 bytes long, so in a file whose sections
// are not sealed (a body then starts at a multiple of 8: the header and
// the section heads are too) every packed SDR starts at a multiple of 8,
// and an open that maps the file leaves the SDRs there instead of copying
// them into the heap.
//
// An id is as the scan decodes it from an entry's 32 bytes (lossy UTF-8,
// NULs stripped from both ends; record_log_format.h): 1 to 96 bytes of
// well-formed UTF-8 with no NUL at either end. A slot holding another does
// not parse.
//
// The slots are those a scan of the first L bytes builds (so an id whose
// entry the running store forgot is in it, as the log still holds it); the
// side map's links are not in it (the open loads "temporal.bin" as ever).
//
// Version 3 added the nonce and the tag; a file of version 2 is turned
// down, and the log scanned whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kCheckpointFileName = "brain.ckpt";

inline constexpr std::string_view kCheckpointMagic = "VESKCKPT";
inline constexpr uint32_t kCheckpointVersion = 3;
inline constexpr size_t kCheckpointHeaderSize = 112;
inline constexpr size_t kCheckpointTagAt = 88;
inline constexpr size_t kCheckpointHeaderHashed = 104;
inline constexpr size_t kCheckpointSectionHeadSize = 16;
inline constexpr size_t kCheckpointSectionBodyHead = 8;
inline constexpr size_t kCheckpointSlotFixedSize = 40;
// The longest id a scan decodes: 32 bytes, each ill-formed one replaced by
// the 3 bytes of U+FFFD.
inline constexpr size_t kCheckpointLongestId = 96;

inline constexpr uint32_t kCheckpointSealed = 1u << 0;
inline constexpr uint32_t kCheckpointCodedForm = 1u << 1;

// The log bytes hashed before L (at most).
inline constexpr uint64_t kCheckpointWindowBytes = 64 * 1024;

// Bump whenever the bytes of a slot change meaning: PackedSdr's layout, the
// grams form's coding, the LogTier values. record_log_checkpoint.cc holds
// static_asserts on what it relies on, each telling to bump this.
inline constexpr uint64_t kCheckpointLayout = 1;

}  // namespace vesk
