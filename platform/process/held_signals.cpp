#include "held_signals.h"

#include <cerrno>
#include <ctime>
#include <initializer_list>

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

held_signals::held_signals() : held_(ending_signal_set())
{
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
