// Signals held back while a file is between its old and its new state
// (a temporary file beside it, a rewrite in place), so that no signal
// leaves a temporary file or half a file behind.
#pragma once
#include <csignal>

// The signals held: INT, TERM, HUP, QUIT, and XFSZ.
sigset_t ending_signal_set();

// Holds the set above for its lifetime.  A SIGXFSZ raised meanwhile by a
// write beyond RLIMIT_FSIZE is taken off again (the write reports EFBIG);
// any other stays pending and is delivered when the old mask comes back.
class held_signals {
public:
    held_signals();
    ~held_signals();
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;

    // A signal that came while held (and that the caller had not blocked
    // itself), SIGXFSZ aside, or 0.
    int ending_pending() const;

private:
    sigset_t held_;
    sigset_t old_;
    bool active_ = false;
    bool take_xfsz_ = false;
};
