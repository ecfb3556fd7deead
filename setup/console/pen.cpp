// The pen; see pen.h.
#include "pen.h"

pen_look pen_of(unsigned char attr, colour_kind kind)
{
    pen_look l;
    const int fg = attr & 0x0F, bg = (attr >> 4) & 7;
    const bool bright = fg & 8;
    l.blink = attr & 0x80;
    if (kind == colour_kind::none) {
        l.bold = bright;
        l.reverse = bg != 0;
        return l;
    }
    l.fg = kind == colour_kind::eight ? fg & 7 : fg;
    l.bg = bg;
    l.bold = bright && kind == colour_kind::eight;
    return l;
}

int ansi_colour(int dos)
{
    return (dos & 2) | ((dos & 1) << 2) | ((dos & 4) >> 2);
}
