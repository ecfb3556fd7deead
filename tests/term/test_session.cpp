// The sysop's whole session in setup, as a terminal shows it: the questions,
// the alias files check, the review menu and the save, with every text
// checked at its row, column and colour and the hardware cursor where the
// typed answer goes.  Screens are only painted while setup waits for a key,
// so every check waits for its screen to be complete before keys are sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "screen_pictures.h"
#include "pty_screen.h"
#include "setup_run.h"
#include "another_user.h"
#include "child_run.h"

namespace fs = std::filesystem;

namespace {

using env_list = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// Running setup and reading its screen

using setup_run::cells_of;
using setup_run::ended_by_signal;
using setup_run::exited_with;
using setup_run::status_text;
using setup_run::wait_ms;

// Started in `dir`; as_nobody runs it as an unprivileged user, for the
// files that root could write whatever their modes say.
std::unique_ptr<pty_screen> start_setup(const std::string& dir,
                                        const std::vector<std::string>& args = {},
                                        const env_list& env = {}, bool as_nobody = false)
{
    pty_options o = setup_run::setup_options(dir, args);
    if (as_nobody) {
        std::vector<std::string> command = another_user::setpriv_command(o.argv[0]);
        o.argv.erase(o.argv.begin());
        o.argv.insert(o.argv.begin(), command.begin(), command.end());
    }
    o.env = env;
    return std::make_unique<pty_screen>(o);
}

// A screen can arrive in pieces: once a step has seen the text it waits
// for, the checks of that screen may wait for the rest until this
// deadline, which they share, so that a wrong screen fails in seconds.
std::chrono::steady_clock::time_point rest_of_screen_until;

void expect_rest_of_screen()
{
    rest_of_screen_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
}

int rest_of_screen_ms()
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        rest_of_screen_until - std::chrono::steady_clock::now());
    return std::max(0, static_cast<int>(left.count()));
}

// len cells from (row, col) in the attribute.  A blank shows only its
// background, so that is all that is asked of one.
::testing::AssertionResult in_attr(pty_screen& s, int row, int col, int len, int attr)
{
    auto a = static_cast<unsigned char>(attr);
    auto check = [&]() -> ::testing::AssertionResult {
        for (int c = col; c < col + len; ++c) {
            if (s.cell(row, c).ch != U' ') {
                auto one = setup_run::attr_is(s, row, c, 1, a);
                if (!one) return one;
            } else if (s.cell(row, c).bg != setup_run::bg_index(a)) {
                return ::testing::AssertionFailure()
                       << "blank (" << row << ", " << c << ") has background " << s.cell(row, c).bg
                       << "; attribute " << setup_run::hex_attr(a) << " wants "
                       << setup_run::bg_index(a) << "\n"
                       << s.screen_dump();
            }
        }
        return ::testing::AssertionSuccess();
    };
    s.wait_for([&] { return static_cast<bool>(check()); }, rest_of_screen_ms());
    return check();
}

std::string padded(const std::string& text)
{
    return text + std::string(80 - cells_of(text), ' ');
}

// The whole row reads `text` followed by blanks.
::testing::AssertionResult row_is(pty_screen& s, int row, const std::string& text)
{
    std::string want = padded(text);
    if (s.wait_for([&] { return s.row_text(row) == want; }, rest_of_screen_ms()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "row " << row << " is\n\"" << s.row_text(row) << "\"\nwant\n\"" << want << "\"\n"
           << s.screen_dump();
}

// One screen check of a session, then the keys that answer it.  The text
// must stand at (row, col), in attr where that is given, with the hardware
// cursor at (cur_row, cur_col) where that is given.
constexpr int after_arrow = -2; // cur_col: right after the row's last "-> "
struct step {
    int row, col;
    std::string text;
    int attr;
    int cur_row, cur_col;
    std::string keys;
    step(int r, int c, std::string t, int a = -1, int cr = -1, int cc = -1, std::string k = "")
        : row(r), col(c), text(std::move(t)), attr(a), cur_row(cr), cur_col(cc), keys(std::move(k))
    {
    }
};

void run_steps(pty_screen& s, const std::vector<step>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const step& st = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": \"" + st.text + "\" at row " +
                     std::to_string(st.row) + ", column " + std::to_string(st.col));
        const int len = cells_of(st.text);
        auto want_col = [&] {
            if (st.cur_col != after_arrow) return st.cur_col;
            auto at = s.row_text(st.cur_row).rfind("-> ");
            return at == std::string::npos ? -100 : static_cast<int>(at) + 3;
        };
        auto cursor_ok = [&] {
            return st.cur_row < 0 || (s.cursor_row() == st.cur_row && s.cursor_col() == want_col());
        };
        bool ok = s.wait_for([&] { return s.text(st.row, st.col, len) == st.text && cursor_ok(); },
                             wait_ms);
        ASSERT_TRUE(ok) << "want \"" << st.text << "\" at row " << st.row << ", column " << st.col
                        << ", cursor at " << st.cur_row << ", " << want_col() << "; cursor is at "
                        << s.cursor_row() << ", " << s.cursor_col() << "\n"
                        << s.screen_dump();
        expect_rest_of_screen();
        if (st.attr >= 0) {
            EXPECT_TRUE(in_attr(s, st.row, st.col, len, st.attr));
        }
        if (!st.keys.empty()) s.send(st.keys);
    }
}

::testing::AssertionResult terminal_restored(pty_screen& s)
{
    termios t = s.slave_modes();
    const tcflag_t lflags = ECHO | ICANON | ISIG | IEXTEN;
    if ((t.c_lflag & lflags) != lflags || !(t.c_iflag & ICRNL) || !(t.c_iflag & IXON) ||
        !(t.c_oflag & OPOST))
        return ::testing::AssertionFailure()
               << "terminal modes left changed: lflag " << std::hex << t.c_lflag << " iflag "
               << t.c_iflag << " oflag " << t.c_oflag;
    if (!s.cursor_visible()) return ::testing::AssertionFailure() << "cursor left hidden";
    if (!s.on_fresh_line())
        return ::testing::AssertionFailure()
               << "the shell would start at (" << s.cursor_row() << ", " << s.cursor_col()
               << "), not on a fresh line below the last screen\n"
               << s.screen_dump();
    return ::testing::AssertionSuccess();
}

// Line k (from 1) of a CR LF file.
std::string line_of(const std::string& bytes, int k)
{
    size_t at = 0;
    for (int i = 1; i < k; ++i) at = bytes.find("\r\n", at) + 2;
    return bytes.substr(at, bytes.find("\r\n", at) - at);
}

