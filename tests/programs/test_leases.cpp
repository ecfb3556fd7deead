// A lease on the configuration file: what the kernel's NFS server holds
// for a client with a read delegation, samba for an oplock.  The programs
// open non-blocking (a FIFO in the file's place must never hold them up),
// and such an open fails at once with EWOULDBLOCK while the lease is being
// broken: the open is tried again until the holder gives the lease back,
// for a few seconds at most.  The same for the lock file beside it.  Here
// the holder is a helper process that owns the file and takes the lease
// with F_SETLEASE (lease_holder.h).  The wait for a lease is one of a
// run's waits: an ending signal ends it at once, and with the wait for the
// lock before it, it stays within the run's 10 s.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "files.h"
#include "lease_holder.h"
#include "live_child.h"
#include "lock_file.h"
#include "screen_pictures.h"

namespace {

const std::string old_file = "GAP\nC:\\PCB\nB\nS\n0\n\nd\n5\nUUCP\\\n";

// setup loading alias.cfg and saving it at once (Q), as a script runs it.
child_run::options setup_run(const std::string& dir)
{
    child_run::options o;
    o.argv = {SETUP_BIN, "alias.cfg"};
    o.env = child_run::base_env();
    o.env.push_back("TERM=xterm-256color");
    o.own_session = true;
    o.cwd = dir;
    o.input = "Q\n";
    return o;
}

// nodefix writing line 2 of alias.cfg.
child_run::options nodefix_run(const std::string& dir)
{
    child_run::options o;
    o.argv = {NODEFIX_BIN};
    o.env = {"PCBDRIVE=E:", "PCBDIR=\\NODE2"};
    o.cwd = dir;
    return o;
}

struct program_case {
    const char* name;
    child_run::options (*run)(const std::string& dir);
    std::string saved;  // alias.cfg after the run, from old_file
    const char* before; // on standard output just before the save's waits
};
const program_case setup_program = {"setup", setup_run, crlf(old_file), "Creating ALIAS.CFG ..."};
const program_case nodefix_program = {"nodefix", nodefix_run,
                                      crlf("GAP\nE:\\NODE2\nB\nS\n0\n\nd\n5\nUUCP\\\n"),
                                      "Changing line 2 of alias.cfg"};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* const kept_words =
    "holds a lease on the file (an NFS delegation) and did not give it back";

struct lease_case {
    const program_case* program;
    const char* leased; // the configuration file, or the lock file beside it
    int give_back_ms;   // -1: never
};

void PrintTo(const lease_case& c, std::ostream* os)
{
    *os << c.program->name << (c.leased[0] == '.' ? "_lockfile" : "_file")
        << (c.give_back_ms < 0 ? "_kept" : "_given_back");
}

std::vector<lease_case> lease_cases()
{
    std::vector<lease_case> cases;
    for (int give_back_ms : {200, -1})
        for (const program_case* p : {&setup_program, &nodefix_program})
            for (const char* leased : {"alias.cfg", ".alias.cfg.lock"})
                cases.push_back({p, leased, give_back_ms});
    return cases;
}

// Given back soon, the run goes on and saves.  Never given back, the run
// ends in a few seconds with the reason, nothing written: not with
// "Resource temporarily unavailable" at once, nor after the kernel's 45 s.
class LeaseWait : public testing::TestWithParam<lease_case> {};

TEST_P(LeaseWait, AFewSecondsAtMost)
{
    const lease_case& c = GetParam();
    scratch_dir d("lease");
    write_file(d.file("alias.cfg"), old_file);
    if (d.file(c.leased) != d.file("alias.cfg")) write_file(d.file(c.leased), "");
    lease::holder holder;
    const std::string why_not = holder.take(d.file(c.leased), c.give_back_ms);
    if (!why_not.empty()) GTEST_SKIP() << "no lease can be taken here: " << why_not;
    const auto start = std::chrono::steady_clock::now();
    const child_run::result r = child_run::run(c.program->run(d.path));
    const double took = seconds_since(start);
    EXPECT_TRUE(holder.was_broken()) << "the run never asked for the lease";
    EXPECT_EQ(listing(d.path), std::vector<std::string>{"alias.cfg"});
    if (c.give_back_ms >= 0) {
        EXPECT_TRUE(r.exited(0)) << r.describe();
        EXPECT_EQ(read_file(d.file("alias.cfg")), c.program->saved);
        return;
    }
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_NE(r.err.find(std::string(kept_words) + " within 5 s"), std::string::npos) << r.err;
    // The open that waited is named as it was: the one for writing.
    if (c.program == &nodefix_program && c.leased[0] != '.') {
        EXPECT_NE(r.err.find("cannot open alias.cfg for reading and writing: another machine"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_GE(took, 4.5);
    EXPECT_LT(took, 15.0);
    EXPECT_EQ(read_file(d.file("alias.cfg")), old_file);
}

INSTANTIATE_TEST_SUITE_P(Leases, LeaseWait, testing::ValuesIn(lease_cases()),
                         [](const testing::TestParamInfo<lease_case>& info) {
                             std::string name = testing::PrintToString(info.param);
                             return name;
                         });

// A FIFO put in the file's place while the run waits for the lease is
// opened non-blocking like the file was, and refused for what it is: the
// run never hangs on it, and ends at once.
TEST(Lease, FifoSwappedInDuringTheWaitIsRefused)
{
    for (const program_case* p : {&setup_program, &nodefix_program}) {
        SCOPED_TRACE(p->name);
        scratch_dir d("lease");
        write_file(d.file("alias.cfg"), old_file);
        lease::holder holder;
        const std::string why_not = holder.take(d.file("alias.cfg"), -1);
        if (!why_not.empty()) GTEST_SKIP() << "no lease can be taken here: " << why_not;
        child_run::running c = child_run::start(p->run(d.path));
        const bool broken = holder.was_broken(4000);
        const auto swapped = std::chrono::steady_clock::now();
        ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0644), 0);
        ASSERT_EQ(rename(d.file("fifo").c_str(), d.file("alias.cfg").c_str()), 0);
        const child_run::result r = child_run::finish(c);
        EXPECT_TRUE(broken) << "the run never asked for the lease";
        EXPECT_TRUE(r.exited(1)) << r.describe();
        EXPECT_LT(seconds_since(swapped), 3.0) << "waited on past the swap";
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(d.file("alias.cfg").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(listing(d.path), std::vector<std::string>{"alias.cfg"});
    }
}

// The program started on pipes, kept running: live_child.h.
live::start_options live_run(const program_case& p, const std::string& dir)
{
    live::start_options l = live::start_options_of(p.run(dir));
    l.cwd = dir;
    return l;
}

// All of a run's waits share its 10 s: a lock held elsewhere for 9.5 s,
// then a lease that is never given back, ends the run at 10 s, told as a
// lease kept past the run's wait, not 5 s later.
class RunBudget : public testing::TestWithParam<const program_case*> {};

TEST_P(RunBudget, TheLockAndALeaseShareTheTenSeconds)
{
    const program_case& p = *GetParam();
    scratch_dir d("lease_budget");
    write_file(d.file("alias.cfg"), old_file);
    live::child c;
    ASSERT_TRUE(c.start(live_run(p, d.path))) << c.error;
    // setup's load opens the file too: the lease comes after it.
    if (&p == &setup_program) {
        ASSERT_TRUE(c.read_until(pictures::menu::prompt_text)) << c.out_text;
    }
    auto lock = std::make_unique<lock_file::held>(d.path, "alias.cfg");
    ASSERT_GE(lock->fd, 0);
    lease::holder holder;
    const std::string why_not = holder.take(d.file("alias.cfg"), -1);
    if (!why_not.empty()) GTEST_SKIP() << "no lease can be taken here: " << why_not;
    const auto start = std::chrono::steady_clock::now();
    if (&p == &setup_program) c.send("Q\n");
    ASSERT_TRUE(c.read_until(p.before)) << c.out_text;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(9500));
    lock.reset();
    ASSERT_TRUE(c.finish()) << "hung";
    const double took = seconds_since(start);
    EXPECT_EQ(c.exit_code(), 1) << c.err_text;
    EXPECT_TRUE(holder.was_broken()) << "the run never asked for the lease";
    EXPECT_NE(c.err_text.find(std::string(kept_words) + " before the run had waited 10 s in all"),
              std::string::npos)
        << c.err_text;
    EXPECT_GE(took, 9.5);
    EXPECT_LT(took, 11.5) << "the lease had a wait of its own after the lock's";
    EXPECT_EQ(read_file(d.file("alias.cfg")), old_file);
}

INSTANTIATE_TEST_SUITE_P(Programs, RunBudget, testing::Values(&setup_program, &nodefix_program),
                         [](const testing::TestParamInfo<const program_case*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace
