// The walk resolves one component at a time on held directory
// descriptors, as the kernel does, so that each link met (in the
// directories on the way as well as at the end) is judged on the very link
// that is then followed: the link is held open (O_PATH) while its owner is
// looked at and its text read, and its target is resolved by the same walk
// and held before it is judged.  The part walked so far never holds a
// link, so ".." after it means the real parent.
#include "held_name.h"

#include "codepage.h"
#include "dos_name.h"
#include "host_path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int max_links = 40; // as the kernel's own limit

struct part {
    std::string text;
    bool dos; // typed by the user: matched without regard to case
};

struct walker {
    int links = 0;
    std::string reason;
    bool several = false;

    bool fail(int err)
    {
        reason = std::strerror(err);
        return false;
    }
};

unique_fd open_path(int at, const std::string& name, int extra = 0)
{
    int fd;
    do {
        fd = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | extra);
    } while (fd < 0 && errno == EINTR);
    return unique_fd(fd);
}

std::string joined(const std::string& dir, const std::string& name)
{
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool is_separator(char c, bool dos)
{
    return c == '/' || (dos && c == '\\');
}

// The components of `path` in order; `dos` separates at `\` as well.
std::vector<part> split(const std::string& path, bool dos)
{
    std::vector<part> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end], dos)) ++end;
        if (end > start) parts.push_back({path.substr(start, end - start), dos});
        start = end + 1;
    }
    return parts;
}

// A name that ends in a directory whatever it holds: a separator, "." or
// "..", or nothing but a start.
bool names_a_directory(const std::string& path, bool dos)
{
    if (path.empty() || is_separator(path.back(), dos)) return true;
    const std::vector<part> parts = split(path, dos);
    return parts.empty() || parts.back().text == "." || parts.back().text == "..";
}

bool start_at(const std::string& path, unique_fd& fd)
{
    fd = unique_fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd.valid();
}

