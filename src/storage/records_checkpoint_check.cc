#include "storage/records_checkpoint_check.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/coding.h"
#include "base/crc32.h"
#include "model/journal_patch.h"
#include "model/record_json.h"
#include "storage/cognitive_journal_format.h"

namespace vesk {
namespace {

// Below this many records a check reads their frames whatever their share.
constexpr size_t kFewRecords = 64;

// A frame of the journal as a check reads it: none when its bytes do not
// make the frame the file says is there.
struct ReadFrame {
  std::vector<Record> records;       // what a whole write wrote, in order
  std::vector<RecordPatch> patches;  // what a patch list set, in order
};

// The frame at `at`, wholly inside the first `covered` bytes, its CRC
// holding, its payload unsealed and read as its kind's form; `patch`: a
// patch list is wanted, else a whole write. `read` counts the payload bytes.
std::optional<ReadFrame> read_frame_at(File& journal, uint64_t at, uint64_t covered, const SecretKey* key,
                                       bool patch, uint64_t& read) {
  char head[kFrameHeadSize];
  if (at > covered || covered - at < kFrameHeadSize) return std::nullopt;
  auto got = journal.read_at(at, head, sizeof head);
  if (!got.ok() || *got != sizeof head) return std::nullopt;
  const auto kind = static_cast<FrameKind>(static_cast<uint8_t>(head[0]));
  const uint32_t n = get_le<uint32_t>(head + 1);
  const bool whole = kind == FrameKind::kRecordInsert || kind == FrameKind::kRecordWrite ||
                     kind == FrameKind::kRecordBatch || kind == FrameKind::kMutationBatch;
  if (patch ? kind != FrameKind::kRecordPatches : !whole) return std::nullopt;
  if (n == 0 || n > covered - at - kFrameHeadSize) return std::nullopt;
  std::string stored(n, '\0');
  read += n;
  got = journal.read_at(at + kFrameHeadSize, stored.data(), n);
  if (!got.ok() || *got != n || crc32_ieee(stored) != get_le<uint32_t>(head + 5)) return std::nullopt;
  std::string plain;
  auto payload = unseal_payload_view(key, stored, plain);
  if (!payload.ok()) return std::nullopt;
  ReadFrame out;
  switch (kind) {
    case FrameKind::kRecordInsert:
    case FrameKind::kRecordWrite: {
      auto r = deserialize_record_slice(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload->data()), payload->size()));
      if (!r.ok()) return std::nullopt;
      out.records.push_back(std::move(r).value());
      break;
    }
    case FrameKind::kRecordBatch: {
      auto list = parse_record_list_json(*payload);
      if (!list.ok()) return std::nullopt;
      out.records = std::move(list).value();
      break;
    }
    case FrameKind::kMutationBatch: {
      auto batch = parse_mutation_batch(*payload);
      if (!batch.ok()) return std::nullopt;
      out.records = std::move(batch->upserts);
      break;
    }
    case FrameKind::kRecordPatches: {
      auto patches = parse_record_patches(*payload);
      if (!patches.ok()) return std::nullopt;
      out.patches = std::move(patches).value();
      break;
    }
    default:
      return std::nullopt;
  }
  if (key) wipe(plain);
  return out;
}

}  // namespace

RecordsCheckpointCheck::RecordsCheckpointCheck(CheckpointOrigins origins, std::unique_ptr<File> journal,
                                               uint64_t covered, const SecretKey* key)
    : origins_(std::move(origins)), journal_(std::move(journal)), covered_(covered), key_(key) {
  size_t n = 0;
  for (const auto& s : origins_.sections) n += s.size();
  pending_ = n > 0;
}

void RecordsCheckpointCheck::forget(std::string_view id) {
  if (!pending()) return;
  std::lock_guard<std::mutex> g(mu_);
  if (!indexed_) {
    forgotten_.emplace_back(id);
    return;
  }
  if (std::optional<uint32_t> e = find_locked(id); e && state_[*e] == kUnchecked) mark_locked(*e, kChecked);
}

