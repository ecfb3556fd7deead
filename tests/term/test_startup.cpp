// setup's start-up as a user sees it: the title frame, the configuration
// file's name from the argument or the prompt, the loaded road and the
// introduction, the terminal's size, and the terminal as every end of the
// run leaves it.  Also the plain presentation where only standard input is
// no terminal (plain use with no terminal at all: tests/programs).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "pty_screen.h"
#include "setup_run.h"
#include "another_user.h"
#include "screen_pictures.h"

using namespace setup_run;

namespace {

const std::string title = pictures::title;
const std::string intro_first = pictures::name_screen::intro;
const std::string intro_line2 = pictures::name_screen::intro_line2;
const std::string intro_line3 = pictures::name_screen::intro_line3;
const std::string intro_line4 = pictures::name_screen::intro_line4;
const std::string bbs_type_prompt = pictures::questions::bbs_type;
const std::string menu_prompt = pictures::menu::prompt;
const std::string abort_line1 = pictures::abort_screen::line1;
const std::string abort_line2 = pictures::abort_screen::line2;

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string padded(const std::string& s, int width = 80)
{
    return s + std::string(static_cast<size_t>(width - cells_of(s)), ' ');
}

using pictures::name_screen::refusal;

int count_of(const std::string& hay, char c, size_t from = 0)
{
    return static_cast<int>(std::count(hay.begin() + static_cast<long>(from), hay.end(), c));
}

void expect_title_frame(const pty_screen& s)
{
    EXPECT_EQ(s.text(0, 0, 80), "╔" + repeat("═", 78) + "╗") << s.screen_dump();
    EXPECT_EQ(s.text(1, 0, 80), "║" + std::string(26, ' ') + title + std::string(31, ' ') + "║")
        << s.screen_dump();
    EXPECT_EQ(s.text(2, 0, 80), "╚" + repeat("═", 78) + "╝") << s.screen_dump();
    expect_attr(s, 0, 0, 80, 0x1F);
    expect_attr(s, 1, 0, 27, 0x1F);
    expect_attr(s, 1, 27, static_cast<int>(title.size()), 0x1B);
    expect_attr(s, 1, 48, 32, 0x1F);
    expect_attr(s, 2, 0, 80, 0x1F);
}

// The first pass of the name prompt, nothing typed yet, below the frame.
void expect_first_name_prompt(const pty_screen& s)
{
    expect_title_frame(s);
    for (int r : {3, 4}) {
        EXPECT_TRUE(blank(s, r, 0, 80)) << s.screen_dump();
        expect_attr(s, r, 0, 80, 0x07);
    }
    EXPECT_EQ(s.text(5, 0, 80), padded(name_prompt_line)) << s.screen_dump();
    expect_attr(s, 5, 0, 64, 0x0B);
    EXPECT_EQ(s.text(6, 0, 80), padded(std::string(name_prompt_enter) + name_prompt_default))
        << s.screen_dump();
    expect_attr(s, 6, 0, 7, 0x0D);
    expect_attr(s, 6, 7, 17, 0x0B);
    EXPECT_TRUE(cursor_at(s, 6, 24)) << s.cursor_row() << "," << s.cursor_col();
}

// The introduction for `name` (at most 17 characters) in its rows, the
// prompt's rows cleared above it, and the first question waiting below.
void expect_introduction(pty_screen& s, const std::string& name, unsigned char first_attr)
{
    ASSERT_TRUE(wait_for_prompt(s, bbs_type_prompt)) << s.screen_dump();
    EXPECT_TRUE(blank(s, 3, 0, 80) && blank(s, 4, 0, 80)) << s.screen_dump();
    const std::string first = intro_first + name + " in the current directory";
    EXPECT_EQ(s.text(5, 0, 80), padded(first)) << s.screen_dump();
    EXPECT_EQ(s.text(6, 0, 80), padded(intro_line2)) << s.screen_dump();
    EXPECT_EQ(s.text(7, 0, 80), padded(intro_line3)) << s.screen_dump();
    EXPECT_EQ(s.text(8, 0, 80), padded(intro_line4)) << s.screen_dump();
    expect_attr(s, 5, 0, cells_of(first), first_attr);
    expect_attr(s, 6, 0, static_cast<int>(intro_line2.size()), first_attr);
    expect_attr(s, 7, 0, static_cast<int>(intro_line3.size()), 0x0D);
    expect_attr(s, 8, 0, static_cast<int>(intro_line4.size()), 0x0D);
    EXPECT_TRUE(cursor_at(s, 21, 23)) << s.screen_dump();
}

// The modes of a pty nobody has touched, to compare a finished run with.
struct termios untouched_pty_modes()
{
    pty_options o;
    o.argv = {"/bin/true"};
    pty_screen p(o);
    p.wait_exit(wait_ms);
    return p.slave_modes();
}

void expect_terminal_restored(const pty_screen& s)
{
    static const struct termios want = untouched_pty_modes();
    struct termios got = s.slave_modes();
    EXPECT_TRUE(got.c_lflag & ICANON);
    EXPECT_TRUE(got.c_lflag & ECHO);
    EXPECT_TRUE(got.c_lflag & ISIG);
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(0, std::memcmp(got.c_cc, want.c_cc, sizeof got.c_cc));
    EXPECT_FALSE(s.alt_screen());
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_TRUE(s.on_fresh_line())
        << "the shell would start at (" << s.cursor_row() << ", " << s.cursor_col() << ")\n"
        << s.screen_dump();
}

// A configuration whose menu values are all distinct, in file order.
const std::vector<std::string> sample_lines = {
    "GAP", "C:\\PCB", "Test BBS", "Jo Bloggs", "0", "reserved", "test.com", "5", "C:\\PCB\\UUCP\\"};

bool wait_for_review_menu(pty_screen& s)
{
    return s.wait_for_text(4, 28, pictures::menu::heading, wait_ms) &&
           s.wait_for_text(18, 0, menu_prompt, wait_ms);
}

// --- the title frame and the name prompt ------------------------------------

TEST(StartUp, ClearsTheScreenAndDrawsTheFrameAndNamePrompt)
{
    scratch_dir dir;
    // The terminal is full of red text when setup starts.
    pty_options o;
    o.argv = {"/bin/sh", "-c",
              "printf '\\033[41;33m'; i=0; while [ $i -lt 25 ]; do printf '" +
                  std::string(80, 'X') + "'; i=$((i+1)); done; exec \"$0\"",
              SETUP_BIN};
    o.cwd = dir.path;
    pty_screen s(o);
    ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
    expect_first_name_prompt(s);
    for (int r = 7; r < 25; ++r) {
        EXPECT_TRUE(blank(s, r, 0, 80)) << s.screen_dump();
        expect_attr(s, r, 0, 80, 0x07);
    }
    EXPECT_FALSE(s.alt_screen());
}

TEST(StartUp, TypedNameIsEchoedInLightGreenAndCanBeEdited)
{
    scratch_dir dir;
    pty_screen s(setup_options(dir.path));
    ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
    s.send("ab");
    ASSERT_TRUE(wait_for_cursor(s, 6, 26)) << s.screen_dump();
    EXPECT_EQ(s.text(6, 24, 2), "ab");
    expect_attr(s, 6, 24, 2, 0x0A);
    s.send("\x7f");
    ASSERT_TRUE(wait_for_cursor(s, 6, 25)) << s.screen_dump();
    EXPECT_TRUE(blank(s, 6, 25, 55)) << s.screen_dump();
    s.send("\x08"
           "cd"); // both erase keys
    ASSERT_TRUE(wait_for_cursor(s, 6, 26)) << s.screen_dump();
    EXPECT_EQ(s.text(6, 24, 3), "cd ");
    type_line(s, "");
    expect_introduction(s, "CD", 0x0A);
}

// The name settled and the introduction that follows when no file has it.
struct first_run_case {
    const char* what;
    std::vector<std::string> args;
    const char* typed; // nullptr: no prompt is expected
    std::string settled;
    unsigned char intro_attr;
    std::vector<std::string> dirs; // made beforehand; nothing else may appear
};

TEST(StartUp, NameSettlesAndTheFirstRunIsIntroduced)
{
    const first_run_case cases[] = {
        {"Enter alone", {}, "", "ALIAS.CFG", 0x0A, {}},
        {"a typed new name", {}, "new.cfg", "NEW.CFG", 0x0A, {}},
        {"mixed case", {}, "My.Cfg", "MY.CFG", 0x0A, {}},
        {"with a slash", {}, "sub/deep.cfg", "SUB/DEEP.CFG", 0x0A, {"sub"}},
        {"with a backslash", {}, "Sub\\deep.cfg", "SUB\\DEEP.CFG", 0x0A, {"sub"}},
        {"one argument", {"alias.cfg"}, nullptr, "ALIAS.CFG", 0x0B, {}},
        {"one argument, other name", {"my.cfg"}, nullptr, "MY.CFG", 0x0B, {}},
        {"two arguments are ignored", {"one.cfg", "two.cfg"}, "", "ALIAS.CFG", 0x0A, {}},
        {"three arguments are ignored", {"a.cfg", "b.cfg", "c.cfg"}, "x.cfg", "X.CFG", 0x0A, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        for (const auto& d : c.dirs) std::filesystem::create_directory(dir.file(d));
        pty_screen s(setup_options(dir.path, c.args));
        if (c.typed) {
            ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
            type_line(s, c.typed);
        }
        ASSERT_NO_FATAL_FAILURE(expect_introduction(s, c.settled, c.intro_attr));
        expect_title_frame(s);
        if (!c.typed) {
            EXPECT_EQ(s.output_bytes().find(name_prompt_line), std::string::npos)
                << s.screen_dump();
        }
        // Testing that the name can be created left nothing behind.
        EXPECT_EQ(entries(dir.path), c.dirs);
        for (const auto& d : c.dirs) EXPECT_TRUE(entries(dir.file(d)).empty()) << d;
    }
}

// A refused name is told in light red below the prompt, and the prompt
// comes again below that, its first line still in light red; the fifth
// pass runs past the last row and the whole screen scrolls.
TEST(StartUp, RefusedNamesAreAskedAgainBelow)
{
    struct refused {
        const char* typed;
        std::string shown;
    };
    const refused names[] = {
        {"nodir/x.cfg", "NODIR/X.CFG"}, // a directory that does not exist
        {"sub", "SUB"},                 // a directory, not a file
        {"", "ALIAS.CFG"},              // Enter alone, tested like the others
        {"sub/none/z.cfg", "SUB/NONE/Z.CFG"},
    };
    scratch_dir dir;
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_directory(dir.file("ALIAS.CFG"));
    pty_screen s(setup_options(dir.path));
    int row = name_prompt_row;
    for (const auto& n : names) {
        SCOPED_TRACE(n.typed);
        ASSERT_TRUE(wait_for_name_prompt(s, row)) << s.screen_dump();
        expect_title_frame(s);
        expect_attr(s, row, 0, 64, row == name_prompt_row ? 0x0B : 0x0C);
        expect_attr(s, row + 1, 0, 7, 0x0D);
        expect_attr(s, row + 1, 7, 17, 0x0B);
        type_line(s, n.typed);
        // The screen is shown when the next name is awaited; the last pass's
        // refusal comes with the scroll, and is looked at below.
        if (row + 6 < 25) {
            ASSERT_TRUE(s.wait_for_text(row + 2, 0, refusal(n.shown), wait_ms)) << s.screen_dump();
        }
        row += 5;
    }
    // Two rows past the last one: everything has gone up two rows, the
    // title frame too.
    ASSERT_TRUE(wait_for_name_prompt(s, 23)) << s.screen_dump();
    expect_attr(s, 23, 0, 64, 0x0C);
    EXPECT_EQ(s.text(0, 0, 80), "╚" + repeat("═", 78) + "╝") << s.screen_dump();
    EXPECT_TRUE(blank(s, 1, 0, 80) && blank(s, 2, 0, 80)) << s.screen_dump();
    // The earlier passes stay, with what was typed.
    for (size_t i = 0; i < std::size(names); ++i) {
        int r = name_prompt_row + 5 * static_cast<int>(i) - 2;
        EXPECT_EQ(s.text(r, 0, 64), name_prompt_line) << s.screen_dump();
        std::string typed = names[i].typed;
        EXPECT_EQ(s.text(r + 1, 24, static_cast<int>(typed.size())), typed) << s.screen_dump();
        expect_attr(s, r + 1, 24, static_cast<int>(typed.size()), 0x0A);
        const std::string told = refusal(names[i].shown);
        EXPECT_EQ(s.text(r + 2, 0, static_cast<int>(told.size())), told) << s.screen_dump();
        expect_attr(s, r + 2, 0, static_cast<int>(told.size()), 0x0C);
    }
    type_line(s, "good.cfg");
    expect_introduction(s, "GOOD.CFG", 0x0A);
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"ALIAS.CFG", "sub"}));
    EXPECT_TRUE(entries(dir.file("sub")).empty());
}

