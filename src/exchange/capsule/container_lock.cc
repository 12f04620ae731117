/*
 * Serialises container changes with a process-wide mutex and, inside it, an exclusive lock on a
 * ".lock" file. ContainerMutation::begin takes the mutex, then acquire_container_lock derives the
 * lock path, makes the file and polls until it gets the lock or time runs out. A thread-local
 * flag, set once both are held, turns a nested begin into an error. The checks made ahead of
 * locking derive the same path without creating anything.
 */
#include "exchange/capsule/container_lock.h"

#include <cerrno>
#include <functional>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <utility>

#include "exchange/capsule/container_file.h"

namespace vesk {

namespace {

class SteadyLockWaitClock final : public LockWaitClock {
 public:
  // Only differences between two readings are used, so the clock's starting point does not matter.
  std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
  // std::this_thread::sleep_for sleeps again after an interruption.
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

Status no_file_name() { return Status::OS("Vesk container path must include a file name"); }

Status system_error(const std::error_code& ec) { return Status::System(ec.value(), ec.message()); }

bool normal_name(const fs::path& name) { return !name.empty() && name != "." && name != ".." && name != "/"; }

}  // namespace

std::mutex& container_mutation_mutex() {
  static std::mutex* mu = new std::mutex();  // never destroyed: used until exit
  return *mu;
}

LockWaitClock& LockWaitClock::Default() {
  static SteadyLockWaitClock* clock = new SteadyLockWaitClock();
  return *clock;
}

namespace {

// The lock file's path; the parent directory of a container that does not
// exist is made only when `make_parent` (otherwise its absence fails).
Result<fs::path> lock_path_of(const fs::path& container_path, bool make_parent) {
  VESK_RETURN_IF_ERROR(check_path_argument(container_path));
  std::error_code ec;
  fs::path canonical;
  if (fs::exists(container_path, ec)) {
    canonical = fs::canonical(container_path, ec);
    if (ec) return container_io_error(system_error(ec));
  } else {
    const fs::path name = container_path.filename();
    fs::path parent = container_path.parent_path();
    if (parent.empty()) parent = ".";
    if (make_parent) fs::create_directories(parent, ec);
    // When no directory is to be made, `ec` still holds what fs::exists left, so a path whose
    // status could not be read fails here; a merely missing file leaves it clear.
    if (ec) return container_io_error(system_error(ec));
    if (!normal_name(name)) return no_file_name();
    fs::path dir = fs::canonical(parent, ec);
    if (ec) return container_io_error(system_error(ec));
    // For a missing "c.bin" with the current directory "/w", the parent becomes "." and then "/w",
    // which gives "/w/c.bin" and finally "/w/c.bin.lock".
    canonical = dir / name;
  }
  // Needed for the branch where the path exists: "/" is its own canonical form and has no file
  // name to append to.
  if (!normal_name(canonical.filename())) return no_file_name();
  canonical += ".lock";
  return canonical;
}

}  // namespace

Result<fs::path> container_lock_path(const fs::path& container_path) { return lock_path_of(container_path, true); }

bool container_lock_file_exists(const fs::path& container_path) {
  // A path that cannot be resolved counts as having no lock file, so the caller's checks run and
  // can report the reason.
  Result<fs::path> path = lock_path_of(container_path, false);
  std::error_code ec;
  return path.ok() && fs::exists(*path, ec);
}

Status check_before_making_lock(std::initializer_list<fs::path> paths, const std::function<Status()>& checks) {
  for (const fs::path& path : paths) {
    // The first path without a lock file settles it: `checks` runs once for the whole list, and
    // the remaining paths are not looked at.
    if (!container_lock_file_exists(path)) return checks();
  }
  return Status::Ok();
}

Result<std::unique_ptr<ContainerMutationLock>> acquire_container_lock(const fs::path& container_path, Env& env,
                                                                      LockWaitClock& clock) {
  Result<fs::path> lock_path = container_lock_path(container_path);
  if (!lock_path.ok()) return lock_path.status();
  const fs::path& path = *lock_path;
  if (path.has_parent_path()) {
    if (Status s = env.create_dirs(path.parent_path()); !s.ok()) {
      return Status::Wrap(ErrorKind::OS, "Failed to create Vesk container lock directory: " +
                                             path.parent_path().native(), s);
    }
  }
  // Made (never emptied) once here, so that "cannot open" and "cannot lock"
  // are told apart.
  {
    auto opened = env.open(path, OpenMode::kReadWriteCreate);
    if (!opened.ok()) {
      return Status::Wrap(ErrorKind::OS, "Failed to open Vesk container mutation lock: " + path.native(),
                          opened.status());
    }
  }
  // Timing starts after the lock file has been opened, so only the wait for another holder counts
  // towards the limit.
  const auto start = clock.now();
  for (;;) {
    auto held = env.lock(path);
    if (held.ok()) return std::make_unique<ContainerMutationLock>(std::move(held).value());
    const int err = held.status().os_errno();
    // These two codes mean that someone else holds the lock. POSIX allows them to differ, so both
    // are tested; any other error ends the wait at once.
    if (err != EWOULDBLOCK && err != EAGAIN) {
      return Status::Wrap(ErrorKind::OS, "Failed to acquire Vesk container mutation lock: " + path.native(),
                          held.status());
    }
    const auto waited = clock.now() - start;
    if (waited >= kContainerLockTimeout) {
      return Status::OS("Timed out after " + std::to_string(kContainerLockTimeout.count()) +
                        " ms waiting for Vesk container mutation lock: " + path.native());
    }
    // The last sleep is cut to the time left: after 29,990 ms it lasts 10 ms, not 25, and one more
    // attempt follows before giving up. The template argument is needed because the two durations
    // have different types.
    clock.sleep_for(std::min<std::chrono::nanoseconds>(kContainerLockRetry, kContainerLockTimeout - waited));
  }
}

namespace {

// Whether this thread holds the container mutation mutex through a
// ContainerMutation.
thread_local bool t_inside_mutation = false;

}  // namespace

Result<std::unique_ptr<ContainerMutation>> ContainerMutation::begin(const fs::path& container_path, Env& env,
                                                                    LockWaitClock& clock) {
  if (t_inside_mutation) return Status::OS("Vesk container mutation refused: this thread is inside one already");
  // This wait has no time limit; the timeout covers the file lock only. The mutex stays held while
  // the file lock is polled, so other threads' mutations wait too, even for other containers.
  std::unique_lock<std::mutex> mutex(container_mutation_mutex());
  auto file_lock = acquire_container_lock(container_path, env, clock);
  if (!file_lock.ok()) return file_lock.status();
  // Set only when nothing can fail by returning an error any more, so the early return above needs
  // no reset.
  t_inside_mutation = true;
  return std::unique_ptr<ContainerMutation>(new ContainerMutation(std::move(mutex), std::move(file_lock).value()));
}

ContainerMutation::~ContainerMutation() {
  file_lock_.reset();  // the file first, the mutex after it
  // The flag and the mutex both belong to the thread that called begin, so the object must be
  // destroyed on that thread. mutex_ is unlocked after this body, when the members are destroyed.
  t_inside_mutation = false;
}

}  // namespace vesk
