// The alias files check: the path of the door's ALIAS.IN and ALIAS.OUT is
// asked until both files exist there, as found or created empty on
// request, and the sysop has read the warning about their format.  The
// files are looked up as the door, a DOS program, will open them
// (hold_door_name), so that the check finds and makes the very files the
// door reads.
#include <fcntl.h>

#include <cstring>
#include <string>

#include "console.h"
#include "door_config.h"
#include "dos_file.h"
#include "held_name.h"
#include "messages.h"
#include "routines.h"

namespace {

// "r": the file is there and can be read.
bool alias_file_exists(const std::string& name)
{
    held_name place;
    std::string reason;
    unique_fd fd;
    name_calls_on_server(name);
    if (hold_door_name(name, place, reason) && open_held(place, O_RDONLY, fd, reason)) return true;
    note_unusable_name(name);
    return false;
}

// "a+" on a file that is not there: made empty.
bool create_alias_file(const std::string& name)
{
    held_name place;
    std::string reason;
    name_calls_on_server(name);
    if (hold_door_name(name, place, reason) && create_held(place, reason)) return true;
    note_unusable_name(name);
    return false;
}

// Offers to create a missing file or to type the path again.  Returns true
// when the path is to be asked again.
bool missing_file_dialogue(const std::string& name, bool in_file)
{
    clear_work_area();
    con_set_attr(in_file ? 0x0C : 0x0D);
    if (in_file)
        con_print("\n\n\nCannot open file %s to see if it is valid", name.c_str());
    else
        con_print("\n\nCannot open file %s to see if it is valid", name.c_str());
    con_print("\nThe Corvane program will not work without this");
    con_print("\nfile being there.  Would you like to create it now, or");
    con_print("\nre-enter path");
    con_set_attr(0x09);
    con_print("\nC)reate it now, R)enter path -> ");
    if (ask_choice("CR") == 'R') return true;
    if (create_alias_file(name)) return false;
    con_set_attr(0x84);
    con_print("\n\nCannot create file, enter a good path, if invalid.");
    return true;
}

void show_alias_format_warning()
{
    clear_work_area();
    con_set_attr(0x0C);
    con_print("\n\nThe Software detected the presence of the file(s).\n");
    con_print("\nIt is important that if those files have already had names");
    con_print("\nand aliases in it, that you do not have extra spaces all over it");
    con_print("\nThey should be like alias,pat.quarry without spaces after the comma.");
    con_print("\nThe program will not function properly if the spaces are there");
    con_print("\n\nPress <ENTER> to continue");
    ask_choice("\n\r");
}

} // namespace

void ask_alias_path()
{
    bool repeat;
    do {
        repeat = false;
        con_set_attr(0x09);
        con_print("\n\nEnter the PATH Where the software can find the alias files it needs");
        con_print("\nto access to change the aliases.  They are called ALIAS.IN & ALIAS.OUT");
        con_print("\nThey are probablly in your base UUCP path.");
        con_print("\npath of ALIAS.??? files (ie- C:\\PCB\\UUCP\\) -> ");
        con_place_cursor();
        // One character short of the field, so that the backslash fits.
        line_read(door_config.alias_path, sizeof door_config.alias_path - 1);
        upper_case(door_config.alias_path);
        size_t len = std::strlen(door_config.alias_path);
        if (len == 0 || door_config.alias_path[len - 1] != '\\') {
            door_config.alias_path[len] = '\\'; // the room kept above
            door_config.alias_path[len + 1] = '\0';
        }
        note_door_path(door_config.alias_path);
        std::string in_name = std::string(door_config.alias_path) + "ALIAS.IN";
        std::string out_name = std::string(door_config.alias_path) + "ALIAS.OUT";
        if (!alias_file_exists(in_name)) repeat = missing_file_dialogue(in_name, true);
        if (!repeat && !alias_file_exists(out_name))
            repeat = missing_file_dialogue(out_name, false);
    } while (repeat);
    show_alias_format_warning();
}
