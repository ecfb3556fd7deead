#include "waits.h"

#include "held_signals.h"
#include "slow_calls.h"

#include <algorithm>
#include <ctime>

namespace {

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

run_waits::run_waits(bool (*stop)())
    : stop_(stop), deadline_ns_(now_ns() + wait_seconds * 1000000000LL)
{
}

bool run_waits::stop_asked()
{
    if (stopped_ != 0) return true;
    if (held_ != nullptr) stopped_ = held_->ending_pending();
    if (stopped_ == 0 && stop_ != nullptr && stop_()) stopped_ = -1;
    return stopped_ != 0;
}

bool run_waits::spent() const
{
    return now_ns() >= deadline_ns_;
}

bool run_waits::pause(long ms)
{
    if (stop_asked()) return false;
    const long long left = deadline_ns_ - now_ns();
    if (left <= 0) return false;
    // Polling keeps every wait bounded and the stop asked often, without
    // timers; a caught signal cuts the pause short.
    const long long ns = std::min(left, static_cast<long long>(ms) * 1000000LL);
    timespec pause{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    {
        const own_wait ours;
        nanosleep(&pause, nullptr);
    }
    return !stop_asked() && !spent();
}
