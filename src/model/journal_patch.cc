#include "model/journal_patch.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "model/record_json.h"
#include "model/record_list_split.h"

namespace vesk {

const JsonStruct<TypedConnectionPatch>& JsonCodec<TypedConnectionPatch>::fields() {
  static const JsonStruct<TypedConnectionPatch> s("struct TypedConnectionPatch",
                                                  {
                                                      json_field<&TypedConnectionPatch::target_id>("i"),
                                                      json_field<&TypedConnectionPatch::weight>("w"),
                                                      json_field<&TypedConnectionPatch::relation>("r"),
                                                  });
  return s;
}

const JsonStruct<RecordPatch>& JsonCodec<RecordPatch>::fields() {
  static const JsonStruct<RecordPatch> s(
      "struct RecordPatch",
      {
          json_field<&RecordPatch::record_id>("i"),
          json_field<&RecordPatch::metadata>("m", kJsonDefault | kJsonOmitEmpty),
          json_field<&RecordPatch::connections>("c", kJsonDefault | kJsonOmitEmpty),
      });
  return s;
}

const JsonStruct<CognitiveMutationBatch>& JsonCodec<CognitiveMutationBatch>::fields() {
  static const JsonStruct<CognitiveMutationBatch> s(
      "struct CognitiveMutationBatch",
      {
          json_field<&CognitiveMutationBatch::upserts>("u", kJsonDefault | kJsonOmitEmpty),
          json_field<&CognitiveMutationBatch::deletions>("d", kJsonDefault | kJsonOmitEmpty),
      });
  return s;
}

namespace {

// Appends the blocks' texts to `out`, separated by commas, in one piece of
// the joined length (with `tail` bytes of room behind it): each block is
// copied into place on the worker threads and freed.
void join_text_blocks(std::vector<std::string>& texts, std::string& out, size_t tail) {
  const size_t blocks = texts.size();
  std::vector<size_t> at(blocks + 1);
  at[0] = out.size();
  for (size_t b = 0; b < blocks; ++b) at[b + 1] = at[b] + (b > 0 ? 1 : 0) + texts[b].size();
  out.reserve(at[blocks] + tail);
  out.resize(at[blocks]);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    char* dst = out.data() + at[b];
    if (b > 0) *dst++ = ',';
    std::memcpy(dst, texts[b].data(), texts[b].size());
    std::string().swap(texts[b]);
  });
}

}  // namespace

void serialize_record_patches(std::span<const RecordPatch> patches, std::string& out) {
  // A pass's patch list can be tens of megabytes: its blocks are written on
  // the worker threads and joined once into text of its exact length, never
  // grown by doubling (which would hold it about twice over at its end).
  constexpr size_t kBlock = 1024;
  const size_t n = patches.size();
  const size_t blocks = (n + kBlock - 1) / kBlock;
  if (blocks <= 1) {
    JsonWriter w(out);
    w.begin_array();
    for (const RecordPatch& p : patches) json_write(w, p);
    w.end_array();
    return;
  }
  std::vector<std::string> texts(blocks);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    for (size_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
      if (i > b * kBlock) texts[b].push_back(',');
      JsonWriter w(texts[b]);
      json_write(w, patches[i]);
    }
  });
  out.push_back('[');
  join_text_blocks(texts, out, 1);
  out.push_back(']');
}

namespace {

// About the JSON size of a record, from its counts alone: a batch of a
// maintenance pass can be hundreds of megabytes, and growing the text by
// doubling would copy it and touch fresh memory about twice over.
size_t json_size_hint(const Record& r) {
  return 640 + r.content.size() + r.content.size() / 8 + 30 * r.connections.size() +
         36 * r.connection_types.size() + 80 * r.metadata.size() + 24 * r.tags.size();
}

// Records per block of the side-by-side serialisation.
constexpr size_t kRecordBlock = 128;

// The records' texts, separated by commas, appended to `out`: the text one
// writer makes of them in order. A batch of many records is written in
// blocks on the worker threads (a compact record text does not depend on
// what precedes it), then each block is copied into place.
template <class Upserts, class Get>
void append_record_list(const Upserts& upserts, Get get, std::string& out, size_t tail) {
  const size_t n = upserts.size();
  const size_t blocks = (n + kRecordBlock - 1) / kRecordBlock;
  if (blocks <= 1) {
    size_t hint = out.size() + tail;
    for (size_t i = 0; i < n; ++i) hint += json_size_hint(get(upserts[i]));
    out.reserve(hint);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out.push_back(',');
      JsonWriter w(out);
      json_write(w, get(upserts[i]));
    }
    return;
  }
  std::vector<std::string> texts(blocks);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    const size_t first = b * kRecordBlock;
    const size_t last = std::min(n, first + kRecordBlock);
    std::string& text = texts[b];
    size_t hint = 0;
    for (size_t i = first; i < last; ++i) hint += json_size_hint(get(upserts[i]));
    text.reserve(hint);
    for (size_t i = first; i < last; ++i) {
      if (i > first) text.push_back(',');
      JsonWriter w(text);
      json_write(w, get(upserts[i]));
    }
  });
  // Room for what follows too: growing a text of hundreds of megabytes by
  // one byte would copy it whole.
  join_text_blocks(texts, out, tail);
}

