// The read, change and write of a configuration file, written once for
// both programs: under the lock, the file that the held name gives now is
// opened, handed to the caller's merge to be read, and replaced whole by
// the bytes that the merge makes (atomic_file.h).  So a change that another
// program wrote since this one last read the file is never undone, and no
// two programs' cycles overlap.  Where the file is rewritten in place
// (save_way.h: a network file system), the file itself is locked too
// before it is read, so that the read is of the server's current file.
#pragma once
#include <functional>
#include <string>

#include "held_name.h"
#include "save_way.h"

// `current`: the file as it is now, open for reading at its start, or -1
// where there is none.  Returns false to write nothing: `reason` then says
// why, or is left empty where the merge has told the user itself.  A read
// of `current` that fails with ESTALE returns false with `reason` empty
// and errno ESTALE, having told nothing: the file is then opened again by
// its name and the merge called again (stale_retry.h).
using config_merge = std::function<bool(int current, std::string& bytes, std::string& reason)>;

enum class update_end {
    written,      // the merge's bytes are the file
    refused,      // the merge wrote nothing
    cannot_open,  // the file is there but cannot be opened: `reason` says why
    cannot_lock,  // the lock cannot be had: `reason` says why
    cannot_write, // `reason` says why; the file is as it was
    stopped,      // an ending signal (or `stop`) came first; nothing written
};

struct update_result {
    update_end end = update_end::cannot_write;
    std::string reason;
    // A file system that cannot lock at all, or a mount whose locks stay on
    // this machine (mount_locks.h): the run went on, and this sentence
    // (lock_sentence's, local_lock_sentence's) is for standard error.
    std::string note;
    int signal = 0; // stopped by this signal (0: by `stop`)
};

// What a caller may add to an update.
struct update_hooks {
    // Asked during the wait for the lock and before the swap, where given:
    // true ends the update with nothing written.
    bool (*stop)() = nullptr;
    // Called once the lock is granted, before anything else is awaited
    // under it (the file's own lock, on a network share).
    void (*granted)() = nullptr;
    // Called once the new bytes are the file, ending signals still held
    // (replace_file's `placed`).
    void (*placed)() = nullptr;
    // How an existing file is written, where the caller decides (the tests
    // of the rewrite in place, on a file system that is no network one);
    // null: choose_save_way decides, by the file's file system.
    const save_choice* way = nullptr;
};

// A file not there when looked up (place.found false) is made exclusively,
// never over one that appeared meanwhile; one that appeared is refused
// where it belongs to another user (not this one, not root).  A DOS name
// not there as typed (place.as_typed) is looked up again under the lock: a
// file made meanwhile in another case is the one `place` names from then
// on.  The lock is given up on return.
update_result update_config_file(held_name& place, const config_merge& merge,
                                 const update_hooks& hooks);
