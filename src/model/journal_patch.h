// Journal patch records: the two payloads of the cognitive journal that change
// records without rewriting each of them whole, and the rules that apply them
// to a record map.
//
// A patch list (frame kind 5) is a JSON array of RecordPatch objects; each
// merges metadata entries into one record and sets typed connections on it.
// A mutation batch (frame kind 6) is one CognitiveMutationBatch object that
// removes some records and inserts or replaces others. The keys are single
// letters because these forms are the stored format:
//
//   RecordPatch            {"i": id, "m": {key: value}, "c": [connection]}
//   TypedConnectionPatch   {"i": target id, "w": weight, "r": relation}
//   CognitiveMutationBatch {"u": [record], "d": [id]}
//
// Writing is compact; "m", "c", "u" and "d" are left out when empty, and a
// non-finite weight is written as null (which no reader accepts back, so
// callers never hand one in). Reading follows json_struct.h: the object form
// with exact keys (others skipped, duplicates and missing required keys
// refused) or the positional array form in field order; only "i" (and a
// connection's "w" and "r") is required. A weight must be a JSON number.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_struct.h"
#include "model/record.h"
#include "model/record_map.h"
#include "base/string_hash.h"

namespace vesk {

struct TypedConnectionPatch {
  std::string target_id;
  float weight = 0.0f;
  std::string relation;

  bool operator==(const TypedConnectionPatch&) const = default;
};

struct RecordPatch {
  std::string record_id;
  StringMap metadata;
  std::vector<TypedConnectionPatch> connections;

  bool operator==(const RecordPatch&) const = default;
};

struct CognitiveMutationBatch {
  std::vector<Record> upserts;
  std::vector<std::string> deletions;

  bool operator==(const CognitiveMutationBatch&) const = default;
};

template <>
struct JsonCodec<TypedConnectionPatch> : JsonStructCodec<TypedConnectionPatch> {
  static const JsonStruct<TypedConnectionPatch>& fields();
};
template <>
struct JsonCodec<RecordPatch> : JsonStructCodec<RecordPatch> {
  static const JsonStruct<RecordPatch>& fields();
};
template <>
struct JsonCodec<CognitiveMutationBatch> : JsonStructCodec<CognitiveMutationBatch> {
  static const JsonStruct<CognitiveMutationBatch>& fields();
};

// Appends the JSON array of the patches to out.
void serialize_record_patches(std::span<const RecordPatch> patches, std::string& out);
// Appends one mutation batch object to out, straight from the caller's lists.
void serialize_mutation_batch(std::span<const Record> upserts, std::span<const std::string> deletions,
                              std::string& out);
// The same frame from records held elsewhere (a pass journals the map's own
// records without copying them).
void serialize_mutation_batch(std::span<const Record* const> upserts, std::span<const std::string> deletions,
                              std::string& out);

// A piece of a text handed over in order, with its CRC-32 (crc32_ieee); the
// sink returns false to stop the text there.
using TextPieceSink = std::function<bool(std::string_view piece, uint32_t crc)>;
// The text serialize_mutation_batch makes of these lists, handed to `sink`
// piece by piece in order (their concatenation is that text, byte for byte).
// The records of a large batch are written in blocks on the worker threads,
// and each block is handed over as soon as it and every block before it are
// made, so the caller can write the first ones while the rest are made.
// Returns false when the sink stopped it.
bool stream_mutation_batch(std::span<const Record* const> upserts, std::span<const std::string> deletions,
                           const TextPieceSink& sink);

// The text of some records as a batch carries them, appended to `out`: each
// record as serialize_record writes it, joined by commas.
void append_record_texts(std::span<const Record* const> records, std::string& out);

// The records' text of a batch made a few blocks at a time while the batch
// is written, so that it never exists whole: the length of each block's
// text is known beforehand, and the text is made when asked for.
struct RecordTextBlocks {
  // The length of each block's text (append_record_texts of its records);
  // 0 for a block of no records, which the batch passes over.
  std::vector<uint64_t> sizes;
  // Appends the text of each block of [first, last) to out[block - first];
  // false when they can no longer be made. Called from one thread at a
  // time, on the pool of the call that asks.
  std::function<bool(size_t first, size_t last, std::span<std::string> out)> make;
};
// The length of the text stream_mutation_batch_of makes.
uint64_t mutation_batch_size(const RecordTextBlocks& blocks, std::span<const std::string> deletions);
// The text stream_mutation_batch makes, byte for byte, when the records'
// texts joined by commas are those of the blocks with records, in order.
// The blocks are made a round at a time (up to 16 blocks or 4 MiB of text,
// at least one block) and handed to `sink` in order, each as one piece with
// its CRC, from a thread of their own while the next round is made (so the
// sink is called from other threads, one call at a time); each round is
// made in the room of the one before the last. Returns false when the sink
// stopped it, or when a block could not be made or came out of another
// length than counted (`made`, when given, is set to false then; the sink
// gets nothing more).
bool stream_mutation_batch_of(const RecordTextBlocks& blocks, std::span<const std::string> deletions,
                              const TextPieceSink& sink, bool* made = nullptr);

// Whole payloads: only whitespace may follow the value ("trailing characters").
Result<std::vector<RecordPatch>> parse_record_patches(std::string_view payload);
Result<CognitiveMutationBatch> parse_mutation_batch(std::string_view payload);
// A mutation batch in the writer's own form, {"u":[record...]} with
// ,"d":[id...] or nothing between the array and the closing brace: the text
// between the upserts' brackets (a view of `payload`) and the deletions.
// None for any other form (which only the one-thread reader takes).
struct MutationBatchText {
  std::string_view upserts;
  std::vector<std::string> deletions;
};
std::optional<MutationBatchText> split_mutation_batch(std::string_view payload);

// Applies one patch to its record: the metadata entries replace or add keys
// (others stay) and each connection is set with its weight clamped into
// [0, 1], weight and relation type together; no other field changes. The
// record's id is not looked at.
void apply_record_patch(Record& record, const RecordPatch& patch);

// Applies a patch list all-or-nothing: when the map is empty or any patch
// names an id the map does not hold, nothing changes and the result is false.
// Otherwise, patch by patch in list order, the metadata entries replace or add
// keys (others stay) and each connection is set on the record with its weight
// clamped into [0, 1]; no other field changes.
bool apply_record_patches(RecordMap& records, std::span<const RecordPatch> patches);

// Removes every id of "d" (absent ids are ignored), then inserts every record
// of "u" under its own id, replacing any record with that id; an id named in
// both lists ends up present with the record from "u".
void apply_mutation_batch(RecordMap& records, CognitiveMutationBatch batch);

}  // namespace vesk
