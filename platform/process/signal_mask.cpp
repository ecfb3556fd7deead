#include "signal_mask.h"

void unblock_signals(const sigset_t& signals)
{
    sigprocmask(SIG_UNBLOCK, &signals, nullptr); // fails only for a bad argument
}

void unblock_signals(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    unblock_signals(set);
}