// ---------------------------------------------------------------------------
// The screens

enum { item_a, item_b, item_c, item_d, item_e, item_g, item_h, item_i };

using pictures::menu::item_row;

const step menu_shown{4, 28, pictures::menu::heading, 0x0C};
const char* const not_valid = pictures::menu::not_valid;

// A loaded configuration and the alias files its path names.
const std::vector<std::string> loaded_lines = {
    "GAP", "C:\\PCB", "Harbour Light BBS", "Ann Smith", "38400", "kept", "harbour.example",
    "5",   "UUCP\\",
};
const std::vector<std::string> loaded_values = {
    // in menu order
    "GAP", "C:\\PCB", "Harbour Light BBS", "Ann Smith", "38400", "5", "UUCP\\", "harbour.example",
};

struct loaded_session {
    scratch_dir dir;
    std::unique_ptr<pty_screen> s;
    std::string file() const { return dir.file("alias.cfg"); }
};

// setup on an existing alias.cfg, waiting at the review menu.
std::unique_ptr<loaded_session> start_loaded(const env_list& env = {})
{
    auto l = std::make_unique<loaded_session>();
    write_file(l->file(), crlf(loaded_lines));
    make_files(l->dir.path, {"uucp/alias.in", "uucp/alias.out"});
    l->s = start_setup(l->dir.path, {"alias.cfg"}, env);
    return l;
}

struct answers {
    std::string bbs_type, drop_path, bbs_name, sysop_name, baud, domain, count, alias_path;
};

// The first-run road from the name prompt (or from the introduction, when
// the name came as the argument) to the review menu, for a name of at most
// 17 characters and an alias path under which both files exist.
std::vector<step> first_run_steps(const answers& a, bool name_prompt)
{
    std::vector<step> steps;
    if (name_prompt) steps.push_back({6, 0, pictures::name_screen::prompt_line, -1, 6, 24, "\r"});
    std::vector<step> rest = {
        {10, 0, pictures::questions::bbs_type_heading, 0x0C},
        {21, 0, pictures::questions::bbs_type, 0x09, 21, 23, a.bbs_type + "\r"},
        // Written in what the type question left in force.
        {4, 0, pictures::questions::drop_path_heading, 0x09},
        {6, 0, pictures::questions::drop_path_example, 0x09},
        {7, 0, pictures::questions::drop_path, 0x0B, 7, 8, a.drop_path + "\r"},
        {9, 0, pictures::questions::bbs_name, 0x05, 9, 31, a.bbs_name + "\r"},
        {11, 0, pictures::questions::sysop_name_heading(a.bbs_name), 0x09},
        {12, 0, pictures::questions::sysop_name, 0x09, 12, 26, a.sysop_name + "\r"},
        {14, 0, pictures::questions::baud_heading, 0x0F},
        {16, 0, pictures::questions::baud, 0x0F, 16, 15, a.baud + "\r"},
        {5, 0, pictures::questions::domain_heading, 0x09},
        {7, 0, pictures::questions::domain, 0x09, 7, after_arrow, a.domain + "\r"},
        {5, 0, pictures::questions::alias_count_heading, 0x0B},
        {9, 0, pictures::questions::alias_count, 0x0B, 9, 40, a.count + "\r"},
        {11, 0, pictures::questions::alias_path_heading, 0x09},
        {14, 0, pictures::questions::alias_path, 0x09, 14, 46, a.alias_path + "\r"},
        {5, 0, "The Software detected the presence of the file(s).", 0x0C},
        {12, 0, pictures::alias_files::press_enter, 0x0C, 12, 25, "\r"},
        menu_shown,
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// The menu exactly as pictures::menu has it, for values of at most 33
// characters: the terminal shows what the model holds.
void check_menu(pty_screen& s, const std::vector<std::string>& values)
{
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
    const std::vector<std::string> want = pictures::menu::rows(values);
    for (int r = pictures::first_row; r <= pictures::last_row; ++r)
        EXPECT_TRUE(row_is(s, r, want[static_cast<std::size_t>(r - pictures::first_row)]));
    for (const pictures::run& run : pictures::menu::runs(values))
        EXPECT_TRUE(in_attr(s, run.row, run.col, run.len, run.attr));
}

// The success screen exactly as pictures::success has it.
void check_success_screen(pty_screen& s, const std::string& name)
{
    ASSERT_NO_FATAL_FAILURE(
        run_steps(s, {{21, 0, std::string(24, ' ') + pictures::success::exit_prompt, 0x09}}));
    const std::vector<std::string> want = pictures::success::rows(name);
    for (int r = pictures::first_row; r <= pictures::last_row; ++r)
        EXPECT_TRUE(row_is(s, r, want[static_cast<std::size_t>(r - pictures::first_row)]));
    for (const pictures::run& run : pictures::success::runs(name))
        EXPECT_TRUE(in_attr(s, run.row, run.col, run.len, run.attr));
}

// ---------------------------------------------------------------------------
// The first-run road

TEST(SessionFirstRun, EveryQuestionInItsPlaceAndTheNineLinesOnDisk)
{
    struct road {
        const char* what;
        answers typed;
        std::vector<std::string> menu;
        std::string file;
    };
    const road roads[] = {
        {"answers upper-cased where the questions say, the rest as typed",
         {"gap", "c:\\pcb\\node1", "Harbour Light BBS", "Ann Smith", "57600", "harbour.example",
          "5", "Uucp"},
         {"GAP", "C:\\PCB\\NODE1", "Harbour Light BBS", "Ann Smith", "57600", "5", "UUCP\\",
          "harbour.example"},
         crlf({"GAP", "C:\\PCB\\NODE1", "Harbour Light BBS", "Ann Smith", "57600", "",
               "harbour.example", "5", "UUCP\\"})},
        {"empty answers stored empty",
         {"", "", "", "", "", "", "10", "uucp"},
         {"", "", "", "", "", "10", "UUCP\\", ""},
         crlf({"", "", "", "", "", "", "", "10", "UUCP\\"})},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.what);
        scratch_dir d;
        make_files(d.path, {"uucp/alias.in", "uucp/alias.out"});
        auto s = start_setup(d.path);
        ASSERT_NO_FATAL_FAILURE(run_steps(*s, first_run_steps(r.typed, true)));
        ASSERT_NO_FATAL_FAILURE(check_menu(*s, r.menu));
        s->send("Q");
        ASSERT_NO_FATAL_FAILURE(check_success_screen(*s, "ALIAS.CFG"));
        s->send("x");
        int st = s->wait_exit(wait_ms);
        EXPECT_TRUE(exited_with(st, 0)) << status_text(st);
        EXPECT_TRUE(terminal_restored(*s));
        EXPECT_EQ(read_file(d.file("ALIAS.CFG")), r.file);
        EXPECT_EQ(listing(d.path), (std::vector<std::string>{"ALIAS.CFG", "uucp/", "uucp/alias.in",
                                                             "uucp/alias.out"}));
    }
}

// ---------------------------------------------------------------------------
// The questions asked again from the review menu

TEST(SessionMenu, EachQuestionFromTheMenuInItsPlace)
{
    // From the menu every question starts on an empty work area at row 3, in
    // the light red the menu's last line left in force.  Lower-case keys
    // choose like capitals.
    struct ask {
        std::string key;
        std::vector<step> screen; // the last step answers the question
        int item;
        std::string shown;
    };
    const ask asks[] = {
        {"a",
         {{5, 0, pictures::questions::bbs_type_heading, 0x0C},
          {7, 0, pictures::questions::bbs_type_gap, 0x0F},
          {14, 0, pictures::questions::bbs_type_suggestion, 0x0F},
          {16, 0, pictures::questions::bbs_type, 0x09, 16, 23, "pcb\r"}},
         item_a,
         "PCB"},
        {"B",
         {{4, 0, pictures::questions::drop_path_heading, 0x0C},
          {5, 0, pictures::questions::drop_path_line2, 0x0C},
          {6, 0, pictures::questions::drop_path_example, 0x0C},
          {7, 0, pictures::questions::drop_path, 0x0B, 7, 8, "d:\\bbs\\node2\r"}},
         item_b,
         "D:\\BBS\\NODE2"},
        {"c",
         {{5, 0, pictures::questions::bbs_name, 0x05, 5, 31, "Night Owl\r"}},
         item_c,
         "Night Owl"},
        {"D",
         {{5, 0, pictures::questions::sysop_name_heading("Night Owl"), 0x09},
          {6, 0, pictures::questions::sysop_name, 0x09, 6, 26, "Bo Lee\r"}},
         item_d,
         "Bo Lee"},
        {"e",
         {{5, 0, pictures::questions::baud_heading, 0x0F},
          {6, 0, pictures::questions::baud_line2, 0x0F},
          {7, 0, pictures::questions::baud, 0x0F, 7, 15, "19200\r"}},
         item_e,
         "19200"},
        {"G",
         {{5, 0, pictures::questions::alias_count_heading, 0x0B},
          {8, 0, pictures::questions::alias_count_line4, 0x0B},
          {9, 0, pictures::questions::alias_count, 0x0B, 9, 40, "7\r"}},
         item_g,
         "7"},
        {"h",
         {{5, 0, pictures::questions::alias_path_heading, 0x09},
          {8, 0, pictures::questions::alias_path, 0x09, 8, 46, "Mail\\uucp\r"},
          {12, 0, pictures::alias_files::press_enter, 0x0C, 12, 25, "\r"}},
         item_h,
         "MAIL\\UUCP\\"},
        {"I",
         {{5, 0, pictures::questions::domain_heading, 0x09},
          {6, 0, pictures::questions::domain_line2, 0x09},
          {7, 0, pictures::questions::domain, 0x09, 7, after_arrow, "owl.example\r"}},
         item_i,
         "owl.example"},
        // An empty answer empties the field; the sysop prompt shows it so.
        {"c", {{5, 0, pictures::questions::bbs_name, 0x05, 5, 31, "\r"}}, item_c, ""},
        {"d",
         {{5, 0, pictures::questions::sysop_name_heading(""), 0x09},
          {6, 0, pictures::questions::sysop_name, 0x09, 6, 26, "Bo Lee\r"}},
         item_d,
         "Bo Lee"},
    };
    auto l = start_loaded();
    make_files(l->dir.path, {"mail/UUCP/Alias.In", "mail/UUCP/ALIAS.out"});
    pty_screen& s = *l->s;
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
    for (const auto& a : asks) {
        SCOPED_TRACE("key " + a.key);
        s.send(a.key);
        ASSERT_NO_FATAL_FAILURE(run_steps(s, a.screen));
        ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
        EXPECT_TRUE(row_is(s, 6 + a.item, item_row(a.item, a.shown)));
    }
    s.send("q");
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {{4, 0, pictures::success::first_line("ALIAS.CFG")}}));
    s.send("x");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    // The reserved line goes back as it was loaded.
    EXPECT_EQ(read_file(l->file()), crlf({"PCB", "D:\\BBS\\NODE2", "", "Bo Lee", "19200", "kept",
                                          "owl.example", "7", "MAIL\\UUCP\\"}));
}