// A read-only file can be neither read and written nor created; root opens
// it anyway, so under root this runs setup as nobody.  An ordinary user is
// held by the modes already and runs it as itself.
TEST(StartUp, ReadOnlyFileIsRefusedAtThePrompt)
{
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/setpriv to run setup as another user than root";
    if (another_user::root_without_it()) GTEST_SKIP() << another_user::no_user_reason;
    scratch_dir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    const std::string content = crlf(sample_lines);
    write_file(dir.file("LOCKED.CFG"), content);
    ASSERT_EQ(chmod(dir.file("LOCKED.CFG").c_str(), 0444), 0);
    pty_options o = setup_options(dir.path);
    if (root) o.argv = another_user::setpriv_command(o.argv[0]);
    pty_screen s(o);
    ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
    type_line(s, "locked.cfg");
    ASSERT_TRUE(s.wait_for_text(7, 0, refusal("LOCKED.CFG"), wait_ms)) << s.screen_dump();
    ASSERT_TRUE(wait_for_name_prompt(s, 10)) << s.screen_dump();
    expect_attr(s, 10, 0, 64, 0x0C);
    s.kill_child(SIGTERM);
    EXPECT_TRUE(ended_by_signal(s.wait_exit(wait_ms), SIGTERM));
    EXPECT_EQ(read_file(dir.file("LOCKED.CFG")), content);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"LOCKED.CFG"});
}

