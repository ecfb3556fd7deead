// The line that says why the locale's character set did not come; see
// locale_hint.h.
#include "locale_hint.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace {

std::string kept_line;

// Characters that a shell takes as they are, so the command can be shown
// without quotes.
bool shell_plain(const std::string& s)
{
    if (s.empty()) return false;
    for (char c : s) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string("_.-@/+,=:%").find(c) != std::string::npos;
        if (!plain) return false;
    }
    return true;
}

// The localedef command that makes `name` ("en_US.IBM437", "de_DE.ISO-8859-15@euro")
// as `out`: its language (with the modifier) is the source, its character
// set the charmap.  Empty where the name has no character set to give.
std::string localedef_command(const std::string& name, const std::string& out)
{
    const auto dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || name.find('/') != std::string::npos) return "";
    const auto at = name.find('@', dot);
    const std::string language = name.substr(0, dot);
    const std::string charmap = name.substr(dot + 1, at == std::string::npos ? at : at - dot - 1);
    const std::string modifier = at == std::string::npos ? "" : name.substr(at);
    if (charmap.empty()) return "";
    return "localedef -f " + charmap + " -i " + language + modifier + " " + out;
}

} // namespace

std::string locale_hint(const std::string& name, const std::string& variable, const char* locpath)
{
    const std::string shown = shown_in_message(name);
    std::string line = "setup: " + variable + " names the locale " + shown + ", which ";
    // With LOCPATH set the C library looks only there; its first directory
    // is where a locale of one's own goes.
    const std::string dir = locpath ? std::string(locpath, std::strcspn(locpath, ":")) : "";
    if (locpath) {
        line += "is not in LOCPATH (" + shown_in_message(locpath) + ")";
    } else {
        line += "is not installed here";
    }
    line += ", so setup uses the C locale (ASCII on the terminal); ";
    std::string command;
    if (shell_plain(name) && (!locpath || shell_plain(dir))) {
        command = localedef_command(name, locpath ? dir + "/" + name : name);
        if (!command.empty() && locpath) command = "mkdir -p " + dir + " && " + command;
    }
    if (command.empty())
        return line + "see localedef(1) to make it; `locale -a` lists those there are";
    return line + (locpath ? "make it with: " : "make it as root with: ") + command;
}

void load_locale_charset()
{
    if (std::setlocale(LC_CTYPE, "")) return;
    // The C library's order: the first of these that is set and not empty.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* name = std::getenv(variable);
        if (name && *name) {
            const char* locpath = std::getenv("LOCPATH"); // empty: as if unset
            kept_line = locale_hint(name, variable, locpath && *locpath ? locpath : nullptr);
            return;
        }
    }
}

void tell_locale_not_loaded()
{
    if (kept_line.empty()) return;
    tell_note(kept_line);
    kept_line.clear();
}
