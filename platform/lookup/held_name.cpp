// The walk resolves one component at a time on held directory
// descriptors, as the kernel does, so that each link met (in the
// directories on the way as well as at the end) is judged on the very link
// that is then followed: the link is held open (O_PATH) while its owner is
// looked at and its text read, and its target is resolved by the same walk
// and held before it is judged.  The part walked so far never holds a
// link, so ".." after it means the real parent.  Not openat2's RESOLVE_
// flags: they know neither the case-blind match nor the link-owner rule.
#include "held_name.h"

#include "codepage.h"
#include "dos_name.h"
#include "held_open.h"
#include "slow_calls.h"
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
    // Typed, and a DOS program would find nothing by it: why.
    std::string no_dos_name;
};

struct walker {
    int links = 0;
    std::string reason;
    bool several = false;
    std::vector<dos_step> dos_steps; // held_name's, as the walk finds them
    // Where the walk stood when it failed, then the rest of the name as
    // given: the path that messages show.  The first failure sets it (the
    // walk of a link's target runs inside the walk of the link's name).
    std::string reached;

    bool fail(int err)
    {
        reason = std::strerror(err);
        return false;
    }
};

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
        if (end > start) parts.push_back({path.substr(start, end - start), dos, ""});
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
    fd = open_in_held(AT_FDCWD, path, O_PATH | O_DIRECTORY);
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

// A directory held, with its path from the root.
struct position {
    unique_fd dir;
    std::string path;
};

bool walk(walker& w, position at, const std::vector<part>& parts, held_name& out);

