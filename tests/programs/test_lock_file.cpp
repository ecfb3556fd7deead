// The lock that setup's save and nodefix's run hold: a byte-range lock on
// the lock file beside the configuration file.  Both programs meet on it
// whatever the case of the name, leave it in place, never follow or open
// anything but a regular file of that name, give it the rights of the file
// it stands for, lock without a readable directory (and on the file itself
// where the directory takes no new file), go on with a line on standard
// error where the file system has no locks, and end at once on an ending
// signal while they wait for it, nothing written.  A read through a stale
// handle opens the file again by its name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "another_user.h"
#include "child_run.h"
#include "files.h"
#include "lease_holder.h"
#include "live_child.h"
#include "screen_pictures.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string old_bytes = "GAP\r\nC:\\OLD\r\nCorvane BBS\r\nJane Sysop\r\n38400\r\n"
                              "kept\r\nbbs.example.org\r\n5\r\nC:\\PCB\\UUCP\\\r\n";
// nodefix's line 2 in it; setup's "Q" saves the loaded lines as they were.
const std::string nodefix_bytes = "GAP\r\nD:\\NODE7\r\nCorvane BBS\r\nJane Sysop\r\n38400\r\n"
                                  "kept\r\nbbs.example.org\r\n5\r\nC:\\PCB\\UUCP\\\r\n";

enum class program { setup, nodefix };

const char* name_of(program p)
{
    return p == program::setup ? "setup" : "nodefix";
}

// A run of one program in `dir`: setup saves `setup_name` unchanged, nodefix
// sets line 2 of whatever its look-up finds for alias.cfg.
std::vector<std::string> program_argv(program p, const std::string& setup_name = "ALIAS.CFG")
{
    if (p == program::setup) return {SETUP_BIN, setup_name};
    return {NODEFIX_BIN};
}

std::vector<std::string> program_env()
{
    std::vector<std::string> env = child_run::base_env();
    env.push_back("PCBDRIVE=D:");
    env.push_back("PCBDIR=\\NODE7");
    return env;
}

child_run::options run_options(program p, const std::string& dir,
                               const std::string& setup_name = "ALIAS.CFG")
{
    child_run::options o;
    o.argv = program_argv(p, setup_name);
    o.env = program_env();
    o.cwd = dir;
    o.input = "Q\n";
    return o;
}

const std::string& saved_bytes(program p)
{
    return p == program::setup ? old_bytes : nodefix_bytes;
}

// Every name in `dir`, the lock files too.
std::vector<std::string> all_entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A running program, started with its input, that a test stops or lets go.
struct waiting_run {
    live::child child;
    program p;
    std::string before_the_wait; // the text each program writes just before its save waits
    bool start(program which, const std::string& dir, const std::string& setup_name = "ALIAS.CFG")
    {
        p = which;
        live::start_options o;
        o.argv = program_argv(which, setup_name);
        o.env = program_env();
        o.cwd = dir;
        std::string shown = setup_name;
        for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        before_the_wait =
            p == program::setup ? "Creating " + shown + " ..." : "Changing line 2 of alias.cfg";
        return child.start(o) && (p == program::nodefix || child.send("Q\n"));
    }
    // Started, but setup only as far as its review menu: the file loaded,
    // nothing of the save begun until save().
    bool start_at_menu(program which, const std::string& dir)
    {
        p = which;
        live::start_options o;
        o.argv = program_argv(which);
        o.env = program_env();
        o.cwd = dir;
        before_the_wait =
            p == program::setup ? "Creating ALIAS.CFG ..." : "Changing line 2 of alias.cfg";
        return child.start(o) &&
               (p == program::nodefix || child.read_until(pictures::menu::prompt_text));
    }
    bool save() { return p == program::nodefix || child.send("Q\n"); }
    // Its text before the save's waits is out, and it is still there.
    bool waits() { return child.read_until(before_the_wait) && still_running(); }
    bool still_running()
    {
        if (child.waited) return false;
        if (waitpid(child.pid, &child.status, WNOHANG) != child.pid) return true;
        child.waited = true;
        return false;
    }
};

