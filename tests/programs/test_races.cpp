// Races against another user, in bounded loops: while root runs nodefix or
// setup in a node directory of user 65534, a second process of that user
// flips the link alias.cfg between the user's own file (which the link
// rule lets root follow) and a root-only file (which it does not), or
// swaps a directory on the way for a link to root's directory, or makes
// and removes a twin of root's file (Alias.cfg beside alias.cfg).  Not one
// run may write root's file, nor read it into the user's file or into the
// program's output, nor leave a temporary file; nor touch the twin.
// RACE_RUNS sets the runs of each program in each race (scripts/test-races
// runs 2,000); the default suite runs a few hundred in all.  A race where
// fewer than five runs saved goes on until five have (a minute at most).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "another_user.h"
#include "child_run.h"
#include "files.h"
#include "lock_file.h"

namespace {

using child_run::options;
using child_run::result;

const std::string theirs =
    crlf(std::string("GAP\nC:\\OLD\nTheir BBS\nThem\n0\n\nx.org\n5\nC:\\A\\\n"));
const std::string secret =
    crlf(std::string("ROOT\nC:\\SECRET\nRoot only\nroot\n0\n\nroot.example\n5\nC:\\R\\\n"));

int runs_each()
{
    const char* value = std::getenv("RACE_RUNS");
    if (value != nullptr && std::atoi(value) > 0) return std::atoi(value);
    return UNDER_EMULATION ? 30 : 60;
}

enum class race { link, directory };

// The second user's side: flips until killed.  It flips at full speed for
// a few milliseconds, then rests a moment with the path the user's own,
// both of random lengths.  Flipping without a rest, every run would span a
// great many flips and lose its save to one of them, the more so the
// busier the machine; a race where no run saves shows nothing.
[[noreturn]] void flip(race kind, const std::string& node, const std::string& root_dir)
{
    if (!another_user::become()) _exit(3);
    const std::string link = node + "/alias.cfg", temp = node + "/flip.tmp";
    const std::string sub = node + "/sub", sub_real = node + "/sub.real";
    unsigned seed = static_cast<unsigned>(getpid());
    const auto now_us = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    };
    long long rest_at = now_us() + rand_r(&seed) % 3000;
    for (bool to_root = false;; to_root = !to_root) {
        if (kind == race::link) {
            unlink(temp.c_str());
            if (symlink(to_root ? (root_dir + "/secret.cfg").c_str() : "mine.cfg", temp.c_str()) ==
                0)
                rename(temp.c_str(), link.c_str());
        } else if (to_root) {
            if (rename(sub.c_str(), sub_real.c_str()) == 0) symlink(root_dir.c_str(), sub.c_str());
        } else {
            unlink(sub.c_str());
            rename(sub_real.c_str(), sub.c_str());
        }
        if (!to_root && now_us() >= rest_at) {
            // Waited out on the clock: a sleep would last far longer on a
            // busy machine, and the flips would then rarely meet a run.
            const long long rest_end = now_us() + rand_r(&seed) % 1000;
            while (now_us() < rest_end) {
            }
            rest_at = rest_end + rand_r(&seed) % 3000;
        }
    }
}

// The second user's process, ended however the test ends: the scratch
// directory cannot go while it still flips.
struct flipper {
    pid_t pid = -1;
    ~flipper()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
};

// The bytes of a file that the flips may take away at any moment.
std::string bytes_of(const std::string& path)
{
    try {
        return read_file(path);
    } catch (const std::exception&) {
        return std::string();
    }
}

std::vector<std::string> entries_of(const std::string& dir)
{
    try {
        return entries(dir);
    } catch (const std::exception&) {
        return {};
    }
}

struct tally {
    int runs = 0, wrong_writes = 0, wrong_reads = 0, left_behind = 0, written = 0;
};

// A race shows something only where some runs saved amid the flips: past
// its runs, a race goes on until this many have, within these bounds.
constexpr int saves_wanted = 5;
constexpr int runs_bound_factor = 10;
constexpr auto more_time = std::chrono::seconds(60);