// The line editor takes no more than the 112 characters a name can hold.
TEST(StartUp, TypedNameStopsAt112Characters)
{
    scratch_dir dir;
    pty_screen s(setup_options(dir.path));
    ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
    size_t mark = s.output_bytes().size();
    s.send(std::string(120, 'a'));
    // 56 characters fill row 6 from column 24, 56 more row 7.
    ASSERT_TRUE(wait_for_cursor(s, 7, 56)) << s.screen_dump();
    ASSERT_TRUE(s.wait_for([&] { return count_of(s.output_bytes(), '\a', mark) > 0; }, wait_ms));
    EXPECT_EQ(s.text(6, 24, 56), std::string(56, 'a'));
    EXPECT_EQ(s.text(7, 0, 57), std::string(56, 'a') + " ") << s.screen_dump();
    // The last place can still be changed: the 112th character is the one
    // that was taken back.
    s.send("\x7f"
           "b");
    ASSERT_TRUE(s.wait_for_text(7, 55, "b", wait_ms)) << s.screen_dump();
    EXPECT_TRUE(cursor_at(s, 7, 56));
    type_line(s, "");
    ASSERT_TRUE(wait_for_prompt(s, bbs_type_prompt)) << s.screen_dump();
    std::string rows = s.row_text(5) + s.row_text(6) + s.row_text(7);
    EXPECT_NE(rows.find(intro_first + std::string(111, 'A') + "B in the current directory"),
              std::string::npos)
        << s.screen_dump();
    EXPECT_TRUE(entries(dir.path).empty());
}

