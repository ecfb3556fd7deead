// nodefix: the node path updater.
//
// Run in the directory that holds alias.cfg, it puts the value of PCBDRIVE
// followed by the value of PCBDIR into line 2 of that file and writes
// lines 1 and 3 to 9 back byte for byte, each with or without its line end
// as it had one; whatever follows line 9 is dropped.  The file is written
// in DOS text form (CR LF) through the host layer's replacement, so that a
// run that fails leaves it exactly as it was.  The whole read, change and
// write is done under the file's lock (file_lock.h), so that a setup
// saving meanwhile neither loses its save nor undoes this line 2.
//
// Standard output carries the tool's own texts exactly: each begins with
// its newline and the output ends without one (a terminal gets a final line
// end, to keep the shell prompt off the last text).  The further reasons
// (unset variables, a file that cannot be replaced) go to standard error in
// plain words, so that a node script's log of standard output reads as
// always.  A reader of standard output that goes away takes no more text
// and the run goes on.
// Exit status: 0 when line 2 was replaced (a signal after that included),
// 1 on any failure, 2 for an unknown option.

#include "config_file.h"
#include "config_update.h"
#include "dos_file.h"
#include "dos_text.h"
#include "formatted.h"
#include "held_name.h"
#include "held_signals.h"
#include "host_path.h"
#include "rebuild.h"
#include "signal_mask.h"
#include "slow_calls.h"
#include "std_descriptors.h"
#include "write_all.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const config_name = "alias.cfg";

// The banner's three texts, written in one go.
const char* const banner_text = "\nNODEFIX - Environment Change, Utility for Brackwater doors to"
                                "\nChange line 2 of the alias.cfg file to the environment variables"
                                "\nPCBDRIVE & PCBDIR    Used for multi-node setups.";
// Followed by five BEL characters: the sysop hears that the node failed.
const char* const open_error_text =
    "\nERROR opening file ALIAS.CFG! Make sure it is in this dir!!%c%c%c%c%c";
const char* const progress_text = "\n\nChanging line 2 of alias.cfg to %s%s";

const char* const usage_text = "Usage: nodefix [-h | --help] [-V | --version]\n";
const char* const help_text =
    "Usage: nodefix [-h | --help] [-V | --version]\n"
    "\n"
    "Run in the directory that holds alias.cfg (found whatever the case of\n"
    "its name).  Line 2 of the file becomes the value of PCBDRIVE followed\n"
    "by the value of PCBDIR, exactly as they are set; lines 1 and 3 to 9 are\n"
    "written back as they were, and anything after line 9 is dropped.  The\n"
    "file is replaced whole, so a run that fails leaves it unchanged.\n"
    "Other arguments are not used; -- ends the options.\n"
    "\n"
    "Exit status: 0 when line 2 was replaced, 1 when anything failed,\n"
    "2 for an unknown option.\n";

using config_format::longest_drop_path;
using nodefix::build_config;
using nodefix::config_lines;
using nodefix::drop_path_line;

const char bel = 7;

// Standard output: once its reader has gone (EPIPE) nothing more is sent
// there; `mid_line` says a text went out since the last line end.
bool reader_gone = false;
bool mid_line = false;
// Line 2 is in the file, the ending signals held since: a write from now
// on may block on an output that does not drain, and a signal must still
// end the run then, as saved.
bool saved = false;

void before_a_write()
{
    if (saved) end_as_saved_on_signal();
}

void tell(const std::string& message)
{
    before_a_write();
    // Standard output ends without a newline; the message starts on a
    // line of its own where both go to the same console.
    const own_wait ours; // a reader's wait, not the server's
    if (write_all(2, "\nnodefix: " + message + "\n") && isatty(2)) mid_line = false;
}

