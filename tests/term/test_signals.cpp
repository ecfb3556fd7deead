// Ends of the run after the save (the final key, Ctrl-C there, a signal),
// every signal whose default action ends the run, in the menu and while
// the save's temporary file exists, a CPU time limit reached, and the
// terminal going away under setup (the master side of its pseudo-terminal
// closed, as when an ssh connection drops) at every kind of wait.  The run
// must end, give back a terminal that remains, write nothing (beyond a save
// already done), and leave no process behind.  Ctrl-C, SIGTERM and SIGHUP
// at the prompt and in the questions are held by the start-up and session
// tests.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"
#include "screen_pictures.h"

namespace {

constexpr int wait_ms = 10000;

const std::string old_lines =
    "GAP\nC:\\OLD\nCorvane BBS\nJane Sysop\n38400\n\nbbs.example.org\n5\nC:\\PCB\\UUCP\\\n";

// The modes of a new pseudo-terminal, as the harness's starts.
termios fresh_modes()
{
    int m, s;
    termios t{};
    if (openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(s, &t);
        close(m);
        close(s);
    }
    return t;
}

::testing::AssertionResult same_modes(const termios& got, const termios& want)
{
    if (got.c_iflag == want.c_iflag && got.c_oflag == want.c_oflag && got.c_cflag == want.c_cflag &&
        got.c_lflag == want.c_lflag && std::memcmp(got.c_cc, want.c_cc, sizeof got.c_cc) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << std::hex << "iflag " << got.c_iflag << " want " << want.c_iflag << ", lflag "
           << got.c_lflag << " want " << want.c_lflag << ", oflag " << got.c_oflag << " want "
           << want.c_oflag;
}

std::string status_text(int st)
{
    if (st == -1) return "still running";
    if (WIFEXITED(st)) return "exit " + std::to_string(WEXITSTATUS(st));
    if (WIFSIGNALED(st)) return std::string("signal ") + strsignal(WTERMSIG(st));
    return "status " + std::to_string(st);
}

// Neither the program nor anything in its process group is left.
::testing::AssertionResult nothing_left(pid_t pid)
{
    errno = 0;
    if (kill(pid, 0) == 0 || errno != ESRCH)
        return ::testing::AssertionFailure() << "process " << pid << " is still there";
    errno = 0;
    if (kill(-pid, 0) == 0 || errno != ESRCH)
        return ::testing::AssertionFailure() << "process group " << pid << " is still there";
    return ::testing::AssertionSuccess();
}

pty_options setup_in(const std::string& dir, const std::vector<std::string>& args)
{
    pty_options o;
    o.argv.push_back(SETUP_BIN);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = dir;
    return o;
}

const char* const menu_text = pictures::menu::prompt_text;
const char* const final_text = pictures::success::exit_prompt;

// The highest real-time signal that can be sent here: under qemu-user the
// last ones are the emulator's own, and kill refuses them.  Each is tried
// on this process with it blocked, and taken off again.
int last_real_time_signal()
{
    for (int sig = SIGRTMAX; sig > SIGRTMIN; --sig) {
        sigset_t one, before;
        sigemptyset(&one);
        sigaddset(&one, sig);
        sigprocmask(SIG_BLOCK, &one, &before);
        const bool sent = kill(getpid(), sig) == 0;
        const timespec now = {0, 0};
        if (sent) sigtimedwait(&one, nullptr, &now);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (sent) return sig;
    }
    return SIGRTMIN;
}

// Every signal whose default action ends the process, but for the crashes
// (test_hostile_terminfo) and SIGPIPE, which setup ignores; the real-time
// ones at both ends and one between.
std::vector<int> ending_signals()
{
    return {SIGHUP,
            SIGINT,
            SIGQUIT,
            SIGTERM,
            SIGUSR1,
            SIGUSR2,
            SIGALRM,
            SIGVTALRM,
            SIGPROF,
            SIGXCPU,
            SIGXFSZ,
            SIGPWR,
            SIGIO,
            SIGSTKFLT,
            SIGRTMIN,
            SIGRTMIN + 5,
            last_real_time_signal()};
}

std::string signal_name(int sig)
{
    return std::to_string(sig) + " (" + strsignal(sig) + ")";
}

// The signals that dump core do so into the scratch directory otherwise.
void without_core_files()
{
    const rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
}

// At "Press any key to exit" the file is saved: any key ends the run with
// status 0, Ctrl-C and keys that type no character included; a signal from
// outside still ends it by that signal.
TEST(EndsUnasked, FinalKeyOrSignalKeepsTheSaveAndNothingMore)
{
    struct how {
        const char* what;
        const char* keys; // sent, or nullptr for the signal
        int sig;          // 0: ends with status 0
    };
    const how hows[] = {{"Ctrl-C typed", "\x03", 0},
                        {"Ctrl-backslash typed", "\x1c", 0},
                        {"an arrow key", "\x1b[A", 0},
                        {"F1", "\x1bOP", 0},
                        {"a letter", "x", 0},
                        {"a character the code page lacks", "\xe2\x82\xac", 0},
                        {"SIGINT", nullptr, SIGINT},
                        {"SIGTERM", nullptr, SIGTERM},
                        {"SIGHUP", nullptr, SIGHUP},
                        {"SIGUSR1", nullptr, SIGUSR1},
                        {"SIGALRM", nullptr, SIGALRM},
                        {"the last real-time signal", nullptr, last_real_time_signal()}};
    const termios cooked = fresh_modes();
    for (const auto& h : hows) {
        SCOPED_TRACE(h.what);
        scratch_dir d;
        write_file(d.file("alias.cfg"), old_lines);
        pty_screen s(setup_in(d.path, {"ALIAS.CFG"}));
        ASSERT_TRUE(s.wait_for_text_anywhere(menu_text, wait_ms)) << s.screen_dump();
        s.send("Q");
        ASSERT_TRUE(s.wait_for_text_anywhere(final_text, wait_ms)) << s.screen_dump();
        if (h.keys)
            s.send(h.keys);
        else
            s.kill_child(h.sig);
        const int st = s.wait_exit(wait_ms);
        if (h.sig == 0)
            EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << status_text(st);
        else
            EXPECT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == h.sig) << status_text(st);
        EXPECT_TRUE(same_modes(s.slave_modes(), cooked));
        EXPECT_FALSE(s.alt_screen());
        EXPECT_TRUE(s.cursor_visible());
        EXPECT_TRUE(s.on_fresh_line()) << s.screen_dump();
        EXPECT_EQ(read_file(d.file("alias.cfg")), crlf(old_lines));
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
        EXPECT_TRUE(nothing_left(s.pid()));
    }
}

// setup started by `o` in `d` and sent `sig` in its review menu ends by
// that signal: the terminal in the modes it had, its cursor shown, the
// shell's prompt on a fresh line, the file as it was, nothing left.
void expect_menu_ended_by(const scratch_dir& d, const pty_options& o, int sig)
{
    const termios cooked = fresh_modes();
    write_file(d.file("alias.cfg"), old_lines);
    pty_screen s(o);
    ASSERT_TRUE(s.wait_for_text_anywhere(menu_text, wait_ms)) << s.screen_dump();
    s.kill_child(sig);
    const int st = s.wait_exit(wait_ms);
    EXPECT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == sig) << status_text(st);
    EXPECT_TRUE(same_modes(s.slave_modes(), cooked));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(s.on_fresh_line()) << s.screen_dump();
    EXPECT_EQ(read_file(d.file("alias.cfg")), old_lines);
    EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    EXPECT_TRUE(nothing_left(s.pid()));
}

