// The save: the record goes to the configuration file, replacing it whole,
// and the sysop is shown how to write the batch file that starts the door.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "codepage.h"
#include "console.h"
#include "door_config.h"
#include "dos_file.h"
#include "dos_name.h"
#include "dos_text.h"
#include "drive_hints.h"
#include "file_lock.h"
#include "host_path.h"
#include "routines.h"
#include "run_end.h"
#include "safe_links.h"

// Under the directory's lock the file is read again and every line the
// sysop did not answer takes the file's line as it is now, so that what
// another program wrote since the load (nodefix's line 2, a second setup's
// save) is not undone.  `path` is the file itself, links resolved.  A file
// that cannot be opened for reading leaves the record as it stands; one
// that fails while being read fails the save.
static bool merge_current_file(const std::string& path, std::string& reason)
{
    int fd = open_existing_read(path);
    if (fd < 0) return true;
    std::vector<std::string> values;
    bool read_ok = read_config_values(fd, values);
    int read_errno = errno;
    close(fd);
    if (!read_ok) {
        reason = std::string("it could not be read again before writing (") +
                 std::strerror(read_errno) + ")";
        return false;
    }
    take_current_lines(values);
    return true;
}

namespace {

// The ending signal that stopped the wait for the lock.
int ending_signal = 0;

bool end_asked()
{
    ending_signal = con_ending_pending();
    return ending_signal != 0;
}

// The lock for the save, on the file `path` names (links resolved).  A
// file system that cannot lock at all is told of and the save goes on;
// Ctrl-C or an ending signal meanwhile ends the run, nothing written.
bool lock_for_save(const std::string& path, config_lock& lock, std::string& reason)
{
    std::string why;
    lock_outcome outcome = lock_config_path(path, end_asked, lock, why);
    if (outcome == lock_outcome::held) return true;
    if (outcome == lock_outcome::stopped) run_end_signal(ending_signal);
    // Messages name the directory whole: "." would tell a log nothing.
    const std::string sentence = lock_sentence(outcome, absolute_path(directory_of(path)), why);
    if (outcome == lock_outcome::no_locking) {
        tell_note("setup: " + sentence);
        return true;
    }
    reason = sentence;
    return false;
}

} // namespace

// The file is replaced whole or not at all: the old one stays intact until
// the new one is complete on disk.  The lock is held from the read of the
// current file to the rename, and given up on return.
static bool write_config_file(std::string& error)
{
    // The message names the file whole, so replace_file's own sentence,
    // which names its last part only, is not used.
    std::string host, resolved, reason, sentence;
    config_lock lock;
    if (!dos_host_path(config_name, host))
        reason = std::strerror(errno);
    else if (follow_links(host, resolved, reason) && lock_for_save(resolved, lock, reason) &&
             merge_current_file(resolved, reason) &&
             replace_file(host, dos_text_bytes(config_text()), sentence, &reason))
        return true;
    note_unusable_name(config_name);
    error = "cannot write " + name_in_message(config_name) + ": " + reason;
    return false;
}

// Nothing typed is lost: the lines the save would have written follow the
// message, for the sysop to put in place by hand.  Control characters,
// which only a file edited by hand can hold, show as '?'.
static void tell_unsaved_lines()
{
    std::fputs("setup: the file would have held these nine lines:\n", stderr);
    for (int i = 0; i < config_lines; ++i)
        std::fprintf(stderr, "%s\n",
                     shown_in_message(cp437::to_utf8(config_field_at(i).value)).c_str());
}

[[noreturn]] static void save_failed(const std::string& error)
{
    con_set_attr(0x84);
    con_print("ERROR!!");
    con_set_attr(0x0B);
    con_print("\nAn error has occured creating the data file");
    con_print("\nRe-run Setup program to try again.  If fails again,");
    con_print("look in file named SYSOP.DOC and create the file manually");
    con_shutdown();
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    tell_unsaved_lines();
    std::exit(1);
}

void save_config()
{
    con_print("\nCreating %s ...", config_name);
    std::string error;
    if (!write_config_file(error)) save_failed(error);
    run_mark_saved();
    con_set_attr(0x0B);
    con_print(" SUCCESS!\n");
    con_print("OK, now you need to create your batch file");
    con_print("\nto load the door.  Because of so much variation");
    con_print("\nyou will need to create this in a text editor.");
    con_print("\nThis is the kind of file you must create for all doors");
    con_print("\n An example file would go like this:\n");
    con_set_attr(0x09);
    con_print("\nCD \\PCB\\DOORS\\ALIAS\nALIAS %s", config_name);
    con_print("\nCD \\PCB\nBOARD");
    con_set_attr(0x0B);
    con_print("\n\nIf you use a non-standard IRQ you may specify it on the command line");
    con_print("\n  like this:  ALIAS %s 5", config_name);
    con_print("\nYou may play locally like this: ALIAS %s LOCAL", config_name);
    con_set_attr(0x09);
    con_print("\n\n           Hope you and your users enjoy CORVANE!");
    con_print("\n                        Press any key to exit");
    key_read();
    con_close();
}
