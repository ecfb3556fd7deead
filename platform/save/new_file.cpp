// Replacing a file whole: temporary file, fsync, rename, fsync of the
// directory, all relative to the held directory.
// Rules: the target is the file that the held name gives now (step one);
// it must be a regular file that opens for reading and writing, and it is
// held open, so that the in-place rewrite works on the very file that was
// checked.  The new file gets the old one's owner (where allowed), mode and
// extended attributes: ACLs and user attributes must come over, or the file
// is rewritten in place instead, which keeps them all; other attributes
// (security labels) come over where the system allows.  The in-place
// rewrite runs only with the whole old contents held, to put back should it
// fail.  Every failure removes the temporary file and leaves the old file
// as it was.  The parts are files of their own: the held signals
// (held_signals), the temporary file and its name (temp_file, temp_name),
// the attributes (file_attributes), the rewrite in place (in_place); this
// one opens the target, writes beside it and swaps.
#include "new_file.h"

#include "dos_file.h"
#include "file_attributes.h"
#include "file_sync.h"
#include "held_signals.h"
#include "in_place.h"
#include "temp_file.h"
#include "write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

enum class beside_end {
    written,  // the temporary file holds the new bytes, on disk
    in_place, // no new file can stand for this one: `reason` says why
    failed,
};

// Step two: the new bytes in a temporary file beside the target, with the
// old file's owner, attributes and mode.
beside_end write_beside(const held_name& place, const replace_target& target,
                        const std::string& bytes, temp_file& temp, std::string& reason)
{
    const bool exists = target.file.valid();
    if (!temp.make(place.name)) {
        const int err = errno;
        reason = std::strerror(err);
        if (exists && (err == EACCES || err == EPERM)) {
            reason = "no temporary file can be made beside it (" + reason + ")";
            return beside_end::in_place;
        }
        return beside_end::failed;
    }
    mode_t mode;
    if (exists) {
        give_owner_where_allowed(temp.fd(), target.st.st_uid, target.st.st_gid);
        // Before the mode: setting an ACL sets the group bits, and the
        // old mode then gives the exact old bits back.
        if (!copy_attributes(target.file.get(), temp.fd(), reason)) {
            temp.remove();
            return beside_end::in_place;
        }
        mode = target.st.st_mode & 07777;
    } else {
        mode = 0666 & ~current_umask();
    }
    if (fchmod(temp.fd(), mode) != 0 || !write_all(temp.fd(), bytes) || !sync_file(temp.fd()) ||
        !close_file(temp.file())) {
        reason = std::strerror(errno);
        temp.remove();
        return beside_end::failed;
    }
    return beside_end::written;
}

enum class swap_end {
    done,     // the new file has the name
    in_place, // the name cannot be renamed over: `why` says why
    failed,
};

// A new file under the name, never over one that another program (one
// that takes no lock) made meanwhile: a rename that replaces nothing, or,
// where the file system has none (NFS, CIFS), a second name for the
// temporary file, made only where there is none, and the temporary name
// removed.  Where neither can be done (no hard links either), the rename,
// once no file of the name is seen.
swap_end place_new(const held_name& place, temp_file& temp, std::string& why)
{
    const int dir = place.dir.get();
    const char* from = temp.name().c_str();
    const char* to = place.name.c_str();
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) {
        temp.taken();
        sync_directory(dir);
        return swap_end::done;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP) {
        if (linkat(dir, from, dir, to, 0) == 0) {
            temp.remove();
            sync_directory(dir);
            return swap_end::done;
        }
        err = errno;
        struct stat st {};
        if (err != EEXIST && fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            err = EEXIST; // no hard links here, and a file of the name there now
        } else if (err != EEXIST && errno == ENOENT) {
            if (renameat(dir, from, dir, to) == 0) {
                temp.taken();
                sync_directory(dir);
                return swap_end::done;
            }
            err = errno;
        }
    }
    temp.remove();
    why = err == EEXIST ? "a file of that name was made meanwhile by a program that takes no "
                          "lock, and it is not written over"
                        : std::strerror(err);
    return swap_end::failed;
}

