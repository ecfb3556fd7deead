// The console operations on the screen model, and the presentation they
// feed.  Output reaches the display only when a key is awaited or the run
// ends, so a clear followed by a redraw never flickers.
#include "console.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <string>

#include "formatted.h"
#include "run_end.h"

namespace {

screen_model screen;
std::unique_ptr<presentation> pres;

} // namespace

void con_use_presentation(std::unique_ptr<presentation> p)
{
    pres = std::move(p);
}

void con_open()
{
    if (!pres) pres = make_presentation();
    run_on_end(con_shutdown);
    screen_init(screen, pres->rows());
}

void con_close()
{
    screen.hw_row = screen.row;
    screen.hw_col = screen.col;
    pres->set_cursor_hidden(false);
    pres->show(screen);
}

void con_shutdown()
{
    if (pres) pres->close(screen);
}

int con_ending_pending()
{
    // Busy for more than a moment (the lock held elsewhere), setup shows
    // what it is doing ("Creating ALIAS.CFG ..."); a save that goes
    // straight through sends nothing more than before.
    static const auto busy_since = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - busy_since >= std::chrono::milliseconds(100))
        pres->show(screen);
    int sig = run_pending_end();
    if (sig != 0) return sig;
    switch (pres->ending_key()) {
    case key_interrupt:
        return SIGINT;
    case key_quit:
        return SIGQUIT;
    case key_hangup:
        return SIGHUP;
    default:
        return 0;
    }
}

bool con_holds_terminal()
{
    return pres && pres->holds_terminal();
}

bool con_flush_before_note()
{
    return !pres || pres->flush_before_note();
}

void con_move(int row, int col)
{
    screen_move(screen, row, col);
}

void con_set_attr(unsigned char attr)
{
    screen.attr = attr;
}

// printf-style by design: every text of the screens is written with it.
void con_print(const char* format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    const std::string text = vformatted(format, args);
    va_end(args);
    screen_write(screen, text);
    pres->text(text);
}

void con_clear_to_end()
{
    screen_clear_to_end(screen);
}

void con_box(int /*style*/, unsigned char attr, int top, int left, int bottom, int right)
{
    screen_box(screen, attr, top, left, bottom, right);
}

void con_fill_box(unsigned cell, int top, int left, int bottom, int right)
{
    screen_fill_box(screen, cell, top, left, bottom, right);
}

void con_place_cursor()
{
    screen_place_cursor(screen);
}

namespace {

// An end of the input ends the run: a terminal that hung up and an ending
// signal by that signal, a failed read with its reason, a refused answer
// of plain input with its line, input that ended as such.
[[noreturn]] void end_of_input(int key)
{
    switch (key) {
    case key_hangup:
        run_end_signal(SIGHUP);
    case key_signal:
        run_end_signal(run_caught_signal());
    case key_read_failed:
        run_end_read_failed(pres->read_error());
    case key_answer_refused:
        run_fail(pres->refusal());
    default:
        run_end_input_ended();
    }
}

// Every wait for input passes here: the display is brought up to date
// first, and an end of the input ends the run.  Ctrl-C and Ctrl-backslash
// end it by their signals; after the save any key will do, those two
// included.  A character code page 437 lacks is refused with a beep.
// Keys that type no character act only in the line editor (`editing`);
// elsewhere they are passed over, except after the save, where they give
// 0, as the PC gives for a key without a character.
int next_key(bool editing = false)
{
    for (;;) {
        pres->show(screen);
        int key = pres->key();
        if (key_ends_input(key)) end_of_input(key);
        if (key == key_interrupt || key == key_quit) {
            if (run_is_saved()) return key == key_interrupt ? 0x03 : 0x1C;
            run_end_signal(key == key_interrupt ? SIGINT : SIGQUIT);
        }
        if (key == key_refused && !run_is_saved()) {
            pres->beep();
            continue;
        }
        if (key >= 0 || editing) return key;
        if (run_is_saved()) return 0;
    }
}

} // namespace

// A key read without echo has no place on the screen: the cursor hides.
int key_read()
{
    pres->set_cursor_hidden(true);
    return next_key();
}

namespace {

bool printable(int key)
{
    return key >= 0x20 && key != 0x7F && key <= 0xFF;
}

} // namespace

int key_read_echo()
{
    pres->set_cursor_hidden(false);
    int key = next_key();
    if (printable(key)) screen_echo(screen, static_cast<unsigned char>(key));
    return key;
}

