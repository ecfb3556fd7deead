// Opening a file that another holds a lease on.  The opens here are
// non-blocking, so that a FIFO put in a file's place never holds a run up;
// but a non-blocking open of a regular file under a lease that it breaks
// (an NFS delegation that the kernel's NFS server gave a client, samba's
// oplocks on its own disk, another program's F_SETLEASE) fails at once
// with EWOULDBLOCK, where a blocking one would wait for the lease to be
// given back.  The first try starts the lease's break; later ones succeed
// once it is given back.  Staying non-blocking throughout, a FIFO swapped
// in between two tries is never opened blocking.
#pragma once
#include <string>
#include <sys/types.h>

#include "unique_fd.h"
#include "waits.h"

// How long a lease is waited for, at most: a client gives back a
// delegation in a moment; the kernel's own limit (lease-break-time, 45 s
// by default) is far too long for a door's node.
constexpr int lease_wait_seconds = 5;

// open_in_held(dir, name, flags | O_NONBLOCK, mode), tried again every
// 20 ms while it fails with EWOULDBLOCK, for up to lease_wait_seconds and
// never past the run's budget (`waits`).  Not valid on failure, with errno
// set: EWOULDBLOCK where the lease was kept its whole wait, ETIMEDOUT where
// the run's budget ran out first, EINTR where the run is to stop.
unique_fd open_past_lease(int dir, const std::string& name, int flags, run_waits& waits,
                          mode_t mode = 0);

// The plain words for an open that open_past_lease failed with `err`
// (EWOULDBLOCK or ETIMEDOUT): "another machine or program holds a lease on
// the file (an NFS delegation) and did not give it back within 5 s", or
// "... before the run had waited 10 s in all".
std::string lease_kept_reason(int err);
