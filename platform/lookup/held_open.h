// The one way to open a name relative to a held directory: never through
// a link, never as the controlling terminal, close-on-exec, and an open
// cut short by a caught signal (setup's handlers have no SA_RESTART) is
// tried again.
#pragma once
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "unique_fd.h"

// openat(dir, name, flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode),
// again on EINTR; `flags` as the caller needs them (O_PATH for a look-up,
// O_CREAT | O_EXCL for a new file).  Not valid on failure, with errno set.
unique_fd open_in_held(int dir, const std::string& name, int flags, mode_t mode = 0);

// fstat of the open file `fd`, and where `mount` is given the id of the
// mount that it is on (statx), or 0 where the kernel cannot tell.
bool stat_open_file(int fd, struct stat& st, unsigned long long* mount = nullptr);

// fstat of `fd`, a file or directory that a look-up holds.  Where words
// for the watcher of calls that wait on a server are set and it is not
// running yet (slow_calls.h), asked first of what the kernel already
// knows; on a file system that waits on a server the watcher starts then,
// before the server is asked.  A local disk costs the one call, as fstat.
bool look_at_held(int fd, struct stat& st);

// Whether the open file `fd` is itself the root of a mount (a single file
// bound over another), where the kernel says so; for when mount ids are
// unknown, as under an emulator that passes no mount id on.
bool is_mount_root(int fd);
