// The screen model: printing, wrapping, scrolling, clearing, boxes, fills,
// and the hardware cursor that echo uses apart from the logical one.
#include "screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct cell_at {
    int row, col;
    unsigned char ch, attr;
};

struct write_case {
    const char* what;
    int row, col; // logical cursor before
    std::string text;
    int end_row, end_col;
    std::vector<cell_at> cells;
};

// clang-format off
const write_case write_cases[] = {
    {"printable bytes in the current attribute", 5, 10, "AB", 5, 12,
     {{5, 10, 'A', 0x1E}, {5, 11, 'B', 0x1E}, {5, 12, ' ', 0x07}}},
    {"code page bytes above 127 are characters", 5, 0, "\xC9\x82\xFF", 5, 3,
     {{5, 0, 0xC9, 0x1E}, {5, 1, 0x82, 0x1E}, {5, 2, 0xFF, 0x1E}}},
    {"wraps past column 79", 5, 78, "XYZ", 6, 1,
     {{5, 78, 'X', 0x1E}, {5, 79, 'Y', 0x1E}, {6, 0, 'Z', 0x1E}}},
    // No pending wrap: the cursor is on the next row at once, so a newline
    // right after a full row leaves an empty row between.
    {"the last column moves to the next row at once", 5, 78, "XY", 6, 0,
     {{5, 79, 'Y', 0x1E}, {6, 0, ' ', 0x07}}},
    {"full row then newline skips a row", 5, 78, "XY\nZ", 7, 1,
     {{6, 0, ' ', 0x07}, {7, 0, 'Z', 0x1E}}},
    {"newline goes to column 0 of the next row", 5, 10, "A\nB", 6, 1,
     {{5, 10, 'A', 0x1E}, {6, 0, 'B', 0x1E}, {5, 11, ' ', 0x07}}},
    {"carriage return goes to column 0", 5, 10, "AB\rC", 5, 1,
     {{5, 0, 'C', 0x1E}, {5, 10, 'A', 0x1E}}},
    {"backspace steps back without erasing", 5, 10, "AB\bC", 5, 12,
     {{5, 10, 'A', 0x1E}, {5, 11, 'C', 0x1E}}},
    {"backspace stops at column 0", 5, 0, "\b\bA", 5, 1, {{5, 0, 'A', 0x1E}}},
    {"other control codes and DEL write nothing", 5, 10, "\x01\x07\x1B\x7F" "A", 5, 11,
     {{5, 10, 'A', 0x1E}}},
};
// clang-format on

TEST(ScreenWrite, CursorAndCells)
{
    for (const write_case& c : write_cases) {
        SCOPED_TRACE(c.what);
        screen_model s;
        screen_init(s, 25);
        s.attr = 0x1E;
        screen_move(s, c.row, c.col);
        screen_write(s, c.text);
        EXPECT_EQ(s.row, c.end_row);
        EXPECT_EQ(s.col, c.end_col);
        for (const cell_at& e : c.cells) {
            EXPECT_EQ(s.at(e.row, e.col).ch, e.ch) << "row " << e.row << " col " << e.col;
            EXPECT_EQ(s.at(e.row, e.col).attr, e.attr) << "row " << e.row << " col " << e.col;
        }
    }
}

// Rows marked by their first character, so that a scroll shows as a shift.
screen_model marked_screen(int rows)
{
    screen_model s;
    screen_init(s, rows);
    for (int r = 0; r < rows; ++r) {
        s.at(r, 0) = screen_cell{static_cast<unsigned char>('A' + r), 0x1F};
        s.at(r, 40) = screen_cell{static_cast<unsigned char>('a' + r), 0x1F};
    }
    return s;
}

void expect_scrolled_once(const screen_model& s)
{
    // Row 0 (the title frame's row) goes up like every other row.
    for (int r = 0; r + 1 < s.rows; ++r) {
        EXPECT_EQ(s.at(r, 0).ch, 'A' + r + 1) << "row " << r;
        EXPECT_EQ(s.at(r, 40).ch, 'a' + r + 1) << "row " << r;
    }
}

struct scroll_case {
    const char* what;
    int rows;
    int col; // on the last row
    std::string text;
    int end_col;
    std::string last_row_start; // of the new last row
};

