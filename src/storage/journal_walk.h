// Walking the frames of the cognitive journal with damage in mind.
//
// A frame is well formed when its kind is one of the journal's kinds, its
// stored payload is not empty, it lies wholly inside the walked length and
// its CRC matches (cognitive_journal_format.h). No frame the journal writes
// has an empty payload, so an all-zero head (whose CRC, that of nothing, is
// 0) is never well formed.
//
// The walk hands out every well-formed frame in file order. Where a frame is
// not well formed it searches forward for the next offset where a
// well-formed frame starts (the first, as trying each offset in turn would
// find, in one pass over the rest of the file), and goes on from there: the
// bytes passed over are a skipped range. When no well-formed frame follows, the
// bytes after the last one are the tail: a torn tail when they are the
// beginning of a frame that ends past the walked length (a known kind, then
// fewer than a head's 9 bytes or a length that runs past the end: what a
// crash in the middle of an append leaves), damaged otherwise.
//
// The search runs only after a bad frame, so a clean journal costs one pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/status.h"

namespace vesk {

struct JournalFrameView {
  uint8_t kind = 0;
  uint64_t offset = 0;      // where the frame's head starts
  std::string_view stored;  // the stored payload; valid during the callback only
  uint32_t crc = 0;         // the CRC the frame's head gives
  // The buffer holding this payload and nothing else, when the walk read it
  // into one of its own (a payload larger than the walk's reads): the
  // callback may move it out rather than copy a payload of hundreds of
  // megabytes. Null otherwise.
  std::string* own_buffer = nullptr;
  // The buffer the payload lies in, shared, when the walk read it ahead
  // with the frames around it (walk_journal_heads): the callback may keep
  // the buffer rather than copy the payload. Null otherwise.
  const std::shared_ptr<const char[]>* chunk = nullptr;
  // Set when the walk left the payload unread (see walk_journal_heads):
  // its length, the payload lying at offset + the head's size; `stored` is
  // then empty.
  uint64_t unread = 0;
};

struct JournalWalk {
  enum class Tail { None, Torn, Damaged };
  // The end of the last well-formed frame (the start offset when none).
  uint64_t good_end = 0;
  // Byte ranges [first, second) passed over between well-formed frames.
  std::vector<std::pair<uint64_t, uint64_t>> skipped;
  // The bytes [good_end, end) of the walked length.
  Tail tail = Tail::None;
};

// Walks [offset, end) of the journal file, `offset` being where a frame
// starts. Read errors end the walk with the error.
Result<JournalWalk> walk_journal(File& file, uint64_t offset, uint64_t end,
                                 const std::function<void(const JournalFrameView&)>& frame);

// The first part of a walk, for a caller that checks the CRCs itself (on
// other threads): hands out, in file order, the frames from `offset` whose
// heads are well formed (a known kind, a payload that is not empty and lies
// wholly inside [offset, end)) without checking their CRCs, until a head is
// not well formed, the end is reached or `frame` returns false (for the
// frame it was just handed). Returns the offset after the last frame handed
// out. The frames before the first one whose CRC does
// not match are exactly the first frames walk_journal hands out; from that
// frame (or the returned offset, when all matched) walk_journal goes on.
// Frames of `unread_kind` whose payload is `unread_from` bytes or more are
// handed out unread (JournalFrameView::unread), for a caller that reads a
// payload of hundreds of megabytes a part at a time.
Result<uint64_t> walk_journal_heads(File& file, uint64_t offset, uint64_t end,
                                    const std::function<bool(const JournalFrameView&)>& frame,
                                    uint8_t unread_kind = 0, uint64_t unread_from = UINT64_MAX);

// Whether a kind byte names one of the journal's frame kinds.
bool journal_kind_known(uint8_t kind);

}  // namespace vesk
