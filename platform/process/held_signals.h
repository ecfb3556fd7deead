// Signals held back while a file is between its old and its new state
// (a temporary file beside it, a rewrite in place), so that no signal
// leaves a temporary file or half a file behind.
#pragma once
#include <csignal>

// Every signal whose default action ends the process and that can be
// caught: INT, TERM, HUP, QUIT, USR1, USR2, ALRM, VTALRM, PROF, XCPU,
// XFSZ, PWR, IO, STKFLT, PIPE and the real-time signals.  Not the faults of
// the process itself (SEGV, BUS, ILL, FPE, TRAP, SYS, ABRT, crash_signals
// below): the kernel delivers a fault through any mask, and a crash's
// report is not to be held up (but see held_signals' crashes_too).  The
// one list of them: setup catches the same set to give the terminal back
// before it ends.
sigset_t ending_signal_set();

// The faults of the process itself, which the set above leaves out.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// In the handler of a crash signal: the action there was before
// (`before`, one for each of crash_signals, in their order) takes over
// again.  The default one ends the run by the signal sent again (a
// breakpoint or seccomp's SIGSYS would go on past the instruction); a
// sanitizer's sees the fault itself strike again as the handler returns.
void crash_takes_its_course(int sig, const siginfo_t* info, const struct sigaction* before);

// Holds the set above for its lifetime.  A SIGXFSZ raised meanwhile by a
// write beyond RLIMIT_FSIZE is taken off again (the write reports EFBIG);
// any other stays pending and is delivered when the old mask comes back.
// With `crashes_too`, for a program that keeps them to the end once its
// file is in place, the crash signals as well: a fault of the process
// still strikes through the mask (by the default action), while one that
// another process sends
// (kill -SEGV) waits like any ending signal, so that it can neither leave
// a temporary file nor end a saved run with its own status.
class held_signals {
public:
    explicit held_signals(bool crashes_too = false);
    ~held_signals();
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;

    // A signal that came while held and will end the run when let in (not
    // blocked by the caller itself, not ignored), SIGXFSZ aside, or 0.
    int ending_pending() const;

    // Held on to the end of the process instead of until the destructor:
    // a program whose file is in place makes any later signal end nothing,
    // so that its status says that it saved.
    void keep_to_the_end() { kept_ = true; }

private:
    sigset_t held_;
    sigset_t old_;
    bool active_ = false;
    bool take_xfsz_ = false;
    bool kept_ = false;
};

// For a program whose signals were kept to the end (keep_to_the_end),
// before anything that may block: a write to an output that does not
// drain (a full pipe, a terminal stopped with Ctrl-S) would otherwise wait
// for ever.  From then on every ending signal that is not ignored, one
// that came meanwhile included, ends the process at once with status 0,
// and so does a crash signal that another process sent (told apart from
// a fault by its si_code); a fault of its own, or its own abort, takes its
// course.  Once a process; until it is needed, it costs nothing.
void end_as_saved_on_signal();