// Both programs, whatever the case of the name on disk and of the name
// setup is given, wait on the one lock file ".alias.cfg.lock", and leave it
// there, the only one.
TEST(LockFile, OneLockFileForEveryCaseOfTheName)
{
    const char* const disk_names[] = {"alias.cfg", "ALIAS.CFG", "Alias.Cfg"};
    for (program p : {program::setup, program::nodefix})
        for (const char* disk_name : disk_names) {
            SCOPED_TRACE(std::string(name_of(p)) + " on " + disk_name);
            scratch_dir d("lock_case");
            write_file(d.file(disk_name), old_bytes);
            lock_file::held lock(d.path, "alias.cfg");
            ASSERT_GE(lock.fd, 0);
            waiting_run r;
            ASSERT_TRUE(r.start(p, d.path, p == program::setup ? "alias.cfg" : "ALIAS.CFG"))
                << r.child.error;
            EXPECT_TRUE(r.waits()) << "did not wait for the lock";
            lock.release();
            ASSERT_TRUE(r.child.finish()) << "hung";
            EXPECT_EQ(r.child.exit_code(), 0) << r.child.err_text;
            EXPECT_EQ(read_file(d.file(disk_name)), saved_bytes(p));
            EXPECT_EQ(all_entries(d.path),
                      (std::vector<std::string>{".alias.cfg.lock", disk_name}));
        }
}

// Made by the first run, the lock file stays; a later run uses the same
// file (the same inode) and never writes into it.
TEST(LockFile, MadeOnceAndLeftInPlace)
{
    scratch_dir d("lock_stays");
    write_file(d.file("alias.cfg"), old_bytes);
    struct stat first {};
    for (program p : {program::nodefix, program::setup, program::nodefix}) {
        SCOPED_TRACE(name_of(p));
        child_run::result r = child_run::run(run_options(p, d.path));
        EXPECT_TRUE(r.exited(0)) << r.describe();
        struct stat st {};
        ASSERT_EQ(lstat(d.file(".alias.cfg.lock").c_str(), &st), 0) << "no lock file left";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        if (first.st_ino == 0) first = st;
        EXPECT_EQ(st.st_ino, first.st_ino) << "the lock file was made anew";
    }
}

// Whoever may write the configuration file may take the lock: the lock
// file gets the file's owner, group and read and write bits, when it is
// made and when they have changed since.  A lock file that has other
// names is never changed: it may be a hard link to someone else's file.
TEST(LockFile, TakesTheRightsOfTheFileItStandsFor)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
    if (!another_user::root_can_become()) GTEST_SKIP() << another_user::no_user_reason;
    const uid_t user = another_user::uid;
    const gid_t group = another_user::gid;
    scratch_dir d("lock_rights");
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    const std::string config = d.file("alias.cfg"), lock = d.file(".alias.cfg.lock");
    write_file(config, old_bytes);
    ASSERT_EQ(chown(config.c_str(), user, group), 0);
    ASSERT_EQ(chmod(config.c_str(), 0664), 0);
    auto rights = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
               std::to_string(st.st_mode & 07777);
    };
    const std::string users = std::to_string(user) + ":" + std::to_string(group) + " ";

    // Made by root's nodefix, for the user's file.
    EXPECT_TRUE(child_run::run(run_options(program::nodefix, d.path)).exited(0));
    EXPECT_EQ(rights(lock), users + std::to_string(0664));
    // The file opened to everyone since: the next run follows it, and the
    // user of the file then saves with setup.
    ASSERT_EQ(chmod(config.c_str(), 0666), 0);
    EXPECT_TRUE(child_run::run(run_options(program::nodefix, d.path)).exited(0));
    EXPECT_EQ(rights(lock), users + std::to_string(0666));
    child_run::options as_user = run_options(program::setup, d.path);
    as_user.as_other_user = true;
    child_run::result r = child_run::run(as_user);
    EXPECT_TRUE(r.exited(0)) << r.describe();

    // A lock file linked to root's own file: that file keeps its rights.
    const std::string roots = d.file("roots.txt");
    write_file(roots, "root's\n");
    ASSERT_EQ(chmod(roots.c_str(), 0600), 0);
    ASSERT_EQ(unlink(lock.c_str()), 0);
    ASSERT_EQ(link(roots.c_str(), lock.c_str()), 0);
    r = child_run::run(run_options(program::nodefix, d.path));
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(rights(roots), "0:0 " + std::to_string(0600));
    EXPECT_EQ(read_file(roots), "root's\n");
}

