// setup and a second program at work on the same file.  setup's save takes
// the file's lock, reads the file again and keeps every line the
// sysop did not answer as the file holds it then, so nodefix's line 2 and
// a second setup's save survive it.  Driven step by step (a pipe feeds
// setup its keys while the others run between its load and its save) and
// under load (many saves at once, each result a merge of whole saves).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "child_run.h"
#include "live_child.h"
#include "save_rounds.h"
#include "screen_pictures.h"

namespace {

// Nine lines, each its own, the reserved line included.
using save_rounds::base_lines;

std::vector<std::string> with(std::vector<std::string> lines,
                              const std::vector<std::pair<int, std::string>>& changes)
{
    for (const auto& c : changes) lines[static_cast<std::size_t>(c.first - 1)] = c.second;
    return lines;
}

using save_rounds::nodefix_options;

child_run::options setup_options(const std::string& dir, const std::string& input)
{
    return save_rounds::setup_options(dir, "alias.cfg", input);
}

void run_nodefix(const std::string& dir)
{
    child_run::result r = child_run::run(nodefix_options(dir, "\\NODE7"));
    EXPECT_TRUE(r.exited(0)) << r.describe();
}

void run_second_setup(const std::string& dir)
{
    child_run::result r = child_run::run(setup_options(dir, "cSecond BBS\nQ\n"));
    EXPECT_TRUE(r.exited(0)) << r.describe();
}

const char* const menu_prompt = pictures::menu::prompt_text;

TEST(SetupLock, ChangesBetweenLoadAndSaveAreKept)
{
    using between_fn = std::function<void(const std::string&)>;
    struct step_case {
        const char* what;
        between_fn between; // while setup waits in its menu
        std::string keys;   // setup's keys after that
        std::vector<std::string> expected;
        const char* saved_as = "alias.cfg";
    };
    const step_case cases[] = {
        {"nodefix, then a line of another field", run_nodefix, "dAnn Other\nQ\n",
         with(base_lines, {{2, "D:\\NODE7"}, {4, "Ann Other"}})},
        {"nodefix, then the drop path typed anew", run_nodefix, "bc:\\mine\nQ\n",
         with(base_lines, {{2, "C:\\MINE"}})},
        // Typed is the sysop's, even where it is what was loaded.
        {"nodefix, then the drop path typed as it was loaded", run_nodefix, "bC:\\OLD\nQ\n",
         base_lines},
        {"a second setup's save", run_second_setup, "dAnn Other\nQ\n",
         with(base_lines, {{3, "Second BBS"}, {4, "Ann Other"}})},
        {"nodefix and a second setup, then nothing changed",
         [](const std::string& d) {
             run_nodefix(d);
             run_second_setup(d);
         },
         "Q\n", with(base_lines, {{2, "D:\\NODE7"}, {3, "Second BBS"}})},
        // Made anew, under the name it was loaded from.
        {"the file removed", [](const std::string& d) { unlink((d + "/alias.cfg").c_str()); },
         "dAnn Other\nQ\n", with(base_lines, {{4, "Ann Other"}})},
        // A line the file no longer has reads as empty, as at a load.
        {"the file cut to three lines by hand",
         [](const std::string& d) { write_file(d + "/alias.cfg", "PCB\r\nX:\\\r\nThird\r\n"); },
         "dAnn Other\nQ\n",
         {"PCB", "X:\\", "Third", "Ann Other", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("setup_lock");
        write_file(d.file("alias.cfg"), crlf(base_lines));
        live::child a;
        ASSERT_TRUE(a.start(live_setup(d.path, {"alias.cfg"}))) << a.error;
        ASSERT_TRUE(a.read_until(menu_prompt)) << a.out_text;
        c.between(d.path);
        a.send(c.keys);
        ASSERT_TRUE(a.finish()) << "setup hung";
        EXPECT_EQ(a.exit_code(), 0) << a.err_text;
        EXPECT_EQ(read_file(d.file(c.saved_as)), crlf(c.expected));
        EXPECT_EQ(entries(d.path), std::vector<std::string>{c.saved_as});
    }
}

// On the first run every answer is the sysop's, even an empty one; the
// reserved line, never asked, is taken from a file that appeared meanwhile.
TEST(SetupLock, FirstRunOverAFileMadeMeanwhile)
{
    scratch_dir d("setup_lock_new");
    child_run::plant_alias_files(d.path);
    live::child a;
    ASSERT_TRUE(a.start(live_setup(d.path, {"alias.cfg"}))) << a.error;
    ASSERT_TRUE(a.read_until(pictures::questions::bbs_type)) << a.out_text;
    write_file(d.file("alias.cfg"), crlf(with(base_lines, {{6, "theirs"}})));
    a.send("pcb\n\nMine\n\n0\nmine.example\n3\n.\n\nQ\n");
    ASSERT_TRUE(a.finish()) << "setup hung";
    EXPECT_EQ(a.exit_code(), 0) << a.err_text;
    EXPECT_EQ(read_file(d.file("alias.cfg")),
              crlf({"PCB", "", "Mine", "", "0", "theirs", "mine.example", "3", ".\\"}));
}

struct wait_case {
    const char* what;
    int hold_ms; // then the lock is given up
    int status;
    bool saved;
};

void PrintTo(const wait_case& c, std::ostream* os)
{
    *os << c.what;
}

// The wait for the lock, a case apiece, so that the long one runs beside
// the others.
class SaveWait : public testing::TestWithParam<wait_case> {};

TEST_P(SaveWait, ForTheLock)
{
    const wait_case& c = GetParam();
    scratch_dir d("setup_lock_wait");
    write_file(d.file("alias.cfg"), crlf(base_lines));
    live::child a;
    ASSERT_TRUE(a.start(live_setup(d.path, {"alias.cfg"}))) << a.error;
    ASSERT_TRUE(a.read_until(menu_prompt)) << a.out_text;
    lock_file::held lock(d.path, "alias.cfg");
    ASSERT_GE(lock.fd, 0);
    const auto start = std::chrono::steady_clock::now();
    a.send("dAnn Other\nQ\n");
    const std::size_t shown = a.out_text.size();
    // The success text must not come while the lock is held.
    EXPECT_FALSE(a.read_until("SUCCESS!", shown, std::min(c.hold_ms, 9000)));
    EXPECT_EQ(read_file(d.file("alias.cfg")), crlf(base_lines));
    if (c.hold_ms > 9000) {
        ASSERT_TRUE(a.read_until(pictures::failure::error, shown, c.hold_ms)) << a.out_text;
    }
    lock.release();
    ASSERT_TRUE(a.finish()) << "setup hung";
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(a.exit_code(), c.status) << a.err_text;
    if (c.saved) {
        EXPECT_EQ(read_file(d.file("alias.cfg")), crlf(with(base_lines, {{4, "Ann Other"}})));
    } else {
        EXPECT_GE(waited, std::chrono::seconds(10));
        EXPECT_EQ(read_file(d.file("alias.cfg")), crlf(base_lines));
        // The directory is named whole, even for a name given from it.
        EXPECT_NE(a.err_text.find("another program holds the lock on " + d.path + ";"),
                  std::string::npos)
            << a.err_text;
        // The answers are not lost: the nine lines follow.
        EXPECT_NE(a.err_text.find("nine lines:\nGAP\nC:\\OLD\nCorvane BBS\nAnn Other\n"),
                  std::string::npos)
            << a.err_text;
    }
    EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
}

INSTANTIATE_TEST_SUITE_P(SetupLock, SaveWait,
                         testing::Values(wait_case{"given_up_within_the_wait", 1500, 0, true},
                                         wait_case{"held_past_the_10_s_wait", 12000, 1, false}),
                         [](const testing::TestParamInfo<wait_case>& info) {
                             return std::string(info.param.what);
                         });

// Many saves at once: in each round several setups, each changing a field
// of its own, and several nodefix runs start together.  Every setup's line
// must be there afterwards, line 2 must be one nodefix wrote, and a reader
// watching the file all along must only ever see nine whole lines, each a
// value some run wrote whole.
TEST(SetupLock, ManySavesAtOnceLoseNothing)
{
    const int rounds = 40;
    scratch_dir d("setup_lock_load");
    write_file(d.file("alias.cfg"), crlf(base_lines));
    save_rounds::rules how;
    how.only_the_file_left = true;
    save_rounds::figures f;
    save_rounds::run_rounds({d.path}, d.file("alias.cfg"), rounds, how, f);
    save_rounds::print_figures("lock", rounds, 1, f);
    EXPECT_EQ(f.failed_runs, 0);
    EXPECT_EQ(f.lost, 0);
    EXPECT_EQ(f.refused, 0) << "first: " << f.first_refusal;
    EXPECT_EQ(f.torn, 0) << "of " << f.reads << " reads";
}

} // namespace
