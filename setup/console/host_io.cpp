// Input waits; see host_io.h.
#include "host_io.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "key_decoder.h"
#include "run_end.h"

int wait_for_byte(int fd, int timeout_ms, bool& resized)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {run_signal_fd(), POLLIN, 0}};
        int n = poll(fds, run_signal_fd() >= 0 ? 2 : 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return byte_end;
        if (n == 0) return byte_none;
        if (fds[1].revents & POLLIN) {
            int sig = run_take_signal();
            if (sig == SIGWINCH) {
                resized = true;
                return byte_none;
            }
            if (sig != 0) run_end_signal(sig);
            continue;
        }
        unsigned char b;
        ssize_t r = read(fd, &b, 1);
        if (r == 1) return b;
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return byte_end;
    }
}
