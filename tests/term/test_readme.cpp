// README's commands, run as they are written there, from the top of the
// source tree after the build: the quick start's first run on a terminal
// with the keys README gives, the scripted run, and the two lines that make
// a code page 437 locale and start setup in it.  The build tree's setup is
// the one under test, in place of the path that README names.
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_run.h"
#include "files.h"
#include "pty_screen.h"
#include "setup_run.h"
#include "screen_pictures.h"

using namespace setup_run;

namespace {

std::vector<std::string> readme_lines()
{
    std::ifstream in(README_PATH);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The command of README.md whose first line starts with `start` (after the
// indent of a code block): that line and the indented lines after it, the
// indent taken off; "" where README has none.
std::string readme_command(const std::string& start)
{
    const std::vector<std::string> lines = readme_lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, 4 + start.size(), "    " + start) != 0) continue;
        std::string command = lines[i].substr(4);
        for (size_t j = i + 1; j < lines.size() && lines[j].compare(0, 4, "    ") == 0; ++j)
            command += "\n" + lines[j].substr(4);
        return command;
    }
    return "";
}

// The paths of README (from the top of the source tree) to the program
// under test.
std::string with_setup_under_test(std::string command)
{
    for (const std::string path : {"\"$OLDPWD/build/setup/setup\"", "build/setup/setup"}) {
        const auto at = command.find(path);
        if (at != std::string::npos) return command.replace(at, path.size(), SETUP_BIN);
    }
    return command;
}

// `command` run by bash with HOME and TMPDIR in `dir`; its standard output,
// and its status in `status`.
std::string run_bash(const std::string& command, const std::string& dir, int& status)
{
    const std::string script = dir + "/command.sh";
    write_file(script, command + "\n");
    const child_run::result r =
        child_run::run_tool({"bash", script}, {"HOME=" + dir, "TMPDIR=" + dir});
    std::fputs(r.err.c_str(), stderr);
    status = r.started ? r.status : -1;
    return r.out;
}

} // namespace

// The first configuration file of the quick start: the build is the one
// under test, so the command runs from the scratch directory on.
TEST(Readme, QuickStartMakesAFirstConfiguration)
{
    const std::string build = "cmake --preset default && cmake --build --preset programs &&\n";
    std::string command = readme_command(build.substr(0, build.size() - 4));
    ASSERT_EQ(command.compare(0, build.size(), build), 0) << command;
    command = with_setup_under_test(command.substr(build.size()));
    scratch_dir home;
    pty_options o;
    o.argv = {"/bin/bash", "-c", command};
    o.env = {{"HOME", home.path}, {"TMPDIR", home.path}};
    pty_screen s(o);
    // The keys that README gives, each when its prompt is there.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {pictures::name_screen::prompt, "\r"},
        {pictures::questions::bbs_type, "GAP\r"},
        {pictures::questions::drop_path, "C:\\PCB\r"},
        {"Enter the name of your BBS -> ", "The Harbour BBS\r"},
        {"First and Last names -> ", "Pat Quarry\r"},
        {pictures::questions::baud, "0\r"},
        {"mybbs.com) -> ", "harbour.example\r"},
        {pictures::questions::alias_count, "5\r"},
        {pictures::questions::alias_path, "C:\\PCB\\UUCP\\\r"},
        {pictures::alias_files::create_or_reenter, "c"},
        {pictures::alias_files::create_or_reenter, "c"},
        {pictures::alias_files::press_enter, "\r"},
        {pictures::menu::prompt_text, "q"},
        {pictures::success::exit_prompt, "x"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(s.wait_for_text_anywhere(step.first, wait_ms)) << step.first << "\n"
                                                                   << s.screen_dump();
        s.settle();
        if (step.second == "x") {
            // What README says the screens show.
            EXPECT_NE(s.row_text(1).find(pictures::title), std::string::npos);
            for (const char* text :
                 {" SUCCESS!", "ALIAS ALIAS.CFG", "Hope you and your users enjoy CORVANE!"})
                EXPECT_TRUE(s.wait_for_text_anywhere(text, 0)) << text << "\n" << s.screen_dump();
        }
        s.send(step.second);
    }
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    const std::string& out = s.output_bytes();
    EXPECT_NE(out.find("setup ended with status 0; the scratch directory " + home.path + "/"),
              std::string::npos)
        << out;
    // What README says the run left: the file, its lock file, the alias files.
    EXPECT_EQ(count_of(out, "/ALIAS.CFG\r\n"), 1u) << out;
    EXPECT_EQ(count_of(out, "/.alias.cfg.lock\r\n"), 1u) << out;
    EXPECT_EQ(count_of(out, "/c/pcb/uucp/ALIAS."), 2u) << out;
}

