// The SDR index checkpoint "sdr.ckpt", in the store's top directory: the SDR
// index in the form SdrIndex::load() builds from the index files (the id
// map, the next document number, and every position's posting list as
// exact chunks, posting_list.h), so that an open copies chunks instead of
// decoding and re-coding every Roaring bitmap of "index/sdr.idx". The file
// is mapped, and the loaded lists' chunks point into the mapping: each chunk
// is stored as its exact block is laid out in memory, 16-byte aligned, with
// the bytes the decoder may read past it.
//
// It is a cache of "index/index_manifest.json" and "index/sdr.idx": it
// names the two files it was made from (the manifest's length and XXH3-64,
// sdr.idx's size, modification time and the XXH3-64 of a window of its
// bytes), and an open takes it only when both files still match. Any doubt
// (missing, cut short, a checksum that does not hold, another version or
// layout, index files that are not the ones named, contents that break the
// index's invariants) means the index files are loaded as if it were not
// there. Written at the close of the store, after the index files were
// saved: whole, through a temporary name and renamed (atomic_file.h), or
// extended by an appended part (below) that names the files just saved. A
// save that will not be followed by a part removes it before it writes the
// index files anew (one that will leaves it naming the files it replaces,
// whose manifest differs from the new one in its next document number, so
// a close cut short between the two leaves a file that is turned down). It
// is removed before a removal from the index is acknowledged (a delete or a
// purge: its postings derive from the record's text). No container
// captures it.
//
// It holds what the two index files hold, which are written plain also in
// an encrypted store: the record ids, their document numbers and the
// numbers posted under each position. So it is written plain as well; but
// in a store with a key it is authenticated (checkpoint_auth.h): its header
// by its tag, each section by a Poly1305 tag of its body under a one-time
// key made from the header's tag and the section's index, which takes the
// place of the section's checksum. A file the store's key did not make is
// turned down as any other doubt is.
//
// Its checksums tell an accident (a torn write, bit rot) from a good file;
// they vouch for nothing else. Like the index files themselves, it resists
// accidents, not deliberate edits: a writer with access to the directory
// can recompute the checksums. So the reader bounds every count, length and
// offset against the format's limits and the bytes at hand, and checks the
// shape of every chunk (its skip entries, each block's header, count and
// length, the card), whatever the checksums say; the numbers the blocks
// give are not decoded at the open. Bytes that pass and still are not what
// the writer wrote can make the index give wrong document numbers, never
// read or write outside its memory (posting_block.h, posting_list.cc).
//
// Integers are little-endian, except the chunk bytes, which are the exact
// chunk's memory (skip entries as native u16, then the Rice-coded blocks of
// posting_block.h): the layout fingerprint names that layout and the byte
// order, and a file of another fingerprint is not read.
//
// Header, 128 bytes:
//
//   offset  size  field
//   0       8     magic "VESKSDRC"
//   8       4     format version, u32 (kSdrCheckpointVersion)
//   12      4     flags, u32: bit 0 the file authenticated (the store has a
//                 key)
//   16      8     layout fingerprint, u64 (sdr_checkpoint_layout_fingerprint())
//   24      8     the manifest's length in bytes, u64
//   32      8     XXH3-64 of the manifest's bytes
//   40      8     sdr.idx's size in bytes, u64
//   48      8     sdr.idx's modification time, i64 nanoseconds since the
//                 Unix epoch
//   56      8     XXH3-64 of sdr.idx's window: its first min(65536, size)
//                 bytes, then its last min(65536, size - first) bytes
//   64      8     next document number, u64 (below 2^32)
//   72      8     ids, u64: the number of id entries in the sections
//   80      8     lists, u64: the number of list entries in the sections
//   88      16    nonce (checkpoint_auth.h; zero without a key)
//   104     16    tag of bytes 0..104 (checkpoint_auth.h; zero without a key)
//   120     8     XXH3-64 of bytes 0..120
//
// Sections follow the header, back to back, the first of index 0, up to
// the end of the file or the first appended part's header:
//
//   0       8     S, the length of the body, u64, a multiple of 16
//   8       8     XXH3-64 of the S body bytes; zero with a key
//   16      16    with a key, the Poly1305 tag of the S body bytes under the
//                 section's one-time key (checkpoint_auth.h): made from the
//                 tag of the header the section follows and its index among
//                 that header's sections; zero without
//   32      S     the body
//
// So every body starts at a multiple of 16 in the file. Body: u32 kind (1
// ids, 2 lists), u32 entry count (at least 1), then that many entries of
// its kind, then zero bytes up to S (fewer than 16). Within a part every
// ids section comes before every lists section. An id entry:
//
//   0       4     its document number, u32
//   4       2     k, the id's length in bytes, u16 (at least 1)
//   6       k     the id, UTF-8
//
// A list entry (lists in ascending position order within a part; a
// position whose list is empty has an entry with no chunks):
//
//   0       2     position, u16
//   2       2     from, u16: the smallest key the entry stands for; zero
//                 in the first part, whose entries stand for whole lists
//   4       4     chunk count, u32
//   then per chunk (keys strictly ascending, none below from), 12 bytes and
//   its memory:
//   0       2     key, u16 (the numbers' high 16 bits)
//   2       2     nblocks, u16 (at least 1)
//   4       2     stream, u16: bytes of the coded blocks
//   6       2     zero
//   8       4     card, u32: numbers held, the sum of the blocks' counts
//                 (1 to 128 * nblocks, at most 65536)
//   12      P     zero bytes up to the next multiple of 16 in the body
//   12 + P  M     the exact chunk's memory: skip entries, blocks and 16 zero
//                 bytes the decoder may read, M = 4 * nblocks + stream + 16
//
// Appended parts. A close whose session only added documents to the index
// the file held (no removal, no new number for an indexed id, no position
// added to a posted document) does not write the file anew: it appends a
// part holding the new ids and, for each position whose list took a new
// number, the list's chunks from the key of the first new number on (the
// chunks below it are as the file already holds them). A part is a header
// and its sections, which follow the rules above:
//
//   0       8     magic "VESKSDRP"
//   8       8     part number, u64: 1 for the first appended part, then
//                 each one more than the part before it
//   16      8     start: the part's offset in the file, u64 (the length of
//                 the file it extends)
//   24      40    the index files it stands for, as at offsets 24..64 of
//                 the first header
//   64      8     next document number, u64 (below 2^32, not below the one
//                 of the part before)
//   72      8     ids, u64: the id entries in the part's sections (ids not
//                 in any earlier part, with numbers not below the earlier
//                 part's next document number)
//   80      8     lists, u64: the list entries in the part's sections
//   88      16    previous: with a key, the tag of the header before it;
//                 without, that header's XXH3-64, then 8 zero bytes
//   104     16    nonce (checkpoint_auth.h; zero without a key)
//   120     16    tag of bytes 0..120 (checkpoint_auth.h; zero without a key)
//   136     8     XXH3-64 of bytes 0..136
//
// The magic's first 8 bytes, read as a section's length, are not a multiple
// of 16: a reader tells a part's header from a section's head by them. The
// version, flags and layout are the first header's. The file stands for
// the index files its last part names (the first header's fields then no
// longer match them); its ids are every part's, its lists the first part's
// with each later entry put in the place of the chunks from its key on.
// Each part is bound to the file it extends by its start and its previous
// field, so a part from another file, another close or another place is
// turned down (under a key by the tags, without one as an accident is).
// Once the parts after the first add up to more than a share of the first
// (kSdrCheckpointPartShare), the close writes the file whole again.
//
// Version 3 added the appended parts and the lists' from field; a file of
// an earlier version is turned down, and the index files loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kSdrCheckpointFileName = "sdr.ckpt";