// ---------------------------------------------------------------------------
// The alias count

TEST(SessionCount, RefusedUntilItsNumberLiesFromOneToTen)
{
    struct refusal {
        const char* typed;
        const char* number;
    };
    // No two refusals in a row show the same number, so that each check sees
    // the screen of its own answer.
    const refusal refused[] = {
        {"+-5", "0"}, {"11", "11"}, {"abc", "0"},
        {"-3", "-3"}, {"", "0"},    {"99999", "9999"}, // the field holds four characters
        {"0", "0"},
    };
    const char* const accepted[] = {"10", "  7", "+7", "7a", "3.9", "005", "1"};

    auto l = start_loaded();
    pty_screen& s = *l->s;
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
    s.send("g");
    const std::string prompt = pictures::questions::alias_count;
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {{9, 0, prompt, 0x0B, 9, 40}}));
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string("typed \"") + r.typed + "\"");
        s.send(std::string(r.typed) + "\r");
        // Written again after the redraw, so that it stays until the next key.
        const std::string error = pictures::questions::alias_count_refusal(r.number);
        ASSERT_NO_FATAL_FAILURE(run_steps(s, {{10, 0, error, 0x0C, 9, 40}}));
        EXPECT_TRUE(row_is(s, 9, prompt));
        EXPECT_TRUE(row_is(s, 10, error));
        EXPECT_TRUE(row_is(s, 5, pictures::questions::alias_count_heading));
    }
    for (const char* a : accepted) {
        SCOPED_TRACE(std::string("typed \"") + a + "\"");
        s.send(std::string(a) + "\r");
        ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
        EXPECT_TRUE(row_is(s, 6 + item_g, item_row(item_g, a)));
        s.send("g");
        ASSERT_NO_FATAL_FAILURE(run_steps(s, {{9, 0, prompt, 0x0B, 9, 40}}));
        EXPECT_TRUE(row_is(s, 10, ""));
    }
    s.send("5\r");
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
    s.send("\x1b");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
}