bool RecordsCheckpointCheck::unchecked(std::string_view id) {
  if (!pending()) return false;
  std::lock_guard<std::mutex> g(mu_);
  if (!indexed_) build_index_locked();
  std::optional<uint32_t> e = find_locked(id);
  return e && state_[*e] != kChecked;
}

void RecordsCheckpointCheck::build_index_locked() {
  for (uint32_t s = 0; s < origins_.sections.size(); ++s) {
    for (uint32_t i = 0; i < origins_.sections[s].size(); ++i) refs_.push_back(Ref{s, i});
  }
  state_.assign(refs_.size(), kUnchecked);
  unchecked_ = refs_.size();
  size_t slots = 16;
  while (slots < 2 * refs_.size()) slots *= 2;
  by_id_.assign(slots, 0);
  for (uint32_t e = 0; e < refs_.size(); ++e) {
    size_t at = section_of(e).id_hashes[refs_[e].index] & (slots - 1);
    while (by_id_[at] != 0) at = (at + 1) & (slots - 1);
    by_id_[at] = e + 1;
  }
  indexed_ = true;
  for (const std::string& id : forgotten_) {
    if (std::optional<uint32_t> e = find_locked(id); e && state_[*e] == kUnchecked) mark_locked(*e, kChecked);
  }
  forgotten_.clear();
  forgotten_.shrink_to_fit();
}

std::optional<uint32_t> RecordsCheckpointCheck::find_locked(std::string_view id) const {
  if (by_id_.empty()) return std::nullopt;
  const size_t mask = by_id_.size() - 1;
  for (size_t at = RecordMap::key_hash(id) & mask; by_id_[at] != 0; at = (at + 1) & mask) {
    const uint32_t e = by_id_[at] - 1;
    if (section_of(e).id(refs_[e].index) == id) return e;
  }
  return std::nullopt;
}

void RecordsCheckpointCheck::mark_locked(uint32_t entry, State state) {
  if (state_[entry] == state) return;
  if (state_[entry] == kUnchecked) --unchecked_;
  if (state_[entry] == kRefusedState) --refused_;
  if (state == kUnchecked) ++unchecked_;
  if (state == kRefusedState) ++refused_;
  state_[entry] = state;
  refresh_pending_locked();
}

void RecordsCheckpointCheck::refresh_pending_locked() {
  pending_.store(unchecked_ > 0 || refused_ > 0, std::memory_order_release);
}

