// The save's write where a new file stands for the old one: the new bytes
// go to the temporary file ".NAME.XXXXXX" that choose_save_way made beside
// the file (save_way.h), are flushed to disk, and the temporary file is
// renamed over the file, so that the name gives at every moment either the
// old file or the new one.  A symbolic link that led to the file keeps
// pointing at it; a hard link is split.
#pragma once
#include <functional>
#include <string>

#include "current_file.h"
#include "held_name.h"
#include "temp_file.h"
#include "waits.h"

enum class replace_end {
    done,      // the new bytes are the file
    failed,    // nothing changed; `reason` says why, and no temporary file is left
    stopped,   // the run is to stop (asked once the new bytes are on disk): nothing changed
    lock_lost, // `still_locked` said no: nothing changed
};

// `current` is the file the name gave under the lock (none for a first
// file, which is then put in place only where no file of the name is
// there: never over one that a program taking no lock made meanwhile).
// On a FUSE file system (`fuse`) the old file stays open over the rename.
// `still_locked` is asked last before the rename, once the new bytes are
// on disk, with the temporary file still open.
replace_end put_new_file(const held_name& place, current_file& current, temp_file& temp,
                         const std::string& bytes, bool fuse, run_waits& waits,
                         const std::function<bool()>& still_locked, std::string& reason);