TEST(SessionCount, StoredAsTypedAndLoadedBackAsTyped)
{
    for (const char* typed : {"005", "  7", "+10"}) {
        SCOPED_TRACE(std::string("typed \"") + typed + "\"");
        std::string saved;
        {
            auto l = start_loaded();
            ASSERT_NO_FATAL_FAILURE(run_steps(*l->s, {menu_shown}));
            l->s->send("G");
            ASSERT_NO_FATAL_FAILURE(run_steps(*l->s, {{9, 0, pictures::questions::alias_count, 0x0B,
                                                       9, 40, std::string(typed) + "\r"},
                                                      menu_shown}));
            l->s->send("Q");
            ASSERT_NO_FATAL_FAILURE(
                run_steps(*l->s, {{4, 0, pictures::success::first_line("ALIAS.CFG")}}));
            l->s->send("x");
            ASSERT_TRUE(exited_with(l->s->wait_exit(wait_ms), 0));
            saved = read_file(l->file());
            EXPECT_EQ(line_of(saved, 8), typed);

            // The same file loaded again shows the count as typed and saves it
            // back unchanged.
            auto again = start_setup(l->dir.path, {"alias.cfg"});
            ASSERT_NO_FATAL_FAILURE(run_steps(*again, {menu_shown}));
            EXPECT_TRUE(row_is(*again, 6 + item_g, item_row(item_g, typed)));
            again->send("q");
            ASSERT_NO_FATAL_FAILURE(
                run_steps(*again, {{4, 0, pictures::success::first_line("ALIAS.CFG")}}));
            again->send("x");
            ASSERT_TRUE(exited_with(again->wait_exit(wait_ms), 0));
            EXPECT_EQ(read_file(l->file()), saved);
        }
    }
}

// ---------------------------------------------------------------------------
// The alias files check

TEST(SessionAliasFiles, EveryPathThroughTheDialogues)
{
    const std::string question = pictures::questions::alias_path;
    const std::vector<step> warning = {
        {5, 0, "The Software detected the presence of the file(s).", 0x0C},
        {7, 0, pictures::alias_files::warning, 0x0C},
        {12, 0, pictures::alias_files::press_enter, 0x0C, 12, 25, "\r"},
    };
    auto in_dialogue = [](const std::string& name, const std::string& key) {
        return std::vector<step>{
            {6, 0, pictures::alias_files::cannot_open(name), 0x0C},
            {7, 0, pictures::alias_files::cannot_open_line2, 0x0C},
            {8, 0, pictures::alias_files::cannot_open_line3, 0x0C},
            {9, 0, pictures::alias_files::cannot_open_line4, 0x0C},
            {10, 0, pictures::alias_files::create_or_reenter, 0x09, 10, 32, key},
        };
    };
    auto out_dialogue = [](const std::string& name, const std::string& key) {
        return std::vector<step>{
            {5, 0, pictures::alias_files::cannot_open(name), 0x0D},
            {8, 0, pictures::alias_files::cannot_open_line4, 0x0D},
            {9, 0, pictures::alias_files::create_or_reenter, 0x09, 9, 32, key},
        };
    };
    const step create_failed{12, 0, pictures::alias_files::cannot_create, 0x84};
    auto join = [](std::vector<std::vector<step>> parts) {
        std::vector<step> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };

    struct path_case {
        const char* what;
        std::vector<std::string> files; // present before
        std::string typed;
        std::vector<step> then;
        std::string stored;
        std::vector<std::string> created; // empty files afterwards
    };
    const path_case cases[] = {
        {"both found, the path typed in another case",
         {"uucp/alias.in", "uucp/ALIAS.OUT"},
         "UuCp",
         warning,
         "UUCP\\",
         {}},
        {"both found on a drive letter",
         {"pcb/Uucp/alias.in", "pcb/Uucp/alias.out"},
         "c:\\pcb\\uucp\\",
         warning,
         "C:\\PCB\\UUCP\\",
         {}},
        {"in-file created",
         {"uucp/alias.out"},
         "uucp",
         join({in_dialogue("UUCP\\ALIAS.IN", "c"), warning}),
         "UUCP\\",
         {"uucp/ALIAS.IN"}},
        {"out-file created",
         {"uucp/alias.in"},
         "c:/uucp",
         join({out_dialogue("C:/UUCP\\ALIAS.OUT", "C"), warning}),
         "C:/UUCP\\",
         {"uucp/ALIAS.OUT"}},
        {"both created",
         {"uucp/readme"},
         "uucp",
         join({in_dialogue("UUCP\\ALIAS.IN", "C"), out_dialogue("UUCP\\ALIAS.OUT", "c"), warning}),
         "UUCP\\",
         {"uucp/ALIAS.IN", "uucp/ALIAS.OUT"}},
        {"re-entered",
         {"uucp/alias.in", "uucp/alias.out", "other/alias.out"},
         "other",
         join({in_dialogue("OTHER\\ALIAS.IN", "r"),
               {{15, 0, question, 0x09, 15, 46, "uucp\r"}},
               warning}),
         "UUCP\\",
         {}},
        {"creation fails in a missing directory",
         {"uucp/alias.in", "uucp/alias.out"},
         "nodir\\sub",
         join({in_dialogue("NODIR\\SUB\\ALIAS.IN", "C"),
               {create_failed, {17, 0, question, 0x09, 17, 46, "uucp\r"}},
               warning}),
         "UUCP\\",
         {}},
        {"creation fails on a drive that is not mapped",
         {"uucp/alias.in", "uucp/alias.out"},
         "q:\\",
         join({in_dialogue("Q:\\ALIAS.IN", "c"),
               {create_failed, {17, 0, question, 0x09, 17, 46, "uucp\r"}},
               warning}),
         "UUCP\\",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        write_file(d.file("alias.cfg"), crlf(loaded_lines));
        make_files(d.path, c.files);
        auto before = listing(d.path);
        // Drive C is the scratch directory.
        auto s = start_setup(d.path, {"alias.cfg"}, {{"DOS_DRIVE_C", d.path}});
        ASSERT_NO_FATAL_FAILURE(run_steps(*s, {menu_shown}));
        s->send("h");
        ASSERT_NO_FATAL_FAILURE(
            run_steps(*s, {{5, 0, pictures::questions::alias_path_heading, 0x09},
                           {8, 0, question, 0x09, 8, 46, c.typed + "\r"}}));
        ASSERT_NO_FATAL_FAILURE(run_steps(*s, c.then));
        ASSERT_NO_FATAL_FAILURE(run_steps(*s, {menu_shown}));
        EXPECT_TRUE(row_is(*s, 6 + item_h, item_row(item_h, c.stored)));
        s->send("\x1b");
        EXPECT_TRUE(exited_with(s->wait_exit(wait_ms), 0));
        auto after = before;
        after.insert(after.end(), c.created.begin(), c.created.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(listing(d.path), after);
        for (const auto& f : c.created) EXPECT_EQ(read_file(d.file(f)), "") << f;
    }
}

// ---------------------------------------------------------------------------
// The review menu

TEST(SessionMenu, LayoutWithShortValuesAndARefusedKey)
{
    auto l = start_loaded();
    pty_screen& s = *l->s;
    ASSERT_NO_FATAL_FAILURE(check_menu(s, loaded_values));
    // F lies between the items' letters but is none of them.
    s.send("F");
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {{19, 0, not_valid, 0x0C}}));
    EXPECT_TRUE(row_is(s, 19, not_valid));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(row_is(s, 6 + i, item_row(i, loaded_values[i])));
    s.send("x1 \r");
    s.send("q");
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {{4, 0, pictures::success::first_line("ALIAS.CFG")}}));
    s.send("x");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    EXPECT_EQ(read_file(l->file()), crlf(loaded_lines));
}

