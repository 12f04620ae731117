// Writing and reading the SDR index checkpoint "sdr.ckpt" (format in
// sdr_checkpoint_format.h): the SDR index's id map and posting lists as the
// load of the index files builds them, so that an open copies them instead.
//
// The file is a cache of the index files, never the only copy of anything: a
// reader that finds anything wrong with it says why and takes nothing from
// it, and the caller loads the index files instead. SdrIndex installs what
// is read (SdrIndex::load) and writes it (SdrIndex::save_checkpoint).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/status.h"
#include "index/posting_list.h"
#include "storage/atomic_file.h"
#include "storage/checkpoint_auth.h"
#include "storage/crypto.h"

namespace vesk {

// What a checkpoint records of the index files it was made from.
struct SdrFilesIdentity {
  uint64_t manifest_size = 0;
  uint64_t manifest_hash = 0;   // XXH3-64 of the manifest's bytes
  uint64_t sdr_size = 0;
  int64_t sdr_modified_ns = 0;
  uint64_t sdr_window_hash = 0;  // XXH3-64 of sdr.idx's window
  bool operator==(const SdrFilesIdentity&) const = default;
};

// The identity of the index files "index_manifest.json" and "sdr.idx" in
// `index_dir`; an error when either cannot be read.
Result<SdrFilesIdentity> identify_sdr_index_files(const fs::path& index_dir, Env& env);

// The layout fingerprint this build writes and reads.
uint64_t sdr_checkpoint_layout_fingerprint();

// Where a checkpoint file ends, as its writer or reader last saw it: what
// a writer that appends a part to it (SdrCheckpointWriter::append) binds
// the part to, and what it weighs the parts against.
struct SdrCheckpointEnd {
  uint64_t size = 0;       // the file's length
  uint64_t first = 0;      // the bytes of its first part
  uint64_t header_at = 0;  // where its last part's header starts
  std::string header;      // that header's bytes
  uint64_t part = 0;       // the last part's number (0: the first)
  uint32_t next_doc_id = 0;  // the last part's
};

// Writes a checkpoint through a temporary name beside `target` (removed
// again on any failure): open(), add_id() every id, add_list() every list in
// ascending position order, then finish() renames it over the target. Or
// appends a part to the checkpoint there (append()), the same way, the
// part's ids and lists added. With a `key`, the file is authenticated
// (checkpoint_auth.h). A cache: neither forces the file.
class SdrCheckpointWriter {
 public:
  static Result<std::unique_ptr<SdrCheckpointWriter>> open(const fs::path& target, const SecretKey* key,
                                                           const SdrFilesIdentity& files, uint32_t next_doc_id,
                                                           uint64_t ids, uint64_t lists, Env& env);
  // A part after `end`, the checkpoint at `target` as this process last
  // wrote or read it: fails unless the file is still end.size bytes long
  // and holds end.header at end.header_at. Writes nothing before the first
  // section is full or finish() is called; a failure after that leaves the
  // file with a part cut short or that does not hold (the caller removes
  // it).
  static Result<std::unique_ptr<SdrCheckpointWriter>> append(const fs::path& target, const SecretKey* key,
                                                             const SdrCheckpointEnd& end,
                                                             const SdrFilesIdentity& files, uint32_t next_doc_id,
                                                             uint64_t ids, uint64_t lists, Env& env);
  ~SdrCheckpointWriter();
  Status add_id(std::string_view id, uint32_t doc);
  // `chunks`: exact chunks (posting_list.h), keys ascending and none below
  // `from` (zero in a whole file). When `at` is given, the file offset of
  // each chunk's memory is appended to it.
  Status add_list(uint16_t position, std::span<const PostingList::Chunk> chunks, std::vector<uint64_t>* at = nullptr,
                  uint16_t from = 0);
  // Fails unless exactly the announced ids and lists were added.
  Status finish();

  // What was written, for a writer that takes the file up again without
  // parsing it (SdrIndex::rest_on_checkpoint): the header's bytes and
  // place, the file's size and each section's place and checksum (or tag).
  struct Section {
    uint64_t at;  // where its body starts
    uint64_t size;
    uint64_t hash;
    CheckpointTag tag;
  };
  struct Written {
    std::string header;
    uint64_t header_at = 0;
    uint64_t size = 0;
    std::vector<Section> sections;
  };
  const Written& written() const { return written_; }
  // The file's end once finish() succeeded.
  SdrCheckpointEnd end() const { return end_; }

