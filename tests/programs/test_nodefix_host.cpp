// nodefix in the surroundings a node script or a daemon gives it: standard
// descriptors closed, signals ignored, a reader of its output that went
// away, a terminal as standard output, another program holding the lock on
// the file's directory, a file that cannot be read.  The runner here starts
// the built binary with those set up in the child, and can act on it (send
// signals, release a lock) while it runs.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <thread>

#include "files.h"
#include "child_run.h"
#include "screen_pictures.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using pictures::nodefix::banner;
using pictures::nodefix::open_error;
const std::string progress = pictures::nodefix::progress("C:\\PCB");

const std::string old_bytes = crlf(child_run::old_config());
std::string new_bytes()
{
    std::string s = old_bytes;
    return s.replace(s.find("C:\\OLD"), 6, "C:\\PCB");
}

std::vector<std::string> node_env()
{
    auto env = child_run::base_env();
    env.push_back("PCBDRIVE=C:");
    env.push_back("PCBDIR=\\PCB");
    return env;
}
std::vector<std::string> env_without_pcbdir()
{
    auto env = child_run::base_env();
    env.push_back("PCBDRIVE=C:");
    return env;
}

enum class output { pipe, no_reader, terminal };

struct launch {
    std::vector<std::string> args;
    std::vector<std::string> env = node_env();
    std::string cwd;
    std::vector<int> closed;  // descriptors closed just before exec
    std::vector<int> ignored; // signals set to be ignored just before exec
    output out = output::pipe;
};

struct running {
    pid_t pid = -1;
    int out = -1, err = -1; // read ends; `out` is the terminal's master side
    int slave = -1;         // held while the child runs, so no output is lost
    std::string error;      // why it could not start
};

struct ended {
    int code = -1; // exit code, or 128 + signal
    bool timed_out = false;
    std::string out, err;
};

void set_nonblocking(int fd)
{
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

running start(const launch& l)
{
    running r;
    child_run::options o;
    o.argv = {NODEFIX_BIN};
    o.argv.insert(o.argv.end(), l.args.begin(), l.args.end());
    o.env = l.env;
    o.cwd = l.cwd;
    o.input_path = "/dev/null";
    o.closed = l.closed;
    o.ignored = l.ignored;
    o.output_reader_gone = l.out == output::no_reader;
    int master = -1, slave = -1;
    if (l.out == output::terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            r.error = std::string("pty: ") + std::strerror(errno);
            return r;
        }
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios raw;
        if (slave < 0 || tcgetattr(slave, &raw) != 0) {
            r.error = std::string("pty: ") + std::strerror(errno);
            return r;
        }
        cfmakeraw(&raw); // the bytes as written, no CR added
        tcsetattr(slave, TCSANOW, &raw);
        o.output_fd = slave;
    }
    child_run::running c = child_run::start(o);
    if (c.pid < 0) {
        r.error = c.r.run_error;
        return r;
    }
    r.pid = c.pid;
    r.err = c.err_fd;
    if (l.out == output::terminal) {
        close(c.out_fd);
        r.out = master;
        r.slave = slave;
    } else {
        r.out = c.out_fd;
    }
    set_nonblocking(r.out);
    set_nonblocking(r.err);
    return r;
}

bool still_running(const running& r)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(r.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Reads both outputs until the child has ended and nothing is left.
ended finish(running& r, milliseconds timeout = milliseconds(30000))
{
    ended e;
    const auto deadline = steady_clock::now() + timeout;
    int status = 0;
    bool exited = false;
    for (;;) {
        struct pollfd fds[2] = {{r.out, POLLIN, 0}, {r.err, POLLIN, 0}};
        poll(fds, 2, exited ? 0 : 50);
        bool got = false;
        std::string* sinks[2] = {&e.out, &e.err};
        int* ends[2] = {&r.out, &r.err};
        for (int i = 0; i < 2; ++i) {
            if (*ends[i] < 0) continue;
            char buffer[4096];
            ssize_t n = read(*ends[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                got = true;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(*ends[i]);
                *ends[i] = -1;
            }
        }
        if (exited && !got) break;
        if (!exited && waitpid(r.pid, &status, WNOHANG) == r.pid) exited = true;
        if (!exited && steady_clock::now() > deadline) {
            kill(r.pid, SIGKILL);
            waitpid(r.pid, &status, 0);
            e.timed_out = true;
            exited = true;
        }
    }
    for (int* fd : {&r.out, &r.err, &r.slave})
        if (*fd >= 0) close(*fd), *fd = -1;
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return e;
}

ended run(const launch& l)
{
    running r = start(l);
    if (r.pid < 0) {
        ADD_FAILURE() << "could not start nodefix: " << r.error;
        return {};
    }
    return finish(r);
}

class NodefixHost : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path.empty());
        write_file(config(), old_bytes);
    }
    std::string config() const { return tmp.file("alias.cfg"); }
    launch in_node_dir() const
    {
        launch l;
        l.cwd = tmp.path;
        return l;
    }
    scratch_dir tmp{"nodefix_host"};
};

