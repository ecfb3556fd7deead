// Waiting for input on the host, for both presentations: a wait for a
// byte also watches for caught signals, so that Ctrl-C, SIGTERM and SIGHUP
// reach the console, which ends the run through the restore path.
#pragma once

// What one wait for a byte of input gives.
struct input_byte {
    enum class kind {
        byte,      // `value` came
        none,      // nothing came in time
        ended,     // input has ended
        failed,    // it cannot be read: `error` holds the errno
        signalled, // an ending signal came (run_caught_signal says which)
    };
    kind what = kind::none;
    unsigned char value = 0;
    int error = 0;

    static input_byte of(unsigned char b) { return {kind::byte, b, 0}; }
    bool is_byte() const { return what == kind::byte; }
    bool is_none() const { return what == kind::none; }
    // Input ended, failed or a signal came: no byte will follow.
    bool is_end() const { return what != kind::byte && what != kind::none; }
};

// The key that an end of the input stands for (keys.h): key_ended,
// key_read_failed or key_signal.
int key_of_end(const input_byte& b);

// The next byte of `fd`, waiting at most timeout_ms (forever if negative).
// A window size change sets `resized` and gives none at once.  With fd -1
// only signals are awaited.
input_byte wait_for_byte(int fd, int timeout_ms, bool& resized);

// Waits `ms` milliseconds, less where an ending signal or a resize is
// caught meanwhile: false then, and the signal stays for the next wait.
// No wait at all once an ending signal has been taken.
bool wait_unless_signalled(int ms);
