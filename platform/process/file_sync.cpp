#include "file_sync.h"

#include "held_open.h"

#include <cerrno>
#include <unistd.h>

bool sync_file(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL;
}

bool close_file(unique_fd& fd)
{
    return close(fd.release()) == 0 || errno == EINTR;
}

void sync_directory(int dir)
{
    unique_fd fd = open_in_held(dir, ".", O_RDONLY | O_DIRECTORY);
    if (fd.valid()) fsync(fd.get()); // NOLINT(bugprone-unused-return-value): the rename is done
}
