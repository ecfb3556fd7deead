// The terminal harness against ordinary commands, so a failing setup test
// can be trusted to be about setup.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"

namespace {

// Runs short shell scripts on a pseudo-terminal and checks what the screen object reports about
// them: cells, text, cursor, modes, raw bytes and wait status. A test gets its options from
// shell(), hands them to a pty_screen, which starts the child, and then waits before it looks.
// Waiting for the exit first means the checks see the finished screen; scripts that block or loop
// are polled for text and moved on by input, a resize or a signal. The last test uses no terminal
// and covers the scratch directory and file helpers.
pty_options shell(const std::string& script)
{
    pty_options o;
    o.argv = {"/bin/sh", "-c", script};
    return o;
}

// Sets a variable in this process for the life of the object.
struct scoped_env {
    std::string name;
    scoped_env(const std::string& n, const std::string& value) : name(n)
    {
        // The 1 lets setenv replace an inherited value. If this throws, the destructor does not
        // run, since the object was never completed.
        if (setenv(n.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("setenv " + n);
    }
    ~scoped_env() { unsetenv(name.c_str()); }
};

bool exited_with(int status, int code)
{
    // WEXITSTATUS means something only after WIFEXITED, so the order matters. The -1 of a
    // timed-out wait is not a normal exit on Linux and gives false here.
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TEST(PtyScreen, ColoursAndAttributesReadBackAsPaletteIndexes)
{
    // The raw strings leave the backslashes for printf to decode. Letters A to H land in columns 0
    // to 7, with a reset after each styled one so that no attribute leaks into the next cell.
    pty_screen s(shell(R"(printf '\033[94mA\033[0m\033[44mB\033[0m\033[5mC\033[0m\033[1mD\033[0m)"
                       R"(\033[7mE\033[0m\033[31;47mF\033[0mG\033[1;37;41mH\033[0m')"));
    ASSERT_TRUE(exited_with(s.wait_exit(), 0)) << s.screen_dump();

    struct expect {
        int col;
        char32_t ch;
        // -1 is the default colour. SGR 94 gives foreground 8 + (94 - 90) = 12, and 44 gives
        // background 44 - 40 = 4.
        int fg, bg;
        bool bold, blink, reverse;
    };
    const expect cases[] = {
        {0, U'A', 12, -1, false, false, false}, // bright fg as its own index
        {1, U'B', -1, 4, false, false, false},
        {2, U'C', -1, -1, false, true, false},
        {3, U'D', -1, -1, true, false, false},
        {4, U'E', -1, -1, false, false, true}, // reverse is reported, not applied
        {5, U'F', 1, 7, false, false, false},
        {6, U'G', -1, -1, false, false, false}, // SGR 0 really resets
        {7, U'H', 7, 1, true, false, false},    // bold does not brighten the index
        {8, U' ', -1, -1, false, false, false}, // never written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("col " + std::to_string(c.col));
        auto got = s.cell(0, c.col);
        EXPECT_EQ(got.ch, c.ch);
        EXPECT_EQ(got.fg, c.fg);
        EXPECT_EQ(got.bg, c.bg);
        EXPECT_EQ(got.bold, c.bold);
        EXPECT_EQ(got.blink, c.blink);
        EXPECT_EQ(got.reverse, c.reverse);
    }
    // Indexes start at zero on a screen of 25 rows by 80 columns, so 80 and 25 are the first ones
    // past the edges.
    EXPECT_THROW(s.cell(0, 80), std::out_of_range);
    EXPECT_THROW(s.cell(25, 0), std::out_of_range);
}

TEST(PtyScreen, BoxDrawingCharactersReadBackAsUtf8)
{
    // The octal escapes are UTF-8: \342\225\224 is E2 95 94, which is U+2554. Three bytes must
    // fill one cell.
    pty_screen s(shell(R"(printf '\342\225\224\342\225\220\342\225\227\r\n\342\226\221')"));
    ASSERT_TRUE(s.wait_for_text(0, 0, "╔═╗")) << s.screen_dump();
    EXPECT_EQ(s.cell(0, 1).ch, U'═');
    // The trailing space checks that the character takes a single column and the next cell reads
    // as blank.
    EXPECT_TRUE(s.wait_for_text(1, 0, "░ "));
    EXPECT_TRUE(exited_with(s.wait_exit(), 0));
}

TEST(PtyScreen, CursorPositionAndVisibility)
{
    // Cursor addresses in the escape count from one, so 6;25 is row 5, column 24 here; two letters
    // then move the cursor to column 26.
    pty_screen s(shell(R"(printf 'x\033[6;25Hyz\033[?25l')"));
    ASSERT_TRUE(exited_with(s.wait_exit(), 0));
    EXPECT_EQ(s.text(0, 0, 1), "x");
    EXPECT_EQ(s.text(5, 24, 2), "yz");
    EXPECT_EQ(s.cursor_row(), 5);
    EXPECT_EQ(s.cursor_col(), 26);
    EXPECT_FALSE(s.cursor_visible());

    // Hiding and then showing proves that the last code wins, not merely that a cursor starts out
    // visible.
    pty_screen shown(shell(R"(printf '\033[?25l\033[?25h')"));
    ASSERT_TRUE(exited_with(shown.wait_exit(), 0));
    EXPECT_TRUE(shown.cursor_visible());
}

TEST(PtyScreen, AlternateScreenIsTrackedBothWays)
{
    pty_screen s(shell(
        R"(printf main; printf '\033[?1049h\033[Halt'; read x; printf '\033[?1049l'; read y)"));
    ASSERT_TRUE(s.wait_for_text(0, 0, "alt")) << s.screen_dump();
    EXPECT_TRUE(s.alt_screen());
    EXPECT_EQ(s.row_text(0).find("main"), std::string::npos);

    // Each newline releases one read in the script, which holds the child still while the current
    // screen is examined.
    s.send("\n");
    ASSERT_TRUE(s.wait_for([&] { return !s.alt_screen(); })) << s.screen_dump();
    EXPECT_TRUE(s.wait_for_text(0, 0, "main")) << s.screen_dump();
    s.send("\n");
    EXPECT_TRUE(exited_with(s.wait_exit(), 0));
}

TEST(PtyScreen, ExitStatusIsTheWaitStatus)
{
    struct expect {
        const char* script;
        bool signalled;
        int code; // exit code or signal number
    };
    const expect cases[] = {
        {"exit 0", false, 0},
        {"exit 3", false, 3},
        {"kill -TERM $$", true, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        pty_screen s(shell(c.script));
        int st = s.wait_exit();
        // -1 means the wait timed out and is no wait status, so it must be ruled out before the
        // macros below take it apart.
        ASSERT_NE(st, -1);
        if (c.signalled) {
            ASSERT_TRUE(WIFSIGNALED(st));
            EXPECT_EQ(WTERMSIG(st), c.code);
        } else {
            ASSERT_TRUE(WIFEXITED(st));
            EXPECT_EQ(WEXITSTATUS(st), c.code);
        }
        EXPECT_EQ(s.wait_exit(), st); // asking again gives the same answer
    }
}

TEST(PtyScreen, WaitExitTimesOutUntilTheChildIsKilled)
{
    // exec puts sleep in the shell's place, so the signal reaches sleep itself and leaves no
    // second process behind.
    pty_screen s(shell("exec sleep 30"));
    EXPECT_EQ(s.wait_exit(100), -1);
    s.kill_child(SIGKILL);
    int st = s.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGKILL);
}

TEST(PtyScreen, ScreenAndBytesStayAfterExit)
{
    pty_screen s(shell(R"(printf 'first\nsecond'; exit 5)"));
    ASSERT_TRUE(exited_with(s.wait_exit(), 5));
    EXPECT_EQ(s.row_text(0), "first" + std::string(75, ' '));
    EXPECT_EQ(s.text(1, 0, 6), "second");
    EXPECT_EQ(s.output_bytes(), "first\r\nsecond"); // onlcr is on, as on a real tty
    // With a timeout of 0 the text must already be on the screen.
    EXPECT_TRUE(s.wait_for_text_anywhere("second", 0));
    EXPECT_FALSE(s.wait_for_text_anywhere("third", 50));
}

TEST(PtyScreen, SendReachesTheChild)
{
    pty_screen s(shell("read x; echo got:$x"));
    s.send("hello\n");
    ASSERT_TRUE(s.wait_for_text_anywhere("got:hello")) << s.screen_dump();
    EXPECT_EQ(s.text(0, 0, 5), "hello"); // the terminal's echo
    EXPECT_TRUE(exited_with(s.wait_exit(), 0));
}

TEST(PtyScreen, AnswersTerminalQueries)
{
    // A cursor position report must come back to the program as input.
    pty_screen s(shell(
        R"(stty raw -echo; printf '\033[3;7H\033[6n'; r=$(dd bs=1 count=6 2>/dev/null | od -An -tx1);)"
        R"( stty sane; printf '\033[10;1Hreply:%s' "$r")"));
    // The reply for row 3, column 7 is ESC [ 3 ; 7 R, exactly the six bytes dd reads. It has no
    // newline, so without raw mode the line discipline would hold it back.
    EXPECT_TRUE(s.wait_for_text_anywhere("1b 5b 33 3b 37 52")) << s.screen_dump();
    EXPECT_TRUE(exited_with(s.wait_exit(), 0));
}

TEST(PtyScreen, StartsCookedAtTheRequestedSize)
{
    pty_screen s(shell("stty -a"));
    ASSERT_TRUE(exited_with(s.wait_exit(), 0));
    EXPECT_TRUE(s.wait_for_text_anywhere("rows 25; columns 80;", 0)) << s.screen_dump();
    auto t = s.slave_modes();
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_TRUE(t.c_oflag & OPOST);

    pty_options small = shell("stty size");
    small.rows = 10;
    small.cols = 40;
    pty_screen z(small);
    ASSERT_TRUE(exited_with(z.wait_exit(), 0));
    // stty size prints rows before columns.
    EXPECT_EQ(z.text(0, 0, 5), "10 40");
    EXPECT_EQ(z.row_text(0).size(), 40u);
}

TEST(PtyScreen, ModesLeftByTheChildAreReadableAfterExit)
{
    pty_screen s(shell("stty -echo -icanon -isig -opost"));
    ASSERT_TRUE(exited_with(s.wait_exit(), 0));
    // Modes belong to the terminal, not to the process that set them.
    auto t = s.slave_modes();
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_FALSE(t.c_lflag & ISIG);
    EXPECT_FALSE(t.c_oflag & OPOST);
}

TEST(PtyScreen, ResizeReachesTheChild)
{
    pty_screen s(
        shell(R"(trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.02; done)"));
    // The script prints ready only after setting its trap, so a resize before this point could go
    // unnoticed by the child.
    ASSERT_TRUE(s.wait_for_text(0, 0, "ready"));
    s.resize(30, 100);
    EXPECT_EQ(s.rows(), 30);
    EXPECT_EQ(s.row_text(29).size(), 100u);
    EXPECT_TRUE(s.wait_for_text_anywhere("30 100")) << s.screen_dump();
    EXPECT_TRUE(exited_with(s.wait_exit(), 0));
}

TEST(PtyScreen, EnvironmentAndWorkingDirectory)
{
    // Inherited size overrides would beat the pty's own size in curses.
    scoped_env columns("COLUMNS", "3"), lc_all("LC_ALL", "C");
    scratch_dir dir;
    pty_options o = shell(
        R"(echo "T=$TERM L=$LANG F=$FOO H=${HOME-none} C=${COLUMNS-none} A=${LC_ALL-none}"; pwd -P)");
    o.cwd = dir.path;
    o.env = {{"FOO", "bar"}};
    o.unset_env = {"HOME"};
    // The child starts while both scoped variables are still set here, so C=none and A=none show
    // they were removed for it. The ${X-none} form prints none only for an unset variable, not an
    // empty one.
    pty_screen s(o);
    ASSERT_TRUE(exited_with(s.wait_exit(), 0));
    EXPECT_TRUE(s.wait_for_text(0, 0, "T=xterm-256color L=C.UTF-8 F=bar H=none C=none A=none", 0))
        << s.screen_dump();
    // pwd -P resolves symbolic links, so the expected path must be resolved too.
    std::string cwd = std::filesystem::canonical(dir.path).string();
    EXPECT_TRUE(s.wait_for_text(1, 0, cwd, 0)) << s.screen_dump();

    pty_options term = shell("echo $TERM");
    term.env = {{"TERM", "vt100"}};
    pty_screen t(term);
    ASSERT_TRUE(exited_with(t.wait_exit(), 0));
    EXPECT_EQ(t.text(0, 0, 6), "vt100 ");
}

TEST(PtyScreen, ChildInheritsNoOtherDescriptors)
{
    int stray = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(stray, 0);
    // A second live terminal gives this process an open master descriptor that the next child
    // could inherit.
    pty_screen other(shell("exec sleep 30"));
    std::string fds = std::to_string(stray) + " " + std::to_string(other.master_fd());
    pty_screen s(
        shell("for f in " + fds + "; do test -e /proc/$$/fd/$f && echo leak:$f; done; echo done"));
    ASSERT_TRUE(exited_with(s.wait_exit(), 0));
    close(stray);
    // A leak line would be printed first and push done off row 0.
    EXPECT_TRUE(s.wait_for_text(0, 0, "done ", 0)) << s.screen_dump();
}

TEST(PtyScreen, StartFailuresThrow)
{
    pty_options missing;
    missing.argv = {"/nonexistent/program"};
    // The braces matter: pty_screen(missing) as a statement would declare a variable called
    // missing.
    EXPECT_THROW(pty_screen{missing}, std::runtime_error);

    pty_options bad_cwd = shell("true");
    // The command itself is valid, so the directory is the only cause of failure.
    bad_cwd.cwd = "/nonexistent/dir";
    EXPECT_THROW(pty_screen{bad_cwd}, std::runtime_error);
}

TEST(ScratchDir, FilesRoundTripAndTheTreeIsRemoved)
{
    std::string path;
    {
        scratch_dir d;
        path = d.path;
        EXPECT_EQ(d.file("a.dat"), path + "/a.dat");
        // The explicit length keeps the bytes after the NUL; built from the literal alone, the
        // string would stop at "x".
        std::string bytes("x\0y\r\n", 5);
        write_file(d.file("a.dat"), bytes);
        EXPECT_EQ(read_file(d.file("a.dat")), bytes);
        std::filesystem::create_directory(d.file("sub"));
        write_file(d.file("sub/b"), "");
        EXPECT_EQ(read_file(d.file("sub/b")), "");
        EXPECT_THROW(read_file(d.file("missing")), std::runtime_error);
        // The parent directories do not exist, and write_file must throw, not create them.
        EXPECT_THROW(write_file(d.file("no/such/dir"), "x"), std::runtime_error);
    }
    // The directory still held a.dat and sub/b when its scope ended, so removal has to be
    // recursive.
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
