// The text index checkpoint "text.ckpt", in the store's top directory: the
// n-gram, term and substring indexes (ngram_index.h, bm25_index.h,
// substring_index.h) as an open builds them from the records, in a form an
// open copies back in bulk instead of signing, tokenising and listing the
// trigrams of every text again.
//
// It is a cache of the records: it names the list the three indexes are
// built from (every record's id, namespace and content, in the record map's
// order, after the open has left out weak records) by its count and digest
// (text_inputs.h), and an open takes it only when the records it holds give
// the same two, or their first entries do: new records come last in the
// map's order, so after a session that only added records and ended
// without its close, the file stands for the records before them, and the
// open indexes the added ones after it (unless they are more than an
// eighth as many as the file's, when a build is quicker). It holds no id:
// a document names its record by its place in that list. Any doubt
// (missing, cut short, a checksum that does not hold, another version or
// layout, contents that break an index's invariants) means the indexes are
// built from the records as if it were not there; a file made from other
// records is passed over the same way. Written at the close of the store
// when the indexes changed since the open loaded or wrote it, unforced,
// through a temporary name that is then renamed over it (atomic_file.h),
// unless they took only new records since, at most a 64th as many as the
// file's and 4,096, which the next open indexes after it; removed as soon
// as a session changes the text indexes otherwise than by adding a record
// (so before a delete, a purge or a change of a record's text returns). No
// container captures it.
//
// Its checksums tell an accident (a torn write, bit rot) from a good file;
// they vouch for nothing else. In a plain store it resists accidents, not
// deliberate edits, like the records' own files: a writer with access to
// the directory can recompute them. So every count, length, offset and
// number read is bounded by the format's limits, the bytes at hand and the
// other tables it indexes before it is used (checkpoint_bytes.h and each
// index's load_checkpoint), whatever the checksums say: bytes that pass and
// still are not what the writer wrote can make a search rank wrongly, never
// read or write outside the index's memory.
//
// In a store with a key, the file is authenticated (checkpoint_auth.h): its
// header by its tag, each section by the associated data of its seal,
// which names the header's tag and the section's index. A file its key did
// not make is turned down as any other doubt is.
//
// The indexes' structures are written in the host's layout (the layout
// fingerprint names the byte order and the sizes of the structures written
// whole, and a file of another fingerprint is not read); the header's own
// integers are little-endian.
//
// Header, 96 bytes:
//
//   offset  size  field
//   0       8     magic "VESKTXTC"
//   8       4     format version, u32 (kTextCheckpointVersion)
//   12      4     flags, u32: bit 0 set when the sections are sealed and
//                 the file authenticated (the store has a key)
//   16      8     layout fingerprint, u64 (text_checkpoint_layout_fingerprint())
//   24      8     records, u64: the length of the list it was built from
//   32      8     the list's digest, u64 (text_inputs_digest)
//   40      8     sections, u64: 3
//   48      8     zero
//   56      16    nonce (checkpoint_auth.h; zero without a key)
//   72      16    tag of bytes 0..72 (checkpoint_auth.h; zero without a key)
//   88      8     XXH3-64 of bytes 0..88
//
// Sections, back to back from offset 96 to the end of the file, one for
// each index in this order: n-gram (kind 1, index 0), term (2), substring
// (3):
//
//   0       8     S, the length of the stored bytes, u64
//   8       8     XXH3-64 of the S stored bytes
//   16      S     the stored bytes: the body, or under the store's data key
//                 "AEF1" and the body encrypted (crypto.h seal_payload),
//                 with section_binding(header tag, index) as the associated
//                 data (checkpoint_auth.h)
//
// Body: u32 kind, u32 zero, then the index's own form (save_checkpoint of
// each index, checkpoint_bytes.h), then zeros to a multiple of 16 bytes
// (kTextCheckpointBodyAlign); nothing else may follow the form. So every
// plain body starts at a multiple of 16 in the file (the first at offset
// 112), and an open of a plain store reads parts of two bodies in place,
// leaving them in the file's (private) mapping rather than copying them to
// the heap: the n-gram rows, which start at a multiple of 16 within their
// body, and the term index's lists (each its documents, their frequency
// bytes and zeros to a multiple of 4, the first at a multiple of 4 within
// the body) and documents' packed terms.
//
// Version 2 added the padding and the term lists' form, version 3 the nonce
// and the tag; a file of an earlier version is passed over, and the indexes
// built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kTextCheckpointFileName = "text.ckpt";

inline constexpr std::string_view kTextCheckpointMagic = "VESKTXTC";
inline constexpr uint32_t kTextCheckpointVersion = 3;
inline constexpr size_t kTextCheckpointHeaderSize = 96;
inline constexpr size_t kTextCheckpointTagAt = 72;
inline constexpr size_t kTextCheckpointHeaderHashed = 88;
inline constexpr size_t kTextCheckpointSectionHeadSize = 16;
inline constexpr size_t kTextCheckpointBodyHead = 8;
inline constexpr size_t kTextCheckpointBodyAlign = 16;
inline constexpr uint32_t kTextCheckpointSealed = 1;

inline constexpr uint32_t kTextCheckpointNgram = 1;
inline constexpr uint32_t kTextCheckpointTerms = 2;
inline constexpr uint32_t kTextCheckpointSubstrings = 3;

// Bump whenever what an index's save_checkpoint() writes changes meaning.
inline constexpr uint64_t kTextCheckpointLayout = 2;

}  // namespace vesk
