// The share model itself: what share_fs promises in each mode, seen from
// two mounts of one tree as two machines would see a share.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "files.h"
#include "share_mount.h"

namespace {

// Two mounts, `a` and `b`, of one backing directory in one mode.
struct two_mounts {
    // Members are destroyed in reverse order, so b and a go before top, whose directory holds the
    // backing tree and both mount points. It must also come before backing, which is built from
    // it.
    scratch_dir top{"share_fs"};
    std::string backing = top.file("backing");
    shares::mount a, b;
    // Empty means both mounts are up; otherwise it holds the reason, and the mounts must not be
    // used.
    std::string why_not;

    // The constructor only records a failure, because a skip has to be issued from the test body.
    // It stops at the first one: b is not tried when a fails.
    explicit two_mounts(const std::string& mode)
    {
        why_not = shares::fuse_unavailable();
        if (!why_not.empty()) return;
        mkdir(backing.c_str(), 0755);
        if (!shares::mount_share(a, mode, backing, top.file("a")))
            why_not = a.why_not;
        else if (!shares::mount_share(b, mode, backing, top.file("b")))
            why_not = b.why_not;
    }
    std::string on_a(const std::string& name) const { return a.point + "/" + name; }
    std::string on_b(const std::string& name) const { return b.point + "/" + name; }
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body.
// Inside a loop over modes it ends the whole test, not just that pass.
#define SKIP_WITHOUT(m)                                                                            \
    if (!(m).why_not.empty()) GTEST_SKIP() << (m).why_not

// Closes the descriptor at scope end and accepts -1 from a failed open. A test that closes early
// must set fd to -1, or the same number would be closed twice.
struct fd_holder {
    int fd;
    explicit fd_holder(int f) : fd(f) {}
    ~fd_holder()
    {
        if (fd >= 0) close(fd);
    }
};

// An OFD lock on the whole file; the error or 0.
int ofd_lock(int fd, short type)
{
    // Zeroes matter here: start 0 with length 0 covers the file to its end however it grows, and
    // OFD commands require l_pid to be 0.
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    // The request does not wait, so a conflict comes back at once as EAGAIN. The lock belongs to
    // the open file, not the process, which lets two descriptors in one test contend as two
    // programs would.
    return fcntl(fd, F_OFD_SETLK, &l) == 0 ? 0 : errno;
}

// A closed file's locks go when the file system hears of its release,
// which the kernel sends after close returns.
bool lock_within(int fd, short type, int ms)
{
    // The deadline is checked only after a failed try, so at least one attempt is made even with
    // ms at 0. Every error is retried, and on true the lock stays held by fd.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (ofd_lock(fd, type) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ShareFs, LocksReachTheOtherMount)
{
    for (const char* mode : {"nfs", "smb"}) {
        SCOPED_TRACE(mode);
        two_mounts m(mode);
        SKIP_WITHOUT(m);
        write_file(m.backing + "/lock", "");
        fd_holder on_a(open(m.on_a("lock").c_str(), O_RDWR | O_CLOEXEC));
        fd_holder on_b(open(m.on_b("lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(on_a.fd, 0);
        ASSERT_GE(on_b.fd, 0);
        EXPECT_EQ(ofd_lock(on_a.fd, F_WRLCK), 0);
        EXPECT_EQ(ofd_lock(on_b.fd, F_WRLCK), EAGAIN);
        EXPECT_EQ(ofd_lock(on_b.fd, F_RDLCK), EAGAIN);
        // A process-owned lock meets it too.
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // Only failure is checked, since POSIX allows either EACCES or EAGAIN for this conflict.
        EXPECT_NE(fcntl(on_b.fd, F_SETLK, &whole), 0);
        // Given up by unlocking, and by closing.
        EXPECT_EQ(ofd_lock(on_a.fd, F_UNLCK), 0);
        EXPECT_EQ(ofd_lock(on_b.fd, F_WRLCK), 0);
        EXPECT_EQ(ofd_lock(on_a.fd, F_WRLCK), EAGAIN);
        close(on_b.fd);
        on_b.fd = -1;
        // Success leaves the lock with on_a, which the waiting request below depends on.
        EXPECT_TRUE(lock_within(on_a.fd, F_WRLCK, 3000));
        // A waiting lock is granted when the other mount's goes.
        fd_holder waiter(open(m.on_b("lock").c_str(), O_RDWR | O_CLOEXEC));
        // The delay gives the main thread time to block in its request. If the unlock happened
        // first, the lock would be granted at once and the check would still hold.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ofd_lock(on_a.fd, F_UNLCK);
        });
        whole.l_pid = 0;
        EXPECT_EQ(fcntl(waiter.fd, F_OFD_SETLKW, &whole), 0) << std::strerror(errno);
        release.join();
    }
}

TEST(ShareFs, NfsFlockIsAByteRangeLock)
{
    two_mounts m("nfs");
    SKIP_WITHOUT(m);
    write_file(m.backing + "/f", "x");
    fd_holder read_only(open(m.on_a("f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(read_only.fd, 0);
    // A byte-range write lock needs a descriptor open for writing, hence EBADF here; a plain local
    // flock would accept a read-only one.
    EXPECT_NE(flock(read_only.fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(flock(read_only.fd, LOCK_SH | LOCK_NB), 0);
    // The shared lock must go first, as it belongs to a different open file from the exclusive one
    // requested next.
    flock(read_only.fd, LOCK_UN);
    fd_holder writable(open(m.on_a("f").c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(flock(writable.fd, LOCK_EX | LOCK_NB), 0);
    fd_holder other(open(m.on_b("f").c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(ofd_lock(other.fd, F_WRLCK), EAGAIN);
    // Not mandatory: the other mount reads the file all the same.
    EXPECT_EQ(read_file(m.on_b("f")), "x");
}

TEST(ShareFs, SmbLocksAreMandatory)
{
    two_mounts m("smb");
    SKIP_WITHOUT(m);
    write_file(m.backing + "/f", "abcd");
    fd_holder holder(open(m.on_a("f").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(ofd_lock(holder.fd, F_WRLCK), 0);
    char c;
    // The holder reads and writes through its own open file.
    EXPECT_EQ(pread(holder.fd, &c, 1, 0), 1);
    EXPECT_EQ(pwrite(holder.fd, "A", 1, 0), 1);
    // The path on the holder's own mount is tried too: what counts is the open file, not the mount
    // or the process.
    for (const std::string& path : {m.on_a("f"), m.on_b("f")}) {
        SCOPED_TRACE(path);
        fd_holder other(open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(other.fd, 0);
        EXPECT_EQ(pread(other.fd, &c, 1, 0), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(pwrite(other.fd, "x", 1, 0), -1);
        EXPECT_EQ(errno, EACCES);
    }
    // A read lock lets others read, not write.
    ASSERT_EQ(ofd_lock(holder.fd, F_RDLCK), 0);
    fd_holder other(open(m.on_b("f").c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(pread(other.fd, &c, 1, 0), 1);
    EXPECT_EQ(pwrite(other.fd, "x", 1, 0), -1);
    ASSERT_EQ(ofd_lock(holder.fd, F_UNLCK), 0);
    EXPECT_EQ(pwrite(other.fd, "x", 1, 0), 1);
    // The holder's write made "Abcd" and the last write made "xbcd".
    EXPECT_EQ(read_file(m.backing + "/f"), "xbcd");
}

TEST(ShareFs, SmbNamesIgnoreCase)
{
    two_mounts m("smb");
    SKIP_WITHOUT(m);
    write_file(m.backing + "/alias.cfg", "old");
    EXPECT_EQ(read_file(m.on_a("ALIAS.CFG")), "old");
    // A name in another case is the same file, for creation too.
    EXPECT_LT(open(m.on_a("Alias.Cfg").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), 0);
    EXPECT_EQ(errno, EEXIST);
    write_file(m.on_b("new.tmp"), "new");
    ASSERT_EQ(rename(m.on_b("new.tmp").c_str(), m.on_b("ALIAS.CFG").c_str()), 0);
    // The rename replaced the content but kept the stored spelling, and left no second entry
    // beside it.
    EXPECT_EQ(entries(m.backing), std::vector<std::string>{"alias.cfg"});
    EXPECT_EQ(read_file(m.on_a("alias.cfg")), "new");
}

TEST(ShareFs, NolockRefusesEveryLock)
{
    two_mounts m("nolock");
    SKIP_WITHOUT(m);
    write_file(m.backing + "/f", "x");
    fd_holder fd(open(m.on_a("f").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(fd.fd, 0);
    // Nobody else holds a lock, so this refusal is not a conflict, which would give EAGAIN.
    EXPECT_EQ(ofd_lock(fd.fd, F_WRLCK), ENOLCK);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_NE(fcntl(fd.fd, F_SETLK, &whole), 0);
    EXPECT_EQ(errno, ENOLCK);
    EXPECT_NE(flock(fd.fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, ENOLCK);
    EXPECT_EQ(read_file(m.on_b("f")), "x");
}

} // namespace

namespace {

TEST(ShareFs, AttributesAsEachShareHasThem)
{
    for (const char* mode : {"nfs", "smb", "nolock", "nfs4"}) {
        SCOPED_TRACE(mode);
        two_mounts m(mode);
        SKIP_WITHOUT(m);
        write_file(m.backing + "/f", "x");
        const std::string f = m.on_a("f");
        char names[256];
        const ssize_t listed = listxattr(f.c_str(), names, sizeof names);
        if (std::string(mode) == "nfs4") {
            // The list is made of null-terminated names, and sizeof counts the literal's null: 15
            // characters plus 1 is 16. An equal length therefore also rules out a second name.
            ASSERT_EQ(listed, static_cast<ssize_t>(sizeof "system.nfs4_acl"));
            EXPECT_STREQ(names, "system.nfs4_acl");
            char value[64];
            const ssize_t n = getxattr(f.c_str(), "system.nfs4_acl", value, sizeof value);
            ASSERT_GT(n, 0);
            // Not even its own value is taken back.
            EXPECT_NE(setxattr(f.c_str(), "system.nfs4_acl", value, static_cast<size_t>(n), 0), 0);
            EXPECT_EQ(errno, EOPNOTSUPP);
        } else {
            EXPECT_EQ(listed, -1);
            EXPECT_EQ(errno, EOPNOTSUPP);
        }
        EXPECT_NE(setxattr(f.c_str(), "user.x", "1", 1, 0), 0);
        EXPECT_EQ(errno, EOPNOTSUPP);
    }
}

// Neither NFS's client nor SMB's exchanges two names.
TEST(ShareFs, RenameOnlyReplaces)
{
    two_mounts m("nfs");
    SKIP_WITHOUT(m);
    write_file(m.backing + "/a", "a");
    write_file(m.backing + "/b", "b");
    EXPECT_NE(
        renameat2(AT_FDCWD, m.on_a("a").c_str(), AT_FDCWD, m.on_a("b").c_str(), RENAME_EXCHANGE),
        0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(
        renameat2(AT_FDCWD, m.on_a("a").c_str(), AT_FDCWD, m.on_a("b").c_str(), RENAME_NOREPLACE),
        0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(rename(m.on_a("a").c_str(), m.on_a("b").c_str()), 0);
    // Reading "a" also shows that the refused exchange changed nothing: had it swapped the files,
    // this rename would have put "b" here.
    EXPECT_EQ(read_file(m.backing + "/b"), "a");
}

} // namespace
