// The lock is never held while a program writes to its output, which may
// not drain (a pipe nobody reads, a terminal stopped with Ctrl-S); a
// nodefix stuck on such an output once its file is in place still ends at
// once on a signal, with status 0; and a nodefix run refused for what it
// can tell before the lock creates nothing, the lock file included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "files.h"
#include "lock_file.h"
#include "screen_pictures.h"

namespace {

using child_run::options;
using child_run::result;

const std::string old_bytes = crlf(child_run::old_config());

std::string with_line_two(const std::string& line)
{
    std::string b = old_bytes;
    return b.replace(b.find("C:\\OLD"), 6, line);
}

std::vector<std::string> node_env(const std::string& dir = "\\NODE9")
{
    auto env = child_run::base_env();
    env.push_back("PCBDRIVE=D:");
    env.push_back("PCBDIR=" + dir);
    return env;
}

options nodefix_in(const std::string& dir)
{
    options o;
    o.argv = {NODEFIX_BIN};
    o.env = node_env();
    o.cwd = dir;
    return o;
}

std::string strace_missing()
{
    if (UNDER_EMULATION) return "strace would trace the emulator";
    if (std::system("/usr/bin/strace -qq -o /dev/null /bin/true >/dev/null 2>&1") != 0)
        return "no strace that can trace here";
    return "";
}

// The writes to standard output or error that a trace (strace -y) shows
// between the grant of the lock on the lock file and its release.
std::vector<std::string> writes_under_the_lock(const std::string& trace, bool& granted)
{
    std::vector<std::string> found;
    for (const std::string& line : lock_file::calls_under_the_lock(trace, granted))
        if (line.rfind("write(1<", 0) == 0 || line.rfind("write(2<", 0) == 0 ||
            line.rfind("writev(1<", 0) == 0 || line.rfind("writev(2<", 0) == 0)
            found.push_back(line);
    return found;
}

// Both programs, traced: not one write to standard output or error while
// the lock is held.  setup's fsyncs are slowed, so that the save is busy
// long enough for setup to want to show what it is doing.
TEST(QuietUnderTheLock, NoProgramWritesToItsOutputWhileItHoldsTheLock)
{
    const std::string missing = strace_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup" : "nodefix");
        scratch_dir d("quiet_lock");
        write_file(d.file("alias.cfg"), old_bytes);
        options o = nodefix_in(d.path);
        if (setup) {
            o.argv = {SETUP_BIN, "alias.cfg"};
            o.env = child_run::base_env();
            o.input = child_run::save_keys();
        }
        scratch_dir traces("quiet_trace");
        const std::string trace = traces.file("trace");
        child_run::without_leak_check(o.env);
        o.argv.insert(o.argv.begin(), {"/usr/bin/strace", "-qq", "-y", "-o", trace, "-e",
                                       "trace=fcntl,close,write,writev,fsync,fdatasync", "-e",
                                       "inject=fsync,fdatasync:delay_enter=150000"});
        const result r = child_run::run(o);
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(read_file(d.file("alias.cfg")), setup ? old_bytes : with_line_two("D:\\NODE9"));
        const std::string traced = read_file(trace);
        bool granted = false;
        const std::vector<std::string> writes = writes_under_the_lock(traced, granted);
        EXPECT_TRUE(granted) << traced;
        EXPECT_TRUE(writes.empty()) << writes.front();
        // The texts themselves are all there.
        EXPECT_NE(r.out.find(setup ? "Creating ALIAS.CFG ..." : "Changing line 2 of alias.cfg"),
                  std::string::npos)
            << r.out;
    }
}

