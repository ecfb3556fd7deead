// The two parts of a DOS name that the look-up (held_name.cpp) asks
// here: which entries of a directory a component matches, and what the
// drive letter stands for.
#include "dos_name.h"

#include "ascii_case.h"
#include "held_open.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

// Every entry of the directory that `component` matches, in byte order, so
// that the answer does not depend on the order readdir lists them in.
// False with `error` where the directory cannot be listed to its end.
bool list_matches(int dir_fd, const std::string& component, std::vector<std::string>& matches,
                  int& error)
{
    unique_fd list_fd = open_in_held(dir_fd, ".", O_RDONLY | O_DIRECTORY);
    DIR* d = list_fd.valid() ? fdopendir(list_fd.get()) : nullptr;
    if (d == nullptr) {
        error = errno;
        return false;
    }
    list_fd.release(); // the stream's now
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

// DOS could not have held two entries that differ only in case, and
// taking one of them would let two programs edit different files.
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
