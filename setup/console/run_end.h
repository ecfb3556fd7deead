// The ends of a run of setup that are not its normal end, and the one path
// that gives the terminal back on every end.
// Exit statuses: 0 saved or aborted with ESC, 1 failures and input that
// ended before the save, 128 + signal for Ctrl-C and every signal whose
// default action ends the run.
#pragma once
#include <termios.h>

#include <string>

// The one restore path: set by the console when it opens, run by every
// end of the run below, at most once a run as the console makes it.
void run_on_end(void (*restore)());

// Catches every signal whose default action ends the run (INT, TERM, HUP,
// QUIT, USR1, ALRM, XCPU, the real-time ones: ending_signal_set) and the
// window size change, and takes them out of the mask a caller left: a
// handler only notes the signal; the presentation waiting for input sees
// it and calls run_end_signal.  A signal ignored at start is left ignored.
// Arms the crash handler too.
void run_catch_signals();

// A crash (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS) cannot take the restore
// path.  While armed, its handler sets the terminal's modes back to `modes`
// and writes `reset` to standard output, both safe in a handler, and the
// signal then takes its course.
void run_arm_crash_restore(const termios& modes, const std::string& reset);
void run_disarm_crash_restore();

// A descriptor that becomes readable when a signal has been caught, for the
// presentations to wait on beside their input.
int run_signal_fd();

// Takes the caught signal off the descriptor: the number of an ending
// signal, SIGWINCH for a resize, 0 for none.
int run_take_signal();

// The ending signal that run_take_signal took last, 0 before any.
int run_caught_signal();

// An ending signal caught and not yet acted on, taken off the descriptor;
// 0 for none.  A resize noted meanwhile stays for the presentation.
int run_pending_end();

// A line for standard error that the screen would hide: the restore path
// writes it, with its line end, after the terminal has been given back, on
// every end of the run.
void run_note_at_end(const std::string& line);

// Restores the terminal and ends with the given status.
[[noreturn]] void run_exit(int status);

// Restores the terminal and dies of the signal, as if it had struck at once.
[[noreturn]] void run_end_signal(int sig);

// Input ended where the run needed more: after the save the run is over
// anyway (status 0), before it nothing is written and the status is 1.
[[noreturn]] void run_end_input_ended();

// Input could not be read (errno `error`): like an end of the input, but
// the message says why.
[[noreturn]] void run_end_read_failed(int error);

// The configuration is on disk: an end of input from now on is no failure.
void run_mark_saved();
// Whether it is: from then on any key ends the run, Ctrl-C included.
bool run_is_saved();

// The one end with status 1, for every failure (a refused name or
// terminal, input that ended, a failed save): the terminal is given back,
// the notes held for the end written, then `line` (one or more lines,
// without the last line end) goes to standard error.
[[noreturn]] void run_fail(const std::string& line);
