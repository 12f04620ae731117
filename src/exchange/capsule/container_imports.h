// Restoring a container into a new directory by path: one generation, the
// named segments of the latest generation, or the latest generation of a
// container whose signature chain is checked first. Each opens the
// container once and reads the TOC, checks and restores segments from that
// one file; the restoring itself is import_container_segments
// (container_import.h), whose refusals and staging apply. The
// InterruptCheck is asked before each segment is checked or restored; a
// stop makes no target and returns interrupted().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/status.h"
#include "exchange/capsule/container_import.h"

namespace vesk {

// Generation `generation` (select_generation's errors): every segment is
// checked against its digest, then all are restored. A control generation
// (a hold change) restores the files of the generation it repeats.
Result<ContainerImportReport> import_container_generation(const fs::path& container_path,
                                                          const fs::path& target_path, uint64_t generation,
                                                          Env& env,
                                                          InterruptCheck& interrupts = InterruptCheck::Never());

// The named segments of the latest generation, and only those
// (select_container_segments, its messages: sorted, each once).
Result<ContainerImportReport> extract_container_segments(const fs::path& container_path, const fs::path& target_path,
                                                         std::vector<std::string> names, Env& env,
                                                         InterruptCheck& interrupts = InterruptCheck::Never());

// Under the container's mutation mutex and lock file (container_lock.h),
// on one open file: the signature chain is checked with the trusted key and
// the flag (verify_signature_chain, its messages, the report discarded),
// then every segment of the latest generation, then the segments are
// restored. The first failure ends the run and no target is made. A
// container that fails before its segments are read (missing, unreadable,
// or its chain refused) fails before a lock file is made for it
// (check_before_making_lock). The check is asked with the container's
// locks held: a container mutation its caller's code would start meanwhile
// on this thread is refused (ContainerMutation::begin), not waited for.
Result<ContainerImportReport> import_authenticated_container(const fs::path& container_path,
                                                             const fs::path& target_path,
                                                             std::string_view trusted_public_key,
                                                             bool require_all_signed, Env& env,
                                                             InterruptCheck& interrupts = InterruptCheck::Never());

}  // namespace vesk
