// The save: the record goes to the configuration file, replacing it whole,
// and the sysop is shown how to write the batch file that starts the door.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "config_update.h"
#include "console.h"
#include "door_config.h"
#include "dos_text.h"
#include "messages.h"
#include "routines.h"
#include "run_end.h"
#include "save_way.h"
#include "slow_calls.h"

#include <unistd.h>

namespace {

// The ending signal that stopped the wait for the lock, or the save.
int ending_signal = 0;
// Set once the lock is granted.  From then on
// the display is not brought up to date: a terminal that does not drain
// (Ctrl-S) would keep the lock from every other program meanwhile.
bool lock_granted = false;

bool end_asked()
{
    ending_signal = lock_granted ? run_pending_end() : con_ending_pending();
    return ending_signal != 0;
}

// Under the lock the file is read again and every line the sysop did not
// answer takes the file's line as it is now, so that what another program
// wrote since the load (nodefix's line 2, a second setup's save) is not
// undone.  A file that is not there leaves the record as it stands; one
// that fails while being read fails the save.
merge_end merge_current_file(int current, std::string& bytes, std::string& reason)
{
    if (current >= 0) {
        std::vector<std::string> values;
        std::string why;
        if (!read_config_values(current, values, why)) {
            if (errno == ESTALE) return merge_end::stale;
            reason = "it could not be read again before writing (" + why + ")";
            return merge_end::refused;
        }
        take_current_lines(values);
    }
    bytes = dos_text_bytes(config_text());
    return merge_end::merged;
}

// A call that keeps the run waiting on a server is told on standard
// error, never on the screen: while setup holds the terminal, once it is
// given back.
void told_after_the_run(const std::string& line)
{
    tell_note(line);
}

void (*told_slow_calls())(const std::string&)
{
    return con_holds_terminal() && isatty(STDERR_FILENO) ? told_after_the_run : nullptr;
}

// The file that was loaded (or tested, on a first run) is replaced whole
// or not at all: the old one stays intact until the new one is complete on
// disk.  An ending signal that comes before the new file is in place ends
// the run with nothing written.
bool write_config_file(std::string& error)
{
    update_result result;
    // A name that never met the name test (a caller of its own) is looked
    // up here, once.
    if (!config_file.dir.valid()) name_calls_on_server(config_name);
    if (config_file.dir.valid() || hold_dos_name(config_name, config_file, result.reason)) {
        update_hooks hooks;
        hooks.stop = end_asked;
        hooks.granted = [] { lock_granted = true; };
        hooks.slow_prefix = "setup: ";
        hooks.slow_subject = name_in_message(config_name, config_file);
        hooks.tell_slow_later = told_slow_calls();
        result = update_config_file(config_file, merge_current_file, hooks);
        lock_granted = false;
        // A file system that cannot lock is told of; the save went on.
        if (!result.note.empty()) tell_note("setup: " + result.note);
        if (result.end == update_end::written) return true;
        if (result.end == update_end::stopped)
            run_end_signal(result.signal != 0 ? result.signal : ending_signal);
    }
    note_unusable_name(config_name);
    error = "cannot write " + name_in_message(config_name, config_file) + ": " + result.reason;
    return false;
}

// Nothing typed is lost: the lines the save would have written follow the
// message, for the sysop to put in place by hand.  Control characters,
// which only a file edited by hand can hold, show as '?'.
std::string unsaved_lines()
{
    std::string text = "setup: the file would have held these nine lines:";
    for (int i = 0; i < config_lines; ++i)
        text += "\n" + shown_in_message(cp437::to_utf8(config_field_at(i).value));
    return text;
}

[[noreturn]] void save_failed(const std::string& error)
{
    con_set_attr(0x84);
    con_print("ERROR!!");
    con_set_attr(0x0B);
    con_print("\nAn error has occured creating the data file");
    con_print("\nRe-run Setup program to try again.  If fails again,");
    con_print("look in file named SYSOP.DOC and create the file manually");
    run_fail("setup: " + error + "\n" + unsaved_lines());
}

} // namespace

void watch_calls_on_server(const held_name& place)
{
    if (waits_on_server(look_at_place(place.dir.get())))
        watch_slow_calls("setup: ", name_in_message(config_name, place), told_slow_calls());
}

void name_calls_on_server(const std::string& dos_name)
{
    name_slow_calls("setup: ", shown_in_message(cp437::to_utf8(dos_name)), told_slow_calls());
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
