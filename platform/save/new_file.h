// Replacing a file whole, so that it is at every moment either the old
// file or the new one, in named steps on its held name (held_name.h):
// open the target, write the new bytes beside it, then swap them in or,
// where no swap can be done, rewrite it in place.
// The new bytes go to a temporary file ".NAME.XXXXXX" in the held
// directory, which is flushed to disk and renamed over the old file; the
// old file's owner (where allowed), mode and extended attributes are kept,
// and a symbolic link that led to it keeps pointing at it.  A file that
// exists but cannot be opened for writing is not replaced.  The file is
// rewritten in place only where no rename can do (a directory that takes
// no new file, another user's file in a sticky directory, a mount point,
// attributes that a new file cannot take), and only with its whole old
// contents held, which a failed write puts back.
// Reasons in plain words (platform/README.md); a failed rewrite in place
// whose old bytes could not be put back ends in "; the old contents could
// not be put back".
#pragma once
#include <string>
#include <sys/stat.h>

#include "held_name.h"
#include "save_way.h"

// The file to be replaced, as its name gives it now.
struct replace_target {
    unique_fd file;     // not valid where none is there
    struct stat st {};  // the file's, where it is there
    int write_error{0}; // why it opened for reading only (a read-only file), or 0
    // How an existing file is written (save_way.h): the caller's choice;
    // in_place skips the temporary file altogether.
    save_choice choice;
};

// Step one: the file of the held name as it is now, opened for reading
// and writing (the proof that it may be written), or none where nothing of
// that name is there.  A file that opens for reading only is read as it
// is, and the replacement then fails with the reason (a read-only file is
// never replaced).  False with `reason` for anything else.
bool open_target(const held_name& place, replace_target& target, std::string& reason);

enum class replace_end {
    done,    // the new bytes are the file
    failed,  // nothing changed; `reason` says why
    stopped, // an ending signal (or `stop`) came first: nothing changed
};

// The new bytes beside the target, then swapped in or written over it in
// place; a new file gets 0666 less the umask.  Ending signals (held_signals.h)
// are held until the new bytes are the file, so none leaves a temporary file
// or half a file: one that comes first stops the call (`signal` names it; it
// is delivered on return; `stop` is asked at the same point), and a file size
// limit fails with EFBIG.  Once renamed the call succeeds.  `placed` is called
// as soon as the new bytes are the file, signals still held, so that a caller
// ended by a signal can make its status say that it saved.
replace_end replace_file(const held_name& place, replace_target& target, const std::string& bytes,
                         bool (*stop)(), std::string& reason, int& signal,
                         void (*placed)() = nullptr);
