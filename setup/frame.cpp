// The two routines every screen uses: the work area is row 3 to the last
// row, below the title frame of rows 0 to 2.
#include <cstring>

#include "console.h"
#include "door_config.h"
#include "routines.h"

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
