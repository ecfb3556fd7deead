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
#include <memory>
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
    // On the heap: on the stack it would take the rest of the run's calls
    // onto pages of their own.
    constexpr std::size_t buffer_size = 32768;
    const std::unique_ptr<char[]> storage(new char[buffer_size]);
    char* const buffer = storage.get();
    for (;;) {
        const ssize_t n = getdents64(list_fd.get(), buffer, buffer_size);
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
    if (!look_at_held(dir_fd, dir) || dir.st_size < smallest_asked ||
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

namespace {

// 'A' to 'Z' for a name that starts with a drive letter, else 0.
char drive_letter_of(const std::string& dos_name)
{
    if (dos_name.size() < 2 || dos_name[1] != ':') return 0;
    const char first = dos_name[0];
    if (first >= 'a' && first <= 'z') return static_cast<char>(first - 'a' + 'A');
    if (first >= 'A' && first <= 'Z') return first;
    return 0;
}

} // namespace

dos_drive dos_name_drive(const std::string& dos_name, bool look_at_directory)
{
    dos_drive d;
    d.letter = drive_letter_of(dos_name);
    if (d.letter == 0) return d;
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

namespace {

// Besides the separators and the control characters: what a DOS name may
// not hold.
bool refused_in_dos_names(char c)
{
    return std::strchr("\"*+,:;<=>?[]| ", c) != nullptr;
}

dos_part nothing(const std::string& why)
{
    dos_part p;
    p.take = dos_take::nothing;
    p.why = why;
    return p;
}

} // namespace

dos_part dos_take_part(const std::string& part)
{
    dos_part p;
    p.taken = part;
    if (part == "." || part == "..") return p;
    const std::size_t dot = part.find('.');
    for (std::size_t i = 0; i < part.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(part[i]);
        if (c < 0x20 || c == 0x7F) return nothing("it holds a control character");
        if (c == ' ') return nothing("it holds a space");
        if (c == '.' && i != dot) return nothing("it holds a second dot");
        if (refused_in_dos_names(part[i]))
            return nothing(std::string("it holds the character ") + part[i]);
    }
    if (dot == 0) return nothing("it has nothing before its dot");
    const std::string base = part.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : part.substr(dot + 1);
    p.taken = base.substr(0, 8);
    if (!extension.empty()) p.taken += "." + extension.substr(0, 3);
    if (p.taken == part) return p;
    p.take = dos_take::changed;
    p.why = base.size() > 8 || extension.size() > 3 ? "is longer than a DOS name" : "ends in a dot";
    return p;
}

std::vector<std::pair<std::string, dos_part>> dos_parts_taken(const std::string& dos_name)
{
    std::vector<std::pair<std::string, dos_part>> parts;
    std::size_t from = drive_letter_of(dos_name) != 0 ? 2 : 0;
    while (from <= dos_name.size()) {
        std::size_t end = dos_name.find_first_of("\\/", from);
        if (end == std::string::npos) end = dos_name.size();
        if (end > from) {
            std::string text = dos_name.substr(from, end - from);
            dos_part taken = dos_take_part(text);
            parts.emplace_back(std::move(text), std::move(taken));
        }
        from = end + 1;
    }
    return parts;
}

bool dos_name_from_host_root(const std::string& dos_name)
{
    return !dos_name.empty() && (dos_name[0] == '\\' || dos_name[0] == '/');
}

bool dos_device_name(const std::string& part)
{
    const std::string base = ascii_lower(part.substr(0, part.find('.')));
    for (const char* device : {"con", "prn", "aux", "nul", "clock$", "com1", "com2", "com3", "com4",
                               "lpt1", "lpt2", "lpt3"})
        if (base == device) return true;
    return false;
}