// An NFSv3 client makes a file exclusively with no mode and sets the mode
// a moment later: a lock file that another node's first run (the file's
// owner's) has just made is waited for by a node of another user, not
// refused; one that keeps no mode is refused in words, once the run's wait
// is over.
struct just_made_case {
    const char* what;
    bool mode_comes;
};

void PrintTo(const just_made_case& c, std::ostream* os)
{
    *os << c.what;
}

class JustMade : public testing::TestWithParam<just_made_case> {};

TEST_P(JustMade, LockFileWithoutItsModeIsWaitedFor)
{
    const just_made_case& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
    if (!another_user::root_can_become()) GTEST_SKIP() << another_user::no_user_reason;
    scratch_dir d("lock_no_mode");
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    const std::string config = d.file("alias.cfg"), lock = d.file(".alias.cfg.lock");
    write_file(config, old_bytes);
    write_file(lock, "");
    const uid_t sysop = another_user::uid - 1;
    ASSERT_EQ(chown(d.path.c_str(), another_user::uid, another_user::gid), 0);
    for (const std::string& path : {config, lock})
        ASSERT_EQ(chown(path.c_str(), sysop, another_user::gid), 0);
    ASSERT_EQ(chmod(config.c_str(), 0666), 0);
    child_run::options as_user = run_options(program::nodefix, d.path);
    as_user.as_other_user = true;

    ASSERT_EQ(chmod(lock.c_str(), 0), 0);
    if (!c.mode_comes) {
        child_run::result r = child_run::run(as_user);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.err.find("cannot be opened for writing (Permission denied)"), std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(config), old_bytes);
        return;
    }
    std::thread mode_comes([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        chmod(lock.c_str(), 0666);
    });
    child_run::result r = child_run::run(as_user);
    mode_comes.join();
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_NE(read_file(config), old_bytes);
}

INSTANTIATE_TEST_SUITE_P(LockFile, JustMade,
                         testing::Values(just_made_case{"mode_comes", true},
                                         just_made_case{"mode_never_comes", false}),
                         [](const testing::TestParamInfo<just_made_case>& info) {
                             return std::string(info.param.what);
                         });

// A link, a FIFO, a directory of the lock file's name: never followed or
// opened; the run fails and says why, and nothing changes.
TEST(LockFile, NameThatIsNoRegularFileIsRefused)
{
    struct hostile_case {
        const char* what;
        void (*plant)(const scratch_dir& d);
    };
    const hostile_case cases[] = {
        {"a link to a file elsewhere",
         [](const scratch_dir& d) {
             write_file(d.file("elsewhere"), "theirs\n");
             ASSERT_EQ(symlink("elsewhere", d.file(".alias.cfg.lock").c_str()), 0);
         }},
        {"a link to nowhere",
         [](const scratch_dir& d) {
             ASSERT_EQ(symlink("made-through-it", d.file(".alias.cfg.lock").c_str()), 0);
         }},
        {"a FIFO",
         [](const scratch_dir& d) {
             ASSERT_EQ(mkfifo(d.file(".alias.cfg.lock").c_str(), 0666), 0);
         }},
        {"a directory",
         [](const scratch_dir& d) {
             ASSERT_EQ(mkdir(d.file(".alias.cfg.lock").c_str(), 0777), 0);
         }},
    };
    for (program p : {program::setup, program::nodefix})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(p)) + ", " + c.what);
            scratch_dir d("lock_hostile");
            write_file(d.file("alias.cfg"), old_bytes);
            c.plant(d);
            const auto before = all_entries(d.path);
            child_run::options o = run_options(p, d.path);
            o.timeout_ms = 5000;
            child_run::result r = child_run::run(o);
            EXPECT_TRUE(r.exited(1)) << r.describe();
            EXPECT_NE(r.err.find("cannot lock " + d.path +
                                 ": the lock file .alias.cfg.lock is not a regular file"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(d.file("alias.cfg")), old_bytes);
            EXPECT_EQ(all_entries(d.path), before);
            if (std::strcmp(c.what, "a link to a file elsewhere") == 0) {
                EXPECT_EQ(read_file(d.file("elsewhere")), "theirs\n");
            }
        }
}

