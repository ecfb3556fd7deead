#include "held_signals.h"

#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <unistd.h>

namespace {

void end_as_saved(int)
{
    _exit(0);
}

struct sigaction crash_before[std::size(crash_signals)];

// A crash signal once the file is in place: one that another process sent
// ends the run as saved; a fault, or one that this process raised
// (abort), takes its course.
void crash_as_saved(int sig, siginfo_t* info, void*)
{
    if (info != nullptr && info->si_code <= 0 && info->si_pid != getpid()) _exit(0);
    crash_takes_its_course(sig, info, crash_before);
}

} // namespace

void crash_takes_its_course(int sig, const siginfo_t* info, const struct sigaction* before)
{
    bool by_default = true;
    for (std::size_t i = 0; i < std::size(crash_signals); ++i)
        if (crash_signals[i] == sig) {
            sigaction(sig, &before[i], nullptr);
            by_default = before[i].sa_handler == SIG_DFL;
        }
    if (by_default || info == nullptr || info->si_code <= 0) raise(sig);
}

sigset_t ending_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                    SIGXCPU, SIGXFSZ, SIGPWR, SIGIO, SIGSTKFLT, SIGPIPE})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

held_signals::held_signals(bool crashes_too) : held_(ending_signal_set())
{
    if (crashes_too)
        for (int sig : crash_signals) sigaddset(&held_, sig);
    sigemptyset(&old_);
    sigset_t pending;
    sigemptyset(&pending);
    active_ = sigprocmask(SIG_BLOCK, &held_, &old_) == 0;
    take_xfsz_ = active_ && !sigismember(&old_, SIGXFSZ) && sigpending(&pending) == 0 &&
                 !sigismember(&pending, SIGXFSZ);
}

held_signals::~held_signals()
{
    const int saved = errno;
    if (take_xfsz_) {
        sigset_t pending, only;
        sigemptyset(&pending);
        sigemptyset(&only);
        sigaddset(&only, SIGXFSZ);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
            struct timespec now = {0, 0};
            sigtimedwait(&only, nullptr, &now);
        }
    }
    if (active_ && !kept_) sigprocmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
}

int held_signals::ending_pending() const
{
    sigset_t pending;
    sigemptyset(&pending);
    if (!active_ || sigpending(&pending) != 0) return 0;
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        if (sig == SIGXFSZ || sigismember(&held_, sig) != 1 || sigismember(&pending, sig) != 1 ||
            sigismember(&old_, sig) == 1)
            continue;
        // A held signal stays pending even where it is ignored (nohup's
        // SIGHUP, nodefix's SIGPIPE); let in, it is dropped.
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        return sig;
    }
    return 0;
}

void end_as_saved_on_signal()
{
    static bool done = false;
    if (done) return;
    done = true;
    // Each action set and the one before read in one call: what was
    // ignored is put back, and stays so.
    struct sigaction ends {};
    ends.sa_handler = end_as_saved;
    sigemptyset(&ends.sa_mask);
    const sigset_t ending = ending_signal_set();
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction before {};
        if (sigismember(&ending, sig) == 1 && sigaction(sig, &ends, &before) == 0 &&
            before.sa_handler == SIG_IGN)
            sigaction(sig, &before, nullptr);
    }
    struct sigaction crash {};
    crash.sa_sigaction = crash_as_saved;
    crash.sa_flags = SA_SIGINFO;
    sigemptyset(&crash.sa_mask);
    for (std::size_t i = 0; i < std::size(crash_signals); ++i)
        if (sigaction(crash_signals[i], &crash, &crash_before[i]) == 0 &&
            crash_before[i].sa_handler == SIG_IGN)
            sigaction(crash_signals[i], &crash_before[i], nullptr);
    sigset_t let_in = ending;
    for (int sig : crash_signals) sigaddset(&let_in, sig);
    sigprocmask(SIG_UNBLOCK, &let_in, nullptr);
}
