// The rebuilt text of alias.cfg: the lines read, with line 2 replaced.
// Kept apart from nodefix.cpp so that the fuzz target can run it on lines
// read from any file.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "config_file.h"
#include "dos_text.h"

namespace nodefix {

// The file's format is config_file.h's.
constexpr std::size_t config_lines = config_format::line_count;
constexpr std::size_t drop_path_line = config_format::drop_path_line;

// Each kept line goes back as it was read, its newline only where it had
// one; line 2 is always written, even where the file was shorter.  A
// one-line file without a line end gets one, or line 2 would run into it.
inline std::string build_config(const std::vector<dos_line>& lines, const std::string& drop_path)
{
    std::string text;
    for (std::size_t i = 0; i < config_lines; ++i) {
        if (i == drop_path_line) {
            text += drop_path + "\n";
        } else if (i < lines.size()) {
            text += lines[i].text;
            if (lines[i].ended || i < drop_path_line) text += "\n";
        }
    }
    return text;
}

} // namespace nodefix