// strace, where it can trace the programs here; the reason where not.
std::string strace_missing()
{
    if (UNDER_EMULATION) return "strace would trace the emulator";
    if (!child_run::run_tool({"strace", "-qq", "-o", "/dev/null", "true"}).exited(0))
        return "no strace that can trace here (scripts/install-deps installs it)";
    return "";
}

// A run under strace: its fcntl calls on `lock_path` alone traced to
// `trace` and changed as `inject` says.
void under_strace(std::vector<std::string>& argv, std::vector<std::string>& env,
                  const std::string& lock_path, const std::string& inject, const std::string& trace)
{
    child_run::without_leak_check(env);
    argv.insert(argv.begin(), {"/usr/bin/strace", "-qq", "-o", trace, "-P", lock_path, "-e",
                               "trace=fcntl", "-e", "inject=" + inject});
}

// The lock's fcntl calls fail as a file system's would: those of a file
// system without locks let the run go on, with one line on standard error
// that names the directory and the reason; a kernel without open file
// description locks (EINVAL) gets a classic lock; any other error fails
// the run.  strace's path filter keeps the fault to the lock file.
TEST(LockFile, FileSystemThatCannotLock)
{
    const std::string missing = strace_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct fault_case {
        const char* inject;
        int status;
        const char* said; // on standard error, after "cannot lock DIR"
    };
    const fault_case cases[] = {
        {"fcntl:error=ENOLCK", 0, " (No locks available); going on without the lock"},
        {"fcntl:error=EOPNOTSUPP", 0, " (Operation not supported); going on without the lock"},
        {"fcntl:error=EINVAL:when=1", 0, nullptr},
        {"fcntl:error=EIO", 1, ": Input/output error"},
    };
    for (program p : {program::setup, program::nodefix})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(p)) + ", " + c.inject);
            scratch_dir d("lock_nolock");
            write_file(d.file("alias.cfg"), old_bytes);
            write_file(d.file(".alias.cfg.lock"), "");
            scratch_dir traces("lock_trace");
            const std::string trace = traces.file("fcntl");
            child_run::options o = run_options(p, d.path);
            under_strace(o.argv, o.env, d.file(".alias.cfg.lock"), c.inject, trace);
            child_run::result r = child_run::run(o);
            const std::string traced = read_file(trace);
            EXPECT_TRUE(r.exited(c.status)) << r.describe() << "\n" << traced;
            EXPECT_NE(traced.find("INJECTED"), std::string::npos) << traced;
            EXPECT_EQ(read_file(d.file("alias.cfg")), c.status == 0 ? saved_bytes(p) : old_bytes);
            if (c.said) {
                // Going on, the line is the program's own; failing, it ends
                // the program's failure message.
                const std::string line = (c.status == 0 ? std::string(name_of(p)) + ": " : "") +
                                         "cannot lock " + d.path + c.said;
                EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.err.find("cannot lock"), std::string::npos) << r.err;
                EXPECT_NE(traced.find("F_SETLK, {l_type=F_WRLCK"), std::string::npos) << traced;
            }
            EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
        }
}

