// Writing and reading the text index checkpoint "text.ckpt" (format in
// text_checkpoint_format.h): the n-gram, term and substring indexes built
// from a list of records (text_inputs.h), copied back at an open that finds
// the same list.
//
// The file is a cache of the records, never the only copy of anything: a
// reader that finds anything wrong with it says why and fills nothing the
// caller keeps, and the caller builds the indexes from the records instead.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/env.h"
#include "base/status.h"
#include "index/bm25_index.h"
#include "index/ngram_index.h"
#include "index/record_id_table.h"
#include "index/substring_index.h"
#include "index/text_inputs.h"
#include "storage/crypto.h"

namespace vesk {

// The layout fingerprint this build writes and reads.
uint64_t text_checkpoint_layout_fingerprint();

// Writes the three indexes, built from `inputs` (whose digest is `digest`)
// and numbering their ids in `ids`, to `target` through a temporary name,
// authenticated and sealed under `key` when there is one (checkpoint_auth.h). Fails, writing nothing, when an
// index names an id that is not one of the inputs. The three sections are
// made side by side on the pool's threads, each index only read by one of
// them, and held until written: about the file's size in memory at once.
Status write_text_checkpoint(const fs::path& target, const SecretKey* key, std::span<const TextInput> inputs,
                             uint64_t digest, const NgramIndex& ngram, const Bm25Index& terms,
                             const SubstringIndex& substrings, const RecordIdTable& ids, Env& env);

// Writes the three indexes as write_text_checkpoint() does, building each
// from `inputs` only when its turn comes and dropping it once its section
// is written, so that at most one of them (and its section) is held at a
// time: a close writes the file this way for records whose live indexes
// are not a build's, beside the indexes it keeps.
Status build_and_write_text_checkpoint(const fs::path& target, const SecretKey* key,
                                       std::span<const TextInput> inputs, uint64_t digest, Env& env);

// What a read made of the file.
struct TextCheckpointRead {
  enum class Outcome { kLoaded, kMadeFromOtherRecords, kRejected };
  Outcome outcome = Outcome::kRejected;
  std::string reason;  // kRejected: what did not hold
  // kLoaded: the file was made from the first `records` of the inputs (all
  // of them, or those before records added since it was written).
  size_t records = 0;
};

// Reads the checkpoint at `path` into the three indexes, which must be empty
// and share their id table, when it was made from the list `inputs` or from
// its first entries, at least `fewest` of them (the records of a session
// that added records and ended without its close come after those the file
// was made from); a file made from fewer is passed over as made from other
// records. The digest of the first n entries is what digest_of_inputs(n)
// makes (called at most once, on a worker thread, while the file's sections
// are checked). Unless it says kLoaded, the indexes are left in a state to
// be dropped.
TextCheckpointRead read_text_checkpoint(const fs::path& path, const SecretKey* key, std::span<const TextInput> inputs,
                                        size_t fewest, const std::function<uint64_t(size_t)>& digest_of_inputs,
                                        NgramIndex& ngram, Bm25Index& terms, SubstringIndex& substrings, Env& env);

}  // namespace vesk
