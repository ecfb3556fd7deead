// Another user, for the tests in which permission bits must hold (root
// ignores them) or a file must be someone else's: a test run as root runs
// its child as user 65534 (nobody).  Root cannot everywhere: a user
// namespace that maps root alone (`unshare -r`, a rootless container) has
// no such user, and setuid fails there.  Nothing here needs gtest but
// SKIP_WITHOUT_OTHER_USER, so a forked helper may use the rest.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace another_user {

constexpr uid_t uid = 65534;
constexpr gid_t gid = 65534;

// In a child: gives up root for the user, groups first.
inline bool become()
{
    return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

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
        if (pid == 0) _exit(become() && reaches_programs() ? 0 : 1);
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

// Runs `body` in a forked child and returns its exit status, or -1 when it
// did not exit normally.  With `unprivileged`, a child of root first becomes
// the user (status 120 where it cannot), so that permission bits hold for
// it.  The child ends with _exit: no gtest code runs there.
inline int run_in_child(const std::function<int()>& body, bool unprivileged)
{
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unprivileged && geteuid() == 0 && !become()) _exit(120);
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where a child of run_in_child(..., true) will be able to work: owned by
// the user it becomes.  False when it cannot be handed over.
inline bool hand_to(const std::string& path)
{
    return !root_can_become() || chown(path.c_str(), uid, gid) == 0;
}

} // namespace another_user

// First in a test that needs run_in_child(..., true) to be held by the
// permission bits, or a file of that user's.
#define SKIP_WITHOUT_OTHER_USER()                                                                  \
    if (!another_user::root_without_it()) {                                                        \
    } else                                                                                         \
        GTEST_SKIP() << another_user::no_user_reason
