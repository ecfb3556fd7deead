#include "file_attributes.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The value of one extended attribute; false with errno set.
bool get_attribute(int fd, const char* name, std::vector<char>& value)
{
    for (;;) {
        ssize_t n = fgetxattr(fd, name, nullptr, 0);
        if (n < 0) return false;
        value.resize(static_cast<std::size_t>(n));
        n = fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) // grown meanwhile: ask again
            return false;
    }
}

bool list_attributes(int fd, std::vector<char>& names)
{
    for (;;) {
        ssize_t n = flistxattr(fd, nullptr, 0);
        if (n < 0) return false;
        names.clear();
        if (n == 0) return true;
        names.resize(static_cast<std::size_t>(n));
        n = flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

bool unsupported(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP;
}

const char acl_name[] = "system.posix_acl_access";

// Who may read or change the file (ACLs, in system.*) and what users
// attached to it (user.*) must not change silently.  Security labels and
// the like are set by the system's own rules and are kept where it allows.
bool must_keep(const std::string& name)
{
    return name.compare(0, 5, "user.") == 0 || name.compare(0, 7, "system.") == 0;
}

} // namespace

void give_owner_where_allowed(int to, uid_t uid, gid_t gid)
{
    if (fchown(to, uid, gid) == 0) return;
    const int refused = fchown(to, static_cast<uid_t>(-1), gid); // the group, where ours to give
    (void)refused;
}

bool copy_attributes(int from, int to, std::string& reason)
{
    std::vector<char> names;
    if (!list_attributes(from, names)) {
        if (unsupported(errno)) return true; // nothing to keep
        reason =
            std::string("its extended attributes cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    bool had_acl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(&names[at]);
        at += name.size() + 1;
        if (name.empty()) continue;
        if (name == acl_name) had_acl = true;
        const bool required = must_keep(name);
        if (!get_attribute(from, name.c_str(), value)) {
            if (errno == ENODATA) // removed meanwhile
                continue;
            if (!required) continue;
            reason =
                "its extended attribute " + name + " cannot be read (" + std::strerror(errno) + ")";
            return false;
        }
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && required) {
            reason = "its extended attribute " + name + " cannot be set on a new file (" +
                     std::strerror(errno) + ")";
            return false;
        }
    }
    if (!had_acl && fremovexattr(to, acl_name) != 0 && errno != ENODATA && !unsupported(errno)) {
        reason = std::string("a new file's inherited access control list cannot be taken off (") +
                 std::strerror(errno) + ")";
        return false;
    }
    return true;
}
