// A presentation shows the screen model and delivers keys.  The console
// (console.cpp) talks to one of them and never knows which: the terminal
// (terminal.cpp) or plain standard input and output (plain.cpp).  Tests put
// in a scripted one.
#pragma once
#include <memory>
#include <string>

#include "screen.h"

// Keys are code page 437 bytes as typed (Enter 0x0D, Esc 0x1B), or:
constexpr int key_erase = 0x08;
constexpr int key_ended = -1; // input has ended
// Keys that type no character: the line editor's, and key_other for all
// the rest (function keys, arrows up and down, Alt+key), which has no
// effect but counts where any key will do.
constexpr int key_cursor_left = -20;
constexpr int key_cursor_right = -21;
constexpr int key_line_start = -22;
constexpr int key_line_end = -23;
constexpr int key_delete_char = -24;
constexpr int key_other = -25;

struct presentation {
    virtual ~presentation() = default;
    // Rows of the screen, fixed at start: the terminal's rows, else 25.
    virtual int rows() const { return 25; }
    // What con_print wrote, for presentations that show texts rather than
    // cells.
    virtual void text(const std::string& bytes) { (void)bytes; }
    // Bring the display up to date; called only before waiting for input
    // and at the end of the run.
    virtual void show(const screen_model& s) = 0;
    // Waits for the next key.  Keys that type no character may come as
    // the negative keys above; the console decides what they do.
    virtual int key() = 0;
    // Presentations that read whole lines (plain input) say so; line() then
    // reads one, without its end, keeping at most `cap` characters.
    // Returns false once input has ended.
    virtual bool reads_lines() const { return false; }
    virtual bool line(std::string& out, std::size_t cap)
    {
        (void)out;
        (void)cap;
        return false;
    }
    // Ctrl-C or Ctrl-\ typed and not yet read as a key: the signal it
    // stands for (SIGHUP for a terminal that hung up), else 0.  Whatever
    // else was typed stays to be read as keys.
    virtual int ending_key() { return 0; }
    virtual void beep() {}
    // Whether the hardware cursor is hidden from the next show() on: while
    // a key is read without echo.
    virtual void set_cursor_hidden(bool hidden) { (void)hidden; }
    // Last picture and terminal restored; safe to call more than once and
    // from the end-of-run path after a signal.
    virtual void close(const screen_model& s) = 0;
    // True from the terminal's set-up until close gave it back: a line on
    // standard error meanwhile would land on the screen.
    virtual bool holds_terminal() const { return false; }
    // Before a line goes to standard error at once: standard output is
    // brought up to date, so that a transcript of both keeps their order.
    // True when that output stands at the start of a line.
    virtual bool flush_before_note() { return true; }
};

// The terminal presentation when standard input and output are terminals,
// the plain one otherwise.  A terminal that cannot be used (too small,
// unknown to terminfo) ends the run here with a message and status 1.
std::unique_ptr<presentation> make_presentation();
std::unique_ptr<presentation> make_terminal_presentation();
std::unique_ptr<presentation> make_plain_presentation();
