// The save, step by step, in the order a run takes them:
//   1. where:      the directory's file system, looked at once
//   2. before the lock: the caller's last word (nodefix's progress text)
//   3. lock:       the lock file's lock, or nothing to lock yet
//   4. the file:   the current file, opened under the lock
//   5. merge:      the caller's lines read from it; 4 and 5 again while
//                  the file's handle goes stale (NFS), the one retry loop
//   6. the way:    a new file or the rewrite in place, decided once
//   7. write:      that way carried out, the ending signals held; where
//                  another user could have replaced the lock file, it is
//                  seen to be the one locked before the bytes go in place,
//                  else 3 to 7 again under the lock as it is then
//   8. release:    the lock file given the file's owner and bits, the
//                  locks given up as the run's state goes
// Each step is a function below, in that order; the lock, the file and
// the temporary file are the run's (save_run) and close themselves.
#include "config_update.h"

#include "current_file.h"
#include "file_lock.h"
#include "held_signals.h"
#include "in_place.h"
#include "mount_locks.h"
#include "new_file.h"
#include "save_way.h"
#include "slow_calls.h"
#include "stale_retry.h"
#include "temp_file.h"
#include "waits.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that keeps changing under the lock is written by a program that
// takes no lock; it is given up on after this many tries.
constexpr int max_openings = 5;

struct save_run {
    held_name& place;
    const update_hooks& hooks;
    run_waits waits;
    update_result result;
    save_place where;
    config_lock lock;           // the lock file's, or the file's own for want of one
    config_lock file_lock;      // the file's own beside the lock file, where clients cache it
    bool lock_the_file = false; // no lock file can be made here: the file itself, once open
    bool sweeps = false; // the lock keeps out every run that could write a temporary file here
    // Another user could replace the lock file while it is held: it is
    // looked at again before the new bytes go in place.
    bool replaceable = false;
    current_file current;
    bool there_at_look_up;

    save_run(held_name& p, const update_hooks& h)
        : place(p), hooks(h), waits(h.stop), there_at_look_up(p.found)
    {
    }

    int failed_errno = 0;     // errno as the step that ended the run left it
    bool lock_failed = false; // cannot_lock by a lock call's error, not a lock held elsewhere

    bool end(update_end how, const std::string& why = std::string())
    {
        failed_errno = errno;
        result.end = how;
        if (!why.empty()) result.reason = why;
        return false;
    }
};

// A save on a share that ended as its server went away, told in words:
// what happened and what the file holds now (as it was, unless a rewrite
// in place could not put its old contents back).
void tell_server_gone(save_run& run)
{
    const update_end how = run.result.end;
    if (how != update_end::cannot_lock && how != update_end::cannot_open &&
        how != update_end::cannot_write)
        return;
    // A lock held elsewhere past the wait answers EAGAIN too: no server gone.
    if (how == update_end::cannot_lock && !run.lock_failed) return;
    if (!waits_on_server(run.where) || !server_gone(run.failed_errno)) return;
    const bool left_half = run.result.reason.find(not_put_back) != std::string::npos;
    run.result.server_gone = true;
    run.result.reason =
        std::string(how == update_end::cannot_lock ? "the lock could not be had: " : "") +
        "the server went away or did not answer during the save (" +
        std::strerror(run.failed_errno) + ")" +
        (left_half ? "; the file is as the save left it, perhaps half written: "
                     "save again once the server answers"
                   : "; the file is as it was");
}

// 1. What the directory is: a network file system, an exported one, FUSE.
// Where calls can wait on a server, the watcher for a call that keeps the
// run waiting there starts now, before anything else is opened.
bool look_at_the_place(save_run& run)
{
    run.where = look_at_place(run.place.dir.get(), run.hooks.taken_for_network);
    // A file system that cannot be told is no local one: its server is
    // away, and no way of writing can be chosen for it.
    if (run.where.unanswered != 0) {
        run.where.network = "a share";
        const std::string why = std::string("its file system cannot be told (") +
                                std::strerror(run.where.unanswered) + "); the file is as it was";
        errno = run.where.unanswered;
        return run.end(update_end::cannot_write, why);
    }
    if (waits_on_server(run.where) && !run.hooks.slow_prefix.empty())
        watch_slow_calls(run.hooks.slow_prefix, run.hooks.slow_subject, run.hooks.tell_slow_later);
    return true;
}

