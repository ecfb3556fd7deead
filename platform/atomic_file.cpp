// Replacing a file whole: temporary file, fsync, rename, fsync of the
// directory.
// Rules: a symbolic link is followed to its final target, which is the file
// replaced (the link itself stays).  An existing target must be a regular
// file that opens for writing; it is held open so that the in-place rewrite,
// the one fallback, works on the very file that was checked.  Every failure
// removes the temporary file and leaves the old file as it was; the error
// text is "Cannot write NAME: REASON", NAME being the last component of the
// path as the caller gave it.  SIGXFSZ is held off while writing, so a file
// size limit shows as an EFBIG failure and never kills the program with a
// temporary file left behind.
#include "atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int max_links = 40;                    // as the kernel's own limit
constexpr off_t max_saved_old = 16 * 1024 * 1024;  // in-place repair copy

std::string last_component(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return path;
    std::size_t start = path.rfind('/', end - 1);
    start = (start == std::string::npos) ? 0 : start + 1;
    return path.substr(start, end - start);
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    std::size_t end = slash;
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return "/";
    return path.substr(0, end);
}

std::string joined(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool read_link(const std::string& path, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Follows symbolic links from `path` to the file they end at.  `exists`
// tells whether that file is there; `st` is its lstat then.
bool resolve(const std::string& path, std::string& target, bool& exists,
             struct stat& st) {
    std::string current = path;
    for (int links = 0;; ++links) {
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            exists = false;  // a new file, or a dangling link's target
            target = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            target = current;
            return true;
        }
        if (links == max_links) {
            errno = ELOOP;
            return false;
        }
        std::string link;
        if (!read_link(current, link))
            return false;
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        current = (link[0] == '/') ? link : joined(directory_of(current), link);
    }
}

// `written`, where given, counts the bytes that went out, failure or not.
bool write_all(int fd, const std::string& bytes, std::size_t* written = nullptr) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    if (written)
        *written = 0;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        if (written)
            *written += static_cast<std::size_t>(n);
    }
    return true;
}

// fsync, except that a file system without it (EINVAL) is no failure.
bool sync_file(int fd) {
    return fsync(fd) == 0 || errno == EINVAL;
}

// close, where EINTR still means closed (Linux) and the data is synced.
bool close_file(int fd) {
    return close(fd) == 0 || errno == EINTR;
}

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The temporary file's name: ".NAME.XXXXXX" beside the target, NAME cut
// (at a UTF-8 character boundary) so that the whole fits NAME_MAX.
std::string temp_template(const std::string& target) {
    std::string name = last_component(target);
    const std::size_t room = NAME_MAX - 8;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return joined(directory_of(target), "." + name + ".XXXXXX");
}

// Holds SIGXFSZ blocked for its lifetime; a SIGXFSZ raised meanwhile by a
// write beyond RLIMIT_FSIZE is taken off again (the write reports EFBIG).
class xfsz_guard {
public:
    xfsz_guard() {
        sigemptyset(&only_);
        sigaddset(&only_, SIGXFSZ);
        sigset_t pending;
        sigemptyset(&pending);
        active_ = sigprocmask(SIG_BLOCK, &only_, &old_) == 0 &&
                  !sigismember(&old_, SIGXFSZ) && sigpending(&pending) == 0 &&
                  !sigismember(&pending, SIGXFSZ);
    }
    ~xfsz_guard() {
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

// The old contents, for putting back should an in-place rewrite fail.
bool read_old(const std::string& target, off_t size, std::string& old) {
    if (size > max_saved_old)
        return false;
    int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    old.clear();
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || old.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(max_saved_old)) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        old.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return ok;
}

// The new bytes over the old ones from the start, then the file cut to
// their length.  Not cut first: a write that fails part way (a file size
// limit below the old size, a full disk) then leaves the old bytes beyond
// it, and only the first `changed` bytes need putting back.
bool write_over(int fd, const std::string& bytes, std::size_t& changed) {
    changed = 0;
    if (lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, bytes, &changed))
        return false;
    if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return false;
    changed = static_cast<std::size_t>(-1);  // cut: all of the old file is gone
    return sync_file(fd);
}

bool put_back(int fd, const std::string& old, std::size_t changed) {
    return lseek(fd, 0, SEEK_SET) == 0 &&
           write_all(fd, old.substr(0, std::min(changed, old.size()))) &&
           ftruncate(fd, static_cast<off_t>(old.size())) == 0 && sync_file(fd);
}

}  // namespace

bool replace_file(const std::string& host_path, const std::string& bytes,
                  std::string& error) {
    const std::string shown = last_component(host_path);
    auto fail = [&](const std::string& reason) {
        error = "Cannot write " + shown + ": " + reason;
        return false;
    };
    auto fail_errno = [&](int err) { return fail(std::strerror(err)); };

    if (host_path.empty())
        return fail_errno(ENOENT);
    if (host_path.back() == '/')
        return fail_errno(EISDIR);

    xfsz_guard guard;

    std::string target;
    bool exists = false;
    struct stat st;
    if (!resolve(host_path, target, exists, st))
        return fail_errno(errno);

    // The existing file, open for writing: the proof that it may be written.
    int old_fd = -1;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return fail_errno(EISDIR);
        if (!S_ISREG(st.st_mode))
            return fail("Not a regular file");
        do {
            old_fd = open(target.c_str(),
                          O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        } while (old_fd < 0 && errno == EINTR);
        if (old_fd < 0)
            return fail_errno(errno);
        if (fstat(old_fd, &st) != 0) {
            const int err = errno;
            close(old_fd);
            return fail_errno(err);
        }
        if (!S_ISREG(st.st_mode)) {  // changed since the lstat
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
            if (old_fd >= 0)
                close(old_fd);
            return fail_errno(err);
        }

        // No new file can be made in the directory: rewrite in place.
        std::string old;
        const bool have_old = read_old(target, st.st_size, old);
        const int fl = fcntl(old_fd, F_GETFL);
        if (fl >= 0)
            fcntl(old_fd, F_SETFL, fl & ~O_NONBLOCK);
        std::size_t changed = 0;
        if (write_over(old_fd, bytes, changed)) {
            if (!close_file(old_fd))
                return fail_errno(errno);
            return true;
        }
        const int write_err = errno;
        const bool restored = have_old && put_back(old_fd, old, changed);
        close(old_fd);
        if (restored)
            return fail_errno(write_err);
        return fail(std::string(std::strerror(write_err)) +
                    "; the old contents could not be put back");
    }
    temp = name.data();

    auto abandon = [&](int err) {
        if (fd >= 0)
            close(fd);
        unlink(temp.c_str());
        if (old_fd >= 0)
            close(old_fd);
        return fail_errno(err);
    };

    mode_t mode;
    if (exists) {
        // Owner first: a later fchown by a non-root user would clear the
        // set-id bits that fchmod puts back.  Not being allowed is no fault.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        }
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~current_umask();
    }
    if (fchmod(fd, mode) != 0)
        return abandon(errno);
    if (!write_all(fd, bytes) || !sync_file(fd))
        return abandon(errno);
    const bool closed = close_file(fd);
    fd = -1;
    if (!closed)
        return abandon(errno);
    if (rename(temp.c_str(), target.c_str()) != 0)
        return abandon(errno);

    // The rename is done: the new file is in place whatever follows, so a
    // directory that cannot be synced is not reported as a failure.
    int dir_fd = open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    if (old_fd >= 0)
        close(old_fd);
    return true;
}