// The real programs, given the name in different cases, on one lock: the
// first holds it 1.5 s longer (strace delays the return of its lock
// call), and the second waits for it; both changes are in the file.
TEST(LockFile, BothProgramsMeetOnOneLock)
{
    const std::string missing = strace_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string both = "GAP\r\nD:\\NODE7\r\nNew BBS\r\nJane Sysop\r\n38400\r\n"
                             "kept\r\nbbs.example.org\r\n5\r\nC:\\PCB\\UUCP\\\r\n";
    for (program first : {program::setup, program::nodefix}) {
        const program second = first == program::setup ? program::nodefix : program::setup;
        SCOPED_TRACE(std::string(name_of(first)) + " first");
        scratch_dir d("lock_both");
        write_file(d.file("Alias.Cfg"), old_bytes);
        const std::string lock = d.file(".alias.cfg.lock");
        write_file(lock, ""); // as an earlier run left it, for strace's path filter
        scratch_dir traces("lock_trace");
        auto start = [&](program p, live::child& c, bool delayed) {
            live::start_options o;
            o.argv = program_argv(p, "ALIAS.CFG");
            o.env = program_env();
            o.cwd = d.path;
            if (delayed)
                under_strace(o.argv, o.env, lock, "fcntl:delay_exit=1500000:when=1",
                             traces.file("fcntl"));
            return c.start(o) && (p == program::nodefix || c.send("cNew BBS\nQ\n"));
        };
        live::child a, b;
        ASSERT_TRUE(start(first, a, true)) << a.error;
        const auto deadline = steady_clock::now() + milliseconds(10000);
        while (lock_file::seen_on(lock) != F_WRLCK && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_EQ(lock_file::seen_on(lock), F_WRLCK) << "the first never took the lock";
        ASSERT_TRUE(start(second, b, false)) << b.error;
        ASSERT_TRUE(b.read_until(second == program::setup ? "Creating ALIAS.CFG ..."
                                                          : "Changing line 2 of alias.cfg"))
            << b.out_text;
        EXPECT_EQ(waitpid(b.pid, &b.status, WNOHANG), 0) << "the second did not wait";
        ASSERT_TRUE(a.finish()) << "the first hung";
        ASSERT_TRUE(b.finish()) << "the second hung";
        EXPECT_EQ(a.exit_code(), 0) << a.err_text;
        EXPECT_EQ(b.exit_code(), 0) << b.err_text;
        EXPECT_EQ(read_file(d.file("Alias.Cfg")), both);
        EXPECT_EQ(all_entries(d.path), (std::vector<std::string>{".alias.cfg.lock", "Alias.Cfg"}));
    }
}

// The lock needs no listing of the directory: in a directory that can be
// written but not read (-wx) the lock file is made there; in one that can
// only be passed through (--x) no new file can be made, so the file is
// rewritten in place and locked itself, and no lock file appears.
TEST(LockFile, DirectoryThatCannotBeRead)
{
    if (another_user::root_without_it()) GTEST_SKIP() << another_user::no_user_reason;
    const bool as_other = geteuid() == 0;
    struct dir_case {
        mode_t mode;
        bool lock_file_made;
    };
    const dir_case cases[] = {{0333, true}, {0111, false}};
    for (program p : {program::setup, program::nodefix})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(p)) + ", mode " + std::to_string(c.mode));
            scratch_dir outer("lock_unreadable");
            ASSERT_EQ(chmod(outer.path.c_str(), 0755), 0);
            const std::string dir = outer.file("node");
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            // Found without a listing only as given: setup's names are upper case.
            const std::string name = p == program::setup ? "ALIAS.CFG" : "alias.cfg";
            const std::string file = dir + "/" + name;
            write_file(file, old_bytes);
            ASSERT_EQ(chmod(file.c_str(), 0666), 0);
            struct stat before {};
            ASSERT_EQ(stat(file.c_str(), &before), 0);
            ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
            child_run::options o = run_options(p, dir);
            o.as_other_user = as_other;
            o.timeout_ms = 5000;
            child_run::result r = child_run::run(o);
            ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
            EXPECT_TRUE(r.exited(0)) << r.describe();
            EXPECT_EQ(read_file(file), saved_bytes(p));
            struct stat after {};
            ASSERT_EQ(stat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino != before.st_ino, c.lock_file_made) << "replaced or in place";
            const std::vector<std::string> with_lock = {".alias.cfg.lock", name};
            const std::vector<std::string> alone = {name};
            EXPECT_EQ(all_entries(dir), c.lock_file_made ? with_lock : alone);
        }
}

