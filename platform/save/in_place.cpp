#include "in_place.h"

#include "file_sync.h"
#include "slow_calls.h"
#include "write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t max_saved_old = off_t{16} * 1024 * 1024; // in-place repair copy

// The old contents, for putting back should an in-place rewrite fail: the
// whole of the file open as `fd`, or nothing.  A read that comes short
// with all of the size that `st` gives is the end: on a share, asking
// again to be told so is one more round trip.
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
        if (static_cast<std::size_t>(n) < sizeof buffer && at == st.st_size) return true;
    }
}

// The file's times now, where they can be had.
struct stat stat_of(int fd, const struct stat& known)
{
    struct stat now {};
    return fstat(fd, &now) == 0 ? now : known;
}

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

timespec later(const timespec& a, const timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec) ? a : b;
}

// An NFS client keeps the pages it has cached of a file while its
// modification and change times look the same, and the kernel stamps them
// from a coarse clock: two rewrites within one tick would leave another
// client reading the old bytes at the new size.  So the file is stamped
// with the fine clock, always later than it was before the rewrite; the
// access time is left alone.  Only the owner (or root) may set a time: for
// anyone else, as on any failure, the kernel's own stamp stays, and the
// rewrite, done already, is not failed for it.
void stamp_changed(int fd, const timespec& before)
{
    timespec times[2] = {{0, UTIME_OMIT}, {}};
    if (clock_gettime(CLOCK_REALTIME, &times[1]) != 0) times[1] = before;
    if (times[1].tv_sec < before.tv_sec ||
        (times[1].tv_sec == before.tv_sec && times[1].tv_nsec <= before.tv_nsec)) {
        times[1] = before;
        if (++times[1].tv_nsec == 1000000000L) {
            times[1].tv_nsec = 0;
            ++times[1].tv_sec;
        }
    }
    const int unstamped = futimens(fd, times);
    (void)unstamped;
}

constexpr int change_time_tries = 20;
constexpr long tick_ns = 2L * 1000 * 1000;

// The NFS clients (v3 always, v4 where the server has no change counter)
// tell a changed file by its change time too, which nobody can set and the
// server stamps from its coarse clock: a rewrite within the tick of the
// one before would look like no change.  So, once the bytes are on the
// server, the change time must differ from the one the file had before;
// where it does not yet, the first byte is written again, as it is, after
// a tick, which any writer may do.  False only where the sync fails.
bool sync_visibly(int fd, const std::string& bytes, const struct stat& before)
{
    for (int tries = 1;; ++tries) {
        if (!sync_file(fd)) return false;
        if (bytes.empty() || tries == change_time_tries ||
            !same_time(stat_of(fd, before).st_ctim, before.st_ctim))
            return true;
        timespec tick{0, tick_ns};
        {
            const own_wait ours;
            nanosleep(&tick, nullptr);
        }
        if (pwrite(fd, bytes.data(), 1, 0) != 1) return sync_file(fd);
    }
}

constexpr long grow_pause_ns = 50L * 1000 * 1000;

// A client elsewhere takes a file's size at its open and reads the bytes
// from the server a moment later: bytes that grew in between are cut at
// the size it had, and a door there reads the last line short.  So a file
// that is to grow is made as long as the new bytes first, its old lines
// kept and zeros after them (nothing after line 9 is read), and the new
// bytes are written a pause later, into a file of their size: a read then
// meets at most one of the two steps.  `st` becomes the grown file's.
bool grow_first(int fd, std::size_t size, struct stat& st)
{
    if (st.st_size == 0 || static_cast<off_t>(size) <= st.st_size) return true;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || !sync_file(fd)) return false;
    st = stat_of(fd, st);
    timespec pause{0, grow_pause_ns}; // the whole of it, a signal caught or not
    const own_wait ours;
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    return true;
}

// The new bytes over the old ones from the start, then the file cut to
// their length where that differs.  Not cut first: a write that fails part way (a file size
// limit below the old size, a full disk) then leaves the old bytes beyond
// it, and only the first `changed` bytes need putting back.
bool write_over(int fd, const std::string& bytes, const struct stat& before, bool times_tell,
                std::size_t& changed)
{
    changed = 0;
    struct stat grown = before;
    if (!grow_first(fd, bytes.size(), grown)) return false;
    if (lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, bytes, &changed)) return false;
    // Cut only where the size changes: on a share every call is a round trip.
    if (static_cast<off_t>(bytes.size()) != grown.st_size &&
        ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return false;
    changed = static_cast<std::size_t>(-1); // cut: all of the old file is gone
    if (!times_tell) return sync_file(fd);
    stamp_changed(fd, later(before.st_mtim, grown.st_mtim));
    return sync_visibly(fd, bytes, grown);
}

bool put_back(int fd, const std::string& old, std::size_t changed, const struct stat& st,
              bool times_tell)
{
    if (lseek(fd, 0, SEEK_SET) != 0 ||
        !write_all(fd, std::string_view(old).substr(0, std::min(changed, old.size()))) ||
        ftruncate(fd, static_cast<off_t>(old.size())) != 0)
        return false;
    if (!times_tell) return sync_file(fd);
    // Another client may have read the bytes of the failed write meanwhile.
    const struct stat now = stat_of(fd, st);
    stamp_changed(fd, now.st_mtim);
    return sync_visibly(fd, old, now);
}

} // namespace

bool rewrite_in_place(unique_fd& file, const struct stat& st, const std::string& bytes,
                      const std::string& why, bool times_tell, std::string& reason)
{
    const int fd = file.get();
    std::string old;
    if (!read_old(fd, st, old)) {
        reason = why + ", and its old contents cannot be read to put back, so it is not "
                       "rewritten in place";
        return false;
    }
    // The times only where they tell the change: elsewhere the stat from
    // the open will do, and a stat is a round trip on a share.
    const struct stat before = times_tell ? stat_of(fd, st) : st;
    std::size_t changed = 0;
    if (write_over(fd, bytes, before, times_tell, changed)) {
        if (!close_file(file)) {
            reason = std::strerror(errno);
            return false;
        }
        return true;
    }
    const int write_err = errno;
    const bool restored = put_back(fd, old, changed, st, times_tell);
    reason = std::strerror(write_err);
    if (!restored) reason += not_put_back;
    errno = write_err;
    return false;
}
