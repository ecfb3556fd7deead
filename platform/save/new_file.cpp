#include "new_file.h"

#include "file_sync.h"
#include "write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new file under the name, never over one that another program (one
// that takes no lock) made meanwhile: a rename that replaces nothing, or,
// where the file system has none (NFS, CIFS), a second name for the
// temporary file, made only where there is none, and the temporary name
// removed.  Where neither can be done (no hard links either), the rename,
// once no file of the name is seen.
bool place_new(const held_name& place, temp_file& temp, std::string& reason)
{
    const int dir = place.dir.get();
    const char* from = temp.name().c_str();
    const char* to = place.name.c_str();
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) {
        temp.taken();
        return true;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP) {
        if (linkat(dir, from, dir, to, 0) == 0) {
            temp.remove();
            return true;
        }
        err = errno;
        struct stat st {};
        if (err != EEXIST && fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            err = EEXIST; // no hard links here, and a file of the name there now
        } else if (err != EEXIST && errno == ENOENT) {
            if (renameat(dir, from, dir, to) == 0) {
                temp.taken();
                return true;
            }
            err = errno;
        }
    }
    temp.remove();
    reason = err == EEXIST ? "a file of that name was made meanwhile by a program that takes no "
                             "lock, and it is not written over"
                           : std::strerror(err);
    return false;
}

// The temporary file renamed over the file.  The old file is closed
// first: an NFS client renames a target it has open aside before the
// rename (its "silly rename"), an SMB client may unlink it first, and for
// that moment no node would find the file.  Not on FUSE, whose library
// hides an open target too but learns of a close only later: a close just
// before the rename would race its hiding and leave the hidden copy behind
// (sshfs's .fuse_hidden files).
bool rename_over(const held_name& place, current_file& current, temp_file& temp, bool fuse,
                 std::string& reason)
{
    if (!fuse) current.file.reset();
    if (renameat(place.dir.get(), temp.name().c_str(), place.dir.get(), place.name.c_str()) == 0) {
        temp.taken();
        return true;
    }
    reason = std::strerror(errno);
    temp.remove();
    return false;
}

} // namespace

replace_end put_new_file(const held_name& place, current_file& current, temp_file& temp,
                         const std::string& bytes, bool fuse, run_waits& waits,
                         const std::function<bool()>& still_locked, std::string& reason)
{
    if (!write_all(temp.fd(), bytes) || !sync_file(temp.fd())) {
        reason = std::strerror(errno);
        temp.remove();
        return replace_end::failed;
    }
    if (waits.stop_asked()) return replace_end::stopped;
    // Open still, so that its removal can tell it from a file that another
    // run, which had the lock beside this one, has made under the name.
    if (!still_locked()) return replace_end::lock_lost;
    if (!close_file(temp.file())) {
        reason = std::strerror(errno);
        temp.remove();
        return replace_end::failed;
    }
    const bool placed = current.file.valid() ? rename_over(place, current, temp, fuse, reason)
                                             : place_new(place, temp, reason);
    if (!placed) return replace_end::failed;
    // The directory's entries on disk; the rename is done whatever this gives.
    sync_directory(place.dir.get());
    return replace_end::done;
}
