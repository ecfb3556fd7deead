// The text console of setup: colour text screen, logical cursor, current
// attribute, hardware cursor, keys and lines.  The screen itself is the
// model of screen.h; the presentation in use copies it out.
#pragma once
#include <cstddef>
#include <memory>

#include "presentation.h"
#include "screen.h"

// The presentation for the next con_open; without one, con_open chooses the
// terminal or the plain presentation.
void con_use_presentation(std::unique_ptr<presentation> p);

void con_open();
void con_close();
void con_move(int row, int col);
void con_set_attr(unsigned char attr);
void con_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_clear_to_end();
// Style 0, the code page 437 double line, is the only frame the screens
// draw and the only one the model has; any style draws it.
void con_box(int style, unsigned char attr, int top, int left, int bottom, int right);
void con_fill_box(unsigned cell, int top, int left, int bottom, int right);
void con_place_cursor();
int key_read();
int key_read_echo();
// Reads one edited line into buffer (capacity bytes, terminator included):
// at most capacity - 1 characters are taken, further ones are refused with
// a beep.
void line_read(char* buffer, std::size_t capacity);

// An end of the run asked for while setup is busy (the save awaiting the
// lock): the ending signal caught, or the one that Ctrl-C or Ctrl-\ typed
// on the terminal stands for; 0 for none.  Other typed keys stay unread.
// The display is brought up to date first, to show what setup is doing.
int con_ending_pending();

// The last row of the screen (24 on the usual 25-row screen).
int con_last_row();

// The model itself: where the cursor stands (the screens that place a
// text after what they wrote), and every cell (tests).
const screen_model& con_screen();
// Shows the last picture and gives the terminal back; idempotent.
void con_shutdown();
// Whether the presentation in use holds a terminal now.
bool con_holds_terminal();
// Standard output up to date before a line on standard error; true when it
// stands at the start of a line.
bool con_flush_before_note();
