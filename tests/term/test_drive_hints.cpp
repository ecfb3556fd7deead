// Why a name with a drive letter fails, as the sysop sees it on a terminal:
// the screens stay as they are, and the line that names DOS_DRIVE_X comes
// after the terminal has been given back, once, below the last screen,
// whatever ends the run; so do the lines on what the door under DOS makes
// of a name.  (Plain use, where it comes at once, is held by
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

// What the door under DOS makes of a name comes the same way: after the
// terminal is back, below the last screen, once for each answer it is
// about, while every screen stays the check's own.
TEST(DoorHints, ToldAfterTheTerminalIsBackOnceForEachAnswer)
{
    const std::string long_line =
        "setup: ALIASFILESDIR is longer than a DOS name: DOS takes it as ALIASFIL";
    scratch_dir d;
    write_file(d.file("alias.cfg"), loaded);
    make_files(d.path, {"c/pcb/aliasfil/.keep"});
    pty_options o = setup_options(d.path);
    o.env = {{"DOS_DRIVE_C", d.file("c")}};
    pty_screen s(o);
    ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
    type_line(s, "");
    // Asked twice: the files made in DOS's directory at the first answer,
    // found there at the second.
    for (const char* keys : {"CC\r", "\r"}) {
        ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::heading, wait_ms)) << s.screen_dump();
        s.send("h");
        ASSERT_TRUE(wait_for_prompt(s, pictures::questions::alias_path)) << s.screen_dump();
        type_line(s, "c:\\pcb\\aliasfilesdir");
        if (keys[0] == 'C') {
            ASSERT_TRUE(wait_for_prompt(s, pictures::alias_files::create_or_reenter))
                << s.screen_dump();
            const std::string open_in =
                pictures::alias_files::cannot_open("C:\\PCB\\ALIASFILESDIR\\ALIAS.IN");
            EXPECT_EQ(s.text(6, 0, cells_of(open_in)), open_in) << s.screen_dump();
        }
        EXPECT_EQ(row_holding(s, "setup:"), -1) << s.screen_dump();
        s.send(keys);
    }
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::heading, wait_ms)) << s.screen_dump();
    s.send("q");
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::success::exit_prompt, wait_ms))
        << s.screen_dump();
    s.send("x");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    EXPECT_TRUE(modes_restored(s));
    const std::string& bytes = s.output_bytes();
    EXPECT_EQ(count_of(bytes, long_line), 2u) << s.screen_dump();
    EXPECT_EQ(bytes.find('\x1b', bytes.find(long_line)), std::string::npos) << s.screen_dump();
    const int shown = row_starting(s, long_line);
    EXPECT_GT(shown, row_holding(s, pictures::success::exit_prompt)) << s.screen_dump();
    EXPECT_EQ(s.row_text(shown + 1).compare(0, long_line.size(), long_line), 0) << s.screen_dump();
    EXPECT_EQ(listing(d.file("c")),
              (std::vector<std::string>{"pcb/", "pcb/aliasfil/", "pcb/aliasfil/.keep",
                                        "pcb/aliasfil/ALIAS.IN", "pcb/aliasfil/ALIAS.OUT"}));

    // A new file's name at the prompt, the run ended with Ctrl-C at the
    // first question.
    pty_screen named(setup_options(d.path));
    ASSERT_TRUE(wait_for_name_prompt(named)) << named.screen_dump();
    type_line(named, "aliasconfig.cfg");
    ASSERT_TRUE(wait_for_prompt(named, pictures::questions::bbs_type)) << named.screen_dump();
    EXPECT_EQ(row_holding(named, "setup:"), -1) << named.screen_dump();
    named.send("\x03");
    EXPECT_TRUE(ended_by_signal(named.wait_exit(wait_ms), SIGINT));
    EXPECT_TRUE(told_after_the_screen(
        named,
        "setup: ALIASCONFIG.CFG is longer than a DOS name: a door under DOS given it opens "
        "ALIASCON.CFG, not this file (the name serves on Linux all the same)",
        pictures::questions::bbs_type));
}
