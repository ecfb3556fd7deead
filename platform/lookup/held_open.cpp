#include "held_open.h"

#include <cerrno>

unique_fd open_in_held(int dir, const std::string& name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return unique_fd(fd);
}
