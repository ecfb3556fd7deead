// A tmpfs of a test's own, for a test that needs a file system full or
// short of room: mounted in a private mount namespace of a forked child,
// so nothing of it reaches the rest of the machine.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files.h"

namespace private_tmpfs {

// The status of a child that found no such file system here; the reason,
// the step that failed with its error, is in `report`/why.
constexpr int unavailable = 77;

inline int cannot(const std::string& report, const std::string& step)
{
    const std::string why = step + ": " + std::strerror(errno);
    try {
        write_file(report + "/why", why);
    } catch (const std::exception&) {
    }
    return unavailable;
}

// In the child: its own mount namespace, with a tmpfs of `options` on
// `dir`.  0, or `unavailable` with the reason in `report`/why.
inline int mount_on(const std::string& dir, const char* options, const std::string& report)
{
    if (unshare(CLONE_NEWNS) != 0) return cannot(report, "unshare -m");
    // A chroot's root that is no mount point cannot be made private.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return cannot(report, "making / private");
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0)
        return cannot(report, "mounting a tmpfs");
    return 0;
}

// In the test, after the child ended with `unavailable`: the reason.
inline std::string why_unavailable(const std::string& report)
{
    try {
        return read_file(report + "/why");
    } catch (const std::exception&) {
        return "no reason given";
    }
}

} // namespace private_tmpfs
