// A call that the kernel keeps waiting on a server: an NFS open of a file
// whose delegation a machine that stopped still holds, a lock that a dead
// node's lease still keeps, any call while the server restarts.  Nothing
// can cut such a call short, and for up to the server's lease time (90 s)
// the run would wait without a word; so where a run's files are on a file
// system that waits on a server, a watcher thread beside the run tells the
// user once, on standard error, when one call has waited longer than a
// whole run alone takes.  It never blocks the run: the line is written by
// the watcher itself, or handed to the run's own thread to tell later.
#pragma once
#include <string>

// A call waited this long is told of: on the shares a whole run alone
// takes under a second.
constexpr int slow_call_seconds = 3;

// Starts the watcher, once a run; called again, it only takes the new
// words and way of telling (a file named anew, a terminal taken since).
// Its line, for standard error: `prefix`
// (the program's name), what the call is ("an open of", "a lock on"),
// `subject` (the file as messages name it), then why such a wait happens:
// "nodefix: an open of alias.cfg has waited on the server for more than
// 3 s; a machine that stopped may hold a delegation or a lock on the file
// until its lease ends (...), and the run goes on as soon as the server
// lets it".  Where `tell_later` is null the watcher writes it, with a line
// end, as soon as a call has waited slow_call_seconds; else the run's
// thread hands it to `tell_later` as that call returns (setup while the
// terminal is its screen).
void watch_slow_calls(const std::string& prefix, const std::string& subject,
                      void (*tell_later)(const std::string&));

// The watcher is told of each call that may wait on a server, as long as
// it runs (what: "an open of", "a lock on"); elsewhere these cost a load.
class slow_call {
public:
    explicit slow_call(const char* what);
    ~slow_call();
    slow_call(const slow_call&) = delete;
    slow_call& operator=(const slow_call&) = delete;
};
