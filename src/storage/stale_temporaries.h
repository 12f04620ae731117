// Temporary files a writer that died left behind.
//
// Every whole-file write of the store goes through a temporary name beside
// its target (atomic_file.h and the fixed scratch names of the journal, its
// snapshot, the record log's side map and the SDR index files); a process
// killed between creating it and renaming it leaves it there, and nothing
// else would ever take it away (a snapshot of the embeddings can be hundreds
// of megabytes). None of them is ever the only copy of anything: the target
// keeps its complete old content until the rename.
//
// The names, in the store directory and its "index" directory:
//   "<name>.<uuid>.tmp"        an atomic write (atomic_temp_path)
//   "<name>.<uuid>.purge.tmp"  a purge's rewrite of the record log or an
//                              audit file
//   "brain.tmp", "brain.snap.tmp", "temporal.tmp",
//   "index_manifest.json.tmp", "sdr.idx.tmp"
// where <uuid> is a version 4 UUID as random_uuid_v4 writes it (36
// characters, lower-case hex and four hyphens). Any other name is left alone.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/env.h"

namespace vesk {

// Whether `name` ends in "." + a UUID + `suffix` (".tmp", ".purge.tmp").
bool has_uuid_temp_suffix(std::string_view name, std::string_view suffix);

// Removes the store's temporaries from `dir` and `dir / "index"`. Only for
// the holder of the directory's lock, before it starts any writer of its
// own; failures are ignored (a name that stays is tried again next time).
void remove_stale_store_temporaries(const fs::path& dir, Env& env);

// Removes the temporaries an atomic write of `target` left beside it
// ("<target without its extension>.<uuid>.tmp"), for a writer about to
// write that target that no other writer of it can run beside; failures are
// ignored.
void remove_stale_temporaries_of(const fs::path& target, Env& env);

}  // namespace vesk
