// DOS file names on the host.
// A DOS name is code page 437 bytes; `\` and `/` both separate directories;
// "X:" at the start stands for the directory named by DOS_DRIVE_X.  Every
// component is matched without regard to case (a to z against A to Z) in
// the directory that holds it; a component that is not there is kept as
// given, so a missing file is created with the name as typed.  The look-up
// itself is hold_dos_name (held_name.h), once, on held directories; these
// are the two questions it asks.
#pragma once
#include <string>
#include <vector>

// What a DOS component finds in the directory open as `dir_fd` (O_PATH
// will do): every entry equal to it without regard to case (a link counts
// as there); more than one is refused, never chosen from.  Where the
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

// The drive of `dos_name` and what its variable names now.  Without
// `look_at_directory` a variable that is set counts as mapped, not looked
// at: the look-up that walks to it finds what it names.
dos_drive dos_name_drive(const std::string& dos_name, bool look_at_directory = true);
