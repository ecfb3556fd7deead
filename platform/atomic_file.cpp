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
// as it was.
#include "atomic_file.h"

#include "dos_file.h"
#include "write_all.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr off_t max_saved_old = off_t{16} * 1024 * 1024; // in-place repair copy

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// fsync, except that a file system without it (EINVAL) is no failure.
bool sync_file(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL;
}

// close, where EINTR still means closed (Linux) and the data is synced.
bool close_file(unique_fd& fd)
{
    return close(fd.release()) == 0 || errno == EINTR;
}

mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Holds the ending signals and SIGXFSZ back for its lifetime.  A SIGXFSZ
// raised meanwhile by a write beyond RLIMIT_FSIZE is taken off again (the
// write reports EFBIG); an ending signal stays pending and is delivered
// when the old mask comes back.
class held_signals {
public:
    held_signals()
    {
        sigemptyset(&held_);
        for (int sig : ending_signals) sigaddset(&held_, sig);
        sigaddset(&held_, SIGXFSZ);
        sigset_t pending;
        sigemptyset(&pending);
        active_ = sigprocmask(SIG_BLOCK, &held_, &old_) == 0;
        take_xfsz_ = active_ && !sigismember(&old_, SIGXFSZ) && sigpending(&pending) == 0 &&
                     !sigismember(&pending, SIGXFSZ);
    }
    ~held_signals()
    {
        const int saved = errno;
        if (take_xfsz_) {
            sigset_t pending, only;
            sigemptyset(&pending);
            sigemptyset(&only);
            sigaddset(&only, SIGXFSZ);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
                struct timespec now = {0, 0};
                sigtimedwait(&only, nullptr, &now);
            }
        }
        if (active_) sigprocmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;

    // An ending signal that came while held (and that the caller had not
    // blocked itself), or 0.
    int ending_pending() const
    {
        sigset_t pending;
        sigemptyset(&pending);
        if (!active_ || sigpending(&pending) != 0) return 0;
        for (int sig : ending_signals)
            if (sigismember(&pending, sig) && !sigismember(&old_, sig)) return sig;
        return 0;
    }

private:
    sigset_t held_;
    sigset_t old_;
    bool active_ = false;
    bool take_xfsz_ = false;
};

// The temporary file's name: ".NAME.XXXXXX" beside the target, NAME cut
// (at a UTF-8 character boundary) so that the whole fits NAME_MAX.
std::string temp_name(const std::string& target)
{
    std::string name = target;
    const std::size_t room = NAME_MAX - 8;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        struct timespec now = {0, 0};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix =
            static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16);
        for (unsigned char& r : random) {
            r = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
        }
    }
    std::string out = "." + name + ".";
    for (unsigned char r : random) out += letters[r % (sizeof letters - 1)];
    return out;
}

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
    if (lseek(fd, 0, SEEK_SET) != 0 || write_all(fd, bytes, &changed) != 0) return false;
    if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return false;
    changed = static_cast<std::size_t>(-1); // cut: all of the old file is gone
    return sync_file(fd);
}

bool put_back(int fd, const std::string& old, std::size_t changed)
{
    return lseek(fd, 0, SEEK_SET) == 0 &&
           write_all(fd, std::string_view(old).substr(0, std::min(changed, old.size()))) == 0 &&
           ftruncate(fd, static_cast<off_t>(old.size())) == 0 && sync_file(fd);
}

