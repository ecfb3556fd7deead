// The door configuration file, as both programs read and write it: nine
// text lines in DOS form (CR LF, dos_text.h), one value a line, in this
// order; nothing after line 9 is read or kept.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "dos_text.h"

namespace config_format {

constexpr int line_count = 9;

// What each line holds (line 1 first), and the most of it that setup
// keeps: a longer line, which only a file edited by hand has, is cut there
// on loading.
struct line_rule {
    const char* holds;
    std::size_t longest;
};
constexpr line_rule lines[line_count] = {
    {"the kind of drop file the BBS writes (GAP, PCB)", 19},
    {"the directory of the drop files; nodefix writes it from PCBDRIVE and PCBDIR", 80},
    {"the BBS name", 80},
    {"the sysop's first and last name", 80},
    {"the locked baud rate, 0 for none", 10},
    {"reserved: never shown or asked, kept as it is, empty in a new file", 50},
    {"the BBS's Internet domain", 80},
    {"the number of incoming aliases a user may have, 1 to 10", 4},
    {"the directory of the alias files ALIAS.IN and ALIAS.OUT", 80},
};

constexpr int drop_path_line = 1;             // line 2
constexpr std::size_t longest_drop_path = 78; // what nodefix puts there

// No line of a configuration file comes near this: a longer one (a file
// that is no configuration, a huge sparse line) is refused by both
// programs where the limit is met, rather than read to its end.
constexpr std::size_t longest_line = std::size_t{1024} * 1024;

} // namespace config_format

// The first nine lines of an open configuration file, line i keeping at
// most keep[i] bytes (dos_text.h's read).  False with `reason` in plain
// words where the read fails (strerror's text) or a line is longer than
// config_format::longest_line ("line N is longer than 1 MiB, too long to
// keep"; the read stops where the limit is met).
bool read_config_lines(int fd, const std::vector<std::size_t>& keep, std::vector<dos_line>& lines,
                       std::string& reason);
