// DOS names as both programs look them up: more than one entry that a
// name matches without regard to case is refused by both, naming the
// entries, before anything is read, locked or written; a message names
// the file that the one look-up reached.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "another_user.h"
#include "child_run.h"
#include "files.h"
#include "live_child.h"
#include "lock_file.h"
#include "save_rounds.h"
#include "screen_pictures.h"

namespace {

using child_run::options;
using child_run::result;

const std::string sysops = crlf(child_run::old_config());
const std::string others = crlf(std::string("GAP\nC:\\THEIRS\nTheir BBS\nThem\n0\n\nx.org\n5\n"));

options nodefix_in(const std::string& dir)
{
    return save_rounds::nodefix_options(dir, "\\NODE9");
}

options setup_in(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& input)
{
    options o;
    o.argv = {SETUP_BIN};
    for (const auto& a : args) o.argv.push_back(a);
    o.env = child_run::base_env();
    o.cwd = dir;
    o.input = input;
    return o;
}

// Every file under `dir` with its bytes, and every directory, so that a
// run that must change nothing can be seen to have changed nothing.
std::vector<std::string> snapshot(const std::string& dir, const std::string& under = "")
{
    std::vector<std::string> out;
    for (const auto& e : entries(dir + under)) {
        const std::string rel = under + "/" + e;
        struct stat st;
        if (lstat((dir + rel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back(rel + "/");
            for (const auto& inner : snapshot(dir, rel)) out.push_back(inner);
        } else {
            out.push_back(rel + " " + std::to_string(st.st_mode & 07777) + " " +
                          read_file(dir + rel));
        }
    }
    return out;
}

struct twin_case {
    const char* what;
    std::vector<std::string> dirs;  // made first, in order
    std::vector<std::string> files; // then these, each with the other user's bytes but the first
    bool nodefix;
    std::vector<std::string> args; // setup's
    std::string input;             // setup's standard input
    std::string err;               // in standard error
};

TEST(CaseTwins, BothProgramsRefuseANameThatMatchesMoreThanOneEntry)
{
    const twin_case cases[] = {
        {"nodefix: alias.cfg and Alias.cfg",
         {},
         {"alias.cfg", "Alias.cfg"},
         true,
         {},
         "",
         "alias.cfg matches more than one entry of DIR without regard to case (Alias.cfg and "
         "alias.cfg), so it is not used"},
        {"nodefix: three spellings",
         {},
         {"alias.cfg", "ALIAS.CFG", "Alias.Cfg"},
         true,
         {},
         "",
         "(ALIAS.CFG, Alias.Cfg and alias.cfg)"},
        {"setup's argument: alias.cfg and Alias.cfg",
         {},
         {"alias.cfg", "Alias.cfg"},
         false,
         {"ALIAS.CFG"},
         "",
         "setup: cannot use ALIAS.CFG as the configuration file: ALIAS.CFG matches more than one "
         "entry of DIR without regard to case (Alias.cfg and alias.cfg), so it is not used; "
         "rename or remove all but one; nothing was asked or written\n"},
        {"setup's argument: the exact spelling among them",
         {},
         {"ALIAS.CFG", "alias.cfg"},
         false,
         {"alias.cfg"},
         "",
         "(ALIAS.CFG and alias.cfg)"},
        {"setup's argument: two directories on the way",
         {"sub", "SUB"},
         {"sub/alias.cfg"},
         false,
         {"sub\\alias.cfg"},
         "",
         "SUB matches more than one entry of DIR without regard to case (SUB and sub)"},
        {"setup's prompt: the name typed is refused and the entries named",
         {},
         {"alias.cfg", "Alias.cfg"},
         false,
         {},
         "alias.cfg\n",
         "setup: cannot use ALIAS.CFG as the configuration file: ALIAS.CFG matches more than one "
         "entry of DIR without regard to case (Alias.cfg and alias.cfg)"},
        {"setup's prompt: Enter alone",
         {},
         {"alias.cfg", "Alias.cfg"},
         false,
         {},
         "\n",
         "(Alias.cfg and alias.cfg)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("case_twins");
        for (const auto& dir : c.dirs) ASSERT_EQ(mkdir(d.file(dir).c_str(), 0755), 0);
        for (std::size_t i = 0; i < c.files.size(); ++i)
            write_file(d.file(c.files[i]), i == 0 ? sysops : others);
        const std::vector<std::string> before = snapshot(d.path);
        const result r =
            child_run::run(c.nodefix ? nodefix_in(d.path) : setup_in(d.path, c.args, c.input));
        EXPECT_TRUE(r.exited(1)) << r.describe();
        std::string err = c.err;
        const std::size_t at = err.find("DIR");
        if (at != std::string::npos) err.replace(at, 3, d.path);
        EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
        // Nothing read into the output, nothing written, not even the lock file.
        EXPECT_EQ(r.out.find("Their BBS"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Corvane BBS"), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(d.path), before);
    }
}

// One entry that matches is used whatever its case, and so is a name
// whose only match is in another directory than a twin's.
TEST(CaseTwins, OneMatchIsUsedWhateverItsCase)
{
    scratch_dir d("case_one");
    ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
    write_file(d.file("Alias.Cfg"), sysops);
    write_file(d.file("sub/alias.cfg"), others); // not beside it: no twin
    const result n = child_run::run(nodefix_in(d.path));
    EXPECT_TRUE(n.exited(0)) << n.describe();
    std::string fixed = sysops;
    fixed.replace(fixed.find("C:\\OLD"), 6, "D:\\NODE9");
    EXPECT_EQ(read_file(d.file("Alias.Cfg")), fixed);
    const result s = child_run::run(setup_in(d.path, {"alias.cfg"}, child_run::save_keys()));
    EXPECT_TRUE(s.exited(0)) << s.describe();
    EXPECT_EQ(read_file(d.file("sub/alias.cfg")), others);
}

// alias.cfg -> sub/real.cfg, and real.cfg refuses to be written: the
// message names real.cfg's path, reached by the one look-up, not the link.
TEST(LookUpOnce, MessagesNameTheFileTheLinkLedTo)
{
    scratch_dir d("look_once");
    ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
    write_file(d.file("sub/real.cfg"), sysops, 0444);
    ASSERT_EQ(symlink("sub/real.cfg", d.file("alias.cfg").c_str()), 0);
    // Immutable where the file system and the user may say so; else
    // read-only to a user that permission bits bind.
    const bool immutable =
        std::system(("chattr +i '" + d.file("sub/real.cfg") + "' 2>/dev/null").c_str()) == 0;
    if (!immutable && geteuid() == 0 && another_user::root_without_it())
        GTEST_SKIP() << "neither chattr +i nor another user to whom the file is read-only";
    struct refusal {
        const char* what;
        options o;
        std::string err;
    };
    const refusal cases[] = {
        {"setup's argument", setup_in(d.path, {"ALIAS.CFG"}, child_run::save_keys()),
         "setup: cannot use ALIAS.CFG (./sub/real.cfg) as the configuration file: "},
        {"nodefix", nodefix_in(d.path),
         "nodefix: Cannot write alias.cfg (" + d.path + "/sub/real.cfg): "},
    };
    for (refusal c : cases) {
        SCOPED_TRACE(c.what);
        c.o.as_other_user = !immutable && geteuid() == 0;
        const result r = child_run::run(c.o);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("./alias.cfg"), std::string::npos) << r.err;
    }
    if (immutable) std::system(("chattr -i '" + d.file("sub/real.cfg") + "'").c_str());
    EXPECT_EQ(read_file(d.file("sub/real.cfg")), sysops);
}

// Why strace cannot stop the programs here, or empty where it can.
std::string without_strace()
{
    if (UNDER_EMULATION) return "strace would trace the emulator";
    if (std::system("/usr/bin/strace -o /dev/null /bin/true >/dev/null 2>&1") != 0)
        return "no strace that can trace here";
    return "";
}

// A file that appears between the look-up (nothing there) and the name
// test's exclusive creation: the creation's EEXIST, injected, is told as
// what happened, not as "File exists".
TEST(LookUpOnce, AFileThatAppearsDuringTheNameTestIsToldInWords)
{
    if (!without_strace().empty()) GTEST_SKIP() << without_strace();
    scratch_dir d("look_appears");
    options o = setup_in(d.path, {"ALIAS.CFG"}, child_run::first_run_keys());
    child_run::without_leak_check(o.env);
    o.argv.insert(o.argv.begin(),
                  {"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", "ALIAS.CFG", "-e",
                   "trace=openat", "-e", "inject=openat:error=EEXIST:when=1"});
    const result r = child_run::run(o);
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_NE(r.err.find("setup: cannot use ALIAS.CFG as the configuration file: ALIAS.CFG was "
                         "not in " +
                         d.path +
                         " when it was looked for, but a file of that name appeared "
                         "there before it could be tried"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("File exists"), std::string::npos) << r.err;
    EXPECT_TRUE(entries(d.path).empty());
}

// The lock file of a file whose name fills a directory entry: the name
// folded and cut to fit, as the test's own lock_file::name_for makes it.
TEST(LookUpOnce, TheLockFileOfALongNameIsCutToFit)
{
    scratch_dir d("look_long");
    const std::string longest = std::string(200, 'L') + std::string(50, 'n') + ".CFG";
    ASSERT_EQ(longest.size(), 254u);
    write_file(d.file(longest), sysops);
    ASSERT_EQ(symlink(longest.c_str(), d.file("alias.cfg").c_str()), 0);
    const result r = child_run::run(nodefix_in(d.path));
    EXPECT_TRUE(r.exited(0)) << r.describe();
    const std::string lock = lock_file::name_for(longest);
    EXPECT_EQ(lock.size(), 255u);
    EXPECT_EQ(lock.compare(0, 11, "." + std::string(10, 'l')), 0);
    struct stat st;
    EXPECT_EQ(lstat(d.file(lock).c_str(), &st), 0) << lock;
}

// A first run: no file at the name test, and two that match by the save
// (made while setup waited for the lock).  The save looks the name up
// again under the lock and refuses, naming both, rather than choose one.
TEST(CaseTwins, TheSaveRefusesTwinsThatAppearedSinceTheNameTest)
{
    scratch_dir d("case_save");
    child_run::plant_alias_files(d.path);
    lock_file::held lock(d.path, "ALIAS.CFG");
    ASSERT_GE(lock.fd, 0);
    live::child run;
    ASSERT_TRUE(run.start(live_setup(d.path, {"ALIAS.CFG"}))) << run.error;
    ASSERT_TRUE(run.send(child_run::first_run_keys()));
    // Its save begun: the lock is asked for now.
    ASSERT_TRUE(run.read_until("Creating ALIAS.CFG ...")) << run.out_text;
    write_file(d.file("alias.cfg"), sysops);
    write_file(d.file("Alias.cfg"), others);
    lock.release();
    ASSERT_TRUE(run.finish()) << "hung";
    EXPECT_EQ(run.exit_code(), 1) << run.err_text;
    EXPECT_NE(run.err_text.find("ALIAS.CFG matches more than one entry of " + d.path +
                                " without regard to case (Alias.cfg and alias.cfg)"),
              std::string::npos)
        << run.err_text;
    EXPECT_EQ(read_file(d.file("alias.cfg")), sysops);
    EXPECT_EQ(read_file(d.file("Alias.cfg")), others);
}

// A directory on the way that gets a twin while setup runs (another user
// makes C:\PCB as PCB beside pcb): the save's look-up under the lock finds
// both and refuses, naming them, rather than save into the one it found
// first, which the door may no longer be the one to open.
TEST(CaseTwins, TheSaveRefusesADirectoryTwinMadeSinceTheLoad)
{
    scratch_dir d("case_dir_twin");
    const std::string drive = d.file("c");
    ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((drive + "/pcb").c_str(), 0755), 0);
    write_file(drive + "/pcb/alias.cfg", sysops);
    live::start_options o = live_setup(d.path, {"C:\\PCB\\ALIAS.CFG"});
    o.env.push_back("DOS_DRIVE_C=" + drive);
    live::child run;
    ASSERT_TRUE(run.start(o)) << run.error;
    ASSERT_TRUE(run.read_until(pictures::menu::prompt_text)) << run.out_text << run.err_text;
    ASSERT_EQ(mkdir((drive + "/PCB").c_str(), 0755), 0);
    ASSERT_TRUE(run.send("Q\n"));
    ASSERT_TRUE(run.finish()) << "hung";
    EXPECT_EQ(run.exit_code(), 1) << run.err_text;
    EXPECT_NE(run.err_text.find("PCB matches more than one entry of " + drive +
                                " without regard to case (PCB and pcb)"),
              std::string::npos)
        << run.err_text;
    EXPECT_EQ(read_file(drive + "/pcb/alias.cfg"), sysops);
    EXPECT_EQ(entries(drive + "/PCB"), std::vector<std::string>{});
}

} // namespace
