// One budget for all the waits of a run: the lock that another program
// holds, a lock file that another node has only just made, a lease being
// given back, the lock on the file itself, a stale handle opened again.
// They share one deadline, so that the whole of a run's waiting stays
// within the 10 s after which a run gives up, and every pause asks the one
// stop check, so that an ending signal ends any of them at once.
#pragma once

class held_signals;

// How long a run waits in all, from the start of its save.
constexpr int wait_seconds = 10;

class run_waits {
public:
    // `stop`, where given, is asked at every pause: true ends the wait.
    explicit run_waits(bool (*stop)() = nullptr);
    run_waits(const run_waits&) = delete;
    run_waits& operator=(const run_waits&) = delete;

    // A pause of `ms` at most, less where the budget ends first (a caught
    // signal cuts it short too), then the stop check.  True to try again;
    // false where the wait is over, stopped() or spent() saying why.
    bool pause(long ms);
    // The stop check alone, for a step that does not pause (a stale
    // handle opened again): true where the run is to stop.
    bool stop_asked();
    bool stopped() const { return stopped_ != 0; }
    // The ending signal that stopped it while held (below), or 0.
    int stopped_by() const { return stopped_ > 0 ? stopped_ : 0; }
    bool spent() const;

    // While `held` holds the ending signals, one that came is a stop too;
    // null again once they are let in.
    void hold(const held_signals* held) { held_ = held; }

private:
    bool (*stop_)();
    const held_signals* held_ = nullptr;
    long long deadline_ns_;
    int stopped_ = 0; // -1 by `stop`, else the held signal
};
