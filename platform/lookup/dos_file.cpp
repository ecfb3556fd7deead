// The DOS stream modes.
// Rules: only regular files count as files; opening never blocks (a FIFO or
// a device is seen for what it is before it is opened, and opened
// non-blocking should it be swapped in meanwhile; a lease on a file is
// waited for a few seconds, lease_open.h) and never makes a terminal the
// controlling one.  Nothing here creates a file except the two
// functions whose purpose it is, and both create exclusively, so an
// existing file (or a symbolic link of that name) is never touched.
#include "dos_file.h"

#include "file_sync.h"
#include "held_open.h"
#include "lease_open.h"
#include "slow_calls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char not_regular[] = "it is not a regular file";

// The words for a file of mode `mode` that is not a regular file.
const char* kind_refused(mode_t mode)
{
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISLNK(mode)) return "it was replaced by a symbolic link since it was looked up";
    return not_regular;
}

} // namespace

bool open_held(const held_name& place, int flags, unique_fd& fd, std::string& reason,
               run_waits* waits, struct stat* st_out, unsigned long long* mount)
{
    const slow_call watched("an open of");
    fd.reset();
    const char* name = place.name.c_str();
    struct stat st;
    if (fstatat(place.dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // Told apart before the open: a socket would say "No such device or
    // address", a FIFO could hold the open up.
    if (!S_ISREG(st.st_mode)) {
        reason = kind_refused(st.st_mode);
        errno = EINVAL;
        return false;
    }
    run_waits own_waits;
    unique_fd opened =
        open_past_lease(place.dir.get(), place.name, flags, waits ? *waits : own_waits);
    if (!opened.valid()) {
        const int err = errno;
        reason = err == ELOOP                             ? kind_refused(S_IFLNK)
                 : err == EWOULDBLOCK || err == ETIMEDOUT ? lease_kept_reason(err)
                                                          : std::strerror(err);
        errno = err;
        return false;
    }
    const int raw = opened.get();
    if (!stat_open_file(raw, st, mount)) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) { // swapped since the look above
        reason = kind_refused(st.st_mode);
        errno = EINVAL;
        return false;
    }
    if (place.owner != static_cast<uid_t>(-1) && st.st_uid != place.owner) {
        reason = "it was replaced by a file of another owner since it was looked up";
        errno = EINVAL;
        return false;
    }
    // A regular file, once seen to be one, is read and written blocking.
    if (fcntl(raw, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (st_out) *st_out = st;
    fd = std::move(opened);
    return true;
}

bool readable_held(const held_name& place, std::string& reason)
{
    const slow_call watched("a look at");
    struct stat st;
    if (fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = kind_refused(st.st_mode);
        errno = EINVAL;
        return false;
    }
    if (place.owner != static_cast<uid_t>(-1) && st.st_uid != place.owner) {
        reason = "it was replaced by a file of another owner since it was looked up";
        errno = EINVAL;
        return false;
    }
    if (faccessat(place.dir.get(), place.name.c_str(), R_OK, AT_EACCESS) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// Made exclusively: the descriptor, or not valid with `reason`.
unique_fd make_held(const held_name& place, std::string& reason)
{
    unique_fd fd = open_in_held(place.dir.get(), place.name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd.valid()) reason = std::strerror(errno);
    return fd;
}

// Removes the file made, known by `ours`, only while its name still leads
// to it, so that no file put there meanwhile is lost.
void remove_made(const held_name& place, const struct stat& ours)
{
    struct stat now;
    if (fstatat(place.dir.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        ours.st_dev == now.st_dev && ours.st_ino == now.st_ino)
        unlinkat(place.dir.get(), place.name.c_str(), 0);
}

} // namespace

bool can_create_held(const held_name& place, std::string& reason)
{
    const slow_call watched("a creation of");
    unique_fd made = make_held(place, reason);
    if (!made.valid()) return false;
    // Ours alone: O_EXCL made it.
    struct stat ours;
    if (fstat(made.get(), &ours) == 0) remove_made(place, ours);
    return true;
}

bool create_held(const held_name& place, std::string& reason)
{
    const slow_call watched("a creation of");
    unique_fd made = make_held(place, reason);
    if (!made.valid()) return false;
    struct stat ours;
    const bool known = fstat(made.get(), &ours) == 0;
    if (!close_file(made)) {
        reason = std::strerror(errno);
        if (known) remove_made(place, ours);
        return false;
    }
    return true;
}
