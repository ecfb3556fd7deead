// The key strings of a terminfo entry as read_terminal_keys takes them, by
// their place in the entry's table, against what tigetstr gives for each
// k name, standard and extended, taken in the same order: the same keys,
// for every entry of the table below that this system has.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "key_decoder.h"
#include "terminal_caps.h"

#include <curses.h>
#include <term.h>

namespace {

const char* present(const char* s)
{
    return (s == nullptr || s == reinterpret_cast<const char*>(-1)) ? nullptr : s;
}

terminal_keys keys_by_name()
{
    terminal_keys keys;
    for (int i = 0; strnames[i] != nullptr; ++i)
        if (strnames[i][0] == 'k')
            add_terminal_key(keys, strnames[i], present(tigetstr(strnames[i])));
    const TERMTYPE& t = cur_term->type;
    const int first_string = t.ext_Booleans + t.ext_Numbers;
    for (int i = 0; i < t.ext_Strings; ++i) {
        const char* name = t.ext_Names[first_string + i];
        if (name != nullptr && name[0] == 'k')
            add_terminal_key(keys, name, present(tigetstr(name)));
    }
    return keys;
}

// Entries with many extended key names (xterm's kDC3 to kUP7, rxvt's kEND5)
// and entries with none.
const char* const entries[] = {"xterm-256color", "xterm",  "rxvt-unicode-256color",
                               "tmux-256color",  "screen", "linux",
                               "vt220",          "putty",  "ansi"};

TEST(TerminalKeys, AsTigetstrGivesThem)
{
    int read = 0;
    for (const char* type : entries) {
        SCOPED_TRACE(type);
        terminal_caps caps;
        if (!read_terminal_caps(type, STDOUT_FILENO, caps)) continue;
        ++read;
        read_terminal_keys(caps);
        EXPECT_EQ(caps.keys.strings, keys_by_name().strings);
        del_curterm(cur_term); // each entry read anew, none left behind
    }
    if (read == 0) GTEST_SKIP() << "none of these terminfo entries is installed";
}

} // namespace