// What only a terminal shows of a long value: one that reaches the last
// column wraps once, not twice (the model's rows for it: Screens).
TEST(SessionMenu, ALongValuePushesTheLinesBelowIt)
{
    // The value starts at column 46; one that reaches column 79 sends the
    // cursor to the next row before the next line's own newline.
    struct long_value {
        size_t length;
        int shift;
    };
    const long_value values[] = {{33, 0}, {34, 1}, {80, 1}};
    for (const auto& v : values) {
        SCOPED_TRACE("BBS name of " + std::to_string(v.length) + " characters");
        std::string name;
        for (size_t i = 0; i < v.length; ++i) name += static_cast<char>('a' + i % 26);
        scratch_dir d;
        auto lines = loaded_lines;
        lines[2] = name;
        write_file(d.file("alias.cfg"), crlf(lines));
        auto s = start_setup(d.path, {"alias.cfg"});
        ASSERT_NO_FATAL_FAILURE(run_steps(*s, {menu_shown}));
        const int k = v.shift;
        EXPECT_TRUE(row_is(*s, 8, item_row(item_c, name.substr(0, 34))));
        if (k) {
            EXPECT_TRUE(row_is(*s, 9, name.size() > 34 ? name.substr(34) : ""));
        }
        // Below it the menu's own rows, k rows down.
        const std::vector<std::string> menu = pictures::menu::rows(loaded_values);
        for (int r = 9; r <= pictures::menu::prompt_row; ++r)
            EXPECT_TRUE(row_is(*s, r + k, menu[static_cast<std::size_t>(r - pictures::first_row)]))
                << "menu row " << r;
        s->send("z");
        ASSERT_NO_FATAL_FAILURE(run_steps(*s, {{19 + k, 0, not_valid, 0x0C}}));
        s->send("\x1b");
        EXPECT_TRUE(exited_with(s->wait_exit(wait_ms), 0));
    }
}

TEST(SessionMenu, KeysThatTypeNoCharacterAreIgnored)
{
    // Each sequence arrives whole; none may be taken for ESC, nor its last
    // byte for a key of its own (the C of ESC [ 1 ; 5 C would create a file).
    const char* const sequences[] = {
        "\x1b[A",     // up, CSI form
        "\x1bOB",     // down, SS3 form
        "\x1bOP",     // F1
        "\x1b[15~",   // F5
        "\x1b[1;5C",  // Ctrl+right
        "\x1b[[C",    // F3 on the Linux console: not C)reate
        "\x1b\x1b[A", // Alt+up, ESC prefix
        "\x1bO1;5P",  // Ctrl+F1, SS3 with parameters
    };
    auto l = start_loaded();
    pty_screen& s = *l->s;
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
    int n = 0;
    for (const char* seq : sequences) {
        SCOPED_TRACE("sequence ESC" + std::string(seq + 1));
        const std::string baud = "12" + std::to_string(n++);
        // In the menu: ignored, so the refused key after it is what shows.
        s.send(seq);
        s.send("x");
        ASSERT_NO_FATAL_FAILURE(run_steps(s, {{19, 0, not_valid, 0x0C}}));
        // In the line editor: ignored between typed characters.
        s.send("e");
        ASSERT_NO_FATAL_FAILURE(run_steps(s, {{7, 0, pictures::questions::baud, 0x0F, 7, 15}}));
        s.send(baud.substr(0, 1));
        s.send(seq);
        s.send(baud.substr(1) + "\r");
        ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
        EXPECT_TRUE(row_is(s, 6 + item_e, item_row(item_e, baud)));
        // In the create-or-re-enter choice: ignored, then R.
        s.send("h");
        ASSERT_NO_FATAL_FAILURE(
            run_steps(s, {{8, 0, pictures::questions::alias_path, 0x09, 8, 46, "nodir\r"},
                          {10, 0, pictures::alias_files::create_or_reenter, 0x09, 10, 32}}));
        s.send(seq);
        s.send("r");
        ASSERT_NO_FATAL_FAILURE(
            run_steps(s, {{15, 0, pictures::questions::alias_path, 0x09, 15, 46, "uucp\r"},
                          {12, 0, pictures::alias_files::press_enter, 0x0C, 12, 25, "\r"},
                          menu_shown}));
    }
    // ESC itself still aborts.
    s.send("\x1b");
    EXPECT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    EXPECT_EQ(read_file(l->file()), crlf(loaded_lines));
}

