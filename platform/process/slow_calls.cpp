// The watcher sleeps a quarter of a second at a time and looks at the
// call in flight, which the run's thread marks with two stores and a
// reading of the clock: no system call on the run's side.  It runs with
// every signal blocked, so that a signal for the process always finds the
// run's own thread and its mask (the signals held while a file is being
// replaced), and it ends after its one line, or with the process.
#include "slow_calls.h"

#include "write_all.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>

namespace {

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

constexpr long long slow_ns = slow_call_seconds * 1000000000LL;
constexpr long look_ns = 250L * 1000 * 1000;

struct watch_state {
    std::atomic<bool> running{false};
    std::atomic<const char*> what{nullptr};
    std::atomic<long long> began_ns{0}; // 0: no call in flight, or the run's own wait
    int depth = 0;                      // the run's thread's calls in flight, nested
    // 1: a call has waited long and its line is for the run's thread to
    // tell; 2: told, or nothing more to tell this run.
    std::atomic<int> due{0};
    // The line's words and the way it is told, which a later start sets
    // again (the file named anew, the terminal taken since).
    std::mutex words;
    bool named = false;
    std::string prefix, subject;
    void (*tell_later)(const std::string&) = nullptr;
};

// Never destroyed: a descriptor closed as the process ends may still ask.
// NOLINTNEXTLINE(cert-err58-cpp): made before main; no memory then ends the run as any start would
watch_state& state = *new watch_state;

void (*told_later())(const std::string&)
{
    const std::lock_guard<std::mutex> hold(state.words);
    return state.tell_later;
}

std::string line_for(const char* what)
{
    const std::lock_guard<std::mutex> hold(state.words);
    return state.prefix + (what != nullptr ? what : "a call on") + " " + state.subject +
           " has waited on the server for more than " + std::to_string(slow_call_seconds) +
           " s; a machine that stopped may hold a delegation or a lock on the file until its "
           "lease ends (on NFS the server's lease time, 90 s unless set otherwise), and the run "
           "goes on as soon as the server lets it";
}

void* watch(void*)
{
    for (;;) {
        timespec pause{0, look_ns};
        nanosleep(&pause, nullptr);
        const long long began = state.began_ns.load();
        if (began == 0 || now_ns() - began < slow_ns) continue;
        const char* what = state.what.load();
        if (told_later() != nullptr) {
            int none = 0;
            state.due.compare_exchange_strong(none, 1);
        } else if (state.due.exchange(2) == 0) {
            write_all(2, line_for(what) + "\n");
        }
        return nullptr;
    }
}

} // namespace

void name_slow_calls(const std::string& prefix, const std::string& subject,
                     void (*tell_later)(const std::string&))
{
    const std::lock_guard<std::mutex> hold(state.words);
    state.named = true;
    state.prefix = prefix;
    state.subject = subject;
    state.tell_later = tell_later;
}

bool slow_calls_to_watch()
{
    if (state.running.load(std::memory_order_relaxed)) return false;
    const std::lock_guard<std::mutex> hold(state.words);
    return state.named;
}

void watch_named_slow_calls()
{
    if (!slow_calls_to_watch()) return;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, std::size_t{64} * 1024);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    // Without a watcher the run goes on as ever, untold.
    const bool started = pthread_create(&thread, &attr, watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    // Started inside a call: timed from now.
    if (started && state.depth > 0) state.began_ns.store(now_ns());
    state.running.store(started);
}

void watch_slow_calls(const std::string& prefix, const std::string& subject,
                      void (*tell_later)(const std::string&))
{
    name_slow_calls(prefix, subject, tell_later);
    watch_named_slow_calls();
}

namespace {

// The line handed to the run's thread, where the watcher left it due.
void tell_if_due()
{
    int due = 1;
    if (!state.due.compare_exchange_strong(due, 2)) return;
    const std::string line = line_for(state.what.load());
    void (*tell)(const std::string&) = told_later();
    // Set to be told at once since the watcher saw the call: told now.
    if (tell != nullptr)
        tell(line);
    else
        write_all(2, line + "\n");
}

} // namespace

slow_call::slow_call(const char* what) : outer_(state.what.load(std::memory_order_relaxed))
{
    ++state.depth;
    state.what.store(what);
    if (state.running.load(std::memory_order_relaxed)) state.began_ns.store(now_ns());
}

slow_call::~slow_call()
{
    const bool inner = --state.depth > 0;
    if (!state.running.load(std::memory_order_relaxed)) {
        state.what.store(outer_);
        return;
    }
    state.began_ns.store(0);
    tell_if_due();
    state.what.store(outer_);
    if (inner) state.began_ns.store(now_ns());
}

own_wait::own_wait() : stopped_(state.depth > 0 && state.running.load(std::memory_order_relaxed))
{
    if (stopped_) state.began_ns.store(0);
}

own_wait::~own_wait()
{
    if (!stopped_) return;
    tell_if_due();
    state.began_ns.store(now_ns());
}

namespace {

// The errors by which a client says that its server went away (a restart,
// a network gone) or did not answer.
const int gone_errors[] = {EBADF,        EIO,          EAGAIN,       ENOTCONN,
                           ECONNRESET,   ECONNABORTED, ECONNREFUSED, EHOSTDOWN,
                           EHOSTUNREACH, ENETDOWN,     ENETUNREACH,  ETIMEDOUT};

} // namespace

bool server_gone(int error)
{
    for (int e : gone_errors)
        if (e == error) return true;
    return false;
}

void word_server_gone(std::string& reason)
{
    if (!state.running.load(std::memory_order_relaxed)) return;
    for (int e : gone_errors) {
        const std::string words = std::strerror(e);
        if (reason.size() < words.size() ||
            reason.compare(reason.size() - words.size(), words.size(), words) != 0)
            continue;
        reason.replace(reason.size() - words.size(), words.size(),
                       "the server went away or did not answer (" + words + ")");
        return;
    }
}
