// The terminal's capabilities: what its terminfo entry says, read once
// after setupterm into named fields.  terminal_caps.cpp is the only file
// that includes curses and term.h; everything else reads these fields.
#pragma once
#include <string>

#include "key_decoder.h"
#include "pen.h"

struct terminal_caps {
    // Codes, "" where the entry has none.  Those with parameters (cup,
    // setaf, setf, setab, setb) are filled in by with_params, and are ""
    // too where they would take anything but the numbers given there: two
    // for cup, one for a colour.
    std::string cup, clear, sgr0, bold, blink, rev;
    std::string setaf, setf, setab, setb;
    std::string smacs, rmacs, enacs, civis, cnorm, bel, pad;
    // The alternate set's character for each vt100 line-drawing letter
    // (acsc), 0 where it has none; all 0 without smacs and rmacs.
    char acs_map[128] = {};
    int lines = 0, cols = 0;   // the entry's size, 0 where it gives none
    int padding_baud = -1;     // pb: no padding below this line speed
    bool cup_unusable = false; // the entry has a cup that takes no numbers
    bool back_colour_erase = false;
    bool avoid_last_cell = false; // am without xenl: the last cell scrolls
    bool xon = false;             // flow control: no padding needed
    bool pads_by_waiting = false; // npc: padding waits rather than sends
    colour_kind colour = colour_kind::none;
    terminal_keys keys; // the entry's own key strings, once read_terminal_keys has read them
};

// Sets terminfo up for the terminal type `type` on descriptor `fd`, and
// reads its entry, but for its key strings.  False when terminfo does not
// know the type.
bool read_terminal_caps(const char* type, int fd, terminal_caps& caps);

// The key strings of the entry that read_terminal_caps set up.  Apart,
// since only a key read needs them: the first picture goes out first.
void read_terminal_keys(terminal_caps& caps);

// `code` with its parameters filled in.
std::string with_params(const std::string& code, int p1, int p2 = 0);