inline constexpr std::string_view kSdrCheckpointMagic = "VESKSDRC";
inline constexpr uint32_t kSdrCheckpointVersion = 3;
inline constexpr size_t kSdrCheckpointHeaderSize = 128;
inline constexpr size_t kSdrCheckpointTagAt = 104;
inline constexpr size_t kSdrCheckpointHeaderHashed = 120;
inline constexpr size_t kSdrCheckpointSectionHeadSize = 32;

inline constexpr std::string_view kSdrCheckpointPartMagic = "VESKSDRP";
inline constexpr size_t kSdrCheckpointPartHeaderSize = 144;
inline constexpr size_t kSdrCheckpointPartTagAt = 120;
inline constexpr size_t kSdrCheckpointPartHeaderHashed = 136;
// A part is appended while the parts after the first stay within this
// fraction of the first part's bytes (1/kSdrCheckpointPartShare).
inline constexpr uint64_t kSdrCheckpointPartShare = 4;

inline constexpr uint32_t kSdrCheckpointAuthenticated = 1;
inline constexpr size_t kSdrCheckpointBodyHead = 8;
inline constexpr size_t kSdrCheckpointIdFixed = 6;
inline constexpr size_t kSdrCheckpointListFixed = 8;
inline constexpr size_t kSdrCheckpointChunkFixed = 12;
// Sections' bodies and chunks' memory start at multiples of this.
inline constexpr size_t kSdrCheckpointAlign = 16;

// The most numbers a chunk holds: every low half of its key.
inline constexpr uint32_t kSdrCheckpointKeyNumbers = 65536;

inline constexpr uint32_t kSdrCheckpointIds = 1;
inline constexpr uint32_t kSdrCheckpointLists = 2;

// sdr.idx bytes hashed at each end (at most).
inline constexpr uint64_t kSdrCheckpointWindowBytes = 64 * 1024;

// Bump whenever the bytes of an exact chunk change meaning: the skip
// entries' layout, the block coding of posting_block.h, the read-past room.
// sdr_checkpoint.cc holds static_asserts on what it relies on.
inline constexpr uint64_t kSdrCheckpointLayout = 1;

}  // namespace vesk
