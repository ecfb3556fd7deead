// Opening files the way the DOS stream modes did, on held names
// (held_name.h): in the held directory, by the file's name there, never
// through a link, and only where it is a regular file.
#pragma once
#include <cerrno>
#include <string>

#include "held_name.h"
#include "waits.h"

#include <sys/stat.h>

// "r" (O_RDONLY) or "r+" (O_RDWR) on the held file as it is now.  True
// with `fd` open (blocking, close-on-exec), and where asked its stat and
// the id of its mount (held_open.h).  False with `reason` in plain words
// and errno ENOENT where nothing of that name is there (see open_missing);
// else "it is a directory", "it is not a regular file" (a FIFO, a device,
// a socket), "it was replaced by a symbolic link since it was looked up",
// "it was replaced by a file of another owner since it was looked up"
// (errno EINVAL for these), lease_kept_reason()'s (a lease held past its
// wait: errno EWOULDBLOCK or ETIMEDOUT), or strerror's text with errno
// (EINTR: `waits` was stopped).  A lease is waited for within `waits`,
// the run's budget, or a budget of its own where none is given.  Never
// blocks, never creates, never takes a terminal as the controlling one.
bool open_held(const held_name& place, int flags, unique_fd& fd, std::string& reason,
               run_waits* waits = nullptr, struct stat* st = nullptr,
               unsigned long long* mount = nullptr);

// The test of "r" without the open: the held file as it is now is a
// regular file that this user may read, in the words open_held gives (and
// errno ENOENT where nothing of that name is there).
bool readable_held(const held_name& place, std::string& reason);

// After a failed open_held: nothing of that name was there.
inline bool open_missing()
{
    return errno == ENOENT;
}

// The name test of the prompt for a file that is not there: true when a
// file of that name can be made in the held directory.  It is created
// exclusively and removed again, so an existing file is never touched.
// The mode is 0666 less the umask.  False with `reason` in plain words.
bool can_create_held(const held_name& place, std::string& reason);

// "a+" for a file that is not there: made empty in the held directory,
// exclusively, so that an existing file is never emptied.  The mode is
// 0666 less the umask.  False with `reason` in plain words ("File exists").
bool create_held(const held_name& place, std::string& reason);
