// nodefix: the node path updater.
//
// Run in the directory that holds alias.cfg, it puts the value of PCBDRIVE
// followed by the value of PCBDIR into line 2 of that file and writes
// lines 1 and 3 to 9 back byte for byte, each with or without its line end
// as it had one; whatever follows line 9 is dropped.  The file is written
// in DOS text form (CR LF) and replaced whole, never rewritten in place, so
// that a run that fails leaves it exactly as it was.
//
// Standard output carries the tool's own texts exactly: each begins with
// its newline and the output ends without one.  The further reasons (unset
// variables, a file that cannot be replaced) go to standard error in plain
// words, so that a node script's log of standard output reads as always.
// Exit status: 0 when line 2 was replaced, 1 on any failure.

#include "atomic_file.h"
#include "dos_file.h"
#include "dos_name.h"
#include "dos_text.h"
#include "rebuild.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const config_name = "alias.cfg";

const char* const banner_lines[] = {
    "\nNODEFIX - Environment Change, Utility for Brackwater doors to",
    "\nChange line 2 of the alias.cfg file to the environment variables",
    "\nPCBDRIVE & PCBDIR    Used for multi-node setups.",
};
// Followed by five BEL characters: the sysop hears that the node failed.
const char* const open_error_text =
    "\nERROR opening file ALIAS.CFG! Make sure it is in this dir!!%c%c%c%c%c";
const char* const progress_text = "\n\nChanging line 2 of alias.cfg to %s%s";

const char* const help_text =
    "Usage: nodefix [--help | --version]\n"
    "\n"
    "Run in the directory that holds alias.cfg (found whatever the case of\n"
    "its name).  Line 2 of the file becomes the value of PCBDRIVE followed\n"
    "by the value of PCBDIR, exactly as they are set; lines 1 and 3 to 9 are\n"
    "written back as they were, and anything after line 9 is dropped.  The\n"
    "file is replaced whole, so a run that fails leaves it unchanged.\n"
    "\n"
    "Exit status: 0 when line 2 was replaced, 1 when anything failed.\n";

using nodefix::build_config;
using nodefix::config_lines;
using nodefix::drop_path_line;
const std::size_t longest_drop_path = 78;
// Lines are kept whole; the cap only bounds memory on a file that is no
// configuration at all, such as a huge file without a line end.
const std::size_t longest_kept_line = 1024 * 1024;

const char bel = 7;

void write_banner() {
    for (const char* line : banner_lines) std::fputs(line, stdout);
}

void tell(const std::string& message) {
    // Standard output ends without a newline; the message starts on a
    // line of its own where both go to the same console.
    std::fprintf(stderr, "\nnodefix: %s\n", message.c_str());
}

// A run whose messages were lost must not have changed the file, so the
// output is flushed and checked before the file is touched.
bool flush_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    tell(std::string("cannot write to standard output: ") +
         std::strerror(errno));
    return false;
}

// Mode "r", for a regular file only: a FIFO or a device of that name must
// neither hold up the node's start-up nor be taken for the file.
int open_for_reading(const std::string& path, bool& missing,
                     std::string& reason) {
    int fd = open_existing_read(path);
    if (fd < 0) {
        missing = errno == ENOENT;
        reason = errno == EISDIR   ? "it is a directory"
                 : errno == EINVAL ? "it is not a regular file"
                                   : std::strerror(errno);
    }
    return fd;
}

