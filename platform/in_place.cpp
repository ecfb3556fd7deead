#include "in_place.h"

#include "file_sync.h"
#include "write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

constexpr off_t max_saved_old = off_t{16} * 1024 * 1024; // in-place repair copy

// The old contents, for putting back should an in-place rewrite fail: the
// whole of the file open as `fd`, or nothing.
bool read_old(int fd, const struct stat& st, std::string& old)
{
    if (st.st_size > max_saved_old) return false;
    old.clear();
    char buffer[4096];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 ||
            old.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(max_saved_old))
            return false;
        if (n == 0) return true;
        old.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// The new bytes over the old ones from the start, then the file cut to
// their length.  Not cut first: a write that fails part way (a file size
// limit below the old size, a full disk) then leaves the old bytes beyond
// it, and only the first `changed` bytes need putting back.
bool write_over(int fd, const std::string& bytes, std::size_t& changed)
{
    changed = 0;
    if (lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, bytes, &changed)) return false;
    if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return false;
    changed = static_cast<std::size_t>(-1); // cut: all of the old file is gone
    return sync_file(fd);
}

bool put_back(int fd, const std::string& old, std::size_t changed)
{
    return lseek(fd, 0, SEEK_SET) == 0 &&
           write_all(fd, std::string_view(old).substr(0, std::min(changed, old.size()))) &&
           ftruncate(fd, static_cast<off_t>(old.size())) == 0 && sync_file(fd);
}

} // namespace

bool rewrite_in_place(unique_fd& file, const struct stat& st, const std::string& bytes,
                      const std::string& why, std::string& reason)
{
    const int fd = file.get();
    std::string old;
    if (!read_old(fd, st, old)) {
        reason = why + ", and its old contents cannot be read to put back, so it is not "
                       "rewritten in place";
        return false;
    }
    std::size_t changed = 0;
    if (write_over(fd, bytes, changed)) {
        if (!close_file(file)) {
            reason = std::strerror(errno);
            return false;
        }
        return true;
    }
    const int write_err = errno;
    const bool restored = put_back(fd, old, changed);
    reason = std::strerror(write_err);
    if (!restored) reason += "; the old contents could not be put back";
    return false;
}
