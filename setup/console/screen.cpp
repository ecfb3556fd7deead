// The screen model's rules; see screen.h.
#include "screen.h"

#include <algorithm>
#include <cstddef>

void screen_init(screen_model& s, int rows)
{
    s = screen_model{};
    s.rows = rows;
    s.cells.assign(static_cast<size_t>(rows) * screen_cols, screen_cell{});
}

namespace {

// The whole screen, top rows included, goes up one line; the new last row
// is blank in the current attribute.
void scroll_up(screen_model& s)
{
    std::copy(s.cells.begin() + screen_cols, s.cells.end(), s.cells.begin());
    std::fill(s.cells.end() - screen_cols, s.cells.end(), screen_cell{' ', s.attr});
}

// Moves (row, col) to the next row, scrolling at the bottom.  Returns true
// when the screen scrolled, so that other positions can follow it up.
bool next_row(screen_model& s, int& row, int& col)
{
    col = 0;
    if (row + 1 < s.rows) {
        ++row;
        return false;
    }
    scroll_up(s);
    return true;
}

} // namespace

void screen_write(screen_model& s, const std::string& bytes)
{
    for (unsigned char ch : bytes) {
        if (ch == '\n') {
            if (next_row(s, s.row, s.col) && s.hw_row > 0) --s.hw_row;
        } else if (ch == '\r') {
            s.col = 0;
        } else if (ch == '\b') {
            if (s.col > 0) --s.col;
        } else if (ch >= 0x20 && ch != 0x7F) {
            s.at(s.row, s.col) = screen_cell{ch, s.attr};
            if (++s.col == screen_cols && next_row(s, s.row, s.col) && s.hw_row > 0) --s.hw_row;
        } else {
            continue;
        }
        s.moved = true;
    }
}

void screen_move(screen_model& s, int row, int col)
{
    s.row = std::clamp(row, 0, s.rows - 1);
    s.col = std::clamp(col, 0, screen_cols - 1);
    s.moved = true;
}

void screen_clear_to_end(screen_model& s)
{
    std::fill(s.cells.begin() + static_cast<std::ptrdiff_t>(s.row) * screen_cols + s.col,
              s.cells.end(), screen_cell{' ', s.attr});
}

namespace {

bool inside(const screen_model& s, int r, int c)
{
    return r >= 0 && r < s.rows && c >= 0 && c < screen_cols;
}

void put(screen_model& s, int r, int c, unsigned char ch, unsigned char attr)
{
    if (inside(s, r, c)) s.at(r, c) = screen_cell{ch, attr};
}

} // namespace

void screen_box(screen_model& s, unsigned char attr, int top, int left, int bottom, int right)
{
    // Code page 437 double line.
    for (int c = left + 1; c < right; ++c) {
        put(s, top, c, 0xCD, attr);
        put(s, bottom, c, 0xCD, attr);
    }
    for (int r = top + 1; r < bottom; ++r) {
        put(s, r, left, 0xBA, attr);
        put(s, r, right, 0xBA, attr);
    }
    put(s, top, left, 0xC9, attr);
    put(s, top, right, 0xBB, attr);
    put(s, bottom, left, 0xC8, attr);
    put(s, bottom, right, 0xBC, attr);
}

void screen_fill_box(screen_model& s, unsigned cell, int top, int left, int bottom, int right)
{
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) put(s, r, c, cell & 0xFF, (cell >> 8) & 0xFF);
}

void screen_place_cursor(screen_model& s)
{
    if (!s.moved) return;
    s.hw_row = s.row;
    s.hw_col = s.col;
    s.moved = false;
}

void screen_echo(screen_model& s, unsigned char ch)
{
    s.at(s.hw_row, s.hw_col) = screen_cell{ch, s.attr};
    if (++s.hw_col == screen_cols && next_row(s, s.hw_row, s.hw_col) && s.row > 0) --s.row;
}

void screen_unecho(screen_model& s)
{
    if (s.hw_col > 0) {
        --s.hw_col;
    } else if (s.hw_row > 0) {
        --s.hw_row;
        s.hw_col = screen_cols - 1;
    } else {
        return;
    }
    s.at(s.hw_row, s.hw_col) = screen_cell{' ', s.attr};
}

std::string screen_row_text(const screen_model& s, int row)
{
    std::string text;
    for (int c = 0; c < screen_cols; ++c) text += static_cast<char>(s.at(row, c).ch);
    return text;
}

int screen_last_shown_row(const screen_model& s)
{
    for (int r = s.rows - 1; r >= 0; --r)
        for (int c = 0; c < screen_cols; ++c) {
            const screen_cell& cell = s.at(r, c);
            if ((cell.ch != ' ' && cell.ch != 0) || (cell.attr & 0x70) != 0) return r;
        }
    return -1;
}
