// The lock is a byte-range lock (fcntl: an open file description lock
// where the kernel has them, a classic one otherwise) on a lock file beside
// the configuration file: ".NAME.lock", NAME being the file's host name
// with A to Z folded to a to z, so that every name that the DOS look-up
// takes for the same file meets on the same lock.  Nothing else reads the
// lock file; it is made once and never removed (removing it would let two
// programs lock two different files), and it survives the rename of an
// atomic save.  It is opened for writing, never through a link, and only
// if it is a regular file of this user's, root's or the configuration
// file's owner's (anyone else could hold it, chmod it or replace it at
// will); once a save has written the file, it takes the file's owner,
// group and read and write bits where this user may give them, so that
// whoever may write that file may take the lock.  One of this user's own
// that cannot be opened for writing (bits taken from a read-only file) is
// made writable for him again.  A byte-range lock rather than
// flock, and a file rather than the directory: on NFS an exclusive lock
// needs a descriptor open for writing, which a directory never is, and on
// SMB byte-range locks are mandatory, so a lock on the configuration file
// itself would refuse the door's reads meanwhile.
//
// Where the directory takes no new file (read-only, no write permission)
// and the lock file is not there yet, the configuration file itself is
// locked, on the descriptor that the caller reads and rewrites it through
// in place, at one byte far past its end, which no read or write reaches
// (SMB's mandatory locks then keep nobody out); every other program then
// finds no lock file either and locks the same byte.  Should a program
// that may create files there make the lock file meanwhile, the two still
// never hold their locks at once: the one that made it waits until no lock
// is held on the file itself, and the one on the file, once it has its
// lock, goes over to the lock file.
#include "file_lock.h"

#include "ascii_case.h"
#include "file_attributes.h"
#include "held_open.h"
#include "lease_open.h"
#include "slow_calls.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The configuration file itself is locked at one byte far past its end:
// SMB's byte-range locks are mandatory, and a lock over its contents would
// refuse every read and write through another open file, the door's and
// this run's own re-read and rewrite alike.  The lock file is locked whole.
constexpr off_t file_lock_byte = 0x40000000; // 1 GiB
constexpr long pause_ms = 20;

// ".NAME.lock", cut to fit a directory entry; the same for every case of
// the name, since the DOS look-up takes them all for one file.
std::string lock_file_name(const std::string& name)
{
    std::string folded = ascii_lower(name);
    const std::string suffix = ".lock";
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (folded.size() > room) folded.resize(room);
    return "." + folded + suffix;
}

// Errors of a directory that takes no new file (ENOENT: one removed
// since it was opened, or one of /proc).
bool no_new_file(int err)
{
    return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT ||
           err == ENOENT;
}

// Errors of a file system that has no byte-range locks at all (NFS
// mounted without its lock manager, a share whose server has none).
bool cannot_lock_here(int err)
{
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS;
}

// How the lock file could not be opened.
enum class open_failure {
    none,
    not_regular, // a link or another kind of file has the name
    not_trusted, // another user's, who does not own the configuration file either
    not_opened,  // it is there, but cannot be opened for writing (errno)
    no_new_file, // it is not there, and the directory takes no new file
    other,       // errno says why
};

constexpr long just_made_pause_ms = 50;

// "user NAME (UID)", or "user UID" where the system names no such user.
std::string user_named(uid_t uid)
{
    std::vector<char> buffer(1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < 65536)
        buffer.resize(buffer.size() * 2);
    const std::string number = std::to_string(uid);
    return found != nullptr ? "user " + std::string(found->pw_name) + " (" + number + ")"
                            : "user " + number;
}

std::string untrusted_reason(const std::string& lock_name, uid_t owner,
                             const std::string& config_name)
{
    return "the lock file " + lock_name + " belongs to " + user_named(owner) +
           ", who is not this user, root or the owner of " + config_name +
           " and could hold or replace it at will, so it is not used; have it removed, and the "
           "next run makes its own";
}

// Whom a lock file may belong to: this user, root, or the owner of the
// configuration file `config_name`, which is looked at only for a lock
// file of anyone else's, once.
struct trusted_owners {
    int dir_fd;
    const std::string& config_name;
    uid_t me = geteuid();
    bool looked = false;
    bool config_there = false;
    uid_t config_owner = 0;

