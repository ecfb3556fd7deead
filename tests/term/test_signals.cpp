// Ends of the run after the save (the final key, Ctrl-C there, a signal),
// and the terminal going away under setup (the master side of its
// pseudo-terminal closed, as when an ssh connection drops) at every kind
// of wait.  The run must end, give back a terminal that remains, write
// nothing (beyond a save already done), and leave no process behind.
// Signals at the prompt, in the questions and in the menu are held by the
// start-up and session tests.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    const how hows[] = {
        {"Ctrl-C typed", "\x03", 0},   {"Ctrl-backslash typed", "\x1c", 0},
        {"an arrow key", "\x1b[A", 0}, {"F1", "\x1bOP", 0},
        {"a letter", "x", 0},          {"a character the code page lacks", "\xe2\x82\xac", 0},
        {"SIGINT", nullptr, SIGINT},   {"SIGTERM", nullptr, SIGTERM},
        {"SIGHUP", nullptr, SIGHUP}};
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
    const termios cooked = fresh_modes();
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir d;
        write_file(d.file("alias.cfg"), old_lines);
        pty_screen s(started_blocking(d.path, {SETUP_BIN, "ALIAS.CFG"},
                                      {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}));
        ASSERT_TRUE(s.wait_for_text_anywhere(menu_text, wait_ms)) << s.screen_dump();
        s.kill_child(sig);
        const int st = s.wait_exit(wait_ms);
        EXPECT_TRUE(st != -1 && WIFSIGNALED(st) && WTERMSIG(st) == sig) << status_text(st);
        EXPECT_TRUE(same_modes(s.slave_modes(), cooked));
        EXPECT_TRUE(s.cursor_visible());
        EXPECT_EQ(read_file(d.file("alias.cfg")), old_lines);
        EXPECT_TRUE(nothing_left(s.pid()));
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