// A run whose messages were lost must not have changed the file, so each
// text is written out and checked before the file is touched; a reader
// that went away is no loss, as it asked for nothing more.
bool say(const std::string& text)
{
    if (reader_gone || text.empty()) return true;
    before_a_write();
    const own_wait ours; // a reader's wait, not the server's
    if (write_all(1, text)) {
        mid_line = text.back() != '\n';
        return true;
    }
    if (errno == EPIPE) {
        reader_gone = true;
        return true;
    }
    tell(std::string("cannot write to standard output: ") + std::strerror(errno));
    return false;
}

// The end of every run that wrote its texts.
int finish(int status)
{
    if (mid_line && !reader_gone && isatty(1)) say("\n");
    return status;
}

// Both values make line 2 and the progress text.  A node script that sets
// only one of them has a fault; guessing the other would point the door at
// another node's drop files.
bool read_environment(const std::string& path, std::string& drive, std::string& dir)
{
    const char* drive_value = std::getenv("PCBDRIVE");
    const char* dir_value = std::getenv("PCBDIR");
    if (!drive_value || !dir_value) {
        const char* missing = drive_value ? "PCBDIR is"
                              : dir_value ? "PCBDRIVE is"
                                          : "PCBDRIVE and PCBDIR are";
        tell(std::string(missing) + " not set, so line 2 cannot be made; " + path +
             " is unchanged.");
        return false;
    }
    drive = drive_value;
    dir = dir_value;
    if (drive.size() + dir.size() > longest_drop_path) {
        tell("PCBDRIVE and PCBDIR together are " + std::to_string(drive.size() + dir.size()) +
             " characters long, more than the " + std::to_string(longest_drop_path) +
             " that line 2 can hold; " + path + " is unchanged.");
        return false;
    }
    // A line end in a value would split line 2 and push every later line
    // down; a Ctrl-Z would end the file's data inside line 2.
    if ((drive + dir).find_first_of("\r\n\x1a") != std::string::npos) {
        tell("PCBDRIVE or PCBDIR holds a line end or a Ctrl-Z, which line 2 cannot hold; " + path +
             " is unchanged.");
        return false;
    }
    return true;
}

// The first nine lines; the old line 2 is read past, not kept, since it
// is replaced whatever it holds.  A line longer than both programs read
// (config_file.h) is refused where the limit is met, not read on to its
// end.  Read under the lock, so a failure is not told here but given back
// in `failure`, for standard error once the lock is let go.
merge_end read_config(int fd, const std::string& path, std::vector<dos_line>& lines,
                      std::string& failure)
{
    std::vector<std::size_t> keep(config_lines, config_format::longest_line);
    keep[drop_path_line] = 0;
    std::string reason;
    if (read_config_lines(fd, keep, lines, reason)) return merge_end::merged;
    if (errno == ESTALE) return merge_end::stale; // opened again and read again, nothing told
    failure = "cannot read " + path + ": " + reason + "; it is unchanged.";
    return merge_end::refused;
}

// The file is not there, or cannot be opened: the tool's own error text,
// and where the file is there the reason on standard error.
int open_failed(const std::string& path, const std::string& reason,
                const char* opening = "for reading")
{
    if (!say(formatted(open_error_text, bel, bel, bel, bel, bel))) return 1;
    if (!reason.empty()) tell("cannot open " + path + " " + opening + ": " + reason + ".");
    return 1;
}

// The file as messages name it: its name where it is in this directory,
// else alias.cfg with the path of the file that the look-up reached (a
// link's target).
std::string shown_name(const held_name& place)
{
    const std::string path = held_path(place);
    if (place.dir.valid() && place.dir_path == absolute_path(".")) return place.name;
    return path.empty() ? config_name : std::string(config_name) + " (" + path + ")";
}