// The link held as `link_fd`, named `link_path`, standing in `at`: its
// target resolved and held in `target`, if the rule lets it be followed.
bool follow(walker& w, const position& at, int link_fd, const std::string& link_path,
            const struct stat& link_st, held_name& target)
{
    if (++w.links > max_links) return w.fail(ELOOP);
    std::string text;
    if (!read_link(link_fd, text)) return w.fail(errno);
    if (text.empty()) return w.fail(ENOENT);
    position start;
    if (text[0] == '/') {
        start.path = "/";
        if (!start_at("/", start.dir)) return w.fail(errno);
    } else {
        start.path = at.path;
        start.dir = unique_fd(fcntl(at.dir.get(), F_DUPFD_CLOEXEC, 0));
        if (!start.dir.valid()) return w.fail(errno);
    }
    const bool ends_in_directory = names_a_directory(text, false);
    if (!walk(w, std::move(start), split(text, false), target)) return false;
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

// The walk ends in `at` itself or at `name` in it.
bool settle(position at, const std::string& name, bool found, bool as_typed, held_name& out)
{
    out.dir = std::move(at.dir);
    out.dir_path = at.path;
    out.name = name;
    out.found = found;
    out.as_typed = as_typed;
    return true;
}

// A failure at `path`, before parts[i]: what messages show as the path
// reached.
bool stopped(walker& w, const std::string& path, const std::vector<part>& parts, std::size_t i)
{
    if (w.reason.empty()) w.reason = std::strerror(errno);
    if (!w.reached.empty()) return false;
    w.reached = path;
    for (; i < parts.size(); ++i)
        if (parts[i].text != ".") w.reached = joined(w.reached, parts[i].text);
    return false;
}

// No part after parts[i] but ".".
bool is_last(const std::vector<part>& parts, std::size_t i)
{
    for (std::size_t j = i + 1; j < parts.size(); ++j)
        if (parts[j].text != ".") return false;
    return true;
}

// The entry of `at` held (O_PATH) as `fd` with its stat in `st`; a last
// part that is no link is only looked at, `fd` left closed, as nothing
// works on it but by its name.
bool hold_entry(const position& at, const std::string& name, bool last, unique_fd& fd,
                struct stat& st)
{
    if (last && fstatat(at.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(st.st_mode))
        return true;
    fd = open_in_held(at.dir.get(), name, O_PATH);
    return fd.valid() && look_at_held(fd.get(), st);
}

// The entry of `at` that `p` names, held as hold_entry holds it; its name
// there in `name`.  A part typed by the user is found by the DOS rule
// (dos_name.h, twins refused); any other is taken as it stands.  Not
// there: false with errno ENOENT and `w.reason` empty.
bool open_part(walker& w, const position& at, const part& p, bool last, std::string& name,
               unique_fd& fd, struct stat& st)
{
    name = p.text;
    if (!p.no_dos_name.empty()) {
        w.reason = name + " cannot be a DOS name (" + p.no_dos_name + ")";
        errno = ENOENT;
        return false;
    }
    if (!p.dos) return hold_entry(at, name, last, fd, st);
    const dos_entry entry = dos_find_entry(at.dir.get(), name);
    if (entry.match == dos_match::one) {
        name = entry.found;
        return hold_entry(at, name, last, fd, st);
    }
    if (entry.match != dos_match::none) {
        w.several = entry.match == dos_match::several;
        w.reason = dos_entry_reason(entry, at.path, name);
    }
    errno = ENOENT;
    return false;
}

// A link on the way (not the last part): `at` becomes the directory it
// leads to.
bool enter_link_directory(walker& w, position& at, const held_name& target)
{
    if (!target.found) return w.fail(ENOENT);
    unique_fd next = open_in_held(target.dir.get(), target.name, O_PATH | O_DIRECTORY);
    if (!next.valid()) return w.fail(errno);
    if (target.owner != static_cast<uid_t>(-1)) {
        // Judged on its name: the directory held must be the one judged.
        struct stat now;
        if (!look_at_held(next.get(), now) || now.st_uid != target.owner) return w.fail(ENOENT);
    }
    at.dir = std::move(next);
    at.path = held_path(target);
    return true;
}

// Resolves `parts` from the directory `at` to the directory that holds the
// last one and its name there.  With no parts, `out` names `at` itself as
// "." in it, found.
bool walk(walker& w, position at, const std::vector<part>& parts, held_name& out)
{
    std::size_t i = 0;
    while (i < parts.size() && parts[i].text == ".") ++i;
    if (i == parts.size()) return settle(std::move(at), ".", true, false, out);
    for (; i < parts.size(); ++i) {
        const part& p = parts[i];
        if (p.text == ".") continue;
        const bool last = is_last(parts, i);
        if (p.text == "..") {
            unique_fd up = open_in_held(at.dir.get(), "..", O_PATH | O_DIRECTORY);
            if (!up.valid()) return stopped(w, at.path, parts, i);
            at.dir = std::move(up);
            at.path = directory_of(at.path);
            if (last) return settle(std::move(at), ".", true, false, out);
            continue;
        }
        std::string name;
        unique_fd fd;
        struct stat st;
        if (!open_part(w, at, p, last, name, fd, st)) {
            if (errno == ENOENT && w.reason.empty() && last && !fd.valid())
                return settle(std::move(at), name, false, p.dos, out);
            // Found: from here on a failure names the entry found.
            if (fd.valid()) return stopped(w, joined(at.path, name), parts, i + 1);
            return stopped(w, at.path, parts, i);
        }
        // Found: from here on a failure names the entry found.
        const std::string path = joined(at.path, name);
        if (S_ISLNK(st.st_mode)) {
            held_name target;
            if (!follow(w, at, fd.get(), path, st, target)) return stopped(w, path, parts, i + 1);
            if (last) {
                out = std::move(target);
                return true;
            }
            position parent;
            if (p.dos) parent = {unique_fd(fcntl(at.dir.get(), F_DUPFD_CLOEXEC, 0)), at.path};
            if (!enter_link_directory(w, at, target)) return stopped(w, path, parts, i + 1);
            if (parent.dir.valid())
                w.dos_steps.push_back({std::move(parent.dir), parent.path, p.text});
            continue;
        }
        if (last) return settle(std::move(at), name, true, false, out);
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return stopped(w, path, parts, i + 1);
        }
        if (p.dos) w.dos_steps.push_back({std::move(at.dir), at.path, p.text});
        at.dir = std::move(fd);
        at.path = path;
    }
    return w.fail(ENOENT); // not reached: the last part returns
}

// Where a walk of `path` starts: the root, or the working directory.
bool start_of(const std::string& path, bool dos, position& at)
{
    const bool from_root = !path.empty() && is_separator(path[0], dos);
    at.path = from_root ? "/" : absolute_path(".");
    return start_at(from_root ? "/" : ".", at.dir);
}

// The walk of `parts` from `start`, and what a failure leaves for messages.
bool walk_from(position start, const std::vector<part>& parts, bool ends_in_directory,
               held_name& place, std::string& reason)
{
    walker w;
    if (!walk(w, std::move(start), parts, place)) {
        reason = w.reason.empty() ? std::strerror(errno) : w.reason;
        place = held_name();
        place.reached = w.reached;
        place.several = w.several;
        return false;
    }
    place.dos_steps = std::move(w.dos_steps);
    if (ends_in_directory || place.name == ".") {
        reason = "it is a directory";
        return false;
    }
    return true;
}

} // namespace