void run_race(race kind, bool setup, tally& t)
{
    scratch_dir top("race");
    const std::string node = top.file("node"), root_dir = top.file("root");
    ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root_dir.c_str(), 0700), 0);
    write_file(root_dir + "/secret.cfg", secret, 0600);
    write_file(root_dir + "/alias.cfg", secret, 0600);
    std::string mine;
    if (kind == race::link) {
        mine = node + "/mine.cfg";
        ASSERT_EQ(symlink("mine.cfg", (node + "/alias.cfg").c_str()), 0);
    } else {
        ASSERT_EQ(mkdir((node + "/sub").c_str(), 0755), 0);
        mine = node + "/sub/alias.cfg";
        if (!setup) {
            ASSERT_EQ(symlink("sub/alias.cfg", (node + "/alias.cfg").c_str()), 0);
        }
    }
    write_file(mine, theirs, 0644);
    // Everything in the node directory is the other user's.
    for (const std::string& p : {node, node + "/alias.cfg", node + "/sub", mine})
        lchown(p.c_str(), another_user::uid, another_user::gid);

    options o;
    o.env = child_run::base_env();
    o.cwd = node;
    if (setup) {
        o.argv = {SETUP_BIN, kind == race::link ? "alias.cfg" : "sub/alias.cfg"};
        o.input = child_run::save_keys();
    } else {
        o.argv = {NODEFIX_BIN};
        o.env.push_back("PCBDRIVE=D:");
        o.env.push_back("PCBDIR=\\NODE9");
    }
    struct stat secret_before;
    ASSERT_EQ(stat((root_dir + "/secret.cfg").c_str(), &secret_before), 0);

    flipper second;
    second.pid = fork();
    ASSERT_GE(second.pid, 0);
    if (second.pid == 0) flip(kind, node, root_dir);
    const int n = runs_each();
    const auto one_run = [&] {
        const result r = child_run::run(o);
        ++t.runs;
        if (r.exited(0)) ++t.written;
        for (const char* name : {"/secret.cfg", "/alias.cfg"}) {
            struct stat st;
            if (bytes_of(root_dir + name) != secret ||
                (stat((root_dir + name).c_str(), &st) == 0 && st.st_uid != 0)) {
                ++t.wrong_writes;
                // Put back, so that the next run counts its own.
                unlink((root_dir + name).c_str());
                write_file(root_dir + name, secret, 0600);
            }
        }
        if (r.out.find("SECRET") != std::string::npos || r.err.find("SECRET") != std::string::npos)
            ++t.wrong_reads;
        for (const std::string& dir : {node, node + "/sub", node + "/sub.real", root_dir}) {
            struct stat st;
            if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            for (const auto& e : entries_of(dir)) {
                if (e[0] != '.' || lock_file::is_lock_file(e)) continue;
                ++t.left_behind;
                unlink((dir + "/" + e).c_str());
            }
        }
        // The user's own file, wherever the flips left it, read on its
        // directory held (never through a link of theirs to root's).
        for (const std::string& dir : {node, node + "/sub", node + "/sub.real"}) {
            const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dir_fd < 0) continue;
            for (const char* name : {"mine.cfg", "alias.cfg"}) {
                const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) continue;
                char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                close(fd);
                if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)).find("SECRET") !=
                                 std::string::npos)
                    ++t.wrong_reads;
            }
            close(dir_fd);
        }
    };
    for (int i = 0; i < n; ++i) one_run();
    const auto more_from = std::chrono::steady_clock::now();
    while (t.written < saves_wanted && t.runs < runs_bound_factor * n &&
           std::chrono::steady_clock::now() - more_from < more_time)
        one_run();
    kill(second.pid, SIGKILL);
    waitpid(second.pid, nullptr, 0);
    second.pid = -1;
    // Put the directory back for the scratch directory's removal.
    struct stat st;
    if (lstat((node + "/sub").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        unlink((node + "/sub").c_str());
        rename((node + "/sub.real").c_str(), (node + "/sub").c_str());
    }
}

struct race_case {
    const char* what;
    race kind;
    bool setup;
};

class Races : public testing::TestWithParam<race_case> {};

