// TextIndexBuild: the n-gram, term and substring indexes of the records an
// open has loaded, built while the open still reads the record log.
//
// These three are the longest builds of an open, and they take from a
// record only its id, its content and its namespace, which the open's later
// steps (the load-time repairs) never change. So once the journal has given
// the records, the open lists their texts and indexes them on other threads
// beside the record log's scan, where the processors have time to spare;
// RecordChanges::load_all then takes the three indexes over (when the open
// could not start early, it makes its own build and takes that).
//
// Given the place of the text index checkpoint (index/text_checkpoint.h),
// the build first reads that file, when it is there, and copies the indexes
// from it when it was made from these very records, or from all but the
// last few (a session that added records ended without its close): those
// are then indexed one by one, in the order the store indexed them.
// Otherwise (and when it turns the file down, saying why) it indexes the
// texts.
//
// The listed texts point into the records, which stay where they are while
// their map is moved. Until take() (or the destructor) returns, no record
// may be added to the map or removed from it, and no id, content or
// namespace may change; the records' other fields may.
#pragma once

#include <array>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/env.h"
#include "index/bm25_index.h"
#include "index/ngram_index.h"
#include "index/record_id_table.h"
#include "index/substring_index.h"
#include "index/text_inputs.h"
#include "model/record_map.h"
#include "storage/crypto.h"

namespace vesk {

struct SearchIndexes;

// Where an open finds the text index checkpoint.
struct TextCheckpointPlace {
  fs::path file;
  StoreKey key;
  Env* env = nullptr;
};

class TextIndexBuild {
 public:
  // Lists the texts of `records` and starts indexing them (or reading them
  // from `checkpoint`), numbering the ids in `ids`.
  TextIndexBuild(const RecordMap& records, std::shared_ptr<RecordIdTable> ids,
                 std::optional<TextCheckpointPlace> checkpoint = std::nullopt);
  TextIndexBuild(const TextIndexBuild&) = delete;
  TextIndexBuild& operator=(const TextIndexBuild&) = delete;
  // Waits for the build.
  ~TextIndexBuild();

  // The table the three indexes number their ids in: `indexes` must share
  // it (SearchIndexes::share_record_ids) before take().
  const std::shared_ptr<RecordIdTable>& record_ids() const { return ids_; }

  // Waits for the build, then puts the three indexes in place of those of
  // `indexes`. Only while those are empty and not shared.
  void take(SearchIndexes& indexes);
  // Once take() returned: whether the indexes came from the checkpoint, and
  // why a checkpoint that was there was turned down (none when it was
  // taken, absent, or made from other records).
  bool loaded() const { return loaded_; }
  // When the indexes were loaded: the digest of the records the file was
  // made from (text_inputs.h), and the indexes' stamps as the file holds
  // them (before any records added after those were indexed).
  std::optional<uint64_t> loaded_digest() const { return loaded_ ? std::optional<uint64_t>(digest_) : std::nullopt; }
  const std::array<uint64_t, 3>& loaded_stamps() const { return loaded_stamps_; }
  // How many records the loaded file was made from (the first ones).
  size_t loaded_records() const { return loaded_records_; }
  const std::optional<std::string>& rejected() const { return rejected_; }

 private:
  void start(std::optional<TextCheckpointPlace> checkpoint);
  // Fills the three from the checkpoint; false when it was not taken.
  bool read_checkpoint(const TextCheckpointPlace& checkpoint);
  void build();
  // Indexes records after those the file was made from.
  void add(std::span<const TextInput> added);
  // Records added after those of the file, at most one for this many of
  // those, are indexed one by one; more, and all are built together.
  static constexpr size_t kBuildOverAdded = 8;

  std::shared_ptr<RecordIdTable> ids_;
  TextInputs inputs_;
  NgramIndex ngram_;
  Bm25Index terms_;
  SubstringIndex substrings_;
  bool loaded_ = false;
  uint64_t digest_ = 0;
  std::array<uint64_t, 3> loaded_stamps_{};
  size_t loaded_records_ = 0;
  std::optional<std::string> rejected_;
  std::future<void> built_;
};

}  // namespace vesk
