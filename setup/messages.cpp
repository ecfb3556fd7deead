// setup's messages for standard error; see messages.h.
#include "messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codepage.h"
#include "console.h"
#include "host_path.h"
#include "run_end.h"

namespace {

// Drives already told this run, by letter.
bool told[26];

// Standard output and error go to one file (`2>&1`, a terminal): a line on
// standard error then lands in the middle of the transcript's text.
bool output_and_error_shared()
{
    struct stat out, err;
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// A DOS part or name as messages show it.
std::string shown_dos(const std::string& cp437_text)
{
    return shown_in_message(cp437::to_utf8(cp437_text));
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

const char serves_on_linux[] = " (the name serves on Linux all the same)";

// The lines of note_door_path and note_door_file_name; empty where the
// door takes the name as typed.
std::string door_path_hint(const std::string& dos_path)
{
    if (dos_name_from_host_root(dos_path))
        return "setup: " + shown_dos(dos_path) +
               " starts at the root of this host: a door under DOS does not reach it by that "
               "name (give it with a drive letter that DOS_DRIVE_X maps, or relative to the "
               "door's directory)";
    std::vector<std::string> typed, taken;
    std::string why;
    std::string full; // from the drive's root, as DOS takes it
    for (const auto& part : dos_parts_taken(dos_path)) {
        const dos_part& p = part.second;
        if (p.take == dos_take::nothing)
            return "setup: " + shown_dos(part.first) + " cannot be a DOS name (" + p.why +
                   "): a door under DOS finds nothing there";
        full += (p.take == dos_take::changed ? p.taken : part.first) + "\\";
        if (p.take != dos_take::changed) continue;
        typed.push_back(shown_dos(part.first));
        taken.push_back(shown_dos(p.taken));
        why = p.why;
    }
    // DOS opens no longer name than this, the drive included (DOSBox: "path
    // not found" from one more); a relative path's length depends on the
    // door's directory, which setup does not know.
    const bool from_root =
        dos_path.size() > 2 && dos_path[1] == ':' && (dos_path[2] == '\\' || dos_path[2] == '/');
    const std::string longest = dos_path.substr(0, 2) + "\\" + full + "ALIAS.OUT";
    if (from_root && longest.size() > dos_name_max)
        return "setup: " + shown_dos(longest) + " is " + std::to_string(longest.size()) +
               " characters long as DOS takes it: a door under DOS opens names of at most " +
               std::to_string(dos_name_max) + " characters";
    if (typed.empty()) return std::string();
    if (typed.size() == 1)
        return "setup: " + typed[0] + " " + why + ": DOS takes it as " + taken[0];
    return "setup: " + listed(typed) + " are not DOS names as typed: DOS takes them as " +
           listed(taken);
}

std::string door_file_name_hint(const std::string& dos_name)
{
    const auto parts = dos_parts_taken(dos_name);
    if (parts.empty()) return std::string();
    const std::string& last = parts.back().first;
    const dos_part& p = parts.back().second;
    const std::string shown = "setup: " + shown_dos(last);
    if (p.take == dos_take::nothing)
        return shown + " cannot be a DOS name (" + p.why +
               "): a door under DOS cannot open the file by it" + serves_on_linux;
    if (dos_device_name(p.taken))
        return shown +
               " is the name of a DOS device: a door under DOS given it reads the device, "
               "not this file" +
               serves_on_linux;
    if (p.take == dos_take::changed)
        return shown + " " + p.why + ": a door under DOS given it opens " + shown_dos(p.taken) +
               ", not this file" + serves_on_linux;
    return std::string();
}

} // namespace

std::string shown_in_message(const std::string& utf8)
{
    std::string out = utf8;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string drive_hint(const dos_drive& drive)
{
    const std::string letter = std::string(1, drive.letter) + ":";
    switch (drive.state) {
    case dos_drive_state::unmapped:
        return "setup: drive " + letter + " is not mapped here; set " + drive.variable +
               " to the directory that stands for it";
    case dos_drive_state::not_directory: {
        std::string why;
        if (drive.error == ENOENT)
            why = "which does not exist";
        else if (drive.error == ENOTDIR)
            why = "which is not a directory";
        else
            why = std::string("which cannot be looked at (") + std::strerror(drive.error) + ")";
        return "setup: drive " + letter + " stands for " + shown_in_message(drive.value) + " (" +
               drive.variable + "), " + why;
    }
    case dos_drive_state::none:
    case dos_drive_state::mapped:
        break;
    }
    return std::string();
}

void note_unusable_name(const std::string& dos_name)
{
    const dos_drive drive = dos_name_drive(dos_name);
    const std::string line = drive_hint(drive);
    if (line.empty() || told[drive.letter - 'A']) return;
    told[drive.letter - 'A'] = true;
    tell_note(line);
}

void tell_note(const std::string& line)
{
    if (con_holds_terminal()) {
        run_note_at_end(line);
        return;
    }
    // At once, after the text that led to it, on a line of its own even
    // where the prompt before it had no line end.
    const bool at_line_start = con_flush_before_note();
    const char* before = !at_line_start && output_and_error_shared() ? "\n" : "";
    std::fprintf(stderr, "%s%s\n", before, line.c_str());
}

std::string name_in_message(const std::string& dos_name, const held_name& place)
{
    const std::string name = cp437::to_utf8(dos_name);
    std::string path = held_path(place);
    const bool typed_relative = !name.empty() && name[0] != '/' && name[0] != '\\' &&
                                dos_name_drive(dos_name, false).letter == 0;
    const std::string cwd = absolute_path(".");
    if (typed_relative && cwd != "/" && path.compare(0, cwd.size() + 1, cwd + "/") == 0)
        path = "./" + path.substr(cwd.size() + 1);
    if (path.empty() || path == name || path == "./" + name) return shown_in_message(name);
    return shown_in_message(name) + " (" + shown_in_message(path) + ")";
}

void note_door_path(const std::string& dos_path)
{
    const std::string line = door_path_hint(dos_path);
    if (!line.empty()) tell_note(line);
}

void note_door_file_name(const std::string& dos_name)
{
    const std::string line = door_file_name_hint(dos_name);
    if (!line.empty()) tell_note(line);
}
