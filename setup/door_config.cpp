// The door configuration record and file; see door_config.h.
#include "door_config.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "dos_text.h"

door_config_record door_config;
char config_name[config_name_capacity];

config_field config_field_at(int line_index)
{
    door_config_record& c = door_config;
    switch (line_index) {
    case 0: return {c.bbs_type, sizeof c.bbs_type};
    case 1: return {c.drop_path, sizeof c.drop_path};
    case 2: return {c.bbs_name, sizeof c.bbs_name};
    case 3: return {c.sysop_name, sizeof c.sysop_name};
    case 4: return {c.locked_baud, sizeof c.locked_baud};
    case 5: return {c.reserved_line, sizeof c.reserved_line};
    case 6: return {c.domain_name, sizeof c.domain_name};
    case 7: return {c.alias_count, sizeof c.alias_count};
    default: return {c.alias_path, sizeof c.alias_path};
    }
}

void load_config(int fd)
{
    std::vector<std::size_t> keep;
    for (int i = 0; i < config_lines; ++i) keep.push_back(config_field_at(i).capacity - 1);
    std::vector<dos_line> lines;
    // A read error leaves the lines read so far; the rest stay empty, as
    // for a short file.
    read_dos_lines(fd, keep, lines);
    close(fd);
    for (int i = 0; i < config_lines; ++i) {
        config_field f = config_field_at(i);
        std::string value = i < static_cast<int>(lines.size()) ? lines[i].text : std::string();
        // A NUL ends a zero-terminated value.
        value = value.substr(0, std::min(std::strlen(value.c_str()), f.capacity - 1));
        std::memcpy(f.value, value.c_str(), value.size() + 1);
    }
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