 private:
  SdrCheckpointWriter(std::optional<CheckpointAuth> auth, const CheckpointTag& header_tag, uint64_t ids,
                      uint64_t lists, std::string header, uint64_t header_at)
      : auth_(std::move(auth)), header_tag_(header_tag), ids_(ids), lists_(lists) {
    written_.header_at = header_at;
    written_.size = header_at + header.size();
    written_.header = std::move(header);
  }
  Status start(uint32_t kind);
  Status write_section();
  // Seals `bytes`, the body of section `index`, and puts its head and it
  // (write_section() hands this to a thread of its own).
  struct Put {
    Status status;
    uint64_t hash = 0;
    CheckpointTag tag{};
  };
  Put seal_and_put(const std::string& bytes, size_t index);
  // Waits for the section being put beside, if any, and takes its outcome.
  Status wait_for_put();
  Status put(std::string_view bytes);

  const std::optional<CheckpointAuth> auth_;
  const CheckpointTag header_tag_;  // what the sections' tags are bound to
  const uint64_t ids_, lists_;
  uint64_t ids_added_ = 0, lists_added_ = 0;
  uint32_t kind_ = 0;  // of the section being filled
  uint32_t in_section_ = 0;
  std::string section_;
  std::unique_ptr<StagedFile> file_;      // a whole file
  std::unique_ptr<File> appended_;        // or the file a part extends
  uint64_t put_at_ = 0;                   // where appended_ takes the next bytes
  bool header_pending_ = false;           // the part's header not yet put
  uint32_t next_doc_id_ = 0;
  Written written_;
  SdrCheckpointEnd end_;
  // The section put beside this thread while it fills the next one: its
  // body and index, and the put under way (sdr_checkpoint.cc). Last, so
  // that it is waited for before the file goes.
  struct Putting;
  struct FreePutting {
    void operator()(Putting* p) const;
  };
  std::unique_ptr<Putting, FreePutting> putting_;
};

// Whether the file at `path` is the checkpoint a writer wrote
// (SdrCheckpointWriter::written()) under `key`: its size, its header byte
// for byte, which names the index files (`files`, as they are now), and
// every section's head and checksum (or tag), read in parallel. An error
// says what did not hold. For a writer that wrote the whole file.
Status check_sdr_checkpoint_written(const fs::path& path, const SecretKey* key,
                                    const SdrCheckpointWriter::Written& written, const SdrFilesIdentity& files,
                                    Env& env);

// A checkpoint's contents. The chunks of `lists` are exact chunks whose
// memory lies in `view` (the file's bytes): a taker keeps the view, lent to
// PostingMemory, for as long as any chunk points into it.
struct LoadedSdrCheckpoint {
  struct List {
    uint16_t position = 0;
    uint16_t from = 0;  // an appended part's: the chunks it stands for start at this key
    std::vector<PostingList::Chunk> chunks;
  };
  std::unique_ptr<FileView> view;
  SdrCheckpointEnd end;
  uint32_t next_doc_id = 0;
  std::vector<std::pair<std::string, uint32_t>> ids;  // empty when read into a sink
  std::vector<List> lists;  // ascending positions
};

// Takes a checkpoint's ids while the reader is still at its later sections
// (read_sdr_checkpoint): start() with the header's counts, then take() with
// the entries of each section of ids, in file order, one call at a time (on
// any thread). What it was given stands for the checkpoint's ids only when
// the read succeeds.
class SdrCheckpointIdSink {
 public:
  virtual void start(uint32_t next_doc_id, uint64_t ids) = 0;
  // The entries may be moved from.
  virtual void take(std::vector<std::pair<std::string, uint32_t>>& ids) = 0;

 protected:
  ~SdrCheckpointIdSink() = default;
};

// Reads the checkpoint at `path` and checks it against the index files
// (`files`): header, version, fingerprint, with a `key` that the key made
// the file (checkpoint_auth.h), every appended part's header and its place
// in the chain, that the last part names these very files, every section's
// checksum (or tag) and bounds, the counts, and every chunk's shape; the
// parts are merged into one index (sdr_checkpoint_format.h). The file is
// viewed (Env::view_file); its sections are checked and parsed in
// parallel. An error's message says what did not hold: the first section
// in file order that fails, by its checksum before its parse, then the
// counts, then the sections' order.
//
// With `ids`, the ids go to it instead of into the result: each section's
// once it and every section before it hashed as recorded and parsed, and
// none after a section of lists of its part. start() is called only when
// the headers' count of ids could be true (one id takes at least 7 bytes of the file);
// otherwise the read fails on the counts, or on an earlier failure.
Result<LoadedSdrCheckpoint> read_sdr_checkpoint(const fs::path& path, const SecretKey* key,
                                                const SdrFilesIdentity& files, Env& env,
                                                SdrCheckpointIdSink* ids = nullptr);

}  // namespace vesk