// Both values make line 2 and the progress text.  A node script that sets
// only one of them has a fault; guessing the other would point the door at
// another node's drop files.
bool read_environment(const std::string& path, std::string& drive,
                      std::string& dir) {
    const char* drive_value = std::getenv("PCBDRIVE");
    const char* dir_value = std::getenv("PCBDIR");
    const char* missing = !drive_value && !dir_value ? "PCBDRIVE and PCBDIR are"
                          : !drive_value           ? "PCBDRIVE is"
                          : !dir_value             ? "PCBDIR is"
                                                   : nullptr;
    if (missing) {
        tell(std::string(missing) + " not set, so line 2 cannot be made; " +
             path + " is unchanged.");
        return false;
    }
    drive = drive_value;
    dir = dir_value;
    if (drive.size() + dir.size() > longest_drop_path) {
        tell("PCBDRIVE and PCBDIR together are " +
             std::to_string(drive.size() + dir.size()) +
             " characters long, more than the " +
             std::to_string(longest_drop_path) + " that line 2 can hold; " +
             path + " is unchanged.");
        return false;
    }
    // A line end in a value would split line 2 and push every later line
    // down; a Ctrl-Z would end the file's data inside line 2.
    if ((drive + dir).find_first_of("\r\n\x1a") != std::string::npos) {
        tell("PCBDRIVE or PCBDIR holds a line end or a Ctrl-Z, which line 2 cannot hold; " +
             path + " is unchanged.");
        return false;
    }
    return true;
}

// The first nine lines; the old line 2 is read past, not kept, since it
// is replaced whatever it holds.
bool read_config(int fd, const std::string& path,
                 std::vector<dos_line>& lines) {
    std::vector<std::size_t> keep(config_lines, longest_kept_line);
    keep[drop_path_line] = 0;
    bool read_ok = read_dos_lines(fd, keep, lines);
    int read_errno = errno;
    bool close_ok = close(fd) == 0;
    if (!read_ok || !close_ok) {
        tell("cannot read " + path + ": " +
             std::strerror(read_ok ? errno : read_errno) + "; it is unchanged.");
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != drop_path_line && lines[i].cut) {
            tell("line " + std::to_string(i + 1) + " of " + path +
                 " is longer than 1 MiB, too long to keep; it is unchanged.");
            return false;
        }
    }
    return true;
}

// The replacement needs a temporary file beside the old one.  Where the
// directory allows none, the host layer would rewrite the file in place,
// and a run cut short there would leave half a configuration; a node's
// file is better left as it was.
bool directory_takes_new_file(const std::string& path) {
    char* target = realpath(path.c_str(), nullptr);
    if (!target) {
        tell("cannot find " + path + ": " + std::strerror(errno) +
             "; it is unchanged.");
        return false;
    }
    std::string dir(target);
    std::free(target);
    dir.erase(dir.find_last_of('/') + 1);
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        tell("cannot replace " + path + ": no new file can be made in " +
             dir + " (" + std::strerror(errno) + "); it is unchanged.");
        return false;
    }
    return true;
}

bool write_config(const std::string& path, const std::string& text) {
    if (!directory_takes_new_file(path)) return false;
    std::string error;
    if (!replace_file(path, dos_text_bytes(text), error)) {
        tell(error + ".");
        return false;
    }
    return true;
}

int answer_option(const char* option) {
    if (std::strcmp(option, "--help") == 0)
        std::fputs(help_text, stdout);
    else
        std::fputs("nodefix " PROGRAM_VERSION "\n", stdout);
    return flush_output() ? 0 : 1;
}

int run() {
    std::string path = config_name;
    std::string reason;
    bool missing = true;
    int fd = -1;
    if (dos_host_path(config_name, path)) {
        missing = false;
        fd = open_for_reading(path, missing, reason);
    }

    write_banner();
    if (fd < 0) {
        std::printf(open_error_text, bel, bel, bel, bel, bel);
        if (flush_output() && !missing)
            tell("cannot open " + path + " for reading: " + reason + ".");
        return 1;
    }
    if (!flush_output()) {
        close(fd);
        return 1;
    }

    std::string drive, dir;
    if (!read_environment(path, drive, dir)) {
        close(fd);
        return 1;
    }
    std::printf(progress_text, drive.c_str(), dir.c_str());
    if (!flush_output()) {
        close(fd);
        return 1;
    }

    std::vector<dos_line> lines;
    if (!read_config(fd, path, lines)) return 1;
    return write_config(path, build_config(lines, drive + dir)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "--version") == 0)
            return answer_option(argv[i]);
    }
    return run();
}
