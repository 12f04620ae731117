// Portable containers: capturing the open store into a container (export and
// append, signed or not, with retention or not), making signing keys,
// inspecting, listing, comparing, verifying, reading and importing container
// files and their generations and segments, holds, retention and
// compaction, authenticity checkpoints, and the store's retention
// scheduler. The capturing and scheduler methods are bound to the store;
// the others are static methods that work on paths alone and never touch an
// open store. Every method keeps the interpreter lock for its whole call,
// compression included, except the two checkpoint methods, which may wait on
// another process's container lock and so let other threads run meanwhile.
// Every failure of an operation is a plain OSError carrying the operation's
// message alone. The methods that check, restore or copy segments one by
// one (verifying, importing, extracting, compacting, applying retention)
// stop between two segments on Ctrl-C (binding/signal_check.h); an import
// stopped so makes no target, a compaction leaves the container as it was.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/gil.h"
#include "binding/json_result.h"
#include "binding/signal_check.h"
#include "exchange/capsule/container_dict.h"
#include "exchange/capsule/container_file.h"
#include "exchange/capsule/container_import.h"
#include "exchange/capsule/container_imports.h"
#include "exchange/capsule/container_reader.h"
#include "exchange/capsule/container_verify.h"
#include "exchange/capsule/generation_diff.h"
#include "exchange/capsule/generation_holds.h"
#include "exchange/capsule/generation_listing.h"
#include "exchange/capsule/retention_dict.h"
#include "exchange/capsule/segment_access.h"
#include "exchange/capsule/signature_chain.h"
#include "exchange/capsule/signing_key.h"
#include "vesk_object.h"

