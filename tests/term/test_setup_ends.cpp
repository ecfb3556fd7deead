// Ends of a run on a terminal that leave a message on standard error: an
// argument that fails the name test ends the run before anything is drawn,
// and a save that fails leaves the nine lines it would have written below
// the last screen, once the terminal is back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files.h"
#include "pty_screen.h"
#include "screen_pictures.h"
#include "setup_run.h"

namespace {

namespace fs = std::filesystem;
using setup_run::exited_with;
using setup_run::status_text;
using setup_run::wait_ms;

TEST(SetupEnds, ArgumentThatFailsTheNameTestDrawsNothing)
{
    scratch_dir d("setup_ends");
    pty_screen s(setup_run::setup_options(d.path, {"nodir/x.cfg"}));
    int st = s.wait_exit(wait_ms);
    EXPECT_TRUE(exited_with(st, 1)) << status_text(st);
    EXPECT_EQ(s.output_bytes().find(pictures::title), std::string::npos) << s.screen_dump();
    EXPECT_TRUE(s.wait_for_text(
        0, 0, "setup: cannot use NODIR/X.CFG as the configuration file: No such", wait_ms))
        << s.screen_dump();
    EXPECT_TRUE(fs::is_empty(d.path));
}

// The file becomes a directory while the sysop changes a line (nothing
// can write over that, root included): the save fails, and what was typed
// is still there to be read below the failure screen.
TEST(SetupEnds, FailedSaveLeavesTheNineLinesBelowTheScreen)
{
    scratch_dir d("setup_ends");
    fs::create_directory(d.file("sub"));
    write_file(d.file("sub/alias.cfg"),
               "GAP\r\nC:\\PCB\r\nOld BBS\r\nJane\r\n0\r\nkept\r\nbbs.example\r\n5\r\nUUCP\\\r\n");
    pty_screen s(setup_run::setup_options(d.path, {"sub/alias.cfg"}));
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, wait_ms)) << s.screen_dump();
    s.send("c");
    ASSERT_TRUE(s.wait_for_text_anywhere("Enter the name of your BBS -> ", wait_ms))
        << s.screen_dump();
    fs::remove(d.file("sub/alias.cfg"));
    fs::create_directory(d.file("sub/alias.cfg"));
    s.send("New BBS\r");
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, wait_ms)) << s.screen_dump();
    s.send("q");
    int st = s.wait_exit(wait_ms);
    EXPECT_TRUE(exited_with(st, 1)) << status_text(st);
    s.settle();
    EXPECT_EQ(s.text(4, 0, 33), pictures::creating("SUB/ALIAS.CFG") + pictures::failure::error)
        << s.screen_dump();
    EXPECT_EQ(s.text(7, 0, 28), pictures::failure::line4) << s.screen_dump();
    const char* const below[] = {"setup: the file would have held these nine lines:",
                                 "GAP",
                                 "C:\\PCB",
                                 "New BBS",
                                 "Jane",
                                 "0",
                                 "kept",
                                 "bbs.example",
                                 "5",
                                 "UUCP\\"};
    int row = -1;
    const std::string heading = below[0];
    for (int r = 8; r < s.rows(); ++r)
        if (s.text(r, 0, static_cast<int>(heading.size())) == heading) row = r;
    ASSERT_GE(row, 9) << s.screen_dump();
    EXPECT_EQ(s.text(row - 1, 0, 19), "setup: cannot write") << s.screen_dump();
    for (int i = 1; i < 10; ++i) {
        const std::string line = below[i];
        EXPECT_EQ(s.text(row + i, 0, static_cast<int>(line.size()) + 1), line + " ")
            << s.screen_dump();
    }
    for (const auto& e : fs::directory_iterator(d.file("sub"))) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "alias.cfg" || name == ".alias.cfg.lock") << "left behind: " << name;
    }
}

} // namespace
