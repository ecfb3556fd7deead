// Replacing a file whole: temporary file, fsync, rename, fsync of the
// directory.
// Rules: symbolic links are followed by the rule of safe_links.h to the
// file itself, which is the file replaced (the links stay).  An existing
// target must be a regular file that opens for writing; it is held open so
// that the in-place rewrite works on the very file that was checked.  The
// new file gets the old one's owner (where allowed), mode and extended
// attributes: ACLs and user attributes must come over or nothing is
// replaced; other attributes (security labels) come over where the system
// allows.  The in-place rewrite is the fallback for a directory that takes
// no new file and for a file that is a mount point, and it runs only with
// the whole old contents held, to put back should it fail.  Every failure
// removes the temporary file and leaves the old file as it was; the error
// text is "Cannot write NAME: REASON", NAME being the last component of the
// path as the caller gave it.  SIGXFSZ is held off while writing, so a file
// size limit shows as an EFBIG failure and never kills the program with a
// temporary file left behind.
#include "atomic_file.h"

#include "host_path.h"
#include "safe_links.h"
#include "write_all.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr off_t max_saved_old = off_t{16} * 1024 * 1024; // in-place repair copy

std::string joined(const std::string& dir, const std::string& name)
{
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// fsync, except that a file system without it (EINVAL) is no failure.
bool sync_file(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL;
}

// close, where EINTR still means closed (Linux) and the data is synced.
bool close_file(int fd)
{
    return close(fd) == 0 || errno == EINTR;
}

mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The temporary file's name: ".NAME.XXXXXX" beside the target, NAME cut
// (at a UTF-8 character boundary) so that the whole fits NAME_MAX.
std::string temp_template(const std::string& target)
{
    std::string name = last_component(target);
    const std::size_t room = NAME_MAX - 8;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return joined(directory_of(target), "." + name + ".XXXXXX");
}

// Holds SIGXFSZ blocked for its lifetime; a SIGXFSZ raised meanwhile by a
// write beyond RLIMIT_FSIZE is taken off again (the write reports EFBIG).
class xfsz_guard {
public:
    xfsz_guard()
    {
        sigemptyset(&only_);
        sigaddset(&only_, SIGXFSZ);
        sigset_t pending;
        sigemptyset(&pending);
        active_ = sigprocmask(SIG_BLOCK, &only_, &old_) == 0 && !sigismember(&old_, SIGXFSZ) &&
                  sigpending(&pending) == 0 && !sigismember(&pending, SIGXFSZ);
    }
    ~xfsz_guard()
    {
        const int saved = errno;
        if (active_) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
                struct timespec now = {0, 0};
                sigtimedwait(&only_, nullptr, &now);
            }
        }
        sigprocmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    xfsz_guard(const xfsz_guard&) = delete;
    xfsz_guard& operator=(const xfsz_guard&) = delete;

private:
    sigset_t only_;
    sigset_t old_;
    bool active_ = false;
};

// The old contents, for putting back should an in-place rewrite fail: the
// whole of the very file `old_st` describes, or nothing.
bool read_old(const std::string& target, const struct stat& old_st, std::string& old)
{
    if (old_st.st_size > max_saved_old) return false;
    int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != old_st.st_dev || st.st_ino != old_st.st_ino) {
        close(fd);
        return false;
    }
    old.clear();
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 ||
            old.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(max_saved_old)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        old.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return ok;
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
           write_all(fd, old.substr(0, std::min(changed, old.size()))) == 0 &&
           ftruncate(fd, static_cast<off_t>(old.size())) == 0 && sync_file(fd);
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
// attached to it (user.*) must not change silently: such an attribute that
// cannot be kept fails the save.  Security labels and the like are set by
// the system's own rules and are kept where it allows.
bool must_keep(const std::string& name)
{
    return name.compare(0, 5, "user.") == 0 || name.compare(0, 7, "system.") == 0;
}

// The old file's extended attributes onto the new one, which then holds
// exactly the old ACL: one inherited from the directory's default ACL is
// taken off again where the old file had none.
bool copy_attributes(int from, int to, std::string& reason)
{
    std::vector<char> names;
    if (!list_attributes(from, names)) {
        if (unsupported(errno)) return true;
        reason = std::string("its extended attributes cannot be read: ") + std::strerror(errno);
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
            reason = "its extended attribute " + name + " cannot be kept: " + std::strerror(errno);
            return false;
        }
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && required) {
            reason = "its extended attribute " + name + " cannot be kept: " + std::strerror(errno);
            return false;
        }
    }
    if (!had_acl && fremovexattr(to, acl_name) != 0 && errno != ENODATA && !unsupported(errno)) {
        reason = std::string("the new file's inherited access control list cannot be taken off: ") +
                 std::strerror(errno);
        return false;
    }
    return true;
}