const scroll_case scroll_cases[] = {
    {"newline on the last row", 25, 5, "\n", 0, ""},
    {"newline then text", 25, 5, "\nHI", 2, "HI"},
    {"wrap past the last column of the last row", 25, 79, "XY", 1, "Y"},
    {"a taller screen scrolls at its own last row", 40, 0, "\n", 0, ""},
};

TEST(ScreenWrite, LastRowScrollsWholeScreen)
{
    for (const scroll_case& c : scroll_cases) {
        SCOPED_TRACE(c.what);
        screen_model s = marked_screen(c.rows);
        s.attr = 0x4E;
        const int last = c.rows - 1;
        screen_move(s, last, c.col);
        screen_write(s, c.text);
        expect_scrolled_once(s);
        EXPECT_EQ(s.row, last);
        EXPECT_EQ(s.col, c.end_col);
        // The new last row is blank in the current attribute, but for what
        // was written on it.
        for (int col = 0; col < screen_cols; ++col) {
            unsigned char ch = col < static_cast<int>(c.last_row_start.size())
                                   ? static_cast<unsigned char>(c.last_row_start[col])
                                   : ' ';
            ASSERT_EQ(s.at(last, col).ch, ch) << "col " << col;
            ASSERT_EQ(s.at(last, col).attr, 0x4E) << "col " << col;
        }
    }
}

TEST(ScreenWrite, ManyNewlinesScrollOneRowEach)
{
    screen_model s = marked_screen(25);
    screen_move(s, 20, 0);
    screen_write(s, std::string(6, '\n')); // 4 to the last row, 2 scrolls
    EXPECT_EQ(s.row, 24);
    EXPECT_EQ(s.at(0, 0).ch, 'C');
    EXPECT_EQ(s.at(22, 0).ch, 'Y');
}

TEST(ScreenClear, FromLogicalCursorToEndInCurrentAttribute)
{
    screen_model s = marked_screen(25);
    s.attr = 0x4E;
    screen_move(s, 10, 40);
    s.at(10, 39) = screen_cell{'K', 0x1F};
    screen_clear_to_end(s);
    EXPECT_EQ(s.at(10, 39).ch, 'K');
    EXPECT_EQ(s.at(10, 0).ch, 'A' + 10);
    EXPECT_EQ(s.at(9, 40).ch, 'a' + 9);
    for (int r = 10; r < 25; ++r)
        for (int c = (r == 10 ? 40 : 0); c < screen_cols; ++c) {
            ASSERT_EQ(s.at(r, c).ch, ' ') << r << "," << c;
            ASSERT_EQ(s.at(r, c).attr, 0x4E) << r << "," << c;
        }
    EXPECT_EQ(s.row, 10);
    EXPECT_EQ(s.col, 40);
}

TEST(ScreenClear, FromTopLeftBlanksEverything)
{
    screen_model s = marked_screen(25);
    s.attr = 0x0C;
    screen_move(s, 0, 0);
    screen_clear_to_end(s);
    for (const screen_cell& cell : s.cells) {
        ASSERT_EQ(cell.ch, ' ');
        ASSERT_EQ(cell.attr, 0x0C);
    }
}

struct box_case {
    const char* what;
    int top, left, bottom, right;
};

const box_case box_cases[] = {
    {"title frame", 0, 0, 2, 79},
    {"inside the screen", 5, 10, 9, 30},
};

TEST(ScreenBox, DoubleLineOutlineOnly)
{
    for (const box_case& b : box_cases) {
        SCOPED_TRACE(b.what);
        screen_model s;
        screen_init(s, 25);
        s.attr = 0x0B;
        screen_move(s, 12, 34);
        screen_box(s, 0x1F, b.top, b.left, b.bottom, b.right);

        auto expect_cell = [&](int r, int c, unsigned char ch, unsigned char attr) {
            EXPECT_EQ(s.at(r, c).ch, ch) << r << "," << c;
            EXPECT_EQ(s.at(r, c).attr, attr) << r << "," << c;
        };
        expect_cell(b.top, b.left, 0xC9, 0x1F);
        expect_cell(b.top, b.right, 0xBB, 0x1F);
        expect_cell(b.bottom, b.left, 0xC8, 0x1F);
        expect_cell(b.bottom, b.right, 0xBC, 0x1F);
        for (int c = b.left + 1; c < b.right; ++c) {
            expect_cell(b.top, c, 0xCD, 0x1F);
            expect_cell(b.bottom, c, 0xCD, 0x1F);
        }
        for (int r = b.top + 1; r < b.bottom; ++r) {
            expect_cell(r, b.left, 0xBA, 0x1F);
            expect_cell(r, b.right, 0xBA, 0x1F);
            expect_cell(r, b.left + 1, ' ', 0x07); // inside untouched
        }
        expect_cell(b.bottom + 1, b.left, ' ', 0x07);
        // The box is no printing: cursor and attribute stay.
        EXPECT_EQ(s.row, 12);
        EXPECT_EQ(s.col, 34);
        EXPECT_EQ(s.attr, 0x0B);
    }
}

