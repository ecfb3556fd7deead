// The door configuration record and file; see door_config.h.
#include "door_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "config_file.h"
#include "dos_file.h"
#include "dos_text.h"
#include "slow_calls.h"

door_config_record door_config;
char config_name[config_name_capacity];
held_name config_file;

namespace {

// The record as the load left it (empty on a first run), and the lines
// whose questions were asked: together they tell the sysop's lines.
door_config_record loaded;
bool answered[config_lines];

config_field field_of(door_config_record& c, int line_index)
{
    switch (line_index) {
    case 0:
        return {c.bbs_type, sizeof c.bbs_type};
    case 1:
        return {c.drop_path, sizeof c.drop_path};
    case 2:
        return {c.bbs_name, sizeof c.bbs_name};
    case 3:
        return {c.sysop_name, sizeof c.sysop_name};
    case 4:
        return {c.locked_baud, sizeof c.locked_baud};
    case 5:
        return {c.reserved_line, sizeof c.reserved_line};
    case 6:
        return {c.domain_name, sizeof c.domain_name};
    case 7:
        return {c.alias_count, sizeof c.alias_count};
    default:
        return {c.alias_path, sizeof c.alias_path};
    }
}

} // namespace

config_field config_field_at(int line_index)
{
    return field_of(door_config, line_index);
}

bool read_config_values(int fd, std::vector<std::string>& values, std::string& reason)
{
    std::vector<std::size_t> keep;
    keep.reserve(config_lines);
    for (int i = 0; i < config_lines; ++i) keep.push_back(config_field_at(i).capacity - 1);
    std::vector<dos_line> lines;
    if (!read_config_lines(fd, keep, lines, reason)) return false;
    values.assign(config_lines, std::string());
    for (int i = 0; i < config_lines && i < static_cast<int>(lines.size()); ++i) {
        // A NUL ends a zero-terminated value.
        const std::string& text = lines[i].text;
        values[i] = text.substr(0, std::strlen(text.c_str()));
    }
    return true;
}

namespace {

void set_field(int line_index, const std::string& value)
{
    config_field f = config_field_at(line_index);
    const std::size_t n = std::min(value.size(), f.capacity - 1);
    value.copy(f.value, n);
    f.value[n] = '\0';
}

} // namespace

bool load_config(int fd, std::string& reason)
{
    std::vector<std::string> values;
    const bool read_ok = read_config_values(fd, values, reason);
    const int read_error = errno; // a stale handle is read again by the caller
    close(fd);
    errno = read_error;
    if (!read_ok) return false;
    for (int i = 0; i < config_lines; ++i) set_field(i, values[i]);
    loaded = door_config;
    return true;
}

namespace {

// The file as the name test opened it, kept for the load: on a share each
// open and close is a round trip to the server.
unique_fd tested_file;

// The held file can be opened for reading and writing, or made (and is
// removed again).
bool can_open_or_create(const held_name& place, std::string& reason)
{
    if (open_held(place, O_RDWR, tested_file, reason)) return true;
    if (!open_missing()) return false;
    if (can_create_held(place, reason)) return true;
    if (errno == EEXIST)
        // Not there a moment ago, and there now: "File exists" would tell
        // the sysop nothing.
        reason = place.name + " was not in " + place.dir_path +
                 " when it was looked for, but a file of that name appeared there before it "
                 "could be tried (another program made it just then); try again";
    return false;
}

} // namespace

bool config_name_usable(std::string& reason, void (*held)(const held_name& place))
{
    config_file = held_name();
    tested_file.reset();
    if (config_name[0] == '\0') {
        reason = "the name is empty";
        return false;
    }
    held_name place;
    const bool found = hold_dos_name(config_name, place, reason);
    if (found && held != nullptr) held(place);
    if (found && can_open_or_create(place, reason)) {
        config_file = std::move(place);
        return true;
    }
    word_server_gone(reason);
    // What the look-up reached, for the messages; no file to use.
    config_file.reached = held_path(place);
    config_file.several = place.several;
    return false;
}

int take_tested_file()
{
    return tested_file.release();
}

void note_answered(const char* field)
{
    for (int i = 0; i < config_lines; ++i)
        if (config_field_at(i).value == field) answered[i] = true;
}

bool config_line_answered(int line_index)
{
    return answered[line_index] ||
           std::strcmp(config_field_at(line_index).value, field_of(loaded, line_index).value) != 0;
}

void take_current_lines(const std::vector<std::string>& values)
{
    for (int i = 0; i < config_lines && i < static_cast<int>(values.size()); ++i)
        if (!config_line_answered(i)) set_field(i, values[i]);
}

std::string config_text()
{
    std::string text;
    for (int i = 0; i < config_lines; ++i) {
        text += config_field_at(i).value;
        text += '\n';
    }
    return text;
}

int upper_case_key(int key)
{
    return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}

void upper_case(char* text)
{
    for (; *text; ++text) *text = static_cast<char>(upper_case_key(*text));
}

void upper_case(std::string& text)
{
    for (char& ch : text) ch = static_cast<char>(upper_case_key(ch));
}
