// The line that says why the locale's character set did not come: which
// variable named which locale, where the C library looked, and the command
// that makes it, given only where the shell would take it as shown.
#include <gtest/gtest.h>

#include <string>

#include "locale_hint.h"

namespace {

struct hint_case {
    const char* name;
    const char* variable;
    const char* locpath; // null: unset
    const char* line;
};

const hint_case hint_cases[] = {
    {"en_US.IBM437", "LANG", nullptr,
     "setup: LANG names the locale en_US.IBM437, which is not installed here, so setup uses the "
     "C locale (ASCII on the terminal); make it as root with: localedef -f IBM437 -i en_US "
     "en_US.IBM437"},
    {"en_US.IBM437", "LANG", "/home/pat/locale",
     "setup: LANG names the locale en_US.IBM437, which is not in LOCPATH (/home/pat/locale), so "
     "setup uses the C locale (ASCII on the terminal); make it with: mkdir -p /home/pat/locale && "
     "localedef -f IBM437 -i en_US /home/pat/locale/en_US.IBM437"},
    // The first directory of several is where it goes.
    {"en_US.IBM437", "LC_ALL", "/home/pat/locale:/opt/locale",
     "setup: LC_ALL names the locale en_US.IBM437, which is not in LOCPATH "
     "(/home/pat/locale:/opt/locale), so setup uses the C locale (ASCII on the terminal); make it "
     "with: mkdir -p /home/pat/locale && localedef -f IBM437 -i en_US "
     "/home/pat/locale/en_US.IBM437"},
    // A modifier belongs to the source, not to the character set.
    {"de_DE.ISO-8859-15@euro", "LC_CTYPE", nullptr,
     "setup: LC_CTYPE names the locale de_DE.ISO-8859-15@euro, which is not installed here, so "
     "setup uses the C locale (ASCII on the terminal); make it as root with: localedef -f "
     "ISO-8859-15 -i de_DE@euro de_DE.ISO-8859-15@euro"},
    // No character set in the name: no command to give.
    {"fr_FR", "LANG", nullptr,
     "setup: LANG names the locale fr_FR, which is not installed here, so setup uses the C locale "
     "(ASCII on the terminal); see localedef(1) to make it; `locale -a` lists those there are"},
    // Characters a shell would take for its own, or that would steer the
    // terminal: shown safely, and no command.
    {"en_US.IBM437;rm -rf ~", "LANG", nullptr,
     "setup: LANG names the locale en_US.IBM437;rm -rf ~, which is not installed here, so setup "
     "uses the C locale (ASCII on the terminal); see localedef(1) to make it; `locale -a` lists "
     "those there are"},
    {"en_US.IBM437", "LANG", "/home/pat/my locale\x1b[2J",
     "setup: LANG names the locale en_US.IBM437, which is not in LOCPATH (/home/pat/my "
     "locale?[2J), so setup uses the C locale (ASCII on the terminal); see localedef(1) to make "
     "it; `locale -a` lists those there are"},
};

TEST(LocaleHint, NamesTheLocaleAndHowToMakeIt)
{
    for (const auto& c : hint_cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.locpath ? c.locpath : "(no LOCPATH)"));
        EXPECT_EQ(locale_hint(c.name, c.variable, c.locpath), c.line);
    }
}

} // namespace
