// The frame of every screen: the title frame on rows 0 to 2, drawn once,
// and the work area below it, row 3 to the last row, which each screen
// clears; and the one-key choice that screens ask in it.
#include <cstring>

#include "console.h"
#include "door_config.h"
#include "routines.h"

void draw_title_frame()
{
    con_move(0, 0);
    con_clear_to_end();
    con_box(0, 0x1F, 0, 0, 2, 79);
    con_fill_box(0x1F * 256 + ' ', 1, 1, 1, 78);
    con_move(1, 27);
    con_set_attr(0x1B);
    con_print("Corvane Setup Utility\n");
}

void clear_work_area()
{
    con_move(3, 0);
    con_clear_to_end();
}

// Waits for a key that, upper-cased, is in `set`, echoing every key.
char ask_choice(const char* set)
{
    for (;;) {
        con_place_cursor();
        int key = key_read_echo();
        key = upper_case_key(key);
        if (key > 0 && key <= 0xFF && std::strchr(set, key)) return static_cast<char>(key);
    }
}
