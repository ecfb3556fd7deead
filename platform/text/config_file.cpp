#include "config_file.h"

#include <cerrno>
#include <cstring>

bool read_config_lines(int fd, const std::vector<std::size_t>& keep, std::vector<dos_line>& lines,
                       std::string& reason)
{
    if (!read_dos_lines(fd, keep, lines, config_format::longest_line)) {
        reason = std::strerror(errno);
        return false;
    }
    if (!lines.empty() && lines.back().too_long) {
        reason = "line " + std::to_string(lines.size()) + " is longer than 1 MiB, too long to keep";
        return false;
    }
    return true;
}
