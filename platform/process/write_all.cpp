#include "write_all.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

bool write_all(int fd, std::string_view bytes, std::size_t* written)
{
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready = {fd, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            err = errno;
            break;
        }
        err = n == 0 ? EIO : errno;
        break;
    }
    if (written) *written = done;
    if (err == 0) return true;
    errno = err;
    return false;
}