// The batch's end: the deleted ids, when there are any, and the object's
// close.
void end_mutation_batch(JsonWriter& w, std::span<const std::string> deletions) {
  if (!deletions.empty()) {
    w.key("d");
    w.begin_array();
    for (const std::string& id : deletions) w.string(id);
    w.end_array();
  }
  w.end_object();
}

template <class Upserts, class Get>
void write_mutation_batch(const Upserts& upserts, Get get, std::span<const std::string> deletions, std::string& out) {
  JsonWriter w(out);
  w.begin_object();
  if (!upserts.empty()) {
    w.key("u");
    w.begin_array();
    // The records go in as one value: the writer puts no comma before it,
    // and the list holds its own.
    w.raw({});
    size_t tail = 16;
    for (const std::string& id : deletions) tail += id.size() + 8;
    append_record_list(upserts, get, out, tail);
    w.end_array();
  }
  end_mutation_batch(w, deletions);
}

// The records' texts, separated by commas, handed to `sink` block by block
// in order. A producer thread makes the blocks on the worker threads, each
// taking the lowest block not yet taken, so they come roughly in order; the
// calling thread hands each block over once it is made, and makes blocks
// itself while the next one it needs is not ready. Returns false when the
// sink stopped it; an exception thrown while a block is made is rethrown
// here once every block under way is done.
bool stream_record_list(std::span<const Record* const> upserts, const TextPieceSink& sink) {
  const size_t n = upserts.size();
  const size_t blocks = (n + kRecordBlock - 1) / kRecordBlock;
  struct Block {
    std::string text;
    uint32_t crc = 0;
    bool ready = false;
  };
  std::vector<Block> made(blocks);
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  bool failed = false;  // under mu
  // Texts handed over are emptied and made again from, keeping their room:
  // fresh memory for every block would fault in as many pages as the batch
  // is long.
  std::vector<std::string> spare;  // under mu

  auto make = [&](size_t b) {
    Block& block = made[b];
    try {
      {
        std::lock_guard<std::mutex> g(mu);
        if (!spare.empty()) {
          block.text.swap(spare.back());
          spare.pop_back();
        }
      }
      const size_t first = b * kRecordBlock;
      const size_t last = std::min(n, first + kRecordBlock);
      size_t hint = 1;
      for (size_t i = first; i < last; ++i) hint += json_size_hint(*upserts[i]);
      block.text.reserve(hint);
      for (size_t i = first; i < last; ++i) {
        if (i > 0) block.text.push_back(',');
        JsonWriter w(block.text);
        json_write(w, *upserts[i]);
      }
      block.crc = crc32_ieee(block.text);
    } catch (...) {
      stop = true;
      std::lock_guard<std::mutex> g(mu);
      if (!failed) failure = std::current_exception();
      failed = true;
      cv.notify_all();
      return;
    }
    std::lock_guard<std::mutex> g(mu);
    block.ready = true;
    cv.notify_all();
  };
  // Takes the lowest block nobody has taken yet, if any is left.
  auto take_one = [&]() {
    if (stop) return false;
    const size_t b = next.fetch_add(1);
    if (b >= blocks) return false;
    make(b);
    return true;
  };

  std::thread producer;
  if (blocks > 1) {
    try {
      producer = std::thread([&] {
        const auto lanes = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        tbb::parallel_for(size_t{0}, lanes, [&](size_t) {
          while (take_one()) {
          }
        });
      });
    } catch (const std::system_error&) {
      // No thread to be had: the calling thread makes every block.
    }
  }

  bool whole = true;
  for (size_t b = 0; b < blocks && whole; ++b) {
    for (;;) {
      {
        std::unique_lock<std::mutex> g(mu);
        if (made[b].ready || failed) break;
      }
      if (take_one()) continue;
      std::unique_lock<std::mutex> g(mu);
      cv.wait(g, [&] { return made[b].ready || failed; });
      break;
    }
    {
      std::lock_guard<std::mutex> g(mu);
      if (failed) break;
    }
    whole = sink(made[b].text, made[b].crc);
    made[b].text.clear();
    std::lock_guard<std::mutex> g(mu);
    spare.push_back(std::move(made[b].text));
  }
  stop = true;
  if (producer.joinable()) producer.join();
  if (failure) std::rethrow_exception(failure);
  return whole;
}

