// The lock file that both programs leave beside a configuration file, and
// a holder of its lock for the tests in which another program is at work.
// The lock file is meant to stay, so the listings that look for leftovers
// leave it out; the tests of the lock look at it themselves.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "ascii_case.h"

namespace lock_file {

// ".NAME.lock", NAME in lower case (A to Z only) and cut so that the
// whole fits a directory entry (NAME_MAX), for a file's host name.
inline std::string name_for(const std::string& config_name)
{
    const std::string suffix = ".lock";
    return "." + ascii_lower(config_name).substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
}

inline bool is_lock_file(const std::string& entry)
{
    const std::string suffix = ".lock";
    return entry.size() > suffix.size() + 1 && entry[0] == '.' &&
           entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Holds the lock the programs take for `config_name` in `dir` (the lock
// file made if needed), or, with `on_file`, the lock on the file itself,
// as they take it where the directory takes no new file.  fd < 0 where it
// could not be had.
struct held {
    int fd = -1;
    held(const std::string& dir, const std::string& config_name, bool on_file = false)
    {
        const std::string path = dir + "/" + (on_file ? config_name : name_for(config_name));
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &whole) != 0) release();
    }
    void release()
    {
        if (fd < 0) return;
        struct flock whole {};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        fcntl(fd, F_OFD_SETLK, &whole);
        close(fd);
        fd = -1;
    }
    ~held() { release(); }
    held(const held&) = delete;
    held& operator=(const held&) = delete;
};

// The lock that another open file of `path` meets: F_WRLCK while someone
// holds it, F_UNLCK when it is free; -1 where it cannot be asked.
inline int seen_on(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    int seen = fcntl(fd, F_OFD_GETLK, &probe) == 0 ? probe.l_type : -1;
    close(fd);
    return seen;
}

// The calls of a trace (strace -y, -f too: a process's number before each
// call is taken off) made while a lock on a lock file was held: from its
// grant (an fcntl that takes F_WRLCK on a ".lock" descriptor) to its
// release (F_UNLCK there, or the lock file closed).  `granted` says
// whether a grant was seen at all.
inline std::vector<std::string> calls_under_the_lock(const std::string& trace, bool& granted)
{
    std::vector<std::string> calls;
    bool held = false;
    granted = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of("0123456789 "));
        const bool on_lock = line.find(".lock>") != std::string::npos;
        if (line.rfind("fcntl(", 0) == 0 && on_lock && line.find(" = 0") != std::string::npos) {
            if (line.find("F_WRLCK") != std::string::npos) held = granted = true;
            if (line.find("F_UNLCK") != std::string::npos) held = false;
        } else if (line.rfind("close(", 0) == 0 && on_lock) {
            held = false;
        } else if (held) {
            calls.push_back(line);
        }
    }
    return calls;
}

} // namespace lock_file
