#include "model/journal_patch.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/record_json.h"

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

void serialize_record_patches(std::span<const RecordPatch> patches, std::string& out) {
  JsonWriter w(out);
  w.begin_array();
  for (const RecordPatch& p : patches) json_write(w, p);
  w.end_array();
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
  std::vector<size_t> at(blocks + 1);
  at[0] = out.size();
  for (size_t b = 0; b < blocks; ++b) at[b + 1] = at[b] + (b > 0 ? 1 : 0) + texts[b].size();
  // Room for what follows too: growing a text of hundreds of megabytes by
  // one byte would copy it whole.
  out.reserve(at[blocks] + tail);
  out.resize(at[blocks]);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    char* dst = out.data() + at[b];
    if (b > 0) *dst++ = ',';
    std::memcpy(dst, texts[b].data(), texts[b].size());
    std::string().swap(texts[b]);
  });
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
  if (!deletions.empty()) {
    w.key("d");
    w.begin_array();
    for (const std::string& id : deletions) w.string(id);
    w.end_array();
  }
  w.end_object();
}

}  // namespace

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

Result<CognitiveMutationBatch> parse_mutation_batch(std::string_view payload) {
  return json_parse<CognitiveMutationBatch>(payload);
}

bool apply_record_patches(RecordMap& records, std::span<const RecordPatch> patches) {
  // Checked up front so a frame never leaves the map half-patched.
  if (records.empty()) return false;
  for (const RecordPatch& p : patches) {
    if (!records.contains(p.record_id)) return false;
  }
  for (const RecordPatch& p : patches) {
    Record& r = records.find(p.record_id)->second;
    for (const auto& [k, v] : p.metadata) r.metadata.insert_or_assign(k, v);
    for (const TypedConnectionPatch& c : p.connections) r.set_connection(c.target_id, c.weight, c.relation);
  }
  return true;
}

void apply_mutation_batch(RecordMap& records, CognitiveMutationBatch batch) {
  for (const std::string& id : batch.deletions) records.erase(id);
  for (Record& r : batch.upserts) {
    std::string id = r.id;
    records.insert_or_assign(std::move(id), std::move(r));
  }
}

}  // namespace vesk