// A mutation batch as write_mutation_batch makes it, handed to `sink` a
// piece at a time: its head, the records' list as `list` hands it over
// (when there are records), and its tail.
template <class List>
bool stream_mutation_batch_around(bool has_upserts, std::span<const std::string> deletions,
                                  const TextPieceSink& sink, List&& list) {
  std::string text;
  JsonWriter w(text);
  auto hand_over = [&] {
    const bool more = sink(text, crc32_ieee(text));
    text.clear();
    return more;
  };
  w.begin_object();
  if (has_upserts) {
    w.key("u");
    w.begin_array();
    w.raw({});
    if (!hand_over()) return false;
    if (!list()) return false;
    w.end_array();
  }
  end_mutation_batch(w, deletions);
  return hand_over();
}

}  // namespace

bool stream_mutation_batch(std::span<const Record* const> upserts, std::span<const std::string> deletions,
                           const TextPieceSink& sink) {
  // The records go between the head and the tail, each handed over as soon
  // as it is made.
  return stream_mutation_batch_around(!upserts.empty(), deletions, sink,
                                      [&] { return stream_record_list(upserts, sink); });
}

void append_record_texts(std::span<const Record* const> records, std::string& out) {
  size_t hint = out.size() + 1;
  for (const Record* r : records) hint += json_size_hint(*r);
  out.reserve(hint);
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    JsonWriter w(out);
    json_write(w, *records[i]);
  }
}

namespace {

// What stream_mutation_batch hands over before the records and after them
// (all of it in `head` when there are none).
struct MutationBatchEnds {
  std::string head, tail;
};

MutationBatchEnds mutation_batch_ends(bool has_upserts, std::span<const std::string> deletions) {
  MutationBatchEnds ends;
  bool first = true;
  (void)stream_mutation_batch_around(
      has_upserts, deletions,
      [&](std::string_view piece, uint32_t) {
        (first ? ends.head : ends.tail).append(piece);
        first = false;
        return true;
      },
      [] { return true; });
  return ends;
}

bool any_records(const RecordTextBlocks& blocks) {
  return std::any_of(blocks.sizes.begin(), blocks.sizes.end(), [](uint64_t size) { return size > 0; });
}

}  // namespace

uint64_t mutation_batch_size(const RecordTextBlocks& blocks, std::span<const std::string> deletions) {
  const MutationBatchEnds ends = mutation_batch_ends(any_records(blocks), deletions);
  uint64_t size = ends.head.size() + ends.tail.size();
  uint64_t with_records = 0;
  for (const uint64_t s : blocks.sizes) {
    if (s == 0) continue;
    size += s + (with_records++ > 0 ? 1 : 0);
  }
  return size;
}

bool stream_mutation_batch_of(const RecordTextBlocks& blocks, std::span<const std::string> deletions,
                              const TextPieceSink& sink, bool* made) {
  // A round's blocks: enough for the threads, few enough that a maker
  // holding a lock for the round holds it for a moment only.
  static constexpr uint64_t kRoundBytes = uint64_t{4} << 20;
  static constexpr size_t kRoundBlocks = 16;
  static const uint32_t kCommaCrc = crc32_ieee(",");
  if (made) *made = true;
  const MutationBatchEnds ends = mutation_batch_ends(any_records(blocks), deletions);
  // Every piece handed over holds something: the tail is empty when there
  // are no records (the head holds the whole batch then).
  if (!sink(ends.head, crc32_ieee(ends.head))) return false;
  const size_t n = blocks.sizes.size();
  // Two rooms: a round is handed over from one (on a thread of its own,
  // with its CRCs) while the next is made in the other.
  std::vector<std::string> texts[2];
  bool first = true;
  auto hand_over = [&](const std::vector<std::string>& round, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (round[i].empty()) continue;
      if (!first && !sink(",", kCommaCrc)) return false;
      first = false;
      if (!sink(round[i], crc32_ieee(round[i]))) return false;
    }
    return true;
  };
  std::future<bool> handing;  // after `texts`: it waits for the thread when it goes
  auto handed = [&] { return !handing.valid() || handing.get(); };
  for (size_t b = 0, room = 0; b < n; room ^= 1) {
    size_t last = b;
    uint64_t bytes = 0;
    while (last < n && (last == b || (last - b < kRoundBlocks && bytes + blocks.sizes[last] <= kRoundBytes))) {
      bytes += blocks.sizes[last++];
    }
    const size_t count = last - b;
    std::vector<std::string>& round = texts[room];
    if (round.size() < count) round.resize(count);
    for (size_t i = 0; i < count; ++i) round[i].clear();
    bool as_counted = blocks.make(b, last, std::span(round).first(count));
    for (size_t i = 0; i < count && as_counted; ++i) as_counted = round[i].size() == blocks.sizes[b + i];
    if (!handed()) return false;
    if (!as_counted) {
      if (made) *made = false;
      return false;
    }
    try {
      handing = std::async(std::launch::async, [&hand_over, &round, count] { return hand_over(round, count); });
    } catch (const std::system_error&) {
      // No thread to be had: handed over here.
      if (!hand_over(round, count)) return false;
    }
    b = last;
  }
  if (!handed()) return false;
  return ends.tail.empty() || sink(ends.tail, crc32_ieee(ends.tail));
}

