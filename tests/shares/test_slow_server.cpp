// A call that the server keeps waiting: the model share holds every open
// for writing of one file, and every lock through it, a few seconds before
// it answers, as an NFS server does while it recalls a delegation from a
// machine that stopped.  The run cannot cut such a call short; it says so
// once, on standard error, while it waits (setup on its terminal only
// once the terminal is given back, never on the screen), and then goes on
// and saves.  A wait no longer than a run alone may take is not told.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "child_run.h"
#include "files.h"
#include "live_child.h"
#include "pty_screen.h"
#include "screen_pictures.h"
#include "share_mount.h"
#include "share_runs.h"

namespace {

using namespace share_runs;

const char* const told = "has waited on the server for more than 3 s; a machine that stopped "
                         "may hold a delegation or a lock on the file until its lease ends";

std::size_t times_in(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct slow_case {
    const char* what;
    bool setup;
    const char* slow_file; // whose opens for writing and locks wait (share_fs's slow=)
    int slow_ms;
    const char* call; // as the line names it, or null: not told
};

void PrintTo(const slow_case& c, std::ostream* os)
{
    *os << c.what;
}

// A share whose `slow_file` keeps its calls waiting `slow_ms`, holding the
// nine base lines; `why_not` set where it cannot be mounted.
struct slow_share {
    scratch_dir top{"shares_slow"};
    std::string backing = top.file("backing");
    shares::mount node;
    std::string why_not;

    slow_share(const char* slow_file, int slow_ms)
    {
        why_not = shares::fuse_unavailable();
        if (!why_not.empty()) return;
        mkdir(backing.c_str(), 0755);
        write_file(backing + "/alias.cfg", crlf(base_lines));
        write_file(backing + "/.alias.cfg.lock", "");
        if (!shares::mount_share(node, "nfs", backing, top.file("node"),
                                 std::string("slow=") + slow_file + ":" + std::to_string(slow_ms)))
            why_not = node.why_not;
    }
};

class SlowServer : public testing::TestWithParam<slow_case> {};

TEST_P(SlowServer, ACallKeptWaitingIsToldOnceOnStandardError)
{
    const slow_case& c = GetParam();
    slow_share share(c.slow_file, c.slow_ms);
    if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
    const child_run::options o = c.setup ? setup_options(share.node.point, "alias.cfg", "")
                                         : nodefix_options(share.node.point, "\\NODE9");
    live::child run;
    ASSERT_TRUE(run.start(live::start_options_of(o))) << run.error;
    if (c.setup) {
        ASSERT_TRUE(run.read_until(pictures::menu::prompt_text)) << run.out_text;
        ASSERT_TRUE(run.send(child_run::save_keys()));
    }
    if (c.call != nullptr) {
        // Told while the call still waits, the run still there.
        ASSERT_TRUE(run.read_error_until(told, c.slow_ms + 5000)) << run.err_text;
        EXPECT_EQ(waitpid(run.pid, &run.status, WNOHANG), 0) << "told only after the wait";
    }
    ASSERT_TRUE(run.finish(4 * c.slow_ms + 20000)) << "hung";
    EXPECT_EQ(run.exit_code(), 0) << run.err_text;
    EXPECT_EQ(times_in(run.err_text, told), c.call != nullptr ? 1u : 0u) << run.err_text;
    if (c.call != nullptr) {
        EXPECT_NE(run.err_text.find(std::string(c.setup ? "setup: " : "nodefix: ") + c.call),
                  std::string::npos)
            << run.err_text;
    }
    // Standard error only: nothing of it on standard output.
    EXPECT_EQ(run.out_text.find("has waited"), std::string::npos) << run.out_text;
    std::vector<std::string> saved = base_lines;
    if (!c.setup) saved[1] = "D:\\NODE9";
    EXPECT_EQ(read_file(share.backing + "/alias.cfg"), crlf(saved));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SlowServer,
    testing::Values(
        slow_case{"nodefix_opening_the_file", false, "alias.cfg", 4000, "an open of"},
        slow_case{"nodefix_the_lock_file", false, ".alias.cfg.lock", 4000, "an open of"},
        slow_case{"setup_the_lock_file", true, ".alias.cfg.lock", 4000, "an open of"},
        // Asked before anything is opened: told from the look-up on.
        slow_case{"nodefix_the_directorys_first_look", false, "statfs@.", 4000,
                  "a look at the directory of"},
        slow_case{"setup_the_directorys_first_look", true, "statfs@.", 4000,
                  "a look at the directory of"},
        slow_case{"nodefix_the_lock_files_close", false, "flush@.alias.cfg.lock", 4000,
                  "a close of"},
        slow_case{"nodefix_the_lock_alone", false, "setlk@.alias.cfg.lock", 4000, "a lock on"},
        slow_case{"nodefix_a_short_wait", false, "alias.cfg", 1500, nullptr}),
    [](const testing::TestParamInfo<slow_case>& info) { return std::string(info.param.what); });

// setup's name test and load open the file for writing too, before the
// menu: a dead machine's delegation holds those up as long as the save's,
// and the wait is told then, before a key is asked for.
TEST(SlowServer, SetupTellsAWaitOfItsStartBeforeTheMenu)
{
    slow_share share("alias.cfg", 4000);
    if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
    const child_run::options o = setup_options(share.node.point, "alias.cfg", "");
    live::child run;
    ASSERT_TRUE(run.start(live::start_options_of(o))) << run.error;
    ASSERT_TRUE(run.read_until(pictures::menu::prompt_text)) << run.out_text;
    ASSERT_TRUE(run.read_error_until(told, 1000)) << "not told before the menu: " << run.err_text;
    EXPECT_NE(run.err_text.find("setup: an open of ALIAS.CFG"), std::string::npos) << run.err_text;
    ASSERT_TRUE(run.send(child_run::save_keys()));
    ASSERT_TRUE(run.finish(40000)) << "hung";
    EXPECT_EQ(run.exit_code(), 0) << run.err_text;
    EXPECT_EQ(times_in(run.err_text, told), 1u) << run.err_text;
}

// setup on its terminal, standard error the terminal too: the line would
// be painted over on the screen, so it comes once the terminal is given
// back, after the last screen.
TEST(SlowServer, SetupOnItsTerminalTellsItOnceTheTerminalIsBack)
{
    slow_share share(".alias.cfg.lock", 4000);
    if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
    pty_options o;
    o.argv = {SETUP_BIN, "alias.cfg"};
    o.cwd = share.node.point;
    pty_screen s(o);
    ASSERT_TRUE(s.wait_for_text_anywhere(pictures::menu::prompt_text, 10000)) << s.screen_dump();
    s.send("Q");
    bool on_screen = false;
    ASSERT_TRUE(s.wait_for(
        [&] {
            for (int row = 0; row < s.rows(); ++row)
                on_screen = on_screen || s.row_text(row).find("has waited") != std::string::npos;
            return s.output_bytes().find("SUCCESS!") != std::string::npos;
        },
        30000))
        << s.screen_dump();
    EXPECT_FALSE(on_screen) << "told on the screen";
    s.send("x");
    const int status = s.wait_exit(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string& out = s.output_bytes();
    const std::size_t last_screen = out.rfind(pictures::success::exit_prompt);
    const std::size_t line = out.find("has waited on the server");
    ASSERT_NE(line, std::string::npos) << "never told";
    EXPECT_GT(line, last_screen) << "told before the terminal was given back";
    EXPECT_EQ(times_in(out, "has waited on the server"), 1u);
}

} // namespace
