// The DOS stream modes.
// Rules: only regular files count as files; opening never blocks (a FIFO or
// a device is seen for what it is before it is opened, and opened
// non-blocking should it be swapped in meanwhile) and never makes a
// terminal the controlling one.  Nothing here creates a file except the two
// functions whose purpose it is, and both create exclusively, so an
// existing file (or a symbolic link of that name) is never touched.
#include "dos_file.h"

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

// Opens `path` with `flags` (non-blocking) and keeps it only when it is a
// regular file; -1 with errno set otherwise.
int open_regular(const std::string& path, int flags)
{
    int fd;
    do {
        fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    int problem = 0;
    if (fstat(fd, &st) != 0)
        problem = errno;
    else if (S_ISDIR(st.st_mode))
        problem = EISDIR;
    else if (!S_ISREG(st.st_mode))
        problem = EINVAL; // FIFO, device, socket
    if (problem != 0) {
        close(fd);
        errno = problem;
        return -1;
    }
    return fd;
}

} // namespace

bool open_held(const held_name& place, int flags, unique_fd& fd, bool& missing, std::string& reason)
{
    missing = false;
    fd.reset();
    const char* name = place.name.c_str();
    struct stat st;
    if (fstatat(place.dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        missing = errno == ENOENT;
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
    int raw;
    do {
        raw = openat(place.dir.get(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        missing = errno == ENOENT;
        reason = errno == ELOOP ? kind_refused(S_IFLNK) : std::strerror(errno);
        return false;
    }
    unique_fd opened(raw);
    if (fstat(raw, &st) != 0) {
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
    const int fl = fcntl(raw, F_GETFL);
    if (fl < 0 || fcntl(raw, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        reason = std::strerror(errno);
        return false;
    }
    fd = std::move(opened);
    return true;
}

bool can_create_held(const held_name& place, std::string& reason)
{
    const int dir = place.dir.get();
    const char* name = place.name.c_str();
    int raw =
        openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (raw < 0) {
        reason = std::strerror(errno);
        return false;
    }
    unique_fd made(raw);
    // Ours alone: O_EXCL made it.  It is removed only while its name still
    // leads to it, so that no file put there meanwhile is lost.
    struct stat ours, now;
    if (fstat(raw, &ours) == 0 && fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        ours.st_dev == now.st_dev && ours.st_ino == now.st_ino)
        unlinkat(dir, name, 0);
    return true;
}

bool file_readable(const std::string& host_path)
{
    int fd = open_regular(host_path, O_RDONLY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool create_empty_file(const std::string& host_path)
{
    int fd = open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    if (close(fd) != 0 && errno != EINTR) {
        const int saved = errno;
        unlink(host_path.c_str()); // ours: O_EXCL made it
        errno = saved;
        return false;
    }
    return true;
}
