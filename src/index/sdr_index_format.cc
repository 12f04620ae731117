#include "index/sdr_index_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vesk {

void append_sdr_idx_header(std::string& out, uint16_t position, uint64_t bitmap_length) {
  char b[kSdrIdxHeaderBytes];
  b[0] = static_cast<char>(position & 0xff);
  b[1] = static_cast<char>(position >> 8);
  for (int i = 0; i < 8; ++i) b[2 + i] = static_cast<char>(bitmap_length >> (8 * i));
  out.append(b, sizeof b);
}

bool SdrIdxReader::next_run(SdrIdxRun& run, size_t want, Status& status) {
  // The smallest piece read at once.
  constexpr size_t kPiece = size_t{64} << 10;
  status = Status::Ok();
  run.records.clear();
  ByteBuffer& bytes = run.bytes;
  bytes.swap(carry_);
  carry_.clear();
  const uint64_t base = carried_at_;  // the offset of bytes[0]
  // Offsets into `bytes` while it may still grow; views once it is whole.
  std::vector<std::pair<size_t, size_t>> spans;
  size_t at = 0;    // where the next record starts
  size_t held = 0;  // the bitmap bytes of the records taken
  // Reads until `need` bytes follow `at`, or the source ends: at least what
  // the run still wants, so that little is read past its last record (and
  // carried, copied, to the next run).
  auto fill = [&](size_t need) -> Status {
    while (bytes.size() - at < need && !ended_) {
      const size_t old = bytes.size();
      const uint64_t left = size_ - std::min<uint64_t>(size_, base + old);  // as far as the source said
      const auto wanted = static_cast<size_t>(std::min<uint64_t>(want - std::min(want, held), left));
      const size_t piece = std::max({need - (old - at), wanted, kPiece});
      auto got = src_.read(bytes.room(piece), piece);
      if (!got.ok()) return got.status();
      bytes.commit(*got);
      ended_ = *got < piece;
    }
    return Status::Ok();
  };
  bool more = true;
  while (held < want) {
    // Fewer than two bytes left (or none readable) is the clean end.
    if (!fill(2).ok() || bytes.size() - at < 2) {
      more = false;
      break;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.view().data() + at);
    const auto position = static_cast<uint16_t>(b[0] | b[1] << 8);
    // Ends the run at this record: `s`, or an error of the record's own.
    auto fail = [&](Status s) {
      status = std::move(s);
      more = false;
    };
    auto damaged = [&](const char* what, const char* how) {
      fail(Status::Runtime(std::string("sdr.idx: ") + what + " for position " + std::to_string(position) + how));
    };
    // Whether the record's first `n` bytes are in; otherwise the run ends
    // with the read's error, or the record's `what` and `how` it is cut.
    auto have = [&](size_t n, const char* what, const char* how) {
      if (Status s = fill(n); !s.ok()) {
        fail(std::move(s));
        return false;
      }
      if (bytes.size() - at >= n) return true;
      damaged(what, how);
      return false;
    };
    if (!have(kSdrIdxHeaderBytes, "record", " cut inside its length")) break;
    b = reinterpret_cast<const uint8_t*>(bytes.view().data() + at);
    uint64_t len = 0;
    for (int i = 0; i < 8; ++i) len |= uint64_t{b[2 + i]} << (8 * i);
    if (len == 0) {
      fail(Status::Runtime("sdr.idx: empty bitmap for position " + std::to_string(position)));
      break;
    }
    // Checked before anything is read for it: a damaged length must not
    // allocate.
    if (len > size_ - std::min(size_, base + at + kSdrIdxHeaderBytes)) {
      damaged("bitmap", " runs past the end of the file");
      break;
    }
    const size_t whole = kSdrIdxHeaderBytes + static_cast<size_t>(len);
    if (!have(whole, "bitmap", " is cut short")) break;
    run.records.push_back({position, {}});
    spans.emplace_back(at + kSdrIdxHeaderBytes, static_cast<size_t>(len));
    at += whole;
    held += static_cast<size_t>(len);
  }
  // What follows the last whole record starts the next run.
  if (more) carry_.assign(bytes.view().substr(at));
  carried_at_ = base + at;
  bytes.truncate(at);
  for (size_t i = 0; i < spans.size(); ++i) run.records[i].bitmap = bytes.view().substr(spans[i].first, spans[i].second);
  return more;
}

}  // namespace vesk
