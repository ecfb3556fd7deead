// The routines of setup's run, one per screen or question, in the order
// the run uses them.  None takes arguments or gives a result: each writes
// its answer straight into door_config.
#pragma once

// startup.cpp: the main routine and what it draws itself.
// `argument`: the one name given on the command line (code page 437, of
// at most 112 characters), or null where the name is to be asked.
void run_setup(const char* argument);
void draw_title_frame();
void choose_config_file();
void show_introduction();
void ask_first_run_questions();

// frame.cpp: shared by every screen.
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
int alias_count_number(const char* text);

// alias_files.cpp
void ask_alias_path();

// review_menu.cpp
void review_menu();

// save.cpp
void save_config();