TEST(SessionMenu, EscAbortsWithoutWritingAnything)
{
    struct abort_case {
        const char* what;
        std::string old_file; // "" for a first run
    };
    const abort_case cases[] = {
        {"first run", ""},
        // LF line ends and a tenth line: a save would rewrite it.
        {"loaded file", "GAP\nC:\\PCB\nHarbour Light BBS\nAnn\n0\n\nh.example\n3\nUUCP\\\nextra\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        make_files(d.path, {"uucp/alias.in", "uucp/alias.out"});
        if (!c.old_file.empty()) write_file(d.file("alias.cfg"), c.old_file);
        auto before = listing(d.path);
        auto s = start_setup(d.path, {"alias.cfg"});
        if (c.old_file.empty()) {
            auto steps = first_run_steps({"gap", "", "B", "S", "0", "d", "4", "uucp"}, false);
            ASSERT_NO_FATAL_FAILURE(run_steps(*s, steps));
        } else {
            // A value changed before the abort is lost with the rest.
            ASSERT_NO_FATAL_FAILURE(run_steps(*s, {menu_shown}));
            s->send("a");
            ASSERT_NO_FATAL_FAILURE(run_steps(
                *s, {{16, 0, pictures::questions::bbs_type, 0x09, 16, 23, "pcb\r"}, menu_shown}));
        }
        s->send("\x1b");
        int st = s->wait_exit(wait_ms);
        EXPECT_TRUE(exited_with(st, 0)) << status_text(st);
        EXPECT_TRUE(row_is(*s, 1, pictures::abort_screen::line1));
        EXPECT_TRUE(row_is(*s, 2, pictures::abort_screen::line2));
        EXPECT_TRUE(in_attr(*s, 1, 0, 48, 0x0C));
        EXPECT_TRUE(in_attr(*s, 2, 0, 59, 0x0C));
        // The title frame went with the rest of the screen.
        EXPECT_TRUE(row_is(*s, 0, ""));
        for (int r = 3; r < 25; ++r) EXPECT_TRUE(row_is(*s, r, ""));
        EXPECT_TRUE(terminal_restored(*s));
        EXPECT_EQ(listing(d.path), before);
        if (!c.old_file.empty()) {
            EXPECT_EQ(read_file(d.file("alias.cfg")), c.old_file);
        }
    }
}

// ---------------------------------------------------------------------------
// The save

TEST(SessionSave, SuccessScreenShowsTheNameAsSettledAtStartUp)
{
    // Typed with a drive and in mixed case: found case-insensitively, shown
    // upper-cased, and the existing file is the one replaced.
    scratch_dir d;
    fs::create_directory(d.file("cfg"));
    write_file(d.file("cfg/my.cfg"), crlf(loaded_lines));
    make_files(d.path, {"uucp/alias.in", "uucp/alias.out"});
    auto s = start_setup(d.path, {"c:\\Cfg\\my.cfg"}, {{"DOS_DRIVE_C", d.path}});
    ASSERT_NO_FATAL_FAILURE(run_steps(*s, {menu_shown}));
    s->send("Q");
    ASSERT_NO_FATAL_FAILURE(check_success_screen(*s, "C:\\CFG\\MY.CFG"));
    // Any key ends the run, ESC included.
    s->send("\x1b");
    int st = s->wait_exit(wait_ms);
    EXPECT_TRUE(exited_with(st, 0)) << status_text(st);
    EXPECT_TRUE(terminal_restored(*s));
    EXPECT_EQ(read_file(d.file("cfg/my.cfg")), crlf(loaded_lines));
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"cfg/", "cfg/my.cfg", "uucp/",
                                                         "uucp/alias.in", "uucp/alias.out"}));
}

TEST(SessionSave, ReplacesTheFileKeepingItsModeAndItsLink)
{
    struct target {
        const char* what;
        bool through_link;
    };
    for (const target& t : {target{"plain file, mode 640", false}, target{"symbolic link", true}}) {
        SCOPED_TRACE(t.what);
        scratch_dir d;
        make_files(d.path, {"uucp/alias.in", "uucp/alias.out"});
        fs::create_directory(d.file("real"));
        const std::string real = d.file(t.through_link ? "real/target.cfg" : "alias.cfg");
        // Ten lines with LF ends: afterwards exactly nine with CR LF.
        write_file(real, "GAP\nC:\\PCB\nB\nS\n0\nkept\nd\n5\nUUCP\\\nextra\n");
        ASSERT_EQ(chmod(real.c_str(), 0640), 0);
        if (t.through_link) fs::create_symlink("real/target.cfg", d.file("alias.cfg"));
        auto s = start_setup(d.path, {"alias.cfg"});
        ASSERT_NO_FATAL_FAILURE(run_steps(*s, {menu_shown}));
        s->send("a");
        ASSERT_NO_FATAL_FAILURE(run_steps(
            *s, {{16, 0, pictures::questions::bbs_type, 0x09, 16, 23, "pcb\r"}, menu_shown}));
        s->send("q");
        ASSERT_NO_FATAL_FAILURE(
            run_steps(*s, {{4, 0, pictures::success::first_line("ALIAS.CFG")}}));
        s->send(" ");
        EXPECT_TRUE(exited_with(s->wait_exit(wait_ms), 0));
        EXPECT_EQ(read_file(real),
                  crlf({"PCB", "C:\\PCB", "B", "S", "0", "kept", "d", "5", "UUCP\\"}));
        struct stat st {};
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (t.through_link) {
            ASSERT_TRUE(fs::is_symlink(d.file("alias.cfg")));
            EXPECT_EQ(fs::read_symlink(d.file("alias.cfg")), "real/target.cfg");
        }
        std::vector<std::string> want = {"alias.cfg", "real/", "uucp/", "uucp/alias.in",
                                         "uucp/alias.out"};
        if (t.through_link) want.insert(want.begin() + 2, "real/target.cfg");
        EXPECT_EQ(listing(d.path), want); // no temporary file left
    }
}

