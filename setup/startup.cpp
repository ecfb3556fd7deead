// The main routine of setup: the configuration file's name, then the
// loaded road or the first run, the review menu and the save.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "door_config.h"
#include "dos_file.h"
#include "messages.h"
#include "locale_hint.h"
#include "routines.h"
#include "run_end.h"
#include "slow_calls.h"
#include "stale_retry.h"

namespace {

// "r+": the file that passed the name test, if it is there and can be
// read and written; the test's own open where it opened it.
int open_config_rw()
{
    const int tested = take_tested_file();
    if (tested >= 0) return tested;
    unique_fd fd;
    std::string reason;
    if (again_while_stale([&] { return open_held(config_file, O_RDWR, fd, reason); }))
        return fd.release();
    note_unusable_name(config_name);
    return -1;
}

// The file loaded from `fd`; a read that finds its handle stale (the file
// replaced on an NFS server) opens it again by its name and reads again.
bool load_config_file(int fd, std::string& reason)
{
    const slow_call watched("a read of");
    bool first = true;
    return again_while_stale([&] {
        if (!first) {
            unique_fd again;
            if (!open_held(config_file, O_RDWR, again, reason)) return false;
            fd = again.release();
        }
        first = false;
        return load_config(fd, reason);
    });
}

bool name_can_be_used()
{
    std::string reason;
    name_calls_on_server(config_name);
    if (config_name_usable(reason, watch_calls_on_server)) return true;
    note_unusable_name(config_name);
    // The prompt's own words cannot say which entries are in the way.
    if (config_file.several)
        tell_note("setup: cannot use " + name_in_message(config_name, config_file) +
                  " as the configuration file: " + reason);
    return false;
}

// The argument is settled before the console opens: a name that fails the
// name test ends the run before anything is drawn or asked, instead of
// losing every answer at the save.
void settle_argument_name(const char* argument)
{
    std::snprintf(config_name, sizeof config_name, "%s", argument);
    upper_case(config_name);
    std::string reason;
    name_calls_on_server(config_name);
    if (config_name_usable(reason, watch_calls_on_server)) return;
    note_unusable_name(config_name);
    run_fail("setup: cannot use " +
             (config_name[0] ? name_in_message(config_name, config_file) : "\"\"") +
             " as the configuration file: " + reason + "; nothing was asked or written");
}

// The name prompt; a name given as the argument was settled before.
} // namespace

void choose_config_file()
{
    con_set_attr(0x0B);
    for (;;) {
        con_print("\n\n\nEnter the configuration file name you want to edit/create below.");
        con_set_attr(0x0D);
        con_print("\n<ENTER>");
        con_set_attr(0x0B);
        con_print(" = ALIAS.CFG  => ");
        con_set_attr(0x0A);
        con_place_cursor();
        line_read(config_name, sizeof config_name);
        // Enter alone means the default name, tested like a typed one.
        if (config_name[0] == '\0') std::strcpy(config_name, "ALIAS.CFG");
        upper_case(config_name);
        if (name_can_be_used()) {
            if (!config_file.found) note_door_file_name(config_name);
            return;
        }
        con_set_attr(0x0C);
        con_print("\nCannot created a file named %s, please try again!", config_name);
    }
}

void show_introduction()
{
    con_print("\n\nThis utility will create a filenamed %s in the current directory", config_name);
    con_print("\nYou will use this file in your batch file to call up the door.");
    con_set_attr(0x0D);
    con_print("\nYou can rename this file to anything you want, just be sure to");
    con_print("\nspecify the correct filename on the command line to load the door");
}

void ask_first_run_questions()
{
    // Every line but the reserved one is the sysop's from here on, even
    // an answer that leaves it empty.
    for (int i = 0; i < config_lines; ++i)
        if (config_field_at(i).value != door_config.reserved_line)
            note_answered(config_field_at(i).value);
    ask_bbs_type();
    clear_work_area();
    ask_drop_path();
    ask_bbs_name();
    ask_sysop_name();
    ask_locked_baud();
    clear_work_area();
    ask_domain_name();
    ask_alias_count();
    ask_alias_path();
    clear_work_area();
}

void run_setup(const char* argument)
{
    if (argument) settle_argument_name(argument);
    con_open();
    tell_locale_not_loaded();
    if (argument && !config_file.found) note_door_file_name(config_name);
    draw_title_frame();
    con_set_attr(0x0B);
    if (!argument)
        choose_config_file();
    else if (config_file.dir.valid())
        watch_calls_on_server(config_file);
    clear_work_area();
    int fd = open_config_rw();
    if (fd >= 0) {
        // The lines not read would be written back empty at the save.
        std::string reason;
        if (!load_config_file(fd, reason))
            run_fail("setup: cannot read " + name_in_message(config_name, config_file) + ": " +
                     reason + "; nothing was written");
    } else {
        show_introduction();
        ask_first_run_questions();
    }
    review_menu();
    save_config();
}
