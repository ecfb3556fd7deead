// setup: the door configuration editor.  The command line is read here;
// the run itself is run_setup (startup.cpp).
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "door_config.h"
#include "messages.h"
#include "locale_hint.h"
#include "routines.h"
#include "run_end.h"
#include "std_descriptors.h"

namespace {

const char usage_line[] = "Usage: setup [-h | --help] [-V | --version] [--] [FILE]\n";

void help()
{
    std::fputs(usage_line, stdout);
    std::fputs("Edit or create the configuration file of the ALIAS e-mail alias door.\n"
               "FILE is the configuration file (a DOS name; drive X: is the directory\n"
               "in DOS_DRIVE_X).  Without FILE the name is asked; Enter alone means\n"
               "ALIAS.CFG.  A name that can be neither opened nor created is refused:\n"
               "at the prompt it is asked again, as FILE it ends the run at once.\n"
               "With standard input or output not a terminal, the texts go to\n"
               "standard output and the answers are read from standard input, one\n"
               "line each, each echoed after its prompt; an answer the terminal would\n"
               "refuse (too long, a tab, a character code page 437 lacks) ends the\n"
               "run with status 1.\n"
               "\n"
               "  -h, --help     show this help and exit\n"
               "  -V, --version  show the version and exit\n"
               "  --             end of options: the next argument is FILE even if it\n"
               "                 begins with -\n"
               "\n"
               "Exit status: 0 saved or left with ESC, 1 failure or input ended before\n"
               "the save, 2 unknown option, 128+N ended by signal N.\n",
               stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // A caller (cron, a daemon) may start us with 0, 1 or 2 closed.  No
    // message where /dev/null cannot stand in: standard error may be the
    // one closed.
    if (!open_standard_descriptors()) return 1;
    // A reader that goes away takes nothing with it: writes to it fail
    // quietly, and the run (and its save) goes on.
    signal(SIGPIPE, SIG_IGN);
    // Only the character set is taken from the locale: it is all that the
    // run uses (the terminal's and the answers' encoding), and loading the
    // other categories cost more than the rest of the start-up together.
    load_locale_charset();

    std::vector<const char*> names;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_ended || arg[0] != '-') {
            names.push_back(argv[i]);
        } else if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            help();
            return 0;
        } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            std::printf("setup %s\n", PROGRAM_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "setup: unknown option %s\n", arg);
            std::fputs(usage_line, stderr);
            std::fputs("Try 'setup --help' for more.\n", stderr);
            return 2;
        }
    }
    // One name is the configuration file's, settled here once; none, or
    // two or more, bring up the name prompt.
    std::string name;
    if (names.size() == 1) {
        if (!cp437::from_utf8(names[0], name) || name.find('\0') != std::string::npos) {
            run_fail("setup: the name " + shown_in_message(names[0]) +
                     " has characters a DOS name cannot hold");
        }
        if (name.size() > config_name_capacity - 1) {
            run_fail("setup: the configuration file name is " + std::to_string(name.size()) +
                     " characters long; at most " + std::to_string(config_name_capacity - 1) +
                     " are allowed");
        }
    }
    // From here every ending signal gives the terminal back, whatever the
    // caller blocked.
    run_catch_signals();
    run_setup(names.size() == 1 ? name.c_str() : nullptr);
    run_exit(0);
}
