#include "storage/journal_walk.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include <tbb/task_group.h>

#include "base/coding.h"
#include "base/crc32.h"
#include "storage/cognitive_journal_format.h"

namespace vesk {
namespace {

// A window over the walked part of the file: the bytes asked for are read in
// chunks of at least 1 MiB, so a walk reads the file once front to back and
// a search after damage re-reads nothing it still holds.
class Window {
 public:
  Window(File& file, uint64_t end) : file_(file), end_(end) {}

  // The `len` bytes at `pos` (pos + len within the walked length), valid
  // until the next call.
  Result<const char*> at(uint64_t pos, size_t len) {
    if (pos >= start_ && pos + len <= start_ + buf_.size()) return buf_.data() + (pos - start_);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(len, kChunk), end_ - pos));
    buf_.resize(want);
    if (Status read = file_.read_exact_at(pos, buf_.data(), want); !read.ok()) {
      return Status::OS("read failed at offset " + std::to_string(pos) + ": " + read.message());
    }
    start_ = pos;
    return static_cast<const char*>(buf_.data());
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  File& file_;
  uint64_t end_;
  uint64_t start_ = 0;
  std::string buf_;
};

// A window over the walked part of the file for walk_journal_heads, read
// ahead on the pool's threads: the walk then only looks at heads, and the
// file's bytes come in while it hands out the frames before them. The file
// is read in file order in chunks of kChunk bytes, a few chunks ahead of the
// walk, each into a buffer of its own that is shared with whoever takes a
// payload lying wholly in it (JournalFrameView::chunk), so that a payload
// is neither copied out of the walk's buffer nor read twice. Bytes that
// straddle two chunks are gathered into a buffer of the window's; bytes
// longer than a chunk are read into it whole, as they lie, and the chunks
// start again behind them, as they do past a payload left unread. A read
// error is reported when the walk reaches its chunk, as a read made then
// would have reported it.
class ReadAhead {
 public:
  ReadAhead(File& file, uint64_t from, uint64_t end) : file_(file), end_(end), next_(from) {}
  ~ReadAhead() { drop_chunks(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The `len` bytes at `pos` (within the walked length, and at or after the
  // start of the bytes of every earlier call), valid until the next call.
  // `shared` is set to the chunk holding them when they lie in one, null
  // otherwise.
  Result<const char*> at(uint64_t pos, size_t len, const std::shared_ptr<const char[]>** shared) {
    *shared = nullptr;
    // Chunks wholly before `pos` are done with.
    while (!chunks_.empty() && chunks_.front()->at + chunks_.front()->size <= pos) {
      forget(*chunks_.front());
      chunks_.pop_front();
    }
    if (chunks_.empty()) next_ = pos;
    if (len > kChunk) {
      drop_chunks();
      gathered_.resize(len);
      if (Status read = file_.read_exact_at(pos, gathered_.data(), len); !read.ok()) {
        return Status::OS("read failed at offset " + std::to_string(pos) + ": " + read.message());
      }
      next_ = pos + len;
      return static_cast<const char*>(gathered_.data());
    }
    schedule();
    Chunk& first = *chunks_.front();
    VESK_RETURN_IF_ERROR(wait(first));
    if (pos + len <= first.at + first.size) {
      *shared = &first.bytes;
      return first.bytes.get() + (pos - first.at);
    }
    Chunk& second = *chunks_[1];
    VESK_RETURN_IF_ERROR(wait(second));
    const size_t head = static_cast<size_t>(first.at + first.size - pos);
    gathered_.resize(len);
    std::copy_n(first.bytes.get() + (pos - first.at), head, gathered_.data());
    std::copy_n(second.bytes.get(), len - head, gathered_.data() + head);
    return static_cast<const char*>(gathered_.data());
  }

  // The window's own buffer, when it holds exactly the `len` bytes at `p`
  // that at() gave (the caller may move them out); null otherwise.
  std::string* sole(const char* p, size_t len) {
    return p == gathered_.data() && len == gathered_.size() ? &gathered_ : nullptr;
  }

 private:
  static constexpr size_t kChunk = size_t{1} << 20;
  // Chunks read or being read from the one the walk is in on: enough for
  // the pool's threads to read side by side, a few megabytes.
  static constexpr size_t kAhead = 8;

  struct Chunk {
    enum State : int { kWaiting, kReading, kRead };
    uint64_t at = 0;
    size_t size = 0;
    std::shared_ptr<const char[]> bytes;
    Status read;
    std::atomic<int> state{kWaiting};
    // Whoever moves the chunk from waiting to reading reads it.
    bool claim() {
      int waiting = kWaiting;
      return state.compare_exchange_strong(waiting, kReading, std::memory_order_acquire);
    }
  };

  void add_chunk() {
    auto c = std::make_shared<Chunk>();
    c->at = next_;
    c->size = static_cast<size_t>(std::min<uint64_t>(kChunk, end_ - next_));
    next_ += c->size;
    chunks_.push_back(c);
    tasks_.run([c, &file = file_] {
      if (c->claim()) read(file, *c);
    });
  }

  void schedule() {
    while (chunks_.size() < kAhead && next_ < end_) add_chunk();
  }

  // Never throws: whoever waits for the chunk finds it read or failed.
  static void read(File& file, Chunk& c) {
    try {
      // Left unfilled: the read fills it, or it is not kept.
      std::shared_ptr<char[]> bytes = std::make_shared_for_overwrite<char[]>(c.size);
      c.read = file.read_exact_at(c.at, bytes.get(), c.size);
      if (c.read.ok()) {
        c.bytes = std::move(bytes);
      } else {
        c.read = Status::OS("read failed at offset " + std::to_string(c.at) + ": " + c.read.message());
      }
    } catch (const std::exception& e) {
      c.read = Status::OS(e.what());
    }
    c.state.store(Chunk::kRead, std::memory_order_release);
    c.state.notify_all();
  }

  // Returns once the chunk is read, reading it here if no worker has begun.
  Status wait(Chunk& c) {
    if (c.claim()) {
      read(file_, c);
    } else {
      for (int s = c.state.load(std::memory_order_acquire); s != Chunk::kRead;
           s = c.state.load(std::memory_order_acquire)) {
        c.state.wait(s, std::memory_order_acquire);
      }
    }
    return c.read;
  }

  // A chunk no worker has begun is not read at all.
  static void forget(Chunk& c) { (void)c.claim(); }

  void drop_chunks() {
    for (const auto& c : chunks_) forget(*c);
    chunks_.clear();
    // Every task either reads its chunk or finds it taken and returns.
    tasks_.wait();
  }

  File& file_;
  uint64_t end_;
  uint64_t next_;  // where the next chunk starts
  std::deque<std::shared_ptr<Chunk>> chunks_;
  std::string gathered_;
  tbb::task_group tasks_;
};

struct Head {
  uint8_t kind;
  uint32_t n;
  uint32_t crc;
};

Head read_head(const char* p) {
  return Head{static_cast<uint8_t>(p[0]), get_le<uint32_t>(p + 1), get_le<uint32_t>(p + 5)};
}

// The first offset in [from, end) where a well-formed frame starts, if any.
//
// Trying each offset in turn would sum the payload its head claims at every
// offset whose head is plausible (a known kind, a length within the file):
// in random bytes a few in a thousand are, each claiming half the rest of
// the file on average, so damage of a few kilobytes in a journal of
// hundreds of megabytes cost minutes. Instead one pass streams the checksum of the bytes from
// `from` on, noting it where each plausible payload starts; when the pass
// reaches the end a payload claims, the payload's checksum follows from the
// two running values (crc32_combine), and the frame is well formed when it
// matches the head's. The pass ends once the smallest such offset is known,
// reading the rest of the file at most once.
Result<std::optional<uint64_t>> find_next_frame(File& file, uint64_t from, uint64_t end) {
  static_assert(sizeof(z_off_t) >= 8, "payload lengths past 2 GiB");
  struct Pending {
    uint64_t start;  // where the payload starts
    uint64_t stop;   // where it ends
    uint64_t at;     // where its head starts
    uint32_t crc;    // what the head claims
    uint32_t running_at_start = 0;
    bool operator>(const Pending& o) const { return stop > o.stop; }
  };
  Window heads(file, end);
  Window bytes(file, end);
  uint64_t q = from;                  // the next offset to look at for a head
  std::optional<Pending> next;        // the next plausible head found, not yet reached
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> reached;  // by stop
  uint64_t pos = from;                // the pass's position
  uint32_t running = 0;               // the checksum of [from, pos)
  std::optional<uint64_t> best;
  for (;;) {
    // The next plausible head, unless one is waiting or a smaller offset
    // already holds a frame.
    while (!next && end - q >= kFrameHeadSize && (!best || q < *best)) {
      // Most bytes are no kind: passed over a run at a time.
      const size_t span = static_cast<size_t>(std::min<uint64_t>(end - kFrameHeadSize - q + 1, uint64_t{1} << 20));
      auto run = heads.at(q, span);
      if (!run.ok()) return run.status();
      size_t i = 0;
      while (i < span && !journal_kind_known(static_cast<uint8_t>((*run)[i]))) ++i;
      q += i;
      if (i == span || (best && q >= *best)) continue;
      auto h = heads.at(q, kFrameHeadSize);
      if (!h.ok()) return h.status();
      const Head head = read_head(*h);
      if (journal_kind_known(head.kind) && head.n != 0 && head.n <= end - q - kFrameHeadSize) {
        next = Pending{q + kFrameHeadSize, q + kFrameHeadSize + head.n, q, head.crc};
      }
      ++q;
    }
    if (!next && reached.empty()) return best;
    const uint64_t target = std::min(next ? next->start : end, reached.empty() ? end : reached.top().stop);
    while (pos < target) {
      const size_t len = static_cast<size_t>(std::min<uint64_t>(target - pos, uint64_t{1} << 20));
      auto b = bytes.at(pos, len);
      if (!b.ok()) return b.status();
      running = crc32_ieee_update(running, std::string_view(*b, len));
      pos += len;
    }
    if (next && next->start == pos) {
      next->running_at_start = running;
      reached.push(*next);
      next.reset();
    }
    while (!reached.empty() && reached.top().stop == pos) {
      const Pending c = reached.top();
      reached.pop();
      const uint32_t sum =
          running ^ static_cast<uint32_t>(crc32_combine(c.running_at_start, 0, static_cast<z_off_t>(c.stop - c.start)));
      if (sum == c.crc && (!best || c.at < *best)) {
        best = c.at;
        // Heads after it no longer matter: their payloads are not waited for.
        if (next && next->at > *best) next.reset();
        std::vector<Pending> before;
        for (; !reached.empty(); reached.pop()) {
          if (reached.top().at < *best) before.push_back(reached.top());
        }
        for (const Pending& b : before) reached.push(b);
      }
    }
  }
}

}  // namespace

bool journal_kind_known(uint8_t kind) {
  return kind >= static_cast<uint8_t>(FrameKind::kRecordInsert) &&
         kind <= static_cast<uint8_t>(FrameKind::kMutationBatch);
}

Result<JournalWalk> walk_journal(File& file, uint64_t offset, uint64_t end,
                                 const std::function<void(const JournalFrameView&)>& frame) {
  Window window(file, end);
  // The head at p when a well-formed frame starts there; the payload is then
  // in the window.
  auto well_formed = [&](uint64_t p, Head& head, const char*& payload) -> Result<bool> {
    if (end - p < kFrameHeadSize) return false;
    auto h = window.at(p, kFrameHeadSize);
    if (!h.ok()) return h.status();
    head = read_head(*h);
    if (!journal_kind_known(head.kind) || head.n == 0 || head.n > end - p - kFrameHeadSize) return false;
    auto body = window.at(p + kFrameHeadSize, head.n);
    if (!body.ok()) return body.status();
    payload = *body;
    return crc32_ieee(std::string_view(payload, head.n)) == head.crc;
  };

  JournalWalk walk;
  walk.good_end = offset;
  uint64_t p = offset;
  Head head{};
  const char* payload = nullptr;
  while (p < end) {
    auto ok = well_formed(p, head, payload);
    if (!ok.ok()) return ok.status();
    if (*ok) {
      if (frame) frame(JournalFrameView{head.kind, p, std::string_view(payload, head.n), head.crc});
      p += kFrameHeadSize + head.n;
      walk.good_end = p;
      continue;
    }
    // Not a frame: look for the next one.
    auto found = find_next_frame(file, p + 1, end);
    if (!found.ok()) return found.status();
    if (*found) {
      walk.skipped.emplace_back(p, **found);
      p = **found;
      continue;
    }
    // No frame follows: the tail. A torn one is the start of a frame that
    // would end past the walked length: a known kind, and a head cut short or
    // a length running past the end.
    const size_t have = static_cast<size_t>(std::min<uint64_t>(end - p, kFrameHeadSize));
    auto h = window.at(p, have);
    if (!h.ok()) return h.status();
    bool torn = journal_kind_known(static_cast<uint8_t>((*h)[0]));
    if (torn && have == kFrameHeadSize) torn = read_head(*h).n > end - p - kFrameHeadSize;
    walk.tail = torn ? JournalWalk::Tail::Torn : JournalWalk::Tail::Damaged;
    break;
  }
  return walk;
}

Result<uint64_t> walk_journal_heads(File& file, uint64_t offset, uint64_t end,
                                    const std::function<bool(const JournalFrameView&)>& frame, uint8_t unread_kind,
                                    uint64_t unread_from) {
  ReadAhead window(file, offset, end);
  const std::shared_ptr<const char[]>* shared = nullptr;
  uint64_t p = offset;
  while (p < end && end - p >= kFrameHeadSize) {
    auto h = window.at(p, kFrameHeadSize, &shared);
    if (!h.ok()) return h.status();
    const Head head = read_head(*h);
    if (!journal_kind_known(head.kind) || head.n == 0 || head.n > end - p - kFrameHeadSize) break;
    if (head.kind == unread_kind && head.n >= unread_from) {
      JournalFrameView view{head.kind, p, std::string_view(), head.crc};
      view.unread = head.n;
      p += kFrameHeadSize + head.n;
      if (!frame(view)) break;
      continue;
    }
    auto body = window.at(p + kFrameHeadSize, head.n, &shared);
    if (!body.ok()) return body.status();
    JournalFrameView view{head.kind, p, std::string_view(*body, head.n), head.crc, window.sole(*body, head.n)};
    view.chunk = shared;
    const bool more = frame(view);
    p += kFrameHeadSize + head.n;
    if (!more) break;
  }
  return p;
}

}  // namespace vesk
