// setup's messages for standard error: a line told at the right moment
// (tell_note), names and texts in the form messages show them, and why a
// DOS name cannot be used here.  A drive letter means something on this
// host only where DOS_DRIVE_X maps it to a directory.  Each drive met
// without one is told once a run, in a line of its own: at once in plain
// use, and after the terminal has been given back while setup holds one (a
// line written under the screen would be painted over).
#pragma once
#include <string>

#include "dos_name.h"
#include "held_name.h"

// Called wherever a DOS name could not be opened, created or written.  If
// its drive letter is the reason, the drive's line goes out as above,
// unless this run has told it already.
void note_unusable_name(const std::string& dos_name);

// What a DOS program makes of a name where that differs from what was
// typed (dos_name.h): the door is one, and under an emulator it opens the
// alias files and its configuration file by DOS's rules.  Each is told by
// tell_note, once for each answer it is called for.
//
// The alias path (the directory, as stored): a part that DOS cuts or
// cannot hold, or a path from the host's root, which the door does not
// reach by that name.
void note_door_path(const std::string& dos_path);
// The configuration file's name, for a file that is to be made: its last
// part where it is no DOS name, or the name of a DOS device.
void note_door_file_name(const std::string& dos_name);

// A line for standard error, without its line end: at once in plain use,
// after the terminal has been given back while setup holds one.
void tell_note(const std::string& line);

// The line for a drive, without its line end; empty when the drive is no
// reason (no drive letter, or one mapped to a directory).
std::string drive_hint(const dos_drive& drive);

// Text from the sysop or the file system as standard error shows it: a
// control character, which would steer the terminal, becomes '?'.
std::string shown_in_message(const std::string& utf8);

// A file as messages name it: the DOS name whole, in UTF-8, followed by
// the path of the file that its look-up reached (`place`, held or not;
// held_name.h) where that reads differently: "NODIR\X.CFG (./NODIR/X.CFG)".
// For a name typed relative to the working directory, a path under it is
// shown from it, starting with "./".  Control characters show as '?'.
std::string name_in_message(const std::string& dos_name, const held_name& place);