// Typed characters are code page 437 bytes: one it lacks is refused with a
// beep, one above 127 that it has is stored and shown as its glyph.
TEST(StartUp, TypedCharactersOutsideCodePage437AreRefused)
{
    struct case_ {
        const char* typed;
        const char* echo;
        bool beeps;
        const char* settled;
    };
    const case_ cases[] = {
        {"café.cfg", "café.cfg", false, "CAFé.CFG"}, // é is not upper-cased
        {"░.cfg", "░.cfg", false, "░.CFG"},
        {"a€b.cfg", "ab.cfg", true, "AB.CFG"},
        {"x中.cfg", "x.cfg", true, "X.CFG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        scratch_dir dir;
        pty_screen s(setup_options(dir.path));
        ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
        size_t mark = s.output_bytes().size();
        s.send(c.typed);
        const std::string echo = c.echo;
        int cells = cells_of(echo);
        ASSERT_TRUE(wait_for_cursor(s, 6, 24 + cells)) << s.screen_dump();
        ASSERT_TRUE(s.wait_for_text(6, 24, echo, wait_ms)) << s.screen_dump();
        expect_attr(s, 6, 24, cells, 0x0A);
        EXPECT_EQ(count_of(s.output_bytes(), '\a', mark) > 0, c.beeps);
        type_line(s, "");
        ASSERT_NO_FATAL_FAILURE(expect_introduction(s, c.settled, 0x0A));
        EXPECT_TRUE(entries(dir.path).empty());
    }
}

// --- the loaded road --------------------------------------------------------

struct loaded_case {
    const char* what;
    std::string on_disk;
    std::vector<std::string> args;
    const char* typed; // nullptr: no prompt
};

TEST(StartUp, ExistingFileIsLoadedWithoutIntroduction)
{
    const loaded_case cases[] = {
        {"typed name", "OLD.CFG", {}, "old.cfg"},
        {"Enter alone finds alias.cfg", "alias.cfg", {}, ""},
        {"argument", "alias.cfg", {"alias.cfg"}, nullptr},
        {"argument with a directory", "sub/My.Cfg", {"SUB\\my.cfg"}, nullptr},
        {"typed name with a directory", "sub/MY.CFG", {}, "sub/my.cfg"},
    };
    // Menu rows 6 to 13 show the fields in the menu's order, values from
    // column 46.
    const int menu_field[] = {0, 1, 2, 3, 4, 7, 8, 6};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        std::filesystem::path p = dir.file(c.on_disk);
        if (p.parent_path() != dir.path) std::filesystem::create_directory(p.parent_path());
        const std::string content = crlf(sample_lines);
        write_file(p.string(), content);
        pty_screen s(setup_options(dir.path, c.args));
        if (c.typed) {
            ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
            type_line(s, c.typed);
        }
        ASSERT_TRUE(wait_for_review_menu(s)) << s.screen_dump();
        expect_title_frame(s);
        for (int i = 0; i < 8; ++i) {
            const std::string& v = sample_lines[static_cast<size_t>(menu_field[i])];
            EXPECT_EQ(s.text(6 + i, 46, static_cast<int>(v.size()) + 1), v + " ")
                << s.screen_dump();
        }
        EXPECT_EQ(s.output_bytes().find(intro_first), std::string::npos) << s.screen_dump();
        s.send("\x1b");
        EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
        EXPECT_EQ(read_file(p.string()), content);
    }
}

