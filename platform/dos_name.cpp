// DOS names to host paths.
// Rules: the name is code page 437 and becomes UTF-8 first; `\` and `/`
// separate, runs of them count as one, and the host path uses `/`.  A
// leading separator starts at the host root; "X:" starts at the directory
// that DOS_DRIVE_X names, whether a separator follows or not (there is no
// current directory per drive).  Each component is looked up in the
// directory found so far: "." and ".." as they are, then an entry of exactly
// that name, then the first entry, in byte order, that equals it with a to z
// and A to Z taken as the same.  A component not found is kept as given, and
// so is every one after it.  The value of DOS_DRIVE_X is a host path and is
// used as it stands.
#include "dos_name.h"

#include "ascii_case.h"
#include "codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

std::string joined(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The name under which `component` is found in `dir` ("" for the current
// directory), or "" when there is none or the directory cannot be read.
std::string look_up(const std::string& dir, const std::string& component)
{
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::string();
    const dos_entry entry = dos_find_entry(fd, component);
    close(fd);
    return entry.match == dos_match::one ? entry.found : std::string();
}

} // namespace

namespace {

// Every entry of the directory that `component` matches, in byte order, so
// that the answer does not depend on the order readdir lists them in.
// False with `error` where the directory cannot be listed to its end.
bool list_matches(int dir_fd, const std::string& component, std::vector<std::string>& matches,
                  int& error)
{
    const int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = list_fd < 0 ? nullptr : fdopendir(list_fd);
    if (d == nullptr) {
        error = errno;
        if (list_fd >= 0) close(list_fd);
        return false;
    }
    for (;;) {
        errno = 0;
        // cppcheck-suppress readdirCalled ; one stream, one thread: readdir is the safe call,
        // readdir_r is deprecated
        struct dirent* e = readdir(d);
        if (e == nullptr) {
            error = errno; // 0 at the end of the listing
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (same_but_case(e->d_name, component)) matches.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(matches.begin(), matches.end());
    return error == 0;
}

} // namespace

dos_entry dos_find_entry(int dir_fd, const std::string& component)
{
    dos_entry entry;
    if (!list_matches(dir_fd, component, entry.matches, entry.error)) {
        // A directory with search but no read permission: the exact
        // spelling is all that can be found there.
        entry.matches.clear();
        struct stat st;
        if (fstatat(dir_fd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.match = dos_match::one;
            entry.found = component;
        } else {
            // Not there as typed: the listing's failure is the reason.
            if (errno != ENOENT) entry.error = errno;
            entry.match = dos_match::unlisted;
        }
        return entry;
    }
    if (entry.matches.empty()) {
        entry.match = dos_match::none;
    } else if (entry.matches.size() == 1) {
        entry.match = dos_match::one;
        entry.found = entry.matches.front();
    } else {
        entry.match = dos_match::several;
    }
    return entry;
}

std::string dos_entry_reason(const dos_entry& entry, const std::string& dir_path,
                             const std::string& component)
{
    if (entry.match == dos_match::unlisted)
        return "the directory " + dir_path + " cannot be listed to look " + component +
               " up without regard to case: " + std::strerror(entry.error);
    std::string names;
    for (std::size_t i = 0; i < entry.matches.size(); ++i) {
        if (i > 0) names += i + 1 == entry.matches.size() ? " and " : ", ";
        names += entry.matches[i];
    }
    return component + " matches more than one entry of " + dir_path + " without regard to case (" +
           names + "), so it is not used; rename or remove all but one";
}

dos_drive dos_name_drive(const std::string& dos_name)
{
    dos_drive d;
    if (dos_name.size() < 2 || dos_name[1] != ':') return d;
    const char first = dos_name[0];
    if (first >= 'a' && first <= 'z')
        d.letter = static_cast<char>(first - 'a' + 'A');
    else if (first >= 'A' && first <= 'Z')
        d.letter = first;
    else
        return d;
    d.variable = std::string("DOS_DRIVE_") + d.letter;
    const char* value = std::getenv(d.variable.c_str());
    if (value == nullptr || *value == '\0') {
        d.state = dos_drive_state::unmapped;
        return d;
    }
    d.value = value;
    struct stat st;
    if (stat(value, &st) != 0) {
        d.state = dos_drive_state::not_directory;
        d.error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        d.state = dos_drive_state::not_directory;
        d.error = ENOTDIR;
    } else {
        d.state = dos_drive_state::mapped;
    }
    return d;
}

bool dos_host_path(const std::string& dos_name, std::string& host_path)
{
    if (dos_name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (dos_name.find('\0') != std::string::npos) {
        // The host would see only the part before it: a different file.
        errno = EINVAL;
        return false;
    }
    const std::string name = cp437::to_utf8(dos_name);

    std::string path;
    std::size_t pos = 0;
    const char first = name[0];
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (name.size() >= 2 && letter && name[1] == ':') {
        const char drive = static_cast<char>(first >= 'a' ? first - 'a' + 'A' : first);
        const std::string variable = std::string("DOS_DRIVE_") + drive;
        const char* value = std::getenv(variable.c_str());
        if (value == nullptr || *value == '\0') {
            errno = ENOENT;
            return false;
        }
        path = value;
        pos = 2;
    } else if (is_separator(first)) {
        path = "/";
    }

    bool searching = true; // false once a component has not been found
    bool trailing = false;
    while (pos < name.size()) {
        if (is_separator(name[pos])) {
            trailing = true;
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string component = name.substr(pos, end - pos);
        pos = end;
        trailing = false;

        if (searching && component != "." && component != "..") {
            std::string found = look_up(path, component);
            if (found.empty())
                searching = false;
            else
                component = found;
        }
        path = joined(path, component);
    }
    if (trailing && !path.empty() && path.back() != '/') path += '/';
    if (path.empty()) path = "."; // cannot happen for a name with a component; kept safe
    host_path = path;
    return true;
}
