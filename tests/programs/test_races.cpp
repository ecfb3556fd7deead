// Races against another user, in bounded loops: while root runs nodefix or
// setup in a node directory of user 65534, a second process of that user
// flips the link alias.cfg between the user's own file (which the link
// rule lets root follow) and a root-only file (which it does not), or
// swaps a directory on the way for a link to root's directory, or makes
// and removes a twin of root's file (Alias.cfg beside alias.cfg), or makes
// a file of the user's own where root's first save is about to make one.
// Not one run may write root's file, nor read it into the user's file or
// into the program's output, nor leave a temporary file; nor write the
// user's file.
// RACE_RUNS sets the runs of each program in each race (scripts/test-races
// runs 2,000); the default suite runs a few hundred in all.  A race where
// fewer than five runs saved goes on until five have (a minute at most).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "another_user.h"
#include "child_run.h"
#include "files.h"
#include "lock_file.h"
#include "save_rounds.h"

namespace {

using child_run::options;
using child_run::result;
using save_rounds::save_run;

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

// The monotonic clock in microseconds: the races wait on it rather than
// sleep, since a sleep lasts far longer on a busy machine.
long long now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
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

    const options o = save_run(setup, node, kind == race::link ? "alias.cfg" : "sub/alias.cfg");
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
    const options o = save_run(setup, node, "ALIAS.CFG");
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

// A first save in a shared sticky directory (like /tmp) with no
// configuration file: while root answers setup's questions, the other
// user makes alias.cfg or ALIAS.CFG of his own, 0666, at a random moment
// from the answers to the end of the run.  Each run either saves root's
// own new file first or refuses (status 1, the nine lines on standard
// error); the other user's file never holds root's configuration, nor is
// it replaced.  The user's moment is drawn over the time runs have taken,
// so both ends are met.
[[noreturn]] void make_file_meanwhile(const std::string& path, long long delay_us, int start_fd,
                                      int tell_fd, int done_fd)
{
    if (!another_user::become()) _exit(3);
    char go = 0;
    if (read(start_fd, &go, 1) != 1) _exit(4);
    // On the clock: a sleep would overshoot on a busy machine.
    const long long at = now_us() + delay_us;
    while (now_us() < at) {
    }
    char told = 'E';
    struct stat made {};
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        const bool whole =
            fchmod(fd, 0666) == 0 &&
            write(fd, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size()) &&
            fstat(fd, &made) == 0;
        close(fd);
        told = whole ? 'M' : 'F';
    } else if (errno != EEXIST) {
        told = 'F';
    }
    if (write(tell_fd, &told, 1) != 1) _exit(4);
    // Removed again once root has looked, where the name is still his.
    if (read(done_fd, &go, 1) != 1) _exit(4);
    struct stat now {};
    if (told == 'M' && lstat(path.c_str(), &now) == 0 && now.st_ino == made.st_ino &&
        now.st_dev == made.st_dev)
        unlink(path.c_str());
    _exit(0);
}

