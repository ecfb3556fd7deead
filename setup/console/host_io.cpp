// Input waits; see host_io.h.
#include "host_io.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "keys.h"
#include "run_end.h"

namespace {

bool ending_signal_caught()
{
    const int sig = run_take_signal();
    return sig != 0 && sig != SIGWINCH;
}

} // namespace

int key_of_end(const input_byte& b)
{
    switch (b.what) {
    case input_byte::kind::failed:
        return key_read_failed;
    case input_byte::kind::signalled:
        return key_signal;
    default:
        return key_ended;
    }
}

input_byte wait_for_byte(int fd, int timeout_ms, bool& resized)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {run_signal_fd(), POLLIN, 0}};
        int n = poll(fds, run_signal_fd() >= 0 ? 2 : 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {input_byte::kind::failed, 0, errno};
        if (n == 0) return {};
        if (fds[1].revents & POLLIN) {
            int sig = run_take_signal();
            if (sig == SIGWINCH) {
                resized = true;
                return {};
            }
            if (sig != 0) return {input_byte::kind::signalled, 0, 0};
            continue;
        }
        unsigned char b;
        ssize_t r = read(fd, &b, 1);
        if (r == 1) return input_byte::of(b);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        const input_byte end = r < 0 ? input_byte{input_byte::kind::failed, 0, errno}
                                     : input_byte{input_byte::kind::ended, 0, 0};
        // A signal that came with the end (a caller that ends both at
        // once) was caught by now: it, not the end, ends the run.
        return ending_signal_caught() ? input_byte{input_byte::kind::signalled, 0, 0} : end;
    }
}

bool wait_unless_signalled(int ms)
{
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(ms);
    // Once a signal has been taken, the run is ending.
    if (run_caught_signal() != 0) return false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0) return true;
        pollfd signals = {run_signal_fd(), POLLIN, 0};
        const int n = poll(&signals, run_signal_fd() >= 0 ? 1 : 0, static_cast<int>(left));
        if (n > 0) return false;
        if (n < 0 && errno != EINTR) return true;
    }
}
