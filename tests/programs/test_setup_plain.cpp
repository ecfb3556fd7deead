// setup driven by a script: with standard input and output not a terminal
// the answers are read from standard input, lines for the questions and
// single bytes for the keys, and the texts go to standard output without
// escape codes.  The file a script writes is compared byte for byte; a
// script that ends before Q, or leaves with ESC, must leave no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "child_run.h"
#include "screen_pictures.h"

namespace {

// setup in `dir` with `input` on standard input (then its end), or
// /dev/null there, and both outputs read back.  The input goes into the
// pipe before the child starts, so it must fit the pipe's buffer.  The
// terminal type is set and there is no controlling terminal, as for a
// script started from a sysop's session: only the terminal is missing.
child_run::result run_setup(const std::string& dir, const std::string& input,
                            const std::vector<std::string>& args = {}, bool dev_null = false)
{
    child_run::options o;
    o.argv = {SETUP_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = child_run::base_env();
    o.env.push_back("TERM=xterm-256color");
    o.own_session = true;
    o.cwd = dir;
    o.input = input;
    if (dev_null) o.input_path = "/dev/null";
    child_run::result r = child_run::run(o);
    if (!r.run_error.empty()) ADD_FAILURE() << r.run_error;
    return r;
}

// The first run up to the alias path: the name prompt's Enter, then the
// seven answers, one line each.
std::string first_answers(const std::vector<std::string>& seven)
{
    std::string s = "\n";
    for (const auto& a : seven) s += a + "\n";
    return s;
}

const std::vector<std::string> alias_files = {"uucp/alias.in", "uucp/alias.out"};

const std::string old_file = "GAP\nC:\\PCB\nB\nS\n0\n\nd\n5\nUUCP\\\n";

// A run that must write nothing: setup in a directory with the alias files
// and, when `loaded`, an old alias.cfg given as its argument (else `args`);
// the directory and that file must be as they were afterwards.
child_run::result run_writing_nothing(const std::string& input, bool loaded,
                                      const std::vector<std::string>& args = {},
                                      bool dev_null = false)
{
    scratch_dir d("setup_plain");
    make_files(d.path, alias_files);
    if (loaded) write_file(d.file("alias.cfg"), old_file);
    auto before = listing(d.path);
    child_run::result r =
        run_setup(d.path, input, loaded ? std::vector<std::string>{"alias.cfg"} : args, dev_null);
    EXPECT_EQ(listing(d.path), before);
    if (loaded) {
        EXPECT_EQ(read_file(d.file("alias.cfg")), old_file);
    }
    return r;
}

TEST(PlainSession, ScriptedFirstRunWritesTheExpectedFile)
{
    // With its backslash, as long as the field holds: parts that DOS
    // takes as they are.
    std::string path_dir(71, 'p');
    for (std::size_t at = 8; at < path_dir.size(); at += 9) path_dir[at] = '/';
    path_dir += "/ppppppp";
    std::string upper_dir = path_dir;
    for (char& c : upper_dir)
        if (c == 'p') c = 'P';
    struct script {
        const char* what;
        std::vector<std::string> files; // present before the run
        std::string input;
        std::string expected;
        std::vector<std::string> created; // besides ALIAS.CFG
        std::vector<std::string> shown;   // texts the output must hold
    };
    const script scripts[] = {
        {"every answer; C creates the missing in-file",
         {"uucp/alias.out"},
         // After the path: C, then Enter for the warning, q, and a key.
         first_answers({"gap", "c:\\pcb\\node1", "Harbour Light BBS", "Ann Smith", "57600",
                        "harbour.example", "5"}) +
             "Uucp\nC\nq\n",
         crlf({"GAP", "C:\\PCB\\NODE1", "Harbour Light BBS", "Ann Smith", "57600", "",
               "harbour.example", "5", "UUCP\\"}),
         {"uucp/ALIAS.IN"},
         {pictures::alias_files::cannot_open("UUCP\\ALIAS.IN"),
          "\n                 A)   BBS Type          :=    GAP",
          pictures::success::first_line("ALIAS.CFG") + "\n", "\nALIAS ALIAS.CFG\n"}},
        {"empty answers stored empty",
         alias_files,
         first_answers({"", "", "", "", "", "", "10"}) + "uucp\n\nq\n",
         crlf({"", "", "", "", "", "", "", "10", "UUCP\\"}),
         {},
         {pictures::questions::sysop_name_heading("") + "\n"}},
        {"refused counts, a path entered again, an item changed in the menu",
         alias_files,
         // R is one key: the next line is the path asked again.
         first_answers({"pcb", "", "B", "S", "0", "d", "11"}) + "abc\n-3\n  7\nnodir\nRuucp\n\nc" +
             "New Name\n" + "q\n",
         crlf({"PCB", "", "New Name", "S", "0", "", "d", "  7", "UUCP\\"}),
         {},
         {"\n" + pictures::questions::alias_count_refusal("11"),
          "\n" + pictures::questions::alias_count_refusal("0"),
          "\n" + pictures::questions::alias_count_refusal("-3"),
          pictures::alias_files::cannot_open("NODIR\\ALIAS.IN")}},
        {"answers as long as their fields hold are kept whole",
         {path_dir + "/alias.in", path_dir + "/alias.out"},
         first_answers({std::string(19, 't'), std::string(80, 'b'), std::string(80, 'n'),
                        std::string(80, 's'), std::string(10, '9'), std::string(80, 'd'), "10xx"}) +
             path_dir + "\n\nq\n",
         crlf({std::string(19, 'T'), std::string(80, 'B'), std::string(80, 'n'),
               std::string(80, 's'), std::string(10, '9'), "", std::string(80, 'd'), "10xx",
               upper_dir + "\\"}),
         {},
         {}},
        {"input that ends after q: the file is written all the same",
         alias_files,
         first_answers({"gap", "", "", "", "", "", "3"}) + "uucp\n\nq",
         crlf({"GAP", "", "", "", "", "", "", "3", "UUCP\\"}),
         {},
         {pictures::success::exit_prompt}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(s.what);
        scratch_dir d("setup_plain");
        make_files(d.path, s.files);
        auto before = listing(d.path);
        child_run::result r = run_setup(d.path, s.input);
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(read_file(d.file("ALIAS.CFG")), s.expected);
        auto after = before;
        after.push_back("ALIAS.CFG");
        after.insert(after.end(), s.created.begin(), s.created.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(listing(d.path), after);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "escape codes in plain output";
        EXPECT_NE(r.out.find(pictures::questions::bbs_type), std::string::npos) << r.out;
        for (const auto& text : s.shown)
            EXPECT_NE(r.out.find(text), std::string::npos) << "\"" << text << "\" not in\n"
                                                           << r.out;
    }
}

TEST(PlainSession, LoadedFileSavedBackInItsDosForm)
{
    // Found under its own name though given in another case; LF ends become
    // CR LF, and the tenth line goes.
    scratch_dir d("setup_plain");
    write_file(d.file("my.cfg"), "GAP\nC:\\PCB\nB\nS\n0\nkept\nd\n5\nUUCP\\\nextra\n");
    child_run::result r = run_setup(d.path, "Q\n", {"My.Cfg"});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(read_file(d.file("my.cfg")),
              crlf({"GAP", "C:\\PCB", "B", "S", "0", "kept", "d", "5", "UUCP\\"}));
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"my.cfg"});
    EXPECT_NE(r.out.find("  like this:  ALIAS MY.CFG 5"), std::string::npos) << r.out;
}

// Input that ends before Q ends the run with one line on standard error,
// status 1 and nothing written; what came before it is on standard output,
// without escape codes.
TEST(PlainSession, InputEndingBeforeQWritesNothing)
{
    const std::string to_path = first_answers({"gap", "", "B", "S", "0", "d", "5"});
    const std::string name_prompt = pictures::name_screen::question;
    const std::string intro = pictures::name_screen::intro;
    struct cut {
        const char* where;
        std::string input;
        bool loaded;                         // an existing alias.cfg, which must stay as it was
        std::vector<std::string> shown = {}; // on standard output
        std::vector<std::string> not_shown = {};
        std::vector<std::string> args = {}; // where no file is loaded
        bool dev_null = false;              // standard input /dev/null
    };
    const cut cuts[] = {
        {"at the name prompt", "", false, {name_prompt, pictures::name_screen::prompt}},
        {"at the name prompt, from /dev/null",
         "",
         false,
         {name_prompt, pictures::name_screen::prompt},
         {},
         {},
         true},
        {"at the first question",
         "\n",
         false,
         {name_prompt, intro + "ALIAS.CFG in the", pictures::questions::bbs_type}},
        {"at the first question, the name typed", "new.cfg\r\n", false, {intro + "NEW.CFG in the"}},
        {"at the first question, the name given",
         "",
         false,
         {intro + "X.CFG in the"},
         {name_prompt},
         {"x.cfg"}},
        {"at the second question", "\nGAP\n", false, {pictures::questions::drop_path}},
        {"inside a line, before its newline", "\ngap\nc:\\pc", false},
        {"at the count asked again", first_answers({"gap", "", "B", "S", "0", "d", "abc"}), false},
        {"at the create-or-re-enter choice", to_path + "nodir\n", false},
        {"at the warning", to_path + "uucp\n", false},
        {"at the review menu", to_path + "uucp\n\n", false},
        {"at a question asked from the menu", to_path + "uucp\n\nc", false},
        {"at the menu of a loaded file", "", true},
        {"at a question from the menu of a loaded file", "aPCB", true},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.where);
        child_run::result r = run_writing_nothing(c.input, c.loaded, c.args, c.dev_null);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        // One line that says so.
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << r.err;
        EXPECT_EQ(r.out.find(pictures::title), 0u) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        for (const auto& t : c.shown)
            EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
        for (const auto& t : c.not_shown) EXPECT_EQ(r.out.find(t), std::string::npos) << t;
    }
}

TEST(PlainSession, EscAtTheMenuLeavesWithoutWriting)
{
    struct esc_case {
        const char* what;
        bool loaded;
        std::string input;
    };
    const esc_case cases[] = {
        {"first run", false, first_answers({"gap", "", "B", "S", "0", "d", "5"}) + "uucp\n\n\x1b"},
        {"loaded file, changed first", true, "aPCB\n\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        child_run::result r = run_writing_nothing(c.input, c.loaded);
        EXPECT_TRUE(r.exited(0)) << r.describe();
        const std::string abort_lines = std::string("\n") + pictures::abort_screen::line1 + "\n" +
                                        pictures::abort_screen::line2;
        EXPECT_NE(r.out.find(abort_lines), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Creating"), std::string::npos) << r.out;
    }
}

} // namespace
