// Making written bytes durable, as every writer of a configuration file
// does it.
#pragma once
#include <sys/types.h>

#include "unique_fd.h"

// fsync, except that a file system without it (EINVAL) is no failure.
bool sync_file(int fd);

// close, where EINTR still means closed (Linux); false with errno set
// where the close reports a failed write (NFS reports them here).
bool close_file(unique_fd& fd);

// The directory's entries made durable after a rename; the rename is
// done whatever this gives, so a directory that cannot be opened or synced
// is not reported.
void sync_directory(int dir);
