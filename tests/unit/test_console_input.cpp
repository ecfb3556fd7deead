// Keys and lines through the console: the line editor, echo at the
// hardware cursor, and the end of input.
#include "console.h"
#include "run_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_presentation.h"

namespace {

constexpr int bs = key_erase;

struct line_case {
    const char* what;
    std::vector<int> keys;
    std::size_t capacity;
    std::string expected;
    int beeps;
};

std::vector<int> keys(const std::string& typed) { return scripted_presentation::keys_of(typed); }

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
        {"Backspace takes back the last character", keys("abx") + std::vector<int>{bs} + keys("c\r"),
         10, "abc", 0},
        {"Backspace down to nothing and more beeps", keys("a") + std::vector<int>{bs, bs} + keys("\r"),
         10, "", 1},
        {"capacity less one kept, the rest beeped", keys("abcdef\r"), 4, "abc", 3},
        {"Backspace at the cap makes room again",
         keys("abcd") + std::vector<int>{bs} + keys("xy\r"), 4, "abx", 2},
        {"capacity one keeps nothing", keys("ab\r"), 1, "", 2},
        {"control codes are refused", keys("a\x01\x1B" "b\r"), 10, "ab", 2},
        {"DEL is no character", keys("a\x7F" "b\r"), 10, "ab", 1},
        {"code page bytes are characters", keys("\x82t\xE9\r"), 10, "\x82t\xE9", 0},
        {"blanks kept as typed", keys("  7 \r"), 10, "  7 ", 0},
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
    con_print("Door data file type -> ");
    con_place_cursor();
    char buffer[20];
    line_read(buffer, sizeof buffer);
    const screen_model& s = con_screen();
    EXPECT_EQ(row_text(s, 16, 0, 26), "Door data file type -> gap");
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
    {"letter", 'c', true},
    {"code page byte", 0x82, true},
    {"Enter", 0x0D, false},
    {"ESC", 0x1B, false},
    {"Backspace", key_erase, false},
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

TEST(KeyRead, NoEcho)
{
    open_scripted_console("q");
    con_move(18, 67);
    EXPECT_EQ(key_read(), 'q');
    const screen_model& s = con_screen();
    for (int r = 0; r < s.rows; ++r) ASSERT_TRUE(row_blank(s, r)) << r;
}

TEST(ConPrint, FormatsWithoutLengthLimitAndHandsTextOn)
{
    scripted_presentation& p = open_scripted_console();
    std::string long_value(150, 'v');
    con_move(4, 0);
    con_print("%d is %s", -3, long_value.c_str());
    ASSERT_EQ(p.texts.size(), 1u);
    EXPECT_EQ(p.texts[0], "-3 is " + long_value);
    const screen_model& s = con_screen();
    EXPECT_EQ(row_text(s, 4, 0, 6), "-3 is ");
    EXPECT_EQ(row_text(s, 5, 0, 76), std::string(76, 'v'));
    EXPECT_EQ(s.row, 5);
    EXPECT_EQ(s.col, 76);
}

TEST(ConOpen, StartsBlankInLightGreyAtTopLeft)
{
    open_scripted_console();
    con_set_attr(0x0C);
    con_print("dirty");
    open_scripted_console(std::vector<int>{}, 40);
    const screen_model& s = con_screen();
    EXPECT_EQ(s.rows, 40);
    EXPECT_EQ(con_last_row(), 39);
    EXPECT_EQ(s.attr, 0x07);
    EXPECT_EQ(s.row, 0);
    EXPECT_EQ(s.col, 0);
    EXPECT_TRUE(row_blank(s, 0));
}

// Boxes and fills are drawn beside the text: where the next text goes and
// in which attribute stay as they were.
TEST(ConBox, FrameAndFillLeaveCursorAndAttribute)
{
    open_scripted_console();
    con_move(1, 27);
    con_set_attr(0x1B);
    con_box(0, 0x1F, 0, 0, 2, 79);
    con_fill_box(0x1F * 256 + ' ', 1, 1, 1, 78);
    con_print("T");
    const screen_model& s = con_screen();
    EXPECT_EQ(s.at(0, 0).ch, 0xC9);
    EXPECT_EQ(s.at(1, 79).ch, 0xBA);
    EXPECT_EQ(s.at(1, 1).attr, 0x1F);
    EXPECT_EQ(s.at(1, 27).ch, 'T');
    EXPECT_EQ(s.at(1, 27).attr, 0x1B);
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
        {"line_read", [] { char b[5]; line_read(b, sizeof b); }},
        {"line_read after some keys", [] {
             open_scripted_console("ab");
             char b[5];
             line_read(b, sizeof b);
         }},
        {"line_read of whole lines", [] {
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

}  // namespace
