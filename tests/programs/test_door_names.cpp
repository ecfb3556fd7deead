// What the door under DOS makes of the names setup is given, in plain use:
// the alias files are checked and made where a DOS program opens them
// (each part of the path cut to 8 and 3 characters, a part that DOS
// cannot hold naming nothing), with one line on standard error for each
// answer that DOS takes otherwise than typed; and a new configuration
// file's name that is no DOS name is told at the name prompt.  The screens
// are the check's own.  (tests/dos and scripts/test-dos run the same
// cases through DOSBox.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_run.h"
#include "files.h"
#include "screen_pictures.h"

namespace {

const std::string input_ended =
    "setup: input ended before the configuration was saved; nothing was written\n";

// The first run up to the alias path, after the name prompt's line.
const std::string seven_answers = "gap\nc:\\pcb\nMy BBS\nJane Sysop\n38400\nbbs.example.org\n5\n";

// As setup upper-cases what is typed: a to z only.
std::string upper_case(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

child_run::result run_setup(const std::string& dir, const std::vector<std::string>& args,
                            const std::string& input, bool merged = false)
{
    child_run::options o;
    if (merged)
        o.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SETUP_BIN};
    else
        o.argv = {SETUP_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = child_run::base_env();
    o.env.push_back("DOS_DRIVE_C=" + dir + "/c");
    o.cwd = dir;
    o.input = input;
    child_run::result r = child_run::run(o);
    if (!r.run_error.empty()) ADD_FAILURE() << r.run_error;
    return r;
}

} // namespace

// Each path of the table, with the long directory alone and beside
// its short twin: where DOS finds the directory, the files are made there
// (in the twin, not in the directory of the long name) and the path is
// stored as typed; where it does not, the check's own screens refuse it
// (C cannot create) and nothing is made anywhere.
TEST(DoorNames, TheAliasFilesAreCheckedWhereTheDoorOpensThem)
{
    struct alias_case {
        const char* what;
        std::string typed;
        std::vector<std::string> dirs; // made beforehand
        std::string made;              // where ALIAS.IN and ALIAS.OUT are made; "" none
        std::string hint;              // the line on standard error, "" none
    };
    const std::string longer = "setup: ALIASFILESDIR is longer than a DOS name: DOS takes it as "
                               "ALIASFIL\n";
    const std::string space =
        "setup: MY DIR cannot be a DOS name (it holds a space): a door under DOS finds nothing "
        "there\n";
    // Seven parts of eight and one more: C:\...\ALIAS.OUT at the 81
    // characters that DOS opens, and with ALIAS.IN past them.
    std::string seven_typed = "C:", seven_dirs = "c";
    for (int i = 0; i < 7; ++i) {
        seven_typed += "\\D2345678";
        seven_dirs += "/d2345678";
    }
    const alias_case cases[] = {
        {"a drive", "C:\\PCB\\UUCP", {"c/pcb/uucp"}, "c/pcb/uucp", ""},
        {"the longest whole name DOS opens",
         seven_typed + "\\D2345",
         {seven_dirs + "/d2345"},
         seven_dirs + "/d2345",
         ""},
        {"a whole name longer than DOS opens",
         seven_typed + "\\D234567",
         {seven_dirs + "/d234567"},
         seven_dirs + "/d234567",
         "setup: " + seven_typed +
             "\\D234567\\ALIAS.OUT is 83 characters long as DOS takes it: "
             "a door under DOS opens names of at most 81 characters\n"},
        {"relative", "uucp", {"uucp"}, "uucp", ""},
        {"an extension", "C:\\PCB\\UUCP.D", {"c/pcb/uucp.d"}, "c/pcb/uucp.d", ""},
        {"a long name alone", "C:\\PCB\\ALIASFILESDIR", {"c/pcb/aliasfilesdir"}, "", longer},
        {"a long name beside its twin",
         "C:\\PCB\\ALIASFILESDIR",
         {"c/pcb/aliasfilesdir", "c/pcb/AliasFil"},
         "c/pcb/AliasFil",
         longer},
        {"a long extension alone",
         "C:\\PCB\\UUCP.DIRS",
         {"c/pcb/uucp.dirs"},
         "",
         "setup: UUCP.DIRS is longer than a DOS name: DOS takes it as UUCP.DIR\n"},
        {"a long extension beside its twin",
         "c:\\pcb\\uucp.dirs",
         {"c/pcb/uucp.dirs", "c/pcb/uucp.dir"},
         "c/pcb/uucp.dir",
         "setup: UUCP.DIRS is longer than a DOS name: DOS takes it as UUCP.DIR\n"},
        {"a space alone", "C:\\PCB\\MY DIR", {"c/pcb/my dir"}, "", space},
        // DOSBox drops the space and opens MYDIR; MS-DOS keeps it in the
        // name: no directory is the door's for sure.
        {"a space beside what DOSBox makes of it",
         "C:\\PCB\\MY DIR",
         {"c/pcb/my dir", "c/pcb/mydir"},
         "",
         space},
        {"two long parts",
         "C:\\PCBSYSTEM\\ALIASFILESDIR",
         {"c/pcbsyste/aliasfil"},
         "c/pcbsyste/aliasfil",
         "setup: PCBSYSTEM and ALIASFILESDIR are not DOS names as typed: DOS takes them as "
         "PCBSYSTE and ALIASFIL\n"},
        {"a part that ends in a dot",
         "uucp.",
         {"uucp"},
         "uucp",
         "setup: UUCP. ends in a dot: DOS takes it as UUCP\n"},
        {"a second dot",
         "a.b.c",
         {"a.b.c"},
         "",
         "setup: A.B.C cannot be a DOS name (it holds a second dot): a door under DOS finds "
         "nothing there\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("door_names");
        for (const auto& dir : c.dirs) make_files(d.path, {dir + "/.keep"});
        const auto before = listing(d.path);
        const bool saved = !c.made.empty();
        // Refused: C cannot create, the path is asked again and input ends.
        const std::string keys = saved ? "CC\nQ\n" : "C";
        child_run::result r = run_setup(d.path, {}, "\n" + seven_answers + c.typed + "\n" + keys);
        EXPECT_TRUE(r.exited(saved ? 0 : 1)) << r.describe();
        EXPECT_EQ(r.err, c.hint + (saved ? "" : input_ended));
        const std::string upper = upper_case(c.typed) + "\\";
        EXPECT_NE(r.out.find(pictures::alias_files::cannot_open(upper + "ALIAS.IN")),
                  std::string::npos)
            << r.out;
        auto after = before;
        if (saved) {
            after.push_back("ALIAS.CFG");
            after.push_back(c.made + "/ALIAS.IN");
            after.push_back(c.made + "/ALIAS.OUT");
            std::sort(after.begin(), after.end());
            const std::string file = read_file(d.file("ALIAS.CFG"));
            EXPECT_NE(file.find("\r\n" + upper + "\r\n"), std::string::npos) << file;
        } else {
            EXPECT_NE(r.out.find(pictures::alias_files::cannot_create), std::string::npos) << r.out;
        }
        EXPECT_EQ(listing(d.path), after);
    }
}

// A path from the host's root stays a host path, found as typed, and is
// told; each answer is told once (not for each of the two files, nor again
// at the create), right after the answer in a transcript, before the
// screen that follows it.
TEST(DoorNames, EachAnswerIsToldOnceAtTheAnswer)
{
    scratch_dir d("door_names");
    make_files(d.path, {"host/ALIASFILESDIR/.keep", "c/pcb/aliasfil/.keep"});
    const std::string host = d.path + "/host/aliasfilesdir";
    const std::string host_line =
        "setup: " + upper_case(host) +
        "\\ starts at the root of this host: a door under DOS does not reach it by that name "
        "(give it with a drive letter that DOS_DRIVE_X maps, or relative to the door's "
        "directory)\n";
    const std::string long_line =
        "setup: ALIASFILESDIR is longer than a DOS name: DOS takes it as ALIASFIL\n";
    // The host path found, R at the first file; the long path twice, made
    // in its twin at the second answer.
    child_run::result r =
        run_setup(d.path, {},
                  "\n" + seven_answers + host + "\nR" + "c:\\pcb\\aliasfilesdir\nR" +
                      "c:\\pcb\\aliasfilesdir\nCC\nQ\n",
                  true);
    EXPECT_TRUE(r.exited(0)) << r.describe();
    const std::string path_prompt = pictures::questions::alias_path;
    const std::string open_in =
        "\n\n\n" + pictures::alias_files::cannot_open("C:\\PCB\\ALIASFILESDIR\\ALIAS.IN");
    EXPECT_NE(r.out.find(path_prompt + host + "\n" + host_line + "\n\n\n" +
                         pictures::alias_files::cannot_open(upper_case(host) + "\\ALIAS.IN")),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(path_prompt + "c:\\pcb\\aliasfilesdir\n" + long_line + open_in),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count_of(r.out, host_line), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, long_line), 2u) << r.out;
    EXPECT_EQ(listing(d.file("c")),
              (std::vector<std::string>{"pcb/", "pcb/aliasfil/", "pcb/aliasfil/.keep",
                                        "pcb/aliasfil/ALIAS.IN", "pcb/aliasfil/ALIAS.OUT"}));
}

// A name for a new configuration file whose last part the door under DOS
// would take for another file, or for none, is told once, at the name
// prompt's pass that settles it or for the argument; the name is used as
// given all the same.  A name of an existing file, or a DOS name, says
// nothing.
TEST(DoorNames, ANewFileNameThatIsNoDosNameIsTold)
{
    const std::string linux_too = " (the name serves on Linux all the same)\n";
    struct name_case {
        std::string typed;
        bool argument;
        std::string made; // the file the save makes
        std::string line; // "" none
    };
    const name_case cases[] = {
        {"aliasconfig.cfg", false, "ALIASCONFIG.CFG",
         "setup: ALIASCONFIG.CFG is longer than a DOS name: a door under DOS given it opens "
         "ALIASCON.CFG, not this file" +
             linux_too},
        {"aliasconfig.cfg", true, "ALIASCONFIG.CFG",
         "setup: ALIASCONFIG.CFG is longer than a DOS name: a door under DOS given it opens "
         "ALIASCON.CFG, not this file" +
             linux_too},
        {"my alias.cfg", false, "MY ALIAS.CFG",
         "setup: MY ALIAS.CFG cannot be a DOS name (it holds a space): a door under DOS cannot "
         "open the file by it" +
             linux_too},
        {"nul.cfg", false, "NUL.CFG",
         "setup: NUL.CFG is the name of a DOS device: a door under DOS given it reads the device, "
         "not this file" +
             linux_too},
        {"alias.", false, "ALIAS.",
         "setup: ALIAS. ends in a dot: a door under DOS given it opens ALIAS, not this file" +
             linux_too},
        {"subdirectory\\node1.cfg", false, "subdirectory/NODE1.CFG", ""},
        {"", false, "ALIAS.CFG", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed + (c.argument ? " as the argument" : " at the prompt"));
        scratch_dir d("door_names");
        make_files(d.path, {"subdirectory/.keep"});
        child_run::plant_alias_files(d.path);
        const std::string name_line = c.argument ? "" : c.typed + "\n";
        child_run::result r = run_setup(
            d.path, c.argument ? std::vector<std::string>{c.typed} : std::vector<std::string>{},
            name_line + child_run::first_run_keys(), true);
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(count_of(r.out, "setup: "), c.line.empty() ? 0u : 1u) << r.out;
        if (!c.argument && !c.line.empty()) {
            EXPECT_NE(r.out.find(pictures::name_screen::prompt + c.typed + "\n" + c.line + "\n\n" +
                                 pictures::name_screen::intro),
                      std::string::npos)
                << r.out;
        } else if (!c.line.empty()) {
            EXPECT_EQ(r.out.compare(0, c.line.size(), c.line), 0) << r.out;
        }
        EXPECT_EQ(read_file(d.file(c.made)), child_run::first_run_file());

        SCOPED_TRACE("the file there: loaded, nothing told");
        child_run::result again = run_setup(
            d.path, c.argument ? std::vector<std::string>{c.typed} : std::vector<std::string>{},
            name_line + "Q\n", true);
        EXPECT_TRUE(again.exited(0)) << again.describe();
        EXPECT_EQ(count_of(again.out, "setup: "), 0u) << again.out;
    }
}
