// The walk resolves one component at a time, as the kernel does, so that
// each link met (in the directories on the way as well as at the end) is
// judged before it is followed.  The part walked so far never holds a
// link, so ".." after it means the real parent.
#include "safe_links.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int max_links = 40; // as the kernel's own limit

// The components of `path`, last first, so that the next one is at the back.
void push_components(const std::string& path, std::vector<std::string>& pending)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
}

bool read_link(const std::string& path, std::string& target)
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The link's owner may lead us only where its own files are, unless it is
// us or root; a link to nothing has no owner to match.
bool may_follow(const std::string& link, const struct stat& link_st)
{
    if (link_st.st_uid == geteuid() || link_st.st_uid == 0) return true;
    struct stat target;
    return stat(link.c_str(), &target) == 0 && target.st_uid == link_st.st_uid;
}

} // namespace

bool follow_links(const std::string& path, std::string& resolved, std::string& reason)
{
    if (path.empty()) {
        reason = std::strerror(ENOENT);
        return false;
    }
    std::vector<std::string> pending;
    push_components(path, pending);
    std::string current = path[0] == '/' ? "/" : "";
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        std::string candidate = current;
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        candidate += part;
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT && pending.empty()) {
                current = candidate; // the file to be made
                break;
            }
            reason = std::strerror(err);
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            current = candidate;
            continue;
        }
        if (++links > max_links) {
            reason = std::strerror(ELOOP);
            return false;
        }
        if (!may_follow(candidate, st)) {
            reason = "the symbolic link " + candidate + " belongs to user " +
                     std::to_string(st.st_uid) +
                     ", who does not own the file it points to; it is not followed";
            return false;
        }
        std::string target;
        if (!read_link(candidate, target)) {
            reason = std::strerror(errno);
            return false;
        }
        if (target.empty()) {
            reason = std::strerror(ENOENT);
            return false;
        }
        if (target[0] == '/') current = "/";
        push_components(target, pending);
    }
    resolved = current.empty() ? "." : current;
    return true;
}
