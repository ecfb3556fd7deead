// Why a name with a drive letter fails, as the sysop sees it on a terminal:
// the screens stay as they are, and the line that names DOS_DRIVE_X comes
// after the terminal has been given back, once, below the last screen,
// whatever ends the run.  (Plain use, where it comes at once, is held by
// the program tests.)
#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"
#include "setup_run.h"
#include "screen_pictures.h"

using namespace setup_run;

namespace {

const std::string unmapped_c =
    "setup: drive C: is not mapped here; set DOS_DRIVE_C to the directory that stands for it";

// LF line ends: a save writes CR LF, so it shows in the file.
const std::string loaded =
    "GAP\nC:\\PCB\nMy BBS\nJane Sysop\n38400\n\nbbs.example.org\n5\nUUCP\\\n";

// setup with DOS_DRIVE_C unset; with `no_file_space`, under a file size
// limit of 0 (SIGXFSZ ignored), so that the save cannot write its file.
std::unique_ptr<pty_screen> start(const std::string& dir, bool no_file_space)
{
    pty_options o = setup_options(dir);
    if (no_file_space)
        o.argv = {"/bin/sh", "-c", "trap '' XFSZ && ulimit -f 0 && exec \"$0\"", SETUP_BIN};
    o.unset_env = {"DOS_DRIVE_C"};
    return std::make_unique<pty_screen>(o);
}

// The rows from `row` on as one text: a line longer than the terminal is
// whole again across the rows it wrapped onto.
std::string rows_from(const pty_screen& s, int row)
{
    std::string all;
    for (int r = row; r < s.rows(); ++r) all += s.row_text(r);
    return all;
}

// The first row that starts with `text`, or -1.
int row_starting(const pty_screen& s, const std::string& text)
{
    for (int r = 0; r < s.rows(); ++r)
        if (rows_from(s, r).compare(0, text.size(), text) == 0) return r;
    return -1;
}

// The first row that holds `text`, or -1.
int row_holding(const pty_screen& s, const std::string& text)
{
    for (int r = 0; r < s.rows(); ++r)
        if (s.row_text(r).find(text) != std::string::npos) return r;
    return -1;
}

// The line was written once, after the last thing drawn (no escape code
// follows it), and stands from column 0 below `last_screen`, which is still
// on the terminal.
::testing::AssertionResult told_after_the_screen(const pty_screen& s, const std::string& line,
                                                 const std::string& last_screen)
{
    const std::string& bytes = s.output_bytes();
    const size_t at = bytes.find(line);
    if (at == std::string::npos || count_of(bytes, line) != 1)
        return ::testing::AssertionFailure()
               << count_of(bytes, line) << " times in the output, want once: " << line << "\n"
               << s.screen_dump();
    if (bytes.find('\x1b', at) != std::string::npos)
        return ::testing::AssertionFailure() << "the terminal was drawn on after the line\n"
                                             << s.screen_dump();
    const int shown = row_starting(s, line);
    const int above = row_holding(s, last_screen);
    if (shown < 0)
        return ::testing::AssertionFailure() << "not on the screen from column 0\n"
                                             << s.screen_dump();
    if (above < 0 || above >= shown)
        return ::testing::AssertionFailure() << "\"" << last_screen << "\" is not above it\n"
                                             << s.screen_dump();
    return ::testing::AssertionSuccess();
}

bool modes_restored(const pty_screen& s)
{
    termios t = s.slave_modes();
    const tcflag_t lflags = ECHO | ICANON | ISIG;
    return (t.c_lflag & lflags) == lflags && (t.c_oflag & OPOST) && s.cursor_visible();
}

} // namespace

// A name at the prompt on an unmapped drive is refused as ever; Enter then
// loads ALIAS.CFG, and the run ends in each way the sysop can end it there.
TEST(DriveHints, ToldOnceAfterTheTerminalIsBackOnEveryEnd)
{
    struct step {
        const char* wait; // a text on the screen
        const char* key;  // then sent; nullptr for none
    };
    struct end {
        const char* what;
        std::vector<step> steps; // from the review menu on
        int sig;                 // sent after the steps; 0 for none
        bool no_file_space;
        bool by_signal;
        int code; // exit status, or the signal
        const char* last_screen;
        bool saved = false;
    };
    const end ends[] = {
        {"ESC in the review menu",
         {{pictures::menu::heading, "\x1b"}},
         0,
         false,
         false,
         0,
         pictures::abort_screen::line2},
        {"the save",
         {{pictures::menu::heading, "q"}, {pictures::success::exit_prompt, "x"}},
         0,
         false,
         false,
         0,
         pictures::success::exit_prompt,
         true},
        {"a save that fails",
         {{pictures::menu::heading, "q"}},
         0,
         true,
         false,
         1,
         "and create the file manually"},
        {"Ctrl-C in the review menu",
         {{pictures::menu::heading, "\x03"}},
         0,
         false,
         true,
         SIGINT,
         pictures::menu::heading},
        {"SIGTERM at the final key",
         {{pictures::menu::heading, "q"}, {pictures::success::exit_prompt, nullptr}},
         SIGTERM,
         false,
         true,
         SIGTERM,
         pictures::success::exit_prompt,
         true},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.what);
        scratch_dir d;
        write_file(d.file("alias.cfg"), loaded);
        auto s = start(d.path, e.no_file_space);
        ASSERT_TRUE(wait_for_name_prompt(*s)) << s->screen_dump();
        type_line(*s, "c:x.cfg");
        ASSERT_TRUE(wait_for_name_prompt(*s, 10)) << s->screen_dump();
        // Nothing on the screen says more than the refusal it always gave.
        EXPECT_EQ(s->text(7, 0, 63),
                  pictures::name_screen::refusal("C:X.CFG") + std::string(9, ' '))
            << s->screen_dump();
        EXPECT_EQ(row_holding(*s, "DOS_DRIVE"), -1) << s->screen_dump();
        type_line(*s, "");
        for (const auto& st : e.steps) {
            ASSERT_TRUE(s->wait_for_text_anywhere(st.wait, wait_ms)) << s->screen_dump();
            if (st.key) s->send(st.key);
        }
        if (e.sig) s->kill_child(e.sig);
        int st = s->wait_exit(wait_ms);
        if (e.by_signal)
            EXPECT_TRUE(ended_by_signal(st, e.code)) << status_text(st);
        else
            EXPECT_TRUE(exited_with(st, e.code)) << status_text(st);
        EXPECT_TRUE(modes_restored(*s));
        EXPECT_TRUE(told_after_the_screen(*s, unmapped_c, e.last_screen));
        if (e.no_file_space) {
            EXPECT_TRUE(told_after_the_screen(
                *s, "setup: cannot write ALIAS.CFG (./alias.cfg): ", e.last_screen));
        }
        EXPECT_EQ(read_file(d.file("alias.cfg")) != loaded, e.saved);
    }
}