// --- the terminal's size ----------------------------------------------------

TEST(StartUp, TerminalSmallerThan80By24IsRefused)
{
    struct size_ {
        int rows, cols;
    };
    const size_ sizes[] = {{24, 79}, {23, 80}, {10, 40}};
    for (const auto& z : sizes) {
        SCOPED_TRACE(std::to_string(z.cols) + "x" + std::to_string(z.rows));
        scratch_dir dir;
        pty_screen s(setup_options(dir.path, {}, z.rows, z.cols));
        int st = s.wait_exit(wait_ms);
        EXPECT_TRUE(exited_with(st, 1)) << status_text(st);
        const std::string& out = s.output_bytes();
        // The message names the terminal's size and the size needed.
        for (int n : {z.cols, z.rows, 80, 24}) {
            bool found = false;
            for (size_t at = out.find(std::to_string(n)); at != std::string::npos && !found;
                 at = out.find(std::to_string(n), at + 1)) {
                size_t end = at + std::to_string(n).size();
                found = (at == 0 || !isdigit(static_cast<unsigned char>(out[at - 1]))) &&
                        (end == out.size() || !isdigit(static_cast<unsigned char>(out[end])));
            }
            EXPECT_TRUE(found) << n << " not in: " << out;
        }
        // Nothing was drawn.
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        EXPECT_EQ(out.find(title), std::string::npos) << out;
        expect_terminal_restored(s);
        EXPECT_TRUE(entries(dir.path).empty());
    }
}