// A caller that closed 0, 1 or 2 (cron, a daemon) must not have the file
// or the directory take that number and receive the texts.
TEST_F(NodefixHost, ClosedStandardDescriptors)
{
    struct closed_case {
        std::vector<int> closed;
        bool pcbdir_set;
        int code;
    };
    const closed_case cases[] = {
        {{1}, true, 0},
        {{2}, true, 0},
        {{0, 1, 2}, true, 0},
        {{1, 2}, false, 1},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (int fd : c.closed) shown += " " + std::to_string(fd);
        SCOPED_TRACE("closed:" + shown + (c.pcbdir_set ? "" : ", PCBDIR unset"));
        write_file(config(), old_bytes);
        launch l = in_node_dir();
        l.closed = c.closed;
        if (!c.pcbdir_set) l.env = env_without_pcbdir();
        ended e = run(l);
        ASSERT_FALSE(e.timed_out);
        EXPECT_EQ(e.code, c.code) << e.err;
        EXPECT_TRUE(read_file(config()) == (c.code == 0 ? new_bytes() : old_bytes))
            << read_file(config());
        EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"alias.cfg"});
    }
}

// `nodefix | head -c1`: the rest of the texts are dropped, the file is
// updated all the same, and the status says whether it was.
TEST_F(NodefixHost, ReaderThatWentAway)
{
    struct reader_case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> args;
        bool file_there;
        int code;
    };
    const reader_case cases[] = {
        {"updated", node_env(), {}, true, 0},
        {"PCBDIR unset", env_without_pcbdir(), {}, true, 1},
        {"no alias.cfg", node_env(), {}, false, 1},
        {"help", node_env(), {"--help"}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(config().c_str());
        if (c.file_there) {
            write_file(config(), old_bytes);
        }
        launch l = in_node_dir();
        l.env = c.env;
        l.args = c.args;
        l.out = output::no_reader;
        ended e = run(l);
        ASSERT_FALSE(e.timed_out);
        EXPECT_EQ(e.code, c.code) << e.err;
        if (c.code == 0) {
            EXPECT_EQ(e.err, "") << "a vanished reader is no failure to report";
        }
        const bool updated = c.code == 0 && c.args.empty();
        if (c.file_there) {
            EXPECT_TRUE(read_file(config()) == (updated ? new_bytes() : old_bytes));
        }
        EXPECT_EQ(entries(tmp.path), c.file_there ? std::vector<std::string>{"alias.cfg"}
                                                  : std::vector<std::string>{});
    }
}

