// The screen model: the cells of an 80-column colour text screen, a logical
// cursor, the current attribute and a hardware cursor apart from it.
// Rows and columns count from 0.  Everything the console does to the screen
// happens here, by the PC console's rules, without any terminal call: the
// presentations only copy the cells out, and tests read them directly.
#pragma once
#include <string>
#include <vector>

constexpr int screen_cols = 80;

struct screen_cell {
    unsigned char ch = ' ';
    unsigned char attr = 0x07;
};

struct screen_model {
    int rows = 25;
    std::vector<screen_cell> cells; // rows * screen_cols, row by row
    int row = 0, col = 0;           // logical cursor
    unsigned char attr = 0x07;      // used by printing, clearing, scrolling
    int hw_row = 0, hw_col = 0;     // hardware cursor, where echo shows
    bool moved = true;              // logical cursor moved since placement

    screen_cell& at(int r, int c) { return cells[r * screen_cols + c]; }
    const screen_cell& at(int r, int c) const { return cells[r * screen_cols + c]; }
};

void screen_init(screen_model& s, int rows);

// Writes text at the logical cursor: printable bytes as cells, newline to
// column 0 of the next row, wrapping past column 79 and scrolling the whole
// screen below the last row.  CR goes to column 0, BS one column back;
// other control codes and 0x7F write nothing.
void screen_write(screen_model& s, const std::string& bytes);

void screen_move(screen_model& s, int row, int col);
void screen_clear_to_end(screen_model& s);
void screen_box(screen_model& s, unsigned char attr, int top, int left, int bottom, int right);
void screen_fill_box(screen_model& s, unsigned cell, int top, int left, int bottom, int right);

// Hardware cursor to the logical cursor, unless it has not moved since the
// last placement.
void screen_place_cursor(screen_model& s);

// Echo of one typed character at the hardware cursor, in the current
// attribute; the hardware cursor moves on, wrapping and scrolling like
// printing, while the logical cursor keeps its place on the screen.
void screen_echo(screen_model& s, unsigned char ch);

// Takes back the last echoed character (Backspace): the hardware cursor
// steps back one cell, across a row end if need be, and blanks it.
void screen_unecho(screen_model& s);

// The row's characters as bytes, for tests and the plain presentation.
std::string screen_row_text(const screen_model& s, int row);

// The last row on which anything shows (a character other than a blank, or
// a background colour); -1 for a blank screen.
int screen_last_shown_row(const screen_model& s);
