#include "signal_mask.h"

#include <signal.h>

void unblock_signals(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr); // fails only for a bad argument
}