// A nodefix whose standard output does not drain: the progress text fills
// the pipe and the run stops there, before the lock, so another node's
// nodefix saves meanwhile; once the pipe is read, the first one goes on.
TEST(QuietUnderTheLock, NodefixWhoseOutputDoesNotDrainKeepsNoLock)
{
    scratch_dir d("quiet_pipe");
    write_file(d.file("alias.cfg"), old_bytes);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int room = fcntl(out[1], F_SETPIPE_SZ, 4096);
    ASSERT_GE(room, 4096);
    // Room for the banner alone.
    const std::string& banner = pictures::nodefix::banner;
    const std::string filler(static_cast<std::size_t>(room) - banner.size() - 1, 'x');
    ASSERT_EQ(write(out[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

    options first = nodefix_in(d.path);
    first.env = node_env("\\FIRST");
    first.input_path = "/dev/null";
    first.output_fd = out[1];
    first.error_path = "/dev/null";
    first.timeout_ms = 30000;
    child_run::running c = child_run::start(first);
    ASSERT_GE(c.pid, 0) << c.r.run_error;
    close(out[1]);
    // Its banner has filled the pipe: the progress text after it is
    // what it is stuck on.
    const auto filled_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int queued = 0;
    while ((ioctl(out[0], FIONREAD, &queued) != 0 || queued < room - 1) &&
           std::chrono::steady_clock::now() < filled_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(queued, room - 1) << "the banner never came";

    // The first run is stuck on its output; the lock is free.
    EXPECT_NE(lock_file::seen_on(d.file(lock_file::name_for("alias.cfg"))), F_WRLCK);
    options second = nodefix_in(d.path);
    second.env = node_env("\\SECOND");
    second.timeout_ms = 5000;
    const auto began = std::chrono::steady_clock::now();
    const result r = child_run::run(second);
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_EQ(read_file(d.file("alias.cfg")), with_line_two("D:\\SECOND"));

    // Drained, the first run goes on and writes its own line 2.
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    const result done = child_run::finish(c);
    EXPECT_TRUE(done.exited(0)) << done.describe();
    EXPECT_NE(got.find("Changing line 2 of alias.cfg to D:\\FIRST"), std::string::npos);
    EXPECT_EQ(read_file(d.file("alias.cfg")), with_line_two("D:\\FIRST"));
}

// Waits until `path` holds `bytes` (false after 10 s).
bool becomes(const std::string& path, const std::string& bytes)
{
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(path) != bytes)
        if (std::chrono::steady_clock::now() > by)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

long long ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Every signal that would end the run: the usual four, some of the rest,
// and crash signals as kill sends them, which are no fault of nodefix's.
const int signals_after_the_save[] = {SIGTERM, SIGINT,       SIGHUP,  SIGQUIT, SIGUSR1, SIGALRM,
                                      SIGXCPU, SIGRTMIN + 1, SIGSEGV, SIGBUS,  SIGABRT, SIGFPE};

// nodefix on a terminal that is stopped (Ctrl-S) once its progress text is
// out, while it waits for the lock: it saves, then its last line end
// blocks.  Each signal then ends it at once with 0, the file saved.
TEST(AfterTheSave, NodefixStuckOnAStoppedTerminalEndsAtOnceWithZero)
{
    const rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (int sig : signals_after_the_save) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        scratch_dir d("after_save_tty");
        write_file(d.file("alias.cfg"), old_bytes);
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        auto lock = std::make_unique<lock_file::held>(d.path, "alias.cfg");
        ASSERT_GE(lock->fd, 0);
        options o = nodefix_in(d.path);
        o.input_path = "/dev/null";
        o.output_fd = slave;
        o.timeout_ms = 10000;
        child_run::running c = child_run::start(o);
        ASSERT_GT(c.pid, 0) << c.r.run_error;
        // Its progress text is out, and it waits for the lock.
        std::string shown;
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shown.find("Changing line 2 of alias.cfg") == std::string::npos &&
               std::chrono::steady_clock::now() < by) {
            pollfd p{master, POLLIN, 0};
            char buffer[4096];
            if (poll(&p, 1, 50) == 1) {
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ASSERT_NE(shown.find("Changing line 2 of alias.cfg"), std::string::npos) << shown;
        ASSERT_EQ(tcflow(slave, TCOOFF), 0);
        lock.reset();
        ASSERT_TRUE(becomes(d.file("alias.cfg"), with_line_two("D:\\NODE9")));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(child_run::still_running(c)) << "its last write did not block";
        const auto sent = std::chrono::steady_clock::now();
        kill(c.pid, sig);
        const result r = child_run::finish(c);
        EXPECT_LT(ms_since(sent), 1500) << "did not end at once";
        EXPECT_TRUE(r.exited(0)) << r.describe();
        tcflow(slave, TCOON);
        close(slave);
        close(master);
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

// The pid of the one child of `pid` (the program that strace runs), or -1.
pid_t only_child_of(pid_t pid)
{
    const std::string p = std::to_string(pid);
    for (int tries = 0; tries < 200; ++tries) {
        try {
            const std::string children = read_file("/proc/" + p + "/task/" + p + "/children");
            if (!children.empty()) return static_cast<pid_t>(std::stol(children));
        } catch (const std::exception&) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// nodefix's standard error a full pipe nobody reads, on a file system
// without locks (ENOLCK, injected): the run goes on, saves, and then blocks
// on the line that says it went on without the lock.  A signal ends it at
// once with 0.
TEST(AfterTheSave, NodefixStuckOnAFullPipeEndsAtOnceWithZero)
{
    const std::string missing = strace_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (int sig : {SIGTERM, SIGUSR1, SIGSEGV}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        scratch_dir d("after_save_pipe");
        write_file(d.file("alias.cfg"), old_bytes);
        const std::string fifo = d.file("stderr");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GE(filler, 0);
        ASSERT_GE(fcntl(filler, F_SETPIPE_SZ, 4096), 4096);
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        options o = nodefix_in(d.path);
        o.input_path = "/dev/null";
        o.output_path = "/dev/null";
        o.error_path = fifo;
        o.timeout_ms = 10000;
        child_run::without_leak_check(o.env);
        o.argv.insert(o.argv.begin(),
                      {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P", d.file(".alias.cfg.lock"),
                       "-e", "trace=fcntl", "-e", "inject=fcntl:error=ENOLCK"});
        child_run::running c = child_run::start(o);
        ASSERT_GT(c.pid, 0) << c.r.run_error;
        ASSERT_TRUE(becomes(d.file("alias.cfg"), with_line_two("D:\\NODE9")));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(child_run::still_running(c)) << "its line on standard error did not block";
        const pid_t nodefix = only_child_of(c.pid);
        ASSERT_GT(nodefix, 0);
        const auto sent = std::chrono::steady_clock::now();
        kill(nodefix, sig);
        // Its output goes to no pipe of the runner's, so the runner's
        // deadline cannot end a run that keeps blocking: it is ended here.
        while (child_run::still_running(c) && ms_since(sent) < 3000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (child_run::still_running(c)) kill(nodefix, SIGKILL);
        const result r = child_run::finish(c);
        EXPECT_LT(ms_since(sent), 1500) << "did not end at once";
        EXPECT_TRUE(r.exited(0)) << r.describe();
        close(filler);
        close(reader);
        unlink(fifo.c_str());
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

// Every file under `dir`, with its mode and bytes: the listing that a
// refused run must leave as it was.
std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : entries(dir)) {
        struct stat st;
        if (lstat((dir + "/" + e).c_str(), &st) != 0) continue;
        std::string line = e + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) +
                           " " + std::to_string(st.st_mtime);
        if (S_ISREG(st.st_mode)) line += " " + read_file(dir + "/" + e);
        out.push_back(line);
    }
    return out;
}

// nodefix refused for what it can tell before the lock: the directory is
// byte for byte as it was, without a lock file.
TEST(RefusedRuns, NodefixRefusedBeforeTheLockCreatesNothing)
{
    const std::string long_half(40, 'x');
    struct refusal {
        const char* what;
        bool file;                    // alias.cfg there
        std::vector<std::string> env; // PCBDRIVE and PCBDIR as set
        std::string err;              // in standard error, or "" for none
        bool open_error;              // the tool's open error text on standard output
    };
    const refusal cases[] = {
        {"PCBDRIVE unset", true, {"PCBDIR=\\NODE9"}, "PCBDRIVE is not set", false},
        {"PCBDIR unset", true, {"PCBDRIVE=D:"}, "PCBDIR is not set", false},
        {"both unset", true, {}, "PCBDRIVE and PCBDIR are not set", false},
        {"over 78 characters together",
         true,
         {"PCBDRIVE=" + long_half, "PCBDIR=" + long_half},
         "together are 80 characters long",
         false},
        {"a line end in a value",
         true,
         {"PCBDRIVE=D:", "PCBDIR=\\A\nB"},
         "holds a line end",
         false},
        {"no file in the directory", false, {"PCBDRIVE=D:", "PCBDIR=\\NODE9"}, "", true},
        {"no file, nor the variables", false, {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("refused_nodefix");
        if (c.file) write_file(d.file("alias.cfg"), old_bytes);
        write_file(d.file("other.txt"), "kept\n");
        const std::vector<std::string> before = listing(d.path);
        options o = nodefix_in(d.path);
        o.env = child_run::base_env();
        for (const auto& e : c.env) o.env.push_back(e);
        const result r = child_run::run(o);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out.find("ERROR opening file ALIAS.CFG!") != std::string::npos, c.open_error)
            << r.out;
        EXPECT_EQ(r.out.find("Changing line 2"), std::string::npos) << r.out;
        EXPECT_EQ(listing(d.path), before);
    }
}

} // namespace