TEST(SessionSave, FailureScreenWhenTheFileCannotBeWritten)
{
    // Every name passes the name test at start, so each case breaks the
    // save only once the questions have been answered.
    struct failure {
        const char* what;
        std::string name;
        bool modes_must_hold; // root writes whatever the modes say
        std::function<void(const scratch_dir&)> prepare;
        std::function<void(const scratch_dir&)> break_it;
        std::string shown;
    };
    const failure cases[] = {
        {"a directory that is gone", "nodir/x.cfg", false,
         [](const scratch_dir& d) { fs::create_directory(d.file("nodir")); },
         [](const scratch_dir& d) { fs::remove(d.file("nodir")); }, "NODIR/X.CFG"},
        {"a directory made read-only", "ro/alias.cfg", true,
         [](const scratch_dir& d) {
             fs::create_directory(d.file("ro"));
             chmod(d.file("ro").c_str(), 0777);
         },
         [](const scratch_dir& d) { chmod(d.file("ro").c_str(), 0555); }, "RO/ALIAS.CFG"},
        // Made by another hand while the questions were asked, and never
        // changed.
        {"an existing read-only file", "locked.cfg", true,
         [](const scratch_dir& d) { chmod(d.path.c_str(), 0777); },
         [](const scratch_dir& d) {
             write_file(d.file("locked.cfg"), "old\r\n");
             chmod(d.file("locked.cfg").c_str(), 0444);
         },
         "LOCKED.CFG"},
    };
    const bool root = geteuid() == 0;
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool as_nobody = c.modes_must_hold && root;
        if (as_nobody && access("/usr/bin/setpriv", X_OK) != 0) {
            skipped.push_back(c.what +
                              std::string(": no /usr/bin/setpriv to run setup as user 65534"));
            continue;
        }
        if (as_nobody && another_user::root_without_it()) {
            skipped.push_back(c.what + std::string(": ") + another_user::no_user_reason);
            continue;
        }
        scratch_dir d;
        // The unprivileged user must reach the directory and the alias files.
        ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
        make_files(d.path, {"uucp/alias.in", "uucp/alias.out"});
        c.prepare(d);
        auto s = start_setup(d.path, {c.name}, {}, as_nobody);
        ASSERT_NO_FATAL_FAILURE(
            run_steps(*s, first_run_steps({"gap", "", "B", "S", "0", "d", "4", "uucp"}, false)));
        c.break_it(d);
        auto before = listing(d.path);
        std::string locked_before =
            fs::exists(d.file("locked.cfg")) ? read_file(d.file("locked.cfg")) : "";
        s->send("q");
        const std::string creating = pictures::creating(c.shown);
        ASSERT_NO_FATAL_FAILURE(run_steps(*s, {{4, 0, creating + pictures::failure::error}}));
        int st = s->wait_exit(wait_ms);
        EXPECT_TRUE(exited_with(st, 1)) << status_text(st);
        EXPECT_TRUE(row_is(*s, 3, ""));
        EXPECT_TRUE(row_is(*s, 4, creating + pictures::failure::error));
        EXPECT_TRUE(in_attr(*s, 4, 0, cells_of(creating), 0x0C));
        EXPECT_TRUE(in_attr(*s, 4, cells_of(creating), 7, 0x84));
        const std::string r5 = pictures::failure::line2;
        const std::string r6 = std::string(pictures::failure::line3) + " ";
        const std::string r7 = pictures::failure::line4;
        EXPECT_TRUE(row_is(*s, 5, r5));
        EXPECT_EQ(s->row_text(6), r6);
        EXPECT_TRUE(row_is(*s, 7, r7));
        EXPECT_TRUE(in_attr(*s, 5, 0, cells_of(r5), 0x0B));
        EXPECT_TRUE(in_attr(*s, 6, 0, 80, 0x0B));
        EXPECT_TRUE(in_attr(*s, 7, 0, cells_of(r7), 0x0B));
        EXPECT_TRUE(terminal_restored(*s));
        EXPECT_EQ(listing(d.path), before);
        if (!locked_before.empty()) {
            EXPECT_EQ(read_file(d.file("locked.cfg")), locked_before);
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped[0];
}

// ---------------------------------------------------------------------------
// Answers longer than their fields

TEST(SessionLongAnswers, TheEditorTakesNoMoreThanTheFieldHolds)
{
    // Each answer is typed far past its field; what is taken saves and loads
    // back unchanged.  Where the field fits on the prompt's row the echo is
    // checked too: it stops with the field, and every refused key beeps.
    std::string typed;
    for (int i = 0; i < 120; ++i) typed += static_cast<char>('a' + i % 26);
    // With the backslash, 80: the field's limit; parts that DOS takes as
    // they are.
    std::string path_dir(71, 'p');
    for (std::size_t at = 8; at < path_dir.size(); at += 9) path_dir[at] = '/';
    path_dir += "/ppppppp";
    struct long_answer {
        std::string key;
        std::string prompt;
        int row, col;
        std::string answer;
        size_t taken;
        bool echo_fits;
    };
    const long_answer cases[] = {
        {"a", pictures::questions::bbs_type, 16, 23, typed, 19, true},
        {"b", pictures::questions::drop_path, 7, 8, typed, 80, false},
        // The sysop first: the long BBS name would move its prompt down.
        {"d", pictures::questions::sysop_name, 6, 26, typed, 80, false},
        {"c", pictures::questions::bbs_name, 5, 31, typed, 80, false},
        {"e", pictures::questions::baud, 7, 15, "1234567890123456", 10, true},
        {"g", pictures::questions::alias_count, 9, 40, "10" + typed, 4, true},
        {"i", "", 7, -1, typed, 80, false},
        {"h", pictures::questions::alias_path, 8, 46, path_dir + typed, 79, false},
    };
    auto l = start_loaded();
    make_files(l->dir.path, {path_dir + "/alias.in", path_dir + "/alias.out"});
    pty_screen& s = *l->s;
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
    for (const auto& a : cases) {
        SCOPED_TRACE("key " + a.key);
        s.send(a.key);
        if (a.col < 0) {
            ASSERT_NO_FATAL_FAILURE(
                run_steps(s, {{a.row, 0, pictures::questions::domain, -1, a.row, after_arrow}}));
        } else {
            ASSERT_NO_FATAL_FAILURE(run_steps(s, {{a.row, 0, a.prompt, -1, a.row, a.col}}));
        }
        if (a.echo_fits) {
            size_t bells_before =
                std::count(s.output_bytes().begin(), s.output_bytes().end(), '\a');
            s.send(a.answer);
            const size_t refused = a.answer.size() - a.taken;
            const std::string echo = a.answer.substr(0, a.taken);
            bool ok = s.wait_for(
                [&] {
                    size_t bells =
                        std::count(s.output_bytes().begin(), s.output_bytes().end(), '\a');
                    return bells - bells_before >= refused &&
                           s.text(a.row, a.col, a.taken) == echo && s.cursor_row() == a.row &&
                           s.cursor_col() == a.col + static_cast<int>(a.taken);
                },
                wait_ms);
            EXPECT_TRUE(ok) << s.screen_dump();
            EXPECT_TRUE(row_is(s, a.row, a.prompt + echo));
            s.send("\r");
        } else {
            s.send(a.answer + "\r");
        }
        if (a.key == "h") {
            ASSERT_NO_FATAL_FAILURE(
                run_steps(s, {{12, 0, pictures::alias_files::press_enter, 0x0C, 12, 25, "\r"}}));
        }
        ASSERT_NO_FATAL_FAILURE(run_steps(s, {menu_shown}));
    }
    s.send("q");
    ASSERT_NO_FATAL_FAILURE(run_steps(s, {{4, 0, pictures::success::first_line("ALIAS.CFG")}}));
    s.send("x");
    ASSERT_TRUE(exited_with(s.wait_exit(wait_ms), 0));
    std::string upper = typed;
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    std::string upper_dir = path_dir;
    for (char& ch : upper_dir)
        if (ch == 'p') ch = 'P';
    const std::string want =
        crlf({upper.substr(0, 19), upper.substr(0, 80), typed.substr(0, 80), typed.substr(0, 80),
              "1234567890", "kept", typed.substr(0, 80), "10ab", upper_dir + "\\"});
    const std::string saved = read_file(l->file());
    EXPECT_EQ(saved, want);

    // Loaded again and saved without a change: the same bytes.
    auto again = start_setup(l->dir.path, {"alias.cfg"});
    ASSERT_NO_FATAL_FAILURE(run_steps(*again, {menu_shown}));
    again->send("Q");
    ASSERT_NO_FATAL_FAILURE(
        run_steps(*again, {{4, 0, pictures::success::first_line("ALIAS.CFG")}}));
    again->send("x");
    ASSERT_TRUE(exited_with(again->wait_exit(wait_ms), 0));
    EXPECT_EQ(read_file(l->file()), saved);
}

// ---------------------------------------------------------------------------
// Signals

TEST(SessionSignals, EndTheRunWithoutWritingAndRestoreTheTerminal)
{
    struct how {
        const char* what;
        int sig;
        bool as_key; // Ctrl-C typed, rather than the signal sent
    };
    const how hows[] = {
        {"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}, {"hang-up", SIGHUP, false}};
    struct where {
        const char* what;
        bool first_run;
        std::string menu_key;       // sent from the menu on the loaded road
        std::vector<step> to_there; // then up to the place of the signal
    };
    const where wheres[] = {
        {"first-run question",
         true,
         "",
         {{21, 0, pictures::questions::bbs_type, 0x09, 21, 23, "gap\r"},
          {7, 0, pictures::questions::drop_path, -1, 7, 8}}},
        {"question from the menu",
         false,
         "c",
         {{5, 0, pictures::questions::bbs_name, -1, 5, 31, "Half typed"},
          {5, 31, "Half typed", -1, 5, 41}}},
        {"create-or-re-enter choice",
         false,
         "h",
         {{8, 0, pictures::questions::alias_path, -1, 8, 46, "nodir\r"},
          {10, 0, pictures::alias_files::create_or_reenter, -1, 10, 32}}},
        {"review menu", false, "", {menu_shown}},
        // The refusal is held below the prompt, where the cursor waits.
        {"refused alias count",
         false,
         "g",
         {{9, 0, pictures::questions::alias_count, 0x0B, 9, 40, "11\r"},
          {10, 0, pictures::questions::alias_count_refusal("11"), 0x0C, 9, 40}}},
    };
    for (const auto& w : wheres) {
        for (const auto& h : hows) {
            SCOPED_TRACE(std::string(h.what) + " at the " + w.what);
            scratch_dir d;
            make_files(d.path, {"uucp/alias.in", "uucp/alias.out"});
            if (!w.first_run) write_file(d.file("alias.cfg"), crlf(loaded_lines));
            auto before = listing(d.path);
            auto s = start_setup(d.path, {"alias.cfg"});
            if (!w.first_run) {
                // A change made before the end is not saved either.
                step menu_then_a = menu_shown;
                menu_then_a.keys = "a";
                ASSERT_NO_FATAL_FAILURE(
                    run_steps(*s, {menu_then_a,
                                   {16, 0, pictures::questions::bbs_type, -1, 16, 23, "pcb\r"},
                                   menu_shown}));
                if (!w.menu_key.empty()) s->send(w.menu_key);
            }
            ASSERT_NO_FATAL_FAILURE(run_steps(*s, w.to_there));
            if (h.as_key)
                s->send("\x03");
            else
                s->kill_child(h.sig);
            int st = s->wait_exit(wait_ms);
            EXPECT_TRUE(ended_by_signal(st, h.sig)) << status_text(st);
            EXPECT_TRUE(terminal_restored(*s));
            EXPECT_EQ(listing(d.path), before);
            if (!w.first_run) {
                EXPECT_EQ(read_file(d.file("alias.cfg")), crlf(loaded_lines));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The terminal and a script write the same file

// setup with its input from a pipe that already holds the answers: the
// plain presentation.  Returns the wait status, or -1 if it did not end in
// time.
int run_plain(const std::string& dir, const std::string& input)
{
    child_run::options o;
    o.argv = {SETUP_BIN};
    o.env = child_run::base_env();
    o.cwd = dir;
    o.input = input;
    o.timeout_ms = wait_ms;
    child_run::result r = child_run::run(o);
    return r.started && !r.timed_out ? r.status : -1;
}

TEST(SessionScripted, PipedAnswersWriteTheSameFileAsTypedOnes)
{
    const answers a{"gap",
                    "c:\\pcb\\node1",
                    "Harbour Light BBS",
                    "Ann Smith",
                    "57600",
                    "harbour.example",
                    "005",
                    "uucp"};
    const std::string expected = crlf({"GAP", "C:\\PCB\\NODE1", "Harbour Light BBS", "Ann Smith",
                                       "57600", "", "harbour.example", "005", "UUCP\\"});

    scratch_dir piped;
    make_files(piped.path, {"uucp/alias.out"});
    // Name, seven answers, the path; C creates the in-file, Enter passes the
    // warning, q saves, and the last newline is the key that ends the run.
    const std::string script = "\ngap\nc:\\pcb\\node1\nHarbour Light BBS\nAnn Smith\n57600\n"
                               "harbour.example\n005\nuucp\nC\nq\n";
    int st = run_plain(piped.path, script);
    ASSERT_TRUE(exited_with(st, 0)) << status_text(st);
    EXPECT_EQ(read_file(piped.file("ALIAS.CFG")), expected);

    scratch_dir typed;
    make_files(typed.path, {"uucp/alias.out"});
    auto s = start_setup(typed.path);
    auto steps = first_run_steps(a, true);
    // The in-file dialogue comes between the path and the warning.
    auto warning_at = std::find_if(steps.begin(), steps.end(), [](const step& x) {
        return x.text == "The Software detected the presence of the file(s).";
    });
    steps.insert(warning_at,
                 step{10, 0, pictures::alias_files::create_or_reenter, 0x09, 10, 32, "C"});
    ASSERT_NO_FATAL_FAILURE(run_steps(*s, steps));
    s->send("q");
    ASSERT_NO_FATAL_FAILURE(run_steps(*s, {{4, 0, pictures::success::first_line("ALIAS.CFG")}}));
    s->send("\r");
    ASSERT_TRUE(exited_with(s->wait_exit(wait_ms), 0));
    EXPECT_EQ(read_file(typed.file("ALIAS.CFG")), read_file(piped.file("ALIAS.CFG")));
    EXPECT_EQ(listing(typed.path), listing(piped.path));
}

} // namespace
