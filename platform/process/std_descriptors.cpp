#include "std_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool open_standard_descriptors()
{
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