bool read_link(int link_fd, std::string& target)
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlinkat(link_fd, "", buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool walk(walker& w, unique_fd at, std::string at_path, std::vector<part> parts, held_name& out);

// The link held as `link_fd`, named `link_path`, standing in `at`: its
// target resolved and held in `target`, if the rule lets it be followed.
bool follow(walker& w, int at, const std::string& at_path, int link_fd,
            const std::string& link_path, const struct stat& link_st, held_name& target)
{
    if (++w.links > max_links) return w.fail(ELOOP);
    std::string text;
    if (!read_link(link_fd, text)) return w.fail(errno);
    if (text.empty()) return w.fail(ENOENT);
    unique_fd start;
    std::string start_path;
    if (text[0] == '/') {
        start_path = "/";
        if (!start_at("/", start)) return w.fail(errno);
    } else {
        start_path = at_path;
        start = unique_fd(fcntl(at, F_DUPFD_CLOEXEC, 0));
        if (!start.valid()) return w.fail(errno);
    }
    const bool ends_in_directory = names_a_directory(text, false);
    if (!walk(w, std::move(start), start_path, split(text, false), target)) return false;
    if (ends_in_directory) {
        // "dir/" or "..": the walk stopped at the directory itself.
        target.found = true;
    }
    // The link's owner may lead us only where its own files are, unless it
    // is us or root; a link to nothing has no owner to match.
    if (link_st.st_uid == geteuid() || link_st.st_uid == 0) return true;
    struct stat st;
    if (target.found &&
        fstatat(target.dir.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_uid == link_st.st_uid) {
        target.owner = link_st.st_uid;
        return true;
    }
    w.reason = "the symbolic link " + link_path + " belongs to user " +
               std::to_string(link_st.st_uid) +
               ", who does not own the file it points to; it is not followed";
    return false;
}

// Resolves `parts` from the directory `at` to the directory that holds the
// last one and its name there.  With no parts, `out` names `at` itself as
// "." in it, found.
bool walk(walker& w, unique_fd at, std::string at_path, std::vector<part> parts, held_name& out)
{
    std::size_t i = 0;
    while (i < parts.size() && parts[i].text == ".") ++i;
    if (i == parts.size()) {
        out.dir = std::move(at);
        out.dir_path = at_path;
        out.name = ".";
        out.found = true;
        return true;
    }
    for (; i < parts.size(); ++i) {
        const part& p = parts[i];
        if (p.text == ".") continue;
        bool last = true;
        for (std::size_t j = i + 1; j < parts.size(); ++j)
            if (parts[j].text != ".") last = false;
        if (p.text == "..") {
            unique_fd up = open_path(at.get(), "..", O_DIRECTORY);
            if (!up.valid()) return w.fail(errno);
            at = std::move(up);
            at_path = directory_of(at_path);
            if (last) {
                out.dir = std::move(at);
                out.dir_path = at_path;
                out.name = ".";
                out.found = true;
                return true;
            }
            continue;
        }
        std::string name = p.text;
        unique_fd fd;
        if (p.dos) {
            // Typed by the user: the listing says under which name it is.
            const dos_entry entry = dos_find_entry(at.get(), name);
            if (entry.match == dos_match::several || entry.match == dos_match::unlisted) {
                w.several = entry.match == dos_match::several;
                w.reason = dos_entry_reason(entry, at_path, name);
                return false;
            }
            if (entry.match == dos_match::one) {
                name = entry.found;
                fd = open_path(at.get(), name);
            } else {
                errno = ENOENT;
            }
        } else {
            fd = open_path(at.get(), name);
        }
        if (!fd.valid()) {
            if (errno == ENOENT && last) {
                out.dir = std::move(at);
                out.dir_path = at_path;
                out.name = name;
                out.found = false;
                out.typed = p.dos;
                return true;
            }
            return w.fail(errno);
        }
        struct stat st;
        if (fstat(fd.get(), &st) != 0) return w.fail(errno);
        const std::string path = joined(at_path, name);
        if (S_ISLNK(st.st_mode)) {
            held_name target;
            if (!follow(w, at.get(), at_path, fd.get(), path, st, target)) return false;
            if (last) {
                out = std::move(target);
                return true;
            }
            if (!target.found) return w.fail(ENOENT);
            unique_fd next = open_path(target.dir.get(), target.name, O_DIRECTORY);
            if (!next.valid()) return w.fail(errno);
            if (target.owner != static_cast<uid_t>(-1)) {
                // Judged on its name: the directory held must be the one judged.
                struct stat now;
                if (fstat(next.get(), &now) != 0 || now.st_uid != target.owner)
                    return w.fail(ENOENT);
            }
            at = std::move(next);
            at_path = target.name == "." ? target.dir_path : joined(target.dir_path, target.name);
            continue;
        }
        if (last) {
            out.dir = std::move(at);
            out.dir_path = at_path;
            out.name = name;
            out.found = true;
            return true;
        }
        if (!S_ISDIR(st.st_mode)) return w.fail(ENOTDIR);
        at = std::move(fd);
        at_path = path;
    }
    return w.fail(ENOENT); // not reached: the last part returns
}

// Where a walk of `path` starts: the root, or the working directory.
bool start_of(const std::string& path, bool dos, unique_fd& fd, std::string& fd_path)
{
    if (!path.empty() && is_separator(path[0], dos)) {
        fd_path = "/";
        return start_at("/", fd);
    }
    fd_path = absolute_path(".");
    return start_at(".", fd);
}

bool directory_named(std::string& reason)
{
    reason = "it is a directory";
    return false;
}

} // namespace

bool hold_host_path(const std::string& host_path, held_name& place, std::string& reason)
{
    if (host_path.empty()) {
        reason = std::strerror(ENOENT);
        return false;
    }
    walker w;
    unique_fd start;
    std::string start_path;
    if (!start_of(host_path, false, start, start_path) ||
        !walk(w, std::move(start), start_path, split(host_path, false), place)) {
        reason = w.reason.empty() ? std::strerror(errno) : w.reason;
        return false;
    }
    if (names_a_directory(host_path, false) || place.name == ".") return directory_named(reason);
    return true;
}

bool hold_dos_name(const std::string& dos_name, held_name& place, std::string& reason)
{
    if (dos_name.empty()) {
        reason = std::strerror(ENOENT);
        return false;
    }
    if (dos_name.find('\0') != std::string::npos) {
        // The host would see only the part before it: a different file.
        reason = std::strerror(EINVAL);
        return false;
    }
    const std::string name = cp437::to_utf8(dos_name);
    walker w;
    unique_fd start;
    std::string start_path;
    std::vector<part> parts;
    const dos_drive drive = dos_name_drive(dos_name);
    if (drive.letter != 0) {
        if (drive.state == dos_drive_state::unmapped) {
            reason = std::strerror(ENOENT);
            return false;
        }
        // The drive's directory as the variable gives it, then the rest as
        // typed, so that "X:NAME" and "X:\NAME" both start there.
        if (!start_of(drive.value, false, start, start_path)) {
            reason = std::strerror(errno);
            return false;
        }
        parts = split(drive.value, false);
        for (part& p : split(name.substr(2), true)) parts.push_back(p);
    } else {
        if (!start_of(name, true, start, start_path)) {
            reason = std::strerror(errno);
            return false;
        }
        parts = split(name, true);
    }
    const bool ends_in_directory =
        names_a_directory(drive.letter != 0 ? name.substr(2) : name, true);
    if (!walk(w, std::move(start), start_path, parts, place)) {
        reason = w.reason.empty() ? std::strerror(errno) : w.reason;
        place.several = w.several;
        return false;
    }
    if (ends_in_directory || place.name == ".") return directory_named(reason);
    return true;
}

bool look_up_again(held_name& place, std::string& reason)
{
    if (!place.typed) return true;
    const dos_entry entry = dos_find_entry(place.dir.get(), place.name);
    switch (entry.match) {
    case dos_match::one:
        place.name = entry.found;
        place.typed = false;
        place.found = true;
        return true;
    case dos_match::none:
        return true;
    case dos_match::several:
    case dos_match::unlisted:
        break;
    }
    reason = dos_entry_reason(entry, place.dir_path, place.name);
    return false;
}

std::string held_path(const held_name& place)
{
    return joined(place.dir_path, place.name);
}
