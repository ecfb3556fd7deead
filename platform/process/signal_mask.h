// The signal mask a caller leaves at exec: blocked signals stay blocked
// across it, so a program that acts on a signal unblocks it first.
#pragma once
#include <signal.h>

#include <initializer_list>

// Takes `signals` out of the mask; what else the caller blocked stays so.
void unblock_signals(const sigset_t& signals);
void unblock_signals(std::initializer_list<int> signals);
