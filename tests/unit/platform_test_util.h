// Helpers for the tests of platform/: a scratch directory and a forked
// child that may give up root, for the tests that need a process of their
// own (file size limits, permissions that root would ignore).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../another_user.h"

namespace platform_test {

// The user and group a child takes when the tests run as root.
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

// Runs `body` in a forked child and returns its exit status, or -1 when it
// did not exit normally.  With `unprivileged`, a child of root first becomes
// nobody, so that permission bits hold for it.  The child ends with _exit:
// no gtest code runs there.
inline int run_in_child(const std::function<int()>& body, bool unprivileged)
{
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0)
                _exit(120);
        }
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where a child of run_in_child(..., true) will be able to work: owned by
// the user it becomes.
inline void hand_to_child(const std::string& path)
{
    if (another_user::root_can_become()) {
        ASSERT_EQ(chown(path.c_str(), nobody_uid, nobody_gid), 0) << path;
    }
}

// First in a test that needs run_in_child(..., true) to be held by the
// permission bits, or a file of that user's.
#define SKIP_WITHOUT_OTHER_USER()                                                                  \
    if (!another_user::root_without_it()) {                                                        \
    } else                                                                                         \
        GTEST_SKIP() << another_user::no_user_reason

inline std::string make_scratch_dir(const char* prefix)
{
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) return std::string();
    // Reachable by the unprivileged child.
    chmod(tmpl.c_str(), 0755);
    return tmpl;
}

inline void remove_tree(const std::string& path)
{
    if (path.empty()) return;
    std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

inline bool write_whole(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

inline bool read_whole(const std::string& path, std::string& bytes)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bytes.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return n == 0;
}

} // namespace platform_test