// Every signal that would end the run gives the terminal back first.
TEST(EndsUnasked, EveryEndingSignalInTheMenuGivesTheTerminalBack)
{
    ASSERT_NO_FATAL_FAILURE(without_core_files());
    for (int sig : ending_signals()) {
        SCOPED_TRACE(signal_name(sig));
        scratch_dir d;
        expect_menu_ended_by(d, setup_in(d.path, {"ALIAS.CFG"}), sig);
    }
}

// A CPU time limit (ulimit -t) reached in the menu: the kernel's SIGXCPU
// ends the run as the signal sent by hand does.  Arrow keys, which the
// menu passes over, spend the second of CPU time.
TEST(EndsUnasked, CpuTimeLimitReachedInTheMenuGivesTheTerminalBack)
{
    ASSERT_NO_FATAL_FAILURE(without_core_files());
    const termios cooked = fresh_modes();
    scratch_dir d;
    write_file(d.file("alias.cfg"), old_lines);
    pty_screen s(setup_in(d.path, {"ALIAS.CFG"}));
    ASSERT_TRUE(s.wait_for_text_anywhere(menu_text, wait_ms)) << s.screen_dump();
    const rlimit one_second = {1, RLIM_INFINITY};
    ASSERT_EQ(prlimit(s.pid(), RLIMIT_CPU, &one_second, nullptr), 0) << std::strerror(errno);
    // Written straight to the terminal as fast as it takes them, the one
    // stream of arrows unbroken: the harness's send would wait for what an
    // ended run can no longer read.
    std::string arrows;
    for (int i = 0; i < 1000; ++i) arrows += "\x1b[A";
    std::size_t at = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int st = -1;
    while (st == -1 && std::chrono::steady_clock::now() < until) {
        const ssize_t n = write(s.master_fd(), arrows.data() + at, arrows.size() - at);
        if (n > 0) at = (at + static_cast<std::size_t>(n)) % arrows.size();
        st = s.wait_exit(1);
    }
    if (st == -1) st = s.wait_exit(wait_ms);
    EXPECT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == SIGXCPU) << status_text(st);
    EXPECT_TRUE(same_modes(s.slave_modes(), cooked));
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_EQ(read_file(d.file("alias.cfg")), old_lines);
    EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
}

