// The locale of code page 437 on a terminal: README's two lines that make
// it and start setup in it, run as written, draw the frame in that set;
// where the locale named is missing, the frame is ASCII's and the line that
// says why comes once, after the terminal has been given back, as README
// quotes it.
#include <clocale>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"
#include "setup_run.h"

using namespace setup_run;

namespace {

// The first line of README.md that starts with `start` (after the indent
// of a command), or "".
std::string readme_line(const std::string& start)
{
    std::ifstream in(README_PATH);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 4 + start.size(), "    " + start) == 0) return line.substr(4);
    return "";
}

std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

const std::string loaded =
    crlf({"GAP", "C:\\PCB", "Harbour", "Jane", "0", "", "bbs.example", "5", "C:\\UUCP\\"});

// Opens the review menu of ALIAS.CFG, given as the argument, leaves with
// ESC, and gives the terminal's output once the run has ended with 0.
struct menu_run {
    std::string corner; // the frame's top left corner as shown
    std::string bytes;  // everything the program wrote
};

menu_run open_and_leave(pty_options o, const std::string& dir)
{
    write_file(dir + "/ALIAS.CFG", loaded);
    o.cwd = dir;
    pty_screen s(o);
    menu_run r;
    EXPECT_TRUE(s.wait_for_text_anywhere("Press the Letter of the Item", wait_ms))
        << s.screen_dump();
    s.settle();
    r.corner = s.text(0, 0, 1);
    s.send("\x1b");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    r.bytes = s.output_bytes();
    return r;
}

} // namespace

TEST(ReadmeLocale, TheLinesAsWrittenMakeTheLocaleAndSetupDrawsInIt)
{
    const std::string make = readme_line("mkdir -p \"$HOME/locale\" && localedef ");
    const std::string start = readme_line("LOCPATH=\"$HOME/locale\" LANG=en_US.IBM437 ");
    ASSERT_FALSE(make.empty()) << "README.md has no line that makes the locale";
    ASSERT_FALSE(start.empty()) << "README.md has no line that starts setup in it";
    if (std::system("command -v localedef >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no localedef here (package libc-bin)";
    scratch_dir home, dir;
    const std::string run_make = "HOME='" + home.path + "' && " + make;
    ASSERT_EQ(std::system(run_make.c_str()), 0) << make;

    pty_options o;
    // The build tree's setup, as the line names it from the top of the
    // source tree, is the one under test here.
    o.argv = {"/bin/sh", "-c", replaced(start, "build/setup/setup", SETUP_BIN) + " ALIAS.CFG"};
    o.env = {{"HOME", home.path}};
    o.charset = "IBM437";
    menu_run r = open_and_leave(o, dir.path);
    EXPECT_EQ(r.corner, "\u2554"); // the double line of code page 437
    EXPECT_EQ(r.bytes.find("setup: "), std::string::npos) << r.bytes;
}

TEST(TerminalLocaleHint, ToldOnceAfterTheTerminalIsBack)
{
    scratch_dir locpath, dir;
    struct hint_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string line;
    };
    std::vector<hint_case> cases = {
        {"missing from LOCPATH",
         {{"LANG", "en_US.IBM437"}, {"LOCPATH", locpath.path}},
         "setup: LANG names the locale en_US.IBM437, which is not in LOCPATH (" + locpath.path +
             "), so setup uses the C locale (ASCII on the terminal); make it with: mkdir -p " +
             locpath.path + " && localedef -f IBM437 -i en_US " + locpath.path + "/en_US.IBM437"},
    };
    // README's line, where the system has no such locale of its own.
    if (!newlocale(LC_CTYPE_MASK, "en_US.IBM437", static_cast<locale_t>(nullptr)))
        cases.push_back({"missing from the system",
                         {{"LANG", "en_US.IBM437"}},
                         readme_line("setup: LANG names the locale en_US.IBM437")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.line.empty()) << "README.md quotes no such line";
        pty_options o = setup_options("", {"ALIAS.CFG"});
        o.env = c.env;
        if (c.env.size() == 1) o.unset_env = {"LOCPATH"};
        o.charset = "ISO-8859-1"; // any set of one byte a character
        menu_run r = open_and_leave(o, dir.path);
        EXPECT_EQ(r.corner, "\u250c"); // the terminal's own line drawing
        const auto at = r.bytes.find(c.line);
        ASSERT_NE(at, std::string::npos) << r.bytes;
        EXPECT_EQ(r.bytes.find(c.line, at + 1), std::string::npos) << "told twice";
        // Nothing drawn after it: the screen cannot paint it over.
        EXPECT_EQ(r.bytes.find('\x1b', at), std::string::npos) << r.bytes.substr(at);
    }
}
