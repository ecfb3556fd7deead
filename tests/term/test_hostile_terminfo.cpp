// setup on terminfo entries that a broken or hostile TERMINFO holds
// (tests/term/hostile.terminfo), and on crashes: a code it cannot fill in
// from the numbers it gives it is left unused or the terminal refused, and
// the terminal is given back on every end, a fatal signal included.
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"
#include "setup_run.h"

namespace {

using namespace setup_run;

#ifdef HOSTILE_TERMINFO
constexpr const char* hostile_terminfo = HOSTILE_TERMINFO;
#else
constexpr const char* hostile_terminfo = nullptr;
#endif

pty_options setup_on(const scratch_dir& dir, const std::string& type)
{
    pty_options o = setup_options(dir.path);
    o.env.push_back({"TERM", type});
    if (hostile_terminfo) o.env.push_back({"TERMINFO", hostile_terminfo});
    return o;
}

// The pseudo-terminal is back in the modes a shell needs.
::testing::AssertionResult given_back(const pty_screen& s)
{
    const termios t = s.slave_modes();
    const tcflag_t wanted = ICANON | ECHO | ISIG;
    if ((t.c_lflag & wanted) == wanted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the terminal is left raw: lflag " << std::hex << t.c_lflag;
}

// The first SGR code of a foreground or background colour in `out`, ""
// for none.  Cursor addresses of 25 rows never start with 3 or 4 and a
// second digit.
std::string first_colour_code(const std::string& out)
{
    for (std::size_t at = out.find("\033["); at != std::string::npos;
         at = out.find("\033[", at + 1)) {
        const std::string code = out.substr(at + 2, 3);
        if (code.size() == 3 && (code[0] == '3' || code[0] == '4') &&
            std::isdigit(static_cast<unsigned char>(code[1])) && (code[2] == 'm' || code[2] == ';'))
            return out.substr(at + 1, 8);
    }
    return "";
}

#define NEEDS_HOSTILE_TERMINFO()                                                                   \
    if (!hostile_terminfo) GTEST_SKIP() << "tic was not found, so the entries were not compiled"

struct refused_case {
    const char* type;
    const char* fault;
};

// Without a cursor address setup cannot run: the terminal is refused with
// its reason, status 1, before anything is drawn.
TEST(HostileTerminfo, CursorAddressThatTakesOtherThanItsNumbersRefusesTheTerminal)
{
    NEEDS_HOSTILE_TERMINFO();
    const refused_case cases[] = {
        {"x-cup-string", "%s"},
        {"x-cup-length", "%l"},
        {"x-cup-unknown", "%Z"},
        {"x-cup-far-params", "%p9 and %p8 of two"},
        {"x-cup-three-pops", "three numbers off the stack of two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", " + c.fault);
        scratch_dir dir;
        pty_screen s(setup_on(dir, c.type));
        const int st = s.wait_exit(wait_ms);
        EXPECT_TRUE(exited_with(st, 1)) << status_text(st);
        const std::string reason = std::string("setup: the terminfo entry of \"") + c.type +
                                   "\" places the cursor (cup) by a code that setup cannot use";
        EXPECT_NE(s.output_bytes().find(reason), std::string::npos) << s.output_bytes();
        EXPECT_TRUE(given_back(s));
        EXPECT_TRUE(entries(dir.path).empty());
    }
}

// A colour code that takes a string, or reads a number it is not given,
// is as none: setup runs as on a terminal without colour, and sends no
// colour code at all.
TEST(HostileTerminfo, ColourCodesThatTakeOtherThanTheirNumberLeaveColoursOut)
{
    NEEDS_HOSTILE_TERMINFO();
    const refused_case cases[] = {
        {"x-setaf-string", "a foreground of %s"},
        {"x-setaf-far-param", "a foreground of %p2 of one"},
        {"x-setab-two-pops", "a background of two numbers off the stack of one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", " + c.fault);
        scratch_dir dir;
        pty_screen s(setup_on(dir, c.type));
        ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
        EXPECT_EQ(first_colour_code(s.output_bytes()), "");
        s.send("\x03");
        const int st = s.wait_exit(wait_ms);
        EXPECT_TRUE(ended_by_signal(st, SIGINT)) << status_text(st);
        EXPECT_TRUE(given_back(s));
    }
}

// An entry that asks for 30 s of padding a cursor move gets a fifth of a
// second a frame, and a signal ends even that wait: the name prompt comes
// at once, Ctrl-C there and a SIGTERM in the first frame end the run.
TEST(HostileTerminfo, LongPaddingNeitherStallsNorDeafens)
{
    NEEDS_HOSTILE_TERMINFO();
    using std::chrono::steady_clock;
    for (const char* type : {"x-slow-wait", "x-slow-fill"}) {
        SCOPED_TRACE(type);
        {
            scratch_dir dir;
            pty_screen s(setup_on(dir, type));
            ASSERT_TRUE(s.wait_for([&] { return !s.output_bytes().empty(); }, wait_ms));
            const auto sent = steady_clock::now();
            s.kill_child(SIGTERM);
            const int st = s.wait_exit(wait_ms);
            EXPECT_LT(steady_clock::now() - sent, std::chrono::seconds(1));
            EXPECT_TRUE(ended_by_signal(st, SIGTERM)) << status_text(st);
            EXPECT_TRUE(given_back(s));
        }
        scratch_dir dir;
        const auto start = steady_clock::now();
        pty_screen s(setup_on(dir, type));
        ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3));
        s.send("AB\x03");
        const int st = s.wait_exit(wait_ms);
        EXPECT_TRUE(ended_by_signal(st, SIGINT)) << status_text(st);
        EXPECT_TRUE(given_back(s));
    }
}

// A crash gives the terminal back too, and the run still dies of its
// signal.  Sent by kill, as the handler sees a fault's.
TEST(HostileTerminfo, FatalSignalsGiveTheTerminalBack)
{
    // No core files in the scratch directory; the sanitizer leaves these
    // signals to the program.
    const rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir dir;
        pty_options o = setup_options(dir.path);
        o.env.push_back({"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                         "handle_sigill=0:handle_abort=0"});
        pty_screen s(o);
        ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
        s.kill_child(sig);
        const int st = s.wait_exit(wait_ms);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << status_text(st);
        EXPECT_TRUE(given_back(s));
        EXPECT_TRUE(s.cursor_visible());
    }
}

} // namespace
