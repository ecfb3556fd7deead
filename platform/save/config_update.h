// The save of a configuration file, written once for both programs, as
// one pipeline (config_update.cpp holds it, step by step): the directory
// looked at, the lock taken, the file that the name gives now opened under
// it, the way of writing it decided, the caller's merge read from it, the
// merge's bytes written, the lock given up.  So a change that another
// program wrote since this one last read the file is never undone, and no
// two programs' cycles overlap.  All its waits draw on one budget
// (waits.h), which an ending signal ends at once.
#pragma once
#include <functional>
#include <string>

#include "held_name.h"

// What the caller's merge made of the file.
enum class merge_end {
    merged,  // `bytes` are the file to write
    refused, // nothing is written: `reason` says why, or is empty where the merge told the user
    stale,   // the file's handle went stale while it was read (NFS): nothing told; the
             // file is opened again by its name and the merge asked again
};

// `current`: the file as it is now, open for reading at its start, or -1
// where there is none.
using config_merge = std::function<merge_end(int current, std::string& bytes, std::string& reason)>;

enum class update_end {
    written,      // the merge's bytes are the file
    refused,      // the merge (or the caller before the lock) wrote nothing
    cannot_open,  // the file is there but cannot be opened: `reason` says why
    cannot_lock,  // the lock cannot be had, or its lock file is not trusted: `reason` says why
    cannot_write, // `reason` says why; the file is as it was
    stopped,      // an ending signal (or `stop`) came first; nothing written
};

struct update_result {
    update_end end = update_end::cannot_write;
    std::string reason;
    // For cannot_open, the open that failed: "for reading and writing" or
    // "for reading".
    const char* opening = "for reading and writing";
    // A file system that cannot lock at all, or a mount whose locks stay on
    // this machine (mount_locks.h): the run went on, and this sentence
    // (lock_sentence's, local_lock_sentence's) is for standard error.  For
    // a lock held past the wait: who may hold it (local_lock_fact's, or on
    // a share stopped_holder_fact's).
    std::string note;
    int signal = 0; // stopped by this signal, held meanwhile (0: by `stop`)
    // cannot_lock, cannot_open, cannot_write on a share: its server went
    // away or did not answer, and `reason` says so and what the file holds:
    // "the server went away or did not answer during the save (Bad file
    // descriptor); the file is as it was" (for cannot_lock after "the lock
    // could not be had: "; "as the save left it, perhaps half written: save
    // again once the server answers" where a rewrite in place could not put
    // the old contents back).
    bool server_gone = false;
};

// What a caller adds to an update.
struct update_hooks {
    // Asked at every pause of every wait, and once more before the new
    // bytes are put in place: true ends the update with nothing written.
    bool (*stop)() = nullptr;
    // The caller's last step before the lock is taken (nodefix: the file
    // seen to be readable, its progress text): false ends the update as
    // refused, nothing locked or made.
    std::function<bool()> before_lock;
    // Called once the lock is granted, before anything else is awaited
    // under it (the file's own lock, on a network share).
    void (*granted)() = nullptr;
    // Once the new bytes are the file, the ending signals stay held to the
    // end of the process, and so do crash signals that another process
    // sends, held with them from the start of the write (held_signals.h),
    // so that the run ends as saved; the caller lets them end it with
    // status 0 before anything that may block (end_as_saved_on_signal).
    bool hold_signals_once_saved = false;
    // Where the file system waits on a server (slow_calls.h): the line for
    // a call that keeps the run waiting there begins with `slow_prefix`
    // (none: no line) and names the file as `slow_subject`; it is told by
    // the watcher at once, or handed to `tell_slow_later`.
    std::string slow_prefix, slow_subject;
    void (*tell_slow_later)(const std::string&) = nullptr;
    // A network file system that the directory is taken for ("NFS"): the
    // tests of the rewrite in place, on a file system that is no network
    // one.  Null: the directory's own file system decides.
    const char* taken_for_network = nullptr;
};

// A file not there when looked up (place.found false) is made exclusively,
// never over one that appeared meanwhile; one that appeared is refused
// where it belongs to another user (not this one, not root).  A DOS name
// not there as typed (place.as_typed) is looked up again under the lock: a
// file made meanwhile in another case is the one `place` names from then
// on.  The lock is given up on return.
update_result update_config_file(held_name& place, const config_merge& merge,
                                 const update_hooks& hooks);