namespace vesk::py {

// A flag whose default is on: left out it stays true; None is refused like
// any other non-bool.
struct FlagDefaultOn {
  // The default lives in this initialiser, while the `=True` in the signatures of
  // verify_container_authenticity and import_authenticated_container only spells it out for
  // Python. Change them together, or the shown default and the real one will differ.
  bool value = true;
};
template <>
struct FromPy<FlagDefaultOn> {
  // Writes straight into `out.value` and passes on the bool converter's result, so a refused
  // argument is reported just as it is for an ordinary bool parameter.
  static bool convert(PyObject* o, FlagDefaultOn& out) { return FromPy<bool>::convert(o, out.value); }
};

// The retention arguments, by name: min_generations defaults to 1 (None is
// refused like any non-integer), the three limits to none.
template <>
struct RequestFields<RetentionPolicy> {
  // One RetentionPolicy parameter in a C++ function becomes these four Python arguments. The names
  // and their order match the signature strings of the methods that take a policy (both retention
  // appends, plan, apply and the scheduler start), so a rename or a new limit has to be made there
  // as well.
  static constexpr auto kFields = std::tuple{
      request_field<&RetentionPolicy::min_generations>("min_generations"),
      request_field<&RetentionPolicy::max_generations>("max_generations"),
      request_field<&RetentionPolicy::max_age_seconds>("max_age_seconds"),
      request_field<&RetentionPolicy::max_size_bytes>("max_size_bytes"),
  };
};

// The decoded bytes of one segment, handed to Python as one bytes object.
struct SegmentBytes {
  // A type of its own lets the result conversion pick the bytes form below. Segment content is
  // arbitrary binary, which need not be valid UTF-8 and so could not be relied on to become a
  // Python str.
  std::string data;
};
template <>
struct ToPy<SegmentBytes> {
  // The explicit length keeps embedded NUL bytes, and an empty segment becomes `b""`. Python
  // copies the data, so the string may be destroyed afterwards. On allocation failure the call
  // returns null with MemoryError set, which is passed on as it is.
  static PyObject* convert(const SegmentBytes& b) {
    return PyBytes_FromStringAndSize(b.data.data(), static_cast<Py_ssize_t>(b.data.size()));
  }
};

namespace {

// The store's captures fail as OS errors, all but the refusal of a closed
// store: that is the RuntimeError every writer of a closed store raises.
Status capture_error(const Vesk& self, const Status& s) { return self.is_closed() ? s : s.as(ErrorKind::OS); }

// The null optional is the absent signing key; export_signed_container makes the same call with a
// key in that place. The status is tested before the report is dereferenced, since a failed result
// holds no report to turn into a dict.
Result<JsonObject> export_container(Vesk& self, std::string output_path) {
  Result<ContainerExportReport> report = self.export_container(output_path, std::nullopt);
  if (!report.ok()) return capture_error(self, report.status());
  return container_export_report_to_dict(*report);
}
// Each constant ties the owning Python class and a signature text to the C++ function. `$self`
// marks a method bound to an open store; signatures without it belong to the static, path-only
// methods. The constant must be constexpr because `bind` takes it as a template argument.
constexpr Method kExportContainer{"Vesk", "export_container($self, output_path)", export_container};

// The report goes through the same dict conversion as the unsigned export, so both methods return
// the same kind of result.
Result<JsonObject> export_signed_container(Vesk& self, std::string output_path, std::string signing_key) {
  Result<ContainerExportReport> report = self.export_container(output_path, signing_key);
  if (!report.ok()) return capture_error(self, report.status());
  return container_export_report_to_dict(*report);
}
constexpr Method kExportSignedContainer{"Vesk", "export_signed_container($self, output_path, signing_key)",
                                        export_signed_container};

// Calls the store's append without a key. Its report is a ContainerWriteReport, not the export's
// report type, so the dict comes from a different converter and the two results should not be
// assumed to have the same keys.
Result<JsonObject> append_container(Vesk& self, std::string container_path) {
  Result<ContainerWriteReport> report = self.append_container(container_path, std::nullopt);
  if (!report.ok()) return capture_error(self, report.status());
  return container_write_report_to_dict(*report);
}
constexpr Method kAppendContainer{"Vesk", "append_container($self, container_path)", append_container};

// The key is the only difference from append_container; errors and the resulting dict take the
// same route.
Result<JsonObject> append_signed_container(Vesk& self, std::string container_path, std::string signing_key) {
  Result<ContainerWriteReport> report = self.append_container(container_path, signing_key);
  if (!report.ok()) return capture_error(self, report.status());
  return container_write_report_to_dict(*report);
}
constexpr Method kAppendSignedContainer{"Vesk", "append_signed_container($self, container_path, signing_key)",
                                        append_signed_container};

// With None for `trusted_public_key`, no key is handed to the chain check, so the caller has not
// said whose signatures to expect. Unlike the capture methods, this one has no store, so a failure
// is converted to an OS error directly instead of through capture_error.
Result<JsonObject> verify_container_authenticity(std::string container_path,
                                                 std::optional<std::string> trusted_public_key,
                                                 FlagDefaultOn require_all_signed) {
  // The view borrows the characters of the local `trusted_public_key`, which lives until this
  // function returns and so outlasts the call. The optional is spelled out in one branch because a
  // string and `std::nullopt` have no common type for the conditional operator.
  Result<ContainerAuthenticityReport> report = verify_signature_chain(
      container_path, trusted_public_key ? std::optional<std::string_view>(*trusted_public_key) : std::nullopt,
      require_all_signed.value, Env::Default());
  if (!report.ok()) return report.status().as(ErrorKind::OS);
  return container_authenticity_report_to_dict(*report);
}
constexpr Method kVerifyContainerAuthenticity{
    "Vesk", "verify_container_authenticity(container_path, trusted_public_key=None, require_all_signed=True)",
    verify_container_authenticity};

// Both halves of the pair go back to the caller, and nothing here writes them to disk. A caller
// who drops the returned dict has no way to get the private key again through this method. The
// `vesk::` qualifier names the library function, not this wrapper of the same name.
Result<JsonObject> generate_container_signing_key() {
  Result<ContainerKeyPair> pair = vesk::generate_container_signing_key(Env::Default());
  if (!pair.ok()) return pair.status().as(ErrorKind::OS);
  JsonObject out;
  out.append("private_key", pair->private_key);
  out.append("public_key", pair->public_key);
  return out;
}
constexpr Method kGenerateContainerSigningKey{"Vesk", "generate_container_signing_key()",
                                              generate_container_signing_key};

// Takes no interrupt check, because it opens the table of contents and does not walk the segments.
// The dict has the same form as the one from verify_container, since both convert a CapsuleToc, so
// the result alone does not show whether segments were checked.
Result<JsonObject> inspect_container(std::string container_path) {
  Result<CapsuleToc> toc = open_latest_generation(container_path, Env::Default());
  if (!toc.ok()) return toc.status().as(ErrorKind::OS);
  return container_manifest_to_dict(*toc);
}
constexpr Method kInspectContainer{"Vesk", "inspect_container(container_path)", inspect_container};

Result<JsonObject> verify_container(std::string container_path) {
  // The same object must go to the verification and then to `unless_interrupted`. That is how the
  // error path can tell a stop caused by Ctrl-C from an ordinary failure, which becomes an
  // OSError. A fresh check made on the error path would know nothing of the stop.
  SignalInterruptCheck interrupts;
  Result<CapsuleToc> toc = verify_latest_generation(container_path, Env::Default(), interrupts);
  if (!toc.ok()) return unless_interrupted<JsonObject>(interrupts, toc.status().as(ErrorKind::OS));
  return container_manifest_to_dict(*toc);
}
constexpr Method kVerifyContainer{"Vesk", "verify_container(container_path)", verify_container};

// Every segment of the latest generation is checked before anything is
// written; the import then reads and checks each one again as it restores it.
// Neither path reaches a file call when either holds a NUL byte.
Result<JsonObject> import_container(std::string container_path, std::string target_path) {
  // The loop goes over pointers to avoid copying the strings, and the container path comes first,
  // so it is the one reported when both are bad. This status is returned with its own error kind,
  // without the OS conversion that the later failures get.
  for (const std::string* path : {&container_path, &target_path}) {
    if (Status s = check_path_argument(*path); !s.ok()) return s;
  }
  // One check object serves both passes, so a Ctrl-C during either the verification or the restore
  // reaches the same `unless_interrupted` logic.
  SignalInterruptCheck interrupts;
  Result<CapsuleToc> toc = verify_latest_generation(container_path, Env::Default(), interrupts);
  if (!toc.ok()) return unless_interrupted<JsonObject>(interrupts, toc.status().as(ErrorKind::OS));
  // The segment list comes from the table of contents that was just verified, so the restore works
  // from that list instead of choosing a generation again. Calling this before the verification
  // would lose the guarantee that a bad container is refused before anything is written.
  Result<ContainerImportReport> report =
      import_container_segments(container_path, target_path, toc->segments, Env::Default(), interrupts);
  if (!report.ok()) return unless_interrupted<JsonObject>(interrupts, report.status().as(ErrorKind::OS));
  return container_import_report_to_dict(*report);
}
constexpr Method kImportContainer{"Vesk", "import_container(container_path, target_path)", import_container};

// The outermost value is a list, so the return type is JsonValue and not the JsonObject used by
// the methods that return a dict.
Result<JsonValue> list_container_generations(std::string container_path) {
  auto entries = vesk::list_container_generations(container_path, Env::Default());
  if (!entries.ok()) return entries.status().as(ErrorKind::OS);
  return JsonValue(container_generations_to_list(*entries));
}
constexpr Method kListContainerGenerations{"Vesk", "list_container_generations(container_path)",
                                           list_container_generations};

// Same conversion as inspect_container, but the caller picks the generation by number. Like that
// method, it has no interrupt check because it does not go through the segments.
Result<JsonObject> inspect_container_generation(std::string container_path, uint64_t generation) {
  Result<CapsuleToc> toc = select_container_generation(container_path, generation, Env::Default());
  if (!toc.ok()) return toc.status().as(ErrorKind::OS);
  return container_manifest_to_dict(*toc);
}
constexpr Method kInspectContainerGeneration{"Vesk", "inspect_container_generation(container_path, generation)",
                                             inspect_container_generation};

// The counterpart of inspect_container_generation that also checks the segments, hence the
// interrupt check. Success returns the manifest dict of the chosen generation; a failed check
// raises and returns no partial result.
Result<JsonObject> verify_container_generation(std::string container_path, uint64_t generation) {
  SignalInterruptCheck interrupts;
  Result<CapsuleToc> toc = vesk::verify_container_generation(container_path, generation, Env::Default(), interrupts);
  if (!toc.ok()) return unless_interrupted<JsonObject>(interrupts, toc.status().as(ErrorKind::OS));
  return container_manifest_to_dict(*toc);
}
constexpr Method kVerifyContainerGeneration{"Vesk", "verify_container_generation(container_path, generation)",
                                            verify_container_generation};

// The argument order gives the direction: `from_generation` is the base and `to_generation` is
// what it is compared with. Swapping them asks for the reverse difference. Both are plain
// integers, so neither the compiler nor the converter would notice.
Result<JsonObject> diff_container_generations(std::string container_path, uint64_t from_generation,
                                              uint64_t to_generation) {
  Result<GenerationDiff> diff =
      vesk::diff_container_generations(container_path, from_generation, to_generation, Env::Default());
  if (!diff.ok()) return diff.status().as(ErrorKind::OS);
  return generation_diff_to_dict(*diff);
}
constexpr Method kDiffContainerGenerations{
    "Vesk", "diff_container_generations(container_path, from_generation, to_generation)",
    diff_container_generations};

// `names` is this call's own converted copy of the Python list, so it can be moved into the
// library call. It must not be used after that line.
Result<JsonObject> verify_container_segments(std::string container_path, std::vector<std::string> names) {
  SignalInterruptCheck interrupts;
  Result<SegmentVerification> checked =
      vesk::verify_container_segments(container_path, std::move(names), Env::Default(), interrupts);
  if (!checked.ok()) return unless_interrupted<JsonObject>(interrupts, checked.status().as(ErrorKind::OS));
  return segment_verification_to_dict(*checked);
}
constexpr Method kVerifyContainerSegments{"Vesk", "verify_container_segments(container_path, names)",
                                          verify_container_segments};

// Shared by the two read methods, so error conversion and the bytes wrapping are in one place. A
// null `generation` means the caller named none; read_container_segment passes that, and the other
// method passes its number.
Result<SegmentBytes> read_segment(const std::string& path, std::optional<uint64_t> generation,
                                const std::string& name) {
  Result<std::string> bytes = vesk::read_container_segment(path, generation, name, Env::Default());
  if (!bytes.ok()) return bytes.status().as(ErrorKind::OS);
  // Moving out of the result hands over the decoded buffer without a copy, which matters for large
  // segments. One more copy follows when the Python bytes object is made.
  return SegmentBytes{std::move(bytes).value()};
}

Result<SegmentBytes> read_container_segment(std::string container_path, std::string name) {
  return read_segment(container_path, std::nullopt, name);
}
constexpr Method kReadContainerSegment{"Vesk", "read_container_segment(container_path, name)",
                                       read_container_segment};

// The arguments run container, generation, name, which is also the order read_segment takes.
// import_container_generation differs: it puts the target path second and the generation last.
Result<SegmentBytes> read_container_segment_at_generation(std::string container_path, uint64_t generation,
                                                        std::string name) {
  return read_segment(container_path, generation, name);
}
constexpr Method kReadContainerSegmentAtGeneration{
    "Vesk", "read_container_segment_at_generation(container_path, generation, name)",
    read_container_segment_at_generation};

// Common ending of the imports that make a single library call. The import runs while the
// arguments are evaluated, and `interrupts` is bound by reference, so this body sees the state the
// import left behind whichever argument is evaluated first. Taking the check by value could
// capture it before the import had run.
Result<JsonObject> import_result(const SignalInterruptCheck& interrupts, Result<ContainerImportReport> report) {
  if (!report.ok()) return unless_interrupted<JsonObject>(interrupts, report.status().as(ErrorKind::OS));
  return container_import_report_to_dict(*report);
}

// `interrupts` is a named local because it is used twice in one expression: the import polls it,
// and import_result then reads it.
Result<JsonObject> import_container_generation(std::string container_path, std::string target_path,
                                               uint64_t generation) {
  SignalInterruptCheck interrupts;
  return import_result(interrupts, vesk::import_container_generation(container_path, target_path, generation,
                                                                     Env::Default(), interrupts));
}
constexpr Method kImportContainerGeneration{
    "Vesk", "import_container_generation(container_path, target_path, generation)", import_container_generation};

// Takes the caller's segment names instead of a whole generation, yet reports through the same
// import dict. The by-value list is moved into the call and is not needed afterwards.
Result<JsonObject> extract_container_segments(std::string container_path, std::string target_path,
                                              std::vector<std::string> names) {
  SignalInterruptCheck interrupts;
  return import_result(interrupts, vesk::extract_container_segments(container_path, target_path, std::move(names),
                                                                    Env::Default(), interrupts));
}
constexpr Method kExtractContainerSegments{"Vesk", "extract_container_segments(container_path, target_path, names)",
                                           extract_container_segments};

// The trusted key is a required string here, whereas verify_container_authenticity accepts None.
// An import through this method therefore cannot be requested without naming the key to check
// against. `require_all_signed` stays on unless the caller passes False.
Result<JsonObject> import_authenticated_container(std::string container_path, std::string target_path,
                                                  std::string trusted_public_key, FlagDefaultOn require_all_signed) {
  SignalInterruptCheck interrupts;
  return import_result(interrupts,
                       vesk::import_authenticated_container(container_path, target_path, trusted_public_key,
                                                            require_all_signed.value, Env::Default(), interrupts));
}
constexpr Method kImportAuthenticatedContainer{
    "Vesk",
    "import_authenticated_container(container_path, target_path, trusted_public_key, require_all_signed=True)",
    import_authenticated_container};

// Shared by the signed and unsigned variants; a null `key` means unsigned. The key is only a view,
// so the string it refers to must outlive this call, which holds for the signed wrapper because
// its parameter lives until the wrapper returns.
Result<JsonObject> append_with_retention(Vesk& self, const std::string& path, std::optional<std::string_view> key,
                                         const RetentionPolicy& policy) {
  auto done = self.append_container_with_retention(path, key, policy);
  if (!done.ok()) return capture_error(self, done.status());
  // Success yields a pair, one part for the append and one for the retention step, and both are
  // put into a single dict. A failure yields only the status, so the caller then gets neither
  // part.
  return append_with_retention_to_dict(done->first, done->second);
}

Result<JsonObject> append_container_with_retention(Vesk& self, std::string container_path, RetentionPolicy policy) {
  return append_with_retention(self, container_path, std::nullopt, policy);
}
constexpr Method kAppendContainerWithRetention{
    "Vesk",
    "append_container_with_retention($self, container_path, min_generations=1, max_generations=None, "
    "max_age_seconds=None, max_size_bytes=None)",
    append_container_with_retention};

// `signing_key` turns into the optional view at this call, without copying the key text. The four
// policy arguments come after the key in Python, so code that passes them by position must shift
// them by one compared with the unsigned method.
Result<JsonObject> append_signed_container_with_retention(Vesk& self, std::string container_path,
                                                          std::string signing_key, RetentionPolicy policy) {
  return append_with_retention(self, container_path, signing_key, policy);
}
constexpr Method kAppendSignedContainerWithRetention{
    "Vesk",
    "append_signed_container_with_retention($self, container_path, signing_key, min_generations=1, "
    "max_generations=None, max_age_seconds=None, max_size_bytes=None)",
    append_signed_container_with_retention};

// Common ending for the two hold and two release methods, so all four return the same dict form
// and raise the same kind of error. They work on a path with no store, hence the direct OS
// conversion.
Result<JsonObject> hold_result(Result<GenerationHoldReport> report) {
  if (!report.ok()) return report.status().as(ErrorKind::OS);
  return generation_hold_report_to_dict(*report);
}

// Holding and releasing share one library call, told apart by its optional arguments. A label
// present means hold and a null label means release; a key present means signed and a null key
// means unsigned. This method passes a label and no key.
Result<JsonObject> hold_container_generation(std::string container_path, uint64_t generation, std::string label) {
  return hold_result(change_generation_hold(container_path, generation, label, std::nullopt, Env::Default()));
}
constexpr Method kHoldContainerGeneration{"Vesk", "hold_container_generation(container_path, generation, label)",
                                          hold_container_generation};

// Passes both the label and the key. The two are adjacent strings in the Python signature and in
// the library call, so swapping them would compile and would hand the key over as label text.
Result<JsonObject> hold_signed_container_generation(std::string container_path, uint64_t generation,
                                                    std::string label, std::string signing_key) {
  return hold_result(change_generation_hold(container_path, generation, label, signing_key, Env::Default()));
}
constexpr Method kHoldSignedContainerGeneration{
    "Vesk", "hold_signed_container_generation(container_path, generation, label, signing_key)",
    hold_signed_container_generation};

// The first null is the missing label, which makes this a release; the second is the missing
// signing key. Their order matters, because a value in the first place would turn the call into a
// hold.
Result<JsonObject> release_container_generation_hold(std::string container_path, uint64_t generation) {
  return hold_result(change_generation_hold(container_path, generation, std::nullopt, std::nullopt, Env::Default()));
}
constexpr Method kReleaseContainerGenerationHold{
    "Vesk", "release_container_generation_hold(container_path, generation)", release_container_generation_hold};

// A null label with a key present is the signed release. Keep the key in the fourth position:
// placed third, it would be taken for a label.
Result<JsonObject> release_signed_container_generation_hold(std::string container_path, uint64_t generation,
                                                            std::string signing_key) {
  return hold_result(change_generation_hold(container_path, generation, std::nullopt, signing_key, Env::Default()));
}
constexpr Method kReleaseSignedContainerGenerationHold{
    "Vesk", "release_signed_container_generation_hold(container_path, generation, signing_key)",
    release_signed_container_generation_hold};

// Returns what the policy would decide for the container. The plan is not an input to
// apply_container_retention, which takes the path and policy afresh, so a container that changes
// between the two calls can give a different outcome from the one planned.
Result<JsonObject> plan_container_retention(std::string container_path, RetentionPolicy policy) {
  Result<RetentionPlan> plan = plan_retention(container_path, policy, Env::Default());
  if (!plan.ok()) return plan.status().as(ErrorKind::OS);
  return retention_plan_to_dict(*plan);
}
constexpr Method kPlanContainerRetention{
    "Vesk",
    "plan_container_retention(container_path, min_generations=1, max_generations=None, max_age_seconds=None, "
    "max_size_bytes=None)",
    plan_container_retention};

// Accepts the same policy arguments as the plan, so a caller can preview and then apply with
// identical values. The interrupt check is needed here because applying copies segments, which
// planning does not.
Result<JsonObject> apply_container_retention(std::string container_path, RetentionPolicy policy) {
  SignalInterruptCheck interrupts;
  Result<RetentionApplyReport> report =
      apply_container_retention_locked(container_path, policy, Env::Default(), interrupts);
  if (!report.ok()) return unless_interrupted<JsonObject>(interrupts, report.status().as(ErrorKind::OS));
  return retention_apply_report_to_dict(*report);
}
constexpr Method kApplyContainerRetention{
    "Vesk",
    "apply_container_retention(container_path, min_generations=1, max_generations=None, max_age_seconds=None, "
    "max_size_bytes=None)",
    apply_container_retention};

// `keep_last` has no default, so the caller must say how many generations should stay. The number,
// zero included, is passed on without a range check here, so any refusal comes from the library as
// an error status.
Result<JsonObject> compact_container(std::string container_path, uint64_t keep_last) {
  SignalInterruptCheck interrupts;
  Result<CompactionReport> report = compact_container_locked(container_path, keep_last, Env::Default(), interrupts);
  if (!report.ok()) return unless_interrupted<JsonObject>(interrupts, report.status().as(ErrorKind::OS));
  return compaction_report_to_dict(*report);
}
constexpr Method kCompactContainer{"Vesk", "compact_container(container_path, keep_last)", compact_container};

Result<JsonObject> update_checkpoint(std::string container_path, std::string checkpoint_path,
                                     std::string trusted_public_key) {
  // Another process's holder of the container lock could otherwise stall every Python thread for
  // the whole wait. The lambda must touch no Python objects while the lock is released; it uses
  // only C++ strings owned by this call, captured by reference, which stay alive because the call
  // is synchronous.
  Result<CapsuleAuthenticityCheckpoint> written = without_gil([&] {
    return vesk::update_container_authenticity_checkpoint(container_path, checkpoint_path, trusted_public_key,
                                                          Env::Default());
  });
  if (!written.ok()) return written.status().as(ErrorKind::OS);
  return authenticity_checkpoint_to_dict(*written);
}
// The Python name comes from the signature text, which is why the C++ function can carry the
// shorter name `update_checkpoint`. Renaming that function does not affect callers, but editing
// the text does.
constexpr Method kUpdateContainerAuthenticityCheckpoint{
    "Vesk", "update_container_authenticity_checkpoint(container_path, checkpoint_path, trusted_public_key)",
    update_checkpoint};

Result<JsonObject> verify_checkpoint(std::string container_path, std::string checkpoint_path) {
  // Waits without the interpreter lock, as the update does. The error test and the dict conversion
  // stay outside the lambda, so they run after the lock has been taken back. No key is passed: the
  // comparison gets only the container and the checkpoint file.
  Result<CheckpointComparison> compared = without_gil(
      [&] { return vesk::verify_container_authenticity_checkpoint(container_path, checkpoint_path, Env::Default()); });
  if (!compared.ok()) return compared.status().as(ErrorKind::OS);
  return checkpoint_comparison_to_dict(*compared);
}
constexpr Method kVerifyContainerAuthenticityCheckpoint{
    "Vesk", "verify_container_authenticity_checkpoint(container_path, checkpoint_path)", verify_checkpoint};

// Runs on the store, so errors go through capture_error and a closed store keeps its own error
// kind. `interval_seconds` is handed on without a check here. The dict describes the scheduler in
// the same form that container_retention_scheduler_status returns later.
Result<JsonObject> start_container_retention_scheduler(Vesk& self, std::string container_path,
                                                       uint64_t interval_seconds, RetentionPolicy policy) {
  Result<RetentionSchedulerStatus> status =
      self.start_container_retention_scheduler(container_path, interval_seconds, policy);
  if (!status.ok()) return capture_error(self, status.status());
  return retention_scheduler_status_to_dict(*status);
}
constexpr Method kStartContainerRetentionScheduler{
    "Vesk",
    "start_container_retention_scheduler($self, container_path, interval_seconds, min_generations=1, "
    "max_generations=None, max_age_seconds=None, max_size_bytes=None)",
    start_container_retention_scheduler};

// Returns the store's bool as it is. There is no status to convert, so this path has no OSError of
// its own.
bool stop_container_retention_scheduler(Vesk& self) { return self.stop_container_retention_scheduler(); }
constexpr Method kStopContainerRetentionScheduler{"Vesk", "stop_container_retention_scheduler($self)",
                                                  stop_container_retention_scheduler};

JsonValue container_retention_scheduler_status(Vesk& self) {
  std::optional<RetentionSchedulerStatus> status = self.container_retention_scheduler_status();
  // Without a status the method answers with an empty JsonValue instead of a dict, so callers must
  // test the result before looking up keys in it.
  if (!status) return JsonValue();
  return retention_scheduler_status_to_dict(*status);
}
constexpr Method kContainerRetentionSchedulerStatus{"Vesk", "container_retention_scheduler_status($self)",
                                                    container_retention_scheduler_status};

}  // namespace

// This list is what makes the methods reachable. The constants above sit in an unnamed namespace,
// so no other source file can bind them, and a new Method without a row here would compile yet not
// appear in Python. Both store-bound and static methods are listed, as the signature text already
// carries that difference.
MethodRows container_methods() {
  return {
      bind<kExportContainer>(),
      bind<kExportSignedContainer>(),
      bind<kAppendContainer>(),
      bind<kAppendSignedContainer>(),
      bind<kGenerateContainerSigningKey>(),
      bind<kInspectContainer>(),
      bind<kVerifyContainer>(),
      bind<kVerifyContainerAuthenticity>(),
      bind<kImportContainer>(),
      bind<kAppendContainerWithRetention>(),
      bind<kAppendSignedContainerWithRetention>(),
      bind<kHoldContainerGeneration>(),
      bind<kHoldSignedContainerGeneration>(),
      bind<kReleaseContainerGenerationHold>(),
      bind<kReleaseSignedContainerGenerationHold>(),
      bind<kPlanContainerRetention>(),
      bind<kApplyContainerRetention>(),
      bind<kCompactContainer>(),
      bind<kUpdateContainerAuthenticityCheckpoint>(),
      bind<kVerifyContainerAuthenticityCheckpoint>(),
      bind<kStartContainerRetentionScheduler>(),
      bind<kStopContainerRetentionScheduler>(),
      bind<kContainerRetentionSchedulerStatus>(),
      bind<kListContainerGenerations>(),
      bind<kInspectContainerGeneration>(),
      bind<kVerifyContainerGeneration>(),
      bind<kDiffContainerGenerations>(),
      bind<kVerifyContainerSegments>(),
      bind<kReadContainerSegment>(),
      bind<kReadContainerSegmentAtGeneration>(),
      bind<kImportContainerGeneration>(),
      bind<kExtractContainerSegments>(),
      bind<kImportAuthenticatedContainer>(),
  };
}

}  // namespace vesk::py