namespace {

// The line being edited stands on the screen from the cell where echo
// began, wrapping as echo does.  Cells are counted from the top left, so
// that the line's first cell is one number; echo that scrolls the screen
// moves it up a row.
long cell_of_cursor()
{
    return static_cast<long>(screen.hw_row) * screen_cols + screen.hw_col;
}

void cursor_to_cell(long cell)
{
    long last = static_cast<long>(screen.rows) * screen_cols - 1;
    cell = std::max(0L, std::min(cell, last));
    screen.hw_row = static_cast<int>(cell / screen_cols);
    screen.hw_col = static_cast<int>(cell % screen_cols);
}

// Echo of one character at the hardware cursor, keeping `start` on the
// line's first cell.
void echo_in_line(unsigned char ch, long& start)
{
    long before = cell_of_cursor();
    screen_echo(screen, ch);
    if (cell_of_cursor() != before + 1) start -= screen_cols; // it scrolled
}

// Shows typed[from..] again in place, blanks `gone` cells after it (what a
// deletion left), and puts the hardware cursor at `pos`.
void redraw_line(const std::string& typed, long& start, std::size_t from, std::size_t gone,
                 std::size_t pos)
{
    cursor_to_cell(start + static_cast<long>(from));
    for (std::size_t i = from; i < typed.size(); ++i)
        echo_in_line(static_cast<unsigned char>(typed[i]), start);
    long cell = start + static_cast<long>(typed.size());
    for (std::size_t i = 0; i < gone; ++i, ++cell)
        if (cell >= 0 && cell < static_cast<long>(screen.cells.size()))
            screen.cells[static_cast<std::size_t>(cell)] = screen_cell{' ', screen.attr};
    cursor_to_cell(start + static_cast<long>(pos));
}

// One line typed at the hardware cursor, edited as in a shell: the arrows
// left and right, Home and End (and Ctrl-A, Ctrl-E), Delete, Backspace
// anywhere, and typing that inserts at the cursor.  At the end of the line
// typing and Backspace are plain echo and its taking back.
void edit_line(std::string& typed, std::size_t cap)
{
    long start = cell_of_cursor();
    std::size_t pos = 0;
    for (;;) {
        int key = next_key(true);
        if (key == '\r' || key == '\n') break;
        if (key == key_erase) {
            if (pos == 0) {
                pres->beep();
            } else if (pos == typed.size()) {
                typed.pop_back();
                --pos;
                screen_unecho(screen);
            } else {
                typed.erase(--pos, 1);
                redraw_line(typed, start, pos, 1, pos);
            }
        } else if (key == key_delete_char) {
            if (pos < typed.size()) {
                typed.erase(pos, 1);
                redraw_line(typed, start, pos, 1, pos);
            }
        } else if (key == key_cursor_left || key == key_cursor_right || key == key_line_start ||
                   key == key_line_end || key == 0x01 || key == 0x05) {
            if (key == key_cursor_left && pos > 0) --pos;
            if (key == key_cursor_right && pos < typed.size()) ++pos;
            if (key == key_line_start || key == 0x01) pos = 0;
            if (key == key_line_end || key == 0x05) pos = typed.size();
            cursor_to_cell(start + static_cast<long>(pos));
        } else if (key < 0) {
            // A key that types nothing.
        } else if (printable(key) && typed.size() < cap) {
            typed.insert(pos, 1, static_cast<char>(key));
            if (++pos == typed.size())
                echo_in_line(static_cast<unsigned char>(key), start);
            else
                redraw_line(typed, start, pos - 1, 0, pos);
        } else {
            pres->beep();
        }
    }
}

} // namespace

void line_read(char* buffer, std::size_t capacity)
{
    std::size_t cap = capacity - 1;
    std::string typed;
    pres->set_cursor_hidden(false);
    if (pres->reads_lines()) {
        pres->show(screen);
        const int end = pres->line(typed, cap);
        if (key_ends_input(end)) end_of_input(end);
    } else {
        edit_line(typed, cap);
    }
    typed.resize(std::min(typed.size(), cap));
    typed.copy(buffer, typed.size());
    buffer[typed.size()] = '\0';
}

int con_last_row()
{
    return screen.rows - 1;
}

const screen_model& con_screen()
{
    return screen;
}