TEST(ScreenFill, CellIsAttributeTimes256PlusCharacterBoundsIncluded)
{
    screen_model s;
    screen_init(s, 25);
    s.attr = 0x0B;
    screen_move(s, 12, 34);
    screen_fill_box(s, 0x1F * 256 + '*', 1, 1, 2, 78);
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 78; ++c) {
            ASSERT_EQ(s.at(r, c).ch, '*') << r << "," << c;
            ASSERT_EQ(s.at(r, c).attr, 0x1F) << r << "," << c;
        }
        EXPECT_EQ(s.at(r, 0).attr, 0x07);
        EXPECT_EQ(s.at(r, 79).attr, 0x07);
    }
    EXPECT_EQ(s.at(0, 1).attr, 0x07);
    EXPECT_EQ(s.at(3, 1).attr, 0x07);
    EXPECT_EQ(s.row, 12);
    EXPECT_EQ(s.col, 34);
    EXPECT_EQ(s.attr, 0x0B);
}

TEST(ScreenFill, OneCell)
{
    screen_model s;
    screen_init(s, 25);
    screen_fill_box(s, 0x84 * 256 + 0xDB, 7, 7, 7, 7);
    EXPECT_EQ(s.at(7, 7).ch, 0xDB);
    EXPECT_EQ(s.at(7, 7).attr, 0x84);
    EXPECT_EQ(s.at(7, 6).attr, 0x07);
    EXPECT_EQ(s.at(7, 8).attr, 0x07);
}

// The loop of placing the cursor and reading an echoed key: the keys stand
// side by side, because echo is no move of the logical cursor.
TEST(ScreenCursor, EchoedKeysStandSideBySide)
{
    screen_model s;
    screen_init(s, 25);
    s.attr = 0x09;
    screen_move(s, 7, 32);
    for (unsigned char key : std::string("CRX")) {
        screen_place_cursor(s);
        screen_echo(s, key);
    }
    EXPECT_EQ(s.at(7, 32).ch, 'C');
    EXPECT_EQ(s.at(7, 33).ch, 'R');
    EXPECT_EQ(s.at(7, 34).ch, 'X');
    EXPECT_EQ(s.at(7, 34).attr, 0x09);
    EXPECT_EQ(s.hw_col, 35);
    EXPECT_EQ(s.row, 7);
    EXPECT_EQ(s.col, 32);
}

TEST(ScreenCursor, PlacementFollowsEveryMoveOfTheLogicalCursor)
{
    struct step {
        const char* what;
        void (*act)(screen_model&);
        int hw_row, hw_col; // after placing
    };
    const step steps[] = {
        {"first placement", [](screen_model& s) { screen_move(s, 4, 10); }, 4, 10},
        {"echo is no move", [](screen_model& s) { screen_echo(s, 'a'); }, 4, 11},
        {"printing is a move", [](screen_model& s) { screen_write(s, "xy"); }, 4, 12},
        {"a move to the same place is a move",
         [](screen_model& s) {
             screen_echo(s, 'b');
             screen_move(s, 4, 12);
         },
         4, 12},
        {"a move elsewhere", [](screen_model& s) { screen_move(s, 9, 0); }, 9, 0},
        {"a newline is a move",
         [](screen_model& s) {
             screen_echo(s, 'c');
             screen_write(s, "\n");
         },
         10, 0},
    };
    screen_model s;
    screen_init(s, 25);
    for (const step& st : steps) {
        SCOPED_TRACE(st.what);
        st.act(s);
        screen_place_cursor(s);
        EXPECT_EQ(s.hw_row, st.hw_row);
        EXPECT_EQ(s.hw_col, st.hw_col);
    }
}

