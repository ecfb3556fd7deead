// The review menu: every field but the reserved line with its value; a
// letter asks that item again, Q goes on to the save, ESC leaves without
// writing anything.
#include "console.h"
#include "door_config.h"
#include "routines.h"
#include "run_end.h"

namespace {

struct menu_item {
    char letter;
    const char* label;
    const char* value;
    void (*ask)();
};

const menu_item menu_items[] = {
    {'A', "BBS Type          :=", door_config.bbs_type, ask_bbs_type},
    {'B', "Path to Drop File :=", door_config.drop_path, ask_drop_path},
    {'C', "BBS Name          :=", door_config.bbs_name, ask_bbs_name},
    {'D', "SysOps Name       :=", door_config.sysop_name, ask_sysop_name},
    {'E', "Locked Baud Rate  :=", door_config.locked_baud, ask_locked_baud},
    {'G', "# of in Aliases   :=", door_config.alias_count, ask_alias_count},
    {'H', "ALIAS.??? Path    :=", door_config.alias_path, ask_alias_path},
    {'I', "Domain Name       :=", door_config.domain_name, ask_domain_name},
};

void draw_review_menu()
{
    con_set_attr(0x0C);
    con_print("\n                            Double checking.\n");
    for (const menu_item& item : menu_items) {
        con_set_attr(0x09);
        con_print("\n                 %c)   ", item.letter);
        con_set_attr(0x0A);
        con_print("%s", item.label);
        con_set_attr(0x0B);
        con_print("    %s", item.value);
    }
    con_print("\n\n               ESC)   ");
    con_set_attr(0x0A);
    con_print("Abort.  Quit without saving");
    con_set_attr(0x09);
    con_print("\n                 Q)   ");
    con_set_attr(0x0A);
    con_print("Quit Modifying");
    con_set_attr(0x0C);
    con_print("\n\n      Press the Letter of the Item to change or Q to quit and save.");
}

[[noreturn]] void abort_without_saving()
{
    con_set_attr(0x0C);
    con_move(0, 0);
    con_clear_to_end();
    con_print("\nAborting without saving any changes to the file.");
    con_print("\nYou need to run the program again if you wanted to save it.");
    con_close();
    run_exit(0);
}

} // namespace

void review_menu()
{
    bool refused = false;
    for (;;) {
        clear_work_area();
        draw_review_menu();
        // A refused key's text is written again after the redraw, so that
        // it can be read until the next key; but only where it fits: from
        // the last row it would scroll the screen a second time.
        if (refused && con_screen().row < con_last_row()) con_print("\nNot a Vaild Letter.");
        refused = false;
        int key = upper_case_key(key_read());
        if (key == 'Q') {
            clear_work_area();
            return;
        }
        if (key == 0x1B) abort_without_saving();
        const menu_item* chosen = nullptr;
        for (const menu_item& item : menu_items)
            if (item.letter == key) chosen = &item;
        if (chosen) {
            clear_work_area();
            note_answered(chosen->value);
            chosen->ask();
        } else {
            con_print("\nNot a Vaild Letter.");
            refused = true;
        }
    }
}
