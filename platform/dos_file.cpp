// The DOS stream modes on host paths.
// Rules: only regular files count as files; opening never blocks (a FIFO or
// a device is opened non-blocking, seen for what it is and closed again) and
// never makes a terminal the controlling one.  Nothing here creates a file
// except the two functions whose purpose it is, and both create exclusively,
// so an existing file (or a symbolic link of that name) is never touched.
#include "dos_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// A regular file, once seen to be one, is read and written blocking.
int open_regular_blocking(const std::string& path, int flags)
{
    int fd = open_regular(path, flags);
    if (fd < 0) return -1;
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

int open_existing_rw(const std::string& host_path)
{
    return open_regular_blocking(host_path, O_RDWR);
}

int open_existing_read(const std::string& host_path)
{
    return open_regular_blocking(host_path, O_RDONLY);
}

bool file_readable(const std::string& host_path)
{
    int fd = open_regular(host_path, O_RDONLY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool can_create_file(const std::string& host_path)
{
    int fd = open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    close(fd);
    // Ours alone: O_EXCL made it, so removing it loses nothing of anyone's.
    unlink(host_path.c_str());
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
