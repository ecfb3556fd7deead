// A locale named by the environment that cannot be loaded, on a terminal:
// the frame is drawn with the terminal's own lines (the C locale's set is
// ASCII), and the line that says why comes once, after the terminal has
// been given back.  (Plain use, where it comes at once, is held by the
// program tests; README's quoted line by test_readme.cpp.)
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"
#include "setup_run.h"
#include "screen_pictures.h"

using namespace setup_run;

TEST(TerminalLocaleHint, ToldOnceAfterTheTerminalIsBack)
{
    scratch_dir locpath, dir;
    const std::string line =
        "setup: LANG names the locale en_US.IBM437, which is not in LOCPATH (" + locpath.path +
        "), so setup uses the C locale (ASCII on the terminal); make it with: mkdir -p " +
        locpath.path + " && localedef -f IBM437 -i en_US " + locpath.path + "/en_US.IBM437";
    write_file(dir.file("ALIAS.CFG"),
               crlf({"GAP", "C:\\PCB", "Harbour", "Jane", "0", "", "bbs.example", "5", "UUCP\\"}));
    pty_options o = setup_options(dir.path, {"ALIAS.CFG"});
    o.env = {{"LANG", "en_US.IBM437"}, {"LOCPATH", locpath.path}};
    o.charset = "ISO-8859-1"; // any set of one byte a character
    pty_screen s(o);
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, wait_ms)) << s.screen_dump();
    s.settle();
    EXPECT_EQ(s.text(0, 0, 1), "\u250c"); // the terminal's own line drawing
    s.send("\x1b");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    const std::string& bytes = s.output_bytes();
    const auto at = bytes.find(line);
    ASSERT_NE(at, std::string::npos) << bytes;
    EXPECT_EQ(bytes.find(line, at + 1), std::string::npos) << "told twice";
    // Nothing drawn after it: the screen cannot paint it over.
    EXPECT_EQ(bytes.find('\x1b', at), std::string::npos) << bytes.substr(at);
}