// Why the mount keeps its locks on this machine, where it can be one that
// does (its options are read only there).
std::string local_locks_reason(const save_run& run)
{
    return waits_on_server(run.where) ? local_locks_reason_of(run.place.dir.get()) : std::string();
}

// An outcome of the lock: false where the update ends with it.  The
// holder that the kernel named is told only where locks are this
// machine's own: elsewhere its number is another machine's, or a server's.
bool lock_taken(save_run& run, lock_outcome outcome, std::string why)
{
    if (outcome == lock_outcome::held_elsewhere &&
        (waits_on_server(run.where) || run.where.exported))
        why.clear();
    switch (outcome) {
    case lock_outcome::held:
        return true;
    case lock_outcome::nothing_to_lock:
        run.lock_the_file = true;
        return true;
    case lock_outcome::no_locking:
        run.result.note = lock_sentence(outcome, run.place.dir_path, why);
        return true;
    case lock_outcome::stopped:
        return run.end(update_end::stopped);
    case lock_outcome::held_elsewhere: {
        // Held past the wait on a mount whose locks stay here: the holder
        // is on this machine, and the user is told that too.  On a share
        // whose locks reach the server it may be a machine that stopped.
        const std::string local = local_locks_reason(run);
        if (!local.empty())
            run.result.note = local_lock_fact(run.place.dir_path, local);
        else if (run.where.network != nullptr)
            run.result.note = stopped_holder_fact(run.where.network);
        break;
    }
    case lock_outcome::failed:
        run.lock_failed = true;
        break;
    }
    return run.end(update_end::cannot_lock, lock_sentence(outcome, run.place.dir_path, why));
}

// 3. The lock first, and the file opened for writing only under it: while
// a program has a file open for writing, its NFS client keeps the pages it
// has cached of it for every program there (a door on that node would
// read another node's save at old bytes), and the wait can last seconds.
bool take_the_lock(save_run& run)
{
    std::string why;
    const lock_outcome outcome =
        lock_config_file(run.place.dir.get(), run.place.name, -1, run.waits, run.lock, why);
    return lock_taken(run, outcome, why);
}

// How a step of the file's reading ended.
enum class tried {
    done,
    ended, // the update ends: run.result says how
    stale, // the file's handle went stale: opened again by its name
};

