// The door configuration: the one record of setup, its nine fields in the
// order of the file's lines (the file's format is config_file.h's), and
// the file's load and writing rules.
// Fields are zero-terminated code page 437 strings in fixed arrays; the
// sizes count the terminator.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "config_file.h"
#include "held_name.h"

// Each field holds its line's longest value (config_file.h) and the
// terminator.
struct door_config_record {
    char bbs_type[config_format::lines[0].longest + 1];
    char drop_path[config_format::lines[1].longest + 1];
    char bbs_name[config_format::lines[2].longest + 1];
    char sysop_name[config_format::lines[3].longest + 1];
    char locked_baud[config_format::lines[4].longest + 1];
    char reserved_line[config_format::lines[5].longest + 1];
    char domain_name[config_format::lines[6].longest + 1];
    char alias_count[config_format::lines[7].longest + 1];
    char alias_path[config_format::lines[8].longest + 1];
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
constexpr int config_lines = config_format::line_count;
// The nine fields of door_config in file-line order.
config_field config_field_at(int line_index);

// Reads the nine lines of an open file into door_config and closes it.
// Every line is read whole and keeps at most its field's capacity less
// one; a line the file lacks gives an empty value.  Returns false, with
// `reason` in plain words, on a read error or a line longer than both
// programs read (config_file.h); the run must then not go on to a save,
// since the lines not read would be written back empty.
bool load_config(int fd, std::string& reason);

// The nine values of an open file by the load's rules, without touching
// door_config; false as load_config fails.  The file stays open.
bool read_config_values(int fd, std::vector<std::string>& values, std::string& reason);

// The name test, for every name however it was given: the file named by
// config_name can be opened for reading and writing, or made (and is then
// removed again at once).  The name is looked up once, here (held_name.h:
// symbolic links followed by the host's safe rule); a name that passes is
// kept in config_file.  False with `reason` in plain words otherwise;
// config_file then holds no directory, only what messages show (the path
// the look-up reached, and `several` for a name that more than one entry
// matched).  `held`, where given, is told of the name's place as soon as
// it is held, before the file there is opened.
bool config_name_usable(std::string& reason, void (*held)(const held_name& place) = nullptr);

// The file that config_name named when it passed the name test: the load
// reads it and the save replaces it, in the directory found then and under
// the name found then, so that what is saved is the file that was loaded.
extern held_name config_file;

// The descriptor that the name test opened config_file with for reading
// and writing, for the caller to read and close; -1 where the test made
// the file instead, or it was taken already.
int take_tested_file();

// Which lines are the sysop's in this run: a line whose question was asked
// (note_answered, with the field it fills), or whose value is no longer
// what the load found.  At the save every other line takes the file's
// line as it is then, so that a change another program made meanwhile
// (nodefix's line 2) is kept.
void note_answered(const char* field);
bool config_line_answered(int line_index);
// Puts the file's current values (as read_config_values gives them) into
// the lines that are not the sysop's.
void take_current_lines(const std::vector<std::string>& values);

// The nine lines as the file holds them, each value then a newline (LF;
// the file stores CR LF).
std::string config_text();

// a to z become A to Z; every other byte (or key code) stays.
int upper_case_key(int key);
void upper_case(char* text);
void upper_case(std::string& text);
