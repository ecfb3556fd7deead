// A descriptor that closes itself: one owner, moved, never copied.
#pragma once
#include <cerrno>
#include <unistd.h>

#include "slow_calls.h"

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (errno kept, so a caller can still report the
    // failure that led here) and takes `fd`.
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            const int saved = errno;
            const slow_call watched("a close of"); // on a share, a round trip
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