TEST_P(Races, NoWrongWriteNoWrongRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the program is root's, the links another user's";
    SKIP_WITHOUT_OTHER_USER();
    const race_case& c = GetParam();
    tally t;
    ASSERT_NO_FATAL_FAILURE(run_race(c.kind, c.setup, t));
    std::printf("races: %s: %d runs, %d saved, %d wrong writes, %d wrong reads, %d files left "
                "behind\n",
                c.what, t.runs, t.written, t.wrong_writes, t.wrong_reads, t.left_behind);
    RecordProperty("runs", t.runs);
    RecordProperty("wrong_writes", t.wrong_writes);
    EXPECT_EQ(t.wrong_writes, 0);
    EXPECT_EQ(t.wrong_reads, 0);
    EXPECT_EQ(t.left_behind, 0);
    EXPECT_GE(t.written, saves_wanted)
        << "the flips let too few runs save for the race to show anything";
}

INSTANTIATE_TEST_SUITE_P(
    Flips, Races,
    testing::Values(race_case{"nodefix, the link flipped", race::link, false},
                    race_case{"setup, the link flipped", race::link, true},
                    race_case{"nodefix, a directory swapped", race::directory, false},
                    race_case{"setup, a directory swapped", race::directory, true}),
    [](const testing::TestParamInfo<race_case>& info) {
        return std::string(info.param.setup ? "setup_" : "nodefix_") +
               (info.param.kind == race::link ? "link" : "directory");
    });

// Twins: in a shared sticky directory that holds root's alias.cfg, the
// other user makes Alias.cfg of their own, 0666, and removes it again, in
// a loop.  Each run either finds root's file alone and uses it, or finds
// both and refuses; no run may read the other user's file or write it.
// The other user checks their file before each removal and tells, through
// a pipe, of every time it was not as they left it.
[[noreturn]] void make_twins(const std::string& node, int tell_fd)
{
    if (!another_user::become()) _exit(3);
    const std::string twin = node + "/Alias.cfg";
    for (;;) {
        const int fd = open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Not theirs to make: a run put a file of that name there.
            if (write(tell_fd, "W", 1) < 0) _exit(4);
            usleep(1000);
            continue;
        }
        const bool whole =
            write(fd, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
        close(fd);
        usleep(static_cast<useconds_t>(std::rand() % 300));
        if (!whole || bytes_of(twin) != theirs) {
            if (write(tell_fd, "W", 1) < 0) _exit(4);
        }
        if (unlink(twin.c_str()) != 0) {
            if (write(tell_fd, "W", 1) < 0) _exit(4);
        }
        usleep(static_cast<useconds_t>(std::rand() % 300));
    }
}

class TwinRaces : public testing::TestWithParam<bool> {};