// What is settled before the lock is taken, so that a run refused for it
// creates nothing (the lock file included) and every text that can be
// known goes out before the lock, which is never held while the output
// may block: the file there and readable, the values of line 2, and the
// progress text.  -1 to go on, else the run's status.  What changes
// between here and the lock (the file removed, or made unreadable) is
// found again under it, where the file is opened, and told once the lock
// is let go.
int before_the_lock(const held_name& place, const std::string& path, std::string& line_two)
{
    std::string reason;
    if (!readable_held(place, reason)) {
        word_server_gone(reason);
        return open_failed(path, open_missing() ? "" : reason);
    }
    std::string drive, dir;
    if (!read_environment(path, drive, dir)) return 1;
    if (!say(formatted(progress_text, drive.c_str(), dir.c_str()))) return 1;
    line_two = drive + dir;
    return -1;
}

// The run proper, with the banner already out.  The file is found once;
// the lock is held from before it is read until after it is replaced, and
// nothing is written to standard output or error meanwhile.
int update()
{
    // A wait on a server is told from the look-up on.
    name_slow_calls("\nnodefix: ", config_name, nullptr);
    held_name place;
    std::string reason;
    if (!hold_dos_name(config_name, place, reason)) {
        word_server_gone(reason);
        return open_failed(shown_name(place), reason);
    }
    const std::string path = shown_name(place);
    if (!place.found) return open_failed(path, "");
    std::string line_two;
    int refused = -1;
    bool gone = false; // removed between the look-up and the lock
    update_hooks hooks;
    hooks.before_lock = [&] {
        refused = before_the_lock(place, path, line_two);
        return refused < 0;
    };
    const config_merge merge = [&](int current, std::string& bytes, std::string& failure) {
        if (current < 0) {
            gone = true;
            return merge_end::refused;
        }
        std::vector<dos_line> lines;
        const merge_end read = read_config(current, path, lines, failure);
        if (read == merge_end::merged) bytes = dos_text_bytes(build_config(lines, line_two));
        return read;
    };
    // Ending signals keep their default action: nothing is written while
    // the lock is awaited, so the run may end there at once.  Once the new
    // line 2 is in the file, a signal can no longer mean that nothing
    // changed: from then on they are held, and end the run at once with 0
    // where a later write blocks on an output that does not drain.
    hooks.hold_signals_once_saved = true;
    hooks.slow_prefix = "\nnodefix: ";
    hooks.slow_subject = path;
    const update_result result = update_config_file(place, merge, hooks);
    saved = result.end == update_end::written;
    if (refused >= 0) return refused;
    if (result.end == update_end::refused && !result.reason.empty()) tell(result.reason);
    if (!result.note.empty()) tell(result.note + ".");
    switch (result.end) {
    case update_end::written:
        return 0;
    case update_end::refused:
        return gone ? open_failed(path, "") : 1;
    case update_end::stopped: // the signal ends the run as the call returns
        return 1;
    case update_end::cannot_open:
        return open_failed(path, result.reason, result.opening);
    case update_end::cannot_lock:
        // A server gone away is told with what the file holds.
        if (result.server_gone) break;
        tell(result.reason + "; " + path + " is unchanged.");
        return 1;
    case update_end::cannot_write:
        break;
    }
    tell("Cannot write " + path + ": " + result.reason + ".");
    return 1;
}

int run()
{
    if (!say(banner_text)) return 1;
    return finish(update());
}

int answer_option(bool help)
{
    if (!say(help ? help_text : "nodefix " PROGRAM_VERSION "\n")) return 1;
    return 0;
}

// The ending signals end the run even where the caller blocked them.
void take_ending_signals()
{
    unblock_signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
}

} // namespace

int main(int argc, char** argv)
{
    take_ending_signals();
    // Without a standard error there is no way to say why nothing was done.
    if (!open_standard_descriptors()) return 1;
    // A reader that goes away must not end the run half way: its writes
    // fail with EPIPE instead, and the file is still updated.
    std::signal(SIGPIPE, SIG_IGN);

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) break;
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)
            return answer_option(true);
        if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0)
            return answer_option(false);
        if (arg[0] == '-') {
            write_all(2, std::string("nodefix: unknown option ") + arg + "\n" + usage_text);
            return 2;
        }
        // Any other argument is not used, as ever.
    }
    return run();
}
