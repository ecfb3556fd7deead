// The file is found once and every later step works on what was found:
// links flipped, directories swapped and files made under another case
// while a program waits for its lock change nothing of what it reads or
// writes; refused links are not read through; ending signals leave
// neither a temporary file nor half a file; and the smaller faults of the
// file layer.  The races are driven deterministically: the test holds the
// lock, waits until the program has opened its lock file (by then the
// name is resolved and the file open), makes its change, and lets go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "another_user.h"
#include "child_run.h"
#include "files.h"
#include "lock_file.h"
#include "save_rounds.h"

namespace {

using child_run::options;
using child_run::result;

const uid_t other = another_user::uid;

// A file of the other user's own that a program may write, and one of
// root's that no run may read or write through the other user's links.
const std::string theirs =
    crlf(std::string("GAP\nC:\\OLD\nTheir BBS\nThem\n0\n\nx.org\n5\nC:\\A\\\n"));
const std::string secret =
    crlf(std::string("ROOT\nC:\\SECRET\nRoot only\nroot\n0\n\nroot.example\n5\nC:\\R\\\n"));

bool root_with_other_user()
{
    return geteuid() == 0 && !another_user::root_without_it();
}

#define SKIP_UNLESS_ROOT_WITH_OTHER_USER()                                                         \
    if (root_with_other_user()) {                                                                  \
    } else                                                                                         \
        GTEST_SKIP() << "needs root and user 65534: the links and directories are another "        \
                        "user's, the program root's"

void own_by_other(const std::string& path)
{
    if (lchown(path.c_str(), other, other) != 0)
        throw std::runtime_error("cannot give " + path + " away");
}

void link_as_other(const std::string& target, const std::string& path)
{
    const std::string temp = path + ".new";
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0) throw std::runtime_error("cannot link " + path);
    own_by_other(temp);
    if (rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot put " + path);
}

options nodefix_in(const std::string& dir)
{
    return save_rounds::nodefix_options(dir, "\\NODE9");
}

options setup_in(const std::string& dir, const std::string& name)
{
    options o;
    o.argv = {SETUP_BIN, name};
    o.env = child_run::base_env();
    o.cwd = dir;
    o.input = child_run::save_keys();
    return o;
}

std::string with_line_two(const std::string& crlf_bytes, const std::string& line)
{
    std::string out = crlf_bytes;
    const std::size_t start = out.find("\r\n") + 2;
    out.replace(start, out.find("\r\n", start) - start, line);
    return out;
}

// Whether process `pid` has a file open whose path ends in `suffix`.
bool has_open(pid_t pid, const std::string& suffix)
{
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : entries(fd_dir)) {
        char target[4096];
        ssize_t n = readlink((fd_dir + "/" + e).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<std::size_t>(n));
        if (t.size() >= suffix.size() &&
            t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

// The program (not the child before its exec, which still holds the
// test's own descriptors) has a file open whose path ends in `suffix`.
bool wait_for_open(pid_t pid, const std::string& program, const std::string& suffix)
{
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 1000; ++i) {
        char target[4096];
        ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
        const bool execed = n > 0 && std::string(target, static_cast<std::size_t>(n)) == program;
        if (execed && has_open(pid, suffix)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct swap_case {
    const char* what;
    bool setup;                                                 // else nodefix
    std::string name;                                           // setup's argument
    std::function<void(const std::string&)> prepare;            // in the node directory
    std::string locked_dir;                                     // where the lock file is, under it
    std::string locked_name;                                    // the host name locked
    std::function<void(const std::string&)> swap;               // while the lock is awaited
    std::string written;                                        // the file that must get the save
    std::string expected;                                       // its bytes afterwards
    std::vector<std::pair<std::string, std::string>> untouched; // files and their bytes
};

TEST(HeldNames, SwapsWhileTheLockIsAwaitedChangeNothingOfWhatWasFound)
{
    SKIP_UNLESS_ROOT_WITH_OTHER_USER();
    if (UNDER_EMULATION) GTEST_SKIP() << "the emulator's descriptors hide the lock file's";
    const std::string& saved = theirs; // setup saves the lines it loaded
    auto node_with_link = [](const std::string& target) {
        return [target](const std::string& n) {
            write_file(n + "/mine.cfg", theirs);
            own_by_other(n + "/mine.cfg");
            link_as_other(target, n + "/alias.cfg");
        };
    };
    auto flip_to_secret = [](const std::string& n) {
        link_as_other(n + "/../root/secret.cfg", n + "/alias.cfg");
    };
    auto node_with_sub = [](const std::string& n) {
        mkdir((n + "/sub").c_str(), 0755);
        own_by_other(n + "/sub");
        write_file(n + "/sub/alias.cfg", theirs);
        own_by_other(n + "/sub/alias.cfg");
        link_as_other("sub/alias.cfg", n + "/alias.cfg");
    };
    auto swap_sub = [](const std::string& n) {
        if (rename((n + "/sub").c_str(), (n + "/sub.old").c_str()) != 0)
            throw std::runtime_error("cannot move sub");
        link_as_other(n + "/../root", n + "/sub");
    };
    const std::string nodefixed = with_line_two(theirs, "D:\\NODE9");
    const swap_case cases[] = {
        {"nodefix: the link flipped to root's file",
         false,
         "",
         node_with_link("mine.cfg"),
         "",
         "mine.cfg",
         flip_to_secret,
         "mine.cfg",
         nodefixed,
         {{"../root/secret.cfg", secret}}},
        {"nodefix: a directory on the way swapped for a link to root's",
         false,
         "",
         node_with_sub,
         "sub",
         "alias.cfg",
         swap_sub,
         "sub.old/alias.cfg",
         nodefixed,
         {{"../root/alias.cfg", secret}}},
        {"setup: the link flipped to root's file",
         true,
         "alias.cfg",
         node_with_link("mine.cfg"),
         "",
         "mine.cfg",
         flip_to_secret,
         "mine.cfg",
         saved,
         {{"../root/secret.cfg", secret}}},
        {"setup: a directory on the way swapped for a link to root's",
         true,
         "sub/alias.cfg",
         [](const std::string& n) {
             mkdir((n + "/sub").c_str(), 0755);
             own_by_other(n + "/sub");
             write_file(n + "/sub/alias.cfg", theirs);
             own_by_other(n + "/sub/alias.cfg");
         },
         "sub",
         "alias.cfg",
         swap_sub,
         "sub.old/alias.cfg",
         saved,
         {{"../root/alias.cfg", secret}}},
        // The DOS name is not looked up again at the save: the file loaded
        // is the file saved.
        {"setup: a file of the name exactly as typed made meanwhile",
         true,
         "ALIAS.CFG",
         [](const std::string& n) { write_file(n + "/alias.cfg", theirs); },
         "",
         "alias.cfg",
         [](const std::string& n) { write_file(n + "/ALIAS.CFG", secret); },
         "alias.cfg",
         saved,
         {{"ALIAS.CFG", secret}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir top("held_swap");
        const std::string node = top.file("node"), root_dir = top.file("root");
        ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(root_dir.c_str(), 0700), 0);
        own_by_other(node);
        write_file(root_dir + "/secret.cfg", secret, 0600);
        write_file(root_dir + "/alias.cfg", secret, 0600);
        c.prepare(node);
        const std::string locked = c.locked_dir.empty() ? node : node + "/" + c.locked_dir;
        lock_file::held lock(locked, c.locked_name);
        ASSERT_GE(lock.fd, 0);
        child_run::running run =
            child_run::start(c.setup ? setup_in(node, c.name) : nodefix_in(node));
        ASSERT_TRUE(wait_for_open(run.pid, c.setup ? SETUP_BIN : NODEFIX_BIN,
                                  "/" + lock_file::name_for(c.locked_name)))
            << "the program never came to the lock";
        c.swap(node);
        lock.release();
        const result r = child_run::finish(run);
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(read_file(node + "/" + c.written), c.expected);
        for (const auto& u : c.untouched)
            EXPECT_EQ(read_file(node + "/" + u.first), u.second) << u.first;
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
    }
}

// Root's run through the other user's link to a root-only file: refused,
// and nothing of the file shows or is copied anywhere.
TEST(HeldNames, RefusedLinksAreNotReadThrough)
{
    SKIP_UNLESS_ROOT_WITH_OTHER_USER();
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        scratch_dir top("held_refused");
        const std::string node = top.file("node");
        ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
        own_by_other(node);
        write_file(top.file("secret.cfg"), secret, 0600);
        link_as_other(top.file("secret.cfg"), node + "/alias.cfg");
        const result r = child_run::run(setup ? setup_in(node, "alias.cfg") : nodefix_in(node));
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.err.find("it is not followed"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(top.file("secret.cfg")), secret);
        EXPECT_EQ(entries(node), std::vector<std::string>{"alias.cfg"});
    }
}

// Why strace cannot stop the programs here, or empty where it can.
std::string without_strace()
{
    static const std::string why = []() -> std::string {
        if (UNDER_EMULATION) return "strace would trace the emulator";
        if (access("/usr/bin/strace", X_OK) != 0) return "no /usr/bin/strace";
        if (!child_run::run_tool({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).exited(0))
            return "strace cannot trace here (ptrace not permitted)";
        return "";
    }();
    return why;
}

// The entries of `dir` other than the lock file.
std::vector<std::string> without_lock_file(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : entries(dir))
        if (!lock_file::is_lock_file(e)) out.push_back(e);
    return out;
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "SIGQUIT";
    }
}

struct signal_case {
    const char* what;
    bool setup;
    int sig;
    const char* at;   // the call at whose entry the signal comes
    bool in_place;    // the directory takes no new file
    const char* when; // strace's count of that call
    bool placed;      // the new file is in place when the signal is let in
};

// An ending signal while the new file is written: no temporary file is
// left, and the file is whole: the old one where the signal came before
// the swap (status 128 + N), the new one where the rename or the rewrite
// in place had begun (it is held back until it is done).  Once the new
// file is in place nodefix's status is 0; setup's is as at its success
// screen, where a signal from outside ends it.
TEST(HeldNames, EndingSignalsLeaveNoTemporaryFileNorHalfAFile)
{
    if (!without_strace().empty()) GTEST_SKIP() << without_strace();
    std::vector<signal_case> cases;
    for (bool setup : {false, true})
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            cases.push_back({"temporary file synced", setup, sig, "fsync", false, "1", false});
            cases.push_back({"in place, the file cut", setup, sig, "ftruncate", true, "1", true});
            cases.push_back({"the rename", setup, sig, "renameat", false, "1", true});
            cases.push_back(
                {"the directory synced after the rename", setup, sig, "fsync", false, "2", true});
        }
    const std::string old_bytes = theirs + "a tenth line\r\nand an eleventh\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setup ? "setup, " : "nodefix, ") + c.what + ", signal " +
                     std::to_string(c.sig));
        if (c.in_place && !root_with_other_user() && geteuid() == 0) continue;
        scratch_dir d("held_signal");
        write_file(d.file("alias.cfg"), old_bytes, 0666);
        chmod(d.file("alias.cfg").c_str(), 0666);
        options o = c.setup ? setup_in(d.path, "alias.cfg") : nodefix_in(d.path);
        if (c.in_place) {
            // The lock file first, so that the lock is the usual one; then
            // the directory takes no new file from the program's user.
            write_file(d.file(lock_file::name_for("alias.cfg")), "", 0666);
            chmod(d.file(lock_file::name_for("alias.cfg")).c_str(), 0666);
            o.as_other_user = geteuid() == 0;
            if (geteuid() != 0) chmod(d.path.c_str(), 0555);
        }
        child_run::without_leak_check(o.env);
        const std::string inject =
            std::string("inject=") + c.at + ":signal=" + signal_name(c.sig) + ":when=" + c.when;
        std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", inject};
        if (o.as_other_user) {
            argv.insert(argv.begin() + 1, {"-u", "nobody"});
            o.as_other_user = false; // strace, as root, runs the program as the user
            argv.push_back(another_user::reachable(o.argv[0]));
        } else {
            argv.push_back(o.argv[0]);
        }
        for (std::size_t i = 1; i < o.argv.size(); ++i) argv.push_back(o.argv[i]);
        o.argv = argv;
        const result r = child_run::run(o);
        if (geteuid() != 0 && c.in_place) chmod(d.path.c_str(), 0755);
        // Once the new file is in place the status says so: nodefix's is 0,
        // setup's as at its success screen (ended by the signal).
        EXPECT_EQ(r.exit_code(), c.placed && !c.setup ? 0 : 128 + c.sig) << r.describe();
        const std::string now = read_file(d.file("alias.cfg"));
        if (c.placed) {
            // Begun, so finished: nine whole lines, nothing of the old tail.
            EXPECT_EQ(now.find("a tenth line"), std::string::npos) << now;
            EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 9) << now;
        } else {
            EXPECT_EQ(now, old_bytes);
        }
        EXPECT_EQ(without_lock_file(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

// Every other signal whose default action ends the process is held as
// well while the temporary file exists: it ends the run by that signal
// once the file is removed again, the old file unchanged.
TEST(HeldNames, EverySignalThatEndsTheRunIsHeldWhileTheTemporaryFileExists)
{
    if (!without_strace().empty()) GTEST_SKIP() << without_strace();
    const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF,      SIGXCPU,
                           SIGPWR,  SIGIO,   SIGSTKFLT, SIGPIPE,   SIGRTMIN + 2, SIGRTMAX};
    const std::string old_bytes = theirs;
    for (bool setup : {false, true})
        for (int sig : signals) {
            SCOPED_TRACE(std::string(setup ? "setup" : "nodefix") + ", signal " +
                         std::to_string(sig));
            scratch_dir d("held_other_signal");
            write_file(d.file("alias.cfg"), old_bytes);
            options o = setup ? setup_in(d.path, "alias.cfg") : nodefix_in(d.path);
            child_run::without_leak_check(o.env); // a run that saves ends under strace
            const std::string inject = "inject=fsync:signal=" + std::to_string(sig) + ":when=1";
            std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-o",
                                             "/dev/null",       "-e", inject};
            argv.insert(argv.end(), o.argv.begin(), o.argv.end());
            o.argv = argv;
            const result r = child_run::run(o);
            // Both programs ignore SIGPIPE (a reader that went away): they save.
            const bool ignored = sig == SIGPIPE;
            EXPECT_EQ(r.exit_code(), ignored ? 0 : 128 + sig) << r.describe();
            if (!ignored) {
                EXPECT_EQ(read_file(d.file("alias.cfg")), old_bytes);
            }
            EXPECT_EQ(without_lock_file(d.path), std::vector<std::string>{"alias.cfg"});
        }
}

// A run killed outright (SIGKILL, which nothing holds) leaves its
// temporary file; the next save removes it under the lock, and nothing
// else: not another name of that form (the sysop's own .alias.cfg.backup),
// nor what is no regular file of this user.
TEST(HeldNames, TemporaryFileOfAKilledRunIsRemovedByTheNextSave)
{
    if (!without_strace().empty()) GTEST_SKIP() << without_strace();
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        scratch_dir d("held_killed");
        write_file(d.file("alias.cfg"), theirs);
        options killed = setup ? setup_in(d.path, "alias.cfg") : nodefix_in(d.path);
        std::vector<std::string> argv = {
            "/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "inject=fsync:signal=SIGKILL:when=1"};
        argv.insert(argv.end(), killed.argv.begin(), killed.argv.end());
        killed.argv = argv;
        const result k = child_run::run(killed);
        ASSERT_EQ(k.exit_code(), 128 + SIGKILL) << k.describe();
        std::vector<std::string> left = without_lock_file(d.path);
        ASSERT_EQ(left.size(), 2u) << "no temporary file left to sweep";
        // Names that are not of the programs' own form, and what is no
        // regular file of this user, stay.
        const std::vector<std::string> kept = {
            ".alias.cfg.Ab3dE",  ".alias.cfg.Ab3dE9x", ".alias.cfg.Ab-dE9",
            ".other.cfg.Ab3dE9", "alias.cfg.Ab3dE9",   ".alias.cfg.Dir123",
            ".alias.cfg.Link12", ".ALIAS.CFG.Ab3dE9",  ".alias.cfg.backup"};
        for (const std::string& name : kept) {
            if (name == ".alias.cfg.Dir123")
                ASSERT_EQ(mkdir(d.file(name).c_str(), 0755), 0);
            else if (name == ".alias.cfg.Link12")
                ASSERT_EQ(symlink("alias.cfg", d.file(name).c_str()), 0);
            else
                write_file(d.file(name), "not ours to remove\n");
        }
        std::vector<std::string> expected = kept;
        if (root_with_other_user()) {
            write_file(d.file(".alias.cfg.Them12"), "another user's\n");
            own_by_other(d.file(".alias.cfg.Them12"));
            expected.push_back(".alias.cfg.Them12");
        }
        expected.push_back("alias.cfg");
        std::sort(expected.begin(), expected.end());
        const result r = child_run::run(setup ? setup_in(d.path, "alias.cfg") : nodefix_in(d.path));
        EXPECT_EQ(r.exit_code(), 0) << r.describe();
        std::vector<std::string> now = without_lock_file(d.path);
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, expected);
    }
}

// The names of the calls in a trace (strace -f -y) from the grant of the
// lock on the lock file to its release, but for those that only get
// memory: the work a run does under the lock.
std::vector<std::string> work_under_the_lock(const std::string& trace, bool& granted)
{
    std::vector<std::string> calls;
    for (const std::string& line : lock_file::calls_under_the_lock(trace, granted)) {
        const std::string call = line.substr(0, line.find('('));
        if (!call.empty() && call != "brk" && call != "mmap" && call != "munmap" &&
            call != "mremap" && call != "mprotect" && call != "madvise")
            calls.push_back(call);
    }
    return calls;
}

// The sweep under the lock looks at one name, whatever the directory
// holds: among 20,000 names of the temporary files' form (the sysop's
// own, another run's), a save makes the very calls under the lock that it
// makes beside the file alone, and leaves every one of them.
TEST(HeldNames, TheWorkUnderTheLockIsTheSameWhateverTheDirectoryHolds)
{
    if (!without_strace().empty()) GTEST_SKIP() << without_strace();
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        std::vector<std::string> calls[2];
        for (int planted : {0, 20000}) {
            scratch_dir d("held_sweep");
            write_file(d.file("alias.cfg"), theirs);
            for (int i = 0; i < planted; ++i) {
                std::string name = ".alias.cfg.";
                for (int n = i, k = 0; k < 6; ++k, n /= 62) name += letters[n % 62];
                write_file(d.file(name), "");
            }
            scratch_dir traces("held_sweep_trace");
            options o = setup ? setup_in(d.path, "alias.cfg") : nodefix_in(d.path);
            child_run::without_leak_check(o.env);
            o.argv.insert(o.argv.begin(),
                          {"/usr/bin/strace", "-f", "-qq", "-y", "-o", traces.file("trace")});
            const result r = child_run::run(o);
            EXPECT_TRUE(r.exited(0)) << r.describe();
            bool granted = false;
            calls[planted == 0 ? 0 : 1] =
                work_under_the_lock(read_file(traces.file("trace")), granted);
            EXPECT_TRUE(granted) << "no lock in the trace";
            EXPECT_EQ(without_lock_file(d.path).size(), static_cast<std::size_t>(planted) + 1)
                << "a name that was not the programs' own was removed";
        }
        EXPECT_EQ(calls[1], calls[0]) << "the work under the lock grew with the directory";
    }
}