// The name still gives the file that was opened: nothing was renamed over
// it while its lock was awaited.
bool still_the_file(const save_run& run)
{
    struct stat now {};
    if (fstatat(run.place.dir.get(), run.place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && !run.current.file.valid();
    return run.current.file.valid() && now.st_dev == run.current.st.st_dev &&
           now.st_ino == run.current.st.st_ino;
}

tried open_failed(save_run& run, const std::string& reason, const char* opening)
{
    if (errno == ESTALE && !run.waits.stopped()) return tried::stale;
    run.result.opening = opening;
    run.end(run.waits.stopped() ? update_end::stopped : update_end::cannot_open, reason);
    return tried::ended;
}

// 4. The file that the name gives now, under the lock.  A DOS name that
// was not there as typed is looked for again first: a file made meanwhile
// in another case is the one it names from then on.  Where no lock file can
// be made, the file itself is locked now, through the descriptor the save
// writes through, and then must still be the file of the name.
tried open_the_file(save_run& run)
{
    std::string reason;
    const char* opening = nullptr;
    for (int opening_count = 1;; ++opening_count) {
        if (!look_up_again(run.place, reason)) return open_failed(run, reason, "for reading");
        if (!open_current_file(run.place, run.current, run.waits, reason, opening))
            return open_failed(run, reason, opening);
        // No file to write to either: nothing is locked, and the write
        // says why.
        if (!run.lock_the_file || !run.current.file.valid() || run.current.write_error != 0)
            return tried::done;
        std::string why;
        const lock_outcome outcome = lock_config_file(
            run.place.dir.get(), run.place.name, run.current.file.get(), run.waits, run.lock, why);
        if (!lock_taken(run, outcome, why)) return tried::ended;
        if (!run.lock.held() || still_the_file(run)) return tried::done;
        run.lock.release();
        if (opening_count == max_openings) {
            run.end(update_end::cannot_open, "it was replaced again each time it was opened");
            return tried::ended;
        }
    }
}

// A file that was not there when the name was looked up and is there now
// was made meanwhile: written over only where it is this user's or root's,
// so that no other user can have a save put into a file of his own (a
// shared directory, a first run).
bool made_meanwhile_by_us(save_run& run)
{
    const current_file& c = run.current;
    if (run.there_at_look_up || !c.file.valid() || c.st.st_uid == geteuid() || c.st.st_uid == 0)
        return true;
    return run.end(update_end::cannot_write, "a file of that name was made meanwhile by user " +
                                                 std::to_string(c.st.st_uid) +
                                                 ", and it is not written over");
}

// Granted, but on a lock file of whose owner?  One that the file found
// under the lock makes no more trusted (it changed owner since the lock
// file was looked at) ends the update before anything is written.  Then
// perhaps only on this machine: the mount's options say.  Held
// everywhere, the lock keeps out every run that could still be writing a
// temporary file here, so the one that a run killed outright left is
// swept away now.
bool settle_the_lock(save_run& run)
{
    if (!run.lock.held() || run.lock.on_the_file()) return true;
    std::string why;
    if (!run.lock.trusted_beside(run.current.file.valid() ? &run.current.st : nullptr, why))
        return run.end(update_end::cannot_lock,
                       lock_sentence(lock_outcome::failed, run.place.dir_path, why));
    run.replaceable = run.lock.replaceable_in(run.where.dir);
    const std::string local = local_locks_reason(run);
    if (!local.empty()) {
        run.result.note = local_lock_sentence(run.place.dir_path, local);
        return true;
    }
    // Where the file is rewritten in place no temporary file is made.
    if (run.where.network != nullptr) return true;
    run.sweeps = true;
    remove_left_temp_file(run.place.dir.get(), run.place.name, run.lock.file_stat());
    return true;
}

// Where other machines cache the file, it is locked itself too before it
// is read: taking a lock on a file makes the NFS and CIFS clients read it
// from the server, so the lines read are the server's current ones.
// Without the lock file's lock (no locking here) a lock on the file would
// fail as well; a read-only file is refused by the write anyway.
bool lock_the_file_itself(save_run& run)
{
    const current_file& c = run.current;
    if (!clients_cache(run.where) || !run.lock.held() || run.lock.on_the_file() ||
        !c.file.valid() || c.write_error != 0)
        return true;
    std::string why;
    const lock_outcome outcome = lock_file_itself(c.file.get(), run.waits, run.file_lock, why);
    if (outcome == lock_outcome::held || outcome == lock_outcome::no_locking) return true;
    if (outcome == lock_outcome::stopped) return run.end(update_end::stopped);
    run.lock_failed = outcome == lock_outcome::failed;
    return run.end(update_end::cannot_lock, lock_sentence(outcome, run.place.dir_path, why));
}

// 5. The merge's bytes, from the file as it is now.
tried merge_the_file(save_run& run, const config_merge& merge, std::string& bytes)
{
    if (!lock_the_file_itself(run)) return tried::ended;
    const slow_call watched("a read of");
    std::string reason;
    switch (merge(run.current.file.valid() ? run.current.file.get() : -1, bytes, reason)) {
    case merge_end::merged:
        return tried::done;
    case merge_end::refused:
        run.end(update_end::refused, reason);
        return tried::ended;
    case merge_end::stale:
        break;
    }
    return tried::stale;
}

// 4 and 5 until the file is read, again while its handle goes stale.  The
// first opening settles what the lock is (told to the caller, and the
// lock file's own matters).
bool read_the_file(save_run& run, const config_merge& merge, std::string& bytes)
{
    bool settled = false;
    for (int tries = 1;; ++tries) {
        tried step = open_the_file(run);
        if (step == tried::done && !settled) {
            settled = true;
            if (run.hooks.granted) run.hooks.granted();
            if (!made_meanwhile_by_us(run) || !settle_the_lock(run)) return false;
        }
        if (step == tried::done) step = merge_the_file(run, merge, bytes);
        if (step == tried::done) return true;
        if (step == tried::ended) return false;
        if (run.waits.stop_asked()) return run.end(update_end::stopped);
        if (tries == stale_tries) return run.end(update_end::cannot_open, std::strerror(ESTALE));
    }
}

// The lock is still this run's, asked last before the new bytes go in
// place, where another user could have replaced the lock file meanwhile:
// its name gives the file locked, and the file's name the file read.  A
// lock file replaced lets another run take the lock beside this one; the
// file's name checked too narrows the moment in which the two could still
// cross to the few calls between this look and the rename.
bool lock_still_ours(const save_run& run)
{
    return !run.replaceable || (run.lock.still_named() && still_the_file(run));
}

// How the write ended.
enum class written {
    done,
    ended,         // the update ends: run.result says how
    lock_replaced, // nothing written: 3 to 7 again, under the lock as it is now
};

// 6 and 7, with the ending signals held from before a temporary file can
// exist until the new bytes are the file: none leaves a temporary file or
// half a file behind, and one that came first stops the save.  Once the
// new bytes are in, the lock file takes the file's owner and bits (a run
// refused or failed leaves them as they were).
written write_the_file(save_run& run, const std::string& bytes)
{
    const slow_call watched("a write of");
    held_signals held(run.hooks.hold_signals_once_saved);
    run.waits.hold(&held);
    temp_file temp(run.place.dir.get(), run.sweeps ? &run.lock.file_stat() : nullptr);
    save_choice choice;
    std::string reason;
    const bool replacing = run.current.file.valid();
    written end = written::ended;
    if (!choose_save_way(run.place, run.where, run.current, temp, choice, reason)) {
        run.end(update_end::cannot_write, reason);
    } else if (choice.way == save_way::in_place) {
        if (run.waits.stop_asked())
            run.end(update_end::stopped);
        else if (!lock_still_ours(run))
            end = written::lock_replaced;
        else if (!rewrite_in_place(run.current.file, run.current.st, bytes, choice.why,
                                   choice.times_tell, reason))
            run.end(update_end::cannot_write, reason);
        else
            end = written::done;
    } else {
        switch (put_new_file(
            run.place, run.current, temp, bytes, run.where.fuse, run.waits,
            [&run] { return lock_still_ours(run); }, reason)) {
        case replace_end::done:
            end = written::done;
            break;
        case replace_end::stopped:
            run.end(update_end::stopped);
            break;
        case replace_end::lock_lost:
            end = written::lock_replaced;
            break;
        case replace_end::failed:
            run.end(update_end::cannot_write, reason);
            break;
        }
        temp.remove();
    }
    run.result.signal = run.waits.stopped_by();
    run.waits.hold(nullptr);
    if (end != written::done) return end;
    run.result.end = update_end::written;
    if (replacing) run.lock.follow(run.current.st);
    if (run.hooks.hold_signals_once_saved) held.keep_to_the_end();
    return end;
}

} // namespace

update_result update_config_file(held_name& place, const config_merge& merge,
                                 const update_hooks& hooks)
{
    // Every call of the save may wait on the server, the closes of its
    // files as the run ends included.
    const slow_call watched("a save of");
    save_run run(place, hooks);
    if (!look_at_the_place(run)) {
        tell_server_gone(run);
        return run.result;
    }
    if (hooks.before_lock && !hooks.before_lock()) {
        run.end(update_end::refused);
        return run.result;
    }
    std::string bytes;
    while (take_the_lock(run) && read_the_file(run, merge, bytes) &&
           write_the_file(run, bytes) == written::lock_replaced) {
        if (run.waits.spent()) {
            run.end(update_end::cannot_lock,
                    lock_sentence(lock_outcome::failed, run.place.dir_path,
                                  "its lock file was replaced each time it was locked"));
            break;
        }
    }
    tell_server_gone(run);
    return run.result;
}