// What a run waits for when the signal comes: the lock held elsewhere, or
// a lease on the file or on the lock file that is never given back.
enum class wait_for { lock, lease_on_file, lease_on_lock_file };

struct signal_case {
    program p;
    wait_for what;
};

void PrintTo(const signal_case& c, std::ostream* os)
{
    static const char* const whats[] = {"lock", "lease_on_file", "lease_on_lock_file"};
    *os << name_of(c.p) << "_" << whats[static_cast<int>(c.what)];
}

// Ctrl-C (SIGINT), SIGTERM and SIGHUP during any of a run's waits end the
// run at once with 128 + the signal, and nothing is written.
class EndingSignal : public testing::TestWithParam<signal_case> {};

TEST_P(EndingSignal, EndsTheWaitAtOnce)
{
    const signal_case& c = GetParam();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        scratch_dir d("lock_signal");
        write_file(d.file("alias.cfg"), old_bytes);
        // setup's load opens the file too: what holds the save comes after
        // it, and before nodefix starts.
        waiting_run r;
        if (c.p == program::setup) {
            ASSERT_TRUE(r.start_at_menu(c.p, d.path)) << r.child.error << r.child.out_text;
        }
        std::unique_ptr<lock_file::held> lock;
        lease::holder holder;
        if (c.what == wait_for::lock) {
            lock = std::make_unique<lock_file::held>(d.path, "alias.cfg");
            ASSERT_GE(lock->fd, 0);
        } else {
            const std::string leased =
                d.file(c.what == wait_for::lease_on_file ? "alias.cfg" : ".alias.cfg.lock");
            if (c.what == wait_for::lease_on_lock_file) write_file(leased, "");
            const std::string why_not = holder.take(leased, -1);
            if (!why_not.empty()) GTEST_SKIP() << "no lease can be taken here: " << why_not;
        }
        if (c.p == program::nodefix) {
            ASSERT_TRUE(r.start_at_menu(c.p, d.path)) << r.child.error;
        }
        ASSERT_TRUE(r.save());
        ASSERT_TRUE(r.waits()) << "did not wait";
        if (c.what != wait_for::lock) {
            ASSERT_TRUE(holder.was_broken(5000)) << "the run never asked for the lease";
        }
        const auto sent = steady_clock::now();
        kill(r.child.pid, sig);
        ASSERT_TRUE(r.child.finish(5000)) << "hung";
        const auto took =
            std::chrono::duration_cast<milliseconds>(steady_clock::now() - sent).count();
        EXPECT_LT(took, 1500) << "did not end at once";
        EXPECT_EQ(r.child.exit_code(), 128 + sig) << r.child.err_text;
        EXPECT_EQ(read_file(d.file("alias.cfg")), old_bytes);
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, EndingSignal,
                         testing::Values(signal_case{program::setup, wait_for::lock},
                                         signal_case{program::setup, wait_for::lease_on_file},
                                         signal_case{program::setup, wait_for::lease_on_lock_file},
                                         signal_case{program::nodefix, wait_for::lock},
                                         signal_case{program::nodefix, wait_for::lease_on_file},
                                         signal_case{program::nodefix,
                                                     wait_for::lease_on_lock_file}),
                         [](const testing::TestParamInfo<signal_case>& info) {
                             return testing::PrintToString(info.param);
                         });

} // namespace

namespace {

// Reads of alias.cfg alone fail as a read through a stale NFS handle does.
void reads_stale(std::vector<std::string>& argv, std::vector<std::string>& env,
                 const std::string& path, const std::string& when, const std::string& trace)
{
    child_run::without_leak_check(env);
    argv.insert(argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-P", path, "-e",
                               "trace=read", "-e", "inject=read:error=ESTALE:when=" + when});
}

} // namespace

