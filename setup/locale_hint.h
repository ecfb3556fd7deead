// The locale that the environment names for the character set, where it
// cannot be loaded: setup then runs in the C locale, whose set is ASCII,
// so a terminal gets no code page 437 and an ASCII frame.  The sysop is
// told why in one line on standard error, naming the locale and how to
// make it: after the run while setup holds a terminal (a line written
// under the screen would be painted over), at once in plain use.
#pragma once
#include <string>

// Loads the character set (LC_CTYPE alone) of the locale that LC_ALL,
// LC_CTYPE or LANG names; where that fails, the line is kept for
// tell_locale_not_loaded.
void load_locale_charset();

// Called once the console is open: sends the kept line, if any.
void tell_locale_not_loaded();

// The line, without its line end, for the locale `name` that `variable`
// names and that could not be loaded; `locpath` is LOCPATH's value, or
// null where it is unset.
std::string locale_hint(const std::string& name, const std::string& variable, const char* locpath);
