/*
 * Holds a container's signed history against a small JSON file that remembers one generation and
 * its digest. Verify and update both reject colliding paths first, then run the whole check
 * without locks so that a call bound to fail makes no lock file, then take the locks and run the
 * check again, keeping only the second result. An update goes through the same read and comparison
 * when a checkpoint exists, so the old one must pass before a new one replaces it by way of a
 * temporary file and a rename.
 */
#include "exchange/capsule/authenticity_checkpoint.h"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "base/hex.h"
#include "exchange/capsule/authenticity_checkpoint_format.h"
#include "exchange/capsule/container_file.h"
#include "exchange/capsule/container_lock.h"
#include "exchange/capsule/container_reader.h"
#include "exchange/capsule/signature_chain.h"
#include "exchange/capsule/signing_key.h"
#include "model/json_codec.h"
#include "model/json_struct.h"

namespace vesk {

template <>
struct JsonCodec<CapsuleAuthenticityCheckpoint> : JsonStructCodec<CapsuleAuthenticityCheckpoint> {
  static const JsonStruct<CapsuleAuthenticityCheckpoint>& fields() {
    using C = CapsuleAuthenticityCheckpoint;
    static const JsonStruct<C> s("struct CapsuleAuthenticityCheckpoint",
                                 {
                                     json_field<&C::format>("format"),
                                     json_field<&C::version>("version"),
                                     json_field<&C::public_key>("public_key"),
                                     json_field<&C::generation>("generation"),
                                     json_field<&C::manifest_sha256>("manifest_sha256"),
                                     json_field<&C::updated_at>("updated_at"),
                                 });
    return s;
  }
  // One JSON object: the file has no array form.
  static bool read(JsonReader& r, CapsuleAuthenticityCheckpoint& v) { return json_read_struct_object(r, v, fields()); }
};

namespace {

Status io(const Status& s) { return container_io_error(s); }

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Format, version, generation and digest form, then the key.
Status check_valid(const CapsuleAuthenticityCheckpoint& c) {
  if (c.format != kCheckpointFormat || c.version != kCheckpointVersion || c.generation == 0 ||
      !is_hex_digest(c.manifest_sha256)) {
    return Status::OS("Invalid Vesk authenticity checkpoint");
  }
  Result<Ed25519PublicKey> key = parse_public_key_hex(c.public_key);
  if (!key.ok()) return key.status().as(ErrorKind::OS);
  return Status::Ok();
}

// One text for the three ways compare_authenticity_checkpoint can find a fork.
Status fork_at(uint64_t generation) {
  return Status::OS("Vesk container fork detected at checkpoint generation " + std::to_string(generation));
}

uint64_t unix_seconds_or_zero(Env& env) {
  const double now = env.now_seconds();
  // Converting a negative double to an unsigned integer is undefined, so a clock at or before 1970
  // gives 0; 12.9 becomes 12.
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// Both checkpoint operations run inside these: the mutex and the container's
// lock, then the checkpoint's lock; released in reverse when it dies.
struct CheckpointLocks {
  // Members are destroyed in reverse order of declaration, so the checkpoint's lock goes first;
  // swapping these two would swap the release order.
  std::unique_ptr<ContainerMutation> container;
  std::unique_ptr<ContainerMutationLock> checkpoint;
};

// The file a path names, read from the disk without changing it: absolute,
// with symbolic links, "." and ".." resolved over the part that exists and
// trailing separators dropped (a trailing slash still spells the same file).
fs::path resolved_spelling(const fs::path& path) {
  // Errors land in ec instead of being thrown, and a step that fails falls back to the spelling
  // reached so far, at worst a purely lexical clean-up.
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  if (ec) out = path;
  fs::path resolved = fs::weakly_canonical(out, ec);
  out = ec ? out.lexically_normal() : resolved.lexically_normal();
  while (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
  return out;
}

// The checkpoint and the container, each with the lock file beside it, must
// be four files. A checkpoint that is the container under another spelling
// would take the container's lock file a second time and wait on a lock this
// very call holds; one that is the container's lock file would be renamed
// over the lock other processes wait on. Compared before any lock is taken.
Status check_separate(const fs::path& container, const fs::path& checkpoint_path) {
  VESK_RETURN_IF_ERROR(check_path_argument(container));
  VESK_RETURN_IF_ERROR(check_path_argument(checkpoint_path));
  const fs::path a = resolved_spelling(container);
  const fs::path b = resolved_spelling(checkpoint_path);
  // The suffix goes after the whole name: "/d/a.box" gives "/d/a.box.lock". The two lock paths
  // need no comparison with each other, since they are equal only when a and b are.
  fs::path a_lock = a, b_lock = b;
  a_lock += ".lock";
  b_lock += ".lock";
  if (a == b || a_lock == b || a == b_lock) {
    return Status::OS("Vesk authenticity checkpoint must be separate from the container");
  }
  return Status::Ok();
}

// The caller has checked the two paths apart (check_separate).
Result<CheckpointLocks> take_locks(const fs::path& container, const fs::path& checkpoint_path, Env& env) {
  // If the second lock fails, leaving the function destroys this object and with it the
  // container's mutation, so neither stays held.
  CheckpointLocks locks;
  auto mutation = ContainerMutation::begin(container, env);
  if (!mutation.ok()) return mutation.status();
  locks.container = std::move(mutation).value();
  auto lock = acquire_container_lock(checkpoint_path, env);
  if (!lock.ok()) return lock.status();
  locks.checkpoint = std::move(lock).value();
  return locks;
}

fs::path checkpoint_temp_path(const fs::path& path) {
  fs::path temp = path;
  // Only the last extension is swapped: "/d/seen.json" becomes "/d/seen.vesk-checkpoint.tmp",
  // which keeps the later rename within one directory.
  temp.replace_extension(kCheckpointTempExtension);
  return temp;
}

Status write_checkpoint(const fs::path& checkpoint_path, const CapsuleAuthenticityCheckpoint& checkpoint, Env& env) {
  if (checkpoint_path.has_parent_path()) VESK_RETURN_IF_ERROR(io(env.create_dirs(checkpoint_path.parent_path())));
  // The link's target is what gets replaced; renaming over checkpoint_path itself would turn a
  // symbolic link into a plain file. The temporary is derived from the target so that it lies
  // beside it.
  const fs::path real = file_behind_link(checkpoint_path);
  const fs::path temp = checkpoint_temp_path(real);
  // A leftover temporary stops the write and is not removed, because this call did not make it.
  // Creating the file exclusively below covers one that appears after this test.
  if (env.exists(temp)) return Status::OS("Vesk checkpoint temporary path already exists: " + temp.native());
  const std::string text = serialize_authenticity_checkpoint(checkpoint);
  if (text.size() > kMaxCheckpointSize) return Status::OS("Vesk authenticity checkpoint exceeds its size limit");
  auto file = env.open(temp, OpenMode::kWriteCreateNew);
  if (!file.ok()) return io(file.status());
  Status done = io((*file)->write_at(0, text));
  if (done.ok()) done = io((*file)->sync());
  // The file is closed even after a failed write or sync, and done keeps the earliest failure.
  // Syncing before the rename keeps the checkpoint's name from passing to contents that were not
  // yet forced out.
  Status closed = io((*file)->close());
  if (done.ok()) done = closed;
  if (done.ok()) done = io(env.rename(temp, real));
  // Reached only once this call has created the temporary, so it removes its own file. The outcome
  // of the removal is dropped so that the failure that led here is the one reported.
  if (!done.ok()) (void)env.remove(temp);
  return done;
}

}  // namespace

std::string serialize_authenticity_checkpoint(const CapsuleAuthenticityCheckpoint& checkpoint) {
  return json_to_string(checkpoint, JsonStyle::Pretty);
}

Result<CapsuleAuthenticityCheckpoint> read_authenticity_checkpoint(const fs::path& path, Env& env) {
  VESK_RETURN_IF_ERROR(check_path_argument(path));
  Result<uint64_t> size = env.file_size(path);
  if (!size.ok()) return Status::OS("Vesk authenticity checkpoint does not exist: " + path.native());
  if (*size == 0 || *size > kMaxCheckpointSize) return Status::OS("Vesk authenticity checkpoint has an invalid size");
  Result<ContainerFile> file = ContainerFile::open(path, env);
  if (!file.ok()) return file.status();
  // Tested again on the opened file, because the path may have come to name another file since the
  // first test; this bounds the read below to 16,384 bytes.
  if (file->size() == 0 || file->size() > kMaxCheckpointSize) {
    return Status::OS("Vesk authenticity checkpoint has an invalid size");
  }
  Result<std::string> text = file->read(0, file->size());
  if (!text.ok()) return text.status();
  Result<CapsuleAuthenticityCheckpoint> parsed = json_parse<CapsuleAuthenticityCheckpoint>(*text);
  if (!parsed.ok()) return Status::Wrap(ErrorKind::OS, "Invalid Vesk authenticity checkpoint JSON", parsed.status());
  VESK_RETURN_IF_ERROR(check_valid(*parsed));
  return parsed;
}

// Takes no locks and does not read the checkpoint file: checkpoint_path is only copied into the
// result, and the caller passes the parsed record. For a view that cannot shift between the two
// container reads, call it with the locks held.
Result<CheckpointComparison> compare_authenticity_checkpoint(const fs::path& container,
                                                             const fs::path& checkpoint_path,
                                                             const CapsuleAuthenticityCheckpoint& checkpoint,
                                                             Env& env) {
  VESK_RETURN_IF_ERROR(check_valid(checkpoint));
  Result<ContainerAuthenticityReport> report = verify_signature_chain(container, checkpoint.public_key, true, env);
  if (!report.ok()) return report.status();
  Result<ContainerState> state = load_v2_container_state(container, env);
  if (!state.ok()) return state.status();
  const uint64_t current = state->latest.generation;
  const uint64_t at = checkpoint.generation;
  if (current < at) {
    return Status::OS("Vesk container rollback detected: checkpoint generation " + std::to_string(at) +
                      ", current generation " + std::to_string(current));
  }
  const std::string latest = report->latest_manifest_sha256.value_or("");
  if (current == at && latest != checkpoint.manifest_sha256) return fork_at(at);
  if (current > at) {
    // Every generation is signed (checked above), so each has a record.
    const CapsuleToc& first = state->generations.front();
    // The index relies on retained generations being consecutive: with a first generation of 3 and
    // a checkpoint at 5, the entry is at index 2. If the file starts at 6 instead, generation 5 is
    // known only through the predecessor digest that 6 carries.
    if (first.generation <= at) {
      const CapsuleToc& seen = state->generations[at - first.generation];
      if (seen.authenticity->manifest_sha256 != checkpoint.manifest_sha256) return fork_at(at);
    } else if (first.generation == at + 1 &&
               first.authenticity->previous_manifest_sha256 != checkpoint.manifest_sha256) {
      return fork_at(at);
    }
  }
  CheckpointComparison out;
  out.checkpoint_path = checkpoint_path.native();
  out.public_key = checkpoint.public_key;
  out.checkpoint_generation = at;
  out.current_generation = current;
  out.current_manifest_sha256 = latest;
  // Cannot wrap, since a current generation below the checkpoint's has already returned; 5 to 8
  // gives 3.
  out.advanced_by = current - at;
  out.checkpoint_is_current = current == at;
  return out;
}

namespace {

// The checkpoint an update writes, worked out without writing: an existing
// checkpoint must read, carry `key_hex` and pass the comparison; then the
// container is verified with the key, every generation signed.
Result<CapsuleAuthenticityCheckpoint> next_checkpoint(const fs::path& container, const fs::path& checkpoint_path,
                                                      const std::string& key_hex, Env& env) {
  // Without a file there is no earlier state to hold the container to, so a first checkpoint rests
  // on the chain verification with the given key alone.
  if (env.exists(checkpoint_path)) {
    Result<CapsuleAuthenticityCheckpoint> existing = read_authenticity_checkpoint(checkpoint_path, env);
    if (!existing.ok()) return existing.status();
    if (existing->public_key != key_hex) {
      return Status::OS("Vesk authenticity checkpoint belongs to a different signing identity");
    }
    // Passing this comparison keeps an update from recording a generation lower than the old one,
    // or a different digest at the same one.
    Result<CheckpointComparison> compared = compare_authenticity_checkpoint(container, checkpoint_path, *existing, env);
    if (!compared.ok()) return compared.status();
  }
  // Needed even after the comparison above: a first checkpoint has had no chain check yet, and the
  // digest recorded below comes from this report.
  Result<ContainerAuthenticityReport> report = verify_signature_chain(container, key_hex, true, env);
  if (!report.ok()) return report.status();
  Result<ContainerState> state = load_v2_container_state(container, env);
  if (!state.ok()) return state.status();

  CapsuleAuthenticityCheckpoint checkpoint;
  checkpoint.format = std::string(kCheckpointFormat);
  checkpoint.version = kCheckpointVersion;
  checkpoint.public_key = key_hex;
  checkpoint.generation = state->latest.generation;
  checkpoint.manifest_sha256 = report->latest_manifest_sha256.value_or("");
  checkpoint.updated_at = unix_seconds_or_zero(env);
  return checkpoint;
}

// Reads the file afresh on each call, so the pass under the locks sees a checkpoint that was
// replaced after the first pass.
Result<CheckpointComparison> compare_with_file(const fs::path& container, const fs::path& checkpoint_path, Env& env) {
  Result<CapsuleAuthenticityCheckpoint> checkpoint = read_authenticity_checkpoint(checkpoint_path, env);
  if (!checkpoint.ok()) return checkpoint.status();
  return compare_authenticity_checkpoint(container, checkpoint_path, *checkpoint, env);
}

}  // namespace

Result<CheckpointComparison> verify_container_authenticity_checkpoint(const fs::path& container,
                                                                      const fs::path& checkpoint_path, Env& env) {
  VESK_RETURN_IF_ERROR(check_separate(container, checkpoint_path));
  VESK_RETURN_IF_ERROR(check_before_making_lock(
      {container, checkpoint_path}, [&] { return compare_with_file(container, checkpoint_path, env).status(); }));
  Result<CheckpointLocks> locks = take_locks(container, checkpoint_path, env);
  if (!locks.ok()) return locks.status();
  // The first pass ran unlocked and gave only a status. This one is returned because holders of
  // the same locks cannot change either file while it runs.
  return compare_with_file(container, checkpoint_path, env);
}

Result<CapsuleAuthenticityCheckpoint> update_container_authenticity_checkpoint(const fs::path& container,
                                                                              const fs::path& checkpoint_path,
                                                                              std::string_view trusted_public_key,
                                                                              Env& env) {
  VESK_RETURN_IF_ERROR(check_separate(container, checkpoint_path));
  Result<Ed25519PublicKey> key = parse_public_key_hex(trusted_public_key);
  if (!key.ok()) return key.status().as(ErrorKind::OS);
  // Encoded anew from the parsed bytes, so the comparison with the stored key and the written file
  // use one spelling rather than the caller's.
  const std::string key_hex = hex_encode({reinterpret_cast<const char*>(key->data()), key->size()});
  VESK_RETURN_IF_ERROR(check_before_making_lock({container, checkpoint_path}, [&] {
    return next_checkpoint(container, checkpoint_path, key_hex, env).status();
  }));
  Result<CheckpointLocks> locks = take_locks(container, checkpoint_path, env);
  if (!locks.ok()) return locks.status();
  // Worked out again because the container may have gained a generation, or the checkpoint been
  // replaced, before the locks were held. The locks last until this function returns, so to others
  // that take them the check and the write are one step.
  Result<CapsuleAuthenticityCheckpoint> checkpoint = next_checkpoint(container, checkpoint_path, key_hex, env);
  if (!checkpoint.ok()) return checkpoint.status();
  VESK_RETURN_IF_ERROR(write_checkpoint(checkpoint_path, *checkpoint, env));
  return checkpoint;
}

}  // namespace vesk