// The in-place rewrite of the file open as `fd`, for where no rename can
// do: only with the whole old contents held, which a failed write puts back.
// `why` says why no rename was done, for the refusal.
bool rewrite_in_place(int fd, const std::string& target, const struct stat& st,
                      const std::string& bytes, const std::string& why, std::string& reason)
{
    std::string old;
    if (!read_old(target, st, old)) {
        reason = why + ", and its old contents cannot be read to put back, so it is not "
                       "rewritten in place";
        close(fd);
        return false;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::size_t changed = 0;
    if (write_over(fd, bytes, changed)) {
        if (!close_file(fd)) {
            reason = std::strerror(errno);
            return false;
        }
        return true;
    }
    const int write_err = errno;
    const bool restored = put_back(fd, old, changed);
    close(fd);
    reason = std::strerror(write_err);
    if (!restored) reason += "; the old contents could not be put back";
    return false;
}

} // namespace

bool replace_file(const std::string& host_path, const std::string& bytes, std::string& error,
                  std::string* reason_only)
{
    const std::string shown = last_component(host_path);
    auto fail = [&](const std::string& reason) {
        error = "Cannot write " + shown + ": " + reason;
        if (reason_only) *reason_only = reason;
        return false;
    };
    auto fail_errno = [&](int err) { return fail(std::strerror(err)); };

    if (host_path.empty()) return fail_errno(ENOENT);
    if (host_path.back() == '/') return fail_errno(EISDIR);

    xfsz_guard guard;

    std::string target, reason;
    if (!follow_links(host_path, target, reason)) return fail(reason);
    struct stat st;
    bool exists = lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return fail_errno(errno);

    // The existing file, open for writing: the proof that it may be written.
    int old_fd = -1;
    if (exists) {
        if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
        if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
        do {
            old_fd =
                open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        } while (old_fd < 0 && errno == EINTR);
        if (old_fd < 0) return fail_errno(errno == ELOOP ? ENOENT : errno); // swapped for a link
        if (fstat(old_fd, &st) != 0) {
            const int err = errno;
            close(old_fd);
            return fail_errno(err);
        }
        if (!S_ISREG(st.st_mode)) { // changed since the lstat
            close(old_fd);
            return fail("Not a regular file");
        }
    }

    std::string temp = temp_template(target);
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (!exists || (err != EACCES && err != EPERM)) {
            if (old_fd >= 0) close(old_fd);
            return fail_errno(err);
        }
        if (!rewrite_in_place(old_fd, target, st, bytes,
                              std::string("no temporary file can be made beside it (") +
                                  std::strerror(err) + ")",
                              reason))
            return fail(reason);
        return true;
    }
    temp = name.data();

    auto abandon_with = [&](const std::string& why) {
        if (fd >= 0) close(fd);
        unlink(temp.c_str());
        if (old_fd >= 0) close(old_fd);
        return fail(why);
    };
    auto abandon = [&](int err) { return abandon_with(std::strerror(err)); };

    mode_t mode;
    if (exists) {
        // Owner first: a later fchown by a non-root user would clear the
        // set-id bits that fchmod puts back.  Not being allowed is no fault.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        }
        // Before the mode: setting an ACL sets the group bits, and the
        // old mode then gives the exact old bits back.
        if (!copy_attributes(old_fd, fd, reason)) return abandon_with(reason);
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~current_umask();
    }
    if (fchmod(fd, mode) != 0) return abandon(errno);
    if (write_all(fd, bytes) != 0 || !sync_file(fd)) return abandon(errno);
    const bool closed = close_file(fd);
    fd = -1;
    if (!closed) return abandon(errno);
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        if (err != EBUSY || old_fd < 0) return abandon(err);
        // A mount point (a single file bound over another) cannot be
        // renamed over: its own inode takes the new bytes.
        unlink(temp.c_str());
        const int keep_fd = old_fd;
        old_fd = -1;
        if (!rewrite_in_place(keep_fd, target, st, bytes,
                              "it is a mount point, which cannot be replaced", reason))
            return fail(reason);
        return true;
    }

    // The rename is done: the new file is in place whatever follows, so a
    // directory that cannot be synced is not reported as a failure.
    int dir_fd = open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd); // NOLINT(bugprone-unused-return-value): the rename is done
        close(dir_fd);
    }
    if (old_fd >= 0) close(old_fd);
    return true;
}