// A read that finds the file's handle stale (the file replaced on the
// server) opens the file again by its name and reads it again: setup's
// load and its read under the lock, nodefix's read; five stale reads in a
// row fail the run with the reason, nothing written.
TEST(LockFile, StaleHandleIsOpenedAgainByName)
{
    const std::string missing = strace_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct stale_case {
        program p;
        const char* when; // strace's: the reads of alias.cfg that fail
        int status;
    };
    const stale_case cases[] = {
        {program::setup, "1", 0},    // the load
        {program::setup, "2", 0},    // the read under the lock
        {program::setup, "2..3", 0}, // twice in a row
        {program::setup, "1+", 1},     {program::nodefix, "1", 0},
        {program::nodefix, "1..4", 0}, {program::nodefix, "1+", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.p)) + ", stale reads " + c.when);
        scratch_dir d("lock_stale");
        write_file(d.file("alias.cfg"), old_bytes);
        scratch_dir traces("lock_trace");
        const std::string trace = traces.file("read");
        child_run::options o = run_options(c.p, d.path);
        reads_stale(o.argv, o.env, d.file("alias.cfg"), c.when, trace);
        child_run::result r = child_run::run(o);
        const std::string traced = read_file(trace);
        EXPECT_TRUE(r.exited(c.status)) << r.describe() << "\n" << traced;
        EXPECT_NE(traced.find("INJECTED"), std::string::npos) << traced;
        if (c.status == 0) {
            EXPECT_EQ(read_file(d.file("alias.cfg")), saved_bytes(c.p));
            EXPECT_EQ(r.err.find("Stale"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(read_file(d.file("alias.cfg")), old_bytes);
            EXPECT_NE(r.err.find("Stale file handle"), std::string::npos) << r.err;
        }
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

// Another program moves the lock file aside while a run waits on it and
// makes a new one, which it locks: once the old one is let go, the run
// finds that its name gives another file and waits on the new one, so the
// two never work at once and the other program's change is kept.
TEST(LockFile, LockFileReplacedWhileAwaitedIsLockedAgain)
{
    const std::string theirs = "GAP\r\nC:\\OLD\r\nCorvane BBS\r\nJane Sysop\r\n38400\r\n"
                               "kept\r\ntheirs.example.org\r\n5\r\nC:\\PCB\\UUCP\\\r\n";
    for (program p : {program::setup, program::nodefix}) {
        SCOPED_TRACE(name_of(p));
        scratch_dir d("lock_replaced");
        write_file(d.file("alias.cfg"), old_bytes);
        auto old_lock = std::make_unique<lock_file::held>(d.path, "alias.cfg");
        ASSERT_GE(old_lock->fd, 0);
        waiting_run r;
        ASSERT_TRUE(r.start(p, d.path)) << r.child.error;
        ASSERT_TRUE(r.waits()) << "did not wait for the lock";
        const std::string lock_path = d.file(".alias.cfg.lock");
        ASSERT_EQ(rename(lock_path.c_str(), d.file("aside").c_str()), 0);
        lock_file::held new_lock(d.path, "alias.cfg");
        ASSERT_GE(new_lock.fd, 0);
        old_lock.reset();
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_TRUE(r.still_running()) << "ran on the old lock file beside the new one's holder";
        write_file(d.file("alias.cfg"), theirs);
        new_lock.release();
        ASSERT_TRUE(r.child.finish(5000)) << "hung";
        EXPECT_EQ(r.child.exit_code(), 0) << r.child.err_text;
        const std::string now = read_file(d.file("alias.cfg"));
        EXPECT_NE(now.find("theirs.example.org"), std::string::npos) << now;
        if (p == program::nodefix) {
            EXPECT_NE(now.find("D:\\NODE7"), std::string::npos) << now;
        }
        EXPECT_EQ(all_entries(d.path),
                  (std::vector<std::string>{".alias.cfg.lock", "alias.cfg", "aside"}));
    }
}

// The lock file's open cut short by a caught signal (setup's handlers have
// no SA_RESTART; a window resize during a save on a slow share) is tried
// again: the save goes on as ever.  strace gives the open EINTR.
TEST(LockFile, OpenCutShortBySignalIsTriedAgain)
{
    const std::string missing = strace_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (program p : {program::setup, program::nodefix})
        for (const char* when : {"1", "1..3"}) {
            SCOPED_TRACE(std::string(name_of(p)) + ", EINTR at opens " + when);
            scratch_dir d("lock_eintr");
            write_file(d.file("alias.cfg"), old_bytes);
            scratch_dir traces("lock_trace");
            const std::string trace = traces.file("openat");
            child_run::options o = run_options(p, d.path);
            child_run::without_leak_check(o.env);
            // The name as the program opens it, relative to its directory.
            o.argv.insert(o.argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-P",
                                           ".alias.cfg.lock", "-e", "trace=openat", "-e",
                                           std::string("inject=openat:error=EINTR:when=") + when});
            child_run::result r = child_run::run(o);
            const std::string traced = read_file(trace);
            EXPECT_TRUE(r.exited(0)) << r.describe() << "\n" << traced;
            EXPECT_NE(traced.find("INJECTED"), std::string::npos) << traced;
            EXPECT_EQ(read_file(d.file("alias.cfg")), saved_bytes(p));
            EXPECT_EQ(r.err.find("Interrupted"), std::string::npos) << r.err;
        }
}

// A first run in a shared directory: while the questions are answered (here:
// while the save waits for the lock), another user makes the file, his
// own, open to all.  The save refuses it like any failed save (status 1,
// the nine lines on standard error), and his file stays as he made it.
// The caller's own file made meanwhile is merged and saved, as ever.
TEST(LockFile, FileMadeMeanwhileByAnotherUserIsRefused)
{
    if (geteuid() != 0 || another_user::root_without_it())
        GTEST_SKIP() << "needs root and user 65534, whose file it is";
    for (bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "another user's file" : "the caller's own file");
        scratch_dir d("lock_appeared");
        ASSERT_EQ(chmod(d.path.c_str(), 01777), 0);
        child_run::plant_alias_files(d.path);
        auto holder = std::make_unique<lock_file::held>(d.path, "alias.cfg");
        ASSERT_GE(holder->fd, 0);
        live::start_options o;
        o.argv = {SETUP_BIN, "ALIAS.CFG"};
        o.env = program_env();
        o.cwd = d.path;
        live::child c;
        ASSERT_TRUE(c.start(o)) << c.error;
        ASSERT_TRUE(c.send(child_run::first_run_keys()));
        ASSERT_TRUE(c.read_until("Creating ALIAS.CFG ...")) << c.out_text;
        const std::string made = "GAP\r\nC:\\THEIRS\r\n";
        write_file(d.file("alias.cfg"), made);
        ASSERT_EQ(chmod(d.file("alias.cfg").c_str(), 0666), 0);
        if (theirs) {
            ASSERT_EQ(chown(d.file("alias.cfg").c_str(), another_user::uid, another_user::uid), 0);
        }
        holder.reset();
        ASSERT_TRUE(c.finish(10000)) << "hung";
        if (theirs) {
            EXPECT_EQ(c.exit_code(), 1) << c.err_text;
            EXPECT_NE(c.err_text.find("a file of that name was made meanwhile by user 65534"),
                      std::string::npos)
                << c.err_text;
            EXPECT_NE(c.err_text.find("the file would have held these nine lines:\nGAP\n"),
                      std::string::npos)
                << c.err_text;
            EXPECT_EQ(read_file(d.file("alias.cfg")), made);
        } else {
            EXPECT_EQ(c.exit_code(), 0) << c.err_text;
            EXPECT_NE(read_file(d.file("alias.cfg")).find("My BBS"), std::string::npos);
        }
        EXPECT_EQ(entries(d.path),
                  (std::vector<std::string>{"ALIAS.IN", "ALIAS.OUT", "alias.cfg"}));
    }
}