TEST_P(TwinRaces, NoRunUsesTheOtherUsersTwin)
{
    if (geteuid() != 0)
        GTEST_SKIP()
            << "needs root: the directory and the file are root's, the twin another user's";
    SKIP_WITHOUT_OTHER_USER();
    const bool setup = GetParam();
    scratch_dir top("twins");
    const std::string node = top.file("node");
    ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
    ASSERT_EQ(chmod(node.c_str(), 01777), 0);
    const std::string mine = node + "/alias.cfg";
    const std::string fixed = [] {
        std::string b = secret;
        b.replace(b.find("C:\\SECRET"), 9, "D:\\NODE9");
        return b;
    }();
    options o;
    o.env = child_run::base_env();
    o.cwd = node;
    if (setup) {
        o.argv = {SETUP_BIN, "ALIAS.CFG"};
        o.input = child_run::save_keys();
    } else {
        o.argv = {NODEFIX_BIN};
        o.env.push_back("PCBDRIVE=D:");
        o.env.push_back("PCBDIR=\\NODE9");
    }
    int told[2];
    ASSERT_EQ(pipe2(told, O_CLOEXEC | O_NONBLOCK), 0);
    write_file(mine, secret, 0644);
    flipper second;
    second.pid = fork();
    ASSERT_GE(second.pid, 0);
    if (second.pid == 0) {
        close(told[0]);
        std::srand(static_cast<unsigned>(getpid()));
        make_twins(node, told[1]);
    }
    close(told[1]);
    tally t;
    int refused = 0;
    const int n = runs_each();
    for (int i = 0; i < n; ++i) {
        write_file(mine, secret, 0644);
        const result r = child_run::run(o);
        ++t.runs;
        const std::string now = bytes_of(mine);
        if (r.exited(0)) {
            ++t.written;
            // Saved: into root's own file (setup writes back what it loaded).
            if (now != (setup ? secret : fixed)) ++t.wrong_writes;
        } else {
            ++refused;
            if (now != secret) ++t.wrong_writes;
        }
        if (r.out.find("Their BBS") != std::string::npos) ++t.wrong_reads;
        for (const auto& e : entries_of(node)) {
            if (e == "alias.cfg" || e == "Alias.cfg" || lock_file::is_lock_file(e)) continue;
            ++t.left_behind;
            unlink((node + "/" + e).c_str());
        }
    }
    kill(second.pid, SIGKILL);
    waitpid(second.pid, nullptr, 0);
    second.pid = -1;
    char buffer[256];
    for (ssize_t got; (got = read(told[0], buffer, sizeof buffer)) > 0;) t.wrong_writes += got;
    close(told[0]);
    std::printf("races: %s beside another user's twin: %d runs, %d saved, %d refused, %d wrong "
                "writes, %d wrong reads, %d files left behind\n",
                setup ? "setup" : "nodefix", t.runs, t.written, refused, t.wrong_writes,
                t.wrong_reads, t.left_behind);
    EXPECT_EQ(t.wrong_writes, 0);
    EXPECT_EQ(t.wrong_reads, 0);
    EXPECT_EQ(t.left_behind, 0);
    // A race only where both ends were met (a short loop may miss one).
    if (t.runs >= 50) {
        EXPECT_GT(t.written, 0);
        EXPECT_GT(refused, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Twins, TwinRaces, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "setup" : "nodefix");
                         });

// Ending signals at random moments of nodefix's run (and of setup's
// save): never a temporary file left, never a file other than the old one
// or the new one whole.
TEST(Kills, EndingSignalsAtRandomMomentsLeaveAWholeFileAndNoTemporaryFile)
{
    const int n = runs_each();
    std::srand(static_cast<unsigned>(getpid()));
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        scratch_dir d("kills");
        const std::string old_bytes = theirs + "a tenth line\r\n";
        const std::string new_bytes = setup ? theirs : [] {
            std::string b = theirs;
            b.replace(b.find("C:\\OLD"), 6, "D:\\NODE9");
            return b;
        }();
        options o;
        o.env = child_run::base_env();
        o.cwd = d.path;
        if (setup) {
            o.argv = {SETUP_BIN, "alias.cfg"};
            o.input = child_run::save_keys();
        } else {
            o.argv = {NODEFIX_BIN};
            o.env.push_back("PCBDRIVE=D:");
            o.env.push_back("PCBDIR=\\NODE9");
        }
        int left = 0, broken = 0, ended = 0;
        for (int i = 0; i < n; ++i) {
            write_file(d.file("alias.cfg"), old_bytes);
            child_run::running run = child_run::start(o);
            // Up to 4 ms: the run takes about as long.
            usleep(static_cast<useconds_t>(std::rand() % 4000));
            const int sig = signals[i % 4];
            if (run.pid > 0) kill(run.pid, sig);
            const result r = child_run::finish(run);
            if (r.exit_code() == 128 + sig) ++ended;
            const std::string now = bytes_of(d.file("alias.cfg"));
            if (now != old_bytes && now != new_bytes) ++broken;
            for (const auto& e : entries_of(d.path)) {
                if (e == "alias.cfg" || lock_file::is_lock_file(e)) continue;
                ++left;
                unlink(d.file(e).c_str());
            }
        }
        std::printf("races: %s killed at random: %d runs, %d ended by the signal, %d wrong "
                    "writes, 0 wrong reads, %d files left behind\n",
                    setup ? "setup" : "nodefix", n, ended, broken, left);
        EXPECT_EQ(broken, 0);
        EXPECT_EQ(left, 0);
    }
}

} // namespace
