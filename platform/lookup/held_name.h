// A file name looked up once.
// The name is resolved one component at a time on directory descriptors
// that stay open, so that every later step (reading, locking, the
// temporary file, the rename, the in-place rewrite) works on the directory
// that was found and on the file's name in it, never on the path again:
// no other user can swap a directory or a link on the way in between.
// A symbolic link met on the way is followed only if it belongs to the
// user running the program, to root, or to the owner of the file it
// points to, wherever it stands; so a link that a BBS user plants where
// root runs a tool (alias.cfg -> /etc/shadow) is refused rather than read
// or written through.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "unique_fd.h"

// A directory on the way that a typed part found by the DOS rule
// (without regard to case), with the directory that holds it.
struct dos_step {
    unique_fd in;        // the directory it was found in (O_PATH)
    std::string in_path; // that directory's path, for messages
    std::string typed;   // the part as it was looked for
};

struct held_name {
    unique_fd dir;        // the directory that holds the file (O_PATH)
    std::string name;     // the file's name in it: one component, links resolved
    std::string dir_path; // that directory as a path from the root, for messages only
    bool found = false;   // something of that name was there when looked up
    // Not found, and the name is a DOS name's as typed: a file that appears
    // later under the name in another case is the one it names.
    bool as_typed = false;
    // Where another user's link led here: the owner the file must have
    // whenever it is opened again by its name, or -1.
    uid_t owner = static_cast<uid_t>(-1);
    // The directories on the way found by the DOS rule, in order: looked
    // up again at the save, so that a twin made since (PCB beside pcb) is
    // not passed over.
    std::vector<dos_step> dos_steps;
    // After a failed look-up, for messages: the path as far as it was
    // found, then the rest of the name as given ("" where it began
    // nowhere: an unmapped drive), and whether the reason is more than
    // one entry that matched a component.
    std::string reached;
    bool several = false;
};

// A host path (UTF-8, components as they stand).  A missing last
// component is no failure: `place` then names the file to be made.
// False with `reason` in plain words: strerror's text ("No such file or
// directory" for a missing directory on the way, "Too many levels of
// symbolic links"), "it is a directory" for a name that ends in a
// directory or a separator, or "the symbolic link LINK belongs to user N, who does not
// own the file it points to; it is not followed".
bool hold_host_path(const std::string& host_path, held_name& place, std::string& reason);

// A DOS name (code page 437), by the rules of dos_name.h: components
// matched without regard to case, a last one not there kept as typed,
// links met resolved as above (their targets are host paths).  False with
// `reason` also for a component that matches more than one entry
// (`several` set), a directory that cannot be listed where the name is not
// there exactly, an empty name, an unmapped drive ("No such file or
// directory") and a NUL byte ("Invalid argument").
bool hold_dos_name(const std::string& dos_name, held_name& place, std::string& reason);

// A DOS name as a DOS program (the door, under an emulator) would take
// it: each part typed after the drive letter, or from the working
// directory, is first taken as DOS takes it (dos_take_part: cut to 8 and
// 3 characters; a part that DOS names cannot hold names nothing: false,
// with `reason` "MY DIR cannot be a DOS name (it holds a space)").  A
// name from the host's root (dos_name_from_host_root) is a host path: as
// hold_dos_name.
bool hold_door_name(const std::string& dos_name, held_name& place, std::string& reason);

// The name looked up again on its held directories by the same rule: a
// directory on the way that a twin has been made beside since (PCB beside
// pcb) is refused, and a name that was not there when looked up
// (`as_typed`) is looked for again: a file made meanwhile in another case
// is the one it names from then on.  False with `reason` where a part
// matches more than one entry now, or the file's directory cannot be
// listed.
bool look_up_again(held_name& place, std::string& reason);

// The held file's path, for messages only: after a failed look-up, the
// path it reached (`reached`).
std::string held_path(const held_name& place);
