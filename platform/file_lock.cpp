#include "file_lock.h"

#include "host_path.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr double wait_seconds = 10;

double now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

dir_lock::~dir_lock()
{
    release();
}

dir_lock::dir_lock(dir_lock&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

dir_lock& dir_lock::operator=(dir_lock&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void dir_lock::release()
{
    if (fd_ >= 0) {
        // Closing the descriptor drops the flock.
        ::close(fd_);
        fd_ = -1;
    }
}

bool lock_config_dir(const std::string& host_path, dir_lock& lock, std::string& error)
{
    lock.release();
    const std::string dir = directory_of(host_path);
    // Messages name the directory whole: "." would tell a log nothing.
    const std::string shown = absolute_path(dir);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot lock " + shown + ": " + std::strerror(errno);
        return false;
    }
    const double deadline = now_seconds() + wait_seconds;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            error = "cannot lock " + shown + ": " + std::strerror(err);
            return false;
        }
        if (now_seconds() >= deadline) {
            ::close(fd);
            error = "another program holds the lock on " + shown + "; try again later";
            return false;
        }
        // Polling keeps the wait bounded without timers or signals.
        timespec pause{0, 20L * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    lock.fd_ = fd;
    return true;
}
