// The lock file as a second user turns it against the saves, and a lock
// file of one's own gone wrong.  Another user's lock file (he could hold,
// chmod or replace it) is refused at once, in words that name him, unless
// he owns the configuration file too; a lock held past the wait names its
// holder where the kernel does; one's own lock file that cannot be opened
// for writing is made writable again, and a refused run leaves its bits;
// a lock file replaced while a save holds it is seen before the new file
// goes in place, and that save is done again under the lock as it is
// then, so that neither of two saves is lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "another_user.h"
#include "child_run.h"
#include "files.h"
#include "lock_file.h"

namespace {

using child_run::options;
using child_run::result;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::vector<std::string> old_lines = {
    "GAP",  "C:\\OLD",         "Corvane BBS", "Jane Sysop",     "38400",
    "kept", "bbs.example.org", "5",           "C:\\PCB\\UUCP\\"};
const std::string old_bytes = crlf(old_lines);

enum class program { setup, nodefix };

const char* name_of(program p)
{
    return p == program::setup ? "setup" : "nodefix";
}

// Each program's own change: nodefix's line 2, setup's BBS name (line 3).
const char* const nodefix_line = "D:\\NODE7";
const char* const setup_line = "Harbour BBS";

std::string with_changes(bool nodefix_change, bool setup_change)
{
    std::vector<std::string> lines = old_lines;
    if (nodefix_change) lines[1] = nodefix_line;
    if (setup_change) lines[2] = setup_line;
    return crlf(lines);
}

options run_in(program p, const std::string& dir)
{
    options o;
    o.env = child_run::base_env();
    o.cwd = dir;
    if (p == program::setup) {
        o.argv = {SETUP_BIN, "ALIAS.CFG"};
        o.input = std::string("c") + setup_line + "\nQ\n";
    } else {
        o.argv = {NODEFIX_BIN};
        o.env.push_back("PCBDRIVE=D:");
        o.env.push_back("PCBDIR=\\NODE7");
    }
    return o;
}

std::string saved_by(program p)
{
    return with_changes(p == program::nodefix, p == program::setup);
}

// "user NAME (UID)" as the programs name a user, or "user UID".
std::string user_named(uid_t uid)
{
    const struct passwd* pw = getpwuid(uid);
    return pw != nullptr ? "user " + std::string(pw->pw_name) + " (" + std::to_string(uid) + ")"
                         : "user " + std::to_string(uid);
}

struct stat stat_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

long long ms_since(steady_clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// A process of another user's (or of this one) holding the lock on `path`
// until it is let go: an open file description lock as both programs
// take, or a classic one, which the kernel names its process for.
struct lock_holder {
    pid_t pid = -1;
    int go = -1; // closed: the holder lets go and ends
    bool start(const std::string& path, bool as_other_user, bool classic)
    {
        int ready[2], wait[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(wait, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(ready[0]);
            close(wait[1]);
            if (as_other_user && !another_user::become()) _exit(3);
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, classic ? F_SETLK : F_OFD_SETLK, &whole) != 0) _exit(4);
            if (write(ready[1], "h", 1) != 1) _exit(5);
            char byte;
            while (read(wait[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(wait[0]);
        go = wait[1];
        char byte = 0;
        const bool held = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return held;
    }
    ~lock_holder()
    {
        if (go >= 0) close(go);
        if (pid > 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
};

bool root_with_other_user()
{
    return geteuid() == 0 && another_user::root_can_become();
}

// In a shared sticky directory (as /tmp) another user made the lock file
// before the sysop's first save, and keeps it: plain, closed to all but
// himself, closed to everyone, or with its lock held.  Every save of
// root's is refused at once with his name, before anything is written,
// and his file stays as he made it.  Where he owns the configuration file
// too, his lock file serves: whoever owns the file could change it anyway.
TEST(LockOwner, AnotherUsersLockFileIsRefusedAtOnceAndNamesHim)
{
    if (!root_with_other_user()) GTEST_SKIP() << "needs root and user 65534, whose lock file it is";
    struct planted_case {
        const char* what;
        mode_t mode;
        bool held;      // he holds its lock meanwhile
        bool owns_file; // the configuration file is his as well
    };
    const planted_case cases[] = {
        {"his lock file", 0644, false, false},
        {"closed to all but him", 0600, false, false},
        {"closed to everyone", 0, false, false},
        {"its lock held by him", 0644, true, false},
        {"his beside a file of his own", 0666, false, true},
    };
    for (program p : {program::setup, program::nodefix})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(p)) + ", " + c.what);
            scratch_dir d("owner_planted");
            ASSERT_EQ(chmod(d.path.c_str(), 01777), 0);
            const std::string config = d.file("alias.cfg"), lock = d.file(".alias.cfg.lock");
            write_file(config, old_bytes, 0666);
            ASSERT_EQ(chmod(config.c_str(), 0666), 0);
            if (c.owns_file) {
                ASSERT_EQ(chown(config.c_str(), another_user::uid, another_user::gid), 0);
            }
            write_file(lock, "");
            ASSERT_EQ(chown(lock.c_str(), another_user::uid, another_user::gid), 0);
            ASSERT_EQ(chmod(lock.c_str(), c.mode), 0);
            lock_holder holder;
            if (c.held) {
                ASSERT_TRUE(holder.start(lock, true, false)) << "he could not take his lock";
            }
            const struct stat before = stat_of(lock);
            const auto began = steady_clock::now();
            const result r = child_run::run(run_in(p, d.path));
            if (c.owns_file) {
                EXPECT_TRUE(r.exited(0)) << r.describe();
                EXPECT_EQ(read_file(config), saved_by(p));
                continue;
            }
            EXPECT_TRUE(r.exited(1)) << r.describe();
            EXPECT_LT(ms_since(began), 3000) << "waited for a lock file it does not use";
            EXPECT_NE(r.err.find("the lock file .alias.cfg.lock belongs to " +
                                 user_named(another_user::uid)),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(config), old_bytes);
            const struct stat after = stat_of(lock);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, another_user::uid);
            EXPECT_EQ(after.st_mode, before.st_mode) << "his lock file's bits were changed";
            EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
        }
}

// A lock held past the run's wait by a program that takes a classic lock:
// the kernel names its process, and the run names it with its command and
// its user.
TEST(LockOwner, LockHeldPastTheWaitNamesItsHolder)
{
    scratch_dir d("owner_holder");
    const std::string lock = d.file(".alias.cfg.lock");
    write_file(d.file("alias.cfg"), old_bytes);
    write_file(lock, "");
    lock_holder holder;
    ASSERT_TRUE(holder.start(lock, false, true));
    std::string command = read_file("/proc/" + std::to_string(holder.pid) + "/comm");
    command.pop_back();
    options o = run_in(program::nodefix, d.path);
    o.timeout_ms = 20000;
    const result r = child_run::run(o);
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_NE(r.err.find("process " + std::to_string(holder.pid) + " (" + command + ") of " +
                         user_named(geteuid()) + " holds the lock on " + d.path +
                         "; try again later"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(d.file("alias.cfg")), old_bytes);
}

// A node user's own files, where the bits hold: root runs the programs as
// user 65534 in a directory of his; anyone else runs them as himself.
struct own_files {
    bool as_other = geteuid() == 0;
    void give(const std::string& path) const
    {
        if (as_other) {
            ASSERT_EQ(chown(path.c_str(), another_user::uid, another_user::gid), 0);
        }
    }
    result run(program p, const std::string& dir) const
    {
        options o = run_in(p, dir);
        o.as_other_user = as_other;
        return child_run::run(o);
    }
};

mode_t mode_of(const std::string& path)
{
    return stat_of(path).st_mode & 07777;
}

// The file read-only for a while: the run refused for it leaves the lock
// file's bits as they were, so that once the file may be written again
// both programs save.  A lock file that an older run or a chmod left
// without its owner's write bit is made writable again and used.
TEST(LockOwner, OwnLockFileIsMadeWritableAndARefusedRunLeavesItsBits)
{
    if (another_user::root_without_it()) GTEST_SKIP() << another_user::no_user_reason;
    const own_files user;
    {
        SCOPED_TRACE("the file read-only for a while");
        scratch_dir d("owner_read_only");
        ASSERT_NO_FATAL_FAILURE(user.give(d.path));
        const std::string config = d.file("alias.cfg"), lock = d.file(".alias.cfg.lock");
        write_file(config, old_bytes);
        ASSERT_NO_FATAL_FAILURE(user.give(config));
        ASSERT_TRUE(user.run(program::nodefix, d.path).exited(0));
        ASSERT_EQ(mode_of(lock), 0644u);
        ASSERT_EQ(chmod(config.c_str(), 0444), 0);
        for (program p : {program::nodefix, program::setup}) {
            const result r = user.run(p, d.path);
            EXPECT_TRUE(r.exited(1)) << name_of(p) << ": " << r.describe();
            EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
            EXPECT_EQ(mode_of(lock), 0644u) << "a refused " << name_of(p) << " changed its bits";
        }
        ASSERT_EQ(chmod(config.c_str(), 0644), 0);
        for (program p : {program::setup, program::nodefix}) {
            const result r = user.run(p, d.path);
            EXPECT_TRUE(r.exited(0)) << name_of(p) << ": " << r.describe();
        }
        EXPECT_EQ(read_file(config), with_changes(true, true));
    }
    for (mode_t left : {0444, 0400, 0}) {
        for (program p : {program::setup, program::nodefix}) {
            SCOPED_TRACE(std::string(name_of(p)) + ", its lock file " + std::to_string(left));
            scratch_dir d("owner_unwritable");
            ASSERT_NO_FATAL_FAILURE(user.give(d.path));
            const std::string config = d.file("alias.cfg"), lock = d.file(".alias.cfg.lock");
            write_file(config, old_bytes);
            write_file(lock, "");
            for (const std::string& path : {config, lock}) ASSERT_NO_FATAL_FAILURE(user.give(path));
            ASSERT_EQ(chmod(lock.c_str(), left), 0);
            const ino_t inode = stat_of(lock).st_ino;
            const result r = user.run(p, d.path);
            EXPECT_TRUE(r.exited(0)) << r.describe();
            EXPECT_EQ(read_file(config), saved_by(p));
            EXPECT_EQ(stat_of(lock).st_ino, inode) << "the lock file was made anew";
            EXPECT_EQ(mode_of(lock), 0644u) << "it did not take the file's bits";
        }
    }
}

// A temporary file's name of the programs' own beside `config_name`.
bool is_temp_file(const std::string& entry)
{
    return entry.size() == std::string(".alias.cfg.").size() + 6 &&
           entry.rfind(".alias.cfg.", 0) == 0;
}

enum class replaced { removed, moved_aside, by_another_users };

struct replaced_case {
    program first; // the save that holds the lock when its lock file is replaced
    replaced how;
};

// While one save holds the lock, its new file written and not yet in
// place (its sync slowed by strace), the lock file is removed, moved
// aside, or replaced by another user's; then the other program saves.
// The first one finds its lock file replaced before it puts its file in
// place: it takes the lock again and saves once more on the file as it is
// now, so both changes are kept, though the second save swept the first's
// temporary file away as a dead run's; a lock file of another user's then
// refuses both, nothing written.  The directory is one that others may
// write to, where a lock file can be replaced at all.
TEST(LockOwner, LockFileReplacedWhileASaveHoldsItLosesNoSave)
{
    if (!child_run::without_strace().empty()) GTEST_SKIP() << child_run::without_strace();
    std::vector<replaced_case> cases;
    for (program first : {program::nodefix, program::setup})
        for (replaced how : {replaced::removed, replaced::moved_aside, replaced::by_another_users})
            if (how != replaced::by_another_users || root_with_other_user())
                cases.push_back({first, how});
    for (const auto& c : cases) {
        const program second = c.first == program::setup ? program::nodefix : program::setup;
        const char* hows[] = {"removed", "moved aside", "replaced by another user's"};
        SCOPED_TRACE(std::string(name_of(c.first)) + " holds it, " + hows[static_cast<int>(c.how)] +
                     ", then " + name_of(second));
        scratch_dir d("owner_replaced");
        ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
        const std::string config = d.file("alias.cfg"), lock = d.file(".alias.cfg.lock");
        write_file(config, old_bytes);
        write_file(lock, "");
        options o = run_in(c.first, d.path);
        child_run::without_leak_check(o.env);
        o.argv.insert(o.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                       "inject=fsync:delay_enter=1000000:when=1"});
        child_run::running first = child_run::start(o);
        ASSERT_GT(first.pid, 0) << first.r.run_error;
        // Its temporary file is there: the new bytes are being synced.
        const auto writing_by = steady_clock::now() + std::chrono::seconds(10);
        bool writing = false;
        while (!writing && steady_clock::now() < writing_by) {
            for (const auto& e : entries(d.path)) writing = writing || is_temp_file(e);
            if (!writing) std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_TRUE(writing) << "the first save never began its write";
        if (c.how == replaced::removed) {
            ASSERT_EQ(unlink(lock.c_str()), 0);
        } else {
            ASSERT_EQ(rename(lock.c_str(), d.file(".aside.lock").c_str()), 0);
        }
        if (c.how == replaced::by_another_users) {
            write_file(lock, "", 0666);
            ASSERT_EQ(chown(lock.c_str(), another_user::uid, another_user::gid), 0);
        }
        const result r2 = child_run::run(run_in(second, d.path));
        const result r1 = child_run::finish(first);
        if (c.how == replaced::by_another_users) {
            for (const result* r : {&r1, &r2}) {
                EXPECT_TRUE(r->exited(1)) << r->describe();
                EXPECT_NE(r->err.find("belongs to " + user_named(another_user::uid)),
                          std::string::npos)
                    << r->err;
            }
            EXPECT_EQ(read_file(config), old_bytes);
        } else {
            EXPECT_TRUE(r1.exited(0)) << r1.describe();
            EXPECT_TRUE(r2.exited(0)) << r2.describe();
            EXPECT_EQ(read_file(config), with_changes(true, true)) << "a save was lost";
        }
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

} // namespace
