// The door configuration file, as both programs read it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "dos_text.h"

namespace config_format {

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
