// The painter: brings the terminal up to date from the screen model.  It
// keeps what the terminal shows (the cells already sent, its cursor, the
// pen in force, the alternate set) and sends only what changed: the model
// in, the terminal's bytes out, by the codes of terminal_caps.  Every code
// goes out by tputs's rules, padding included.
#pragma once
#include <string>
#include <vector>

#include "pen.h"
#include "screen.h"
#include "terminal_caps.h"

struct painter {
    explicit painter(const terminal_caps& caps) : caps(caps) {}

    const terminal_caps& caps;
    // The window, which may be larger or smaller than the model.
    int term_rows = 25, term_cols = 80;
    // Padding: the line speed in bits per second (0 unknown), and whether
    // the terminal needs the padding its codes ask for.
    long speed = 0;
    bool needs_padding = false;
    // Where the bytes go (-1: they stay in `out`, for tests).
    int out_fd = -1;
    std::string out; // bytes not yet sent

    // Brings the terminal up to date: the changed cells, then the cursor
    // (shown or hidden) and any bells asked for.
    void paint(const screen_model& s, bool cursor_visible);
    void bell() { ++bells; }
    // Forgets what the terminal shows: the next paint clears and sends all.
    void forget();
    // A line of text alone on a cleared terminal, in its normal colours.
    void notice(const std::string& text);
    // The last picture, then the cursor shown, the pen reset and the
    // cursor on a fresh line below row `row`.
    void finish(const screen_model& s, int row);
    // Sends what is in `out`.
    void flush();
    // What gives the terminal back where nothing else can be done (a
    // crash): the alternate set off, the pen reset, the cursor shown, a
    // fresh line; no padding.
    std::string reset_codes() const;

private:
    // What the terminal shows now; ch 0 stands for unknown.
    std::vector<screen_cell> sent;
    int pen = -1; // attribute in force on the terminal, -1 unknown
    pen_look pen_shown;
    int cur_row = -1, cur_col = -1; // terminal cursor, -1 unknown
    bool acs = false;               // the alternate set is on
    bool repaint = true;
    bool acs_enabled = false; // enacs has gone out
    bool cursor_shown = true;
    int bells = 0;
    long padding_left = 0; // of this frame, in tenths of a millisecond

    void put(const std::string& code, int affected = 1);
    void pad(long tenths);
    void put_colour(const std::string& af, const std::string& setf, int dos);
    void put_foreground(int fg);
    void set_pen(int attr);
    void move_to(int r, int c);
    void alternate_set(bool on);
    void glyph(unsigned char ch);
    void bridge_gap(const screen_model& s, int r, int c);
    void show_cursor(bool visible);
};
