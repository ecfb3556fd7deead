// setup: the door configuration editor.  The command line is read here;
// the run itself is run_setup (startup.cpp).
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "codepage.h"
#include "door_config.h"
#include "routines.h"
#include "run_end.h"

static void usage()
{
    std::fputs(
        "Usage: setup [FILE]\n"
        "Edit or create the configuration file of the ALIAS e-mail alias door.\n"
        "FILE is the configuration file (a DOS name; drive X: is the directory\n"
        "in DOS_DRIVE_X).  Without FILE the name is asked; Enter alone means\n"
        "ALIAS.CFG.  With standard input or output not a terminal, the texts go\n"
        "to standard output and the answers are read from standard input, one\n"
        "line each.\n"
        "\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n"
        "\n"
        "Exit status: 0 saved or left with ESC, 1 failure or input ended before\n"
        "the save, 128+N ended by signal N.\n",
        stdout);
}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        usage();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("setup %s\n", PROGRAM_VERSION);
        return 0;
    }
    if (argc == 2) {
        std::string name;
        if (!cp437::from_utf8(argv[1], name) || name.find('\0') != std::string::npos) {
            std::fprintf(stderr, "setup: the name %s has characters a DOS name cannot hold\n",
                         argv[1]);
            return 1;
        }
        if (name.size() > config_name_capacity - 1) {
            std::fprintf(stderr,
                         "setup: the configuration file name is %zu characters long; "
                         "at most %zu are allowed\n",
                         name.size(), config_name_capacity - 1);
            return 1;
        }
    }
    run_catch_signals();
    run_setup(argc, argv);
    run_exit(0);
}
