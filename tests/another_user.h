// Whether a test run as root can run a child as user 65534 (nobody), for
// the tests in which permission bits must hold: root ignores them.  Root
// cannot everywhere: a user namespace that maps root alone (`unshare -r`, a
// rootless container) has no such user, and setuid fails there.  No gtest
// here, so that a forked helper may use it too.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace another_user {

constexpr uid_t uid = 65534;
constexpr gid_t gid = 65534;

// The built programs, where a test runs them as the user: the build tree
// must be open to it, and is not under a home kept closed (/root is 0700 on
// a fresh Debian machine).
inline bool reaches_programs()
{
#ifdef SETUP_BIN
    if (access(SETUP_BIN, X_OK) != 0) return false;
#endif
#ifdef NODEFIX_BIN
    if (access(NODEFIX_BIN, X_OK) != 0) return false;
#endif
    return true;
}

// Tried once, in a child that becomes the user and ends at once.
inline bool root_can_become()
{
    static const bool can = [] {
        if (geteuid() != 0) return false;
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0)
            _exit(setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
                          reaches_programs()
                      ? 0
                      : 1);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

// Root that cannot become the user: a test that needs the permission bits
// to hold, or a file of the user's, has neither here.
inline bool root_without_it()
{
    return geteuid() == 0 && !root_can_become();
}

constexpr const char* no_user_reason =
    "root here cannot run the programs as user 65534 (a user namespace without it, "
    "or a directory above the build, such as /root, closed to it)";

} // namespace another_user
