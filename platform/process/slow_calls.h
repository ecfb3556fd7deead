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

// The words of the line, set before the run's first look-up on a file
// system that may wait (the watcher can start in the look-up itself, as
// soon as the directory is seen to be on such a file system), without
// starting the watcher.  As watch_slow_calls below.
void name_slow_calls(const std::string& prefix, const std::string& subject,
                     void (*tell_later)(const std::string&));

// Words are set and no watcher runs yet: the look-up is to tell whether
// the file system waits on a server (look_at_held, held_open.h).
bool slow_calls_to_watch();

// Starts the watcher with the words set last; nothing where none are.
void watch_named_slow_calls();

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

// The watcher is told of each call, or stretch of calls, that may wait on
// a server, as long as it runs (what: "an open of", "a save of").  One
// inside another names the call in flight and is timed on its own; the
// outer one's clock starts again as it ends, so that each call or stretch
// between the named ones is timed alone.  Elsewhere these cost a load and
// a store.
class slow_call {
public:
    explicit slow_call(const char* what);
    ~slow_call();
    slow_call(const slow_call&) = delete;
    slow_call& operator=(const slow_call&) = delete;

private:
    const char* outer_;
};

// The run's own wait inside such a stretch (a pause between lock polls, a
// write to standard output that may block): not the server's, and not
// timed.  The stretch's clock starts again as it ends.
class own_wait {
public:
    own_wait();
    ~own_wait();
    own_wait(const own_wait&) = delete;
    own_wait& operator=(const own_wait&) = delete;

private:
    bool stopped_;
};

// What an error of a call on a share says of its server: that it went away
// (a restart, a network gone) or did not answer; the handles taken before
// it are lost to this machine then.
bool server_gone(int error);

// A failure's `reason` that ends in the system's words for an error by
// which a client says its server went away (Host is down, Input/output
// error...), in a run whose files wait on a server (the watcher runs):
// those words become "the server went away or did not answer (Host is
// down)".  Any other reason is left as it is.
void word_server_gone(std::string& reason);