void serialize_mutation_batch(std::span<const Record> upserts, std::span<const std::string> deletions,
                              std::string& out) {
  write_mutation_batch(upserts, [](const Record& r) -> const Record& { return r; }, deletions, out);
}

void serialize_mutation_batch(std::span<const Record* const> upserts, std::span<const std::string> deletions,
                              std::string& out) {
  write_mutation_batch(upserts, [](const Record* r) -> const Record& { return *r; }, deletions, out);
}

Result<std::vector<RecordPatch>> parse_record_patches(std::string_view payload) {
  return json_parse<std::vector<RecordPatch>>(payload);
}

std::optional<MutationBatchText> split_mutation_batch(std::string_view payload) {
  static constexpr std::string_view kHead = "{\"u\":[", kDeletions = "],\"d\":";
  if (!payload.starts_with(kHead) || !payload.ends_with('}')) return std::nullopt;
  // The last record ends "}]}" when no deletions follow it; a list of
  // deletions ends with an id's quote, and its head is found from the end.
  std::optional<std::vector<std::string>> deletions;
  size_t upserts_end = std::string_view::npos;
  if (payload.ends_with("}]}")) {
    upserts_end = payload.size() - 2;
    deletions.emplace();
  } else if (payload.ends_with("\"]}")) {
    upserts_end = payload.rfind(kDeletions);
    if (upserts_end != std::string_view::npos && upserts_end > kHead.size()) {
      const size_t list = upserts_end + kDeletions.size();
      auto ids = json_parse<std::vector<std::string>>(payload.substr(list, payload.size() - 1 - list));
      if (ids.ok()) deletions = std::move(ids).value();
    }
  }
  if (!deletions) return std::nullopt;
  return MutationBatchText{payload.substr(kHead.size(), upserts_end - kHead.size()), std::move(*deletions)};
}

Result<CognitiveMutationBatch> parse_mutation_batch(std::string_view payload) {
  // A large batch in the writer's own form has its records read on every
  // core; anything else is read on one thread.
  if (payload.size() >= kParallelRecordListBytes) {
    if (std::optional<MutationBatchText> text = split_mutation_batch(payload)) {
      if (auto records = read_record_array_in_parallel(text->upserts)) {
        return CognitiveMutationBatch{std::move(*records), std::move(text->deletions)};
      }
    }
  }
  return json_parse<CognitiveMutationBatch>(payload);
}

bool apply_record_patches(RecordMap& records, std::span<const RecordPatch> patches) {
  // Checked up front so a frame never leaves the map half-patched.
  if (records.empty()) return false;
  for (const RecordPatch& p : patches) {
    if (!records.contains(p.record_id)) return false;
  }
  for (const RecordPatch& p : patches) apply_record_patch(records.find(p.record_id)->second, p);
  return true;
}

void apply_record_patch(Record& record, const RecordPatch& patch) {
  for (const auto& [k, v] : patch.metadata) record.metadata.insert_or_assign(k, v);
  for (const TypedConnectionPatch& c : patch.connections) record.set_connection(c.target_id, c.weight, c.relation);
}

void apply_mutation_batch(RecordMap& records, CognitiveMutationBatch batch) {
  for (const std::string& id : batch.deletions) records.erase(id);
  for (Record& r : batch.upserts) {
    std::string id = r.id;
    records.insert_or_assign(std::move(id), std::move(r));
  }
}

}  // namespace vesk
