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
// that the answer does not depend on the order the listing gives them in.
// False with `error` where the directory cannot be listed to its end.
bool list_matches(int dir_fd, const std::string& component, std::vector<std::string>& matches,
                  int& error)
{
    unique_fd list_fd = open_in_held(dir_fd, ".", O_RDONLY | O_DIRECTORY);
    if (!list_fd.valid()) {
        error = errno;
        return false;
    }
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t n = getdents64(list_fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A directory removed since it was looked up lists as empty
        // (ENOENT), as readdir gives it.
        if (n <= 0) {
            error = n < 0 && errno != ENOENT ? errno : 0;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const dirent64* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (same_but_case(e->d_name, component)) matches.emplace_back(e->d_name);
        }
    }
    std::sort(matches.begin(), matches.end());
    return error == 0;
}

// The listing of a large directory costs far more than asking for each
// spelling of the name in two cases: at most this many spellings are
// asked, and only where the directory is at least this large (its size,
// in bytes of entries, for each spelling).
constexpr int most_letters_asked = 12;
constexpr off_t bytes_for_each_spelling = 256;
constexpr off_t smallest_asked = 65536;

// The letters of `component` that have another case.
std::vector<std::size_t> cased_letters(const std::string& component)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) at.push_back(i);
    }
    return at;
}

// The matches of `component` found by asking for each of its spellings,
// where the directory is large enough for that to cost less than its
// listing, and can be listed (a directory that cannot be keeps its own
// rule, below).  False where the listing is to be read after all: a small
// directory, or one that gives two spellings the same entry (a directory
// that ignores case finds every spelling, and only the listing then tells
// the entries apart).
bool ask_each_spelling(int dir_fd, const std::string& component, std::vector<std::string>& matches)
{
    const std::vector<std::size_t> letters = cased_letters(component);
    if (letters.size() > static_cast<std::size_t>(most_letters_asked)) return false;
    const off_t spellings = off_t{1} << letters.size();
    struct stat dir {};
    if (fstat(dir_fd, &dir) != 0 || dir.st_size < smallest_asked ||
        dir.st_size < spellings * bytes_for_each_spelling ||
        faccessat(dir_fd, ".", R_OK, AT_EACCESS) != 0)
        return false;
    std::vector<struct stat> found;
    std::string name = component;
    for (off_t mask = 0; mask < spellings; ++mask) {
        for (std::size_t j = 0; j < letters.size(); ++j) {
            const char lower = ascii_lower(component[letters[j]]);
            name[letters[j]] = (mask >> j & 1) != 0 ? static_cast<char>(lower - 'a' + 'A') : lower;
        }
        struct stat st {};
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        for (const struct stat& other : found)
            if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) return false;
        found.push_back(st);
        matches.push_back(name);
    }
    std::sort(matches.begin(), matches.end());
    return true;
}

} // namespace

// DOS could not have held two entries that differ only in case, and
// taking one of them would let two programs edit different files.
dos_entry dos_find_entry(int dir_fd, const std::string& component)
{
    dos_entry entry;
    const bool asked = ask_each_spelling(dir_fd, component, entry.matches);
    if (!asked) entry.matches.clear();
    if (!asked && !list_matches(dir_fd, component, entry.matches, entry.error)) {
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

dos_drive dos_name_drive(const std::string& dos_name, bool look_at_directory)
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
    struct stat st {};
    if (look_at_directory && stat(value, &st) != 0) {
        d.state = dos_drive_state::not_directory;
        d.error = errno;
    } else if (look_at_directory && !S_ISDIR(st.st_mode)) {
        d.state = dos_drive_state::not_directory;
        d.error = ENOTDIR;
    } else {
        d.state = dos_drive_state::mapped;
    }
    return d;
}
