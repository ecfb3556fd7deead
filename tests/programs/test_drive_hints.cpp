// Why a DOS name fails, in plain use: the line that names DOS_DRIVE_X goes
// to standard error once a run, at the refusal itself, whatever ends the
// run afterwards; and a failed save names the file whole, with the path
// of the file its look-up reached.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "files.h"
#include "screen_pictures.h"
#include "child_run.h"

namespace {

const std::string unmapped_c =
    "setup: drive C: is not mapped here; set DOS_DRIVE_C to the directory that stands for it\n";
const std::string input_ended =
    "setup: input ended before the configuration was saved; nothing was written\n";

// The first run up to the alias path, after the name prompt's line.
const std::string seven_answers = "gap\nc:\\pcb\nMy BBS\nJane Sysop\n38400\nbbs.example.org\n5\n";

struct run_request {
    std::vector<std::string> args;
    std::vector<std::string> env; // added to the base environment
    std::string input;
    bool merged = false;        // standard error into standard output, as 2>&1
    bool no_file_space = false; // a file size limit of 0: every write of a file fails
};

child_run::result run_setup(const std::string& dir, const run_request& req)
{
    child_run::options o;
    if (req.merged)
        o.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SETUP_BIN};
    else
        o.argv = {SETUP_BIN};
    o.argv.insert(o.argv.end(), req.args.begin(), req.args.end());
    o.env = child_run::base_env();
    o.env.insert(o.env.end(), req.env.begin(), req.env.end());
    o.cwd = dir;
    o.input = req.input;
    o.limit_file_size = req.no_file_space;
    child_run::result r = child_run::run(o);
    if (!r.run_error.empty()) ADD_FAILURE() << r.run_error;
    return r;
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

// The line is told once however often the drive is met, and the run goes
// on to whatever end the script gives it; the status is that end's.
TEST(PlainDriveHints, ToldOnceWhateverEndsTheRun)
{
    const std::string loaded = "GAP\nC:\\PCB\nB\nS\n0\n\nd\n5\nUUCP\\\n";
    struct end {
        const char* what;
        run_request req;
        int status;
        bool saved;
        std::string then; // on standard error after the line
    };
    const end ends[] = {
        {"input ended after the alias path was asked twice",
         {{"new.cfg"}, {}, seven_answers + "c:\\pcb\\uucp\nR" + "C:\\PCB\\UUCP\\\nC"},
         1,
         false,
         input_ended},
        {"ESC in the review menu", {{}, {}, "c:x.cfg\nC:Y.CFG\n\n\x1b"}, 0, false, ""},
        {"the save", {{}, {}, "c:x.cfg\n\nQ\n"}, 0, true, ""},
        {"a save that fails",
         {{}, {}, "c:x.cfg\n\nQ\n", false, true},
         1,
         false,
         "setup: cannot write ALIAS.CFG (./alias.cfg): "},
        // Refused at once or at the save: either way the run ends with it.
        {"a name given on the unmapped drive",
         {{"c:\\pcb\\alias.cfg"}, {}, seven_answers + "uucp\n\nQ\n"},
         1,
         false,
         "setup: cannot "},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.what);
        scratch_dir d("drive_hints");
        make_files(d.path, {"uucp/alias.in", "uucp/alias.out"});
        write_file(d.file("alias.cfg"), loaded);
        child_run::result r = run_setup(d.path, e.req);
        EXPECT_TRUE(r.exited(e.status)) << r.describe();
        EXPECT_EQ(r.err.compare(0, unmapped_c.size() + e.then.size(), unmapped_c + e.then), 0)
            << r.err;
        EXPECT_EQ(count_of(r.err, unmapped_c), 1u) << r.err;
        if (e.then.empty()) {
            EXPECT_EQ(r.err, unmapped_c);
        }
        EXPECT_EQ(read_file(d.file("alias.cfg")) != loaded, e.saved);
    }
}

// With standard output and error in one transcript, the line stands right
// after the answer that was refused, on a line of its own, before what the
// screen says about it.
TEST(PlainDriveHints, ToldAtTheRefusalInTheTranscript)
{
    struct place {
        const char* what;
        std::string input;
        std::string before; // the prompt and the answer echoed after it
        std::string after;  // what the program shows next
    };
    const place places[] = {
        {"the name prompt", "c:x.cfg\n", std::string(pictures::name_screen::prompt) + "c:x.cfg",
         "\n" + pictures::name_screen::refusal("C:X.CFG")},
        {"the alias path", "\n" + seven_answers + "C:\\PCB\\UUCP\\\nC",
         std::string(pictures::questions::alias_path) + "C:\\PCB\\UUCP\\",
         "\n\n\n" + pictures::alias_files::cannot_open("C:\\PCB\\UUCP\\ALIAS.IN")},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.what);
        scratch_dir d("drive_hints");
        run_request req;
        req.input = p.input;
        req.merged = true;
        child_run::result r = run_setup(d.path, req);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.out.find(p.before + "\n" + unmapped_c + p.after), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(unmapped_c), r.out.rfind(unmapped_c)) << r.out;
    }
}