// A signal that comes while the save's temporary file exists waits until
// that file is whole and either gone again (at its fsync: the old file
// stays) or in place (at the rename: the new file), and then ends the run
// by that signal with the terminal given back.
TEST(EndsUnasked, SignalDuringTheSaveWaitsForTheFileAndGivesTheTerminalBack)
{
    if (UNDER_EMULATION) GTEST_SKIP() << "strace would trace the emulator";
    if (std::system("/usr/bin/strace -o /dev/null /bin/true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace that can trace here";
    struct at_case {
        const char* call; // where the signal is sent
        int sig;
        bool placed; // the new file is in place
    };
    const at_case cases[] = {
        {"fsync", SIGUSR1, false},   {"fsync", SIGRTMAX, false},  {"fsync", SIGTERM, false},
        {"renameat", SIGUSR1, true}, {"renameat", SIGALRM, true},
    };
    const termios cooked = fresh_modes();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + ", " + signal_name(c.sig));
        scratch_dir d;
        write_file(d.file("alias.cfg"), old_lines);
        pty_options o = setup_in(d.path, {"ALIAS.CFG"});
        o.argv.insert(o.argv.begin(), {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                                       std::string("inject=") + c.call +
                                           ":signal=" + std::to_string(c.sig) + ":when=1"});
        o.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"}); // no leak check under strace
        pty_screen s(o);
        ASSERT_TRUE(s.wait_for_text_anywhere(menu_text, wait_ms)) << s.screen_dump();
        s.send("Q");
        const int st = s.wait_exit(wait_ms);
        EXPECT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << status_text(st);
        EXPECT_TRUE(same_modes(s.slave_modes(), cooked));
        EXPECT_TRUE(s.cursor_visible());
        EXPECT_EQ(read_file(d.file("alias.cfg")), c.placed ? crlf(old_lines) : old_lines);
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

// Closes the master side for good: the harness's descriptor number is made
// to point at /dev/null, so that the harness reads an end from then on and
// the pseudo-terminal hangs up under the program.
void close_master(pty_screen& s)
{
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    ASSERT_GE(dup3(null_fd, s.master_fd(), O_CLOEXEC), 0);
    close(null_fd);
}

TEST(EndsUnasked, TerminalClosedUnderTheProgram)
{
    struct where {
        const char* what;
        bool file_exists;
        bool named;           // the file is named as the argument
        const char* wait_for; // on the screen when setup waits there
        const char* keys;     // sent once that is shown
        const char* then;     // and then on the screen
    };
    const where wheres[] = {
        {"name prompt", false, false, pictures::name_screen::prompt, nullptr, nullptr},
        {"first question", false, true, pictures::questions::bbs_type, nullptr, nullptr},
        {"review menu", true, true, menu_text, nullptr, nullptr},
        {"final key", true, true, menu_text, "Q", final_text},
    };
    for (const auto& w : wheres) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(w.what) + ", round " + std::to_string(round));
            scratch_dir d;
            if (w.file_exists) write_file(d.file("alias.cfg"), old_lines);
            const auto before = entries(d.path);
            std::vector<std::string> args;
            if (w.named) args.push_back("ALIAS.CFG");
            pty_screen s(setup_in(d.path, args));
            ASSERT_TRUE(s.wait_for_text_anywhere(w.wait_for, wait_ms)) << s.screen_dump();
            if (w.keys) {
                s.send(w.keys);
                ASSERT_TRUE(s.wait_for_text_anywhere(w.then, wait_ms)) << s.screen_dump();
            }
            close_master(s);
            const int st = s.wait_exit(wait_ms);
            ASSERT_NE(st, -1) << "setup did not end when its terminal went away";
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGHUP) << status_text(st);
            if (w.keys) {
                EXPECT_EQ(read_file(d.file("alias.cfg")), crlf(old_lines));
            } else if (w.file_exists) {
                EXPECT_EQ(read_file(d.file("alias.cfg")), old_lines);
            }
            EXPECT_EQ(entries(d.path), before);
            EXPECT_TRUE(nothing_left(s.pid()));
        }
    }
}

} // namespace

