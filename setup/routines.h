// The routines of setup's run, one per screen or question, in the order
// the run uses them.  Each writes its answer straight into door_config;
// the few that take an argument or give a result say so below.
#pragma once

// startup.cpp: the main routine and what it draws itself.
// `argument`: the one name given on the command line (code page 437, of
// at most 112 characters), or null where the name is to be asked.
void run_setup(const char* argument);
void choose_config_file();
void show_introduction();
void ask_first_run_questions();

// frame.cpp: the title frame and the work area below it, shared by every
// screen.  ask_choice waits for a key that, upper-cased, is in `set`, and
// gives it.
void draw_title_frame();
void clear_work_area();
char ask_choice(const char* set);

// questions.cpp
void ask_bbs_type();
void ask_drop_path();
void ask_bbs_name();
void ask_sysop_name();
void ask_locked_baud();
void ask_domain_name();
void ask_alias_count();
// The number that an answer to the alias count question stands for (a
// 16-bit signed integer, the way the question reads its answer).
int alias_count_number(const char* text);

// alias_files.cpp
void ask_alias_path();

// review_menu.cpp
void review_menu();

// save.cpp
void save_config();
// From the name test on, where the file is on a share: a call that keeps
// the run waiting on the server (the test's open and the load's too, which
// a dead machine's delegation can hold up as long as the save's) is told
// once on standard error (slow_calls.h).  Called again once the terminal is
// setup's screen, so that the line then waits for its end.
struct held_name;
void watch_calls_on_server(const held_name& place);
// Before a name is looked up: the watcher starts in the look-up itself
// where that reaches a share, and names the file as typed.
void name_calls_on_server(const std::string& dos_name);