TEST(ScreenCursor, EchoWritesAtHardwareCursorNotLogical)
{
    screen_model s;
    screen_init(s, 25);
    s.attr = 0x0B;
    screen_move(s, 7, 8);
    screen_place_cursor(s);
    screen_move(s, 12, 0); // not placed
    screen_echo(s, 'p');
    EXPECT_EQ(s.at(7, 8).ch, 'p');
    EXPECT_EQ(s.at(7, 8).attr, 0x0B);
    EXPECT_EQ(s.at(12, 0).ch, ' ');
    EXPECT_EQ(s.row, 12);
    EXPECT_EQ(s.col, 0);
}

TEST(ScreenCursor, EchoWrapsPastTheRowEnd)
{
    screen_model s;
    screen_init(s, 25);
    screen_move(s, 7, 78);
    screen_place_cursor(s);
    for (unsigned char ch : std::string("abc")) screen_echo(s, ch);
    EXPECT_EQ(s.at(7, 79).ch, 'b');
    EXPECT_EQ(s.at(8, 0).ch, 'c');
    EXPECT_EQ(s.hw_row, 8);
    EXPECT_EQ(s.hw_col, 1);
    EXPECT_EQ(s.row, 7);
    EXPECT_EQ(s.col, 78);
}

// Echo that runs off the last row scrolls the screen; the logical cursor
// goes up with its row, so printing resumes after the prompt.
TEST(ScreenCursor, EchoScrollingKeepsLogicalCursorOnItsText)
{
    screen_model s;
    screen_init(s, 25);
    screen_move(s, 24, 70);
    screen_write(s, "-> ");
    screen_place_cursor(s);
    for (int i = 0; i < 8; ++i) screen_echo(s, 'z');
    EXPECT_EQ(s.hw_row, 24);
    EXPECT_EQ(s.hw_col, 1);
    EXPECT_EQ(s.row, 23);
    EXPECT_EQ(s.col, 73);
    EXPECT_EQ(s.at(23, 70).ch, '-');
}

struct unecho_case {
    const char* what;
    int hw_row, hw_col; // before
    int end_row, end_col;
};

const unecho_case unecho_cases[] = {
    {"within a row", 7, 10, 7, 9},
    {"across a row end", 8, 0, 7, 79},
    {"nothing before the top left", 0, 0, 0, 0},
};

TEST(ScreenCursor, UnechoStepsBackAndBlanks)
{
    for (const unecho_case& c : unecho_cases) {
        SCOPED_TRACE(c.what);
        screen_model s;
        screen_init(s, 25);
        for (screen_cell& cell : s.cells) cell = screen_cell{'#', 0x1F};
        s.attr = 0x0A;
        s.hw_row = c.hw_row;
        s.hw_col = c.hw_col;
        screen_unecho(s);
        EXPECT_EQ(s.hw_row, c.end_row);
        EXPECT_EQ(s.hw_col, c.end_col);
        bool moved = c.end_row != c.hw_row || c.end_col != c.hw_col;
        EXPECT_EQ(s.at(c.end_row, c.end_col).ch, moved ? ' ' : '#');
        EXPECT_EQ(s.at(c.end_row, c.end_col).attr, moved ? 0x0A : 0x1F);
        if (moved) {
            EXPECT_EQ(s.at(c.hw_row, c.hw_col).ch, '#');
        }
    }
}

TEST(ScreenCursor, EchoThenUnechoAcrossRowEnd)
{
    screen_model s;
    screen_init(s, 25);
    screen_move(s, 7, 79);
    screen_place_cursor(s);
    screen_echo(s, 'a');
    screen_echo(s, 'b');
    screen_unecho(s);
    screen_unecho(s);
    EXPECT_EQ(s.at(7, 79).ch, ' ');
    EXPECT_EQ(s.at(8, 0).ch, ' ');
    EXPECT_EQ(s.hw_row, 7);
    EXPECT_EQ(s.hw_col, 79);
}

TEST(ScreenInit, BlankLightGreyCursorTopLeft)
{
    screen_model s;
    screen_init(s, 30);
    EXPECT_EQ(s.rows, 30);
    ASSERT_EQ(s.cells.size(), 30u * screen_cols);
    EXPECT_EQ(s.attr, 0x07);
    EXPECT_EQ(s.row, 0);
    EXPECT_EQ(s.col, 0);
    for (const screen_cell& cell : s.cells) {
        ASSERT_EQ(cell.ch, ' ');
        ASSERT_EQ(cell.attr, 0x07);
    }
}

} // namespace