TEST(Readme, ScriptedUseWritesTheNineLines)
{
    const std::string command = readme_command("(d=$(mktemp -d) && mkdir \"$d/uucp\" && cd \"$d\"");
    ASSERT_FALSE(command.empty()) << "README.md has no scripted run";
    scratch_dir home;
    int status = -1;
    const std::string out = run_bash(with_setup_under_test(command), home.path, status);
    EXPECT_EQ(status, 0);
    // As README says: nine lines, each ending in ^M$; the alias directory
    // as stored.
    EXPECT_EQ(out, "GAP^M$\nC:\\PCB^M$\nThe Harbour BBS^M$\nPat Quarry^M$\n0^M$\n^M$\n"
                   "harbour.example^M$\n5^M$\nUUCP\\^M$\n");
}

// The second line starts setup in a scratch directory of its own, so the
// run is ended at the name prompt, where the frame is already drawn.
TEST(Readme, LocaleLinesMakeTheLocaleAndSetupDrawsInIt)
{
    // Two lines: the one that makes the locale, the one that starts setup.
    const std::string block = readme_command("mkdir -p \"$HOME/locale\" && localedef ");
    const auto newline = block.find('\n');
    ASSERT_NE(newline, std::string::npos) << "README.md has no lines that make the locale";
    const std::string make = block.substr(0, newline), start = block.substr(newline + 1);
    const std::string scratch = "(cd \"$(mktemp -d)\" && ";
    const std::string env = "LOCPATH=\"$HOME/locale\" LANG=en_US.IBM437 ";
    ASSERT_EQ(start.compare(0, scratch.size() + env.size(), scratch + env), 0) << start;
    if (child_run::find_tool("localedef").empty())
        GTEST_SKIP() << "no localedef here (package libc-bin)";
    scratch_dir home, top;
    int status = -1;
    run_bash(make, home.path, status);
    ASSERT_EQ(status, 0) << make;

    pty_options o;
    o.argv = {"/bin/bash", "-c", with_setup_under_test(start)};
    o.env = {{"HOME", home.path}, {"TMPDIR", home.path}};
    o.cwd = top.path;
    o.charset = "IBM437";
    pty_screen s(o);
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::name_screen::prompt, wait_ms))
        << s.screen_dump();
    s.settle();
    EXPECT_EQ(s.text(0, 0, 1), "\u2554"); // the double line of code page 437
    s.send("\x03");
    EXPECT_TRUE(ended_by_signal(s.wait_exit(wait_ms), SIGINT));
    EXPECT_EQ(s.output_bytes().find("setup: "), std::string::npos) << s.output_bytes();
    EXPECT_TRUE(entries(top.path).empty()) << "the run left something where it was started";
}

// The line README quotes for a locale the system lacks is the one setup
// gives (where the system has no such locale of its own).
TEST(Readme, LocaleHintIsTheOneQuoted)
{
    const std::string quoted = readme_command("setup: LANG names the locale en_US.IBM437");
    ASSERT_FALSE(quoted.empty()) << "README.md quotes no such line";
    if (const locale_t system = newlocale(LC_CTYPE_MASK, "en_US.IBM437", locale_t{})) {
        freelocale(system);
        GTEST_SKIP() << "this system has a locale en_US.IBM437";
    }
    scratch_dir dir;
    write_file(dir.file("ALIAS.CFG"),
               crlf({"GAP", "C:\\PCB", "Harbour", "Jane", "0", "", "bbs.example", "5", "UUCP\\"}));
    pty_options o = setup_options(dir.path, {"ALIAS.CFG"});
    o.env = {{"LANG", "en_US.IBM437"}};
    o.unset_env = {"LOCPATH"};
    pty_screen s(o);
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, wait_ms)) << s.screen_dump();
    s.send("\x1b");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    EXPECT_NE(s.output_bytes().find(quoted + "\r\n"), std::string::npos) << s.output_bytes();
}