namespace {

// `argv` started with `signals` in its mask, as a caller may leave it
// across exec: a perl launcher blocks them, then execs the program.
pty_options started_blocking(const std::string& dir, const std::vector<std::string>& argv,
                             const std::vector<int>& signals)
{
    std::string blocked;
    for (int sig : signals) blocked += (blocked.empty() ? "" : ", ") + std::to_string(sig);
    pty_options o;
    o.argv = {"/usr/bin/perl", "-MPOSIX", "-e",
              "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(" + blocked +
                  ")) or die 'sigprocmask'; exec @ARGV or die 'exec'"};
    o.argv.insert(o.argv.end(), argv.begin(), argv.end());
    o.cwd = dir;
    return o;
}

} // namespace

// Signals a caller left blocked still end the run, by that signal, the
// terminal given back, nothing written: setup at its menu, nodefix while
// it waits for the lock.
TEST(EndsUnasked, SignalsBlockedByTheCallerStillEndTheRun)
{
    if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no perl to block the signals with";
    const int last = last_real_time_signal();
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, last}) {
        SCOPED_TRACE(signal_name(sig));
        scratch_dir d;
        expect_menu_ended_by(
            d,
            started_blocking(d.path, {SETUP_BIN, "ALIAS.CFG"},
                             {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGUSR1, last}),
            sig);
    }
}

TEST(EndsUnasked, SignalsBlockedByTheCallerStillEndNodefix)
{
    if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no perl to block the signals with";
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir d;
        write_file(d.file("alias.cfg"), old_lines);
        lock_file::held lock(d.path, "alias.cfg");
        ASSERT_GE(lock.fd, 0);
        pty_options o = started_blocking(d.path, {NODEFIX_BIN}, {SIGINT, SIGTERM, SIGHUP, SIGQUIT});
        o.env = {{"PCBDRIVE", "D:"}, {"PCBDIR", "\\NODE7"}};
        pty_screen s(o);
        // The progress text comes just before the wait.
        ASSERT_TRUE(s.wait_for_text_anywhere("Changing line 2 of alias.cfg", wait_ms))
            << s.screen_dump();
        s.kill_child(sig);
        const int st = s.wait_exit(3000);
        EXPECT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == sig) << status_text(st);
        EXPECT_EQ(read_file(d.file("alias.cfg")), old_lines);
    }
}
