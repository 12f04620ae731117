/*
 * Turns a container on disk into a new directory in three ways that share one route: check the
 * target path, open the container once, take a segment list from the generations read, and pass
 * the open file with that list to import_container_segments. They differ in what is proved first.
 * The generation import verifies its whole list before restoring, the extraction leaves checking
 * to the restore itself, and the authenticated import holds the mutation locks and checks the
 * signature chain as well.
 */
#include "exchange/capsule/container_imports.h"

#include <utility>

#include "exchange/capsule/container_format.h"
#include "exchange/capsule/container_lock.h"
#include "exchange/capsule/container_reader.h"
#include "exchange/capsule/container_verify.h"
#include "exchange/capsule/segment_selection.h"
#include "exchange/capsule/signature_chain.h"

namespace vesk {

Result<ContainerImportReport> import_container_generation(const fs::path& container_path,
                                                          const fs::path& target_path, uint64_t generation,
                                                          Env& env, InterruptCheck& interrupts) {
  VESK_RETURN_IF_ERROR(check_path_argument(target_path));
  Result<OpenedContainer> opened = open_container(container_path, env);
  if (!opened.ok()) return opened.status();
  Result<CapsuleToc> toc = select_generation(*opened, generation);
  if (!toc.ok()) return toc.status();
  // The single TOC is passed as a one-element span, so only the chosen generation is checked. A
  // damaged segment is found here, before a staging directory exists; the restore then reads and
  // hashes each segment again.
  VESK_RETURN_IF_ERROR(
      verify_generation_segments(opened->file, std::span<const CapsuleToc>(&*toc, 1), interrupts));
  return import_container_segments(opened->file, target_path, toc->segments, env, interrupts);
}

Result<ContainerImportReport> extract_container_segments(const fs::path& container_path, const fs::path& target_path,
                                                         std::vector<std::string> names, Env& env,
                                                         InterruptCheck& interrupts) {
  VESK_RETURN_IF_ERROR(check_path_argument(target_path));
  Result<OpenedContainer> opened = open_container(container_path, env);
  if (!opened.ok()) return opened.status();
  // There is no separate verifying pass here: a segment's digest is compared as it is restored,
  // and a mismatch in a later one discards those already staged.
  Result<std::vector<CapsuleSegment>> chosen =
      select_container_segments(opened->state.latest.segments, std::move(names));
  if (!chosen.ok()) return chosen.status();
  return import_container_segments(opened->file, target_path, *chosen, env, interrupts);
}

namespace {

// The container opened once and read whole, its signature chain checked
// with the trusted key and the flag (the report discarded).
Result<OpenedContainer> open_authenticated(const fs::path& container_path, std::string_view trusted_public_key,
                                           bool require_all_signed, Env& env) {
  Result<ContainerFile> file = ContainerFile::open(container_path, env);
  if (!file.ok()) return file.status();
  Result<ContainerHeader> header = read_container_header(*file);
  if (!header.ok()) return header.status();
  // Decided on the header alone, before any generation is read.
  if (header->version != kContainerLayoutV2) {
    return Status::OS("Authenticity verification requires an Vesk v2 container");
  }
  Result<ContainerState> state = read_container_generations(*file, *header);
  if (!state.ok()) return state.status();
  Result<ContainerAuthenticityReport> chain =
      verify_signature_chain(*state, container_path, trusted_public_key, require_all_signed);
  if (!chain.ok()) return chain.status();
  return OpenedContainer{std::move(file).value(), header->version, std::move(state).value()};
}

}  // namespace

Result<ContainerImportReport> import_authenticated_container(const fs::path& container_path,
                                                             const fs::path& target_path,
                                                             std::string_view trusted_public_key,
                                                             bool require_all_signed, Env& env,
                                                             InterruptCheck& interrupts) {
  VESK_RETURN_IF_ERROR(check_path_argument(container_path));
  VESK_RETURN_IF_ERROR(check_path_argument(target_path));
  // The container opened in this callback is closed again when it returns, and only its status is
  // kept. The call below, made with the locks held, is the one whose result is used.
  VESK_RETURN_IF_ERROR(check_before_making_lock({container_path}, [&] {
    return open_authenticated(container_path, trusted_public_key, require_all_signed, env).status();
  }));
  // Declared before `opened`, so on return the container file is closed first and the locks are
  // released after it; they stay held through the whole restore.
  auto mutation = ContainerMutation::begin(container_path, env);
  if (!mutation.ok()) return mutation.status();

  // One descriptor for the three steps: what was authenticated is what is
  // verified and restored, whatever is renamed over the path meanwhile.
  Result<OpenedContainer> opened = open_authenticated(container_path, trusted_public_key, require_all_signed, env);
  if (!opened.ok()) return opened.status();
  // Every segment is verified before the first is restored, and the restore asks for a stop again:
  // three segments mean up to six questions.
  for (const CapsuleSegment& segment : opened->state.latest.segments) {
    if (interrupts.stop_requested()) return interrupted();
    VESK_RETURN_IF_ERROR(verify_segment(opened->file, segment));
  }
  return import_container_segments(opened->file, target_path, opened->state.latest.segments, env, interrupts);
}

}  // namespace vesk
