// The console operations on the screen model, and the presentation they
// feed.  Output reaches the display only when a key is awaited or the run
// ends, so a clear followed by a redraw never flickers.
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "run_end.h"

static screen_model screen;
static std::unique_ptr<presentation> pres;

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

bool con_holds_terminal() { return pres && pres->holds_terminal(); }

bool con_flush_before_note() { return !pres || pres->flush_before_note(); }

void con_move(int row, int col) { screen_move(screen, row, col); }

void con_set_attr(unsigned char attr) { screen.attr = attr; }

void con_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    screen_write(screen, text);
    pres->text(text);
}

void con_clear_to_end() { screen_clear_to_end(screen); }

void con_box(int style, unsigned char attr, int top, int left, int bottom, int right)
{
    (void)style;  // the double line is the only style
    screen_box(screen, attr, top, left, bottom, right);
}

void con_fill_box(unsigned cell, int top, int left, int bottom, int right)
{
    screen_fill_box(screen, cell, top, left, bottom, right);
}

void con_place_cursor() { screen_place_cursor(screen); }

// Every wait for input passes here: the display is brought up to date
// first, and the end of input ends the run.
static int next_key()
{
    pres->show(screen);
    int key = pres->key();
    if (key == key_ended) run_end_input_ended();
    return key;
}

// A key read without echo has no place on the screen: the cursor hides.
int key_read()
{
    pres->set_cursor_hidden(true);
    return next_key();
}

static bool printable(int key) { return key >= 0x20 && key != 0x7F && key <= 0xFF; }

int key_read_echo()
{
    pres->set_cursor_hidden(false);
    int key = next_key();
    if (printable(key)) screen_echo(screen, static_cast<unsigned char>(key));
    return key;
}

void line_read(char* buffer, std::size_t capacity)
{
    std::size_t cap = capacity - 1;
    std::string typed;
    pres->set_cursor_hidden(false);
    if (pres->reads_lines()) {
        pres->show(screen);
        if (!pres->line(typed, cap)) run_end_input_ended();
    } else {
        for (;;) {
            int key = next_key();
            if (key == '\r' || key == '\n') break;
            if (key == key_erase) {
                if (typed.empty()) {
                    pres->beep();
                } else {
                    typed.pop_back();
                    screen_unecho(screen);
                }
            } else if (printable(key) && typed.size() < cap) {
                typed += static_cast<char>(key);
                screen_echo(screen, static_cast<unsigned char>(key));
            } else {
                pres->beep();
            }
        }
    }
    typed.resize(std::min(typed.size(), cap));
    typed.copy(buffer, typed.size());
    buffer[typed.size()] = '\0';
}

int con_last_row() { return screen.rows - 1; }

const screen_model& con_screen() { return screen; }
