// The key strings of the terminfo entry in use: every string capability
// whose name begins with k, the entry's own extensions (xterm's kLFT5,
// rxvt's kDC) included.
#include <curses.h>
#include <term.h>

#include "key_decoder.h"

namespace {

const char* string_of(const char* name)
{
    char* s = tigetstr(name);
    return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

} // namespace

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
