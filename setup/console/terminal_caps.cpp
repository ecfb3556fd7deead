// The terminal's capabilities; see terminal_caps.h.
#include "terminal_caps.h"

#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// A string of the entry as it stands, nullptr where it has none (absent,
// or cancelled).
const char* present(const char* s)
{
    return (s == nullptr || s == reinterpret_cast<const char*>(-1)) ? nullptr : s;
}

// A string capability, nullptr where the entry has none.
const char* string_of(const char* name)
{
    return present(tigetstr(name));
}

std::string code(const char* name)
{
    const char* s = string_of(name);
    return s ? s : "";
}

// Whether tiparm can fill `s` in from the `given` numbers that setup
// passes it.  A %s or %l takes a string: tiparm would read our numbers as
// pointers and crash.  A parameter past `given` (%p9 in a cup) tiparm
// would take from beyond the arguments: garbage.  A code without %p reads
// its parameters off the stack in turn, as termcap did, so its pops from an
// empty stack count as well.  A code it cannot parse is as unusable.
bool fills_from(const char* s, int given)
{
    int highest = 0; // the highest %pN
    int depth = 0;   // numbers on the stack
    int popped = 0;  // pops from an empty stack
    auto pop = [&](int n) {
        for (; n > 0; --n)
            if (depth > 0)
                --depth;
            else
                ++popped;
    };
    while (*s) {
        if (*s++ != '%') continue;
        const char c = *s++;
        if (c == '\0') return false;
        if (std::strchr("%i?e;", c)) continue;
        if (std::strchr("cdoxXt", c)) { // shown, or tested by %t
            pop(1);
        } else if (std::strchr("+-*/m&|^=<>AO", c)) {
            pop(2);
            ++depth;
        } else if (c == '!' || c == '~') {
            pop(1);
            ++depth;
        } else if (c == 'p') {
            if (*s < '1' || *s > '9') return false;
            highest = std::max(highest, *s++ - '0');
            ++depth;
        } else if (c == 'P' || c == 'g') {
            if (!std::isalpha(static_cast<unsigned char>(*s))) return false;
            ++s;
            if (c == 'P')
                pop(1);
            else
                ++depth;
        } else if (c == '\'') {
            if (s[0] == '\0' || s[1] != '\'') return false;
            s += 2;
            ++depth;
        } else if (c == '{') {
            if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
            while (std::isdigit(static_cast<unsigned char>(*s))) ++s;
            if (*s++ != '}') return false;
            ++depth;
        } else if (c == ':' || c == '#' || c == ' ' || c == '.' ||
                   std::isdigit(static_cast<unsigned char>(c))) {
            // A printf format: %[[:]flags][width[.precision]][doxX].
            --s;
            if (*s == ':') ++s;
            while (*s && std::strchr("-+# ", *s)) ++s;
            while (std::isdigit(static_cast<unsigned char>(*s))) ++s;
            if (*s == '.') ++s;
            while (std::isdigit(static_cast<unsigned char>(*s))) ++s;
            if (*s == '\0' || !std::strchr("doxX", *s)) return false;
            ++s;
            pop(1);
        } else {
            return false; // s, l or nothing terminfo knows
        }
    }
    return highest <= given && (highest > 0 || popped <= given);
}

// A code that takes `given` numbers; "" where the entry has none, or one
// that fills_from refuses.  `unusable` says which of the two.
std::string number_code(const char* name, int given, bool& unusable)
{
    const char* s = string_of(name);
    unusable = s && !fills_from(s, given);
    return s && !unusable ? s : "";
}

std::string number_code(const char* name, int given)
{
    bool unusable;
    return number_code(name, given, unusable);
}

bool flag(const char* name)
{
    return tigetflag(name) > 0;
}

colour_kind colour_kind_of_terminal(const terminal_caps& caps)
{
    int n = tigetnum("colors");
    bool fg = !caps.setaf.empty() || !caps.setf.empty();
    bool bg = !caps.setab.empty() || !caps.setb.empty();
    if (n < 8 || !fg || !bg) return colour_kind::none;
    bool rgb = flag("RGB") || tigetnum("RGB") > 0 || string_of("RGB");
    if (!caps.setaf.empty() && (n >= (1 << 24) || rgb)) return colour_kind::direct;
    if (!caps.setaf.empty() && n >= 16) return colour_kind::palette;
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
// Taken from the entry's table by position, as term.h's own names take
// them: tigetstr searches the whole table for each name, and for the
// hundred and more names here that was most of the start-up.
terminal_keys terminfo_keys()
{
    terminal_keys keys;
    if (cur_term == nullptr) return keys;
    const TERMTYPE& t = cur_term->type;
    std::vector<std::string_view> standard; // sorted below
    for (int i = 0; i < t.num_Strings && strnames[i] != nullptr; ++i) {
        if (strnames[i][0] != 'k') continue;
        standard.emplace_back(strnames[i]);
        add_terminal_key(keys, strnames[i], present(t.Strings[i]));
    }
    // Extended names come booleans first, then numbers, then strings, whose
    // values follow the standard ones.  One that repeats a standard name or
    // an earlier extension gives what tigetstr gives for that name, which
    // is already taken.
    std::sort(standard.begin(), standard.end());
    std::vector<std::string_view> extended; // taken, sorted
    const int first_name = t.ext_Booleans + t.ext_Numbers;
    const int first_value = t.num_Strings - t.ext_Strings;
    for (int i = 0; i < t.ext_Strings; ++i) {
        const char* name = t.ext_Names[first_name + i];
        if (name == nullptr || name[0] != 'k') continue;
        const std::string_view n(name);
        if (std::binary_search(standard.begin(), standard.end(), n)) continue;
        const auto at = std::lower_bound(extended.begin(), extended.end(), n);
        if (at != extended.end() && *at == n) continue;
        extended.insert(at, n);
        add_terminal_key(keys, name, present(t.Strings[first_value + i]));
    }
    return keys;
}

} // namespace

bool read_terminal_caps(const char* type, int fd, terminal_caps& caps)
{
    int err = 0;
    if (setupterm(type, fd, &err) != OK) return false;
    caps = terminal_caps{};
    caps.cup = number_code("cup", 2, caps.cup_unusable);
    caps.clear = code("clear");
    caps.sgr0 = code("sgr0");
    caps.bold = code("bold");
    caps.blink = code("blink");
    caps.rev = code("rev");
    caps.setaf = number_code("setaf", 1);
    caps.setf = number_code("setf", 1);
    caps.setab = number_code("setab", 1);
    caps.setb = number_code("setb", 1);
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
    caps.colour = colour_kind_of_terminal(caps);
    return true;
}

void read_terminal_keys(terminal_caps& caps)
{
    caps.keys = terminfo_keys();
}

std::string with_params(const std::string& code, int p1, int p2)
{
    if (code.empty()) return code;
    const char* s = tiparm(code.c_str(), p1, p2);
    return s ? s : "";
}
