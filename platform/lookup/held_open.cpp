#include "held_open.h"

#include "mount_locks.h"
#include "slow_calls.h"

#include <cerrno>
#include <sys/sysmacros.h>

unique_fd open_in_held(int dir, const std::string& name, int flags, mode_t mode)
{
    int fd;
    do {
        const slow_call watched("an open of");
        fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return unique_fd(fd);
}

namespace {

struct stat stat_of(const struct statx& sx)
{
    struct stat st {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {static_cast<time_t>(sx.stx_atime.tv_sec),
                  static_cast<long>(sx.stx_atime.tv_nsec)};
    st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec),
                  static_cast<long>(sx.stx_mtime.tv_nsec)};
    st.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec),
                  static_cast<long>(sx.stx_ctime.tv_nsec)};
    return st;
}

// The mount last found on no file system that waits, so that a walk
// through it reads the mount table once.
unsigned long long local_mount = 0;

} // namespace

bool stat_open_file(int fd, struct stat& st, unsigned long long* mount)
{
    if (mount == nullptr) return fstat(fd, &st) == 0;
    *mount = 0;
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
        return fstat(fd, &st) == 0;
    st = stat_of(sx);
    if ((sx.stx_mask & STATX_MNT_ID) != 0) *mount = sx.stx_mnt_id;
    return true;
}

bool look_at_held(int fd, struct stat& st)
{
    if (!slow_calls_to_watch()) {
        const slow_call watched("a look at");
        return fstat(fd, &st) == 0;
    }
    // What the kernel has already: no question to a server yet.
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BASIC_STATS | STATX_MNT_ID, &sx) !=
        0)
        return fstat(fd, &st) == 0;
    st = stat_of(sx);
    // Every file system that waits on a server has a device of its own
    // with major number 0; a disk's device is never one, and its mount
    // table is never read.
    const unsigned long long id = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
    if (sx.stx_dev_major != 0 || (id != 0 && id == local_mount)) return true;
    mount_entry m;
    if (!mount_of(id, sx.stx_dev_major, sx.stx_dev_minor, m) || !mount_waits_on_server(m)) {
        local_mount = id;
        return true;
    }
    watch_named_slow_calls();
    // Asked of the server now, as the look-up asks it elsewhere.
    const slow_call watched("a look at");
    return fstat(fd, &st) == 0;
}

bool is_mount_root(int fd)
{
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, 0, &sx) != 0) return false;
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}