// The smaller faults: what is not a file is named so; a directory that
// cannot be listed is no missing file; a name there exactly needs no
// listing; another user's file in a sticky directory is rewritten in
// place; a line too long to keep is refused where the limit is met.
TEST(HeldNames, SocketIsNotARegularFile)
{
    scratch_dir d("held_socket");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = d.file("alias.cfg");
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (bool setup : {false, true}) {
        const result r = child_run::run(setup ? setup_in(d.path, "alias.cfg") : nodefix_in(d.path));
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.err.find("it is not a regular file"), std::string::npos) << r.err;
    }
    close(s);
}

TEST(HeldNames, UnlistableDirectories)
{
    SKIP_WITHOUT_OTHER_USER();
    struct listing_case {
        const char* what;
        bool setup;
        std::string name;    // setup's argument
        std::string on_disk; // the file's name there
        int status;
        std::string err; // in standard error
    };
    const listing_case cases[] = {
        {"setup, the name there as typed", true, "ALIAS.CFG", "ALIAS.CFG", 0, ""},
        {"setup, the name there in another case", true, "alias.cfg", "alias.cfg", 1,
         "cannot be listed to look ALIAS.CFG up without regard to case: Permission denied"},
        {"nodefix, alias.cfg there as it is named", false, "", "alias.cfg", 0, ""},
        {"nodefix, ALIAS.CFG there", false, "", "ALIAS.CFG", 1,
         "cannot be listed to look alias.cfg up without regard to case: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("held_unlisted");
        write_file(d.file(c.on_disk), theirs, 0666);
        chmod(d.file(c.on_disk).c_str(), 0666);
        write_file(d.file(lock_file::name_for(c.on_disk)), "", 0666);
        chmod(d.file(lock_file::name_for(c.on_disk)).c_str(), 0666);
        chmod(d.path.c_str(), 0333); // -wx: no listing
        options o = c.setup ? setup_in(d.path, c.name) : nodefix_in(d.path);
        o.as_other_user = geteuid() == 0;
        const result r = child_run::run(o);
        chmod(d.path.c_str(), 0755);
        EXPECT_EQ(r.exit_code(), c.status) << r.describe();
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        if (c.status == 1) {
            EXPECT_EQ(read_file(d.file(c.on_disk)), theirs);
        }
        EXPECT_EQ(without_lock_file(d.path), std::vector<std::string>{c.on_disk});
    }
}

TEST(HeldNames, AnotherUsersFileInAStickyDirectoryIsRewrittenInPlace)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the directory and the file";
    SKIP_WITHOUT_OTHER_USER();
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        scratch_dir d("held_sticky");
        ASSERT_EQ(chmod(d.path.c_str(), 01777), 0);
        write_file(d.file("alias.cfg"), theirs, 0666);
        ASSERT_EQ(chmod(d.file("alias.cfg").c_str(), 0666), 0);
        struct stat before;
        ASSERT_EQ(stat(d.file("alias.cfg").c_str(), &before), 0);
        options o = setup ? setup_in(d.path, "alias.cfg") : nodefix_in(d.path);
        o.as_other_user = true;
        const result r = child_run::run(o);
        EXPECT_TRUE(r.exited(0)) << r.describe();
        struct stat after;
        ASSERT_EQ(stat(d.file("alias.cfg").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(read_file(d.file("alias.cfg")),
                  setup ? theirs : with_line_two(theirs, "D:\\NODE9"));
        EXPECT_EQ(without_lock_file(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

// A 4 GiB line 3 (a sparse file, no line end): refused as soon as 1 MiB of
// it is read, not after reading it to its end.
TEST(HeldNames, NodefixStopsAtTheLongestLine)
{
    scratch_dir d("held_long");
    write_file(d.file("alias.cfg"), "GAP\r\nC:\\OLD\r\n");
    ASSERT_EQ(truncate(d.file("alias.cfg").c_str(), off_t{4} << 30), 0);
    const auto start = std::chrono::steady_clock::now();
    const result r = child_run::run(nodefix_in(d.path));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_NE(r.err.find("cannot read alias.cfg: line 3 is longer than 1 MiB, too long to keep"),
              std::string::npos)
        << r.err;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3000);
}

// No descriptor of the old file is open when the new one is renamed over
// it: an NFS client renames a target it has open aside first (sshfs moves
// it aside), and for that moment no node would find the file.
TEST(HeldNames, TheOldFileIsClosedBeforeTheRename)
{
    if (!without_strace().empty()) GTEST_SKIP() << without_strace();
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        scratch_dir d("held_rename");
        write_file(d.file("alias.cfg"), theirs, 0644);
        options o = setup ? setup_in(d.path, "alias.cfg") : nodefix_in(d.path);
        const std::string trace = d.file("trace");
        child_run::without_leak_check(o.env);
        o.argv.insert(o.argv.begin(), {"/usr/bin/strace", "-y", "-o", trace, "-e",
                                       "trace=openat,open,dup,dup2,dup3,fcntl,close,renameat,"
                                       "renameat2,rename"});
        const result r = child_run::run(o);
        ASSERT_TRUE(r.exited(0)) << r.describe();
        // The descriptors that name the file, from the trace's "N</path>",
        // as they stand at the successful rename.
        const std::string file = "/alias.cfg>";
        std::vector<std::string> open_now, open_at_rename;
        bool renamed = false;
        std::istringstream lines(read_file(trace));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t eq = line.rfind(" = ");
            if (eq == std::string::npos) continue;
            const std::string returned = line.substr(eq + 3);
            if (line.rfind("close(", 0) == 0) {
                const std::string fd = line.substr(6, line.find('<') - 6);
                open_now.erase(std::remove(open_now.begin(), open_now.end(), fd), open_now.end());
            } else if (line.rfind("rename", 0) == 0) {
                if (returned == "0" && !renamed) open_at_rename = open_now;
                renamed = renamed || returned == "0";
            } else if (returned.size() > file.size() &&
                       returned.compare(returned.size() - file.size(), file.size(), file) == 0) {
                open_now.push_back(returned.substr(0, returned.find('<')));
            }
        }
        EXPECT_TRUE(renamed) << read_file(trace);
        EXPECT_TRUE(open_at_rename.empty()) << read_file(trace);
    }
}

} // namespace
