// A presentation shows the screen model and delivers keys.  The console
// (console.cpp) talks to one of them and never knows which: the terminal
// (terminal.cpp) or plain standard input and output (plain.cpp).  Tests put
// in a scripted one.
#pragma once
#include <memory>
#include <string>

#include "keys.h"
#include "screen.h"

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
    // Waits for the next key (keys.h): a character, a key that types
    // none, or an end of the input; the console decides what each does.
    virtual int key() = 0;
    // Presentations that read whole lines (plain input) say so; line() then
    // reads one, without its end, keeping at most `cap` characters, and
    // gives Enter (0x0D), or the end of the input that came instead.
    virtual bool reads_lines() const { return false; }
    virtual int line(std::string& out, std::size_t cap)
    {
        (void)out;
        (void)cap;
        return key_ended;
    }
    // After key_read_failed: the errno of the failed read.
    virtual int read_error() const { return 0; }
    // After key_answer_refused: the line for standard error.
    virtual std::string refusal() const { return std::string(); }
    // Ctrl-C or Ctrl-\ typed and not yet read as a key: key_interrupt or
    // key_quit (key_hangup for a terminal that hung up), else 0.  Whatever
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