RecordsCheckpointCheck::Outcome RecordsCheckpointCheck::check(std::span<const std::string_view> ids) {
  if (!pending()) return Outcome::kBorneOut;
  std::lock_guard<std::mutex> g(mu_);
  if (!indexed_) build_index_locked();
  std::vector<uint32_t> targets;
  for (std::string_view id : ids) {
    std::optional<uint32_t> e = find_locked(id);
    if (!e) continue;
    if (state_[*e] == kRefusedState) return Outcome::kRefused;
    if (state_[*e] == kUnchecked) targets.push_back(*e);
  }
  if (targets.empty()) return Outcome::kBorneOut;
  // Many records at once (a pass over the store): one replay on every
  // core reads them faster than their frames one by one.
  if (targets.size() > refs_.size() / 8 && targets.size() > kFewRecords) return Outcome::kSettle;

  // The frames, each read and decoded once.
  std::map<uint64_t, std::optional<ReadFrame>> frames;
  auto frame = [&](uint64_t at, bool patch) -> const ReadFrame* {
    auto [it, added] = frames.try_emplace(at);
    if (added && read_bytes_ <= covered_) it->second = read_frame_at(*journal_, at, covered_, key_, patch, read_bytes_);
    return it->second ? &*it->second : nullptr;
  };
  std::vector<uint32_t> borne_out;
  std::vector<bool> taken(refs_.size());
  for (uint32_t e : targets) taken[e] = true;
  for (size_t t = 0; t < targets.size(); ++t) {
    const uint32_t e = targets[t];
    const CheckpointOrigins::Section& s = section_of(e);
    const uint32_t i = refs_[e].index;
    const std::string_view id = s.id(i);
    const ReadFrame* whole = frame(s.whole_at[i], false);
    // The frame is not there as the file says (damaged since, or named
    // wrongly), or the check has read as much as a replay would: the
    // replay decides.
    if (!whole) return Outcome::kSettle;
    // Every other unchecked record this frame wrote last, checked with
    // this one: each frame is then read once a session.
    if (whole->records.size() > 1) {
      for (const Record& r : whole->records) {
        std::optional<uint32_t> other = find_locked(r.id);
        if (!other || taken[*other] || state_[*other] != kUnchecked ||
            section_of(*other).whole_at[refs_[*other].index] != s.whole_at[i]) {
          continue;
        }
        taken[*other] = true;
        targets.push_back(*other);
      }
    }
    // The last copy the frame wrote, as the replay would leave it.
    auto found = std::find_if(whole->records.rbegin(), whole->records.rend(),
                              [&](const Record& r) { return r.id == id; });
    if (found == whole->records.rend()) return Outcome::kSettle;
    Record journaled = *found;
    for (uint64_t at : s.patched_at(i)) {
      const ReadFrame* patch = frame(at, true);
      if (!patch) return Outcome::kSettle;
      bool named = false;
      for (const RecordPatch& p : patch->patches) {
        if (p.record_id != id) continue;
        apply_record_patch(journaled, p);
        named = true;
      }
      if (!named) return Outcome::kSettle;
    }
    if (!validate_held_record(journaled).ok() ||
        records_checkpoint_fingerprint(journaled, s.texts) != s.fingerprints[i]) {
      return Outcome::kSettle;
    }
    borne_out.push_back(e);
  }
  for (uint32_t e : borne_out) mark_locked(e, kChecked);
  return Outcome::kBorneOut;
}

std::vector<std::string> RecordsCheckpointCheck::settle(const RecordMap& at_cover, bool damaged) {
  std::lock_guard<std::mutex> g(mu_);
  if (!indexed_) build_index_locked();
  // Each record's fingerprint made and compared on every core (the first
  // write after an open settles every record of the store), the marks then
  // set in order. Isolated: this thread holds the check's mutex, and a
  // waiting thread takes on no outside task that might want it.
  auto borne_out = [&](uint32_t e) {
    const CheckpointOrigins::Section& s = section_of(e);
    const uint32_t i = refs_[e].index;
    const Record* journaled = at_cover.find_value(s.id(i));
    // A record the damaged bytes may have held has no other copy than
    // memory's.
    return journaled ? records_checkpoint_fingerprint(*journaled, s.texts) == s.fingerprints[i] : damaged;
  };
  std::vector<uint8_t> borne(refs_.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, static_cast<uint32_t>(refs_.size()), 1024),
                      [&](const tbb::blocked_range<uint32_t>& range) {
                        for (uint32_t e = range.begin(); e != range.end(); ++e) {
                          if (state_[e] == kUnchecked) borne[e] = borne_out(e);
                        }
                      });
  });
  std::vector<std::string> refused;
  for (uint32_t e = 0; e < refs_.size(); ++e) {
    if (state_[e] != kUnchecked) continue;
    if (borne[e]) {
      mark_locked(e, kChecked);
    } else {
      mark_locked(e, kRefusedState);
      refused.emplace_back(section_of(e).id(refs_[e].index));
    }
  }
  return refused;
}

void RecordsCheckpointCheck::reloaded() {
  std::lock_guard<std::mutex> g(mu_);
  for (uint32_t e = 0; e < state_.size(); ++e) {
    if (state_[e] == kRefusedState) mark_locked(e, kChecked);
  }
}

}  // namespace vesk