// On a terminal the last text gets a line end, so the shell prompt starts
// on a line of its own; a pipe or file gets the texts exactly.
TEST_F(NodefixHost, LineEndAfterTheOutputOnlyOnATerminal)
{
    struct terminal_case {
        const char* name;
        output out;
        bool file_there;
        bool pcbdir_set;
        std::string expected;
    };
    const terminal_case cases[] = {
        {"updated, terminal", output::terminal, true, true, banner + progress + "\n"},
        {"updated, pipe", output::pipe, true, true, banner + progress},
        {"no alias.cfg, terminal", output::terminal, false, true, banner + open_error + "\n"},
        {"no alias.cfg, pipe", output::pipe, false, true, banner + open_error},
        // Standard error (a pipe here) does not end the terminal's line.
        {"PCBDIR unset, terminal", output::terminal, true, false, banner + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(config().c_str());
        if (c.file_there) {
            write_file(config(), old_bytes);
        }
        launch l = in_node_dir();
        l.out = c.out;
        if (!c.pcbdir_set) l.env = env_without_pcbdir();
        ended e = run(l);
        ASSERT_FALSE(e.timed_out);
        EXPECT_EQ(e.code, c.file_there && c.pcbdir_set ? 0 : 1) << e.err;
        EXPECT_EQ(e.out, c.expected);
    }
}

// Another program's read-modify-write is under way: nodefix waits for it
// before it reads the file, with its signals as the caller left them.
TEST_F(NodefixHost, WaitsForTheLock)
{
    struct wait_case {
        const char* name;
        bool through_link; // alias.cfg links to a file elsewhere: its lock is taken there
        std::vector<int> ignored, sent;
        int code;
    };
    const wait_case cases[] = {
        {"lock released: then updated", false, {}, {}, 0},
        {"through a link: the target's lock", true, {}, {}, 0},
        {"ignored signals stay ignored",
         false,
         {SIGHUP, SIGINT, SIGTERM},
         {SIGHUP, SIGINT, SIGTERM},
         0},
        {"SIGTERM while waiting ends it", false, {}, {SIGTERM}, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir shared("nodefix_shared");
        std::string file = config();
        unlink(file.c_str());
        if (c.through_link) {
            file = shared.file("node.cfg");
            ASSERT_EQ(symlink(file.c_str(), config().c_str()), 0);
        }
        write_file(file, old_bytes);
        lock_file::held lock(c.through_link ? shared.path : tmp.path,
                             c.through_link ? "node.cfg" : "alias.cfg");
        ASSERT_GE(lock.fd, 0) << "could not take the lock";
        launch l = in_node_dir();
        l.ignored = c.ignored;
        running r = start(l);
        ASSERT_GE(r.pid, 0);
        std::this_thread::sleep_for(milliseconds(400));
        EXPECT_TRUE(still_running(r)) << "did not wait for the lock";
        EXPECT_TRUE(read_file(file) == old_bytes);
        for (int sig : c.sent) kill(r.pid, sig);
        std::this_thread::sleep_for(milliseconds(200));
        lock.release();
        ended e = finish(r);
        ASSERT_FALSE(e.timed_out);
        EXPECT_EQ(e.code, c.code) << e.err;
        EXPECT_TRUE(read_file(file) == (c.code == 0 ? new_bytes() : old_bytes));
        EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"alias.cfg"});
        EXPECT_EQ(entries(shared.path), c.through_link ? std::vector<std::string>{"node.cfg"}
                                                       : std::vector<std::string>{});
        unlink(config().c_str());
    }
}

TEST_F(NodefixHost, LockNotGrantedWithinTenSecondsChangesNothing)
{
    lock_file::held lock(tmp.path, "alias.cfg");
    ASSERT_GE(lock.fd, 0) << "could not take the lock";
    const auto began = steady_clock::now();
    ended e = run(in_node_dir());
    const auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - began);
    ASSERT_FALSE(e.timed_out);
    EXPECT_EQ(e.code, 1);
    EXPECT_GE(waited.count(), 9000);
    EXPECT_LT(waited.count(), 20000);
    // The progress text went out before the wait: nothing is written while
    // the lock is held.
    EXPECT_EQ(e.out, banner + progress);
    EXPECT_NE(e.err.find("another program holds the lock"), std::string::npos) << e.err;
    EXPECT_TRUE(read_file(config()) == old_bytes);
    EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"alias.cfg"});
}

// A file whose reading fails part way is not rewritten from what was read.
// Its own memory file gives the program an I/O error at the first read.
TEST_F(NodefixHost, ReadErrorLeavesTheFile)
{
    struct stat st;
    if (stat("/proc/self/mem", &st) != 0 || !S_ISREG(st.st_mode))
        GTEST_SKIP() << "no /proc/self/mem here to fail a read";
    unlink(config().c_str());
    ASSERT_EQ(symlink("/proc/self/mem", config().c_str()), 0);
    ended e = run(in_node_dir());
    ASSERT_FALSE(e.timed_out);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.out, banner + progress);
    EXPECT_NE(e.err.find("Input/output error"), std::string::npos) << e.err;
    struct stat link_st;
    ASSERT_EQ(lstat(config().c_str(), &link_st), 0);
    EXPECT_TRUE(S_ISLNK(link_st.st_mode));
    EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"alias.cfg"});
}

} // namespace
