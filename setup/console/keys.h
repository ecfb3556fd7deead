// The keys that a presentation delivers to the console, in one place.
// A key is a code page 437 byte as typed (0-255: Enter 0x0D, ESC 0x1B), or
// one of the named keys below, each negative and each meaning one thing.
// A presentation only reports them; what they do (end the run, beep, count
// as any key) the console decides.
#pragma once

// Backspace, as BS or DEL.
constexpr int key_erase = 0x08;

// The line editor's keys.
constexpr int key_cursor_left = -20;
constexpr int key_cursor_right = -21;
constexpr int key_line_start = -22;
constexpr int key_line_end = -23;
constexpr int key_delete_char = -24;
// Every other key that types no character (function keys, arrows up and
// down, Alt+key): no effect, but it counts where any key will do.
constexpr int key_other = -25;

// A character that code page 437 lacks (or bytes that are no character).
constexpr int key_refused = -30;
// Ctrl-C and Ctrl-backslash as typed on a terminal.
constexpr int key_interrupt = -31;
constexpr int key_quit = -32;

// Ends of the input.
constexpr int key_ended = -40;       // input has ended
constexpr int key_read_failed = -41; // input cannot be read (presentation::read_error says why)
constexpr int key_hangup = -42;      // the terminal has hung up
constexpr int key_signal = -43;      // an ending signal came (run_caught_signal says which)
// Plain input: an answer the terminal would refuse (presentation::refusal
// says why), where the input stops being of use.
constexpr int key_answer_refused = -44;

// Whether `key` is one of the ends of the input above, each of which ends
// the run.
constexpr bool key_ends_input(int key)
{
    return key == key_ended || key == key_read_failed || key == key_hangup || key == key_signal ||
           key == key_answer_refused;
}
