// One limit for a line, in both programs: a line of more than 1 MiB (here a
// sparse line 9 of 4 GiB) is refused where the limit is met, with the same
// words, by nodefix, by setup's load and by setup's read under the lock at
// the save, none of them reading on to the line's end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_run.h"
#include "files.h"
#include "live_child.h"
#include "lock_file.h"
#include "save_rounds.h"

namespace {

using child_run::options;
using child_run::result;
using std::chrono::steady_clock;

const std::string said = "line 9 is longer than 1 MiB, too long to keep";

// Eight lines and the start of line 9, then zeros to 4 GiB, no line end.
void make_long_line_nine(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string head = crlf(std::string("GAP\nC:\\OLD\nB\nS\n0\n\nx.org\n5\n")) + "C:\\A";
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
    close(fd);
}

long ms_since(steady_clock::time_point began)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - began).count());
}

TEST(LongLines, BothProgramsRefuseALineOverOneMibWhereTheLimitIsMet)
{
    struct long_case {
        const char* what;
        bool setup;
        std::string err; // the whole line on standard error
    };
    const long_case cases[] = {
        {"nodefix", false, "nodefix: cannot read alias.cfg: " + said + "; it is unchanged."},
        {"setup's load", true,
         "setup: cannot read ALIAS.CFG (./alias.cfg): " + said + "; nothing was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("long_line");
        write_file(d.file("alias.cfg"), "");
        make_long_line_nine(d.file("alias.cfg"));
        const options o = save_rounds::save_run(c.setup, d.path, "ALIAS.CFG");
        const auto began = steady_clock::now();
        const result r = child_run::run(o);
        EXPECT_LT(ms_since(began), 3000);
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(entries(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

// The file grows a 4 GiB line 9 while setup waits for the lock to save
// (rewritten in place, so it is still the file loaded): the read under
// the lock stops at 1 MiB and the save fails in the same words.
TEST(LongLines, SetupsSaveRefusesALineOverOneMibUnderTheLock)
{
    scratch_dir d("long_save");
    write_file(d.file("alias.cfg"), crlf(child_run::old_config()));
    lock_file::held lock(d.path, "alias.cfg");
    ASSERT_GE(lock.fd, 0);
    live::child run;
    ASSERT_TRUE(run.start(live_setup(d.path, {"ALIAS.CFG"}))) << run.error;
    ASSERT_TRUE(run.send(child_run::save_keys()));
    // Loaded, and its save begun: the lock is asked for now.
    ASSERT_TRUE(run.read_until("Creating ALIAS.CFG ...")) << run.out_text;
    make_long_line_nine(d.file("alias.cfg"));
    const auto released = steady_clock::now();
    lock.release();
    ASSERT_TRUE(run.finish()) << "hung";
    EXPECT_LT(ms_since(released), 3000);
    EXPECT_EQ(run.exit_code(), 1) << run.err_text;
    EXPECT_NE(run.err_text.find("setup: cannot write ALIAS.CFG (./alias.cfg): it could not be "
                                "read again before writing (" +
                                said + ")"),
              std::string::npos)
        << run.err_text;
}

} // namespace
