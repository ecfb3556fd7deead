#include "lease_open.h"

#include "held_open.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>

namespace {

constexpr long pause_ms = 20;

} // namespace

unique_fd open_past_lease(int dir, const std::string& name, int flags, run_waits& waits,
                          mode_t mode)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::seconds(lease_wait_seconds);
    for (;;) {
        unique_fd fd = open_in_held(dir, name, flags | O_NONBLOCK, mode);
        if (fd.valid() || errno != EWOULDBLOCK) return fd;
        if (clock::now() >= deadline) return fd; // errno EWOULDBLOCK
        if (!waits.pause(pause_ms)) {
            errno = waits.stopped() ? EINTR : ETIMEDOUT;
            return fd;
        }
    }
}

std::string lease_kept_reason(int err)
{
    const std::string kept =
        "another machine or program holds a lease on the file (an NFS delegation) and did not "
        "give it back ";
    if (err == ETIMEDOUT)
        return kept + "before the run had waited " + std::to_string(wait_seconds) + " s in all";
    return kept + "within " + std::to_string(lease_wait_seconds) + " s";
}
