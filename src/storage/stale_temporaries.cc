/*
 * Deletes leftover temporary files, judging them by name alone. The store-wide sweep takes names
 * with a UUID temporary suffix or a fixed scratch name; the per-target one builds a sample
 * temporary name and takes names differing from it only in the UUID. Nothing here tests whether a
 * file is still being written, so a sweep must run before such a writer starts.
 */
#include "storage/stale_temporaries.h"

#include <string>

#include "storage/atomic_file.h"
#include "storage/cognitive_journal_format.h"
#include "storage/cognitive_snapshot_format.h"
#include "storage/temporal_format.h"

namespace vesk {
namespace {

constexpr size_t kUuidSize = 36;

// Upper-case hex is refused; the version digit is not checked.
bool is_uuid(std::string_view s) {
  if (s.size() != kUuidSize) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kFixedScratchNames[] = {kJournalTempFileName, kSnapshotTempFileName, kSideMapTempName,
                                                   "index_manifest.json.tmp", "sdr.idx.tmp"};

void remove_in(const fs::path& dir, Env& env) {
  Result<std::vector<std::string>> names = env.list_dir(dir);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    // The purge form needs its own test: with only ".tmp" removed, the last 36 characters would
    // end in ".purge" and fail as a UUID.
    bool ours = has_uuid_temp_suffix(name, ".tmp") || has_uuid_temp_suffix(name, ".purge.tmp");
    for (std::string_view fixed : kFixedScratchNames) ours = ours || name == fixed;
    if (ours) (void)env.remove(dir / name);
  }
}

}  // namespace

bool has_uuid_temp_suffix(std::string_view name, std::string_view suffix) {
  // The length test keeps the index and substr below in range: for ".tmp" the minimum is 36 + 1 +
  // 4 = 41.
  if (name.size() < kUuidSize + 1 + suffix.size() || !name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  return name[name.size() - kUuidSize - 1] == '.' && is_uuid(name.substr(name.size() - kUuidSize));
}

void remove_stale_store_temporaries(const fs::path& dir, Env& env) {
  remove_in(dir, env);
  if (env.exists(dir / "index")) remove_in(dir / "index", env);
}

void remove_stale_temporaries_of(const fs::path& target, Env& env) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Result<std::vector<std::string>> names = env.list_dir(dir);
  if (!names.ok()) return;
  // The temporary name of any UUID, with the UUID's place known: the name
  // of the write's own UUID, cut around it.
  const std::string sample = atomic_temp_path(target, std::string(kUuidSize, '0')).filename().string();
  // For target "a.json" the sample is "a.", 36 zeros and ".tmp", 42 characters, so at is 2 and
  // head is "a.".
  const size_t at = sample.size() - 4 - kUuidSize;  // before ".tmp"
  const std::string_view head = std::string_view(sample).substr(0, at);
  for (const std::string& name : *names) {
    if (name.size() == sample.size() && name.starts_with(head) && name.ends_with(".tmp") &&
        is_uuid(std::string_view(name).substr(at, kUuidSize))) {
      (void)env.remove(dir / name);
    }
  }
}

}  // namespace vesk