// nodefix as README runs it, in a directory that holds alias.cfg.
TEST(Readme, NodefixLineReplacesLineTwo)
{
    std::string command = readme_command("PCBDRIVE=C: PCBDIR='\\PCB\\NODE2' nodefix");
    ASSERT_FALSE(command.empty()) << "README.md has no nodefix line";
    command.replace(command.rfind("nodefix"), 7, NODEFIX_BIN);
    scratch_dir dir;
    const std::vector<std::string> lines = {"GAP", "C:\\PCB",     "Harbour", "Jane",  "0",
                                            "",    "bbs.example", "5",       "UUCP\\"};
    write_file(dir.file("alias.cfg"), crlf(lines));
    int status = -1;
    run_bash("cd '" + dir.path + "' && " + command, dir.path, status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> changed = lines;
    changed[1] = "C:\\PCB\\NODE2";
    EXPECT_EQ(read_file(dir.file("alias.cfg")), crlf(changed));
}

// The line README quotes for an unmapped drive, as scripted use gives it.
TEST(Readme, DriveHintIsTheOneQuoted)
{
    const std::string quoted = readme_command("setup: drive C: is not mapped here");
    ASSERT_FALSE(quoted.empty()) << "README.md quotes no such line";
    scratch_dir dir;
    int status = -1;
    const std::string err =
        run_bash("cd '" + dir.path + "' && printf 'C:\\\\ALIAS.CFG\\n' | env -u DOS_DRIVE_C " +
                     SETUP_BIN + " 2>&1 >/dev/null",
                 dir.path, status);
    EXPECT_EQ(err.compare(0, quoted.size() + 1, quoted + "\n"), 0) << err;
}

// The line README quotes for a long part of the alias path, as scripted
// use gives it.
TEST(Readme, DoorHintIsTheOneQuoted)
{
    const std::string quoted = readme_command("setup: ALIASFILESDIR is longer");
    ASSERT_FALSE(quoted.empty()) << "README.md quotes no such line";
    scratch_dir dir;
    int status = -1;
    const std::string err =
        run_bash("cd '" + dir.path +
                     "' && printf '\\n\\n\\n\\n\\n\\n\\n5\\nC:\\\\PCB\\\\ALIASFILESDIR\\n' | " +
                     "DOS_DRIVE_C=. " + SETUP_BIN + " 2>&1 >/dev/null",
                 dir.path, status);
    EXPECT_EQ(err.compare(0, quoted.size() + 1, quoted + "\n"), 0) << err;
}

// The install line of README, into a scratch HOME, from this build tree:
// both programs, their manual pages and the licence.
TEST(Readme, InstallLinePutsEverythingUnderThePrefix)
{
    std::string command = readme_command("cmake --install build ");
    ASSERT_FALSE(command.empty()) << "README.md has no install line";
    command.replace(command.find(" build "), 7, std::string(" '") + BUILD_DIR + "' ");
    scratch_dir home;
    int status = -1;
    run_bash(command + " >/dev/null", home.path, status);
    EXPECT_EQ(status, 0) << command;
    for (const char* file :
         {"bin/setup", "bin/nodefix", "share/man/man1/setup.1.gz", "share/man/man1/nodefix.1.gz",
          "share/doc/alias-door-tools/copyright"}) {
        struct stat st {};
        EXPECT_EQ(stat((home.path + "/.local/" + file).c_str(), &st), 0) << file;
    }
}

// Every file and folder that README's map of the code names (in back
// quotes, with a slash or a source file's ending) is there in the tree.
TEST(Readme, TheMapOfTheCodeNamesFilesThatExist)
{
    const std::vector<std::string> lines = readme_lines();
    const std::string top = std::string(README_PATH).substr(0, std::string(README_PATH).rfind('/'));
    auto begin = std::find(lines.begin(), lines.end(), "## The code");
    ASSERT_NE(begin, lines.end()) << "README.md has no map of the code";
    std::string text;
    for (auto it = begin + 1; it != lines.end() && it->compare(0, 3, "## ") != 0; ++it)
        text += *it + "\n";
    auto ends_with = [](const std::string& s, const char* end) {
        const std::string e = end;
        return s.size() > e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
    };
    std::vector<std::string> names;
    for (size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at + 1)) {
        const size_t end = text.find('`', at + 1);
        if (end == std::string::npos) break;
        const std::string name = text.substr(at + 1, end - at - 1);
        at = end;
        if (name.find(' ') != std::string::npos) continue;
        if (name.find('/') != std::string::npos || ends_with(name, ".cpp") ||
            ends_with(name, ".h") || ends_with(name, ".c"))
            names.push_back(name);
    }
    EXPECT_GT(names.size(), 20u);
    // A bare file name belongs to the folder named last before it.
    std::string folder;
    for (const std::string& name : names) {
        std::string path = name;
        if (name.find('/') == std::string::npos) {
            path = folder + name;
        } else if (name.back() == '/') {
            folder = name;
        } else {
            folder = name.substr(0, name.rfind('/') + 1);
        }
        struct stat st {};
        EXPECT_EQ(stat((top + "/" + path).c_str(), &st), 0) << path << " (`" << name << "`)";
    }
}
