// The door configuration: the one record of setup, its nine fields in the
// order of the file's lines, and the file's load and writing rules.
// Fields are zero-terminated code page 437 strings in fixed arrays; the
// sizes count the terminator.
#pragma once
#include <cstddef>
#include <string>

struct door_config_record {
    char bbs_type[20];
    char drop_path[81];
    char bbs_name[81];
    char sysop_name[81];
    char locked_baud[11];
    char reserved_line[51];
    char domain_name[81];
    char alias_count[5];
    char alias_path[81];
};

extern door_config_record door_config;

// The configuration file's name as settled at start-up, upper-cased, with
// any drive and directory typed.
constexpr std::size_t config_name_capacity = 113;
extern char config_name[config_name_capacity];

struct config_field {
    char* value;
    std::size_t capacity;
};
constexpr int config_lines = 9;
// The nine fields of door_config in file-line order.
config_field config_field_at(int line_index);

// Reads the nine lines of an open file into door_config and closes it.
// Every line is read whole and keeps at most its field's capacity less
// one; a line the file lacks gives an empty value.
void load_config(int fd);

// The nine lines as the file holds them, each value then a newline (LF;
// the file stores CR LF).
std::string config_text();

// a to z become A to Z; every other byte (or key code) stays.
int upper_case_key(int key);
void upper_case(char* text);
void upper_case(std::string& text);
