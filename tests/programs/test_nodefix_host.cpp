// nodefix in the surroundings a node script or a daemon gives it: standard
// descriptors closed, signals ignored, a reader of its output that went
// away, a terminal as standard output, another program holding the lock on
// the file's directory, a file that cannot be read.  The runners of
// child_run.h and live_child.h set those up in the child.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <thread>

#include "files.h"
#include "child_run.h"
#include "live_child.h"
#include "lock_file.h"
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

// nodefix as `l` has it, on the one runner of programs on pipes
// (child_run.h), its standard output a terminal of its own where asked.
child_run::options options_for(const launch& l)
{
    child_run::options o;
    o.argv = {NODEFIX_BIN};
    o.argv.insert(o.argv.end(), l.args.begin(), l.args.end());
    o.env = l.env;
    o.cwd = l.cwd;
    o.input_path = "/dev/null";
    o.closed = l.closed;
    o.ignored = l.ignored;
    o.output_reader_gone = l.out == output::no_reader;
    o.output_terminal = l.out == output::terminal;
    o.timeout_ms = 30000;
    return o;
}

child_run::result run(const launch& l)
{
    return child_run::run(options_for(l));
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
        const child_run::result e = run(l);
        ASSERT_FALSE(e.timed_out);
        EXPECT_EQ(e.exit_code(), c.code) << e.err;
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
        const child_run::result e = run(l);
        ASSERT_FALSE(e.timed_out);
        EXPECT_EQ(e.exit_code(), c.code) << e.err;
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
        const child_run::result e = run(l);
        ASSERT_FALSE(e.timed_out);
        EXPECT_EQ(e.exit_code(), c.file_there && c.pcbdir_set ? 0 : 1) << e.err;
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
        const child_run::options o = options_for(l);
        live::child r;
        ASSERT_TRUE(r.start(live::start_options_of(o))) << r.error;
        // The progress text comes just before the wait.
        ASSERT_TRUE(r.read_until(progress)) << r.out_text;
        EXPECT_EQ(waitpid(r.pid, &r.status, WNOHANG), 0) << "did not wait for the lock";
        EXPECT_TRUE(read_file(file) == old_bytes);
        for (int sig : c.sent) kill(r.pid, sig);
        // Ignored, the signals leave the run waiting; acted on, they end it.
        std::this_thread::sleep_for(milliseconds(200));
        lock.release();
        ASSERT_TRUE(r.finish(30000)) << "hung";
        EXPECT_EQ(r.exit_code(), c.code) << r.err_text;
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
    const child_run::result e = run(in_node_dir());
    const auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - began);
    ASSERT_FALSE(e.timed_out);
    EXPECT_EQ(e.exit_code(), 1);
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
    const child_run::result e = run(in_node_dir());
    ASSERT_FALSE(e.timed_out);
    EXPECT_EQ(e.exit_code(), 1);
    EXPECT_EQ(e.out, banner + progress);
    EXPECT_NE(e.err.find("Input/output error"), std::string::npos) << e.err;
    struct stat link_st;
    ASSERT_EQ(lstat(config().c_str(), &link_st), 0);
    EXPECT_TRUE(S_ISLNK(link_st.st_mode));
    EXPECT_EQ(entries(tmp.path), std::vector<std::string>{"alias.cfg"});
}

} // namespace