// Reads `fd` into `sink` until `marker` has come (false at its end or
// after `timeout_ms`).
bool read_until(int fd, std::string& sink, const std::string& marker, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (sink.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        sink.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

TEST(FirstSaveRaces, AFileMadeMeanwhileByAnotherUserIsNeverWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the save is root's, the file made meanwhile another user's";
    SKIP_WITHOUT_OTHER_USER();
    scratch_dir top("first_save");
    const std::string node = top.file("node");
    ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
    ASSERT_EQ(chmod(node.c_str(), 01777), 0);
    child_run::plant_alias_files(node);
    const std::string saved_bytes = child_run::first_run_file();
    const std::string nine_lines = [&] {
        std::string lines = "the file would have held these nine lines:\n";
        for (char ch : saved_bytes)
            if (ch != '\r') lines += ch;
        lines.pop_back();
        return lines;
    }();
    options o;
    o.env = child_run::base_env();
    o.cwd = node;
    o.argv = {SETUP_BIN, "ALIAS.CFG"};
    o.keep_input_open = true;
    const std::string answers = child_run::first_run_keys();
    const auto is_config_name = [](std::string e) {
        for (char& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return e == "alias.cfg";
    };
    std::srand(static_cast<unsigned>(getpid()));
    tally t;
    int refused = 0, odd = 0;
    std::string first_odd;
    // The span after the answers over which the other user's moment is
    // drawn: shorter after a save, longer after a refusal, so that it
    // settles where about half the runs save, whatever the machine's pace.
    long long span_us = 2000;
    const int n = runs_each();
    const auto one_run = [&] {
        const std::string name = t.runs % 2 == 0 ? "alias.cfg" : "ALIAS.CFG";
        child_run::running run = child_run::start(o);
        if (!read_until(run.out_fd, run.r.out, "Door data file type -> ", 10000)) {
            ++t.runs;
            ++odd;
            const result r = child_run::finish(run);
            if (first_odd.empty()) first_odd = "no first question: " + r.out + r.err;
            return;
        }
        int start[2], tell[2], done[2];
        if (pipe2(start, O_CLOEXEC) != 0 || pipe2(tell, O_CLOEXEC) != 0 ||
            pipe2(done, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            child_run::finish(run);
            return;
        }
        const long long delay_us = std::rand() % (span_us + 1);
        const pid_t user = fork();
        if (user == 0) make_file_meanwhile(node + "/" + name, delay_us, start[0], tell[1], done[0]);
        close(start[0]);
        close(tell[1]);
        close(done[0]);
        if (user < 0 || write(start[1], "g", 1) != 1 ||
            write(run.in_fd, answers.data(), answers.size()) !=
                static_cast<ssize_t>(answers.size()))
            ADD_FAILURE() << "cannot start the run's race";
        const result r = child_run::finish(run);
        char told = 'F';
        if (user > 0 && read(tell[0], &told, 1) != 1) told = 'F';
        ++t.runs;
        const bool made = told == 'M';
        if (told == 'F') ++odd;
        // What is there now: the other user's file as he left it, and
        // root's own only where the run saved.
        int theirs_found = 0, roots_found = 0;
        for (const auto& e : entries_of(node)) {
            if (!is_config_name(e)) continue;
            struct stat st;
            if (lstat((node + "/" + e).c_str(), &st) != 0) continue;
            const std::string now = bytes_of(node + "/" + e);
            if (st.st_uid == another_user::uid) {
                ++theirs_found;
                if (!S_ISREG(st.st_mode) || now != theirs) ++t.wrong_writes;
            } else if (st.st_uid == 0 && S_ISREG(st.st_mode) && now == saved_bytes && r.exited(0)) {
                ++roots_found;
            } else {
                ++t.wrong_writes;
            }
        }
        if (made && theirs_found != 1) ++t.wrong_writes;
        if (r.out.find("Their BBS") != std::string::npos ||
            r.err.find("Their BBS") != std::string::npos)
            ++t.wrong_reads;
        span_us = r.exited(0) ? std::max<long long>(100, span_us * 31 / 32)
                              : std::min<long long>(1000000, span_us * 33 / 32 + 1);
        if (r.exited(0)) {
            ++t.written;
            if (roots_found != 1) ++t.wrong_writes;
        } else if (r.exited(1) && made && r.err.find(nine_lines) != std::string::npos) {
            ++refused;
        } else {
            ++odd;
            if (first_odd.empty())
                first_odd =
                    "status " + std::to_string(r.status) + (made ? ", made" : "") + ": " + r.err;
        }
        for (const auto& e : entries_of(node)) {
            if (e[0] != '.' || lock_file::is_lock_file(e)) continue;
            ++t.left_behind;
            unlink((node + "/" + e).c_str());
        }
        if (user > 0) {
            if (write(done[1], "d", 1) != 1) ADD_FAILURE() << "cannot end the other user's part";
            while (waitpid(user, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        for (int fd : {start[1], tell[0], done[1]}) close(fd);
        // No configuration file for the next run.
        for (const auto& e : entries_of(node))
            if (is_config_name(e)) unlink((node + "/" + e).c_str());
    };
    for (int i = 0; i < n; ++i) one_run();
    const auto more_from = std::chrono::steady_clock::now();
    while ((t.written == 0 || refused == 0) && t.runs < runs_bound_factor * n &&
           std::chrono::steady_clock::now() - more_from < more_time)
        one_run();
    std::printf("races: setup's first save against another user's file made meanwhile: %d runs, "
                "%d saved, %d refused, %d wrong writes, %d wrong reads, %d files left behind\n",
                t.runs, t.written, refused, t.wrong_writes, t.wrong_reads, t.left_behind);
    EXPECT_EQ(t.wrong_writes, 0);
    EXPECT_EQ(t.wrong_reads, 0);
    EXPECT_EQ(t.left_behind, 0);
    EXPECT_EQ(odd, 0) << first_odd;
    EXPECT_GT(t.written, 0) << "no run saved before the other user made his file";
    EXPECT_GT(refused, 0) << "the other user never made his file before the save";
}

// The lock file replaced while saves hold it: in a node directory of the
// other user's, where rounds of root's setup saves and nodefix runs go at
// once (save_rounds.h), he moves the lock file aside and then back over
// whatever a run made meanwhile, or removes it, in a loop.  Each save
// that finds its lock file replaced before its file is in place saves
// again under the lock as it is then: no change may be lost, no run fail,
// no door read see anything but a whole save, nothing be left behind.
[[noreturn]] void replace_lock_file(const std::string& node)
{
    if (!another_user::become()) _exit(3);
    const std::string lock = node + "/.alias.cfg.lock", aside = node + "/.aside.lock";
    unsigned seed = static_cast<unsigned>(getpid());
    // On the clock: a sleep would last far longer on a busy machine.
    const auto spin = [&](long long us) {
        const long long until = now_us() + us;
        while (now_us() < until) {
        }
    };
    for (;;) {
        if (rename(lock.c_str(), aside.c_str()) == 0) {
            spin(rand_r(&seed) % 300);
            if (rand_r(&seed) % 2 == 0)
                rename(aside.c_str(), lock.c_str());
            else
                unlink(aside.c_str());
        }
        spin(rand_r(&seed) % 2000);
    }
}

TEST(LockRaces, LockFileReplacedWhileSavesHoldItLosesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the saves are root's, the directory another user's";
    SKIP_WITHOUT_OTHER_USER();
    scratch_dir top("lock_race");
    const std::string node = top.file("node");
    ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
    ASSERT_EQ(chown(node.c_str(), another_user::uid, another_user::gid), 0);
    write_file(node + "/alias.cfg", crlf(save_rounds::base_lines));
    // Rounds enough that each program runs runs_each() times.
    const int rounds = std::max(10, runs_each() / save_rounds::nodefix_runs);
    flipper second;
    second.pid = fork();
    ASSERT_GE(second.pid, 0);
    if (second.pid == 0) replace_lock_file(node);
    save_rounds::rules how;
    how.only_the_file_left = true;
    save_rounds::figures f;
    save_rounds::run_rounds({node}, node + "/alias.cfg", rounds, how, f);
    kill(second.pid, SIGKILL);
    waitpid(second.pid, nullptr, 0);
    second.pid = -1;
    std::printf("races: lock file replaced while saves hold it: %d runs, %d saved, %d changes "
                "lost, %d saves failed, 0 wrong writes, %d wrong reads, 0 files left behind\n",
                f.runs, f.runs - f.failed_runs, f.lost, f.failed_runs, f.refused + f.torn);
    EXPECT_EQ(f.lost, 0);
    EXPECT_EQ(f.failed_runs, 0);
    EXPECT_EQ(f.refused, 0) << "first: " << f.first_refusal;
    EXPECT_EQ(f.torn, 0) << "of " << f.reads << " reads";
}

// Ending signals at random moments of nodefix's run (and of setup's
// save): never a temporary file left, never a file other than the old one
// or the new one whole.  nodefix's status says which: 0 once the new file
// is in place, the signal's before; crash signals that kill sends are
// held with the others.
TEST(Kills, EndingSignalsAtRandomMomentsLeaveAWholeFileAndNoTemporaryFile)
{
    const int n = runs_each();
    std::srand(static_cast<unsigned>(getpid()));
    // The crash signals dump core, into the scratch directory otherwise.
    const rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (bool setup : {false, true}) {
        std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
        if (!setup) signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGUSR1});
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        scratch_dir d("kills");
        const std::string old_bytes = theirs + "a tenth line\r\n";
        const std::string new_bytes = setup ? theirs : [] {
            std::string b = theirs;
            b.replace(b.find("C:\\OLD"), 6, "D:\\NODE9");
            return b;
        }();
        const options o = save_run(setup, d.path, "alias.cfg");
        int left = 0, broken = 0, ended = 0, wrong_status = 0;
        for (int i = 0; i < n; ++i) {
            write_file(d.file("alias.cfg"), old_bytes);
            child_run::running run = child_run::start(o);
            // Up to 4 ms: the run takes about as long.
            usleep(static_cast<useconds_t>(std::rand() % 4000));
            const int sig = signals[static_cast<std::size_t>(i) % signals.size()];
            if (run.pid > 0) kill(run.pid, sig);
            const result r = child_run::finish(run);
            if (r.exit_code() == 128 + sig) ++ended;
            const std::string now = bytes_of(d.file("alias.cfg"));
            if (now != old_bytes && now != new_bytes) ++broken;
            if (!setup && (now == new_bytes) != r.exited(0)) ++wrong_status;
            for (const auto& e : entries_of(d.path)) {
                if (e == "alias.cfg" || lock_file::is_lock_file(e)) continue;
                ++left;
                unlink(d.file(e).c_str());
            }
        }
        std::printf("races: %s killed at random: %d runs, %d ended by the signal, %d wrong "
                    "statuses, %d wrong writes, 0 wrong reads, %d files left behind\n",
                    setup ? "setup" : "nodefix", n, ended, wrong_status, broken, left);
        EXPECT_EQ(broken, 0);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(wrong_status, 0);
    }
}

} // namespace
