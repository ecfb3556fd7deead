#include "std_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

bool open_standard_descriptors()
{
    // One call asks about all three: a closed one answers POLLNVAL.
    pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(fds, 3, 0) >= 0 && (fds[0].revents | fds[1].revents | fds[2].revents) == 0)
        return true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd < 0) return false;
        if (null_fd != fd) { // a lower one was free after all
            bool moved = dup2(null_fd, fd) == fd;
            close(null_fd);
            if (!moved) return false;
        }
    }
    return true;
}
