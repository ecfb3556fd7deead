#include "lease_open.h"

#include "held_open.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>

namespace {

constexpr long pause_ms = 20;

} // namespace

unique_fd open_past_lease(int dir, const std::string& name, int flags, mode_t mode)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::seconds(lease_wait_seconds);
    for (;;) {
        unique_fd fd = open_in_held(dir, name, flags | O_NONBLOCK, mode);
        if (fd.valid() || errno != EWOULDBLOCK || clock::now() >= deadline) return fd;
        // A caught signal cuts the pause short and is acted on by the
        // caller once the open is done; a held one waits for it anyway.
        timespec pause{0, pause_ms * 1000 * 1000};
        nanosleep(&pause, nullptr);
        errno = EWOULDBLOCK;
    }
}

std::string lease_kept_reason()
{
    return "another machine or program holds a lease on the file (an NFS delegation) and did "
           "not give it back within " +
           std::to_string(lease_wait_seconds) + " s";
}
