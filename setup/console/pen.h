// The pen: what a cell's DOS attribute turns on at the terminal, for each
// way a terminal shows colours.  A pure function, so that the whole table
// of attributes can be checked without a terminal.
#pragma once

// How a terminal shows the PC's sixteen colours.
enum class colour_kind {
    none,    // bold for bright, reverse video for a coloured background
    eight,   // eight colours, bold for bright
    palette, // 16 to 256 colours: bright is the colour + 8
    direct,  // setaf above 7 is an RGB value: bright is SGR 90-97
};

// What a cell's attribute turns on at the terminal.
struct pen_look {
    int fg = -1, bg = -1; // PC colours (0-15, 0-7), -1 none
    bool bold = false, blink = false, reverse = false;

    bool operator==(const pen_look& o) const
    {
        return fg == o.fg && bg == o.bg && bold == o.bold && blink == o.blink &&
               reverse == o.reverse;
    }
};

// Bits 0-3 the foreground (bit 3 bright), 4-6 the background, 7 blink.
pen_look pen_of(unsigned char attr, colour_kind kind);

// A PC colour (0-7) in ANSI order: PC order has blue in bit 0 and red in
// bit 2, ANSI the other way round.
int ansi_colour(int dos);
