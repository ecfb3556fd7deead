// DOS file names on the host.
// A DOS name is code page 437 bytes; `\` and `/` both separate directories;
// "X:" at the start stands for the directory named by DOS_DRIVE_X.  Every
// component is looked up without regard to case (a to z against A to Z) in
// the directory that holds it, an exact match preferred; a component that
// is not there is kept as given, so a missing file is created with the name
// as typed.
#pragma once
#include <string>
#include <vector>

// Host path (UTF-8) for a DOS name, as messages show it; the files
// themselves are found once, on held directories, by hold_dos_name
// (held_name.h), which matches each component by dos_find_entry below as
// this does.  Returns false, with errno set, when the
// name is empty (ENOENT), names a drive whose DOS_DRIVE_X is unset or empty
// (ENOENT), or holds a NUL byte (EINVAL: the host would see another name).
// Finding the path says nothing about whether the file exists.
// Details: the host path uses `/`; runs of separators count as one; a
// trailing separator is kept.  "X:NAME" and "X:\NAME" both start at the
// drive's directory, whose value is used as it stands.  "." and ".." are
// kept as they are.  Where several entries match without regard to case and
// none exactly, the first in byte order is taken, so the answer does not
// depend on the directory's order.  A directory that cannot be read finds
// nothing, and from the first component not found on, the rest of the name
// is kept as given.
bool dos_host_path(const std::string& dos_name, std::string& host_path);

// What a DOS component finds in the directory open as `dir_fd` (O_PATH
// will do): every entry equal to it without regard to case (a link counts
// as there), an exact one among them.  DOS could not have held two such
// entries, and taking one of them would let two programs edit different
// files, so more than one is refused, never chosen from.  Where the
// directory cannot be listed, only an entry of exactly that spelling can
// be found.
enum class dos_match {
    one,      // `found` names it
    none,     // nothing of that name in any case
    several,  // `matches` names every match, in byte order
    unlisted, // no listing (`error`), and no entry of exactly that spelling
};

struct dos_entry {
    dos_match match = dos_match::none;
    std::string found;
    std::vector<std::string> matches;
    int error = 0;
};

dos_entry dos_find_entry(int dir_fd, const std::string& component);

// Why `component` cannot be used in the directory `dir_path` for the
// answers several and unlisted, in plain words.
std::string dos_entry_reason(const dos_entry& entry, const std::string& dir_path,
                             const std::string& component);

// What the drive letter at the start of a DOS name stands for on this host,
// so that a name which cannot be used can be told apart from one whose
// drive is the reason.
enum class dos_drive_state {
    none,          // the name has no drive letter
    mapped,        // DOS_DRIVE_X names a directory
    unmapped,      // DOS_DRIVE_X is unset or empty
    not_directory, // DOS_DRIVE_X names something that is not a directory
};

struct dos_drive {
    dos_drive_state state = dos_drive_state::none;
    char letter = 0;      // 'A' to 'Z' (upper case whatever was typed)
    std::string variable; // "DOS_DRIVE_C"
    std::string value;    // the variable's value as it stands
    int error = 0;        // not_directory: ENOENT (nothing there), ENOTDIR
                          // (a file or the like), or why it could not be looked at
};

// The drive of `dos_name` and what its variable names now.
dos_drive dos_name_drive(const std::string& dos_name);
