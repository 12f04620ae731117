/*
 * Changes the hold list of a container in two stages: a plan that only reads and computes the new
 * list, then a write that appends a generation carrying it. change_generation_hold runs the plan
 * once before any lock is taken, then takes the lock and calls update_generation_holds, which
 * loads the state afresh, plans again and writes only if the plan holds a list. The plan and the
 * write in that second pass share one loaded state, so the file must not change between them; the
 * lock is what ensures this.
 */
#include "exchange/capsule/generation_holds.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "exchange/capsule/container_file.h"
#include "exchange/capsule/container_format.h"
#include "exchange/capsule/container_lock.h"
#include "exchange/capsule/container_reader.h"
#include "exchange/capsule/generation_signature.h"
#include "exchange/capsule/generation_writer.h"
#include "exchange/capsule/toc_validation.h"
#include "exchange/capsule/uncommitted_tail.h"
#include "model/unicode_text.h"

namespace vesk {

namespace {

Status io(const Status& s) { return container_io_error(s); }

// A clock at or below zero gives 0, since converting a negative double to an unsigned integer is
// undefined.
uint64_t unix_seconds_or_zero(Env& env) {
  const double now = env.now_seconds();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

std::vector<CapsuleGenerationHold> without(const std::vector<CapsuleGenerationHold>& holds, uint64_t generation) {
  std::vector<CapsuleGenerationHold> out;
  // One spare place, for the hold that the plan may append.
  out.reserve(holds.size() + 1);
  for (const CapsuleGenerationHold& h : holds) {
    if (h.generation != generation) out.push_back(h);
  }
  return out;
}

// The control generation after the latest one, carrying `holds`.
Result<uint64_t> write_control_generation(const fs::path& container, const ContainerState& state,
                                          std::vector<CapsuleGenerationHold> holds, const ContainerSigningKey* key,
                                          Env& env) {
  auto file = env.open(container, OpenMode::kReadWrite);
  if (!file.ok()) return io(file.status());
  // Must come before the write below, which starts at committed_end, where such a tail would lie.
  VESK_RETURN_IF_ERROR(cut_uncommitted_tail(**file, container, state, env));
  const CapsuleToc& latest = state.latest;
  // Without this check the increment below would wrap the new number to 0.
  if (latest.generation == UINT64_MAX) return Status::OS("Vesk generation number overflow");
  const uint64_t start = state.committed_end;
  VESK_RETURN_IF_ERROR(io((*file)->write_at(start, std::string(kGenerationFrameSize, '\0'))));

  CapsuleToc toc;
  toc.format = latest.format;
  toc.version = kContainerLayoutV2;
  toc.generation = latest.generation + 1;
  toc.created_at = unix_seconds_or_zero(env);
  toc.segments = latest.segments;
  toc.original_size = latest.original_size;
  toc.stored_size = latest.stored_size;
  toc.holds = std::move(holds);
  // Every field the manifest covers, the holds included, must be set by now, because a later
  // change would no longer match the signature. An unsigned latest generation leaves the
  // predecessor empty, which starts a new chain; check_signature demands just that of a chain
  // starting after position 0.
  if (key) {
    std::optional<std::string> predecessor;
    if (latest.authenticity) predecessor = latest.authenticity->manifest_sha256;
    sign_generation_manifest(toc, predecessor, *key);
  }
  // Serialized only after signing, which fills in toc.authenticity.
  const std::string toc_bytes = serialize_capsule_toc(toc);
  if (toc_bytes.empty() || toc_bytes.size() > kMaxTocLength) {
    return Status::OS("Vesk control generation TOC exceeds size limit");
  }
  Result<uint64_t> end = commit_generation(**file, start, start + kGenerationFrameSize, toc, toc_bytes);
  if (!end.ok()) return end.status();
  VESK_RETURN_IF_ERROR(io((*file)->close()));
  return toc.generation;
}

// What a hold change will do, worked out from the container as read: the
// report when nothing is written, or the list the control generation carries.
struct HoldChange {
  GenerationHoldReport report;
  std::optional<std::vector<CapsuleGenerationHold>> next;  // none: nothing to write
};

// Writes nothing, so it can run as a trial and again under the lock. The order of the checks
// decides which error wins: key, then generation, then label.
Result<HoldChange> plan_hold_change(const ContainerState& state, uint64_t generation,
                                    std::optional<std::string_view> label, const ContainerSigningKey* key, Env& env) {
  VESK_RETURN_IF_ERROR(check_signing_key_chain(state, key));
  const bool committed = std::any_of(state.generations.begin(), state.generations.end(),
                                     [&](const CapsuleToc& toc) { return toc.generation == generation; });
  if (!committed) return Status::OS("Vesk container generation not found: " + std::to_string(generation));

  const std::vector<CapsuleGenerationHold>& current = state.latest.holds;
  HoldChange change;
  change.report.held_generation = generation;
  change.report.control_generation = state.latest.generation;
  change.report.active_holds = current;

  std::vector<CapsuleGenerationHold> next = without(current, generation);
  if (label) {
    const std::string_view trimmed = trim_unicode_white_space(*label);
    if (!valid_hold_label(trimmed)) {
      return Status::OS("Vesk generation hold label must be 1-256 printable characters");
    }
    // Placing the same label again changes nothing. Without this return the hold would be rebuilt
    // with the current time, and the repeated call could append a generation for that alone.
    for (const CapsuleGenerationHold& h : current) {
      if (h.generation == generation && h.label == trimmed) return change;
    }
    next.push_back(CapsuleGenerationHold{generation, std::string(trimmed), unix_seconds_or_zero(env)});
    // Restores the order by generation after the append: with holds on 3 and 7, a hold on 5 gives
    // 3, 7, 5 and then 3, 5, 7.
    std::stable_sort(next.begin(), next.end(),
                     [](const auto& a, const auto& b) { return a.generation < b.generation; });
  }
  // Releasing a hold that does not exist leaves both lists equal, so next stays empty and no
  // generation is written.
  if (next != current) change.next = std::move(next);
  return change;
}

}  // namespace

Result<GenerationHoldReport> update_generation_holds(const fs::path& container, uint64_t generation,
                                                     std::optional<std::string_view> label,
                                                     const ContainerSigningKey* key, Env& env) {
  Result<ContainerState> state = load_v2_container_state(container, env);
  if (!state.ok()) return state.status();
  Result<HoldChange> change = plan_hold_change(*state, generation, label, key, env);
  if (!change.ok()) return change.status();
  GenerationHoldReport& report = change->report;
  if (!change->next) return std::move(report);

  // The list is passed as a copy because the report takes the original once the write has
  // succeeded.
  Result<uint64_t> written = write_control_generation(container, *state, *change->next, key, env);
  if (!written.ok()) return written.status();
  report.active_holds = std::move(*change->next);
  report.control_generation = *written;
  return std::move(report);
}

Result<GenerationHoldReport> change_generation_hold(const fs::path& container, uint64_t generation,
                                                    std::optional<std::string_view> label,
                                                    std::optional<std::string_view> signing_key, Env& env) {
  std::unique_ptr<ContainerSigningKey> key;  // wiped when it dies, after the locks
  if (signing_key) {
    auto parsed = parse_signing_key_hex(*signing_key);
    if (!parsed.ok()) return parsed.status().as(ErrorKind::OS);
    key = std::move(parsed).value();
  }
  // A trial run of the plan, of which only the status is kept. It does not replace the plan under
  // the lock, since another writer may change the container in between.
  VESK_RETURN_IF_ERROR(check_before_making_lock({container}, [&]() -> Status {
    Result<ContainerState> state = load_v2_container_state(container, env);
    if (!state.ok()) return state.status();
    return plan_hold_change(*state, generation, label, key.get(), env).status();
  }));
  auto mutation = ContainerMutation::begin(container, env);
  if (!mutation.ok()) return mutation.status();
  return update_generation_holds(container, generation, label, key.get(), env);
}

}  // namespace vesk
