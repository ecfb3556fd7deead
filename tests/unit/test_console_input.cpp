// Keys and lines through the console: the line editor, echo at the
// hardware cursor, and the end of input.
#include "console.h"
#include "run_end.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "scripted_presentation.h"
#include "screen_pictures.h"

namespace {

constexpr int bs = key_erase;
constexpr int left = key_cursor_left;
constexpr int right = key_cursor_right;
constexpr int home = key_line_start;
constexpr int end = key_line_end;
constexpr int del = key_delete_char;
constexpr int other = key_other;

struct line_case {
    const char* what;
    std::vector<int> keys;
    std::size_t capacity;
    std::string expected;
    int beeps;
};

std::vector<int> keys(const std::string& typed)
{
    return scripted_presentation::keys_of(typed);
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<line_case>& line_cases()
{
    static const std::vector<line_case> cases = {
        {"Enter as CR ends the line", keys("abc\r"), 10, "abc", 0},
        {"Enter as LF ends the line", keys("abc\n"), 10, "abc", 0},
        {"Enter alone gives the empty line", keys("\r"), 10, "", 0},
        {"Backspace takes back the last character",
         keys("abx") + std::vector<int>{bs} + keys("c\r"), 10, "abc", 0},
        {"Backspace down to nothing and more beeps",
         keys("a") + std::vector<int>{bs, bs} + keys("\r"), 10, "", 1},
        {"capacity less one kept, the rest beeped", keys("abcdef\r"), 4, "abc", 3},
        {"Backspace at the cap makes room again",
         keys("abcd") + std::vector<int>{bs} + keys("xy\r"), 4, "abx", 2},
        {"capacity one keeps nothing", keys("ab\r"), 1, "", 2},
        {"control codes are refused",
         keys("a\x02\x1B"
              "b\r"),
         10, "ab", 2},
        {"DEL is no character",
         keys("a\x7F"
              "b\r"),
         10, "ab", 1},
        {"code page bytes are characters", keys("\x82t\xE9\r"), 10, "\x82t\xE9", 0},
        {"blanks kept as typed", keys("  7 \r"), 10, "  7 ", 0},
        // Editing inside the line.
        {"typing after Left inserts", keys("abc") + std::vector<int>{left, left} + keys("X\r"), 10,
         "aXbc", 0},
        {"Home, then typing", keys("abc") + std::vector<int>{home} + keys("X\r"), 10, "Xabc", 0},
        {"Ctrl-A is Home", keys("abc\x01X\r"), 10, "Xabc", 0},
        {"End after Home", keys("abc") + std::vector<int>{home, end} + keys("X\r"), 10, "abcX", 0},
        {"Ctrl-E is End", keys("abc\x01\x05X\r"), 10, "abcX", 0},
        {"Right after Home", keys("abc") + std::vector<int>{home, right} + keys("X\r"), 10, "aXbc",
         0},
        {"Delete takes the character at the cursor",
         keys("abc") + std::vector<int>{home, del} + keys("\r"), 10, "bc", 0},
        {"Delete at the end does nothing", keys("abc") + std::vector<int>{del} + keys("\r"), 10,
         "abc", 0},
        {"Backspace inside the line", keys("abc") + std::vector<int>{left, bs} + keys("\r"), 10,
         "ac", 0},
        {"Backspace at the start of a line beeps",
         keys("abc") + std::vector<int>{home, bs} + keys("\r"), 10, "abc", 1},
        {"Left at the start and Right at the end do nothing",
         keys("ab") + std::vector<int>{right, home, left, left} + keys("X\r"), 10, "Xab", 0},
        {"a full line refuses an insertion too", keys("abc") + std::vector<int>{home} + keys("X\r"),
         4, "abc", 1},
        {"Backspace inside a full line makes room",
         keys("abc") + std::vector<int>{left, bs} + keys("X\r"), 4, "aXc", 0},
        {"other keys that type nothing do nothing",
         keys("a") + std::vector<int>{other} + keys("b") + std::vector<int>{other} + keys("\r"), 10,
         "ab", 0},
        {"editing, then typing at the end again",
         keys("ac") + std::vector<int>{left} + keys("b") + std::vector<int>{end} + keys("d\r"), 10,
         "abcd", 0},
    };
    return cases;
}

TEST(LineRead, Editing)
{
    for (const line_case& c : line_cases()) {
        SCOPED_TRACE(c.what);
        scripted_presentation& p = open_scripted_console(c.keys);
        std::vector<char> buffer(c.capacity, '#');
        line_read(buffer.data(), buffer.size());
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        EXPECT_EQ(p.beeps, c.beeps);
        EXPECT_EQ(p.keys_left(), 0u);
    }
}

// The typed line as it stands on the screen: each character echoed, a
// taken-back one blanked, a refused one never shown.
TEST(LineRead, EchoShowsTheEditedLine)
{
    for (const line_case& c : line_cases()) {
        SCOPED_TRACE(c.what);
        open_scripted_console(c.keys);
        con_move(7, 8);
        con_place_cursor();
        std::vector<char> buffer(c.capacity);
        line_read(buffer.data(), buffer.size());
        const screen_model& s = con_screen();
        std::string shown = row_text(s, 7, 8, 12);
        shown.erase(shown.find_last_not_of(' ') + 1);
        std::string typed = c.expected;
        typed.erase(typed.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown, typed);
    }
}

TEST(LineRead, EchoInCurrentAttributeAtHardwareCursor)
{
    open_scripted_console("gap\r");
    con_set_attr(0x09);
    con_move(16, 0);
    con_print(pictures::questions::bbs_type);
    con_place_cursor();
    char buffer[20];
    line_read(buffer, sizeof buffer);
    const screen_model& s = con_screen();
    EXPECT_EQ(row_text(s, 16, 0, 26), std::string(pictures::questions::bbs_type) + "gap");
    for (int c = 23; c < 26; ++c) EXPECT_EQ(s.at(16, c).attr, 0x09) << c;
    // The logical cursor stays after the prompt; the hardware cursor after
    // the answer.
    EXPECT_EQ(s.row, 16);
    EXPECT_EQ(s.col, 23);
    EXPECT_EQ(s.hw_row, 16);
    EXPECT_EQ(s.hw_col, 26);
    // The next text starts on the row below the prompt.
    con_print("\nnext");
    EXPECT_EQ(row_text(s, 17, 0, 4), "next");
    EXPECT_EQ(row_text(s, 16, 23, 3), "gap");
}

// Echo goes where the cursor was last placed, not where the logical cursor
// has moved since.
TEST(LineRead, EchoAtLastPlacementNotLogicalCursor)
{
    open_scripted_console("ok\r");
    con_move(9, 40);
    con_place_cursor();
    con_move(10, 0);
    char buffer[5];
    line_read(buffer, sizeof buffer);
    const screen_model& s = con_screen();
    EXPECT_EQ(row_text(s, 9, 40, 2), "ok");
    EXPECT_TRUE(row_blank(s, 10));
    EXPECT_EQ(s.row, 10);
    EXPECT_EQ(s.col, 0);
}

// A line that runs past the row's end on the last row scrolls the screen
// as echo does; editing its start afterwards still finds every cell.
TEST(LineRead, EditingALineThatWrappedAndScrolled)
{
    std::vector<int> typed = keys("0123456789");
    typed.push_back(home);
    typed.push_back('X');
    typed.push_back(right);
    typed.push_back(del);
    typed.push_back('\r');
    open_scripted_console(typed);
    con_move(24, 75);
    con_print("-> ");
    con_place_cursor();
    char buffer[20];
    line_read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "X023456789");
    const screen_model& s = con_screen();
    // Scrolled once: the prompt's row is now 23.
    EXPECT_EQ(row_text(s, 23, 75, 5), "-> X0");
    EXPECT_EQ(row_text(s, 24, 0, 9), "23456789 ");
    // The hardware cursor where the next key goes: after "X0".
    EXPECT_EQ(s.hw_row, 24);
    EXPECT_EQ(s.hw_col, 0);
}

// Where the hardware cursor stands as the line is edited: each picture is
// taken before a key is read.
TEST(LineRead, CursorFollowsTheEditing)
{
    scripted_presentation& p =
        open_scripted_console(keys("abc") + std::vector<int>{left, home, end, left} + keys("\r"));
    con_move(6, 10);
    con_place_cursor();
    char buffer[10];
    line_read(buffer, sizeof buffer);
    ASSERT_EQ(p.pictures.size(), 8u);
    const int expected_cols[] = {10, 11, 12, 13, 12, 10, 13, 12};
    for (std::size_t i = 0; i < p.pictures.size(); ++i) {
        EXPECT_EQ(p.pictures[i].hw_row, 6) << i;
        EXPECT_EQ(p.pictures[i].hw_col, expected_cols[i]) << i;
    }
}

TEST(LineRead, DisplayBroughtUpToDateBeforeEveryKey)
{
    scripted_presentation& p = open_scripted_console("ab\r");
    con_move(5, 0);
    con_place_cursor();
    char buffer[10];
    line_read(buffer, sizeof buffer);
    ASSERT_EQ(p.pictures.size(), 3u);
    // Each picture already holds the keys typed before it.
    EXPECT_EQ(row_text(p.pictures[0], 5, 0, 2), "  ");
    EXPECT_EQ(row_text(p.pictures[1], 5, 0, 2), "a ");
    EXPECT_EQ(row_text(p.pictures[2], 5, 0, 2), "ab");
    EXPECT_EQ(p.pictures[2].hw_col, 2);
}

struct lines_case {
    const char* what;
    std::string line;
    std::size_t capacity;
    std::string expected;
};

const lines_case lines_cases[] = {
    {"whole line", "C:\\PCB", 81, "C:\\PCB"},
    {"cut to capacity less one", "abcdefgh", 5, "abcd"},
    {"empty line", "", 5, ""},
    {"a tab stays in a line", "\t7", 5, "\t7"},
};

TEST(LineRead, WholeLinesFromPresentationsThatReadLines)
{
    for (const lines_case& c : lines_cases) {
        SCOPED_TRACE(c.what);
        scripted_presentation& p = open_scripted_console();
        p.use_lines({c.line});
        std::vector<char> buffer(c.capacity, '#');
        line_read(buffer.data(), buffer.size());
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        EXPECT_EQ(p.lines_left(), 0u);
        EXPECT_EQ(p.pictures.size(), 1u);
    }
}

struct echo_key_case {
    const char* what;
    int key;
    bool echoed;
};

const echo_key_case echo_key_cases[] = {
    {"letter", 'c', true}, {"code page byte", 0x82, true},  {"Enter", 0x0D, false},
    {"ESC", 0x1B, false},  {"Backspace", key_erase, false},
};

TEST(KeyReadEcho, ReturnsKeyEchoesCharactersOnly)
{
    for (const echo_key_case& c : echo_key_cases) {
        SCOPED_TRACE(c.what);
        open_scripted_console(std::vector<int>{c.key});
        con_set_attr(0x09);
        con_move(7, 32);
        con_place_cursor();
        EXPECT_EQ(key_read_echo(), c.key);
        const screen_model& s = con_screen();
        EXPECT_EQ(s.at(7, 32).ch, c.echoed ? c.key : ' ');
        EXPECT_EQ(s.at(7, 32).attr, c.echoed ? 0x09 : 0x07);
        EXPECT_EQ(s.hw_col, c.echoed ? 33 : 32);
        EXPECT_EQ(s.row, 7);
        EXPECT_EQ(s.col, 32);
    }
}

// Keys that type no character have no effect on a key read: the next key
// that does is the one read.
TEST(KeyRead, KeysThatTypeNothingArePassedOver)
{
    const std::vector<int> typed = {other, left, right, home, end, del, 'q', 'r'};
    scripted_presentation& p = open_scripted_console(typed);
    EXPECT_EQ(key_read(), 'q');
    EXPECT_EQ(p.keys_left(), 1u);
    open_scripted_console(typed);
    EXPECT_EQ(key_read_echo(), 'q');
    EXPECT_EQ(con_screen().at(0, 0).ch, 'q');
}

// After the save any key will do: one that types nothing is a key too.
TEST(KeyReadDeathTest, AfterSaveAnyKeyCounts)
{
    for (int k : {other, left, del}) {
        SCOPED_TRACE(k);
        open_scripted_console(std::vector<int>{k, 'q'});
        EXPECT_EXIT(
            {
                run_mark_saved();
                std::exit(key_read() == 0 ? 7 : 8);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

TEST(KeyRead, NoEcho)
{
    open_scripted_console("q");
    con_move(18, 67);
    EXPECT_EQ(key_read(), 'q');
    const screen_model& s = con_screen();
    for (int r = 0; r < s.rows; ++r) ASSERT_TRUE(row_blank(s, r)) << r;
}

// Input that ends before the save ends the run with status 1 and a
// message; once the configuration is saved it is no failure.
TEST(EndOfInputDeathTest, BeforeSaveIsFailure)
{
    struct end_case {
        const char* what;
        void (*read)();
    };
    const end_case cases[] = {
        {"key_read", [] { key_read(); }},
        {"key_read_echo", [] { key_read_echo(); }},
        {"line_read",
         [] {
             char b[5];
             line_read(b, sizeof b);
         }},
        {"line_read after some keys",
         [] {
             open_scripted_console("ab");
             char b[5];
             line_read(b, sizeof b);
         }},
        {"line_read of whole lines",
         [] {
             open_scripted_console().use_lines({});
             char b[5];
             line_read(b, sizeof b);
         }},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.what);
        open_scripted_console();
        EXPECT_EXIT(c.read(), ::testing::ExitedWithCode(1),
                    "input ended before the configuration was saved");
    }
}

TEST(EndOfInputDeathTest, AfterSaveIsNormalEnd)
{
    open_scripted_console();
    EXPECT_EXIT(
        {
            run_mark_saved();
            key_read();
        },
        ::testing::ExitedWithCode(0), "");
}

// The presentation only reports Ctrl-C, hang-ups, failed reads and
// refused characters; the console decides: each ends the run its own way,
// after the save Ctrl-C is the last key, and a refusal is a beep.
TEST(KeyMeaningDeathTest, TheConsoleDecidesWhatEachKeyDoes)
{
    struct meaning_case {
        const char* what;
        int key;
        bool saved;
        int code; // the exit status, or -1 for killed by `sig`
        int sig;
        const char* says;
    };
    const meaning_case cases[] = {
        {"Ctrl-C", key_interrupt, false, -1, SIGINT, ""},
        {"Ctrl-backslash", key_quit, false, -1, SIGQUIT, ""},
        {"the terminal hung up", key_hangup, false, -1, SIGHUP, ""},
        {"a failed read", key_read_failed, false, 1, 0, "cannot read the input"},
        {"an answer plain input refuses", key_answer_refused, false, 1, 0, ""},
        {"Ctrl-C after the save", key_interrupt, true, 7, 0, ""},
        {"a refused character after the save", key_refused, true, 7, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open_scripted_console(std::vector<int>{c.key, 'q'});
        auto read = [&] {
            if (c.saved) run_mark_saved();
            const int k = key_read();
            std::exit(k == 0x03 || k == 0 ? 7 : 8);
        };
        if (c.code >= 0)
            EXPECT_EXIT(read(), ::testing::ExitedWithCode(c.code), c.says);
        else
            EXPECT_EXIT(read(), ::testing::KilledBySignal(c.sig), c.says);
    }
}

TEST(KeyRead, ARefusedCharacterBeepsAndIsPassedOver)
{
    scripted_presentation& p = open_scripted_console(std::vector<int>{key_refused, 'q'});
    EXPECT_EQ(key_read(), 'q');
    EXPECT_EQ(p.beeps, 1);
    scripted_presentation& line = open_scripted_console(std::vector<int>{'a', key_refused, '\r'});
    char b[5];
    line_read(b, sizeof b);
    EXPECT_STREQ(b, "a");
    EXPECT_EQ(line.beeps, 1);
}

} // namespace
