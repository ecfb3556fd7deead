// Ends of the run.  Signal handlers do no more than write the signal's
// number into a pipe; the code waiting for input reads it and takes the one
// restore path below, so the terminal is never left raw.
#include "run_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "held_signals.h"

namespace {

int signal_pipe[2] = {-1, -1};
bool saved = false;
int caught_ending = 0; // the last ending signal taken off the pipe
void (*restore_terminal)() = nullptr;

// Lines kept for the end; written once, after the terminal is back.
std::string end_notes;

void restore_now()
{
    if (restore_terminal) restore_terminal();
    if (!end_notes.empty()) {
        std::fputs(end_notes.c_str(), stderr);
        end_notes.clear();
    }
}

void note_signal(int sig)
{
    int saved_errno = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t n = write(signal_pipe[1], &byte, 1);
    (void)n; // a full pipe already holds a signal to act on
    errno = saved_errno;
}

// What the crash handler gives back: fixed storage, filled in before it
// is armed, since the handler can neither allocate nor lock.
termios crash_modes;
char crash_reset[256];
std::size_t crash_reset_length = 0;
volatile sig_atomic_t crash_armed = 0;
struct sigaction crash_before[std::size(crash_signals)];

void restore_after_crash(int sig, siginfo_t* info, void*)
{
    const int saved_errno = errno;
    if (crash_armed) {
        crash_armed = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &crash_modes);
        ssize_t n = write(STDOUT_FILENO, crash_reset, crash_reset_length);
        (void)n; // nothing more can be done about it here
    }
    crash_takes_its_course(sig, info, crash_before);
    errno = saved_errno;
}

// `sa` for `sig`, one call that also gives the action before in `before`;
// a signal ignored before is given its action back, and false.  Run with
// the signal blocked, so that none finds the handler in between.
bool take_unless_ignored(int sig, const struct sigaction& sa, struct sigaction& before)
{
    if (sigaction(sig, &sa, &before) != 0) return false;
    if (before.sa_handler != SIG_IGN) return true;
    sigaction(sig, &before, nullptr);
    return false;
}

// Arms the crash handler for every crash signal not ignored, and adds them
// to `caught`.
void catch_crashes(sigset_t& caught)
{
    struct sigaction sa {};
    sa.sa_sigaction = restore_after_crash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    for (std::size_t i = 0; i < std::size(crash_signals); ++i)
        if (take_unless_ignored(crash_signals[i], sa, crash_before[i]))
            sigaddset(&caught, crash_signals[i]);
}

} // namespace

void run_arm_crash_restore(const termios& modes, const std::string& reset)
{
    crash_armed = 0;
    crash_modes = modes;
    crash_reset_length = std::min(reset.size(), sizeof crash_reset);
    std::memcpy(crash_reset, reset.data(), crash_reset_length);
    crash_armed = 1;
}

void run_disarm_crash_restore()
{
    crash_armed = 0;
}

void run_on_end(void (*restore)())
{
    restore_terminal = restore;
}

void run_note_at_end(const std::string& line)
{
    end_notes += line + "\n";
}

void run_catch_signals()
{
    if (signal_pipe[0] >= 0) return;
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        run_fail(std::string("setup: cannot make a pipe for signals: ") + std::strerror(errno));
    }
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a wait for input must return
    // Every signal whose default action would end the run, the same set
    // that a save holds while its temporary file exists.
    sigset_t wanted = ending_signal_set();
    sigaddset(&wanted, SIGWINCH);
    // Held while the handlers go in: a signal that comes meanwhile waits
    // for the mask below.
    sigset_t held = wanted, before;
    for (int sig : crash_signals) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &before);
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&wanted, sig) != 1) continue;
        // What the caller chose to ignore (nohup, a background job) stays
        // ignored, and so does SIGPIPE, ignored at start; a resize is never
        // more than a repaint.
        struct sigaction old {};
        if (sig == SIGWINCH ? sigaction(sig, &sa, nullptr) == 0 : take_unless_ignored(sig, sa, old))
            sigaddset(&caught, sig);
    }
    catch_crashes(caught);
    // What a caller left blocked across exec would never reach them; the
    // rest of the mask is the caller's again.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&caught, sig) == 1) sigdelset(&before, sig);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    std::atexit(restore_now);
}

int run_signal_fd()
{
    return signal_pipe[0];
}

int run_take_signal()
{
    if (signal_pipe[0] < 0) return 0;
    int found = 0;
    unsigned char byte;
    // An ending signal outweighs any number of resizes.
    while (read(signal_pipe[0], &byte, 1) == 1) {
        if (byte != SIGWINCH || found == 0) found = byte;
        if (found != SIGWINCH) break;
    }
    if (found != 0 && found != SIGWINCH) caught_ending = found;
    return found;
}

int run_caught_signal()
{
    return caught_ending;
}

int run_pending_end()
{
    int sig = run_take_signal();
    if (sig != SIGWINCH) return sig;
    note_signal(SIGWINCH);
    return 0;
}

void run_exit(int status)
{
    restore_now();
    std::exit(status);
}

void run_end_signal(int sig)
{
    restore_now();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // cppcheck-suppress unreachableCode ; raise can return: should the signal not end the run, the
    // status still says it
    _exit(128 + sig);
}

void run_end_input_ended()
{
    if (saved) run_exit(0);
    run_fail("setup: input ended before the configuration was saved; nothing was written");
}

void run_end_read_failed(int error)
{
    if (saved) {
        restore_now();
        std::fprintf(stderr, "setup: cannot read the input (%s); the configuration was saved\n",
                     std::strerror(error));
        std::exit(0);
    }
    run_fail(std::string("setup: cannot read the input (") + std::strerror(error) +
             "); nothing was written");
}

void run_mark_saved()
{
    saved = true;
}

bool run_is_saved()
{
    return saved;
}

void run_fail(const std::string& line)
{
    restore_now();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(1);
}
