// The terminal's capabilities; see terminal_caps.h.
#include "terminal_caps.h"

#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <algorithm>

namespace {

// A string capability, nullptr where the entry has none.
const char* string_of(const char* name)
{
    char* s = tigetstr(name);
    return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

std::string code(const char* name)
{
    const char* s = string_of(name);
    return s ? s : "";
}

bool flag(const char* name)
{
    return tigetflag(name) > 0;
}

colour_kind colour_kind_of_terminal()
{
    int n = tigetnum("colors");
    bool fg = string_of("setaf") || string_of("setf"), bg = string_of("setab") || string_of("setb");
    if (n < 8 || !fg || !bg) return colour_kind::none;
    bool rgb = flag("RGB") || tigetnum("RGB") > 0 || string_of("RGB");
    if (string_of("setaf") && (n >= (1 << 24) || rgb)) return colour_kind::direct;
    if (string_of("setaf") && n >= 16) return colour_kind::palette;
    return colour_kind::eight;
}

// acsc pairs a vt100 line-drawing letter with the character that this
// terminal's alternate set shows it as.
void read_acs_map(char (&map)[128])
{
    const char* acsc = string_of("acsc");
    if (!acsc || !string_of("smacs") || !string_of("rmacs")) return;
    for (; acsc[0] && acsc[1]; acsc += 2) {
        unsigned char letter = static_cast<unsigned char>(acsc[0]);
        if (letter < 128) map[letter] = acsc[1];
    }
}

// The key strings of the entry: every string capability whose name begins
// with k, the entry's own extensions (xterm's kLFT5, rxvt's kDC) included.
terminal_keys terminfo_keys()
{
    terminal_keys keys;
    if (cur_term == nullptr) return keys;
    for (int i = 0; strnames[i] != nullptr; ++i)
        if (strnames[i][0] == 'k') add_terminal_key(keys, strnames[i], string_of(strnames[i]));
    // Extended names come booleans first, then numbers, then strings.
    const TERMTYPE& t = cur_term->type;
    int first_string = t.ext_Booleans + t.ext_Numbers;
    for (int i = 0; i < t.ext_Strings; ++i) {
        const char* name = t.ext_Names[first_string + i];
        if (name != nullptr && name[0] == 'k') add_terminal_key(keys, name, string_of(name));
    }
    return keys;
}

} // namespace

bool read_terminal_caps(const char* type, int fd, terminal_caps& caps)
{
    int err = 0;
    if (setupterm(type, fd, &err) != OK) return false;
    caps = terminal_caps{};
    caps.cup = code("cup");
    caps.clear = code("clear");
    caps.sgr0 = code("sgr0");
    caps.bold = code("bold");
    caps.blink = code("blink");
    caps.rev = code("rev");
    caps.setaf = code("setaf");
    caps.setf = code("setf");
    caps.setab = code("setab");
    caps.setb = code("setb");
    caps.smacs = code("smacs");
    caps.rmacs = code("rmacs");
    caps.enacs = code("enacs");
    caps.civis = code("civis");
    caps.cnorm = code("cnorm");
    caps.bel = code("bel");
    caps.pad = code("pad");
    read_acs_map(caps.acs_map);
    caps.lines = std::max(tigetnum("lines"), 0);
    caps.cols = std::max(tigetnum("cols"), 0);
    caps.padding_baud = tigetnum("pb");
    caps.back_colour_erase = flag("bce");
    caps.avoid_last_cell = flag("am") && !flag("xenl");
    caps.xon = flag("xon");
    caps.pads_by_waiting = flag("npc");
    caps.colour = colour_kind_of_terminal();
    caps.keys = terminfo_keys();
    return true;
}

std::string with_params(const std::string& code, int p1, int p2)
{
    if (code.empty()) return code;
    const char* s = tiparm(code.c_str(), p1, p2);
    return s ? s : "";
}
