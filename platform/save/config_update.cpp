#include "config_update.h"

#include "new_file.h"
#include "file_lock.h"
#include "mount_locks.h"
#include "stale_retry.h"
#include "temp_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The target opened by its name, again while its handle is stale.
bool open_current(const held_name& place, replace_target& target, std::string& reason)
{
    return again_while_stale([&] { return open_target(place, target, reason); });
}

// The name still gives the file that was opened (or still none): nothing
// was renamed over it between the opening and the lock.
bool still_the_target(const held_name& place, const replace_target& target)
{
    struct stat now;
    if (fstatat(place.dir.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && !target.file.valid();
    return target.file.valid() && now.st_dev == target.st.st_dev && now.st_ino == target.st.st_ino;
}

// A file that keeps changing under the lock is written by a program that
// takes no lock; it is given up on after this many tries.
constexpr int max_openings = 5;

// The lock taken for the target that the name gives now, opened again
// until the two agree: a file replaced while the lock was awaited (by its
// holder, most often) is opened again under the lock, which keeps it as it
// is.  False where `result` says how the update ends.
bool lock_stable_target(held_name& place, replace_target& target, config_lock& lock, bool (*stop)(),
                        update_result& result)
{
    for (int opening = 1;; ++opening) {
        // The lock first, and the file opened for writing only under it:
        // while a program has a file open for writing, its NFS client
        // keeps the pages it has cached of it for every program there (a
        // door on that node would read another node's save at old bytes),
        // and the wait can last seconds.
        std::string why;
        lock_outcome outcome = lock_config_file(place.dir.get(), place.name, -1, stop, lock, why);
        const bool on_the_file = outcome == lock_outcome::held && !lock.held();
        if (outcome == lock_outcome::held || outcome == lock_outcome::no_locking) {
            if (!open_current(place, target, result.reason)) {
                result.end = update_end::cannot_open;
                return false;
            }
        }
        if (on_the_file) {
            // No lock file here: the file itself is locked, on the
            // descriptor it is read and rewritten through.
            const int writable =
                target.file.valid() && target.write_error == 0 ? target.file.get() : -1;
            outcome = lock_config_file(place.dir.get(), place.name, writable, stop, lock, why);
        }
        if (outcome == lock_outcome::stopped) {
            result.end = update_end::stopped;
            return false;
        }
        if (outcome == lock_outcome::no_locking)
            result.note = lock_sentence(outcome, place.dir_path, why);
        else if (outcome != lock_outcome::held) {
            result.end = update_end::cannot_lock;
            result.reason = lock_sentence(outcome, place.dir_path, why);
            return false;
        }
        const std::string opened = place.name;
        if (!look_up_again(place, result.reason)) {
            result.end = update_end::cannot_open;
            return false;
        }
        if (place.name == opened && still_the_target(place, target)) return true;
        // Without a lock nothing keeps the file as it is: it is taken as
        // the last opening found it.
        if (place.name == opened && !lock.held()) return true;
        if (!open_current(place, target, result.reason)) {
            result.end = update_end::cannot_open;
            return false;
        }
        if (still_the_target(place, target)) return true;
        lock.release();
        if (opening == max_openings) {
            result.end = update_end::cannot_open;
            result.reason = "it was replaced again each time it was opened";
            return false;
        }
    }
}

// A file that was not there when the name was looked up and is there now
// was made meanwhile: written over only where it is this user's or root's,
// so that no other user can have a save put into a file of his own (a
// shared directory, a first run).  False where `result` says the refusal.
bool appeared_as_ours(const replace_target& target, update_result& result)
{
    if (!target.file.valid() || target.st.st_uid == geteuid() || target.st.st_uid == 0) return true;
    result.end = update_end::cannot_write;
    result.reason = "a file of that name was made meanwhile by user " +
                    std::to_string(target.st.st_uid) + ", and it is not written over";
    return false;
}

// The way an existing file is written, and for the rewrite in place the
// lock on the file itself beside the lock file (whose read is then the
// server's).  False where `result` says how the update ends.
bool choose_and_lock_file(replace_target& target, const config_lock& lock,
                          const update_hooks& hooks, int dir_fd, const std::string& shown_dir,
                          config_lock& file_lock, update_result& result)
{
    if (!target.file.valid()) return true;
    target.choice = hooks.way ? *hooks.way : choose_save_way(dir_fd, target.file.get());
    // Without the lock file's lock (no locking here) a lock on the file
    // would fail as well; a read-only file is refused by the write anyway.
    if (target.choice.way != save_way::in_place || !lock.held() || target.write_error != 0)
        return true;
    std::string why;
    const lock_outcome outcome = lock_file_itself(target.file.get(), hooks.stop, file_lock, why);
    if (outcome == lock_outcome::held || outcome == lock_outcome::no_locking) return true;
    result.end = outcome == lock_outcome::stopped ? update_end::stopped : update_end::cannot_lock;
    result.reason = lock_sentence(outcome, shown_dir, why);
    return false;
}

// The merge's bytes, from the file as it is now.  A read that finds the
// file's handle stale opens it again by its name and reads it again
// (merge's errno ESTALE, nothing told).  False where `result` says how the
// update ends.
bool merged_bytes(held_name& place, replace_target& target, const config_lock& lock,
                  const update_hooks& hooks, const config_merge& merge, config_lock& file_lock,
                  std::string& bytes, update_result& result)
{
    for (int tries = 1;; ++tries) {
        if (target.file.valid() && lseek(target.file.get(), 0, SEEK_SET) != 0) {
            result.reason = std::strerror(errno);
            return false;
        }
        errno = 0;
        if (merge(target.file.valid() ? target.file.get() : -1, bytes, result.reason)) return true;
        const bool stale = errno == ESTALE && result.reason.empty() && target.file.valid();
        if (!stale) {
            result.end = update_end::refused;
            return false;
        }
        if (tries == stale_tries) {
            result.end = update_end::cannot_open;
            result.reason = std::strerror(ESTALE);
            return false;
        }
        if (!open_current(place, target, result.reason)) {
            result.end = update_end::cannot_open;
            return false;
        }
        if (!choose_and_lock_file(target, lock, hooks, place.dir.get(), place.dir_path, file_lock,
                                  result))
            return false;
    }
}

} // namespace

update_result update_config_file(held_name& place, const config_merge& merge,
                                 const update_hooks& hooks)
{
    bool (*stop)() = hooks.stop;
    const bool there_at_look_up = place.found;
    update_result result;
    replace_target target;
    config_lock lock, file_lock;
    if (!lock_stable_target(place, target, lock, stop, result)) {
        // Held past the wait on a mount whose locks stay here: the holder
        // is on this machine, and the user is told that too.
        if (result.end == update_end::cannot_lock) {
            const std::string why = local_locks_reason_of(place.dir.get());
            if (!why.empty()) result.note = local_lock_fact(place.dir_path, why);
        }
        return result;
    }
    if (hooks.granted) hooks.granted();
    // Granted, but perhaps only on this machine: the mount's options say.
    // Held everywhere, it keeps out every run that could still be writing
    // a temporary file here: what one left is swept away.
    if (lock.held()) {
        const std::string why = local_locks_reason_of(place.dir.get());
        if (!why.empty())
            result.note = local_lock_sentence(place.dir_path, why);
        else
            remove_left_temp_files(place.dir.get(), place.name);
    }
    if (!there_at_look_up && !appeared_as_ours(target, result)) return result;
    if (!choose_and_lock_file(target, lock, hooks, place.dir.get(), place.dir_path, file_lock,
                              result))
        return result;
    std::string bytes;
    if (!merged_bytes(place, target, lock, hooks, merge, file_lock, bytes, result)) return result;
    switch (replace_file(place, target, bytes, stop, result.reason, result.signal, hooks.placed)) {
    case replace_end::done:
        result.end = update_end::written;
        break;
    case replace_end::stopped:
        result.end = update_end::stopped;
        break;
    case replace_end::failed:
        result.end = update_end::cannot_write;
        break;
    }
    return result;
}
