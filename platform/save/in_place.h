// Rewriting a file in place, where no new file can stand for it: only
// with its whole old contents held, which a failed write puts back.
#pragma once
#include <string>
#include <sys/stat.h>

#include "unique_fd.h"

// The new bytes over the file open as `file` (read and write; `st` its
// stat), from offset 0 (a file that grows is made that long first, and
// written a pause later), then the file cut to their length where that
// differs, and synced; the file is closed on success.  With `times_tell`
// its modification time is set from the fine clock and later than before
// (the access time kept; left to the kernel where this user may not set
// it), and its change time seen to move.  `why` says why no rename was
// done, for the refusal of a file whose old contents cannot be read to put
// back (over 16 MiB, or unreadable).  False with `reason`: strerror's
// text, with "; the old contents could not be put back" where that failed
// too.
bool rewrite_in_place(unique_fd& file, const struct stat& st, const std::string& bytes,
                      const std::string& why, bool times_tell, std::string& reason);

// What the reason of a failed rewrite adds where the old contents are not
// back; errno is then the write's error still.
constexpr const char* not_put_back = "; the old contents could not be put back";