    bool trust(uid_t owner)
    {
        if (owner == me || owner == 0) return true;
        if (!looked) {
            looked = true;
            struct stat config {};
            config_there =
                fstatat(dir_fd, config_name.c_str(), &config, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(config.st_mode);
            config_owner = config.st_uid;
        }
        return config_there && owner == config_owner;
    }
};

// A lock file of this user's own without his write bit is given it back.
// Held first (O_PATH, never through a link) and changed only where it is
// still the file looked at; by its descriptor's name in /proc, since an
// O_PATH descriptor takes no fchmod.
bool make_writable(int dir_fd, const std::string& lock_name, const struct stat& seen)
{
    unique_fd held = open_in_held(dir_fd, lock_name, O_PATH);
    struct stat now {};
    if (!held.valid() || fstat(held.get(), &now) != 0 || now.st_dev != seen.st_dev ||
        now.st_ino != seen.st_ino || !S_ISREG(now.st_mode) || now.st_uid != geteuid())
        return false;
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(held.get());
    return chmod(by_descriptor.c_str(), (now.st_mode & 07777) | S_IWUSR) == 0;
}

// The lock file opened for writing, made if it is not there; never
// through a link, never anything but a regular file of an owner that
// `owners` trusts.  `st` is its stat.
unique_fd open_lock_file(int dir_fd, const std::string& lock_name, trusted_owners& owners,
                         run_waits& waits, open_failure& failure, bool& made, struct stat& st)
{
    made = false;
    const int open_flags = O_WRONLY | O_NONBLOCK;
    failure = open_failure::other;
    bool repaired = false;
    // A few rounds at most: one only repeats when another program made or
    // removed the name between two steps.
    for (int round = 0; round < 8; ++round) {
        if (fstatat(dir_fd, lock_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Opened only once it is seen to be a regular file of an owner
            // trusted: a device or a FIFO of that name is never opened at
            // all, and another user's file is refused before any wait.
            if (!S_ISREG(st.st_mode)) {
                failure = open_failure::not_regular;
                return unique_fd();
            }
            if (!owners.trust(st.st_uid)) {
                failure = open_failure::not_trusted;
                return unique_fd();
            }
            unique_fd fd = open_past_lease(dir_fd, lock_name, open_flags, waits);
            if (!fd.valid() && errno == ENOENT) continue;
            if (!fd.valid() && errno == EACCES && st.st_uid == owners.me &&
                (st.st_mode & S_IWUSR) == 0 && !repaired) {
                repaired = true;
                if (make_writable(dir_fd, lock_name, st)) continue;
                errno = EACCES;
            }
            if (!fd.valid() && errno == EACCES && (st.st_mode & 07777) == 0) {
                // An NFSv3 client makes a file exclusively with no mode and
                // sets it a moment later: another node's first run, just
                // now.  Seen again until the mode comes (the client's
                // attribute cache lasts a few seconds), within the budget.
                --round;
                if (waits.pause(just_made_pause_ms)) continue;
                if (waits.stopped())
                    errno = EINTR;
                else
                    errno = EACCES;
            }
            if (!fd.valid()) {
                failure = errno == ELOOP ? open_failure::not_regular : open_failure::not_opened;
                return fd;
            }
            // The file opened, which the name may have given since the look.
            const bool stat_ok = fstat(fd.get(), &st) == 0;
            if (stat_ok && S_ISREG(st.st_mode) && owners.trust(st.st_uid)) return fd;
            if (stat_ok)
                failure =
                    S_ISREG(st.st_mode) ? open_failure::not_trusted : open_failure::not_regular;
            fd.reset(); // errno kept
            return fd;
        }
        if (errno != ENOENT) return unique_fd();
        unique_fd fd = open_in_held(dir_fd, lock_name, open_flags | O_CREAT | O_EXCL, 0666);
        if (fd.valid()) {
            made = true;
            if (fstat(fd.get(), &st) != 0) st = {};
            return fd;
        }
        if (errno == EEXIST) continue;
        if (no_new_file(errno)) failure = open_failure::no_new_file;
        return fd;
    }
    errno = EAGAIN;
    return unique_fd();
}

// Unlocked before the close: a file system in user space sees an open
// file description's lock go only when it is unlocked, not at the close.
void unlock_and_close(unique_fd& fd, int command)
{
    if (!fd.valid()) return;
    const slow_call watched("an unlock of");
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    if (command != 0) fcntl(fd.get(), command, &unlock);
    fd.reset();
}

// Whether another program holds the lock on the file open as `fd`: its
// byte far past the end, which a run that found no lock file locks.  Only
// that byte is asked about: the CIFS client asks by taking the lock on the
// server a moment, and with SMB's mandatory locks a door reading the
// file's bytes then would be refused.
bool locked_elsewhere(int fd)
{
    const slow_call watched("a lock on");
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = file_lock_byte;
    probe.l_len = 1;
#ifdef F_OFD_GETLK
    struct flock asked = probe;
    if (fcntl(fd, F_OFD_GETLK, &asked) == 0) return asked.l_type != F_UNLCK;
#endif
    return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool lock_file_there(int dir_fd, const std::string& lock_name)
{
    struct stat st {};
    return fstatat(dir_fd, lock_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the lock file's name still gives the file opened as `opened`:
// another program may have moved it aside and made a new one while this
// one waited, and a lock on the old one then keeps nobody out.
bool still_named_as(int dir_fd, const std::string& lock_name, const struct stat& opened)
{
    struct stat named {};
    return fstatat(dir_fd, lock_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// What is locked: the lock file, or the configuration file itself where
// the directory takes no new file.
struct lock_target {
    unique_fd fd;
    struct stat st {};    // the lock file's
    bool made = false;    // this run made the lock file
    bool on_file = false; // the configuration file itself
    bool beside = false;  // ... beside the lock file, held already
    uid_t me = 0;         // the user running, as the lock file's owner was judged
};

enum class target_end {
    found,
    nothing_to_lock, // no lock file, and no file to write either
    stopped,
    failed, // `reason` says why
};

target_end choose_target(int dir_fd, const std::string& lock_name, const std::string& config_name,
                         int file_fd, run_waits& waits, lock_target& target, std::string& reason)
{
    open_failure failure = open_failure::none;
    target = lock_target();
    trusted_owners owners{dir_fd, config_name};
    target.me = owners.me;
    target.fd = open_lock_file(dir_fd, lock_name, owners, waits, failure, target.made, target.st);
    if (!target.fd.valid() && waits.stopped()) return target_end::stopped;
    if (!target.fd.valid() && failure == open_failure::no_new_file) {
        // Nothing can be written here: the write fails with its own reason.
        if (file_fd < 0) return target_end::nothing_to_lock;
        // The in-place case: the file itself, through a duplicate of the
        // caller's descriptor, so that the lock belongs to the open file
        // that the rewrite writes through.
        target.fd.reset(fcntl(file_fd, F_DUPFD_CLOEXEC, 0));
        target.on_file = target.fd.valid();
    }
    if (target.fd.valid()) return target_end::found;
    if (failure == open_failure::not_regular)
        reason = "the lock file " + lock_name + " is not a regular file";
    else if (failure == open_failure::not_trusted)
        reason = untrusted_reason(lock_name, target.st.st_uid, config_name);
    else if (failure == open_failure::not_opened)
        reason = "the lock file " + lock_name + " cannot be opened for writing (" +
                 (errno == EWOULDBLOCK || errno == ETIMEDOUT ? lease_kept_reason(errno)
                                                             : std::strerror(errno)) +
                 ")";
    else
        reason = std::strerror(errno);
    return target_end::failed;
}

// Who holds the lock on `target`, where the kernel tells: a classic lock
// names its process (an open file description lock, as these programs
// take, names none), with its command and user where /proc shows them.
// Empty where nothing is named.
std::string holder_of(const lock_target& target)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (target.on_file) {
        probe.l_start = file_lock_byte;
        probe.l_len = 1;
    }
    if (fcntl(target.fd.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0)
        return std::string();
    const std::string pid = std::to_string(probe.l_pid);
    std::string holder = "process " + pid;
    unique_fd comm = open_in_held(AT_FDCWD, "/proc/" + pid + "/comm", O_RDONLY);
    char command[64];
    const ssize_t n = comm.valid() ? read(comm.get(), command, sizeof command) : -1;
    if (n > 1) holder += " (" + std::string(command, static_cast<std::size_t>(n - 1)) + ")";
    struct stat process {};
    if (stat(("/proc/" + pid).c_str(), &process) == 0)
        holder += " of " + user_named(process.st_uid);
    return holder;
}

enum class wait_end {
    held,
    lock_file_made, // made meanwhile while the file itself was locked: lock that
    held_elsewhere,
    stopped,
    no_locking,
    failed,
};

// Tries the lock on `target` until it is granted, the budget is spent or
// the run is to stop.  `command` falls back to classic locks on a kernel
// without open file description locks.
wait_end wait_for_lock(int dir_fd, const std::string& lock_name, int file_fd,
                       const lock_target& target, int& command, run_waits& waits,
                       std::string& reason)
{
    bool locked = false;
    // Asked before the first try too, so that an end asked for just before
    // the wait is not missed.
    if (waits.stop_asked()) return wait_end::stopped;
    for (;;) {
        if (!locked) {
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET; // the lock file from 0 to the end, whatever the size
            if (target.on_file) {
                range.l_start = file_lock_byte;
                range.l_len = 1;
            }
            {
                const slow_call watched("a lock on");
                locked = fcntl(target.fd.get(), command, &range) == 0;
            }
            const int err = errno;
            if (!locked && err == EINTR) continue;
            if (!locked && err == EINVAL && command != F_SETLK) {
                command = F_SETLK; // a kernel without open file description locks
                continue;
            }
            if (!locked && err != EACCES && err != EAGAIN) {
                reason = std::strerror(err);
                return cannot_lock_here(err) ? wait_end::no_locking : wait_end::failed;
            }
        }
        // The lock file made meanwhile by a program that may create files
        // here: from now on it is the lock, for this run too.
        if (locked && target.on_file && !target.beside && lock_file_there(dir_fd, lock_name))
            return wait_end::lock_file_made;
        // The one who makes the lock file waits for a run that found none
        // and locked the file itself, so that the two never overlap.
        if (locked && !(target.made && file_fd >= 0 && locked_elsewhere(file_fd)))
            return wait_end::held;
        if (!waits.pause(pause_ms))
            return waits.stopped() ? wait_end::stopped : wait_end::held_elsewhere;
    }
}

} // namespace

config_lock::~config_lock()
{
    release();
}

config_lock& config_lock::operator=(config_lock&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
        command_ = other.command_;
        on_file_ = other.on_file_;
        st_ = other.st_;
        dir_fd_ = other.dir_fd_;
        me_ = other.me_;
        name_ = std::move(other.name_);
        config_name_ = std::move(other.config_name_);
    }
    return *this;
}

void config_lock::release()
{
    unlock_and_close(fd_, command_);
    on_file_ = false;
}

bool config_lock::trusted_beside(const struct stat* config, std::string& reason) const
{
    if (!held() || on_file_ || st_.st_uid == me_ || st_.st_uid == 0 ||
        (config != nullptr && st_.st_uid == config->st_uid))
        return true;
    reason = untrusted_reason(name_, st_.st_uid, config_name_);
    return false;
}

bool config_lock::replaceable_in(const struct stat& dir) const
{
    if (!held() || on_file_) return false;
    const uid_t me = me_;
    // The directory's owner may always give himself the right to.
    if (dir.st_uid != me && dir.st_uid != 0) return true;
    // Group or others may write there (an ACL's mask shows as the group
    // bits): only a sticky directory keeps them off a lock file that is
    // not theirs.
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    return (dir.st_mode & S_ISVTX) == 0 || (st_.st_uid != me && st_.st_uid != 0);
}

bool config_lock::still_named() const
{
    return held() && (on_file_ || still_named_as(dir_fd_, name_, st_));
}

void config_lock::follow(const struct stat& config)
{
    if (!held() || on_file_ || !S_ISREG(config.st_mode) || st_.st_nlink != 1) return;
    if (st_.st_uid != config.st_uid || st_.st_gid != config.st_gid)
        give_owner_where_allowed(fd_.get(), config.st_uid, config.st_gid);
    // Not ours to change (another user's lock file): the lock works anyway.
    if ((st_.st_mode & 07777) != (config.st_mode & 0666)) {
        const int refused = fchmod(fd_.get(), config.st_mode & 0666);
        (void)refused;
    }
}

lock_outcome lock_config_file(int dir_fd, const std::string& name, int file_fd, run_waits& waits,
                              config_lock& lock, std::string& reason)
{
    lock.release();
    reason.clear();
    const std::string lock_name = lock_file_name(name);
#ifdef F_OFD_SETLK
    int command = F_OFD_SETLK;
#else
    int command = F_SETLK;
#endif
    for (;;) {
        lock_target target;
        switch (choose_target(dir_fd, lock_name, name, file_fd, waits, target, reason)) {
        case target_end::nothing_to_lock:
            return lock_outcome::nothing_to_lock;
        case target_end::stopped:
            return lock_outcome::stopped;
        case target_end::failed:
            return lock_outcome::failed;
        case target_end::found:
            break;
        }
        // The maker of the lock file waits for a run that locked the file
        // itself, whose lock it sees through the caller's descriptor or,
        // before the caller has one, through one opened for reading only.
        unique_fd probe;
        if (target.made && file_fd < 0) probe = open_in_held(dir_fd, name, O_RDONLY | O_NONBLOCK);
        const int seen_through = file_fd >= 0 ? file_fd : probe.get();
        const wait_end end =
            wait_for_lock(dir_fd, lock_name, seen_through, target, command, waits, reason);
        if (end == wait_end::held &&
            (target.on_file || still_named_as(dir_fd, lock_name, target.st))) {
            lock.fd_ = std::move(target.fd);
            lock.command_ = command;
            lock.on_file_ = target.on_file;
            lock.st_ = target.st;
            lock.dir_fd_ = dir_fd;
            lock.me_ = target.me;
            lock.name_ = lock_name;
            lock.config_name_ = name;
            return lock_outcome::held;
        }
        if (end == wait_end::held) {
            // Replaced while awaited: the new lock file is the lock.
            unlock_and_close(target.fd, command);
            if (!waits.spent()) continue;
            reason = "the lock file " + lock_name + " was replaced each time it was locked";
            return lock_outcome::failed;
        }
        if (end == wait_end::no_locking || end == wait_end::failed) {
            target.fd.reset(); // closed without an unlock: none was granted
            return end == wait_end::no_locking ? lock_outcome::no_locking : lock_outcome::failed;
        }
        if (end == wait_end::held_elsewhere) reason = holder_of(target);
        unlock_and_close(target.fd, command);
        if (end == wait_end::stopped) return lock_outcome::stopped;
        if (end == wait_end::held_elsewhere) return lock_outcome::held_elsewhere;
    }
}

lock_outcome lock_file_itself(int file_fd, run_waits& waits, config_lock& lock, std::string& reason)
{
    lock.release();
    reason.clear();
#ifdef F_OFD_SETLK
    int command = F_OFD_SETLK;
#else
    int command = F_SETLK;
#endif
    lock_target target;
    target.fd.reset(fcntl(file_fd, F_DUPFD_CLOEXEC, 0));
    if (!target.fd.valid()) {
        reason = std::strerror(errno);
        return lock_outcome::failed;
    }
    target.on_file = true;
    target.beside = true;
    const wait_end end = wait_for_lock(-1, "", -1, target, command, waits, reason);
    switch (end) {
    case wait_end::held:
    case wait_end::lock_file_made: // not asked for beside a lock file
        lock.fd_ = std::move(target.fd);
        lock.command_ = command;
        lock.on_file_ = true;
        return lock_outcome::held;
    case wait_end::no_locking:
        return lock_outcome::no_locking;
    case wait_end::failed:
        return lock_outcome::failed;
    case wait_end::stopped:
        unlock_and_close(target.fd, command);
        return lock_outcome::stopped;
    case wait_end::held_elsewhere:
        break;
    }
    unlock_and_close(target.fd, command);
    return lock_outcome::held_elsewhere;
}

std::string lock_sentence(lock_outcome outcome, const std::string& shown_dir,
                          const std::string& reason)
{
    switch (outcome) {
    case lock_outcome::held_elsewhere:
        return (reason.empty() ? std::string("another program") : reason) + " holds the lock on " +
               shown_dir + "; try again later";
    case lock_outcome::no_locking:
        return "cannot lock " + shown_dir + " (" + reason + "); going on without the lock";
    case lock_outcome::stopped:
        return "the wait for the lock on " + shown_dir + " was ended";
    case lock_outcome::held:
    case lock_outcome::nothing_to_lock:
    case lock_outcome::failed:
        break;
    }
    return "cannot lock " + shown_dir + ": " + reason;
}

std::string stopped_holder_fact(const char* network)
{
    const std::string name = network != nullptr ? network : "a share";
    const std::string head = "on " + name +
                             " the holder may be a machine that stopped while it held the lock: "
                             "it stays held until ";
    // An NFS server keeps a dead client's lock for the client's lease (NFS
    // 4) or until its statd hears from it again (NFS 3); samba keeps it
    // with the connection, which a machine's return does not end.
    if (name == "NFS")
        return head + "that machine comes back or the server's lock manager drops it (on NFS 4, "
                      "until the server's lease of it ends)";
    return head + "the server drops that machine's connection (on samba: smbcontrol smbd "
                  "kill-client-ip with its address)";
}