// A terminal type that is not set, not known or cannot place the cursor is
// refused before anything is drawn, with a message that says which and what
// to set.
TEST(StartUp, TerminalTypeUnsetUnknownOrWithoutCursorIsRefused)
{
    struct type_case {
        const char* what;
        const char* term; // nullptr: TERM unset
        const char* says;
    };
    const type_case cases[] = {
        {"unset", nullptr, "TERM is not set"},
        {"empty", "", "TERM is not set"},
        {"unknown", "no-such-terminal", "the terminal type \"no-such-terminal\" is not known here"},
        {"dumb", "dumb", "the terminal type \"dumb\" cannot place the cursor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        pty_options o = setup_options(dir.path);
        if (c.term)
            o.env = {{"TERM", c.term}};
        else
            o.unset_env = {"TERM"};
        pty_screen s(o);
        int st = s.wait_exit(wait_ms);
        EXPECT_TRUE(exited_with(st, 1)) << status_text(st);
        const std::string& out = s.output_bytes();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(out.find("set TERM to"), std::string::npos) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        expect_terminal_restored(s);
        EXPECT_TRUE(entries(dir.path).empty());
    }
}

TEST(StartUp, WorksOn80By24AndOnLargerTerminals)
{
    struct size_ {
        int rows, cols;
    };
    const size_ sizes[] = {{24, 80}, {40, 100}, {30, 132}};
    for (const auto& z : sizes) {
        SCOPED_TRACE(std::to_string(z.cols) + "x" + std::to_string(z.rows));
        scratch_dir dir;
        pty_screen s(setup_options(dir.path, {}, z.rows, z.cols));
        ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
        expect_first_name_prompt(s);
        // The frame stands at the top left; the columns past 80 stay empty.
        for (int r = 0; r < z.rows && z.cols > 80; ++r)
            EXPECT_TRUE(blank(s, r, 80, z.cols - 80)) << s.screen_dump();
        type_line(s, "");
        ASSERT_NO_FATAL_FAILURE(expect_introduction(s, "ALIAS.CFG", 0x0A));
    }
}

// A resize repaints the whole picture, the name typed so far included, and
// the line goes on where it was.
TEST(StartUp, ResizeDuringThePromptRepaints)
{
    struct size_ {
        int rows, cols;
    };
    const std::vector<std::vector<size_>> sequences = {
        {{30, 100}}, {{20, 60}, {25, 80}}, // a notice in between; the screen comes back whole
    };
    for (const auto& seq : sequences) {
        SCOPED_TRACE(std::to_string(seq.size()) + " resize(s)");
        scratch_dir dir;
        pty_screen s(setup_options(dir.path));
        ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
        s.send("ab");
        ASSERT_TRUE(wait_for_cursor(s, 6, 26)) << s.screen_dump();
        for (const auto& z : seq) {
            size_t mark = s.output_bytes().size();
            s.resize(z.rows, z.cols);
            // The repaint sends the title anew; a window too small for the screen
            // gets a notice instead.
            const char* sent = z.rows < 25 || z.cols < 80 ? "setup needs 80x25" : "Corvane";
            ASSERT_TRUE(s.wait_for(
                [&] { return s.output_bytes().find(sent, mark) != std::string::npos; }, wait_ms))
                << s.screen_dump();
        }
        ASSERT_TRUE(s.wait_for(
            [&] {
                return s.text(6, 0, 26) == pictures::name_screen::prompt_line + "ab" &&
                       cursor_at(s, 6, 26) && s.text(1, 79, 1) == "║";
            },
            wait_ms))
            << s.screen_dump();
        expect_title_frame(s);
        EXPECT_EQ(s.text(5, 0, 64), name_prompt_line);
        expect_attr(s, 5, 0, 64, 0x0B);
        expect_attr(s, 6, 0, 7, 0x0D);
        expect_attr(s, 6, 7, 17, 0x0B);
        expect_attr(s, 6, 24, 2, 0x0A);
        type_line(s, "c");
        ASSERT_NO_FATAL_FAILURE(expect_introduction(s, "ABC", 0x0A));
    }
}

// --- ends of the run --------------------------------------------------------

enum class stage { name_prompt, review_menu };

struct end_case {
    const char* what;
    stage at;
    const char* keys; // sent to end the run, or
    int sig;          // sent to end it
    int exit_code;    // expected exit status, or -1 for an end by `sig`
};

TEST(StartUp, EveryEndRestoresTheTerminal)
{
    const end_case cases[] = {
        {"Ctrl-C at the prompt", stage::name_prompt, "\x03", SIGINT, -1},
        {"SIGTERM at the prompt", stage::name_prompt, nullptr, SIGTERM, -1},
        {"SIGHUP at the prompt", stage::name_prompt, nullptr, SIGHUP, -1},
        {"ESC in the menu", stage::review_menu, "\x1b", 0, 0},
        {"Ctrl-C in the menu", stage::review_menu, "\x03", SIGINT, -1},
        {"SIGTERM in the menu", stage::review_menu, nullptr, SIGTERM, -1},
        {"SIGHUP in the menu", stage::review_menu, nullptr, SIGHUP, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const std::string content = crlf(sample_lines);
        std::vector<std::string> args;
        if (c.at == stage::review_menu) {
            write_file(dir.file("ALIAS.CFG"), content);
            args = {"ALIAS.CFG"};
        }
        pty_screen s(setup_options(dir.path, args));
        if (c.at == stage::review_menu) {
            ASSERT_TRUE(wait_for_review_menu(s)) << s.screen_dump();
        } else {
            ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
            s.send("ab");
            ASSERT_TRUE(wait_for_cursor(s, 6, 26)) << s.screen_dump();
        }
        if (c.keys)
            s.send(c.keys);
        else
            s.kill_child(c.sig);
        int st = s.wait_exit(wait_ms);
        if (c.exit_code >= 0) {
            EXPECT_TRUE(exited_with(st, c.exit_code)) << status_text(st);
        } else {
            EXPECT_TRUE(ended_by_signal(st, c.sig)) << status_text(st);
        }
        expect_terminal_restored(s);
        if (c.at == stage::review_menu) {
            EXPECT_EQ(read_file(dir.file("ALIAS.CFG")), content);
            EXPECT_EQ(entries(dir.path), std::vector<std::string>{"ALIAS.CFG"});
        } else {
            EXPECT_TRUE(entries(dir.path).empty());
        }
    }
}

// No alternate screen: what the run showed last is still there after it.
TEST(StartUp, LastScreenStaysAfterTheRun)
{
    scratch_dir dir;
    write_file(dir.file("ALIAS.CFG"), crlf(sample_lines));
    {
        pty_screen s(setup_options(dir.path, {"ALIAS.CFG"}));
        ASSERT_TRUE(wait_for_review_menu(s)) << s.screen_dump();
        s.send("\x1b");
        ASSERT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
        EXPECT_FALSE(s.alt_screen());
        EXPECT_TRUE(blank(s, 0, 0, 80)) << s.screen_dump();
        EXPECT_EQ(s.text(1, 0, 80), padded(abort_line1)) << s.screen_dump();
        EXPECT_EQ(s.text(2, 0, 80), padded(abort_line2)) << s.screen_dump();
        expect_attr(s, 1, 0, static_cast<int>(abort_line1.size()), 0x0C);
        expect_attr(s, 2, 0, static_cast<int>(abort_line2.size()), 0x0C);
        for (int r = 3; r < 25; ++r) EXPECT_TRUE(blank(s, r, 0, 80)) << s.screen_dump();
        expect_terminal_restored(s);
    }
    {
        // The save's last screen, after its final key.
        pty_screen s(setup_options(dir.path, {"ALIAS.CFG"}));
        ASSERT_TRUE(wait_for_review_menu(s)) << s.screen_dump();
        s.send("q");
        ASSERT_TRUE(s.wait_for_text_anywhere(pictures::success::exit_prompt, wait_ms))
            << s.screen_dump();
        s.send("x");
        ASSERT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
        EXPECT_FALSE(s.alt_screen());
        EXPECT_TRUE(s.wait_for_text(1, 27, title, 0)) << s.screen_dump();
        EXPECT_TRUE(s.wait_for_text_anywhere(pictures::success::exit_prompt, 0)) << s.screen_dump();
        EXPECT_TRUE(s.wait_for_text_anywhere("SUCCESS!", 0)) << s.screen_dump();
        expect_terminal_restored(s);
    }
}

// A typed new name passes its test without a file being made, and a run
// abandoned in the menu leaves none either.
TEST(StartUp, TypedNewNameLeavesNoFileWhenTheRunIsAbandoned)
{
    scratch_dir dir;
    std::filesystem::create_directory(dir.file("uucp"));
    write_file(dir.file("uucp/ALIAS.IN"), "");
    write_file(dir.file("uucp/ALIAS.OUT"), "");
    const std::vector<std::string> only_uucp = {"uucp"};
    pty_screen s(setup_options(dir.path));
    ASSERT_TRUE(wait_for_name_prompt(s)) << s.screen_dump();
    type_line(s, "new.cfg");
    expect_introduction(s, "NEW.CFG", 0x0A);
    EXPECT_EQ(entries(dir.path), only_uucp);
    const std::pair<const char*, const char*> answers[] = {
        {pictures::questions::bbs_type, "GAP"},
        {pictures::questions::drop_path, "C:\\PCB"},
        {pictures::questions::bbs_name, "Test BBS"},
        {pictures::questions::sysop_name, "Jo Bloggs"},
        {pictures::questions::baud, "0"},
        {"(ie- mybbs.com) -> ", "test.com"},
        {pictures::questions::alias_count, "5"},
        {pictures::questions::alias_path, "uucp"},
        {pictures::alias_files::press_enter, ""},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.first);
        ASSERT_TRUE(wait_for_prompt(s, a.first)) << s.screen_dump();
        type_line(s, a.second);
    }
    ASSERT_TRUE(wait_for_review_menu(s)) << s.screen_dump();
    EXPECT_EQ(entries(dir.path), only_uucp);
    s.send("\x1b");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    EXPECT_EQ(entries(dir.path), only_uucp);
}

// --- the command line -------------------------------------------------------

// The name test on the terminal: an argument longer than 112 characters
// is refused before anything is drawn (plain use: SetupCommandLine), and
// 112 is still a name.
TEST(StartUp, ArgumentLongerThan112CharactersIsRefused)
{
    scratch_dir dir;
    pty_screen s(setup_options(dir.path, {std::string(113, 'a')}));
    int st = s.wait_exit(wait_ms);
    EXPECT_TRUE(exited_with(st, 1)) << status_text(st);
    EXPECT_EQ(s.output_bytes().find('\x1b'), std::string::npos) << s.output_bytes();
    expect_terminal_restored(s);

    // 112 is still a name.
    pty_screen ok(setup_options(dir.path, {std::string(112, 'a')}));
    ASSERT_TRUE(wait_for_prompt(ok, bbs_type_prompt)) << ok.screen_dump();
    std::string rows = ok.row_text(5) + ok.row_text(6) + ok.row_text(7);
    EXPECT_NE(rows.find(intro_first + std::string(112, 'A') + " in the current directory"),
              std::string::npos)
        << ok.screen_dump();
}

// --- the plain presentation -------------------------------------------------

// Standard input not a terminal is enough for the plain presentation, even
// with the output on one.
TEST(StartUp, InputFromAFileGivesPlainOutputOnTheTerminal)
{
    scratch_dir dir;
    write_file(dir.file("answers"), "\n");
    pty_options o;
    o.argv = {"/bin/sh", "-c", "exec \"$0\" < answers", SETUP_BIN};
    o.cwd = dir.path;
    pty_screen s(o);
    int st = s.wait_exit(wait_ms);
    EXPECT_TRUE(exited_with(st, 1)) << status_text(st);
    EXPECT_EQ(s.output_bytes().find('\x1b'), std::string::npos) << s.output_bytes();
    EXPECT_NE(s.output_bytes().find(intro_first + "ALIAS.CFG"), std::string::npos)
        << s.output_bytes();
    expect_terminal_restored(s);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"answers"});
}

} // namespace