// Rewrites the target in place: only with the whole old contents held,
// which a failed write puts back.  `why` says why no rename was done, for
// the refusal.
bool rewrite_in_place(replace_target& target, const std::string& bytes, const std::string& why,
                      std::string& reason)
{
    const int fd = target.file.get();
    std::string old;
    if (!read_old(fd, target.st, old)) {
        reason = why + ", and its old contents cannot be read to put back, so it is not "
                       "rewritten in place";
        return false;
    }
    std::size_t changed = 0;
    if (write_over(fd, bytes, changed)) {
        if (!close_file(target.file)) {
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

// The value of one extended attribute; false with errno set.
bool get_attribute(int fd, const char* name, std::vector<char>& value)
{
    for (;;) {
        ssize_t n = fgetxattr(fd, name, nullptr, 0);
        if (n < 0) return false;
        value.resize(static_cast<std::size_t>(n));
        n = fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) // grown meanwhile: ask again
            return false;
    }
}

bool list_attributes(int fd, std::vector<char>& names)
{
    for (;;) {
        ssize_t n = flistxattr(fd, nullptr, 0);
        if (n < 0) return false;
        names.resize(static_cast<std::size_t>(n));
        n = flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

bool unsupported(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP;
}

const char acl_name[] = "system.posix_acl_access";

// Who may read or change the file (ACLs, in system.*) and what users
// attached to it (user.*) must not change silently.  Security labels and
// the like are set by the system's own rules and are kept where it allows.
bool must_keep(const std::string& name)
{
    return name.compare(0, 5, "user.") == 0 || name.compare(0, 7, "system.") == 0;
}

// The old file's extended attributes onto the new one, which then holds
// exactly the old ACL: one inherited from the directory's default ACL is
// taken off again where the old file had none.  False, with `reason`,
// where one that must be kept cannot come over.
bool copy_attributes(int from, int to, std::string& reason)
{
    std::vector<char> names;
    if (!list_attributes(from, names)) {
        if (unsupported(errno)) return true; // nothing to keep
        reason =
            std::string("its extended attributes cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    bool had_acl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(&names[at]);
        at += name.size() + 1;
        if (name.empty()) continue;
        if (name == acl_name) had_acl = true;
        const bool required = must_keep(name);
        if (!get_attribute(from, name.c_str(), value)) {
            if (errno == ENODATA) // removed meanwhile
                continue;
            if (!required) continue;
            reason =
                "its extended attribute " + name + " cannot be read (" + std::strerror(errno) + ")";
            return false;
        }
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && required) {
            reason = "its extended attribute " + name + " cannot be set on a new file (" +
                     std::strerror(errno) + ")";
            return false;
        }
    }
    if (!had_acl && fremovexattr(to, acl_name) != 0 && errno != ENODATA && !unsupported(errno)) {
        reason = std::string("a new file's inherited access control list cannot be taken off (") +
                 std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// A temporary file in the held directory, removed again unless kept.
class temp_file {
public:
    explicit temp_file(int dir) : dir_(dir) {}
    ~temp_file() { remove(); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    // Made exclusively, mode 0600 until the old mode is set; false with errno set.
    bool make(const std::string& target)
    {
        for (int tries = 0; tries < 100; ++tries) {
            std::string name = temp_name(target);
            int raw = openat(dir_, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
            if (raw >= 0) {
                fd_.reset(raw);
                name_ = name;
                return true;
            }
            if (errno != EEXIST && errno != EINTR) return false;
        }
        errno = EEXIST;
        return false;
    }
    int fd() const { return fd_.get(); }
    unique_fd& file() { return fd_; }
    const std::string& name() const { return name_; }
    // The rename took it: nothing left to remove.
    void taken() { name_.clear(); }
    void remove()
    {
        fd_.reset();
        if (!name_.empty()) {
            const int saved = errno;
            unlinkat(dir_, name_.c_str(), 0);
            errno = saved;
            name_.clear();
        }
    }

private:
    int dir_;
    unique_fd fd_;
    std::string name_;
};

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
        // Owner first: a later fchown by a non-root user would clear the
        // set-id bits that fchmod puts back.  Not being allowed is no fault.
        if (fchown(temp.fd(), target.st.st_uid, target.st.st_gid) != 0 &&
            fchown(temp.fd(), static_cast<uid_t>(-1), target.st.st_gid) != 0) {
        }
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
    if (fchmod(temp.fd(), mode) != 0 || write_all(temp.fd(), bytes) != 0 || !sync_file(temp.fd()) ||
        !close_file(temp.file())) {
        reason = std::strerror(errno);
        temp.remove();
        return beside_end::failed;
    }
    return beside_end::written;
}

// The directory's entry made durable; the rename is done whatever this
// gives, so a directory that cannot be opened or synced is not reported.
void sync_directory(int dir)
{
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd); // NOLINT(bugprone-unused-return-value): the rename is done
        close(fd);
    }
}

enum class swap_end {
    done,     // the new file has the name
    in_place, // the name cannot be renamed over: `why` says why
    failed,
};

// The target opened again by its held name, where it is still the same file.
bool reopen_same(const held_name& place, replace_target& target)
{
    bool missing = false;
    std::string ignored;
    struct stat now {};
    if (open_held(place, O_RDWR, target.file, missing, ignored) &&
        fstat(target.file.get(), &now) == 0 && now.st_dev == target.st.st_dev &&
        now.st_ino == target.st.st_ino)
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
    const bool was_there = target.file.valid();
    struct statfs fs {};
    if (was_there && (fstatfs(target.file.get(), &fs) != 0 || fs.f_type != fuse_magic))
        target.file.reset();
    if (renameat(place.dir.get(), temp.name().c_str(), place.dir.get(), place.name.c_str()) == 0) {
        temp.taken();
        sync_directory(place.dir.get());
        return swap_end::done;
    }
    const int err = errno;
    temp.remove();
    why = std::strerror(err);
    if (!was_there || (err != EBUSY && err != EPERM)) return swap_end::failed;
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
    bool missing = false;
    target.file.reset();
    target.write_error = 0;
    if (!open_held(place, O_RDWR, target.file, missing, reason)) {
        if (missing) return true;
        const int err = errno;
        if (err != EACCES && err != EPERM && err != EROFS && err != ETXTBSY) return false;
        if (!open_held(place, O_RDONLY, target.file, missing, reason)) return missing;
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
                         bool (*stop)(), std::string& reason, int& signal)
{
    signal = 0;
    if (target.write_error != 0) {
        reason = std::strerror(target.write_error);
        return replace_end::failed;
    }
    held_signals held;
    auto stopped = [&] {
        signal = held.ending_pending();
        return signal != 0 || (stop != nullptr && stop());
    };
    temp_file temp(place.dir.get());
    std::string why;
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
            return replace_end::done;
        case swap_end::failed:
            reason = why;
            return replace_end::failed;
        case swap_end::in_place:
            break;
        }
        break;
    }
    if (stopped()) return replace_end::stopped;
    return rewrite_in_place(target, bytes, why, reason) ? replace_end::done : replace_end::failed;
}