bool hold_host_path(const std::string& host_path, held_name& place, std::string& reason)
{
    const slow_call watched("a look-up of");
    position start;
    if (host_path.empty() || !start_of(host_path, false, start)) {
        reason = std::strerror(host_path.empty() ? ENOENT : errno);
        return false;
    }
    return walk_from(std::move(start), split(host_path, false), names_a_directory(host_path, false),
                     place, reason);
}

namespace {

// The typed parts of `dos_name` (code page 437) as a DOS program takes
// them, in the host's UTF-8.
std::vector<part> parts_as_dos_takes(const std::string& dos_name)
{
    std::vector<part> parts;
    for (const auto& typed : dos_parts_taken(dos_name)) {
        const dos_part& p = typed.second;
        if (p.take == dos_take::nothing)
            parts.push_back({cp437::to_utf8(typed.first), true, p.why});
        else
            parts.push_back({cp437::to_utf8(p.taken), true, ""});
    }
    return parts;
}

bool hold_typed_name(const std::string& dos_name, bool as_dos_takes, held_name& place,
                     std::string& reason)
{
    const slow_call watched("a look-up of");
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
    // The drive's directory is found by the walk itself, from its path.
    const dos_drive drive = dos_name_drive(dos_name, false);
    if (drive.state == dos_drive_state::unmapped) {
        reason = std::strerror(ENOENT);
        return false;
    }
    // After a drive letter, the drive's directory as the variable gives it,
    // then the rest as typed, so that "X:NAME" and "X:\NAME" both start there.
    const std::string& start_name = drive.letter != 0 ? drive.value : name;
    const std::string typed = drive.letter != 0 ? name.substr(2) : name;
    position start;
    if (!start_of(start_name, drive.letter == 0, start)) {
        reason = std::strerror(errno);
        place.reached = start_name;
        return false;
    }
    std::vector<part> parts;
    if (drive.letter != 0) parts = split(drive.value, false);
    for (part& p : as_dos_takes ? parts_as_dos_takes(dos_name) : split(typed, true))
        parts.push_back(std::move(p));
    return walk_from(std::move(start), parts, names_a_directory(typed, true), place, reason);
}

} // namespace

bool hold_dos_name(const std::string& dos_name, held_name& place, std::string& reason)
{
    return hold_typed_name(dos_name, false, place, reason);
}

bool hold_door_name(const std::string& dos_name, held_name& place, std::string& reason)
{
    return hold_typed_name(dos_name, !dos_name_from_host_root(dos_name), place, reason);
}

bool look_up_again(held_name& place, std::string& reason)
{
    const slow_call watched("a look-up of");
    for (const dos_step& step : place.dos_steps) {
        const dos_entry entry = dos_find_entry(step.in.get(), step.typed);
        if (entry.match != dos_match::several) continue;
        reason = dos_entry_reason(entry, step.in_path, step.typed);
        return false;
    }
    if (!place.as_typed) return true;
    const dos_entry entry = dos_find_entry(place.dir.get(), place.name);
    switch (entry.match) {
    case dos_match::one:
        place.name = entry.found;
        place.as_typed = false;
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
    if (!place.dir.valid()) return place.reached;
    return place.name == "." ? place.dir_path : joined(place.dir_path, place.name);
}