// What DOS_DRIVE_C holds decides the line; a drive that stands for a
// directory is no reason, even where the path on it is missing.  The
// prompt's own example works once the drive is mapped.
TEST(PlainDriveHints, TheLineSaysWhatTheVariableNames)
{
    scratch_dir d("drive_hints");
    write_file(d.file("a_file"), "");
    ASSERT_EQ(mkdir(d.file("c").c_str(), 0755), 0);
    const std::string example = "\n" + seven_answers + "C:\\PCB\\UUCP\\\n";
    struct mapping {
        const char* what;
        const char* value; // nullptr: unset
        std::string err;
    };
    const mapping mappings[] = {
        {"unset", nullptr, unmapped_c},
        {"empty", "", unmapped_c},
        {"nothing there", "/none",
         "setup: drive C: stands for " + d.path + "/none (DOS_DRIVE_C), which does not exist\n"},
        {"a file", "/a_file",
         "setup: drive C: stands for " + d.path +
             "/a_file (DOS_DRIVE_C), which is not a directory\n"},
        {"control codes in the value", "/\x1b[2J",
         "setup: drive C: stands for " + d.path + "/?[2J (DOS_DRIVE_C), which does not exist\n"},
        {"a directory without PCB\\UUCP", "/c", ""},
    };
    for (const auto& m : mappings) {
        SCOPED_TRACE(m.what);
        run_request req;
        if (m.value) req.env = {"DOS_DRIVE_C=" + (*m.value ? d.path + m.value : "")};
        req.input = example + "C";
        child_run::result r = run_setup(d.path, req);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_EQ(r.err, m.err + input_ended);
    }

    SCOPED_TRACE("mapped, with the directories of the example");
    make_files(d.path, {"c/pcb/uucp/.keep"});
    run_request req;
    req.env = {"DOS_DRIVE_C=" + d.file("c")};
    req.input = example + "CC\nQ\n";
    child_run::result r = run_setup(d.path, req);
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(d.file("c")),
              (std::vector<std::string>{"pcb/", "pcb/uucp/", "pcb/uucp/.keep", "pcb/uucp/ALIAS.IN",
                                        "pcb/uucp/ALIAS.OUT"}));
    const std::string saved = read_file(d.file("ALIAS.CFG"));
    EXPECT_NE(saved.find("\r\nC:\\PCB\\UUCP\\\r\n"), std::string::npos) << saved;
}

// A message that names a file gives the name as the sysop gave it
// (upper-cased, as every text shows it) and, where it reads differently,
// the host path it was looked up as: existing directories in their own
// case, the rest as given.  A file that cannot be written fails the save;
// one in a directory that is not there fails wherever the name is tried.
TEST(PlainDriveHints, MessagesNameTheFileWhole)
{
    scratch_dir d("drive_hints");
    child_run::plant_alias_files(d.path);
    ASSERT_EQ(mkdir(d.file("Sub").c_str(), 0755), 0);
    struct name {
        std::string arg;
        std::vector<std::string> env;
        bool no_file_space;
        std::string shown; // after "setup: cannot write " or "setup: cannot use "
    };
    const name names[] = {
        {"sub\\x.cfg", {}, true, "SUB\\X.CFG (./Sub/X.CFG)"},
        {"c:\\sub\\x.cfg",
         {"DOS_DRIVE_C=" + d.path},
         true,
         "C:\\SUB\\X.CFG (" + d.path + "/Sub/X.CFG)"},
        {d.path + "/sub/x.cfg", {}, true, upper(d.path) + "/SUB/X.CFG (" + d.path + "/Sub/X.CFG)"},
        {"x.cfg", {}, true, "X.CFG"},
        {"nodir\\x.cfg", {}, false, "NODIR\\X.CFG (./NODIR/X.CFG)"},
        {"sub\\deeper\\x.cfg", {}, false, "SUB\\DEEPER\\X.CFG (./Sub/DEEPER/X.CFG)"},
        {"/nodir/x.cfg", {}, false, "/NODIR/X.CFG"},
        {"no\x01"
         "dir\\x.cfg",
         {},
         false,
         "NO?DIR\\X.CFG (./NO?DIR/X.CFG)"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.arg);
        child_run::result r = run_setup(
            d.path, {{n.arg}, n.env, child_run::first_run_keys(), false, n.no_file_space});
        EXPECT_TRUE(r.exited(1)) << r.describe();
        const std::string write = "setup: cannot write " + n.shown + ": ";
        const std::string use = "setup: cannot use " + n.shown + " as ";
        if (n.no_file_space) {
            EXPECT_EQ(r.err.compare(0, write.size(), write), 0) << r.err;
        } else {
            EXPECT_TRUE(r.err.compare(0, write.size(), write) == 0 ||
                        r.err.compare(0, use.size(), use) == 0)
                << r.err;
        }
    }
    EXPECT_EQ(listing(d.path), (std::vector<std::string>{"ALIAS.IN", "ALIAS.OUT", "Sub/"}));
}
