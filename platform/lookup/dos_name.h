// DOS file names on the host.
// A DOS name is code page 437 bytes; `\` and `/` both separate directories;
// "X:" at the start stands for the directory named by DOS_DRIVE_X.  Every
// component is matched without regard to case (a to z against A to Z) in
// the directory that holds it; a component that is not there is kept as
// given, so a missing file is created with the name as typed.  The look-up
// itself is hold_dos_name (held_name.h), once, on held directories; these
// are the questions it asks.
#pragma once
#include <string>
#include <utility>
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

// How a DOS program takes one part of a name (what stands between two
// separators, code page 437): DOS cuts the name before the dot to 8
// characters and the extension to 3, and drops a dot at the end.  A part
// that a DOS name cannot hold at all (a space, a second dot, nothing
// before the dot, a character that DOS does not allow in names) names
// nothing.  "." and ".." are taken as they are.
enum class dos_take {
    same,    // as typed
    changed, // as `taken`
    nothing, // names nothing; `why` says what is in the way
};

struct dos_part {
    dos_take take = dos_take::same;
    std::string taken; // same, changed: the part as DOS takes it
    // changed: "is longer than a DOS name" or "ends in a dot"; nothing:
    // "it holds a space", "it holds a second dot", "it has nothing before
    // its dot", "it holds the character +", "it holds a control character".
    std::string why;
};

dos_part dos_take_part(const std::string& part);

// The longest whole name, drive included (C:\...\ALIAS.OUT), that DOS
// opens: DOSBox says "path not found" (error 3) from one character more.
constexpr std::size_t dos_name_max = 81;

// The parts of `dos_name` after its drive letter, in order, each with what
// DOS makes of it; runs of separators part nothing.
std::vector<std::pair<std::string, dos_part>> dos_parts_taken(const std::string& dos_name);

// A name that starts at a separator without a drive letter: looked up from
// this host's root, which a DOS program reaches by no such name (it would
// start at the root of its own current drive).
bool dos_name_from_host_root(const std::string& dos_name);

// A part that DOS takes for one of its devices (CON, NUL, COM1...), the
// extension whatever it is: opened as a file's name it reads the device.
bool dos_device_name(const std::string& part);