// The target opened again by its held name, where it is still the same file.
bool reopen_same(const held_name& place, replace_target& target)
{
    std::string ignored;
    struct stat now {};
    if (open_held(place, O_RDWR, target.file, ignored) && fstat(target.file.get(), &now) == 0 &&
        now.st_dev == target.st.st_dev && now.st_ino == target.st.st_ino)
        return true;
    target.file.reset();
    return false;
}

// Step three: the temporary file renamed over the target, and the
// directory synced.  The old file is closed first: an NFS client renames a
// target it has open aside before the rename (its "silly rename"), an SMB
// client may unlink it first, and for that moment no node would find the
// file.  Not on FUSE, whose library hides an open target too but learns
// of a close only later: a close just before the rename would race its
// hiding and leave the hidden copy behind (sshfs's .fuse_hidden files).
// A mount point (a single file bound over another) cannot be renamed over,
// nor can another user's file in a sticky directory: the file's own inode
// then takes the new bytes, opened again and checked to be the same file.
swap_end swap_in(const held_name& place, replace_target& target, temp_file& temp, std::string& why)
{
    constexpr long fuse_magic = 0x65735546;
    if (!target.file.valid()) return place_new(place, temp, why);
    struct statfs fs {};
    if (fstatfs(target.file.get(), &fs) != 0 || fs.f_type != fuse_magic) target.file.reset();
    if (renameat(place.dir.get(), temp.name().c_str(), place.dir.get(), place.name.c_str()) == 0) {
        temp.taken();
        sync_directory(place.dir.get());
        return swap_end::done;
    }
    const int err = errno;
    temp.remove();
    why = std::strerror(err);
    if (err != EBUSY && err != EPERM) return swap_end::failed;
    if (!target.file.valid() && !reopen_same(place, target)) {
        why = "it was replaced while it was being written";
        return swap_end::failed;
    }
    why = err == EBUSY
              ? "it is a mount point, which cannot be replaced"
              : "it cannot be replaced in its directory (" + std::string(std::strerror(err)) + ")";
    return swap_end::in_place;
}

} // namespace

bool open_target(const held_name& place, replace_target& target, std::string& reason)
{
    target.file.reset();
    target.write_error = 0;
    if (!open_held(place, O_RDWR, target.file, reason)) {
        if (open_missing()) return true;
        const int err = errno;
        if (err != EACCES && err != EPERM && err != EROFS && err != ETXTBSY) return false;
        if (!open_held(place, O_RDONLY, target.file, reason)) return open_missing();
        target.write_error = err;
    }
    if (fstat(target.file.get(), &target.st) != 0) {
        reason = std::strerror(errno);
        target.file.reset();
        return false;
    }
    return true;
}

replace_end replace_file(const held_name& place, replace_target& target, const std::string& bytes,
                         bool (*stop)(), std::string& reason, int& signal, void (*placed)())
{
    signal = 0;
    if (target.write_error != 0) {
        reason = std::strerror(target.write_error);
        return replace_end::failed;
    }
    held_signals held;
    auto done = [&] {
        if (placed) placed(); // the signals are held until the return
        return replace_end::done;
    };
    auto stopped = [&] {
        signal = held.ending_pending();
        return signal != 0 || (stop != nullptr && stop());
    };
    temp_file temp(place.dir.get());
    std::string why;
    if (target.file.valid() && target.choice.way == save_way::in_place) {
        if (stopped()) return replace_end::stopped;
        return rewrite_in_place(target.file, target.st, bytes, target.choice.why, reason)
                   ? done()
                   : replace_end::failed;
    }
    switch (write_beside(place, target, bytes, temp, why)) {
    case beside_end::failed:
        reason = why;
        return replace_end::failed;
    case beside_end::in_place:
        break;
    case beside_end::written:
        if (stopped()) return replace_end::stopped;
        switch (swap_in(place, target, temp, why)) {
        case swap_end::done:
            return done();
        case swap_end::failed:
            reason = why;
            return replace_end::failed;
        case swap_end::in_place:
            break;
        }
        break;
    }
    if (stopped()) return replace_end::stopped;
    return rewrite_in_place(target.file, target.st, bytes, why, reason) ? done()
                                                                        : replace_end::failed;
}
